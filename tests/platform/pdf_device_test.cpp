// The PDF device on its own: device calls in, a PDF out, read back by
// poppler (pdftoppm's pixels, pdffonts, pdftotext) and qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "devices/pdf_device.h"
#include "platform/gdi/compact_path.h"
#include "platform/gdi/render/flate.h"
#include "support/device_fixtures.h"
#include "support/device_scenes.h"
#include "support/files.h"
#include "support/png_image.h"
#include "support/test_folder.h"
#include "support/tools.h"

using namespace lorvane::test;
using devices::PdfDevice;
using gdi::Fill;
using gdi::Matrix;
using gdi::Path;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;


// A page of 40 x 20 mm at 254 dpi: one device unit is one pixel of
// pdftoppm's raster at 254 dpi, 10 a millimetre.
class PdfDeviceTest : public ::testing::Test {
 protected:
  PdfDevice& Device(devices::PdfPage page = {40, 20, 254}) {
    device_ = std::make_unique<PdfDevice>(page, out_);
    return *device_;
  }
  // The document, also written to base_.pdf for the tools.
  std::string Finish() {
    device_->Finish();
    const std::string pdf(out_.Bytes().begin(), out_.Bytes().end());
    WriteText(base_ + ".pdf", pdf);
    return pdf;
  }
  // poppler's raster without anti-aliasing, so that edges are exact.
  PngImage Raster() {
    Finish();
    if (!HaveTool("pdftoppm")) return {};
    const std::string command = "pdftoppm -r 254 -png -singlefile -aa no -aaVector no " + base_ + ".pdf " + base_;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::optional<PngImage> png = DecodePng(ReadFileBytes(base_ + ".png"));
    EXPECT_TRUE(png);
    return png.value_or(PngImage{});
  }
  bool Checked() {
    return !HaveTool("qpdf") || std::system(("qpdf --check " + base_ + ".pdf >/dev/null 2>&1").c_str()) == 0;
  }
  // Painted (not white) run through (x, y) along x or y.
  static int Run(const PngImage& png, int x, int y, bool alongX) {
    int n = 0;
    for (int d : {-1, 1})
      for (int k = d < 0 ? 0 : 1; k < 400; ++k) {
        const int px = alongX ? x + d * k : x, py = alongX ? y : y + d * k;
        if (px < 0 || py < 0 || px >= png.width || py >= png.height || png.At(px, py) == kWhite) break;
        ++n;
      }
    return n;
  }

  const TestFolder folder_;
  const std::string base_ = folder_.Sub("page");  // page.pdf, page.png
  vcl::TMemoryStream out_;
  std::unique_ptr<PdfDevice> device_;
};

#define SKIP_WITHOUT_POPPLER() \
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "poppler-utils not installed"

TEST_F(PdfDeviceTest, MediaBoxIsThePagesSizeWithItsFractions) {
  struct Case {
    double widthMm, heightMm;
    const char* box;
    int deviceWidth;
  };
  for (const Case& c : {Case{40.37, 20.1, "/MediaBox [0 0 114.4346 56.9764]", 4037},
                        Case{0, -3, "/MediaBox [0 0 0.0283 0.0283]", 1},  // no size: the smallest a frame gives
                        Case{std::nan(""), 10, "/MediaBox [0 0 0.0283 28.3465]", 1}}) {
    SCOPED_TRACE(c.box);
    out_ = vcl::TMemoryStream();
    PdfDevice& d = Device({c.widthMm, c.heightMm, 2540});
    EXPECT_EQ(d.DeviceWidth(), c.deviceWidth);
    const std::string pdf = Finish();
    EXPECT_NE(pdf.find(c.box), std::string::npos) << pdf.substr(0, 1200);
    EXPECT_TRUE(Checked());
  }
}

