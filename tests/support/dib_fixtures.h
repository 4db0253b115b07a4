// What DIB tests build their cases from: headers, and PNG images to embed.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/wintypes.h"

namespace lorvane::test {

inline BITMAPINFOHEADER InfoHeader(LONG width, LONG height, WORD bitCount, DWORD compression = BI_RGB,
                                   DWORD clrUsed = 0, DWORD sizeImage = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = compression;
  h.biClrUsed = clrUsed;
  h.biSizeImage = sizeImage;
  return h;
}

// A packed DIB for records that carry one: 2 x 2, 24-bit, bottom-up.
inline std::vector<std::uint8_t> SmallDib() {
  const BITMAPINFOHEADER h = InfoHeader(2, 2, 24);
  std::vector<std::uint8_t> dib(sizeof h + 16, 0x80);
  std::memcpy(dib.data(), &h, sizeof h);
  return dib;
}

// `width` x `height` pixels of RGBA bytes as a PNG file; empty when libpng fails.
inline std::vector<std::uint8_t> EncodePng(unsigned width, unsigned height, const std::uint8_t* rgba) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba, 0, nullptr)) return {};
  std::vector<std::uint8_t> encoded(size);
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, rgba, 0, nullptr)) return {};
  encoded.resize(size);
  return encoded;
}

}  // namespace lorvane::test
