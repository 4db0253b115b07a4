// The PostScript driver on its own: device calls in, PostScript out, and
// Ghostscript's raster of it checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/gdi/compact_path.h"
#include "platform/gdi/render/flate.h"
#include "platform/gdi/wintypes.h"
#include "platform/postscript_raster.h"
#include "platform/spooler/postscript_device.h"
#include "support/device_fixtures.h"

using namespace lorvane::test;
using gdi::Fill;
using gdi::Matrix;
using gdi::Path;
using gdi::PointF;
using gdi::Stroke;
using spooler::PageGeometry;
using spooler::PostScriptDevice;

namespace {

// A 300 dpi sheet of 2 x 3 inches with a printable area offset by (30, 45):
// rendered at 300 dpi, device pixel (x, y) is raster pixel (30 + x, 45 + y).
class PostScriptDeviceTest : public ::testing::Test {
 protected:
  // The page is opened here so that a test can draw straight away. The fixture's tests don't open
  // one themselves, except where they build devices of their own.
  void SetUp() override {
    LORVANE_REQUIRE_GHOSTSCRIPT();
    device_.StartPage();
  }

  // Goes through a file because Ghostscript runs on a path. The file name is fixed, so a second
  // call in the same scratch directory replaces the first document.
  GsResult RenderDocument(const std::string& ps, int dpi = 300, const std::string& options = "") {
    std::filesystem::path file = ScratchDir() / "out.ps";
    WriteText(file, ps);
    return RunGhostscript(file, dpi, options);
  }
  Raster Render() {
    // The page is still open at this point: Document() yields a complete document without EndPage
    // having been called, and drawing can be inspected as text first and rendered afterwards.
    GsResult r = RenderDocument(device_.Document());
    EXPECT_EQ(r.exitCode, 0) << r.messages;
    EXPECT_EQ(r.pages.size(), 1u) << r.messages;
    // ASSERT macros can't be used in a function that returns a value, so a failed run is recorded
    // by the EXPECTs above and an empty Raster stands in for the page.
    return r.pages.empty() ? Raster{} : r.pages.front();
  }
  // Colour at device pixel (x, y) of the printable area.
  static Rgb At(const Raster& r, int x, int y) { return r.At(30 + x, 45 + y); }
  // Length of the painted run through (x, y), along x or y.
  static int RunLength(const Raster& r, int x, int y, bool alongX) {
    // A start on white paper gives 0, so a line that is missing altogether fails a thickness check
    // instead of measuring its neighbour.
    if (At(r, x, y).IsWhite()) return 0;
    int n = 1;
    // The starting pixel is counted once by n = 1, then the run is followed both ways from it, at
    // most 399 pixels in each direction.
    for (int d : {-1, 1})
      for (int k = 1; k < 400; ++k) {
        Rgb c = alongX ? At(r, x + d * k, y) : At(r, x, y + d * k);
        // A negative red is no real colour; it ends the run just as white paper does.
        if (c.r < 0 || c.IsWhite()) break;
        ++n;
      }
    return n;
  }

  // Must stay declared before device_, whose initializer reads it: members are initialized in the
  // order of declaration.
  PageGeometry page_{300, 600, 900, 30, 45};
  PostScriptDevice device_{page_, "device test", "today"};
};

// ---- Document structure -----------------------------------------------------

TEST_F(PostScriptDeviceTest, DocumentHasTheLinesTheEpsRewritingReads) {
  // Some drawing is needed so that the document checked below has a page with content, not just
  // its header and trailer.
  device_.FillPath(RectPath(0, 0, 10, 10), WINDING, Solid(RGB(0, 0, 0)), nullptr, R2_COPYPEN);
  std::vector<std::string> lines = SplitLines(device_.Document());
  // An ASSERT because the fixed indices below would read past the end of a shorter document.
  ASSERT_GT(lines.size(), 30u);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(lines[5], "%%BoundingBox: 0 0 144 216");  // the sheet: 600 x 900 px at 300 dpi
  // Stays 0 if the setup section is not found, which the check for at least 22 then reports.
  std::size_t setup = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "%%BeginSetup") setup = i;
  EXPECT_GE(setup, 22u);
  // rfind with position 0 can match only at the start of the line, so this asks whether the line
  // begins with the marker. No line from 22 up to the setup section may do so.
  for (std::size_t i = 22; i < setup; ++i) EXPECT_NE(lines[i].rfind("%%Page", 0), 0u) << "line " << i;
  EXPECT_EQ(lines.back(), "%%EOF");
  // Applies to the whole document, image and font data included: at most 255 characters to a line,
  // and nothing but printable ASCII. Even a tab would fail.
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 255u);
    for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not clean 7-bit text: " << l;
  }
}