TEST_F(PdfDeviceTest, SolidPaintWithTrueAlphaInsideClips) {
  PdfDevice& d = Device();
  d.FillPath(RectPath(10, 10, 110, 60), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  // Half-opaque blue over opaque red: a blend, not a cover.
  d.FillPath(RectPath(50, 30, 150, 90), WINDING, Solid(RGB(0, 0, 255), 128), nullptr, R2_COPYPEN);
  const gdi::Region clip = gdi::Region::FromRects({RECTL{200, 0, 300, 50}, RECTL{350, 100, 400, 200}});
  d.FillPath(RectPath(200, 0, 400, 200), WINDING, Solid(RGB(0, 0, 255)), &clip, R2_COPYPEN);
  const gdi::Region empty;
  d.FillPath(RectPath(0, 0, 400, 200), WINDING, Solid(RGB(0, 255, 0)), &empty, R2_COPYPEN);
  d.FillPath(RectPath(10, 150, 60, 190), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  // Even-odd leaves the inner square of two nested ones unpainted; winding fills it.
  Path nested = RectPath(100, 120, 180, 200);
  nested.Append(RectPath(120, 140, 160, 180));
  d.FillPath(nested, ALTERNATE, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  SKIP_WITHOUT_POPPLER();
  const PngImage png = Raster();
  ASSERT_EQ(png.width, 400);
  ASSERT_EQ(png.height, 200);
  EXPECT_EQ(png.At(20, 20), kRed);
  const std::uint32_t blend = png.At(100, 50);
  EXPECT_NEAR(PngImage::Red(blend), 127, 2);
  EXPECT_NEAR(PngImage::Blue(blend), 128, 2);
  const std::uint32_t overWhite = png.At(140, 80);
  EXPECT_NEAR(PngImage::Red(overWhite), 127, 2);
  EXPECT_EQ(PngImage::Blue(overWhite), 255);
  EXPECT_EQ(png.At(250, 25), kBlue);
  EXPECT_EQ(png.At(375, 150), kBlue);
  EXPECT_EQ(png.At(250, 75), kWhite) << "outside the clip";
  EXPECT_EQ(png.At(30, 170), kRed) << "the clip is gone again";
  EXPECT_EQ(png.At(110, 130), kRed);
  EXPECT_EQ(png.At(140, 160), kWhite) << "even-odd";
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, StrokesTakeThePensShapeWidthAndDashes) {
  PdfDevice& d = Device();
  gdi::Stroke wide;
  wide.width = 10;
  wide.cap = PS_ENDCAP_FLAT;
  wide.color = RGB(255, 0, 0);
  d.StrokePath(LinePath({50, 30}, {150, 30}), wide, nullptr, R2_COPYPEN);
  // A pen three times taller than wide: a horizontal line is 3 x as thick.
  gdi::Stroke tall = wide;
  tall.width = 4;
  tall.penToDevice = Matrix{1, 0, 0, 3, 0, 0};
  d.StrokePath(LinePath({200, 30}, {300, 30}), tall, nullptr, R2_COPYPEN);
  gdi::Stroke cosmetic;
  cosmetic.width = 0;
  d.StrokePath(LinePath({50, 80}, {350, 80}), cosmetic, nullptr, R2_COPYPEN);
  // 5 pen units are 10 device units; the offset of 5 leaves 10 of the first
  // dash of 20, then a gap of 10.
  gdi::Stroke dashed = wide;
  dashed.width = 5;
  dashed.penToDevice = Matrix{2, 0, 0, 2.00002, 0, 0};
  dashed.dashes = {10, 5};
  dashed.dashOffset = 5;
  d.StrokePath(LinePath({50, 130}, {350, 130}), dashed, nullptr, R2_COPYPEN);
  // Filled and stroked at once: blue inside, a red edge of 6.
  gdi::Stroke edge = wide;
  edge.width = 6;
  edge.join = PS_JOIN_MITER;
  d.FillStrokePath(RectPath(250, 150, 350, 190), WINDING, Solid(RGB(0, 0, 255)), edge, nullptr, R2_COPYPEN);
  SKIP_WITHOUT_POPPLER();
  const PngImage png = Raster();
  EXPECT_EQ(Run(png, 100, 30, false), 10);
  EXPECT_EQ(Run(png, 100, 30, true), 100) << "flat caps end at the points";
  EXPECT_EQ(Run(png, 250, 30, false), 12);
  EXPECT_NEAR(Run(png, 200, 80, false), 254 / 96.0, 1) << "a cosmetic pen is a pixel of the screen";
  EXPECT_NEAR(Run(png, 55, 130, false), 10, 1);
  EXPECT_EQ(Run(png, 55, 130, true), 10) << "the first dash, shortened by the offset";
  EXPECT_EQ(png.At(65, 130), kWhite) << "the gap";
  EXPECT_EQ(Run(png, 80, 130, true), 20) << "a whole dash";
  EXPECT_EQ(png.At(300, 170), kBlue);
  EXPECT_EQ(png.At(251, 170), kRed);
  EXPECT_EQ(png.At(347, 152), kRed) << "a mitred corner";
  EXPECT_EQ(png.At(300, 147), kRed) << "the edge, 6 wide about the outline";
  EXPECT_EQ(png.At(300, 152), kRed);
  EXPECT_EQ(png.At(300, 146), kWhite);
  EXPECT_EQ(png.At(300, 154), kBlue);
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, HatchesFollowTheBrushGrid) {
  DrawHatches(Device());
  SKIP_WITHOUT_POPPLER();
  // poppler sets the vertical line a pixel early (Ghostscript at 208 + 1, as cairo).
  ExpectHatches(Raster(), kWhite, 208);
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, PatternBrushesTileTheirImage) {
  DrawPatternBrush(Device());
  SKIP_WITHOUT_POPPLER();
  ExpectPatternBrush(Raster());
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, GradientsInterpolateTheirCorners) {
  DrawGradients(Device());
  SKIP_WITHOUT_POPPLER();
  ExpectGradients(Raster(), kWhite);
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, ImagesWithAlphaAndLargeImagesStreamedByRows) {
  PdfDevice& d = Device();
  gdi::Image img;
  img.width = 3;
  img.height = 1;
  img.hasAlpha = true;
  img.pixels = {0xFFFF0000, 0x000000FF, 0x800000FF};  // opaque red, transparent, half blue
  d.FillPath(RectPath(0, 0, 150, 50), WINDING, Solid(RGB(0, 255, 0)), nullptr, R2_COPYPEN);
  d.DrawImage(img, Matrix{50, 0, 0, 50, 0, 0}, nullptr);
  // More filtered data than is compressed whole: 1100 x 400 pixels, left
  // half red, right half blue, drawn at a quarter of its size.
  gdi::Image large;
  large.width = 1100;
  large.height = 400;
  large.pixels.resize(std::size_t(large.width) * std::size_t(large.height));
  for (int y = 0; y < large.height; ++y)
    for (int x = 0; x < large.width; ++x) large.pixels[std::size_t(y) * large.width + x] = x < 550 ? 0xFF0000 : 0xFF;
  d.DrawImage(large, Matrix{0.25, 0, 0, 0.25, 100, 100}, nullptr);
  const gdi::Image jpeg = JpegImage(16, 8, 0x20, 0xC0, 0x40);
  d.DrawImage(jpeg, Matrix{2, 0, 0, 2, 0, 100}, nullptr);
  SKIP_WITHOUT_POPPLER();
  const PngImage png = Raster();
  EXPECT_EQ(png.At(25, 25), kRed);
  EXPECT_EQ(png.At(75, 25), 0xFF00FF00u) << "the transparent pixel shows what is below";
  const std::uint32_t half = png.At(125, 25);
  EXPECT_NEAR(PngImage::Green(half), 127, 2);
  EXPECT_NEAR(PngImage::Blue(half), 128, 2);
  EXPECT_GT(PngImage::Red(png.At(150, 150)), 250);
  EXPECT_GT(PngImage::Blue(png.At(300, 150)), 250);
  EXPECT_EQ(png.At(380, 150), kWhite) << "past its right edge";
  EXPECT_NEAR(PngImage::Green(png.At(10, 105)), 0xC0, 12) << "the JPEG";
  const std::string pdf(out_.Bytes().begin(), out_.Bytes().end());
  EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos) << "the JPEG passes through";
  EXPECT_NE(pdf.find(std::string(jpeg.encoded.begin(), jpeg.encoded.begin() + 40)), std::string::npos);
  EXPECT_NE(pdf.find("/SMask"), std::string::npos);
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, ALargeImageDeflatedInBandsOnThreadsKeepsEveryPixel) {
  const int threadsBefore = gdi::DeflateThreads();
  gdi::SetDeflateThreads(4);
  PdfDevice& d = Device({120, 180, 254});
  const gdi::Image image = VariedImage(400, 600);  // 720 KB of samples: 11 bands
  // Three pixels a sample, read at their middle: poppler may place it a pixel off.
  d.DrawImage(image, Matrix{3, 0, 0, 3, 0, 0}, nullptr);
  gdi::SetDeflateThreads(threadsBefore);
  SKIP_WITHOUT_POPPLER();
  const PngImage png = Raster();
  ASSERT_GE(png.height, 1800);
  int wrong = 0;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 400; x += 7) {
      // poppler smooths a little between samples; a wrong row is far off.
      const std::uint32_t seen = png.At(3 * x + 1, 3 * y + 1), meant = VariedPixel(x, y);
      for (int shift : {16, 8, 0})
        if (std::abs(int(seen >> shift & 255) - int(meant >> shift & 255)) > 3) {
          ++wrong;
          break;
        }
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(Checked());
}

TEST_F(PdfDeviceTest, GlyphsAreEmbeddedFontsWhoseTextCanBeCopied) {
  PdfDevice& d = Device();
  gdi::GlyphRun run;
  run.face = std::make_shared<BoxFace>();
  run.fontToDevice = Matrix{0.1, 0, 0, -0.1, 0, 0};  // a 100-unit em
  run.glyphs = {'A', 'B', ' ', 'C'};
  run.origins = {{100, 100}, {170, 100}, {230, 100}, {260, 100}};  // not the advances (60)
  run.text = u"AB C";
  run.color = RGB(255, 0, 0);
  d.DrawGlyphs(run, nullptr);
  // A run down the page (a vertical layout) and one emboldened.
  gdi::GlyphRun down = run;
  down.glyphs = {'x', 'y'};
  down.origins = {{20, 80}, {20, 170}};
  down.text = u"xy";
  d.DrawGlyphs(down, nullptr);
  gdi::GlyphRun bold = run;
  bold.synthesizeBold = true;
  bold.color = RGB(0, 0, 255);
  bold.glyphs = {'B'};
  bold.origins = {{300, 180}};
  bold.text = u"B";
  d.DrawGlyphs(bold, nullptr);
  SKIP_WITHOUT_POPPLER();
  const PngImage png = Raster();
  // Boxes 50 wide, 70 tall, on the baseline at each origin.
  EXPECT_EQ(png.At(125, 80), kRed);
  EXPECT_EQ(png.At(195, 80), kRed);
  EXPECT_EQ(png.At(160, 80), kWhite) << "between the boxes";
  EXPECT_EQ(png.At(285, 80), kRed);
  EXPECT_EQ(png.At(125, 105), kWhite) << "below the baseline";
  EXPECT_EQ(png.At(45, 150), kRed) << "the second glyph down the page";
  EXPECT_NEAR(Run(png, 325, 150, true), 50 + 3, 1) << "emboldened by 1/32 em";
  const std::string fonts = CommandOutput("pdffonts " + base_ + ".pdf");
  EXPECT_NE(fonts.find("Type 3            Custom           yes yes yes"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+Box"), std::string::npos) << fonts;
  const std::string text = CommandOutput("pdftotext -q " + base_ + ".pdf -");
  EXPECT_NE(text.find("AB C"), std::string::npos) << text;
  EXPECT_TRUE(Checked());
}

// A path given in pieces draws what it draws given whole, with a solid fill
// and edge together, a pen of its own shape and a hatch; a figure longer
// than one content stream goes on in the next.
TEST_F(PdfDeviceTest, LongPathsInPiecesDrawAsWholeAcrossContentStreams) {
  Path comb;  // 80,000 points, over 1 MB of operators
  for (int i = 0; i < 80000; ++i) {
    const gdi::PointF p{20 + (i % 4000) * 0.09 + (i % 2) * 0.04, (i % 2 ? 20 : 60) + (i / 4000) * 0.25};
    i == 0 ? comb.MoveTo(p) : comb.LineTo(p);
  }
  comb.Close();
  gdi::CompactPath pieces;
  pieces.Append(comb);
  gdi::Stroke edge;
  edge.width = 3;
  edge.color = RGB(255, 0, 0);
  gdi::Stroke tall = edge;
  tall.penToDevice = Matrix{1, 0, 0, 3, 0, 100};
  Fill hatch = Solid(RGB(0, 0, 255));
  hatch.kind = Fill::kHatch;
  hatch.hatch = HS_CROSS;
  const Fill green = Solid(RGB(0, 128, 0));
  auto draw = [&](bool inPieces) {
    PdfDevice& d = Device();
    if (inPieces) {
      d.DrawPathPieces(pieces, WINDING, &green, &edge, nullptr, R2_COPYPEN);
      d.DrawPathPieces(pieces, WINDING, nullptr, &tall, nullptr, R2_COPYPEN);
      d.DrawPathPieces(pieces, ALTERNATE, &hatch, nullptr, nullptr, R2_COPYPEN);
    } else {
      d.FillStrokePath(comb, WINDING, green, edge, nullptr, R2_COPYPEN);
      d.StrokePath(comb, tall, nullptr, R2_COPYPEN);
      d.FillPath(comb, ALTERNATE, hatch, nullptr, R2_COPYPEN);
    }
  };
  draw(false);
  const std::string whole = Finish();
  EXPECT_NE(whole.find("/Contents ["), std::string::npos) << "the content in several streams";
  EXPECT_TRUE(Checked());
  SKIP_WITHOUT_POPPLER();
  const PngImage wholeRaster = Raster();
  out_ = vcl::TMemoryStream();
  draw(true);
  const PngImage piecesRaster = Raster();
  EXPECT_TRUE(Checked());
  ASSERT_EQ(piecesRaster.width, wholeRaster.width);
  EXPECT_TRUE(piecesRaster.pixels == wholeRaster.pixels);
  EXPECT_GT(wholeRaster.pixels.size() - std::count(wholeRaster.pixels.begin(), wholeRaster.pixels.end(), kWhite),
            10000u) << "the comb is drawn";
}

// A stream that refuses every write, as a full disk does.
class FullStream : public vcl::TMemoryStream {
 public:
  void Write(const void*, std::int64_t) override { throw vcl::EWriteError("Cannot write file \"x.pdf\". disk full"); }
};

TEST_F(PdfDeviceTest, AWriteFailureIsTheStreamsOwnErrorAtTheEnd) {
  FullStream full;
  PdfDevice d(devices::PdfPage{40, 20, 254}, full);
  d.FillPath(RectPath(0, 0, 100, 100), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  gdi::Image large;  // written as it is drawn, while the renderer's calls go on
  large.width = large.height = 800;
  large.pixels.assign(800 * 800, 0x123456);
  EXPECT_NO_THROW(d.DrawImage(large, Matrix{}, nullptr));
  try {
    d.Finish();
    ADD_FAILURE() << "no error";
  } catch (const vcl::EWriteError& e) {
    EXPECT_STREQ(e.what(), "Cannot write file \"x.pdf\". disk full");
  }
}

TEST_F(PdfDeviceTest, HostileGeometryLeavesTheDocumentSound) {
  DrawHostileGeometry(Device());
  const std::string pdf = Finish();
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_EQ(pdf.find("nan"), std::string::npos);
  EXPECT_EQ(pdf.find("inf"), std::string::npos);
  EXPECT_TRUE(Checked());
  if (HaveTool("pdftoppm")) {
    EXPECT_EQ(Raster().At(5, 5), kRed);
  }
}

}  // namespace
