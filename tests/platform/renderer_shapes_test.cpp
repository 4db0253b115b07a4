// The renderer's shapes, pens, brushes, paths and clipping, drawn through the
// GDI API into a recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/render/renderer.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;
using lorvane::test::RendererDc;

struct Box {
  double l, t, r, b;
};
Box BoxOf(const gdi::Path& p) {
  Box b{};
  EXPECT_TRUE(p.Flattened(0.01).Bounds(b.l, b.t, b.r, b.b));
  return b;
}
void ExpectBox(const gdi::Path& p, Box want, double tol = 0.05) {
  Box got = BoxOf(p);
  EXPECT_NEAR(got.l, want.l, tol);
  EXPECT_NEAR(got.t, want.t, tol);
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.b, want.b, tol);
}
void ExpectPoint(gdi::PointF p, double x, double y, double tol = 0.05) {
  EXPECT_NEAR(p.x, x, tol);
  EXPECT_NEAR(p.y, y, tol);
}

class RendererShapes : public ::testing::Test {
 protected:
  RecordingDevice device;
  RendererDc dc{device};
  const DeviceCall& Only(DeviceCall::Kind kind) {
    auto calls = device.Of(kind);
    EXPECT_EQ(calls.size(), 1u);
    static DeviceCall none;
    return calls.empty() ? none : *calls.front();
  }
};

// ---- Rectangles, ellipses and the graphics mode -----------------------------------

TEST_F(RendererShapes, CompatibleModeLeavesOutTheRightAndBottomEdge) {
  struct Case {
    int mode;
    Box want;
  };
  for (Case c : {Case{GM_COMPATIBLE, {10, 20, 109, 69}}, Case{GM_ADVANCED, {10, 20, 110, 70}}}) {
    device.Clear();
    SetGraphicsMode(dc, c.mode);
    Rectangle(dc, 110, 70, 10, 20);  // corners in any order
    ExpectBox(Only(DeviceCall::kFill).path, c.want);
    ExpectBox(Only(DeviceCall::kStroke).path, c.want);
    device.Clear();
    Ellipse(dc, 10, 20, 110, 70);
    ExpectBox(Only(DeviceCall::kFill).path, c.want);
  }
}

TEST_F(RendererShapes, ShapesFollowTheMapMode) {
  // MM_ANISOTROPIC, window 100 x 100 onto a viewport of 300 x -200 at (50, 400).
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 100, 100, nullptr);
  SetViewportExtEx(dc, 300, -200, nullptr);
  SetViewportOrgEx(dc, 50, 400, nullptr);
  SetGraphicsMode(dc, GM_ADVANCED);
  Rectangle(dc, 0, 0, 10, 10);
  ExpectBox(Only(DeviceCall::kFill).path, {50, 380, 80, 400});
}

TEST_F(RendererShapes, NullPenAndNullBrushDrawNothingOfTheirPart) {
  SelectObject(dc, GetStockObject(NULL_PEN));
  Rectangle(dc, 0, 0, 10, 10);
  EXPECT_EQ(device.Count(DeviceCall::kStroke), 0u);
  EXPECT_EQ(device.Count(DeviceCall::kFill), 1u);
  device.Clear();
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, 0, 0, 10, 10);
  EXPECT_EQ(device.Count(DeviceCall::kFill), 0u);
  EXPECT_EQ(device.Count(DeviceCall::kStroke), 1u);
}

TEST_F(RendererShapes, InsideFrameShrinksClosedFiguresByHalfThePen) {
  SetGraphicsMode(dc, GM_ADVANCED);
  HPEN pen = CreatePen(PS_INSIDEFRAME, 10, RGB(0, 0, 0));
  SelectObject(dc, pen);
  Rectangle(dc, 0, 0, 100, 60);
  ExpectBox(Only(DeviceCall::kStroke).path, {5, 5, 95, 55});
  device.Clear();
  // Open figures keep their geometry.
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 100, 0);
  ExpectBox(Only(DeviceCall::kStroke).path, {0, 0, 100, 0});
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

// ---- Arcs ------------------------------------------------------------------------