TEST_F(PostScriptDeviceTest, PageTextSetAsideGivesTheSameDocument) {
  // The same pages drawn by a device that holds everything and by one that
  // sets its text aside after every few bytes, held as it is at first, then
  // deflated: vector text (which deflates) and the ASCII85 data of a noisy
  // image (which does not).
  gdi::Image noise;
  noise.width = noise.height = 64;
  std::uint32_t seed = 1;
  // The seed wraps modulo 2^32 by unsigned arithmetic, so the noise is the same on every run and
  // for both devices. Shifting by 8 keeps the better mixed high bits and leaves the top byte of
  // the pixel zero.
  for (int i = 0; i < 64 * 64; ++i) noise.pixels.push_back((seed = seed * 1664525u + 1013904223u) >> 8);
  // Both devices are fed by this one function, so a difference between the documents can come only
  // from how their text was held.
  auto draw = [&](PostScriptDevice& d) {
    for (int page = 0; page < 2; ++page) {
      d.StartPage();
      // Fill i is 5 pixels wide and starts one pixel right of the one before. Red follows i and
      // wraps to 0 at i = 256, so neighbouring fills differ in colour and the page needs a colour
      // change for each.
      for (int i = 0; i < 400; ++i)
        d.FillPath(RectPath(i, page * 10, i + 5, page * 10 + 7), WINDING, Solid(RGB(i % 256, page * 90, 0)), nullptr,
                   R2_COPYPEN);
      d.DrawImage(noise, gdi::Matrix{2, 0, 0, 2, 10, 10}, nullptr);
      d.EndPage();
    }
  };
  // The last two arguments are the number of bytes held and the budget for text set aside as it
  // is. SIZE_MAX keeps everything in memory; 64 and 4096 force text out early and use up the raw
  // budget soon, so both ways of setting aside are taken.
  PostScriptDevice held(page_, "set-aside test", "today", SIZE_MAX), packed(page_, "set-aside test", "today", 64, 4096);
  draw(held);
  draw(packed);
  const std::string document = held.Document();
  // Reading the document must not use up the text set aside: packed is read again twice below.
  EXPECT_EQ(packed.Document(), document);
  EXPECT_NE(document.find("%%Page: 2 2"), std::string::npos);
  // Written in pieces to a writer; one that refuses stops the writing.
  std::string written;
  ASSERT_TRUE(packed.WriteDocument([&](const char* data, std::size_t size) {
    written.append(data, size);
    return true;
  }));
  EXPECT_EQ(written, document);
  // The writer accepts two pieces and refuses the third. WriteDocument must then return false
  // without a fourth call, which the count of exactly 3 shows; it also shows that the document
  // arrives in at least three pieces.
  int calls = 0;
  EXPECT_FALSE(packed.WriteDocument([&](const char*, std::size_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

TEST_F(PostScriptDeviceTest, PixelsLandAtTheirPhysicalPositionOnTheSheet) {
  device_.FillPath(RectPath(100, 200, 300, 260), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  Raster r = Render();
  // The size is asserted first, since a raster of another scale would make the positions below
  // meaningless.
  ASSERT_EQ(r.width, 600);
  ASSERT_EQ(r.height, 900);
  // The fill spans x 100 to 300 and y 200 to 260, so on the sheet 130 to 330 and 245 to 305. The
  // samples keep one or two pixels away from those edges, so the result doesn't hang on which side
  // a boundary pixel falls.
  EXPECT_TRUE(r.At(130 + 1, 245 + 1).Near(255, 0, 0)) << r.At(131, 246);
  EXPECT_TRUE(r.At(330 - 2, 305 - 2).Near(255, 0, 0));
  EXPECT_TRUE(r.At(130 - 2, 250).IsWhite());
  EXPECT_TRUE(r.At(330 + 1, 250).IsWhite());
  EXPECT_TRUE(r.At(200, 245 - 2).IsWhite());
  EXPECT_TRUE(r.At(200, 305 + 1).IsWhite());
}

TEST_F(PostScriptDeviceTest, WithoutItsSetupSectionTheFileRendersAsEpsAndIsNotCutAtTheSheet) {
  // A shape reaching past the sheet's right and bottom edges.
  device_.FillPath(RectPath(500, 800, 700, 1000), WINDING, Solid(RGB(0, 0, 255)), nullptr, R2_COPYPEN);
  std::string ps = device_.Document();
  // Box in points: device x 500..700 -> (530..730) * 72 / 300, y from the bottom: 900 - (845..1045).
  std::string eps = RewriteAsEps(ps, "127 -35 176 13");
  // A page size request left in the program would compete with the crop to the bounding box, and
  // the size check below would no longer test the box.
  ASSERT_EQ(eps.find("setpagedevice"), std::string::npos);
  // At 72 dpi one raster pixel is one point, so positions in the box can be read off directly.
  GsResult r = RenderDocument(eps, 72, "-dEPSCrop");
  ASSERT_EQ(r.exitCode, 0) << r.messages;
  ASSERT_EQ(r.pages.size(), 1u);
  const Raster& page = r.pages.front();
  // The box runs from x 127 to 176 and from y -35 to 13, which makes 49 by 48 points.
  EXPECT_EQ(page.width, 49);
  EXPECT_EQ(page.height, 48);
  // Both the part on the sheet and the part below it are painted.
  EXPECT_TRUE(page.At(10, 5).Near(0, 0, 255)) << page.At(10, 5);
  // Row 0 is the box's top at 13 points, so the sheet's bottom edge at 0 falls at row 13: row 5
  // lies on the sheet and row 40 below it.
  EXPECT_TRUE(page.At(10, 40).Near(0, 0, 255)) << page.At(10, 40);
  // The sheet is 144 points wide and the box starts at 127, so its right edge falls at column 17.
  // Column 45 is past it, and row 40 is below the bottom edge as well.
  EXPECT_TRUE(page.At(45, 40).Near(0, 0, 255));
}

// ---- Fills -----------------------------------------------------------------------

TEST_F(PostScriptDeviceTest, FillModesDecideWhetherAnInnerLoopIsAHole) {
  // Two squares wound the same way: ALTERNATE leaves the inner one empty.
  Path twoSquares = RectPath(0, 0, 200, 200);
  twoSquares.Append(RectPath(50, 50, 150, 150));
  // Transform changes the path in place, so the shifted square pair needs its own copy.
  Path shifted = twoSquares;
  shifted.Transform(Matrix{1, 0, 0, 1, 250, 0});
  // A point in the inner square is enclosed twice in the same direction. ALTERNATE looks at
  // whether the count is odd, so 2 means empty; WINDING asks whether the sum is nonzero, so 2
  // means painted. With the inner loop reversed, further down, the sum is 1 - 1 = 0 and WINDING
  // leaves it empty too.
  device_.FillPath(twoSquares, ALTERNATE, Solid(RGB(0, 128, 0)), nullptr, R2_COPYPEN);
  device_.FillPath(shifted, WINDING, Solid(RGB(0, 128, 0)), nullptr, R2_COPYPEN);
  // The inner square wound the other way (down, then across): a hole even for WINDING.
  Path opposite = RectPath(0, 300, 200, 500);
  opposite.MoveTo({50, 350});
  opposite.LineTo({50, 450});
  opposite.LineTo({150, 450});
  opposite.LineTo({150, 350});
  opposite.Close();
  device_.FillPath(opposite, WINDING, Solid(RGB(0, 128, 0)), nullptr, R2_COPYPEN);
  Raster r = Render();
  EXPECT_TRUE(At(r, 20, 320).Near(0, 128, 0));
  EXPECT_TRUE(At(r, 100, 400).IsWhite()) << "opposite winding cancels";
  EXPECT_TRUE(At(r, 20, 20).Near(0, 128, 0));
  EXPECT_TRUE(At(r, 100, 100).IsWhite()) << "ALTERNATE fills the hole";
  EXPECT_TRUE(At(r, 270, 20).Near(0, 128, 0));
  EXPECT_TRUE(At(r, 350, 100).Near(0, 128, 0)) << "WINDING leaves a hole";
}

TEST_F(PostScriptDeviceTest, CurvesStayCurves) {
  Path circle;  // a circle of radius 100 around (150, 150) from four Beziers
  // The usual factor for a quarter circle as one cubic: control points 55.23 out from the ends
  // give a curve that follows radius 100 closely.
  const double k = 100 * 0.5523;
  circle.MoveTo({250, 150});
  circle.CubicTo({250, 150 + k}, {150 + k, 250}, {150, 250});
  circle.CubicTo({150 - k, 250}, {50, 150 + k}, {50, 150});
  circle.CubicTo({50, 150 - k}, {150 - k, 50}, {150, 50});
  circle.CubicTo({150 + k, 50}, {250, 150 - k}, {250, 150});
  circle.Close();
  device_.FillPath(circle, WINDING, Solid(RGB(0, 0, 0)), nullptr, R2_COPYPEN);
  std::string ps = device_.Document();
  // The curve operator must appear in the text. The raster checks alone would also pass if the
  // circle were written as many short lines.
  EXPECT_NE(ps.find(" c\n"), std::string::npos);
  Raster r = Render();
  EXPECT_FALSE(At(r, 150, 150).IsWhite());
  // (68, 68) from the centre is 96.2 away, just within the radius of 100; (74, 74) is 104.7 away,
  // just beyond it. A polygon cut across the corner would miss the first, the bounding box would
  // paint the second.
  EXPECT_FALSE(At(r, 150 + 68, 150 + 68).IsWhite());  // inside, near the rim at 45 degrees
  EXPECT_TRUE(At(r, 150 + 74, 150 + 74).IsWhite());   // outside the circle, inside its box
}

TEST_F(PostScriptDeviceTest, HatchBrushesDrawLinesAtTheirCellSpacingOverTheBackground) {
  // Pattern space at 2 device pixels per unit: 16-pixel cells, 2-pixel lines.
  Fill hatch;
  hatch.kind = Fill::kHatch;
  hatch.hatch = HS_HORIZONTAL;
  hatch.color = RGB(0, 0, 255);
  hatch.patternToDevice = Matrix{2, 0, 0, 2, 0, 0};
  hatch.opaqueBackground = true;
  hatch.background = RGB(255, 255, 0);
  device_.FillPath(RectPath(0, 0, 160, 160), WINDING, hatch, nullptr, R2_COPYPEN);
  // The same Fill is used again with the yellow background still stored in it; with
  // opaqueBackground off that colour must not show.
  hatch.hatch = HS_VERTICAL;
  hatch.opaqueBackground = false;
  device_.FillPath(RectPath(200, 0, 360, 160), WINDING, hatch, nullptr, R2_COPYPEN);
  Raster r = Render();
  int lines = 0;
  for (int y = 0; y < 160; ++y) {
    Rgb c = At(r, 80, y);
    EXPECT_TRUE(c.Near(0, 0, 255, 60) || c.Near(255, 255, 0, 60)) << "y " << y << " " << c;
    // Counts a line where its first blue row follows a row that isn't blue, so a line two rows
    // thick counts once. At y = 0 the row above lies outside the path and is white, so the first
    // line counts as well.
    if (c.Near(0, 0, 255, 60) && !At(r, 80, y - 1).Near(0, 0, 255, 60)) ++lines;
  }
  // 160 pixels divided by cells of 16 make 10 lines.
  EXPECT_EQ(lines, 10);
  EXPECT_TRUE(At(r, 80, 16).Near(0, 0, 255, 60));
  EXPECT_TRUE(At(r, 80, 8).Near(255, 255, 0, 60));
  // Transparent background: white paper between the vertical lines, which
  // keep to the cells anchored at the brush origin, not at the shape.
  EXPECT_TRUE(At(r, 208, 80).Near(0, 0, 255, 60));
  // The path begins at x = 200, which is 12.5 cells from the origin. Lines anchored at the origin
  // fall at 208 and 224 with 216 midway; anchored at the shape they would fall at 200 and 216.
  EXPECT_TRUE(At(r, 216, 80).IsWhite());
  EXPECT_TRUE(At(r, 224, 80).Near(0, 0, 255, 60));
  EXPECT_TRUE(At(r, 380, 80).IsWhite()) << "the hatch stays inside its path";
}

TEST_F(PostScriptDeviceTest, PatternBrushesTileTheirImageFromTheBrushOrigin) {
  auto tile = std::make_shared<gdi::Image>();
  tile->width = tile->height = 2;
  tile->pixels = {0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000};  // red/blue checker
  Fill f;
  f.kind = Fill::kPattern;
  f.pattern = tile;
  f.patternToDevice = Matrix{10, 0, 0, 10, 5, 5};  // 10-pixel cells from (5, 5)
  // Both fills share one tile and one matrix, so the second can use the pattern already defined on
  // this page.
  device_.FillPath(RectPath(0, 0, 100, 100), WINDING, f, nullptr, R2_COPYPEN);
  device_.FillPath(RectPath(200, 0, 300, 100), WINDING, f, nullptr, R2_COPYPEN);  // same tile again
  std::string ps = device_.Document();
  // A second definition would bring a second pattern name, so its absence shows that the tile was
  // written once.
  EXPECT_EQ(ps.find("/LvP2"), std::string::npos) << "one pattern per tile and page";
  Raster r = Render();
  // Device 10 is (10 - 5) / 10 = 0.5 in the tile's space, the middle of cell 0, and 20 is the
  // middle of cell 1. The checker is red where the column and row add up to an even number.
  EXPECT_TRUE(At(r, 10, 10).Near(255, 0, 0)) << At(r, 10, 10);  // cell (0,0) from (5,5)
  EXPECT_TRUE(At(r, 20, 10).Near(0, 0, 255)) << At(r, 20, 10);
  EXPECT_TRUE(At(r, 20, 20).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 2, 10).Near(0, 0, 255)) << "the tile repeats left of the origin";
  // The second shape is still tiled from the brush origin: (210 - 5) / 10 = 20.5 is column 20,
  // even like column 0, hence red again.
  EXPECT_TRUE(At(r, 210, 10).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 150, 50).IsWhite());
}

// ---- Strokes -----------------------------------------------------------------------

TEST_F(PostScriptDeviceTest, StrokeWidthsFollowThePenMatrix) {
  // Strokes the same corner with one pen after another on one page, so a pen wrongly carried over
  // from the previous case shows up as a wrong thickness.
  struct Case {
    const char* name;
    double width;
    Matrix pen;
    // The first is measured along x across the vertical line, the second along y across the
    // horizontal one. With Matrix{0, 3, 1, 0, 0, 0} the pen's y goes to device x at scale 1 and
    // its x to device y at scale 3, so width 10 gives 10 and 30.
    int expectVertical, expectHorizontal;  // painted thickness across each line
  } cases[] = {
      // A cosmetic pen is one pixel of the 96 dpi screen: 3.1 pixels at 300 dpi.
      {"cosmetic", 0, Matrix{}, 3, 3},
      {"geometric", 20, Matrix{}, 20, 20},
      {"scaled", 10, Matrix{3, 0, 0, 3, 0, 0}, 30, 30},
      {"anisotropic", 10, Matrix{3, 0, 0, 1, 0, 0}, 30, 10},
      // Each pen below differs from the one before in one coefficient only.
      {"anisotropic, taller", 10, Matrix{3, 0, 0, 2, 0, 0}, 30, 20},
      {"turned", 10, Matrix{0, 3, 1, 0, 0, 0}, 10, 30},
      {"turned, shorter", 10, Matrix{0, 2, 1, 0, 0, 0}, 10, 20},
      {"turned, wider", 10, Matrix{0, 2, 3, 0, 0, 0}, 30, 20},
  };
  int y = 0;
  for (const Case& c : cases) {
    Stroke s;
    s.width = c.width;
    s.penToDevice = c.pen;
    s.cap = PS_ENDCAP_FLAT;
    Path corner;  // a vertical then a horizontal line
    corner.MoveTo({50, double(y)});
    corner.LineTo({50, double(y + 80)});
    corner.LineTo({250, double(y + 80)});
    device_.StrokePath(corner, s, nullptr, R2_COPYPEN);
    // The corner is 80 high and the widest pen reaches 15 below its horizontal line, so a step of
    // 95 keeps the cases from overlapping.
    y += 95;
  }
  Raster r = Render();
  // Replays the offsets used for drawing, so both loops must advance by the same step.
  y = 0;
  for (const Case& c : cases) {
    // The samples sit 35 rows down and 100 columns along, clear of the line ends and of the
    // corner, where the join would alter the thickness.
    EXPECT_NEAR(RunLength(r, 50, y + 35, true), c.expectVertical, 2) << c.name;
    EXPECT_NEAR(RunLength(r, 150, y + 80, false), c.expectHorizontal, 2) << c.name;
    y += 95;
  }
}

TEST_F(PostScriptDeviceTest, DashesCapsAndColours) {
  Stroke dashed;
  dashed.width = 4;
  dashed.cap = PS_ENDCAP_FLAT;
  // Counted from x = 0: painted to 30, empty to 40, painted to 70. Hence a run of 30 around 15,
  // paper at 35 and colour at 55.
  dashed.dashes = {30, 10};
  dashed.color = RGB(255, 0, 0);
  device_.StrokePath(LinePath({0, 50}, {400, 50}), dashed, nullptr, R2_COPYPEN);
  Stroke square;
  square.width = 20;
  // Half the width of 20 is added at each end, so the line from 100 starts at 90: 92 is painted
  // and 85 is not.
  square.cap = PS_ENDCAP_SQUARE;
  square.color = RGB(0, 0, 255);
  device_.StrokePath(LinePath({100, 150}, {200, 150}), square, nullptr, R2_COPYPEN);
  Stroke zeroDash = dashed;  // an all-zero pattern draws solid, never a PostScript error
  zeroDash.dashes = {0, 0};
  device_.StrokePath(LinePath({0, 250}, {400, 250}), zeroDash, nullptr, R2_COPYPEN);
  Raster r = Render();
  EXPECT_NEAR(RunLength(r, 15, 50, true), 30, 2);
  EXPECT_TRUE(At(r, 35, 50).IsWhite());
  EXPECT_TRUE(At(r, 55, 50).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 92, 150).Near(0, 0, 255)) << "square caps extend half the width";
  EXPECT_TRUE(At(r, 85, 150).IsWhite());
  // x = 35 is a gap in the 30, 10 pattern, so colour here shows that the line really is solid.
  EXPECT_TRUE(At(r, 35, 250).Near(255, 0, 0));
}

// ---- Clipping ------------------------------------------------------------------------

TEST_F(PostScriptDeviceTest, ClipRegionsLimitPaintAndChangeOnlyWhenTheyChange) {
  gdi::Region two = gdi::Region::FromRects({{0, 0, 50, 50}, {100, 100, 150, 150}});
  // Both fills use the same region, so the clip should be written once for the pair. The second
  // fill lies outside both of its rectangles and paints nothing.
  device_.FillPath(RectPath(0, 0, 200, 200), WINDING, Solid(RGB(255, 0, 0)), &two, R2_COPYPEN);
  device_.FillPath(RectPath(0, 300, 200, 320), WINDING, Solid(RGB(255, 0, 0)), &two, R2_COPYPEN);
  device_.FillPath(RectPath(0, 400, 200, 420), WINDING, Solid(RGB(0, 0, 255)), nullptr, R2_COPYPEN);
  // A region without rectangles is not the same as a null clip: null lifts the limit, while an
  // empty region hides the drawing.
  gdi::Region empty;
  device_.FillPath(RectPath(0, 500, 200, 520), WINDING, Solid(RGB(0, 0, 255)), &empty, R2_COPYPEN);
  std::string ps = device_.Document();
  std::size_t rectclips = 0;
  for (std::size_t at = ps.find("RC\n"); at != std::string::npos; at = ps.find("RC\n", at + 1)) ++rectclips;
  // One for the pair of fills with the same region. Neither lifting the clip nor the empty region
  // may add another.
  EXPECT_EQ(rectclips, 1u);
  Raster r = Render();
  EXPECT_TRUE(At(r, 25, 25).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 125, 125).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 75, 75).IsWhite());
  // Inside the filled square but past the second rectangle, which ends at 150.
  EXPECT_TRUE(At(r, 180, 180).IsWhite());
  EXPECT_TRUE(At(r, 100, 410).Near(0, 0, 255)) << "the clip ends when none is given";
  EXPECT_TRUE(At(r, 100, 510).IsWhite()) << "an empty clip shows nothing";
}

