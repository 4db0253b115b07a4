// Text through the renderer: alignment, the current position, spacing arrays,
// escapement, rectangles, background and decorations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/gdi/fonts.h"
#include "platform/gdi/render/renderer.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;
using lorvane::test::RendererDc;

// A negative lfHeight asks for a character (em) height instead of a cell height, so the fixture's
// -40 means a 40-unit em under the default mapping.
LOGFONTW Arial(LONG height) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  const char16_t name[] = u"Arial";
  // sizeof name counts the terminating zero too: six 2-byte units, 12 bytes.
  std::memcpy(lf.lfFaceName, name, sizeof name);
  return lf;
}

// Each test draws through dc and then reads back what device recorded. Expected positions come
// from resolved, which is built once from the plain Arial in SetUp; tests that swap in another
// font do not refresh it.
class RendererText : public ::testing::Test {
 protected:
  void SetUp() override {
    lf = Arial(-40);
    font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    resolved = gdi::ResolveFont(lf);
    // Skipping here bypasses the test body, but TearDown still runs and releases the font.
    if (!resolved.face) GTEST_SKIP() << "no font installed";
  }
  void TearDown() override {
    // A font must not be deleted while it is selected into a DC, so the stock font takes its place
    // first.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  // Returns a reference into the recorded call, so read it before the next device.Clear(). A wrong
  // number of runs fails without stopping the test, and with no run the caller gets an empty one;
  // hence the size checks before origins is indexed.
  const gdi::GlyphRun& Run() {
    auto runs = device.Of(DeviceCall::kGlyphs);
    EXPECT_EQ(runs.size(), 1u);
    static gdi::GlyphRun none;
    return runs.empty() ? none : runs.front()->run;
  }
  double Width(const gdi::GlyphRun& run) {
    return gdi::LayoutText(resolved, run.text).width;
  }

  RecordingDevice device;
  // Declared after device because it is constructed from it, and so destroyed before it.
  RendererDc dc{device};
  LOGFONTW lf{};
  HFONT font{};
  gdi::ResolvedFont resolved;
};

TEST_F(RendererText, AlignmentPlacesTheRunAroundTheReferencePoint) {
  struct Case {
    const char* name;
    UINT align;
    double dxWidths;  // run start = x - dxWidths * width
    int vertical;     // 0 baseline, 1 top, 2 bottom
  };
  for (Case c : {Case{"left top", TA_LEFT | TA_TOP, 0, 1}, Case{"left baseline", TA_LEFT | TA_BASELINE, 0, 0},
                 Case{"left bottom", TA_LEFT | TA_BOTTOM, 0, 2}, Case{"right", TA_RIGHT | TA_BASELINE, 1, 0},
                 Case{"center", TA_CENTER | TA_BASELINE, 0.5, 0}}) {
    SCOPED_TRACE(c.name);
    device.Clear();
    SetTextAlign(dc, c.align);
    TextOutW(dc, 100, 200, u"Hello", 5);
    const gdi::GlyphRun& run = Run();
    ASSERT_EQ(run.origins.size(), 5u);
    // Device y grows downward: with top alignment the baseline lies one ascent below 200, with
    // bottom alignment one descent above it.
    double baseline = c.vertical == 1 ? 200 + resolved.ascent : c.vertical == 2 ? 200 - resolved.descent : 200;
    EXPECT_NEAR(run.origins[0].x, 100 - c.dxWidths * Width(run), 0.01);
    EXPECT_NEAR(run.origins[0].y, baseline, 0.01);
    EXPECT_EQ(run.text, u"Hello");
    EXPECT_LT(run.fontToDevice.m22, 0);  // font y up is device y down: upright
  }
}

TEST_F(RendererText, UpdateCpWritesFromAndMovesTheCurrentPosition) {
  SetTextAlign(dc, TA_UPDATECP | TA_BASELINE);
  MoveToEx(dc, 10, 100, nullptr);
  TextOutW(dc, 999, 999, u"ab", 2);  // the coordinates are ignored
  TextOutW(dc, 999, 999, u"cd", 2);
  auto runs = device.Of(DeviceCall::kGlyphs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(runs[0]->run.origins[0].x, 10, 0.01);
  double first = gdi::LayoutText(resolved, u"ab").width;
  // The current position is kept in whole units while the layout width is fractional, hence the
  // wider tolerance here and on cp.x below.
  EXPECT_NEAR(runs[1]->run.origins[0].x, 10 + first, 1.0);
  EXPECT_NEAR(runs[1]->run.origins[0].y, 100, 0.01);
  POINT cp;
  GetCurrentPositionEx(dc, &cp);
  EXPECT_NEAR(cp.x, 10 + first + gdi::LayoutText(resolved, u"cd").width, 1.5);
}

TEST_F(RendererText, SpacingArraysPlaceEveryGlyph) {
  SetTextAlign(dc, TA_BASELINE);
  // Each entry is the distance from its glyph's origin to the next: b starts at 10 + 30 = 40 and c
  // at 40 + 5 = 45. The last entry only moves past c.
  INT dx[] = {30, 5, 40};
  ExtTextOutW(dc, 10, 50, 0, nullptr, u"abc", 3, dx);
  const gdi::GlyphRun& run = Run();
  ASSERT_EQ(run.origins.size(), 3u);
  EXPECT_NEAR(run.origins[1].x, 40, 1e-6);
  EXPECT_NEAR(run.origins[2].x, 45, 1e-6);

  device.Clear();
  INT pairs[] = {30, 0, 5, 10, 40, 0};  // ETO_PDY: dx, dy pairs; dy counts upward
  ExtTextOutW(dc, 10, 50, ETO_PDY, nullptr, u"abc", 3, pairs);
  const gdi::GlyphRun& moved = Run();
  // The pairs before c add up to (35, 10), so from (10, 50) it lands at x = 45 and, with dy
  // upward, y = 40.
  EXPECT_NEAR(moved.origins[2].x, 45, 1e-6);
  EXPECT_NEAR(moved.origins[2].y, 40, 1e-6);
}

TEST_F(RendererText, CharacterExtraAndJustificationWidenTheRun) {
  SetTextAlign(dc, TA_BASELINE);
  TextOutW(dc, 0, 50, u"a b", 3);
  double plain = Run().origins[2].x;
  device.Clear();
  SetTextCharacterExtra(dc, 3);
  SetTextJustification(dc, 10, 1);
  TextOutW(dc, 0, 50, u"a b", 3);
  // Two characters precede b, each adding 3, and the single space takes all 10 units of
  // justification: 16 in total.
  EXPECT_NEAR(Run().origins[2].x, plain + 2 * 3 + 10, 1e-6);
}

TEST_F(RendererText, EscapementTurnsTheBaselineInCompatibleMode) {
  // SelectObject hands back the fixture's font, which is then free to be deleted. The replacement
  // goes into the font field so that TearDown releases it.
  DeleteObject(SelectObject(dc, GetStockObject(SYSTEM_FONT)));
  // Angles are in tenths of a degree, counterclockwise: 900 is a quarter turn.
  lf.lfEscapement = lf.lfOrientation = 900;
  font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  SetTextAlign(dc, TA_BASELINE);
  TextOutW(dc, 100, 200, u"ab", 2);
  const gdi::GlyphRun& run = Run();
  ASSERT_EQ(run.origins.size(), 2u);
  EXPECT_NEAR(run.origins[1].x, 100, 1e-6);
  EXPECT_LT(run.origins[1].y, 200);  // upward on the device
  // Glyph x runs up the device, glyph y to the left.
  EXPECT_LT(run.fontToDevice.m12, 0);
  EXPECT_LT(run.fontToDevice.m21, 0);
}

TEST_F(RendererText, CompatibleTextStaysUprightUnderAFlippedPage) {
  // The mode comes first, since extents are ignored in the fixed mapping modes. Together the calls
  // put logical (0, 0) at device (500, 500) and make one unit -2 pixels on both axes.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, -2, -2, nullptr);
  SetViewportOrgEx(dc, 500, 500, nullptr);
  SetTextAlign(dc, TA_BASELINE);
  TextOutW(dc, 0, 0, u"ab", 2);
  const gdi::GlyphRun& run = Run();
  EXPECT_GT(run.fontToDevice.m11, 0);  // left to right
  EXPECT_LT(run.fontToDevice.m22, 0);  // right side up
  EXPECT_GT(run.origins[1].x, run.origins[0].x);

  // In GM_ADVANCED the transform applies in full: the same text is turned over.
  device.Clear();
  SetGraphicsMode(dc, GM_ADVANCED);
  TextOutW(dc, 0, 0, u"ab", 2);
  const gdi::GlyphRun& turned = Run();
  EXPECT_LT(turned.fontToDevice.m11, 0);
  EXPECT_GT(turned.fontToDevice.m22, 0);
}

TEST_F(RendererText, OpaqueAndClippingRectangles) {
  SetBkColor(dc, RGB(0, 0, 255));
  RECT r{10, 20, 110, 70};
  // SetUp left the background mode transparent, so the one fill expected below comes from
  // ETO_OPAQUE alone.
  ExtTextOutW(dc, 10, 20, ETO_OPAQUE | ETO_CLIPPED, &r, u"Hi", 2, nullptr);
  auto fills = device.Of(DeviceCall::kFill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]->fill.color, RGB(0, 0, 255));
  EXPECT_EQ(device.calls[0].kind, DeviceCall::kFill);  // the rectangle goes below the text
  const DeviceCall* glyphs = device.Of(DeviceCall::kGlyphs)[0];
  ASSERT_TRUE(glyphs->clip);
  RECTL box = glyphs->clip->Box();
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 20);
  EXPECT_EQ(box.right, 110);
  EXPECT_EQ(box.bottom, 70);
}