struct ArcCase {
  const char* name;
  int direction;
  Box want;  // bounds of the arc
};

TEST_F(RendererShapes, ArcEndsSitOnTheEllipseAndRunInTheArcDirection) {
  // Circle of radius 100 around (100, 100); rays to the right and upward.
  SetGraphicsMode(dc, GM_ADVANCED);
  for (ArcCase c : {ArcCase{"counter-clockwise", AD_COUNTERCLOCKWISE, {100, 0, 200, 100}},
                    ArcCase{"clockwise", AD_CLOCKWISE, {0, 0, 200, 200}}}) {
    SCOPED_TRACE(c.name);
    device.Clear();
    SetArcDirection(dc, c.direction);
    Arc(dc, 0, 0, 200, 200, 300, 100, 100, -50);
    const gdi::Path& p = Only(DeviceCall::kStroke).path;
    ExpectPoint(p.points().front(), 200, 100);
    ExpectPoint(p.points().back(), 100, 0);
    ExpectBox(p, c.want, 0.5);
    EXPECT_EQ(device.Count(DeviceCall::kFill), 0u);
  }
}

TEST_F(RendererShapes, ArcDirectionIsThatSeenOnTheDeviceInCompatibleMode) {
  // A y-up mapping does not turn a counter-clockwise arc around on the device.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, 1, -1, nullptr);
  SetViewportOrgEx(dc, 0, 300, nullptr);
  Arc(dc, 0, 0, 201, 201, 300, 101, 100, 250);  // rays right and "up" in logical space
  const gdi::Path& p = Only(DeviceCall::kStroke).path;
  // Device box (0, 99)-(200, 299), centre (100, 199): the start right of the
  // centre, the end above it, and the short way round between them.
  ExpectPoint(p.points().front(), 200, 199);
  ExpectPoint(p.points().back(), 100, 99);
  ExpectBox(p, {100, 99, 200, 199}, 0.5);
}

TEST_F(RendererShapes, RadialPointsAreProjectedOntoTheEllipse) {
  SetGraphicsMode(dc, GM_ADVANCED);
  // Ellipse 200 x 100 around (100, 50); the ray towards (200, 100) leaves the
  // centre at 26.6 degrees but meets the ellipse at its parametric 45 degrees.
  Arc(dc, 0, 0, 200, 100, 200, 100, 0, 50);
  const gdi::Path& p = Only(DeviceCall::kStroke).path;
  ExpectPoint(p.points().front(), 100 + 100 / std::sqrt(2.0), 50 + 50 / std::sqrt(2.0));
  ExpectPoint(p.points().back(), 0, 50);
}

TEST_F(RendererShapes, PieAndChordAreClosedAndFilled) {
  SetGraphicsMode(dc, GM_ADVANCED);
  Pie(dc, 0, 0, 200, 200, 300, 100, 100, -50);
  const gdi::Path& pie = Only(DeviceCall::kFill).path;
  ExpectPoint(pie.points()[0], 100, 100);  // from the centre
  ExpectPoint(pie.points()[1], 200, 100);  // out to the start
  EXPECT_EQ(pie.verbs().back(), gdi::Path::kClose);
  device.Clear();
  Chord(dc, 0, 0, 200, 200, 300, 100, 100, -50);
  const gdi::Path& chord = Only(DeviceCall::kFill).path;
  ExpectPoint(chord.points()[0], 200, 100);
  EXPECT_EQ(chord.verbs().back(), gdi::Path::kClose);
}