// ---- Text ------------------------------------------------------------------------------

TEST_F(PostScriptDeviceTest, GlyphsAreEmbeddedOutlinesDrawnAtTheirOrigins) {
  gdi::GlyphRun run;
  run.face = std::make_shared<BoxFace>();
  // 100 device pixels per em, y up in font units: the box is 50 x 70 pixels.
  run.fontToDevice = Matrix{0.1, 0, 0, -0.1, 0, 0};
  // The middle glyph is number 0, which has no outline. Its origin is 180, so a box drawn for it
  // would cover the sample at (200, 180).
  run.glyphs = {1, 0, 2};
  run.origins = {{100, 200}, {180, 200}, {260, 220}};
  run.color = RGB(0, 0, 255);
  device_.DrawGlyphs(run, nullptr);
  std::string ps = device_.Document();
  EXPECT_NE(ps.find("/FontType 3"), std::string::npos);
  // Positions come from the run's origins, one advance per glyph, rather than from the widths in
  // the font.
  EXPECT_NE(ps.find("xyshow"), std::string::npos);
  Raster r = Render();
  // The first box covers x 100 to 150 and y 130 to 200, upwards from the baseline at 200. The
  // samples test just inside and just outside those edges.
  EXPECT_TRUE(At(r, 102, 198).Near(0, 0, 255)) << At(r, 102, 198);  // just above the baseline
  EXPECT_TRUE(At(r, 148, 132).Near(0, 0, 255));                       // near the box's top-right
  EXPECT_TRUE(At(r, 152, 180).IsWhite());
  EXPECT_TRUE(At(r, 125, 126).IsWhite());
  EXPECT_TRUE(At(r, 200, 180).IsWhite()) << "glyph 0 is blank";
  EXPECT_TRUE(At(r, 280, 200).Near(0, 0, 255)) << "the third glyph sits at its own origin";
  // The third origin is 20 pixels lower than the others, so its box ends at 220 and 222 is already
  // paper.
  EXPECT_TRUE(At(r, 280, 222).IsWhite());
}

