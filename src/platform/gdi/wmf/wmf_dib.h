// Bitmaps inside WMF records: the old device-dependent BITMAP16 turned into
// a DIB, and images written back as DIBs for the records that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gdi/objects.h"
#include "platform/gdi/wmf/wmf_format.h"

namespace gdi {

// A BITMAP16 (type, width, height, widthBytes, planes, bitsPixel, then rows
// top-down) as a packed DIB. Only single-plane bitmaps are representable.
struct Bitmap16Header {
  SHORT type, width, height, widthBytes;
  BYTE planes, bitsPixel;
};
std::optional<std::vector<std::uint8_t>> Bitmap16ToDib(const Bitmap16Header& header, const std::uint8_t* bits,
                                                       std::size_t bitsSize);

// A 24-bit bottom-up packed DIB of `image`; pixels with alpha are composited
// over white, since WMF bitmaps have no transparency.
std::vector<std::uint8_t> ImageToDib24(const Image& image);
// The same DIB read from `rows` (Dib24Bytes of them) and handed to `put` in
// order, its header and then one row at a time, so that a record can take
// it without a decoded copy of the image or of the DIB, or in pieces.
std::size_t Dib24Bytes(const ImageRows& rows);
void PutDib24(const ImageRows& rows, const WmfByteOutput& put);

}  // namespace gdi