TEST_F(RendererShapes, ArcToAndAngleArcDrawFromAndMoveTheCurrentPosition) {
  SetGraphicsMode(dc, GM_ADVANCED);
  MoveToEx(dc, 0, 100, nullptr);
  ArcTo(dc, 0, 0, 200, 200, 300, 100, 100, -50);
  const gdi::Path& p = Only(DeviceCall::kStroke).path;
  ExpectPoint(p.points()[0], 0, 100);
  ExpectPoint(p.points()[1], 200, 100);
  POINT cp;
  GetCurrentPositionEx(dc, &cp);
  EXPECT_EQ(cp.x, 100);
  EXPECT_EQ(cp.y, 0);

  device.Clear();
  MoveToEx(dc, 0, 0, nullptr);
  AngleArc(dc, 100, 100, 50, 0, 90);  // from the right of the circle up to its top
  const gdi::Path& a = Only(DeviceCall::kStroke).path;
  ExpectPoint(a.points()[0], 0, 0);
  ExpectPoint(a.points()[1], 150, 100);
  ExpectPoint(a.points().back(), 100, 50);
  GetCurrentPositionEx(dc, &cp);
  EXPECT_EQ(cp.x, 100);
  EXPECT_EQ(cp.y, 50);
}

// ---- Lines, polygons and curves ---------------------------------------------------

TEST_F(RendererShapes, LinesUseAndUpdateTheCurrentPosition) {
  MoveToEx(dc, 5, 6, nullptr);
  LineTo(dc, 50, 60);
  POINT pts[] = {{70, 80}, {90, 100}};
  PolylineTo(dc, pts, 2);
  auto strokes = device.Of(DeviceCall::kStroke);
  ASSERT_EQ(strokes.size(), 2u);
  ExpectPoint(strokes[0]->path.points()[0], 5, 6);
  ExpectPoint(strokes[1]->path.points()[0], 50, 60);
  POINT cp;
  GetCurrentPositionEx(dc, &cp);
  EXPECT_EQ(cp.x, 90);
  EXPECT_EQ(cp.y, 100);
}

TEST_F(RendererShapes, PolyPolygonIsOneFillInTheFillMode) {
  POINT pts[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {25, 25}, {75, 25}, {75, 75}, {25, 75}};
  INT counts[] = {4, 4};
  for (int mode : {ALTERNATE, WINDING}) {
    device.Clear();
    SetPolyFillMode(dc, mode);
    PolyPolygon(dc, pts, counts, 2);
    const DeviceCall& fill = Only(DeviceCall::kFill);
    EXPECT_EQ(fill.fillMode, mode);
    int closes = 0;
    for (auto v : fill.path.verbs()) closes += v == gdi::Path::kClose;
    EXPECT_EQ(closes, 2);
  }
}

TEST_F(RendererShapes, BeziersAndPolyDrawMakeCurvesAndRefuseBadCounts) {
  POINT pts[] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  EXPECT_TRUE(PolyBezier(dc, pts, 4));
  ExpectBox(Only(DeviceCall::kStroke).path, {0, 0, 100, 75});
  device.Clear();
  EXPECT_FALSE(PolyBezier(dc, pts, 3));
  EXPECT_EQ(device.calls.size(), 0u);

  MoveToEx(dc, 0, 0, nullptr);
  POINT draw[] = {{10, 0}, {10, 10}, {20, 10}, {30, 0}, {40, 0}};
  BYTE types[] = {PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO, PT_LINETO | PT_CLOSEFIGURE};
  EXPECT_TRUE(PolyDraw(dc, draw, types, 5));
  const gdi::Path& p = Only(DeviceCall::kStroke).path;
  std::vector<gdi::Path::Verb> want = {gdi::Path::kMove, gdi::Path::kLine, gdi::Path::kCubic, gdi::Path::kLine,
                                       gdi::Path::kClose};
  EXPECT_EQ(p.verbs(), want);
  device.Clear();
  BYTE bad[] = {PT_LINETO, PT_BEZIERTO, PT_LINETO, PT_LINETO, PT_LINETO};
  EXPECT_FALSE(PolyDraw(dc, draw, bad, 5));
  EXPECT_EQ(device.calls.size(), 0u);
}

// ---- Pens ---------------------------------------------------------------------------

