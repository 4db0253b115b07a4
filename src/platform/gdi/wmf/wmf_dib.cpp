#include "platform/gdi/wmf/wmf_dib.h"

#include <algorithm>
#include <cstring>

namespace gdi {
namespace {

bool ValidBitCount(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

std::optional<std::vector<std::uint8_t>> Bitmap16ToDib(const Bitmap16Header& h, const std::uint8_t* bits,
                                                       std::size_t bitsSize) {
  if (h.width <= 0 || h.height <= 0 || h.widthBytes <= 0 || h.planes != 1 || !ValidBitCount(h.bitsPixel))
    return std::nullopt;
  if (std::uint64_t(h.widthBytes) * 8 < std::uint64_t(h.width) * h.bitsPixel) return std::nullopt;
  if (std::uint64_t(h.widthBytes) * std::uint64_t(h.height) > bitsSize) return std::nullopt;

  unsigned colours = h.bitsPixel <= 8 ? (1u << h.bitsPixel) : 0;
  std::size_t stride = RowStride(std::uint64_t(h.width), h.bitsPixel);
  std::size_t header = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD);
  std::vector<std::uint8_t> dib(header + stride * std::size_t(h.height));

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = h.width;
  info.biHeight = -LONG(h.height);  // BITMAP16 rows run top-down
  info.biPlanes = 1;
  info.biBitCount = h.bitsPixel;
  info.biCompression = BI_RGB;
  info.biClrUsed = colours;
  std::memcpy(dib.data(), &info, sizeof info);

  // Device bitmaps carry no colours: monochrome is black and white, the rest
  // the standard VGA colours, then a grey ramp.
  static constexpr RGBQUAD kVga[16] = {
      {0, 0, 0, 0},      {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
      {128, 0, 0, 0},    {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
      {128, 128, 128, 0}, {0, 0, 255, 0},  {0, 255, 0, 0},   {0, 255, 255, 0},
      {255, 0, 0, 0},    {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};
  auto* table = reinterpret_cast<RGBQUAD*>(dib.data() + sizeof info);
  for (unsigned i = 0; i < colours; ++i) {
    if (colours == 2) table[i] = i ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
    else if (colours == 16) table[i] = kVga[i];
    else table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  }
  std::size_t rowBytes = std::min<std::size_t>(stride, std::size_t(h.widthBytes));
  for (int y = 0; y < h.height; ++y)
    std::memcpy(dib.data() + header + stride * std::size_t(y), bits + std::size_t(h.widthBytes) * std::size_t(y), rowBytes);
  return dib;
}

std::size_t Dib24Bytes(const ImageRows& rows) {
  if (rows.width <= 0 || rows.height <= 0) return 0;
  return sizeof(BITMAPINFOHEADER) + RowStride(std::uint64_t(rows.width), 24) * std::size_t(rows.height);
}

void PutDib24(const ImageRows& rows, const WmfByteOutput& put) {
  const std::size_t stride = RowStride(std::uint64_t(rows.width), 24);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = rows.width;
  info.biHeight = rows.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = DWORD(stride * std::size_t(rows.height));
  put(reinterpret_cast<const std::uint8_t*>(&info), sizeof info);
  std::vector<std::uint32_t> line(std::size_t(rows.width));
  std::vector<std::uint8_t> row(stride, 0);  // its padding stays zero
  for (int y = rows.height - 1; y >= 0; --y) {  // bottom-up
    rows.Read(y, line.data());
    for (int x = 0; x < rows.width; ++x) {
      std::uint32_t p = line[std::size_t(x)];
      unsigned a = rows.hasAlpha ? (p >> 24) : 255;
      auto over = [a](unsigned c) { return std::uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
      row[3 * std::size_t(x) + 0] = over(p & 0xFF);
      row[3 * std::size_t(x) + 1] = over((p >> 8) & 0xFF);
      row[3 * std::size_t(x) + 2] = over((p >> 16) & 0xFF);
    }
    put(row.data(), row.size());
  }
}

std::vector<std::uint8_t> ImageToDib24(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < std::size_t(image.width) * std::size_t(image.height))
    return {};
  const PixelRows rows(image);
  std::vector<std::uint8_t> dib;
  dib.reserve(Dib24Bytes(rows));
  PutDib24(rows, [&](const std::uint8_t* data, std::size_t size) { dib.insert(dib.end(), data, data + size); });
  return dib;
}

}  // namespace gdi
