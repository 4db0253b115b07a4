// Pictures that the tests of every drawing device draw through the device
// interface and read back alike from a raster of 400 x 200 device units:
// what differs between devices is only the ground (transparent or white).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/device_fixtures.h"
#include "support/png_image.h"

namespace lorvane::test {

constexpr std::uint32_t kSceneRed = 0xFFFF0000, kSceneBlue = 0xFF0000FF;

// Three hatches: horizontal in cells of 16 units over (0,0)-(100,100),
// vertical on an opaque blue ground over (200,0)-(300,100), "\" in cells of
// 8 over (0,120)-(100,200); red lines.
inline void DrawHatches(gdi::Device& d) {
  gdi::Fill hatch;
  hatch.kind = gdi::Fill::kHatch;
  hatch.hatch = HS_HORIZONTAL;
  hatch.color = RGB(255, 0, 0);
  hatch.patternToDevice = gdi::Matrix{2, 0, 0, 2, 0, 0};  // cells of 16 device units
  d.FillPath(RectPath(0, 0, 100, 100), WINDING, hatch, nullptr, R2_COPYPEN);
  gdi::Fill opaque = hatch;
  opaque.hatch = HS_VERTICAL;
  opaque.opaqueBackground = true;
  opaque.background = RGB(0, 0, 255);
  d.FillPath(RectPath(200, 0, 300, 100), WINDING, opaque, nullptr, R2_COPYPEN);
  gdi::Fill diagonal = hatch;
  diagonal.hatch = HS_FDIAGONAL;
  diagonal.patternToDevice = gdi::Matrix{};
  d.FillPath(RectPath(0, 120, 100, 200), WINDING, diagonal, nullptr, R2_COPYPEN);
}

// `verticalLine`: a pixel of the vertical hatch's line in the cell at 208.
inline void ExpectHatches(const PngImage& png, std::uint32_t ground, int verticalLine) {
  for (int y : {0, 1, 16, 17, 48}) EXPECT_EQ(png.At(50, y), kSceneRed) << y;
  for (int y : {2, 8, 15, 18}) EXPECT_EQ(png.At(50, y), ground) << y;
  EXPECT_EQ(png.At(verticalLine, 50), kSceneRed);  // 208 = 13 cells
  EXPECT_EQ(png.At(208 + 8, 50), kSceneBlue) << "the background of an opaque hatch";
  // "\" lines: pixel (x, x) of every 8-unit cell, across the cells' seams.
  for (int x : {3, 8, 11, 40}) EXPECT_GT(PngImage::Red(png.At(x, 120 + x)), 200) << x;
  EXPECT_EQ(png.At(44, 120 + 40), ground);
}

// A pattern brush of 2 x 2 pixels (red, blue / blue, red) magnified 10
// times, its origin at x = 5, over (5,0)-(105,100).
inline void DrawPatternBrush(gdi::Device& d) {
  gdi::Fill brush;
  brush.kind = gdi::Fill::kPattern;
  auto tile = std::make_shared<gdi::Image>();
  tile->width = tile->height = 2;
  tile->pixels = {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000};
  brush.pattern = tile;
  brush.patternToDevice = gdi::Matrix{10, 0, 0, 10, 5, 0};
  d.FillPath(RectPath(5, 0, 105, 100), WINDING, brush, nullptr, R2_COPYPEN);
}

inline void ExpectPatternBrush(const PngImage& png) {
  EXPECT_EQ(png.At(10, 5), kSceneRed);
  EXPECT_EQ(png.At(20, 5), kSceneBlue);
  EXPECT_EQ(png.At(20, 15), kSceneRed);
  EXPECT_EQ(png.At(50, 45), kSceneRed) << "the tile repeats";
}

// An axial gradient red to blue over (0,0)-(200,100), a triangle of red,
// green and blue corners at (200,100), (400,100), (200,200).
inline void DrawGradients(gdi::Device& d) {
  gdi::Shading axial;
  axial.kind = gdi::Shading::kAxialH;
  axial.vertices = {{{0, 0}, 1, 0, 0}, {{200, 100}, 0, 0, 1}};
  d.FillShading(axial, nullptr);
  gdi::Shading triangle;
  triangle.vertices = {{{200, 100}, 1, 0, 0}, {{400, 100}, 0, 1, 0}, {{200, 200}, 0, 0, 1}};
  d.FillShading(triangle, nullptr);
}

inline void ExpectGradients(const PngImage& png, std::uint32_t ground) {
  EXPECT_GT(PngImage::Red(png.At(5, 50)), 240);
  EXPECT_GT(PngImage::Blue(png.At(195, 50)), 240);
  EXPECT_NEAR(PngImage::Red(png.At(100, 50)), 128, 8);
  EXPECT_EQ(png.At(100, 150), ground) << "outside the rectangle";
  EXPECT_GT(PngImage::Red(png.At(205, 103)), 230);
  EXPECT_GT(PngImage::Green(png.At(390, 102)), 200);
  EXPECT_GT(PngImage::Blue(png.At(202, 195)), 200);
  EXPECT_EQ(png.At(390, 190), ground) << "outside the triangle";
}

// Calls no picture makes on purpose: NaN and huge coordinates, singular
// pens and image matrices, broken dash patterns and colours, an unpaired
// surrogate as text; then a red square over (0,0)-(10,10), which a sound
// document still shows.
inline void DrawHostileGeometry(gdi::Device& d) {
  const double nan = std::nan(""), huge = 1e300;
  d.FillPath(RectPath(nan, 0, huge, -huge), WINDING, Solid(RGB(1, 2, 3)), nullptr, R2_COPYPEN);
  gdi::Stroke stroke;
  stroke.width = 5;
  stroke.penToDevice = gdi::Matrix{0, 0, 0, 0, 0, 0};  // singular
  d.StrokePath(RectPath(0, 0, 10, 10), stroke, nullptr, R2_COPYPEN);
  stroke.dashes = {0, 0, nan};
  for (const gdi::Matrix& pen : {gdi::Matrix{}, gdi::Matrix{1, 0, 0, 5, 0, 0}}) {
    stroke.penToDevice = pen;
    d.StrokePath(RectPath(0, 0, 10, 10), stroke, nullptr, R2_COPYPEN);
  }
  gdi::Image img;
  img.width = img.height = 1;
  img.pixels = {0xFF000000};
  d.DrawImage(img, gdi::Matrix{huge, 0, 0, 0, 0, 0}, nullptr);
  gdi::GlyphRun run;
  run.face = std::make_shared<BoxFace>();
  run.fontToDevice = gdi::Matrix{nan, 0, 0, 1, 0, 0};
  run.glyphs = {1};
  run.origins = {{0, 0}};
  run.text = std::u16string(1, char16_t(0xD800));  // an unpaired surrogate
  d.DrawGlyphs(run, nullptr);
  run.fontToDevice = gdi::Matrix{0.1, 0, 0, -0.1, 0, 0};
  d.DrawGlyphs(run, nullptr);  // a character that cannot be mapped: drawn, not listed
  gdi::Shading flat;
  flat.vertices = {{{nan, 5}, 2, -1, nan}, {{5, 5}, 0, 0, 0}, {{5, 5}, 0, 0, 0}, {{1, 1}, 0, 0, 0}};
  d.FillShading(flat, nullptr);
  d.FillPath(RectPath(0, 0, 10, 10), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
}

}  // namespace lorvane::test