TEST_F(RendererShapes, GeometricPenWidthsFollowTheTransform) {
  HPEN pen = CreatePen(PS_SOLID, 10, RGB(0, 0, 0));
  SelectObject(dc, pen);
  auto lineStroke = [&] {
    device.Clear();
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 10, 0);
    return Only(DeviceCall::kStroke).stroke;
  };
  gdi::Stroke s = lineStroke();
  EXPECT_EQ(s.width, 10);
  EXPECT_NEAR(s.penToDevice.m11, 1, 1e-9);

  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 100, 100, nullptr);
  SetViewportExtEx(dc, 300, 300, nullptr);
  s = lineStroke();
  EXPECT_NEAR(s.penToDevice.m11, 3, 1e-9);
  EXPECT_NEAR(s.penToDevice.m22, 3, 1e-9);
  EXPECT_EQ(s.penToDevice.dx, 0);

  SetGraphicsMode(dc, GM_ADVANCED);
  XFORM rotate{0, 1, -1, 0, 0, 0};
  SetWorldTransform(dc, &rotate);
  s = lineStroke();
  EXPECT_NEAR(s.penToDevice.m12, 3, 1e-9);
  EXPECT_NEAR(s.penToDevice.m21, -3, 1e-9);

  // A cosmetic pen stays one device pixel.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  s = lineStroke();
  EXPECT_EQ(s.width, 0);
  DeleteObject(pen);
}

TEST_F(RendererShapes, DashPatterns) {
  SetBkMode(dc, TRANSPARENT);
  struct Case {
    const char* name;
    HPEN pen;
    std::vector<double> dashes;
    int cap, join;
  };
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  DWORD user[] = {5, 3};
  std::vector<Case> cases = {
      {"dash", CreatePen(PS_DASH, 1, 0), {18, 6}, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"dot", CreatePen(PS_DOT, 0, 0), {3, 3}, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"dash-dot", CreatePen(PS_DASHDOT, 0, 0), {9, 6, 3, 6}, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"dash-dot-dot", CreatePen(PS_DASHDOTDOT, 0, 0), {9, 3, 3, 3, 3, 3}, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"wide old pens draw solid", CreatePen(PS_DASH, 5, 0), {}, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"wide old pens keep their ends and joins", CreatePen(PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 5, 0), {},
       PS_ENDCAP_FLAT, PS_JOIN_BEVEL},
      {"a one-pixel old pen has no ends to shape", CreatePen(PS_SOLID | PS_ENDCAP_FLAT, 0, 0), {}, PS_ENDCAP_ROUND,
       PS_JOIN_ROUND},
      {"geometric dashes scale with the width",
       ExtCreatePen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_MITER, 4, &black, 0, nullptr),
       {12, 4},
       PS_ENDCAP_FLAT,
       PS_JOIN_MITER},
      {"user style", ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 2, &black, 2, user),
       {5, 3},
       PS_ENDCAP_SQUARE,
       PS_JOIN_BEVEL},
      {"alternate", ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &black, 0, nullptr), {1, 1}, PS_ENDCAP_ROUND,
       PS_JOIN_ROUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.pen, nullptr);
    device.Clear();
    SelectObject(dc, c.pen);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 100, 0);
    const gdi::Stroke& s = Only(DeviceCall::kStroke).stroke;
    EXPECT_EQ(s.dashes, c.dashes);
    EXPECT_EQ(s.cap, c.cap);
    EXPECT_EQ(s.join, c.join);
  }
  SelectObject(dc, GetStockObject(BLACK_PEN));
  for (const Case& c : cases) DeleteObject(c.pen);
}

TEST(RendererPens, CosmeticDashesKeepTheirReferenceSizeOnFinerDevices) {
  RecordingDevice device;
  RendererDc dc(device, 600);
  HPEN pen = CreatePen(PS_DOT, 0, 0);
  SelectObject(dc, pen);
  SetBkMode(dc, TRANSPARENT);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 100, 0);
  ASSERT_EQ(device.Count(DeviceCall::kStroke), 1u);
  std::vector<double> want = {3 * 6.25, 3 * 6.25};
  EXPECT_EQ(device.Of(DeviceCall::kStroke)[0]->stroke.dashes, want);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST_F(RendererShapes, OpaqueBackgroundFillsTheGapsOfStyledLines) {
  HPEN pen = CreatePen(PS_DASH, 0, RGB(255, 0, 0));
  SelectObject(dc, pen);
  SetBkColor(dc, RGB(0, 0, 255));
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 100, 0);
  auto strokes = device.Of(DeviceCall::kStroke);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_TRUE(strokes[0]->stroke.dashes.empty());
  EXPECT_EQ(strokes[0]->stroke.color, RGB(0, 0, 255));
  EXPECT_EQ(strokes[1]->stroke.color, RGB(255, 0, 0));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

