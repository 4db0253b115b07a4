// The cairo device on its own: device calls in, a PNG (read back with
// cairo) or an SVG out, checked pixel by pixel and byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devices/cairo_device.h"
#include "platform/gdi/fonts.h"
#include "support/device_fixtures.h"
#include "support/device_scenes.h"
#include "support/png_image.h"

using namespace lorvane::test;
using devices::CairoDevice;
using devices::CairoFormat;
using gdi::Fill;
using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kClear = 0;

// A page of 40 x 20 mm at 254 dpi for both device and image: one device
// unit is one PNG pixel, 10 a millimetre.
class CairoDeviceTest : public ::testing::Test {
 protected:
  CairoDevice& Device(CairoFormat format = CairoFormat::kPng) {
    devices::CairoPage page{40, 20, 254, 254};
    device_ = std::make_unique<CairoDevice>(format, page, out_);
    return *device_;
  }
  std::string Finish() {
    device_->Finish();
    return std::string(out_.Bytes().begin(), out_.Bytes().end());
  }
  PngImage Png() {
    Finish();
    std::optional<PngImage> image = DecodePng(out_.Bytes());
    EXPECT_TRUE(image);
    return image.value_or(PngImage{});
  }
  // Painted run through (x, y) along x or y.
  static int Run(const PngImage& png, int x, int y, bool alongX) {
    int n = 0;
    for (int d : {-1, 1})
      for (int k = d < 0 ? 0 : 1; k < 400; ++k) {
        const int px = alongX ? x + d * k : x, py = alongX ? y : y + d * k;
        if (px < 0 || py < 0 || px >= png.width || py >= png.height || PngImage::Alpha(png.At(px, py)) < 128) break;
        ++n;
      }
    return n;
  }

  vcl::TMemoryStream out_;
  std::unique_ptr<CairoDevice> device_;
};

TEST_F(CairoDeviceTest, PageSizeAndDeviceUnits) {
  CairoDevice& d = Device();
  EXPECT_EQ(d.DeviceWidth(), 400);
  EXPECT_EQ(d.DeviceHeight(), 200);
  PngImage png = Png();
  EXPECT_EQ(png.width, 400);
  EXPECT_EQ(png.height, 200);
  EXPECT_EQ(png.At(200, 100), kClear) << "the ground is transparent";
}