TEST_F(PostScriptDeviceTest, RotatedAndBoldTextAndMoreThanOneFontDictionary) {
  auto face = std::make_shared<BoxFace>();
  gdi::GlyphRun rotated;
  rotated.face = face;
  // Font x goes to minus device y and font y to minus device x, so the box corner (500, 700) lands
  // 70 left and 50 above the origin.
  rotated.fontToDevice = Matrix{0, -0.1, -0.1, 0, 0, 0};  // rotated 90 degrees counter-clockwise
  rotated.glyphs = {1};
  rotated.origins = {{100, 300}};
  device_.DrawGlyphs(rotated, nullptr);

  gdi::GlyphRun bold;
  bold.face = face;
  bold.fontToDevice = Matrix{0.1, 0, 0, -0.1, 0, 0};
  bold.glyphs = {1};
  bold.origins = {{300, 300}};
  // The outline is also stroked. At this scale a stroke 31.3 font units wide adds about 1.6 pixels
  // on each side, so the right edge moves from 350 to about 351.6.
  bold.synthesizeBold = true;
  device_.DrawGlyphs(bold, nullptr);

  gdi::GlyphRun many;  // 300 distinct glyphs need two font dictionaries
  many.face = face;
  // A tenth of the other runs' scale: boxes of 5 by 7 pixels that fit a grid with steps of 10 and
  // 20.
  many.fontToDevice = Matrix{0.01, 0, 0, -0.01, 0, 0};
  // Starts at 1 because glyph 0 is blank. 256 codes fit in one font, so numbers 257 to 300 need a
  // second one.
  for (std::uint32_t g = 1; g <= 300; ++g) {
    many.glyphs.push_back(g);
    // Fifty glyphs to a row; the integer division gives the row. Glyph 300 is at column 49 of row
    // 5, so at (490, 700), which is where the last check looks.
    many.origins.push_back({double((g - 1) % 50) * 10, 600 + double((g - 1) / 50) * 20});
  }
  device_.DrawGlyphs(many, nullptr);
  std::string ps = device_.Document();
  EXPECT_NE(ps.find("/LvF3 "), std::string::npos) << "regular 1-256, 257-300, bold";

  Raster r = Render();
  // Rotated: the 50 x 70 box lies on its side, (x - 70, y - 50) to (x, y).
  EXPECT_TRUE(At(r, 100 - 35, 300 - 25).Near(0, 0, 0)) << At(r, 65, 275);
  // An upright box would start at x = 100 and cover this point, so white here shows that the turn
  // took effect.
  EXPECT_TRUE(At(r, 100 + 10, 300 - 25).IsWhite());
  EXPECT_TRUE(At(r, 100 - 35, 300 + 10).IsWhite());
  // Bold: wider than the 50-pixel box.
  EXPECT_TRUE(At(r, 300 + 51, 300 - 30).Near(0, 0, 0)) << At(r, 351, 270);
  EXPECT_TRUE(At(r, 300 + 60, 300 - 30).IsWhite());
  // The last glyph of the big run, from the second dictionary.
  EXPECT_TRUE(At(r, 490 + 2, 700 - 2).Near(0, 0, 0)) << At(r, 492, 698);
}