// ---- Brushes and ROP2 -----------------------------------------------------------------

TEST(RendererBrushes, HatchesKeepTheirReferenceSpacingAndBackground) {
  RecordingDevice device;
  RendererDc dc(device, 600);
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(255, 0, 0));
  SelectObject(dc, hatch);
  SetBkColor(dc, RGB(0, 255, 0));
  SetBrushOrgEx(dc, 3, 4, nullptr);
  for (int mode : {OPAQUE, TRANSPARENT}) {
    device.Clear();
    SetBkMode(dc, mode);
    Rectangle(dc, 0, 0, 100, 100);
    ASSERT_EQ(device.Count(DeviceCall::kFill), 1u);
    const gdi::Fill& f = device.Of(DeviceCall::kFill)[0]->fill;
    EXPECT_EQ(f.kind, gdi::Fill::kHatch);
    EXPECT_EQ(f.hatch, HS_DIAGCROSS);
    EXPECT_EQ(f.color, RGB(255, 0, 0));
    EXPECT_EQ(f.opaqueBackground, mode == OPAQUE);
    EXPECT_EQ(f.background, RGB(0, 255, 0));
    EXPECT_NEAR(f.patternToDevice.m11, 6.25, 1e-9);  // 8 reference pixels = 50 device pixels
    EXPECT_NEAR(f.patternToDevice.dx, 3, 1e-9);
    EXPECT_NEAR(f.patternToDevice.dy, 4, 1e-9);
  }
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(hatch);
}

TEST(ResolveRop2, ExactModesAndWhitePageApproximations) {
  const COLORREF red = RGB(255, 0, 0);
  struct Case {
    int rop2;
    std::optional<COLORREF> want;
  };
  for (Case c : {Case{R2_COPYPEN, red}, Case{R2_NOP, std::nullopt}, Case{R2_BLACK, RGB(0, 0, 0)},
                 Case{R2_WHITE, RGB(255, 255, 255)}, Case{R2_NOTCOPYPEN, RGB(0, 255, 255)},
                 Case{R2_XORPEN, RGB(0, 255, 255)}, Case{R2_NOTXORPEN, red}, Case{R2_MASKPEN, red},
                 Case{R2_MERGEPEN, std::nullopt}, Case{R2_NOT, RGB(0, 0, 0)}}) {
    EXPECT_EQ(gdi::ResolveRop2(c.rop2, red), c.want) << "rop2 " << c.rop2;
  }
}

TEST_F(RendererShapes, Rop2ReachesPenAndBrush) {
  SetROP2(dc, R2_NOP);
  Rectangle(dc, 0, 0, 10, 10);
  EXPECT_EQ(device.calls.size(), 0u);
  SetROP2(dc, R2_NOTCOPYPEN);  // black pen, white brush
  Rectangle(dc, 0, 0, 10, 10);
  EXPECT_EQ(Only(DeviceCall::kFill).fill.color, RGB(0, 0, 0));
  EXPECT_EQ(Only(DeviceCall::kStroke).stroke.color, RGB(255, 255, 255));
  EXPECT_EQ(Only(DeviceCall::kFill).rop2, R2_NOTCOPYPEN);
}

// ---- Paths and clipping ----------------------------------------------------------------

