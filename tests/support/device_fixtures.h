// Fixtures of the device tests: paths and paint, a font face of known
// boxes, and a JPEG.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/render/device.h"
#include "platform/gdi/fonts.h"
// After the platform headers: libjpeg defines TRUE and FALSE only when absent.
#include <cstdio>
#include <jpeglib.h>

namespace lorvane::test {

inline gdi::Path RectPath(double l, double t, double r, double b) {
  gdi::Path p;
  p.MoveTo({l, t});
  p.LineTo({r, t});
  p.LineTo({r, b});
  p.LineTo({l, b});
  p.Close();
  return p;
}

inline gdi::Path LinePath(gdi::PointF a, gdi::PointF b) {
  gdi::Path p;
  p.MoveTo(a);
  p.LineTo(b);
  return p;
}

// Every row and column differs, by a few steps at a time (renderers smooth
// between samples): a band of an image put out of place, or a row filtered
// against the wrong row above, changes what is seen.
inline std::uint32_t VariedPixel(int x, int y) {
  auto wave = [](int v) { return std::uint32_t((v & 256) ? 255 - (v & 255) : v & 255); };
  return 0xFF000000u | wave(2 * x + y) << 16 | wave(y) << 8 | wave(x + 4 * y);
}
inline gdi::Image VariedImage(int width, int height) {
  gdi::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = VariedPixel(x, y);
  return image;
}

inline gdi::Fill Solid(COLORREF c, std::uint8_t alpha = 255) {
  gdi::Fill f;
  f.color = c;
  f.alpha = alpha;
  return f;
}

// Every glyph is a box 500 x 700 units in a 1000-unit em, advance 600: text
// position and size can be read off the raster exactly.
class BoxFace : public gdi::FontFace {
 public:
  explicit BoxFace(std::string family = "Box") : family_(std::move(family)) {}
  const std::string& FilePath() const override { return path_; }
  int FaceIndex() const override { return 0; }
  const std::string& FamilyName() const override { return family_; }
  const std::string& PostScriptName() const override { return psName_; }
  int UnitsPerEm() const override { return 1000; }
  int Ascent() const override { return 800; }
  int Descent() const override { return 200; }
  int ExternalLeading() const override { return 0; }
  int UnderlinePosition() const override { return 100; }
  int UnderlineThickness() const override { return 50; }
  int StrikeoutPosition() const override { return 300; }
  int StrikeoutThickness() const override { return 50; }
  int AverageCharWidth() const override { return 600; }
  bool IsSymbol() const override { return false; }
  int NumGlyphs() const override { return 1000; }
  std::uint32_t GlyphIndex(char32_t c) const override { return std::uint32_t(c); }
  int Advance(std::uint32_t) const override { return 600; }
  gdi::Path Outline(std::uint32_t glyph) const override {
    if (glyph == 0) return {};  // a blank glyph
    gdi::Path p;
    p.MoveTo({0, 0});
    p.LineTo({500, 0});
    p.LineTo({500, 700});
    p.LineTo({0, 700});
    p.Close();
    return p;
  }

 private:
  std::string family_, path_ = "/nonexistent/box.ttf", psName_ = "Box";
};

// A w x h JPEG of one colour.
inline std::vector<std::uint8_t> EncodeJpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), {r, g, b});
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> data(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return data;
}

// A w x h image of one colour that carries its JPEG, as a DIB of BI_JPEG does.
inline gdi::Image JpegImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  gdi::Image img;
  img.width = w;
  img.height = h;
  img.pixels.assign(std::size_t(w) * std::size_t(h), 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b);
  img.encoded = EncodeJpeg(w, h, r, g, b);
  img.encodedKind = BI_JPEG;
  return img;
}

}  // namespace lorvane::test
