// The three page writers draw GDI's hatches from one table, each in its own
// terms (a PostScript procedure over the box, a PDF tiling pattern, a cairo
// cell): their rasters of the same hatched shapes must agree, but for a few
// pixels of anti-aliasing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/cairo_device.h"
#include "devices/pdf_device.h"
#include "platform/gdi/wintypes.h"
#include "platform/postscript_raster.h"
#include "platform/spooler/postscript_device.h"
#include "support/device_fixtures.h"
#include "support/png_image.h"

using namespace lorvane::test;

namespace {

// 400 x 200 device units, one raster pixel each at 254 dpi.
constexpr int kWidth = 400, kHeight = 200, kDpi = 254;
constexpr int kSize = 56, kPitch = 64, kTop = 10;

// Ink or not, per device unit.
using Coverage = std::vector<bool>;

// A square of each style, HS_HORIZONTAL first; cells of 16 units (lines two
// wide, so that no band's edge runs through a pixel centre) anchored off the
// page origin.
void DrawSixHatches(gdi::Device& d) {
  gdi::Fill fill;
  fill.kind = gdi::Fill::kHatch;
  fill.color = RGB(255, 0, 0);
  fill.patternToDevice = gdi::Matrix{2, 0, 0, 2, 3, 5};
  for (int style = HS_HORIZONTAL; style <= HS_DIAGCROSS; ++style) {
    fill.hatch = style;
    const double left = 8 + style * kPitch;
    d.FillPath(RectPath(left, kTop, left + kSize, kTop + kSize), WINDING, fill, nullptr, R2_COPYPEN);
  }
}

Coverage CoverageOf(int width, int height, const std::function<bool(int, int)>& inked) {
  if (width < kWidth || height < kHeight) return {};
  Coverage c(std::size_t(kWidth) * kHeight, false);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) c[std::size_t(y) * kWidth + x] = inked(x, y);
  return c;
}

// Ghostscript's raster of a page description, anti-aliased as cairo's is.
// It reads the PDF too: poppler places a tiling pattern's cells to the
// nearest pixel, a pixel off where a cell's edge falls on a pixel's.
Coverage GhostscriptCoverage(const std::filesystem::path& file) {
  GsResult r = RunGhostscript(file, kDpi, "-dGraphicsAlphaBits=4");
  EXPECT_EQ(r.exitCode, 0) << r.messages;
  if (r.pages.empty()) return {};
  const Raster& page = r.pages.front();
  return CoverageOf(page.width, page.height, [&](int x, int y) { return page.At(x, y).g < 128; });
}

Coverage PostScriptCoverage(const std::filesystem::path& dir) {
  spooler::PostScriptDevice device({kDpi, kWidth, kHeight, 0, 0}, "hatches", "today");
  device.StartPage();
  DrawSixHatches(device);
  WriteText(dir / "hatches.ps", device.Document());
  return GhostscriptCoverage(dir / "hatches.ps");
}

Coverage PdfCoverage(const std::filesystem::path& dir) {
  vcl::TMemoryStream out;
  devices::PdfDevice device({40, 20, kDpi}, out);
  DrawSixHatches(device);
  device.Finish();
  WriteText(dir / "hatches.pdf", std::string(out.Bytes().begin(), out.Bytes().end()));
  return GhostscriptCoverage(dir / "hatches.pdf");
}

Coverage CairoCoverage() {
  vcl::TMemoryStream out;
  devices::CairoDevice device(devices::CairoFormat::kPng, {40, 20, kDpi, kDpi}, out);
  DrawSixHatches(device);
  device.Finish();
  const std::optional<PngImage> png = DecodePng(out.Bytes());
  if (!png) return {};
  return CoverageOf(png->width, png->height, [&](int x, int y) { return PngImage::Alpha(png->At(x, y)) >= 128; });
}

TEST(HatchWriters, PostScriptPdfAndCairoDrawTheSameLinesForEveryStyle) {
  LORVANE_REQUIRE_GHOSTSCRIPT();
  const std::filesystem::path dir = ScratchDir();
  const Coverage ps = PostScriptCoverage(dir), pdf = PdfCoverage(dir), cairo = CairoCoverage();
  ASSERT_FALSE(ps.empty());
  ASSERT_FALSE(pdf.empty());
  ASSERT_FALSE(cairo.empty());
  for (int style = HS_HORIZONTAL; style <= HS_DIAGCROSS; ++style) {
    int inked = 0, psOff = 0, pdfOff = 0;
    const int left = 8 + style * kPitch;
    for (int y = kTop; y < kTop + kSize; ++y)
      for (int x = left; x < left + kSize; ++x) {
        const std::size_t at = std::size_t(y) * kWidth + x;
        inked += cairo[at];
        psOff += ps[at] != cairo[at];
        pdfOff += pdf[at] != cairo[at];
      }
    // A line a pixel off, or a direction missing, is hundreds of pixels.
    const int area = kSize * kSize, slack = area / 100;
    EXPECT_GT(inked, area / 10) << "style " << style;
    EXPECT_LT(inked, area / 2) << "style " << style;
    EXPECT_LE(psOff, slack) << "PostScript, style " << style;
    EXPECT_LE(pdfOff, slack) << "PDF, style " << style;
  }
}

}  // namespace