TEST_F(RendererShapes, AnOpenPathCollectsInsteadOfDrawing) {
  BeginPath(dc);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 100, 0);
  LineTo(dc, 100, 50);
  CloseFigure(dc);
  Rectangle(dc, 200, 200, 300, 300);
  EXPECT_EQ(device.calls.size(), 0u);
  EndPath(dc);

  // GetPath gives the figures back in logical units.
  int n = GetPath(dc, nullptr, nullptr, 0);
  ASSERT_EQ(n, 7);
  std::vector<POINT> pts(static_cast<std::size_t>(n));
  std::vector<BYTE> types(static_cast<std::size_t>(n));
  ASSERT_EQ(GetPath(dc, pts.data(), types.data(), n), n);
  EXPECT_EQ(types[0], PT_MOVETO);
  EXPECT_EQ(types[1], PT_LINETO);
  EXPECT_EQ(types[2], PT_LINETO | PT_CLOSEFIGURE);
  EXPECT_EQ(pts[2].x, 100);
  EXPECT_EQ(pts[2].y, 50);
  EXPECT_EQ(types[3], PT_MOVETO);

  EXPECT_TRUE(StrokeAndFillPath(dc));
  ASSERT_EQ(device.Count(DeviceCall::kFill), 1u);
  ASSERT_EQ(device.Count(DeviceCall::kStroke), 1u);
  ExpectBox(device.Of(DeviceCall::kStroke)[0]->path, {0, 0, 299, 299});
  // The path is used up.
  EXPECT_FALSE(StrokePath(dc));
}

TEST_F(RendererShapes, AbortedPathsDrawNothingAndLeaveNothing) {
  BeginPath(dc);
  Rectangle(dc, 0, 0, 10, 10);
  AbortPath(dc);
  EXPECT_FALSE(FillPath(dc));
  EXPECT_EQ(device.calls.size(), 0u);
  Rectangle(dc, 0, 0, 10, 10);  // draws again once the bracket is gone
  EXPECT_EQ(device.Count(DeviceCall::kFill), 1u);
}

TEST_F(RendererShapes, WidenPathGivesTheStrokedAreaFilledWhole) {
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 10, &black, 0, nullptr);
  SelectObject(dc, pen);
  SetPolyFillMode(dc, ALTERNATE);
  BeginPath(dc);
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 100, 0);
  LineTo(dc, 100, 100);
  EndPath(dc);
  EXPECT_TRUE(WidenPath(dc));
  EXPECT_TRUE(FillPath(dc));
  const DeviceCall& fill = Only(DeviceCall::kFill);
  EXPECT_EQ(fill.fillMode, WINDING);  // overlapping pieces must not cancel out
  ExpectBox(fill.path, {0, -5, 105, 100});
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST_F(RendererShapes, FlattenPathLeavesOnlyLines) {
  BeginPath(dc);
  Ellipse(dc, 0, 0, 100, 100);
  EndPath(dc);
  EXPECT_TRUE(FlattenPath(dc));
  int n = GetPath(dc, nullptr, nullptr, 0);
  std::vector<POINT> pts(static_cast<std::size_t>(n));
  std::vector<BYTE> types(static_cast<std::size_t>(n));
  ASSERT_EQ(GetPath(dc, pts.data(), types.data(), n), n);
  for (BYTE t : types) EXPECT_NE(t & ~PT_CLOSEFIGURE, PT_BEZIERTO);
  EXPECT_GT(n, 8);
}

TEST_F(RendererShapes, EveryDrawingCallGetsTheClip) {
  IntersectClipRect(dc, 10, 10, 50, 50);
  Rectangle(dc, 0, 0, 100, 100);
  ASSERT_EQ(device.calls.size(), 2u);
  for (const DeviceCall& c : device.calls) {
    ASSERT_TRUE(c.clip);
    RECTL box = c.clip->Box();
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 10);
    EXPECT_EQ(box.right, 50);
    EXPECT_EQ(box.bottom, 50);
  }
}

TEST_F(RendererShapes, SelectClipPathClipsLaterDrawing) {
  BeginPath(dc);
  Rectangle(dc, 20, 30, 61, 81);
  EndPath(dc);
  EXPECT_TRUE(SelectClipPath(dc, RGN_COPY));
  EXPECT_EQ(device.calls.size(), 0u);
  Ellipse(dc, 0, 0, 100, 100);
  ASSERT_FALSE(device.calls.empty());
  ASSERT_TRUE(device.calls[0].clip);
  RECTL box = device.calls[0].clip->Box();
  EXPECT_NEAR(box.left, 20, 1);
  EXPECT_NEAR(box.top, 30, 1);
  EXPECT_NEAR(box.right, 60, 1);
  EXPECT_NEAR(box.bottom, 80, 1);
}

