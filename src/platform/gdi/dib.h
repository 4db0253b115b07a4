// The one reader of device-independent bitmap headers. Players, the drawing
// API, the recorders and the decoders all ask it where a DIB's parts lie, so
// that what one of them checks is what the others read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/gdi/wintypes.h"

namespace gdi {

constexpr DWORD BI_ALPHABITFIELDS = 6;  // four masks, the last one alpha

// Bytes of one row of `width` pixels of `bitCount` bits, rows padded to
// `alignment` bytes: 4 for DIBs, 2 for device-dependent bitmaps.
constexpr std::size_t RowStride(std::uint64_t width, unsigned bitCount, unsigned alignment = 4) {
  const std::uint64_t bitsPerUnit = 8u * alignment;
  return std::size_t((width * bitCount + bitsPerUnit - 1) / bitsPerUnit * alignment);
}

enum class DibHeaderKind { kCore, kInfo, kV4, kV5 };

// A DIB whose header, masks, colour table and bits were found inside the
// spans it came from.
struct Dib {
  DibHeaderKind kind = DibHeaderKind::kInfo;
  std::size_t headerSize = 0;  // as the header states it
  LONG width = 0, height = 0;  // height negative: rows stored top row first
  WORD bitCount = 0;
  DWORD compression = BI_RGB;
  DWORD sizeImage = 0;
  UINT usage = DIB_RGB_COLORS;
  // Red, green, blue, alpha: from the header, from the masks after a 40-byte
  // header, or the defaults of 16 and 32 bits.
  DWORD masks[4] = {0, 0, 0, 0};
  std::size_t maskBytes = 0;    // masks stored after a 40-byte header
  std::size_t colorCount = 0;   // colour table entries stored, never more than the bit depth indexes
  std::size_t entrySize = 0;    // 2 for palette indices, 3 for core RGB triples, 4 otherwise
  int rows = 0;                 // rows the bits hold (a band of SetDIBitsToDevice may hold fewer)
  std::span<const std::uint8_t> info;   // header, masks and colour table, exactly
  std::span<const std::uint8_t> bits;   // the bits the header asks for, exactly

  std::span<const std::uint8_t> ColorTable() const { return info.subspan(headerSize + maskBytes); }
  int FullHeight() const { return int(height < 0 ? -std::int64_t(height) : height); }
  bool TopDown() const { return height < 0; }
  bool Uncompressed() const {
    return compression == BI_RGB || compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  }
  bool BitFields() const { return compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS; }
  bool RunLength() const { return compression == BI_RLE8 || compression == BI_RLE4; }
  bool Embedded() const { return compression == BI_JPEG || compression == BI_PNG; }  // passed through
  std::size_t Stride() const { return RowStride(std::uint64_t(width), bitCount); }
};

// Reads a DIB whose header and colour table lie in `info` and whose bits lie
// in `bits`; a packed DIB's bits follow its colour table. `rows` limits the rows the bits hold
// (SetDIBitsToDevice's scan lines), negative for all of them. A colour
// table apart from its bits may end with `info`: the missing colours are black.
//
// Uncompressed bits take `rows` strides; compressed and embedded ones take
// biSizeImage bytes, or all of `bits` when it is zero. Nothing when a part
// lies past its span, or the header describes no drawable image: an unknown
// header size, compression or bit depth, bit fields on other than 16 or 32
// bits, runs on another bit depth or top-down, an optional table of more
// than 256 entries, an image over kMaxImagePixels, or an unknown usage.
std::optional<Dib> ReadDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, UINT usage,
                           int rows = -1);
std::optional<Dib> ReadPackedDib(std::span<const std::uint8_t> packed, UINT usage, int rows = -1);

// The most pixels an image may have: larger ones are refused, not decoded.
constexpr std::size_t kMaxImagePixels = std::size_t(1) << 28;

// An upper bound for a DIB handed to the API by pointer alone, whose extent
// only its header can tell; such a DIB must state the size of compressed bits.
constexpr std::size_t kMaxDibBytes = std::size_t(1) << 30;

}  // namespace gdi
