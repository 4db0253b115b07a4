// BoundsDevice behind a renderer: what an EMF header's rclBounds holds.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/fonts.h"
#include "platform/gdi/render/renderer.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::RendererDc;

void ExpectBounds(const gdi::BoundsDevice& b, RECTL want) {
  ASSERT_FALSE(b.Empty());
  RECTL got = b.Bounds();
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);
}

class RendererBounds : public ::testing::Test {
 protected:
  gdi::BoundsDevice bounds;
  RendererDc dc{bounds};
};

TEST_F(RendererBounds, WidePenLinesIncludeHalfTheWidthAndTheirCaps) {
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  struct Case {
    const char* name;
    DWORD style;
    RECTL want;
  };
  for (Case c : {Case{"round", PS_ENDCAP_ROUND, {5, 45, 105, 55}}, Case{"square", PS_ENDCAP_SQUARE, {5, 45, 105, 55}},
                 Case{"flat", PS_ENDCAP_FLAT, {10, 45, 100, 55}}}) {
    SCOPED_TRACE(c.name);
    bounds.Reset();
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | c.style, 10, &black, 0, nullptr);
    SelectObject(dc, pen);
    MoveToEx(dc, 10, 50, nullptr);
    LineTo(dc, 100, 50);
    ExpectBounds(bounds, c.want);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
  }
}

TEST_F(RendererBounds, MiterJoinsReachTheirTip) {
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 10, &black, 0, nullptr);
  SelectObject(dc, pen);
  POINT pts[] = {{0, 0}, {100, 0}, {100, 100}};
  Polyline(dc, pts, 3);
  ExpectBounds(bounds, {0, -5, 105, 100});
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST_F(RendererBounds, PolygonsCurvesAndArcs) {
  POINT tri[] = {{10, 10}, {50, 90}, {90, 10}};
  Polygon(dc, tri, 3);
  ExpectBounds(bounds, {10, 10, 90, 90});

  bounds.Reset();
  POINT bez[] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  PolyBezier(dc, bez, 4);  // the curve, not its control points
  ExpectBounds(bounds, {0, 0, 100, 75});

  bounds.Reset();
  SetGraphicsMode(dc, GM_ADVANCED);
  Arc(dc, 0, 0, 200, 200, 300, 100, 100, -50);  // the upper right quarter
  ExpectBounds(bounds, {100, 0, 200, 100});

  bounds.Reset();
  SetGraphicsMode(dc, GM_COMPATIBLE);
  Rectangle(dc, 0, 0, 10, 10);
  ExpectBounds(bounds, {0, 0, 9, 9});
}

TEST_F(RendererBounds, BitmapsCoverTheirPixels) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::uint8_t bits[4] = {0, 0, 255, 0};
  StretchDIBits(dc, 10, 20, 100, 50, 0, 0, 1, 1, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  ExpectBounds(bounds, {10, 20, 109, 69});
}

TEST_F(RendererBounds, TextCoversItsCells) {
  LOGFONTW lf{};
  lf.lfHeight = -40;
  const char16_t name[] = u"Arial";
  std::memcpy(lf.lfFaceName, name, sizeof name);
  gdi::ResolvedFont resolved = gdi::ResolveFont(lf);
  if (!resolved.face) GTEST_SKIP() << "no font installed";
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 100, 200, u"Hello", 5);
  double width = gdi::LayoutText(resolved, u"Hello").width;
  RECTL b = bounds.Bounds();
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.top, 200);
  EXPECT_NEAR(b.right, 100 + width - 1, 1);
  EXPECT_NEAR(b.bottom, 200 + resolved.ascent + resolved.descent - 1, 1);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST_F(RendererBounds, TheClipLimitsTheBounds) {
  IntersectClipRect(dc, 20, 20, 40, 40);
  Rectangle(dc, 0, 0, 100, 100);
  ExpectBounds(bounds, {20, 20, 39, 39});
  bounds.Reset();
  IntersectClipRect(dc, 200, 200, 300, 300);  // now empty
  Rectangle(dc, 0, 0, 100, 100);
  EXPECT_TRUE(bounds.Empty());
  EXPECT_EQ(bounds.Bounds().right, 0);
}

}  // namespace