TEST_F(RendererShapes, RegionsAreFilledAndFramedInLogicalUnits) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, 2, 2, nullptr);
  HRGN rgn = CreateRectRgn(10, 10, 20, 30);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRgn(dc, rgn, red);
  const DeviceCall& fill = Only(DeviceCall::kFill);
  EXPECT_EQ(fill.fill.color, RGB(255, 0, 0));
  ExpectBox(fill.path, {20, 20, 40, 60});
  device.Clear();
  FrameRgn(dc, rgn, red, 2, 3);
  const gdi::Path& frame = Only(DeviceCall::kFill).path;
  ExpectBox(frame, {20, 20, 40, 60});
  // The frame is a ring: the centre of the region is not inside it.
  gdi::Region ring = gdi::Region::FromPath(frame, WINDING);
  EXPECT_FALSE(ring.Contains(30, 40));
  EXPECT_TRUE(ring.Contains(21, 40));
  DeleteObject(rgn);
  DeleteObject(red);
}

// ---- Long poly calls ----------------------------------------------------------------

bool SamePoints(const std::vector<gdi::PointF>& a, const std::vector<gdi::PointF>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](gdi::PointF p, gdi::PointF q) { return p.x == q.x && p.y == q.y; });
}

// What the renderer drew before long figures came in pieces: each figure
// mapped point by point into one path.
gdi::Path MappedFigures(const gdi::Matrix& m, const std::vector<POINT>& pts, const std::vector<INT>& counts,
                        bool close) {
  gdi::Path p;
  std::size_t at = 0;
  for (INT n : counts) {
    p.MoveTo(m.Map({double(pts[at].x), double(pts[at].y)}));
    for (INT i = 1; i < n; ++i) p.LineTo(m.Map({double(pts[at + i].x), double(pts[at + i].y)}));
    if (close) p.Close();
    at += std::size_t(n);
  }
  return p;
}

// A device that takes long paths piece by piece, as the PostScript driver does.
struct PieceDevice : RecordingDevice {
  std::vector<gdi::Path> paths;  // what came in pieces, joined
  std::vector<std::size_t> pieceSizes;
  std::vector<bool> filled, stroked;
  void DrawPathPieces(const gdi::PathPieces& path, int, const gdi::Fill* fill, const gdi::Stroke* stroke,
                      const gdi::Region*, int) override {
    gdi::Path joined;
    path.Walk([&](const gdi::Path& piece, bool continues) {
      pieceSizes.push_back(piece.points().size());
      joined.Append(piece, continues);
    });
    paths.push_back(std::move(joined));
    filled.push_back(fill != nullptr);
    stroked.push_back(stroke != nullptr);
  }
};