TEST_F(RendererText, OpaqueBackgroundFillsTheTextCell) {
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 0));
  SetTextAlign(dc, TA_TOP);
  TextOutW(dc, 10, 20, u"Hi", 2);
  auto fills = device.Of(DeviceCall::kFill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]->fill.color, RGB(255, 255, 0));
  RECTL box = fills[0]->PathBox();
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 20);
  // With top alignment the cell starts at y = 20 and is ascent plus descent high; the box has
  // whole coordinates, so one unit of slack is allowed.
  EXPECT_NEAR(box.bottom, 20 + resolved.ascent + resolved.descent, 1);
}

TEST_F(RendererText, UnderlineAndStrikeOutAreBarsInTheTextColour) {
  DeleteObject(SelectObject(dc, GetStockObject(SYSTEM_FONT)));
  lf.lfUnderline = lf.lfStrikeOut = TRUE;
  font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  SetTextColor(dc, RGB(200, 0, 0));
  SetTextAlign(dc, TA_BASELINE);
  TextOutW(dc, 10, 100, u"Hi", 2);
  auto fills = device.Of(DeviceCall::kFill);
  ASSERT_EQ(fills.size(), 2u);
  // Relies on the underline being recorded before the strikeout.
  RECTL under = fills[0]->PathBox(), strike = fills[1]->PathBox();
  EXPECT_GE(under.top, 100);    // below the baseline
  EXPECT_LT(strike.bottom, 100);  // above it
  EXPECT_EQ(fills[0]->fill.color, RGB(200, 0, 0));
  EXPECT_EQ(under.left, 10);
}

TEST_F(RendererText, TextInAnOpenPathAddsItsOutlines) {
  BeginPath(dc);
  TextOutW(dc, 10, 10, u"O", 1);
  EndPath(dc);
  // Inside the path bracket text only adds to the path; nothing reaches the device until FillPath.
  EXPECT_EQ(device.calls.size(), 0u);
  EXPECT_TRUE(FillPath(dc));
  ASSERT_EQ(device.Count(DeviceCall::kFill), 1u);
  EXPECT_GT(device.Of(DeviceCall::kFill)[0]->path.verbs().size(), 4u);
}

}  // namespace