// Glyph procedures are kept from one document to the next: each document
// must still get its own face's outline, plain or bold.
TEST(PostScriptDeviceFonts, EachDocumentGetsItsOwnFacesGlyphsPlainOrBold) {
  // Overrides the advance and the outline and leaves the rest to BoxFace. A glyph kept by its
  // number or by the face's inherited properties alone would therefore come out with the box's
  // shape.
  class WideFace : public BoxFace {
   public:
    int Advance(std::uint32_t) const override { return 950; }
    gdi::Path Outline(std::uint32_t) const override {
      gdi::Path p;
      p.MoveTo({0, 0});
      p.LineTo({900, 0});
      p.LineTo({0, 700});
      p.Close();
      return p;
    }
  };
  auto fontResource = [](const std::shared_ptr<gdi::FontFace>& face, bool bold) {
    // A new device for each call, so whatever carries over between calls is kept outside the
    // device.
    PostScriptDevice device{PageGeometry{300, 600, 900, 30, 45}, "fonts", "today"};
    device.StartPage();
    const gdi::GlyphRun run{face, Matrix{0.1, 0, 0, -0.1, 0, 0}, {1}, {{100, 200}}, {}, 0, 255, bold};
    device.DrawGlyphs(run, nullptr);
    const std::string ps = device.Document();
    const std::size_t begin = ps.find("%%BeginResource: font"), end = ps.find("%%EndResource", begin);
    // Gives an empty string when no font was written, so the checks that look for text fail
    // instead of substr throwing.
    return begin == std::string::npos ? std::string() : ps.substr(begin, end - begin);
  };
  const auto box = std::make_shared<BoxFace>();
  const std::string plain = fontResource(box, false);
  // The numbers before setcachedevice are the advance (600, 0) and then the glyph's box, from (0,
  // 0) to (500, 700); the outline follows.
  EXPECT_NE(plain.find("{600 0 0 0 500 700 setcachedevice\n0 0 m\n500 0 l\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find(" w 1 j s"), std::string::npos);

  const std::string bold = fontResource(box, true);
  EXPECT_NE(bold.find("q f Q 31.3 w 1 j s"), std::string::npos) << bold;
  // Half of 31.3 is 15.65, rounded outward to 16 on each side, so 0 to 500 becomes -16 to 516 and
  // 700 becomes 716. A smaller box could cut the stroke off in the glyph cache.
  EXPECT_NE(bold.find("-16 -16 516 716 setcachedevice"), std::string::npos) << "the bold stroke widens the box";

  const std::string wide = fontResource(std::make_shared<WideFace>(), false);
  EXPECT_NE(wide.find("{950 0 0 0 900 700 setcachedevice\n0 0 m\n900 0 l\n"), std::string::npos) << wide;
  EXPECT_EQ(wide.find("500 0 l"), std::string::npos);

  // Repeated after the bold and the wide font were made, so neither may have replaced what was
  // kept for the plain box.
  EXPECT_EQ(fontResource(box, false), plain) << "the same face and glyphs, the same font";
}

// ---- Images ------------------------------------------------------------------------------

gdi::Image Quadrants() {
  gdi::Image img;
  img.width = img.height = 2;
  // Row by row from the top as 0xAARRGGBB: red and green above, blue and black below.
  img.pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000};
  return img;
}

TEST_F(PostScriptDeviceTest, ImagesAreMappedByTheirMatrix) {
  // Each image pixel becomes a square of 100, so the four cover 50 to 250 both ways, and the
  // samples at 100 and 200 each fall in a different one.
  device_.DrawImage(Quadrants(), Matrix{100, 0, 0, 100, 50, 50}, nullptr);
  // Mirrored horizontally: the right column comes first.
  device_.DrawImage(Quadrants(), Matrix{-100, 0, 0, 100, 500, 50}, nullptr);
  Raster r = Render();
  EXPECT_TRUE(At(r, 100, 100).Near(255, 0, 0)) << At(r, 100, 100);
  EXPECT_TRUE(At(r, 200, 100).Near(0, 255, 0));
  EXPECT_TRUE(At(r, 100, 200).Near(0, 0, 255));
  EXPECT_TRUE(At(r, 200, 200).Near(0, 0, 0));
  EXPECT_TRUE(At(r, 260, 100).IsWhite());
  // With x scale -100 from 500, column 0 covers 400 to 500 and column 1 covers 300 to 400, so
  // green is now on the left and red on the right.
  EXPECT_TRUE(At(r, 350, 100).Near(0, 255, 0));
  EXPECT_TRUE(At(r, 450, 100).Near(255, 0, 0));
}

TEST_F(PostScriptDeviceTest, TransparentPixelsShowWhatLiesBelowAndPartialAlphaBlendsOverWhite) {
  device_.FillPath(RectPath(0, 0, 400, 200), WINDING, Solid(RGB(255, 0, 0)), nullptr, R2_COPYPEN);
  gdi::Image img;
  img.width = 2;
  img.height = 1;
  img.hasAlpha = true;
  // The transparent pixel carries blue as its colour, so it would be noticed if the driver ignored
  // its alpha.
  img.pixels = {0x000000FF, 0xFF0000FF};  // transparent, opaque blue
  device_.DrawImage(img, Matrix{100, 0, 0, 100, 0, 0}, nullptr);
  gdi::Image half;
  half.width = half.height = 1;
  half.hasAlpha = true;
  // Alpha 0x80 is 128 of 255, so black over white leaves 255 - 128 = 127.
  half.pixels = {0x80000000};  // half-transparent black
  device_.DrawImage(half, Matrix{100, 0, 0, 100, 0, 300}, nullptr);
  Raster r = Render();
  EXPECT_TRUE(At(r, 50, 50).Near(255, 0, 0)) << At(r, 50, 50);
  EXPECT_TRUE(At(r, 150, 50).Near(0, 0, 255));
  EXPECT_TRUE(At(r, 50, 350).Near(127, 127, 127, 10)) << At(r, 50, 350);
}

TEST_F(PostScriptDeviceTest, JpegImagesPassThroughUnchanged) {
  gdi::Image img = JpegImage(16, 8, 0x20, 0xC0, 0x40);
  device_.DrawImage(img, Matrix{10, 0, 0, 10, 0, 0}, nullptr);
  // The pixels still describe 16 by 8 while the encoded data is 20 wide. Passing it through would
  // put the wrong image in the square.
  img.encoded = EncodeJpeg(20, 8, 0x20, 0xC0, 0x40);  // not this image's size: use the pixels
  device_.DrawImage(img, Matrix{10, 0, 0, 10, 0, 200}, nullptr);
  std::string ps = device_.Document();
  std::size_t dct = 0;
  for (std::size_t at = ps.find("/DCTDecode"); at != std::string::npos; at = ps.find("/DCTDecode", at + 1)) ++dct;
  // The first image keeps its JPEG data, the second must be written from its pixels.
  EXPECT_EQ(dct, 1u);
  Raster r = Render();
  // The wider tolerance allows for the loss in JPEG; the image drawn from pixels is held to 2.
  EXPECT_TRUE(At(r, 80, 40).Near(0x20, 0xC0, 0x40, 12)) << At(r, 80, 40);
  EXPECT_TRUE(At(r, 80, 240).Near(0x20, 0xC0, 0x40, 2)) << At(r, 80, 240);
}

TEST_F(PostScriptDeviceTest, FlatImagesCompressToAlmostNothing) {
  gdi::Image big;
  big.width = big.height = 1000;
  big.pixels.assign(1000 * 1000, 0xFF336699);
  // Shrinks the image to 200 by 200 pixels on the page. Its data is still all 1000 by 1000
  // samples, so the size check concerns compression and not scaling down.
  device_.DrawImage(big, Matrix{0.2, 0, 0, 0.2, 0, 0}, nullptr);
  EXPECT_LT(device_.Document().size(), 30000u);  // under 1 % of its 3 MB, at the fastest level
  Raster r = Render();
  EXPECT_TRUE(At(r, 100, 100).Near(0x33, 0x66, 0x99, 3)) << At(r, 100, 100);
}

TEST_F(PostScriptDeviceTest, ALargeImageDeflatedInBandsOnThreadsKeepsEveryPixel) {
  // The thread count is set through free functions and outlives the test, so the former value is
  // put back once the drawing is done.
  const int threadsBefore = gdi::DeflateThreads();
  gdi::SetDeflateThreads(4);
  const gdi::Image image = VariedImage(500, 800);  // 1.2 MB of samples: 19 bands
  // The identity matrix gives one device pixel per image pixel, so samples can be compared without
  // interpolation.
  device_.DrawImage(image, Matrix{}, nullptr);
  gdi::SetDeflateThreads(threadsBefore);
  Raster r = Render();
  // Mismatches are counted and reported once, since a lost band would otherwise print thousands of
  // failures. Steps of 3 and 7 check 267 rows by 72 columns, 19,224 points.
  int wrong = 0;
  for (int y = 0; y < 800; y += 3)
    for (int x = 0; x < 500; x += 7) {
      const std::uint32_t p = VariedPixel(x, y);
      if (!At(r, x, y).Near(int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255), 1)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PostScriptDeviceTest, ImagesMadeOnThreadsOrOnTheDrawingThreadLandInTheOrderDrawn) {
  const int threadsBefore = gdi::DeflateThreads();
  gdi::SetDeflateThreads(4);
  // A staircase of images, each over the one before: small ones encoded on
  // workers, between them ones too large for that (in bands, or streamed)
  // and a JPEG, all written here, with fills between some.
  struct Step {
    int width, height;
    std::uint8_t r, g, b;
  };
  const Step steps[] = {{160, 120, 200, 30, 30}, {400, 300, 30, 200, 30}, {8, 8, 30, 30, 200},
                        {700, 600, 200, 200, 30}, {50, 40, 200, 30, 200}, {16, 8, 30, 200, 200},
                        {1, 1, 120, 60, 0}, {160, 120, 0, 60, 120}};
  int k = 0;
  for (const Step& s : steps) {
    gdi::Image image;
    // Step 5, the 16 by 8 entry, is the one with JPEG data.
    if (k == 5) {
      image = JpegImage(s.width, s.height, s.r, s.g, s.b);
    } else {
      image.width = s.width, image.height = s.height;
      image.pixels.assign(std::size_t(s.width) * std::size_t(s.height), 0xFF000000u | s.r << 16 | s.g << 8 | s.b);
    }
    const double at = 20.0 * k;
    // Whatever its size, an image is scaled to 60 by 60 pixels, 20 further down and right than the
    // last. The point checked later, 10 into image k, is also covered by images k - 1 and k - 2
    // but not by k + 1, so it shows k's colour only if k was painted after them.
    device_.DrawImage(image, Matrix{60.0 / s.width, 0, 0, 60.0 / s.height, at, at}, nullptr);
    // After steps 1, 4 and 7 a small black square goes into the image's upper right corner. It
    // puts ordinary page text between the images and stays clear of the points checked.
    if (k % 3 == 1) device_.FillPath(RectPath(at + 45, at, at + 50, at + 5), WINDING, Solid(0), nullptr, R2_COPYPEN);
    ++k;
  }
  gdi::SetDeflateThreads(threadsBefore);
  Raster r = Render();
  k = 0;
  for (const Step& s : steps) {
    // Past the image before it, short of the one after.
    EXPECT_TRUE(At(r, 20 * k + 10, 20 * k + 10).Near(s.r, s.g, s.b, 12)) << k << ": " << At(r, 20 * k + 10, 20 * k + 10);
    ++k;
  }
}

// ---- Shadings --------------------------------------------------------------------------------

TEST_F(PostScriptDeviceTest, ShadingsInterpolateBetweenTheirVertices) {
  gdi::Shading axial;
  axial.kind = gdi::Shading::kAxialH;
  // Two opposite corners of a rectangle, with colours from 0 to 1. kAxialH varies along x, so
  // halfway, at x = 100, red and blue are both about 128.
  axial.vertices = {{{0, 0}, 1, 0, 0}, {{200, 100}, 0, 0, 1}};
  device_.FillShading(axial, nullptr);
  gdi::Shading vertical;
  vertical.kind = gdi::Shading::kAxialV;
  // The same with kAxialV, which varies along y: at y = 100 of 200 the grey is halfway between
  // black and white.
  vertical.vertices = {{{300, 0}, 0, 0, 0}, {{400, 200}, 1, 1, 1}};
  device_.FillShading(vertical, nullptr);
  gdi::Shading triangle;
  triangle.kind = gdi::Shading::kTriangles;
  // A right triangle whose long side runs from (300, 300) to (0, 600). With three equal vertex
  // colours the inside is plain red.
  triangle.vertices = {{{0, 300}, 1, 0, 0}, {{300, 300}, 1, 0, 0}, {{0, 600}, 1, 0, 0}};
  device_.FillShading(triangle, nullptr);
  Raster r = Render();
  EXPECT_TRUE(At(r, 2, 50).Near(255, 0, 0, 10)) << At(r, 2, 50);
  EXPECT_TRUE(At(r, 100, 50).Near(128, 0, 128, 12)) << At(r, 100, 50);
  EXPECT_TRUE(At(r, 198, 50).Near(0, 0, 255, 10));
  EXPECT_TRUE(At(r, 100, 150).IsWhite()) << "the rectangle bounds the shading";
  EXPECT_TRUE(At(r, 350, 100).Near(128, 128, 128, 12)) << At(r, 350, 100);
  EXPECT_TRUE(At(r, 50, 350).Near(255, 0, 0, 10));
  // Inside the triangle's bounding box but beyond its long side, so only the triangle itself may
  // be painted.
  EXPECT_TRUE(At(r, 250, 550).IsWhite());
}

// ---- Untrusted content ---------------------------------------------------------------------------

TEST(PostScriptDeviceSafety, HostileTitlesFaceNamesAndCoordinatesCannotChangeTheProgram) {
  LORVANE_REQUIRE_GHOSTSCRIPT();
  PageGeometry page{300, 600, 900, 30, 45};
  // Both strings hold characters with a meaning in PostScript: brackets and a backslash, and in
  // the title also line breaks that would begin new lines of the document.
  PostScriptDevice device(page, "x) showpage (\n%%EOF\nquit\r\n%!PS", "(\\) showpage");
  device.StartPage();
  gdi::GlyphRun run;
  run.face = std::make_shared<BoxFace>("Evil) showpage (/x %% name\n%%EOF");
  run.fontToDevice = Matrix{0.1, 0, 0, -0.1, 0, 0};
  // The numbers of these characters, 41, 113 and 10, are used as glyph numbers, so the codes shown
  // in the text may include a bracket or a line break.
  run.glyphs = {')', 'q', '\n'};
  run.origins = {{10, 100}, {70, 100}, {130, 100}};
  run.text = u") showpage (\n";
  device.DrawGlyphs(run, nullptr);
  Path wild;
  // Beyond any page, then not a number, then infinite. Printed as they are, the last two would be
  // words to a PostScript interpreter and not numbers.
  wild.MoveTo({1e30, -1e30});
  wild.LineTo({std::nan(""), 5});
  wild.LineTo({100, std::numeric_limits<double>::infinity()});
  device.FillPath(wild, WINDING, Solid(0), nullptr, R2_COPYPEN);
  std::string ps = device.Document();
  // The title and the run's text both contain this sequence, so finding it would mean that one of
  // them was copied without change.
  EXPECT_EQ(ps.find("showpage ("), std::string::npos);
  std::vector<std::string> lines = SplitLines(ps);
  EXPECT_EQ(lines[5].rfind("%%BoundingBox", 0), 0u) << "the title stays on its line";
  std::size_t eofs = 0;
  for (const std::string& l : lines) eofs += l.rfind("%%EOF", 0) == 0;
  // The title and the face name each contain the end marker on a line of its own, so more than one
  // would show that a line break came through.
  EXPECT_EQ(eofs, 1u);

  std::filesystem::path file = ScratchDir() / "hostile.ps";
  WriteText(file, ps);
  GsResult r = RunGhostscript(file, 72);
  EXPECT_EQ(r.exitCode, 0) << r.messages;
  // The exit code alone isn't enough: whatever Ghostscript prints, warnings included, counts as a
  // failure.
  EXPECT_TRUE(r.messages.empty()) << r.messages;
  // A showpage taken from one of the strings would produce an extra page.
  ASSERT_EQ(r.pages.size(), 1u);
}

TEST(PostScriptDeviceSafety, DrawingOutsideAPageIsDropped) {
  PostScriptDevice device(PageGeometry{}, "t", "d");
  // StartPage has not been called, so there is no page for this fill to go to.
  device.FillPath(RectPath(0, 0, 10, 10), WINDING, Solid(0), nullptr, R2_COPYPEN);
  std::string ps = device.Document();
  EXPECT_NE(ps.find("%%Pages: 0"), std::string::npos);
  // The colon matters: it keeps the search from matching the %%Pages line.
  EXPECT_EQ(ps.find("%%Page:"), std::string::npos);
}

// ---- Long paths ------------------------------------------------------------------

// Hundredths as the page shows them ("12.5", "-3", "0.07"), written here
// the plain way.
std::string Hundredths(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // Two decimals are written in every case, so there is a point to stop at when zeros are removed:
  // 100.00 becomes 100. and then 100, without losing the zeros before the point.
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A figure of 12,000 points (numbers small and large, past the clamp too),
// then a rectangle and a curve: far past the operators held as text.
Path LongPath(std::string& text) {
  // Builds the path and its expected text side by side, so a change to one needs the same change
  // to the other.
  Path path;
  auto point = [&](PointF p, const char* op) {
    // The limit is applied before formatting, as the page is expected to do: point 5000 has y =
    // 3e7 - 25 and is written as 10000000.
    text += Hundredths(std::clamp(p.x, -1e7, 1e7)) + " " + Hundredths(std::clamp(p.y, -1e7, 1e7)) + " " + op + "\n";
  };
  for (int i = 0; i < 12000; ++i) {
    // Point 6000 has y = 9999999.99 - 12.5 = 9999987.49, large but within the limit, so its
    // hundredths must survive. Adding the zero terms also matters: where i % 7 is 0 the product is
    // -0.0, and adding 0 makes it a plain zero that prints as 0 and not -0.
    PointF p{i * 0.25 - 1000, (i % 7) * -12.5 + (i == 5000 ? 3e7 : 0) + (i == 6000 ? 9999999.99 : 0)};
    i == 0 ? path.MoveTo(p) : path.LineTo(p);
    point(p, i == 0 ? "m" : "l");
  }
  path.Close();
  text += "h\n";
  path.MoveTo({10, 20});
  path.LineTo({40, 20});
  path.LineTo({40, 60});
  path.LineTo({10, 60});
  path.Close();
  // A closed rectangle is expected in short form, as corner, width and height: 40 - 10 = 30 and 60
  // - 20 = 40.
  text += "10 20 30 40 re\n";
  path.MoveTo({1.5, 2.5});
  path.CubicTo({3, 4}, {-5.75, 6}, {7, -8.01});
  text += "1.5 2.5 m\n3 4 -5.75 6 7 -8.01 c\n";
  return path;
}

std::string PageText(PostScriptDevice& device) {
  device.EndPage();
  const std::string doc = device.Document();
  const std::size_t from = doc.find("%%EndPageSetup\n"), to = doc.find("LvPage restore");
  // Leaves out the header and the resources, so the tests compare only what was drawn on the page.
  // If a marker is missing the whole document is returned, which gives a failing test something to
  // show.
  return from == std::string::npos || to == std::string::npos ? doc : doc.substr(from, to - from);
}

// However the page's text is set aside as it grows (as it is, deflated, or
// a long path as deflated path code), the document holds the path's text.
TEST(PostScriptLongPaths, AreWrittenAsTheirText) {
  std::string want;
  const Path path = LongPath(want);
  // 262144 bytes against 700, each with 8 MiB of raw budget and with none, gives four
  // combinations. The text must be the same in all four.
  for (std::size_t held : {std::size_t(1) << 18, std::size_t(700)}) {
    for (std::size_t rawBudget : {std::size_t(8) << 20, std::size_t(0)}) {
      SCOPED_TRACE(std::to_string(held) + " bytes held, " + std::to_string(rawBudget) + " raw");
      PostScriptDevice device(PageGeometry{}, "t", "d", held, rawBudget);
      device.StartPage();
      Fill fill;
      fill.color = RGB(255, 0, 0);
      device.FillPath(path, WINDING, fill, nullptr, R2_COPYPEN);
      fill.color = RGB(0, 0, 255);
      // A short path drawn after the long one shows that ordinary text continues in the right
      // place, with its own colour and fill operator.
      Path small;
      small.MoveTo({1, 1});
      small.LineTo({2, 3});
      device.FillPath(small, ALTERNATE, fill, nullptr, R2_COPYPEN);
      const std::string page = PageText(device);
      const std::size_t at = page.find(want);
      // An ASSERT because substr below would throw if the position were npos.
      ASSERT_NE(at, std::string::npos);
      // Exactly 25 characters: the operator ending the long fill, f for WINDING, then the new
      // colour, the small path and F for ALTERNATE. Nothing may come between them.
      EXPECT_EQ(page.substr(at + want.size(), 25), "f\n0 0 1 rg\n1 1 m\n2 3 l\nF\n");
      // Searches backwards from the path, so the red must have been set before it.
      EXPECT_NE(page.rfind("1 0 0 rg\n", at), std::string::npos);
    }
  }
}

// A path given in pieces is written as the same path given whole.
TEST(PostScriptLongPaths, InPiecesAsWhole) {
  // LongPath also builds the expected text, which isn't needed here because the two devices are
  // compared with each other.
  std::string ignored;
  const Path path = LongPath(ignored);
  gdi::CompactPath pieces;
  pieces.Append(path);
  Fill fill;
  fill.color = RGB(0, 128, 0);
  Stroke stroke;
  stroke.width = 0;
  PostScriptDevice whole(PageGeometry{}, "t", "d"), inPieces(PageGeometry{}, "t", "d");
  whole.StartPage();
  inPieces.StartPage();
  // The calls come in pairs that must stay in step: the same path and style to both devices. For
  // DrawPathPieces a null fill or stroke means that part isn't drawn, so the three pairs cover
  // fill with stroke, stroke alone and fill alone.
  whole.FillStrokePath(path, WINDING, fill, stroke, nullptr, R2_COPYPEN);
  inPieces.DrawPathPieces(pieces, WINDING, &fill, &stroke, nullptr, R2_COPYPEN);
  whole.StrokePath(path, stroke, nullptr, R2_COPYPEN);
  inPieces.DrawPathPieces(pieces, WINDING, nullptr, &stroke, nullptr, R2_COPYPEN);
  // Changed only after both devices have drawn with the solid fill. The hatch takes the path
  // through a different kind of fill.
  fill.kind = Fill::kHatch;
  whole.FillPath(path, ALTERNATE, fill, nullptr, R2_COPYPEN);
  inPieces.DrawPathPieces(pieces, ALTERNATE, &fill, nullptr, nullptr, R2_COPYPEN);
  const std::string a = PageText(whole), b = PageText(inPieces);
  // Makes sure the comparison is between long texts: two pages that had both lost their paths
  // would be equal as well.
  EXPECT_GT(a.size(), 200000u);
  // Compared as a bool because EXPECT_EQ would print both texts, hundreds of kilobytes, on
  // failure.
  EXPECT_TRUE(a == b);
}

}  // namespace