TEST_F(RendererShapes, LongPolygonsReachTheDeviceAsThePathsTheyDraw) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 2540, -2540, nullptr);
  SetViewportExtEx(dc, 96, 96, nullptr);
  const gdi::Matrix m = dc.dc().WorldToDevice();
  std::vector<INT> counts{3, 9000, 4, 5000, 3};
  std::vector<POINT> pts;
  for (INT n : counts)
    for (INT i = 0; i < n; ++i) pts.push_back({LONG(i * 7 + n), LONG((i * i) % 1013 - 500)});
  const gdi::Path want = MappedFigures(m, pts, counts, true);

  // A device that takes paths whole gets them whole, filled and stroked.
  ASSERT_TRUE(PolyPolygon(dc, pts.data(), counts.data(), int(counts.size())));
  ASSERT_EQ(device.Count(DeviceCall::kFill), 1u);
  ASSERT_EQ(device.Count(DeviceCall::kStroke), 1u);
  EXPECT_EQ(device.Of(DeviceCall::kFill)[0]->path.verbs(), want.verbs());
  EXPECT_TRUE(SamePoints(device.Of(DeviceCall::kStroke)[0]->path.points(), want.points()));

  // One that takes pieces gets at most a piece's worth at a time, and the
  // short figures whole.
  PieceDevice pieces;
  RendererDc other{pieces};
  SetMapMode(other, MM_ANISOTROPIC);
  SetWindowExtEx(other, 2540, -2540, nullptr);
  SetViewportExtEx(other, 96, 96, nullptr);
  ASSERT_TRUE(PolyPolygon(other, pts.data(), counts.data(), int(counts.size())));
  ASSERT_EQ(pieces.paths.size(), 1u);
  EXPECT_EQ(pieces.filled, std::vector<bool>{true});
  EXPECT_EQ(pieces.stroked, std::vector<bool>{true});
  EXPECT_EQ(pieces.paths[0].verbs(), want.verbs());
  EXPECT_TRUE(SamePoints(pieces.paths[0].points(), want.points()));
  EXPECT_GE(pieces.pieceSizes.size(), 4u);
  for (std::size_t n : pieces.pieceSizes) EXPECT_LE(n, gdi::kPathPiecePoints);

  // A long polyline is stroked only; a short one still comes whole.
  pieces.paths.clear(), pieces.filled.clear(), pieces.stroked.clear();
  ASSERT_TRUE(Polyline(other, pts.data() + 7, 9000));
  ASSERT_EQ(pieces.paths.size(), 1u);
  EXPECT_EQ(pieces.filled, std::vector<bool>{false});
  EXPECT_EQ(pieces.stroked, std::vector<bool>{true});
  EXPECT_TRUE(SamePoints(pieces.paths[0].points(), MappedFigures(m, {pts.begin() + 7, pts.end()}, {9000}, false).points()));
  ASSERT_TRUE(Polyline(other, pts.data(), 3));
  EXPECT_EQ(pieces.paths.size(), 1u) << "a short polyline is no piece call";
  EXPECT_EQ(pieces.Count(DeviceCall::kStroke), 1u);
}

// A path built of many calls is held compactly and drawn in pieces: the
// device sees the path the calls made.
TEST_F(RendererShapes, ALongPathIsDrawnAsItWasBuilt) {
  PieceDevice pieces;
  RendererDc other{pieces};
  SetMapMode(other, MM_ANISOTROPIC);
  SetWindowExtEx(other, 1000, 1000, nullptr);
  SetViewportExtEx(other, 333, -333, nullptr);
  const gdi::Matrix m = gdi::LookupDC(other.hdc())->WorldToDevice();
  ASSERT_TRUE(BeginPath(other));
  MoveToEx(other, 0, 0, nullptr);
  gdi::Path want;
  want.MoveTo(m.Map({0, 0}));
  for (int i = 0; i < 3000; ++i) {
    const POINT c[3] = {{i * 3 + 1, 5}, {i * 3 + 2, -5}, {i * 3 + 3, 0}};
    ASSERT_TRUE(PolyBezierTo(other, c, 3));
    want.CubicTo(m.Map({double(c[0].x), 5}), m.Map({double(c[1].x), -5}), m.Map({double(c[2].x), 0}));
  }
  Rectangle(other, 10, 10, 20, 20);
  ASSERT_TRUE(EndPath(other));
  ASSERT_TRUE(StrokePath(other));
  ASSERT_EQ(pieces.paths.size(), 1u);
  EXPECT_EQ(pieces.stroked, std::vector<bool>{true});
  const gdi::Path& got = pieces.paths[0];
  ASSERT_GT(got.verbs().size(), want.verbs().size());
  EXPECT_EQ(std::vector<gdi::Path::Verb>(got.verbs().begin(), got.verbs().begin() + long(want.verbs().size())),
            want.verbs());
  EXPECT_TRUE(SamePoints({got.points().begin(), got.points().begin() + long(want.points().size())}, want.points()));
  EXPECT_EQ(got.verbs().back(), gdi::Path::kClose) << "the rectangle closes the path";
  EXPECT_GT(pieces.pieceSizes.size(), 1u);
}

}  // namespace
