// Reading back the PNGs the cairo device writes, with cairo itself.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lorvane::test {

struct PngImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, premultiplied
  std::uint32_t At(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[std::size_t(y) * width + x];
  }
  static int Alpha(std::uint32_t p) { return int(p >> 24); }
  static int Red(std::uint32_t p) { return int((p >> 16) & 0xFF); }
  static int Green(std::uint32_t p) { return int((p >> 8) & 0xFF); }
  static int Blue(std::uint32_t p) { return int(p & 0xFF); }
};

inline std::optional<PngImage> DecodePng(const std::vector<std::uint8_t>& bytes) {
  struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    static cairo_status_t Read(void* closure, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(closure);
      if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(data, r->bytes.data() + r->at, length);
      r->at += length;
      return CAIRO_STATUS_SUCCESS;
    }
  } reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&Reader::Read, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  cairo_surface_flush(s);
  PngImage image;
  image.width = cairo_image_surface_get_width(s);
  image.height = cairo_image_surface_get_height(s);
  const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(alpha ? row[x] : row[x] | 0xFF000000u);
  }
  cairo_surface_destroy(s);
  return image;
}

}  // namespace lorvane::test