TEST_F(CairoDeviceTest, SolidPaintWithTrueAlpha) {
  CairoDevice& d = Device();
  d.FillPath(RectPath(10, 10, 110, 60), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  d.FillPath(RectPath(200, 10, 300, 60), WINDING, Solid(RGB(0, 255, 0), 128), nullptr, R2_COPYPEN);
  // Half-opaque blue over opaque red: a blend, not a cover.
  d.FillPath(RectPath(50, 30, 150, 90), WINDING, Solid(RGB(0, 0, 255), 128), nullptr, R2_COPYPEN);
  PngImage png = Png();
  EXPECT_EQ(png.At(20, 20), kRed);
  const std::uint32_t green = png.At(250, 35);
  EXPECT_NEAR(PngImage::Alpha(green), 128, 1);
  EXPECT_NEAR(PngImage::Green(green), 128, 1);  // premultiplied
  const std::uint32_t blend = png.At(100, 50);
  EXPECT_EQ(PngImage::Alpha(blend), 255);
  EXPECT_NEAR(PngImage::Red(blend), 127, 2);
  EXPECT_NEAR(PngImage::Blue(blend), 128, 2);
  EXPECT_EQ(png.At(380, 180), kClear);
}

TEST_F(CairoDeviceTest, ClipRegionsLimitPaintUntilTheyChange) {
  CairoDevice& d = Device();
  const gdi::Region clip = gdi::Region::FromRects({RECTL{0, 0, 100, 50}, RECTL{300, 100, 400, 200}});
  d.FillPath(RectPath(0, 0, 400, 200), WINDING, Solid(RGB(0, 0, 255)), &clip, R2_COPYPEN);
  const gdi::Region empty;
  d.FillPath(RectPath(0, 0, 400, 200), WINDING, Solid(RGB(0, 255, 0)), &empty, R2_COPYPEN);
  d.FillPath(RectPath(150, 80, 250, 120), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  PngImage png = Png();
  EXPECT_EQ(png.At(50, 25), kBlue);
  EXPECT_EQ(png.At(350, 150), kBlue);
  EXPECT_EQ(png.At(99, 49), kBlue);
  EXPECT_EQ(png.At(100, 25), kClear);
  EXPECT_EQ(png.At(200, 150), kClear);
  EXPECT_EQ(png.At(200, 100), kRed) << "no clip: the whole page";
}

TEST_F(CairoDeviceTest, StrokesTakeThePensShape) {
  CairoDevice& d = Device();
  gdi::Stroke wide;
  wide.width = 10;
  wide.cap = PS_ENDCAP_FLAT;
  Path line;
  line.MoveTo({50, 50});
  line.LineTo({150, 50});
  d.StrokePath(line, wide, nullptr, R2_COPYPEN);
  // A pen three times taller than wide: a horizontal line is 3 x as thick.
  gdi::Stroke tall = wide;
  tall.width = 4;
  tall.penToDevice = Matrix{1, 0, 0, 3, 0, 0};
  Path second;
  second.MoveTo({200, 100});
  second.LineTo({300, 100});
  d.StrokePath(second, tall, nullptr, R2_COPYPEN);
  gdi::Stroke cosmetic;
  cosmetic.width = 0;
  Path third;
  third.MoveTo({50, 150});
  third.LineTo({350, 150});
  d.StrokePath(third, cosmetic, nullptr, R2_COPYPEN);
  PngImage png = Png();
  EXPECT_EQ(Run(png, 100, 50, false), 10);
  EXPECT_EQ(Run(png, 100, 50, true), 100) << "flat caps end at the points";
  EXPECT_EQ(Run(png, 250, 100, false), 12);
  EXPECT_NEAR(Run(png, 200, 150, false), 254 / 96.0, 1) << "a cosmetic pen is a pixel of the screen";
}

// A pen whose shape on the page is round strokes in the page's own units,
// its width and dashes scaled; any other keeps its pen space.
TEST_F(CairoDeviceTest, RoundPensScaleTheirWidthAndDashes) {
  struct Case {
    const char* what;
    Matrix pen;
    bool penSpace;  // the SVG carries a transform for the stroke
  };
  for (const Case& c : {Case{"a mapping mode's axes that differ in the fifth digit", {2, 0, 0, 2.00002, 0, 0}, false},
                        Case{"rotated a quarter turn", {0, 2, -2, 0, 0, 0}, false},
                        Case{"mirrored", {2, 0, 0, -2, 0, 0}, false},
                        Case{"visibly taller than wide", {2, 0, 0, 2.1, 0, 0}, true}}) {
    SCOPED_TRACE(c.what);
    for (CairoFormat format : {CairoFormat::kPng, CairoFormat::kSvg}) {
      CairoDevice& d = Device(format);
      gdi::Stroke dashed;
      dashed.width = 5;
      dashed.cap = PS_ENDCAP_FLAT;
      dashed.penToDevice = c.pen;
      dashed.dashes = {10, 5};
      dashed.dashOffset = 5;
      d.StrokePath(LinePath({50, 100}, {350, 100}), dashed, nullptr, R2_COPYPEN);
      if (format == CairoFormat::kSvg) {
        EXPECT_EQ(Finish().find("transform=") != std::string::npos, c.penSpace);
        continue;
      }
      const PngImage png = Png();
      // 5 pen units are 10 device units; the offset of 5 leaves 10 of the
      // first dash of 20, then a gap of 10.
      EXPECT_NEAR(Run(png, 55, 100, false), 10, 1);
      EXPECT_EQ(Run(png, 55, 100, true), 10) << "the first dash, shortened by the offset";
      EXPECT_EQ(PngImage::Alpha(png.At(65, 100)), 0) << "the gap";
      EXPECT_EQ(Run(png, 80, 100, true), 20) << "a whole dash";
    }
  }
}

TEST_F(CairoDeviceTest, HatchesFollowTheBrushGrid) {
  DrawHatches(Device());
  ExpectHatches(Png(), kClear, 208 + 1);
}

TEST_F(CairoDeviceTest, PatternBrushesTileTheirImage) {
  DrawPatternBrush(Device());
  ExpectPatternBrush(Png());
}

TEST_F(CairoDeviceTest, GradientsInterpolateTheirCorners) {
  DrawGradients(Device());
  ExpectGradients(Png(), kClear);
}

TEST_F(CairoDeviceTest, ImagesAndTransparentPixels) {
  CairoDevice& d = Device();
  gdi::Image img;
  img.width = 2;
  img.height = 1;
  img.hasAlpha = true;
  img.pixels = {0xFFFF0000, 0x000000FF};  // opaque red, fully transparent
  d.DrawImage(img, Matrix{50, 0, 0, 50, 0, 0}, nullptr);
  PngImage png = Png();
  EXPECT_EQ(png.At(25, 25), kRed);
  EXPECT_EQ(png.At(75, 25), kClear);
  EXPECT_EQ(png.At(25, 75), kClear);
}

TEST_F(CairoDeviceTest, TextOfAFaceCairoCannotLoadIsDrawnAsOutlines) {
  CairoDevice& d = Device();
  gdi::GlyphRun run;
  run.face = std::make_shared<BoxFace>();  // its file does not exist
  run.fontToDevice = Matrix{0.1, 0, 0, -0.1, 0, 0};  // a 100-unit em
  run.glyphs = {'A', 'B'};
  run.origins = {{100, 100}, {160, 100}};
  run.text = u"AB";
  run.color = RGB(255, 0, 0);
  d.DrawGlyphs(run, nullptr);
  PngImage png = Png();
  EXPECT_EQ(png.At(125, 80), kRed);
  EXPECT_EQ(png.At(185, 80), kRed);
  EXPECT_EQ(png.At(155, 80), kClear) << "between the boxes";
  EXPECT_EQ(png.At(125, 105), kClear) << "below the baseline";
}

TEST_F(CairoDeviceTest, SvgViewBoxIsInMillimetres) {
  Device(CairoFormat::kSvg).FillPath(RectPath(0, 0, 100, 100), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  const std::string svg = Finish();
  EXPECT_NE(svg.find("width=\"40mm\" height=\"20mm\" viewBox=\"0 0 40 20\""), std::string::npos) << svg;
}

// A stream that refuses every write, as a full disk does.
class FullStream : public vcl::TMemoryStream {
 public:
  void Write(const void*, std::int64_t) override { throw vcl::EWriteError("Cannot write file \"x.pdf\". disk full"); }
};

TEST_F(CairoDeviceTest, WriteFailuresAndImpossiblePagesAreErrors) {
  for (CairoFormat format : {CairoFormat::kSvg, CairoFormat::kPng}) {
    FullStream full;
    CairoDevice d(format, devices::CairoPage{40, 20, 254, 254}, full);
    d.FillPath(RectPath(0, 0, 100, 100), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
    try {
      d.Finish();
      ADD_FAILURE() << "no error";
    } catch (const devices::CairoError& e) {
      ADD_FAILURE() << "the stream's own error is lost: " << e.what();
    } catch (const vcl::EWriteError& e) {
      EXPECT_STREQ(e.what(), "Cannot write file \"x.pdf\". disk full");
    }
  }
  vcl::TMemoryStream out;
  EXPECT_THROW(CairoDevice(CairoFormat::kPng, devices::CairoPage{5000, 10, 600, 600}, out), devices::CairoError);
  // No size at all: a page of the smallest size a frame gives, 0.01 mm.
  CairoDevice empty(CairoFormat::kSvg, devices::CairoPage{0, -3, 600, 150}, out);
  EXPECT_EQ(empty.DeviceWidth(), 1);
  empty.Finish();
  const std::string svg(out.Bytes().begin(), out.Bytes().end());
  EXPECT_NE(svg.find("width=\"0.01mm\" height=\"0.01mm\""), std::string::npos) << svg;
}

TEST_F(CairoDeviceTest, HostileGeometryLeavesTheDocumentSound) {
  DrawHostileGeometry(Device(CairoFormat::kSvg));
  EXPECT_NO_THROW(Finish());
  EXPECT_EQ(std::string(out_.Bytes().begin(), out_.Bytes().begin() + 5), "<?xml");
}

}  // namespace
