// Device contexts: capabilities, map modes and transforms, saved states,
// handle checks, playback frames, and the forwarding of calls to the sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/dc_test_support.h"

using dctest::CallLog;
using dctest::LoggedDC;
using dctest::Lp;

namespace {

// Ties a screen DC to a scope, so it is released even when an ASSERT leaves the test early. GetDC
// gives a new context each time, so one test's settings do not reach the next.
class ScreenDC {
 public:
  ScreenDC() : hdc_(GetDC(nullptr)) {}
  ~ScreenDC() { ReleaseDC(nullptr, hdc_); }
  HDC hdc() const { return hdc_; }

 private:
  HDC hdc_;
};

// ---- The screen and memory DCs ------------------------------------------------

TEST(ScreenDc, ReportsTheReferenceDisplay) {
  ScreenDC screen;
  ASSERT_NE(screen.hdc(), nullptr);
  // The figures belong together: 1920 pixels over 508 mm are 96 per inch, and 1080 over 286 mm are
  // about 95.9. The map mode tests below are worked out from the same numbers.
  const std::vector<std::pair<int, int>> caps = {
      {HORZRES, 1920}, {VERTRES, 1080}, {HORZSIZE, 508},  {VERTSIZE, 286},       {LOGPIXELSX, 96},
      {LOGPIXELSY, 96}, {TECHNOLOGY, DT_RASDISPLAY},     {PLANES, 1},           {BITSPIXEL, 32},
  };
  for (auto [index, value] : caps) EXPECT_EQ(GetDeviceCaps(screen.hdc(), index), value) << "index " << index;
  EXPECT_NE(GetDeviceCaps(screen.hdc(), RASTERCAPS) & 0x0001, 0);  // can blit
  // An unknown index gives 0 and not an error value.
  EXPECT_EQ(GetDeviceCaps(screen.hdc(), 9999), 0);
}

TEST(ScreenDc, EachGetDcIsANewContextThatReleaseDcEnds) {
  HDC a = GetDC(nullptr), b = GetDC(nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(a)), OBJ_DC);
  EXPECT_EQ(ReleaseDC(nullptr, a), 1);
  // 0 is the failure value of GetMapMode, since the map modes start at 1. The released handle must
  // answer with it while the other DC keeps working.
  EXPECT_EQ(GetMapMode(a), 0);
  EXPECT_EQ(GetMapMode(b), MM_TEXT);
  // A second release of the same handle is refused.
  EXPECT_EQ(ReleaseDC(nullptr, a), 0);
  ReleaseDC(nullptr, b);
  // Only the null window, meaning the screen, is served; a window handle gets no DC.
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x1234)), nullptr);
}

TEST(MemoryDc, HoldsAOneByOneMonochromeBitmapAtFirst) {
  HDC mem = CreateCompatibleDC(nullptr);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(mem)), OBJ_MEMDC);
  BITMAP bm{};
  // GetObject returns the number of bytes written, so a full BITMAP confirms that the selected
  // object really is a bitmap.
  ASSERT_EQ(GetObjectA(GetCurrentObject(mem, OBJ_BITMAP), sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(ReleaseDC(nullptr, mem), 0);  // only screen DCs are released
  EXPECT_TRUE(DeleteDC(mem));
  // The first deletion ended the handle, so the second must fail.
  EXPECT_FALSE(DeleteDC(mem));
  // A memory DC compatible with a stale DC is refused.
  EXPECT_EQ(CreateCompatibleDC(mem), nullptr);
}

TEST(NewDc, StartsWithTheStockObjectsAndGdiDefaults) {
  ScreenDC screen;
  HDC h = screen.hdc();
  // Comparing handles, not just properties, shows that the stock objects themselves are selected
  // and not copies of them.
  EXPECT_EQ(GetCurrentObject(h, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(h, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(h, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetCurrentObject(h, OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
  EXPECT_EQ(GetMapMode(h), MM_TEXT);
  EXPECT_EQ(GetBkMode(h), OPAQUE);
  EXPECT_EQ(GetBkColor(h), RGB(255, 255, 255));
  EXPECT_EQ(GetTextColor(h), RGB(0, 0, 0));
  EXPECT_EQ(GetROP2(h), R2_COPYPEN);
  EXPECT_EQ(GetGraphicsMode(h), GM_COMPATIBLE);
}

// ---- Map modes ----------------------------------------------------------------

struct MapCase {
  int mode;
  // In units of the mode, where y grows upward in the metric, English and twips modes. The device
  // point is in whole pixels, with both origins at zero.
  POINT logical;
  POINT device;
};

// Expected values worked out from 1920 x 1080 pixels over 508 x 286 mm:
// MM_LOMETRIC x: 254 * 1920 / 5080 = 96; y: -508 * -1080 / 2860 = 191.8 -> 192.
TEST(MapMode, FixedModesScaleByTheDeviceSize) {
  const std::vector<MapCase> cases = {
      {MM_TEXT, {5, 7}, {5, 7}},
      {MM_LOMETRIC, {100, -100}, {38, 38}},  // 37.80 and 37.76
      {MM_LOMETRIC, {254, -508}, {96, 192}},
      {MM_HIMETRIC, {2540, -5080}, {96, 192}},
      {MM_LOENGLISH, {100, -200}, {96, 192}},   // one inch is 25.4 mm
      {MM_HIENGLISH, {1000, -2000}, {96, 192}},
      {MM_TWIPS, {720, -2880}, {48, 192}},
      {MM_LOMETRIC, {-254, 254}, {-96, -96}},  // y grows upward: 254 * 1080 / 2860 = 95.9
  };
  for (const MapCase& c : cases) {
    ScreenDC screen;
    // A fresh DC for each case means the previous mode returned is MM_TEXT, and no extents carry
    // over from the case before.
    ASSERT_EQ(SetMapMode(screen.hdc(), c.mode), MM_TEXT);
    const POINT d = Lp(screen.hdc(), c.logical.x, c.logical.y);
    EXPECT_EQ(d.x, c.device.x) << "mode " << c.mode << " x " << c.logical.x;
    EXPECT_EQ(d.y, c.device.y) << "mode " << c.mode << " y " << c.logical.y;
  }
}

TEST(MapMode, OriginsShiftBeforeAndAfterScaling) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_LOMETRIC);
  SetWindowOrgEx(h, 254, 0, nullptr);   // logical 254 sits at the viewport origin
  SetViewportOrgEx(h, 10, 20, nullptr);  // which is device (10, 20)
  POINT d = Lp(h, 254, 0);
  EXPECT_EQ(d.x, 10);
  EXPECT_EQ(d.y, 20);
  // x is 508 - 254 = 254 units, or 96 pixels, plus the viewport's 10. y is 95.9 pixels down from
  // 20, which rounds to 116.
  d = Lp(h, 508, -254);
  EXPECT_EQ(d.x, 106);
  EXPECT_EQ(d.y, 116);  // 20 + 95.9
  POINT old{};
  // The offset is added to the origin, and the origin before the change is what comes back: 254 is
  // reported and 264 then set.
  OffsetWindowOrgEx(h, 10, 5, &old);
  EXPECT_EQ(old.x, 254);
  GetWindowOrgEx(h, &old);
  EXPECT_EQ(old.x, 264);
  EXPECT_EQ(old.y, 5);
}

TEST(MapMode, AnisotropicUsesTheGivenExtents) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_ANISOTROPIC);
  ASSERT_TRUE(SetWindowExtEx(h, 1000, 1000, nullptr));
  ASSERT_TRUE(SetViewportExtEx(h, 500, -250, nullptr));
  // x is 200 * 500 / 1000 = 100 and y is 400 * -250 / 1000 = -100. The two axes scale
  // independently and the negative extent flips y.
  const POINT d = Lp(h, 200, 400);
  EXPECT_EQ(d.x, 100);
  EXPECT_EQ(d.y, -100);
}

TEST(MapMode, AnisotropicKeepsTheScaleOfTheModeBefore) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_LOMETRIC);
  // Entering the anisotropic mode does not reset the extents. They stay at the screen's size, in
  // tenths of a millimetre for the window and in pixels for the viewport.
  SetMapMode(h, MM_ANISOTROPIC);
  SIZE w{}, v{};
  GetWindowExtEx(h, &w);
  GetViewportExtEx(h, &v);
  EXPECT_EQ(w.cx, 5080);
  EXPECT_EQ(w.cy, 2860);
  EXPECT_EQ(v.cx, 1920);
  EXPECT_EQ(v.cy, -1080);
  // The same point and result as under MM_LOMETRIC itself, so the scale has really carried over.
  EXPECT_EQ(Lp(h, 254, -508).y, 192);
}

TEST(MapMode, IsotropicShrinksTheViewportToOneScale) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_ISOTROPIC);
  SIZE v{};
  // Entering the mode: metric extents 5080 x 2860 over 1920 x -1080; the y
  // scale (0.37762) is smaller, so x becomes 5080 * 0.37762 = 1918.3.
  GetViewportExtEx(h, &v);
  EXPECT_EQ(v.cx, 1918);
  EXPECT_EQ(v.cy, -1080);

  SetWindowExtEx(h, 100, 100, nullptr);
  // The scales asked for are 4 across and 2 down. The smaller one wins, so the width drops from
  // 400 to 200.
  SetViewportExtEx(h, 400, -200, nullptr);
  GetViewportExtEx(h, &v);
  EXPECT_EQ(v.cx, 200);  // x gave way, the sign of y stays
  EXPECT_EQ(v.cy, -200);
  POINT d = Lp(h, 50, 50);
  EXPECT_EQ(d.x, 100);
  EXPECT_EQ(d.y, -100);

  // Now x has the smaller scale, 1 against 4, so the height gives way and 400 becomes 100. The
  // negative width keeps its sign.
  SetViewportExtEx(h, -100, 400, nullptr);
  GetViewportExtEx(h, &v);
  EXPECT_EQ(v.cx, -100);
  EXPECT_EQ(v.cy, 100);
  // Choosing the mode again keeps the extents set.
  SetMapMode(h, MM_ISOTROPIC);
  GetViewportExtEx(h, &v);
  EXPECT_EQ(v.cx, -100);
}

TEST(MapMode, ExtentsOutsideTheScalableModesAreIgnoredAndZeroRefused) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SIZE old{};
  // In MM_TEXT the call reports success and hands back the extent of 1, but the mapping does not
  // change, as the next check shows.
  EXPECT_TRUE(SetWindowExtEx(h, 10, 10, &old));
  EXPECT_EQ(old.cx, 1);
  EXPECT_EQ(Lp(h, 7, 7).x, 7);
  SetMapMode(h, MM_ANISOTROPIC);
  // A zero extent would leave no usable scale: the window extent is divided by, and a zero
  // viewport would flatten the picture.
  EXPECT_FALSE(SetWindowExtEx(h, 0, 10, nullptr));
  EXPECT_FALSE(SetViewportExtEx(h, 10, 0, nullptr));
  // The arguments are numerator and denominator for x, then for y. Here the x denominator is zero.
  EXPECT_FALSE(ScaleWindowExtEx(h, 1, 0, 1, 1, nullptr));
  EXPECT_FALSE(ScaleViewportExtEx(h, 0, 1, 1, 1, nullptr));  // would make it zero
  SetWindowExtEx(h, 100, 100, nullptr);
  // 100 * 3 / 2 = 150 across and 100 * 1 / 4 = 25 down.
  EXPECT_TRUE(ScaleWindowExtEx(h, 3, 2, 1, 4, nullptr));
  SIZE w{};
  GetWindowExtEx(h, &w);
  EXPECT_EQ(w.cx, 150);
  EXPECT_EQ(w.cy, 25);
}

TEST(MapMode, InvalidModesAreRefused) {
  ScreenDC screen;
  // The valid modes run from 1 to 8, so these lie just outside at both ends, plus a negative one.
  // A refused call must also leave the current mode alone.
  for (int bad : {0, 9, -1}) {
    EXPECT_EQ(SetMapMode(screen.hdc(), bad), 0);
    EXPECT_EQ(GetMapMode(screen.hdc()), MM_TEXT);
  }
  EXPECT_EQ(SetMapMode(screen.hdc(), MM_TWIPS), MM_TEXT);
  EXPECT_EQ(SetMapMode(screen.hdc(), MM_TEXT), MM_TWIPS);
}

// ---- World transforms -----------------------------------------------------------

TEST(WorldTransform, AppliesBeforeThePageInBothGraphicsModes) {
  ScreenDC screen;
  HDC h = screen.hdc();
  const XFORM doubled{2, 0, 0, 2, 0, 0};
  ASSERT_TRUE(SetWorldTransform(h, &doubled));  // accepted in GM_COMPATIBLE too
  SetMapMode(h, MM_LOMETRIC);
  EXPECT_EQ(Lp(h, 127, 0).x, 96);  // 127 * 2 = 254 LOMETRIC units = 96 px
  // A quarter turn: x' = -y and y' = x, so (10, 0) goes to (0, 10).
  const XFORM turn{0, 1, -1, 0, 0, 0};
  SetMapMode(h, MM_TEXT);
  SetWorldTransform(h, &turn);
  const POINT d = Lp(h, 10, 0);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 10);
}

TEST(WorldTransform, ModifyMultipliesOnTheRequestedSide) {
  ScreenDC screen;
  HDC h = screen.hdc();
  const XFORM scale{2, 0, 0, 2, 0, 0}, shift{1, 0, 0, 1, 10, 0};
  SetGraphicsMode(h, GM_ADVANCED);
  SetWorldTransform(h, &scale);
  // Left multiplication puts the new matrix ahead of the current one: (1 + 10) * 2 = 22.
  ASSERT_TRUE(ModifyWorldTransform(h, &shift, MWT_LEFTMULTIPLY));  // shift first, then scale
  EXPECT_EQ(Lp(h, 1, 0).x, 22);
  SetWorldTransform(h, &scale);
  // On the right the new matrix comes last: 1 * 2 + 10 = 12. The different results tell the two
  // sides apart.
  ASSERT_TRUE(ModifyWorldTransform(h, &shift, MWT_RIGHTMULTIPLY));  // scale first, then shift
  EXPECT_EQ(Lp(h, 1, 0).x, 12);
  ASSERT_TRUE(ModifyWorldTransform(h, nullptr, MWT_IDENTITY));
  EXPECT_EQ(Lp(h, 1, 0).x, 1);
  // Only the identity mode can do without a matrix.
  EXPECT_FALSE(ModifyWorldTransform(h, nullptr, MWT_LEFTMULTIPLY));
  EXPECT_FALSE(ModifyWorldTransform(h, &shift, 99));
}

TEST(WorldTransform, SingularTransformsAreRefusedAndLeaveTheOldOne) {
  ScreenDC screen;
  HDC h = screen.hdc();
  // The flat matrix has determinant 1 * 4 - 2 * 2 = 0, so it squashes the plane onto a line and
  // cannot be inverted for DPtoLP. The other has an infinite entry.
  const XFORM shift{1, 0, 0, 1, 5, 0}, flat{1, 2, 2, 4, 0, 0}, inf{INFINITY, 0, 0, 1, 0, 0};
  SetWorldTransform(h, &shift);
  EXPECT_FALSE(SetWorldTransform(h, &flat));
  EXPECT_FALSE(SetWorldTransform(h, &inf));
  XFORM now{};
  ASSERT_TRUE(GetWorldTransform(h, &now));
  EXPECT_EQ(now.eDx, 5);
}

TEST(WorldTransform, CompatibleModeNeedsTheIdentityBack) {
  ScreenDC screen;
  HDC h = screen.hdc();
  const XFORM shift{1, 0, 0, 1, 5, 0};
  EXPECT_EQ(SetGraphicsMode(h, GM_ADVANCED), GM_COMPATIBLE);
  SetWorldTransform(h, &shift);
  // With the shift still in place the switch back is refused with 0; once the identity is restored
  // it succeeds and returns the old mode.
  EXPECT_EQ(SetGraphicsMode(h, GM_COMPATIBLE), 0);
  ModifyWorldTransform(h, nullptr, MWT_IDENTITY);
  EXPECT_EQ(SetGraphicsMode(h, GM_COMPATIBLE), GM_ADVANCED);
  EXPECT_EQ(SetGraphicsMode(h, 3), 0);
}

// ---- Coordinate conversion -------------------------------------------------------

TEST(Conversion, RoundsToNearestBothWays) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_ANISOTROPIC);
  // Three logical units to a pixel, so the test points fall on thirds and both rounding directions
  // occur.
  SetWindowExtEx(h, 3, 3, nullptr);
  SetViewportExtEx(h, 1, 1, nullptr);
  POINT pts[] = {{1, 1}, {2, 2}, {-2, -2}, {4, 5}};
  ASSERT_TRUE(LPtoDP(h, pts, 4));
  EXPECT_EQ(pts[0].x, 0);   // 0.33
  EXPECT_EQ(pts[1].x, 1);   // 0.67
  EXPECT_EQ(pts[2].x, -1);  // -0.67
  EXPECT_EQ(pts[3].y, 2);   // 1.67
  POINT back{1, -1};
  // One pixel is three logical units on the way back, with the sign kept.
  ASSERT_TRUE(DPtoLP(h, &back, 1));
  EXPECT_EQ(back.x, 3);
  EXPECT_EQ(back.y, -3);
}

TEST(Conversion, RoundTripsUnderAScaledRotatedMapping) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SetMapMode(h, MM_HIMETRIC);  // about 26 logical units per pixel
  SetViewportOrgEx(h, 300, 400, nullptr);
  // 0.6 and 0.8 are a cosine and sine (0.36 + 0.64 = 1), so this turns without scaling, and the
  // tolerance can be the size of a pixel.
  const XFORM turn{0.6f, 0.8f, -0.8f, 0.6f, 100, -50};
  SetWorldTransform(h, &turn);
  for (POINT p : {POINT{0, 0}, POINT{400, 300}, POINT{-210, 777}}) {
    POINT q = p;
    ASSERT_TRUE(LPtoDP(h, &q, 1));
    ASSERT_TRUE(DPtoLP(h, &q, 1));
    // One device pixel is about 26.5 HIMETRIC units: the trip loses less than that.
    EXPECT_NEAR(q.x, p.x, 27);
    EXPECT_NEAR(q.y, p.y, 27);
  }
  POINT none[1];
  // No points is a success, whereas a null array with a count and a negative count are refused.
  EXPECT_TRUE(LPtoDP(h, none, 0));
  EXPECT_FALSE(LPtoDP(h, nullptr, 2));
  EXPECT_FALSE(LPtoDP(h, none, -1));
}

// Drawing calls keep asking for the mapping between changes: each change of
// an input must reach the next answer, as if the mapping were made afresh.
TEST(Conversion, EveryInputOfTheMappingReachesItAfterItChanges) {
  const XFORM turn{0.6f, 0.8f, -0.8f, 0.6f, 100, -50};
  // One entry for each input of the mapping, including two that do not go through a plain setter:
  // the playback base and the DC's caps. The caps entry asks for the mapping between its two
  // changes, so that a result kept from the first would be out of date after the second.
  const std::vector<std::pair<const char*, std::function<void(HDC, gdi::DC&)>>> changes = {
      {"world", [&](HDC h, gdi::DC&) { SetWorldTransform(h, &turn); }},
      {"map mode", [](HDC h, gdi::DC&) { SetMapMode(h, MM_LOMETRIC); }},
      {"window extent", [](HDC h, gdi::DC&) { SetWindowExtEx(h, 7, 9, nullptr); }},
      {"viewport extent", [](HDC h, gdi::DC&) { SetViewportExtEx(h, 11, -5, nullptr); }},
      {"window origin", [](HDC h, gdi::DC&) { SetWindowOrgEx(h, 13, -4, nullptr); }},
      {"viewport origin", [](HDC h, gdi::DC&) { SetViewportOrgEx(h, -6, 17, nullptr); }},
      {"playback", [](HDC, gdi::DC& dc) { gdi::BeginPlayback(dc, gdi::Matrix{2, 0, 0, 2, 30, 40}); }},
      {"restore", [](HDC h, gdi::DC&) { RestoreDC(h, -1); }},
      {"caps", [](HDC h, gdi::DC& dc) { SetMapMode(h, MM_HIMETRIC), dc.ToDevice({1, 1}), dc.caps.horzSize *= 2; }},
  };
  for (const auto& [name, change] : changes) {
    ScreenDC screen;
    HDC h = screen.hdc();
    gdi::DC& dc = *gdi::LookupDC(h);
    SetGraphicsMode(h, GM_ADVANCED);
    SetMapMode(h, MM_ANISOTROPIC);
    SetWindowExtEx(h, 3, 4, nullptr);
    SetViewportExtEx(h, 5, 6, nullptr);
    // Saved before the viewport origin moves, so that the restore entry has a change to undo.
    SaveDC(h);
    SetViewportOrgEx(h, 8, 9, nullptr);
    // Asking once beforehand gives the DC the chance to hold on to a mapping, which the change
    // then has to make invalid.
    const gdi::Matrix before = dc.WorldToDevice();
    change(h, dc);
    // The reference is put together from its parts in the order they apply: world, then page, then
    // the base set for playback.
    const gdi::Matrix fresh = dc.state.world.Then(dc.PageTransform()).Then(dc.state.playbackBase);
    const gdi::Matrix after = dc.WorldToDevice();
    // Makes sure the entry really alters the mapping; otherwise the next check would pass without
    // testing anything.
    EXPECT_NE(std::memcmp(&before, &fresh, sizeof fresh), 0) << name << " changed nothing";
    // Compares bit for bit, so the mapping must be made by the same arithmetic and not merely come
    // close.
    EXPECT_EQ(std::memcmp(&after, &fresh, sizeof fresh), 0) << name;
  }
}

// ---- Saved states ----------------------------------------------------------------

TEST(SaveDc, RestoresByAbsoluteAndRelativeLevels) {
  ScreenDC screen;
  HDC h = screen.hdc();
  // The text colour serves as a marker: its value tells which saved state is current.
  SetTextColor(h, 1);
  EXPECT_EQ(SaveDC(h), 1);
  SetTextColor(h, 2);
  SetMapMode(h, MM_LOMETRIC);
  EXPECT_EQ(SaveDC(h), 2);
  SetTextColor(h, 3);
  EXPECT_EQ(SaveDC(h), 3);
  SetTextColor(h, 4);

  EXPECT_TRUE(RestoreDC(h, -1));  // back to level 3's state
  EXPECT_EQ(GetTextColor(h), 3u);
  // Two levels are left after the first restore, so -2 means level 1. Level 2 is dropped along the
  // way, and with it the metric map mode.
  EXPECT_TRUE(RestoreDC(h, -2));  // two back from level 2: level 1
  EXPECT_EQ(GetTextColor(h), 1u);
  EXPECT_EQ(GetMapMode(h), MM_TEXT);
  EXPECT_FALSE(RestoreDC(h, -1));  // nothing left
  // Numbering starts again at 1 once the stack is empty.
  EXPECT_EQ(SaveDC(h), 1);
}

TEST(SaveDc, InvalidLevelsFailAndChangeNothing) {
  ScreenDC screen;
  HDC h = screen.hdc();
  SaveDC(h);
  SaveDC(h);
  SetTextColor(h, 7);
  // With two levels saved, the valid arguments are 1, 2, -1 and -2. These are zero and values just
  // or far beyond either end.
  for (int bad : {0, 3, -3, 100}) EXPECT_FALSE(RestoreDC(h, bad)) << bad;
  EXPECT_EQ(GetTextColor(h), 7u);
  // Restoring a level removes it, so 2 leaves level 1 usable, and after that is restored too it
  // cannot be used again.
  EXPECT_TRUE(RestoreDC(h, 2));
  EXPECT_TRUE(RestoreDC(h, 1));
  EXPECT_FALSE(RestoreDC(h, 1));
}

TEST(SaveDc, KeepsTheSelectedObjects) {
  ScreenDC screen;
  HDC h = screen.hdc();
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SaveDC(h);
  SelectObject(h, red);
  // The saved state brings back the black pen, which also takes the red one out of the DC before
  // it is deleted.
  RestoreDC(h, -1);
  EXPECT_EQ(GetCurrentObject(h, OBJ_PEN), GetStockObject(BLACK_PEN));
  DeleteObject(red);
}

// ---- Attribute setters ------------------------------------------------------------

struct SetterCase {
  const char* name;
  std::function<long long(HDC)> call;
  long long expected;  // the return value
  // When true, exactly one call must arrive at the sink. When false, the loop checks the return
  // value alone, so it does not say that the sink stays unused.
  bool reachesSink;
};

TEST(Setters, ReturnThePreviousValueAndRefuseWhatGdiRefuses) {
  // Accepted values return the setting they replace, for example OPAQUE for the background mode.
  // Refused ones return the failure value of their function: 0, FALSE or GDI_ERROR.
  const std::vector<SetterCase> cases = {
      {"bk mode", [](HDC h) { return SetBkMode(h, TRANSPARENT); }, OPAQUE, true},
      {"bk mode 3", [](HDC h) { return SetBkMode(h, 3); }, 0, false},
      {"rop2", [](HDC h) { return SetROP2(h, R2_XORPEN); }, R2_COPYPEN, true},
      {"rop2 17", [](HDC h) { return SetROP2(h, 17); }, 0, false},
      {"rop2 0", [](HDC h) { return SetROP2(h, 0); }, 0, false},
      {"fill mode", [](HDC h) { return SetPolyFillMode(h, WINDING); }, ALTERNATE, false},
      {"fill mode 0", [](HDC h) { return SetPolyFillMode(h, 0); }, 0, false},
      {"stretch 5", [](HDC h) { return SetStretchBltMode(h, 5); }, 0, false},
      {"arc dir", [](HDC h) { return SetArcDirection(h, AD_CLOCKWISE); }, AD_COUNTERCLOCKWISE, false},
      {"arc dir 3", [](HDC h) { return SetArcDirection(h, 3); }, 0, false},
      {"text colour", [](HDC h) { return (long long)SetTextColor(h, 0x123456); }, 0, true},
      {"text align", [](HDC h) { return (long long)SetTextAlign(h, TA_BASELINE); }, TA_TOP, false},
      {"miter", [](HDC h) { return (long long)SetMiterLimit(h, 4, nullptr); }, TRUE, true},
      {"miter 0.5", [](HDC h) { return (long long)SetMiterLimit(h, 0.5f, nullptr); }, FALSE, false},
      {"map mode", [](HDC h) { return (long long)SetMapMode(h, MM_TWIPS); }, MM_TEXT, true},
      {"map mode 9", [](HDC h) { return (long long)SetMapMode(h, 9); }, 0, false},
      {"justification -1", [](HDC h) { return (long long)SetTextJustification(h, 5, -1); }, FALSE, false},
      {"layout bad bits", [](HDC h) { return (long long)SetLayout(h, 0x100); }, GDI_ERROR, false},
      {"rel abs 3", [](HDC h) { return (long long)SetRelAbs(h, 3); }, 0, false},
  };
  for (const SetterCase& c : cases) {
    // A new DC each time, so the previous value is the default and the log holds this call alone.
    LoggedDC dc;
    EXPECT_EQ(c.call(dc.hdc()), c.expected) << c.name;
    if (!c.reachesSink) continue;
    EXPECT_EQ(dc.log().calls.size(), 1u) << c.name;
  }
  // Refused calls never reach the sink.
  LoggedDC dc;
  SetBkMode(dc.hdc(), 3);
  SetROP2(dc.hdc(), 17);
  SetMapMode(dc.hdc(), 0);
  SetMiterLimit(dc.hdc(), 0, nullptr);
  EXPECT_TRUE(dc.log().calls.empty());
}

TEST(Setters, TheSinkSeesTheStateAlreadyChanged) {
  LoggedDC dc;
  SetMapMode(dc.hdc(), MM_HIMETRIC);
  // The log keeps the state as it stood when the call arrived, so the DC must change its own state
  // before it forwards. A sink that reads the DC would otherwise work with the old setting.
  EXPECT_EQ(dc.log().stateSeen.mapMode, MM_HIMETRIC);
  SetBkMode(dc.hdc(), TRANSPARENT);
  EXPECT_EQ(dc.log().stateSeen.bkMode, TRANSPARENT);
  HPEN pen = CreatePen(PS_DASH, 3, 0);
  SelectObject(dc.hdc(), pen);
  // Selecting an object follows the same order: the sink already finds the dashed pen in the
  // state.
  EXPECT_EQ(dc.log().stateSeen.pen->pen.logpen.lopnStyle, UINT(PS_DASH));
  DeleteObject(pen);
}

TEST(Setters, ExtentsIgnoredByTheModeStillReachTheSink) {
  // A recording must keep them: the player's map mode may make them count.
  LoggedDC dc;
  EXPECT_TRUE(SetWindowExtEx(dc.hdc(), 20, 30, nullptr));
  // Success alone would not show this, as the call returns TRUE in MM_TEXT even though it changes
  // nothing there.
  EXPECT_TRUE(dc.log().Saw("SetWindowExtEx"));
}

// ---- Handles ----------------------------------------------------------------------

TEST(Handles, StaleForeignAndNullDcHandlesFailEverywhere) {
  HDC stale = GetDC(nullptr);
  ReleaseDC(nullptr, stale);
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  // Four ways to be wrong: null, released, a live handle of another kind, and a number that was
  // not handed out.
  const std::vector<HDC> bad = {nullptr, stale, reinterpret_cast<HDC>(pen), reinterpret_cast<HDC>(0x7FFFFFFF)};
  for (HDC h : bad) {
    POINT p{1, 1};
    EXPECT_EQ(SetMapMode(h, MM_TEXT), 0);
    EXPECT_EQ(GetMapMode(h), 0);
    EXPECT_EQ(SaveDC(h), 0);
    EXPECT_FALSE(RestoreDC(h, -1));
    EXPECT_FALSE(LPtoDP(h, &p, 1));
    EXPECT_EQ(GetDeviceCaps(h, HORZRES), 0);
    // These two fail with their own error values, because 0 is a valid colour (black) and a valid
    // alignment.
    EXPECT_EQ(SetTextColor(h, 0), CLR_INVALID);
    EXPECT_EQ(SetTextAlign(h, 0), GDI_ERROR);
    // The pen itself is valid, so the DC handle is the reason for the refusal.
    EXPECT_EQ(SelectObject(h, pen), nullptr);
    EXPECT_FALSE(LineTo(h, 1, 1));
    EXPECT_FALSE(TextOutW(h, 0, 0, u"x", 1));
    EXPECT_FALSE(DeleteDC(h));
  }
  DeleteObject(pen);
}

TEST(Handles, ANewDcDoesNotAnswerToTheHandleOfAnOldOne) {
  HDC first = GetDC(nullptr);
  ReleaseDC(nullptr, first);
  HDC second = GetDC(nullptr);  // may reuse the slot, never the token
  EXPECT_NE(first, second);
  EXPECT_EQ(GetMapMode(first), 0);
  EXPECT_EQ(GetMapMode(second), MM_TEXT);
  ReleaseDC(nullptr, second);
}

// ---- Playback frames ---------------------------------------------------------------

TEST(Playback, ResetsEverythingAndRestoresItAfterwards) {
  LoggedDC host;
  HDC h = host.hdc();
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(h, pen);
  SetMapMode(h, MM_LOMETRIC);
  SetTextColor(h, RGB(0, 0, 255));
  SetBkMode(h, TRANSPARENT);
  IntersectClipRect(h, 0, 0, 2540, -2540);  // device (0,0)-(960,960)
  // Two levels on the host's stack, which playback has to hide and then give back.
  SaveDC(h);
  SaveDC(h);

  gdi::DC& dc = host.dc();
  // The base matrix moves the picture 100 pixels to the right; apart from that the DC should look
  // newly made.
  gdi::BeginPlayback(dc, gdi::Matrix{1, 0, 0, 1, 100, 0});
  EXPECT_EQ(GetMapMode(h), MM_TEXT);
  EXPECT_EQ(GetTextColor(h), RGB(0, 0, 0));
  EXPECT_EQ(GetBkMode(h), OPAQUE);
  EXPECT_EQ(GetCurrentObject(h, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(h, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(h, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  const gdi::PointF o = dc.ToDevice({0, 0});
  EXPECT_DOUBLE_EQ(o.x, 100);
  // The host's clip became the meta region: the picture cannot draw outside it.
  ASSERT_NE(dc.EffectiveClip(), nullptr);
  // The host's clip ends at device x 960, so 970 is outside. The limit is in device pixels and
  // does not move with the base matrix.
  EXPECT_FALSE(dc.EffectiveClip()->Contains(970, 10));
  EXPECT_EQ(GetClipRgn(h, CreateRectRgn(0, 0, 1, 1)), 0);  // but there is no clip of its own
  // The picture's own levels cannot reach the host's.
  EXPECT_FALSE(RestoreDC(h, -1));
  // The picture's stack is its own and counts from 1, although the host has two levels saved.
  EXPECT_EQ(SaveDC(h), 1);
  // Leaves playback with a changed mode, another pen and an unrestored level, so that the end has
  // something to undo.
  SetMapMode(h, MM_TWIPS);
  SelectObject(h, GetStockObject(NULL_PEN));
  gdi::EndPlayback(dc);

  EXPECT_EQ(GetMapMode(h), MM_LOMETRIC);
  EXPECT_EQ(GetTextColor(h), RGB(0, 0, 255));
  EXPECT_EQ(GetBkMode(h), TRANSPARENT);
  EXPECT_EQ(GetCurrentObject(h, OBJ_PEN), pen);
  EXPECT_DOUBLE_EQ(dc.ToDevice({0, 0}).x, 0);
  RECT box{};
  EXPECT_EQ(GetClipBox(h, &box), SIMPLEREGION);
  // The clip box comes back in logical units, 2540 tenths of a millimetre, which shows that both
  // the clip and the host's mapping were restored.
  EXPECT_EQ(box.right, 2540);
  EXPECT_TRUE(RestoreDC(h, -2));  // both host levels are back
  EXPECT_FALSE(RestoreDC(h, -1));
  DeleteObject(pen);
}

TEST(Playback, NestsAndIgnoresAnUnmatchedEnd) {
  LoggedDC host;
  gdi::DC& dc = host.dc();
  SetTextColor(host.hdc(), 5);
  // The colours 5, 6 and 7 mark the host, the outer and the inner playback. Each end must uncover
  // the one directly below.
  gdi::BeginPlayback(dc, gdi::Matrix{});
  SetTextColor(host.hdc(), 6);
  gdi::BeginPlayback(dc, gdi::Matrix{});
  SetTextColor(host.hdc(), 7);
  gdi::EndPlayback(dc);
  EXPECT_EQ(GetTextColor(host.hdc()), 6u);
  gdi::EndPlayback(dc);
  EXPECT_EQ(GetTextColor(host.hdc()), 5u);
  // Nothing is left to end, so this must leave the host's state as it is.
  gdi::EndPlayback(dc);
  EXPECT_EQ(GetTextColor(host.hdc()), 5u);
}

// ---- Drawing calls reach the sink after validation ----------------------------------

struct DrawCase {
  const char* name;
  std::function<BOOL(HDC)> call;
  // Decides two checks: the return value, and whether the sink receives one call or none.
  bool ok;
};

// Seven points are enough for two joined curves: a start plus two times three.
const POINT kPts[7] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {7, 7}, {9, 9}};

TEST(DrawingCalls, CountsAndPointTypesAreValidated) {
  // The first list splits five points into figures of two and three. The second ends in a figure
  // of a single point, which makes no line.
  static const DWORD kPolyCounts[] = {2, 3}, kShortPoly[] = {2, 1};
  // With all five entries the curve has its three points and the last one closes the figure. The
  // same list cut to four ends in the middle of the curve and must be refused.
  static const BYTE kTypes[] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE};
  // A curve needs three Bezier points in a row; here a line interrupts after two.
  static const BYTE kBrokenBezier[] = {PT_MOVETO, PT_BEZIERTO, PT_BEZIERTO, PT_LINETO, PT_BEZIERTO};
  static const BYTE kUnknownType[] = {PT_MOVETO, 0x40};
  const std::vector<DrawCase> cases = {
      {"polyline 2", [](HDC h) { return Polyline(h, kPts, 2); }, true},
      {"polyline 1", [](HDC h) { return Polyline(h, kPts, 1); }, false},
      {"polyline null", [](HDC h) { return Polyline(h, nullptr, 3); }, false},
      {"polyline negative", [](HDC h) { return Polyline(h, kPts, -3); }, false},
      {"bezier 4", [](HDC h) { return PolyBezier(h, kPts, 4); }, true},
      {"bezier 7", [](HDC h) { return PolyBezier(h, kPts, 7); }, true},
      {"bezier 5", [](HDC h) { return PolyBezier(h, kPts, 5); }, false},
      {"bezier to 3", [](HDC h) { return PolyBezierTo(h, kPts, 3); }, true},
      {"bezier to 4", [](HDC h) { return PolyBezierTo(h, kPts, 4); }, false},
      {"poly polyline", [](HDC h) { return PolyPolyline(h, kPts, kPolyCounts, 2); }, true},
      {"poly polyline short figure", [](HDC h) { return PolyPolyline(h, kPts, kShortPoly, 2); }, false},
      {"poly polyline no figures", [](HDC h) { return PolyPolyline(h, kPts, kPolyCounts, 0); }, false},
      {"polydraw", [](HDC h) { return PolyDraw(h, kPts, kTypes, 5); }, true},
      {"polydraw broken bezier", [](HDC h) { return PolyDraw(h, kPts, kBrokenBezier, 5); }, false},
      {"polydraw bezier past end", [](HDC h) { return PolyDraw(h, kPts, kTypes, 4); }, false},
      {"polydraw unknown type", [](HDC h) { return PolyDraw(h, kPts, kUnknownType, 2); }, false},
      {"angle arc huge radius", [](HDC h) { return AngleArc(h, 0, 0, 0x80000000u, 0, 90); }, false},
      {"angle arc nan", [](HDC h) { return AngleArc(h, 0, 0, 5, NAN, 90); }, false},
      {"flood fill bad type", [](HDC h) { return ExtFloodFill(h, 0, 0, 0, 2); }, false},
      {"text negative count", [](HDC h) { return TextOutA(h, 0, 0, "abc", -1); }, false},
      {"text null string", [](HDC h) { return ExtTextOutW(h, 0, 0, 0, nullptr, nullptr, 3, nullptr); }, false},
      {"text empty with rect", [](HDC h) {
         const RECT r{0, 0, 5, 5};
         return ExtTextOutW(h, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
       }, true},
      {"comment null data", [](HDC h) { return GdiComment(h, 4, nullptr); }, false},
  };
  for (const DrawCase& c : cases) {
    LoggedDC dc;
    EXPECT_EQ(c.call(dc.hdc()), c.ok ? TRUE : FALSE) << c.name;
    // A refused call must stop before the sink, so that malformed arguments do not reach a
    // recording or a renderer.
    EXPECT_EQ(dc.log().calls.size(), c.ok ? 1u : 0u) << c.name;
  }
}

TEST(DrawingCalls, CurrentPositionFollowsTheCallsThatMoveIt) {
  LoggedDC dc;
  HDC h = dc.hdc();
  POINT p{};
  MoveToEx(h, 3, 4, nullptr);
  LineTo(h, 20, 30);
  GetCurrentPositionEx(h, &p);
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 30);
  // Uses points 1 to 3 of the table, so the position ends at (0, 10). The curve starts at the
  // current position, which is why three points are enough.
  PolyBezierTo(h, kPts + 1, 3);
  GetCurrentPositionEx(h, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 10);
  // ArcTo ends where the radial through the end point meets the ellipse.
  ArcTo(h, 0, 0, 100, 100, 100, 50, 50, -1000);
  GetCurrentPositionEx(h, &p);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 0);
  // AngleArc: counter-clockwise with y down; 90 degrees from east is north.
  AngleArc(h, 0, 0, 10, 0, 90);
  GetCurrentPositionEx(h, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, -10);
}

TEST(Text, AnsiCallsConvertWithTheFontCharsetAndKeepTheBytes) {
  LoggedDC dc;
  LOGFONTA lf{};
  lf.lfHeight = -12;
  // Under this character set byte C0 is the Cyrillic capital A, U+0410, whereas under ANSI_CHARSET
  // it would be U+00C0. The result therefore shows that the selected font was consulted.
  lf.lfCharSet = RUSSIAN_CHARSET;
  std::strcpy(lf.lfFaceName, "Arial");
  HFONT font = CreateFontIndirectA(&lf);
  SelectObject(dc.hdc(), font);
  const INT dx[] = {7, 8};
  ASSERT_TRUE(ExtTextOutA(dc.hdc(), 1, 2, 0, nullptr, "\xC0z", 2, dx));
  ASSERT_EQ(dc.log().texts.size(), 1u);
  const gdi::TextCall& t = dc.log().texts[0];
  EXPECT_EQ(t.text, std::u16string(u"\u0410z"));  // code page 1251
  ASSERT_TRUE(t.ansi.has_value());
  // The bytes travel beside the converted text, so a sink can still work with the 8-bit string as
  // it was passed.
  EXPECT_EQ(*t.ansi, "\xC0z");
  EXPECT_EQ(t.dx, (std::vector<INT>{7, 8}));
  EXPECT_EQ(t.x, 1);
  EXPECT_FALSE(t.rect.has_value());
  DeleteObject(font);
}

TEST(Text, WideCallsCarryNoAnsiAndTwoAdvancesPerCharWithPdy) {
  LoggedDC dc;
  // With ETO_PDY the advances come in pairs of x and y: (1, 2) for the first character and (3, 4)
  // for the second. Reading one value per character would lose half of them.
  const INT dx[] = {1, 2, 3, 4};
  const RECT r{0, 0, 9, 9};
  ASSERT_TRUE(ExtTextOutW(dc.hdc(), 0, 0, ETO_PDY | ETO_CLIPPED, &r, u"ab", 2, dx));
  const gdi::TextCall& t = dc.log().texts[0];
  EXPECT_FALSE(t.ansi.has_value());
  EXPECT_EQ(t.text, u"ab");
  EXPECT_EQ(t.dx, (std::vector<INT>{1, 2, 3, 4}));
  ASSERT_TRUE(t.rect.has_value());
  EXPECT_EQ(t.rect->right, 9);
}

TEST(Text, PolyTextOutBuildsOneCallPerString) {
  LoggedDC dc;
  const int dx[] = {5, 5};
  // The first string has advances and no rectangle, the second the reverse, so a value left over
  // from one string would show in the other.
  const POLYTEXTA texts[] = {{1, 1, 2, "hi", 0, {}, dx}, {9, 9, 1, "!", ETO_OPAQUE, {0, 0, 3, 3}, nullptr}};
  ASSERT_TRUE(PolyTextOutA(dc.hdc(), texts, 2));
  ASSERT_EQ(dc.log().texts.size(), 2u);
  EXPECT_TRUE(dc.log().textAnsi);
  EXPECT_EQ(dc.log().texts[0].text, u"hi");
  EXPECT_EQ(dc.log().texts[0].dx.size(), 2u);
  EXPECT_EQ(dc.log().texts[1].x, 9);
  EXPECT_TRUE(dc.log().texts[1].dx.empty());
  // Three characters are announced but the string is null, so the call is refused, as is a call
  // with no strings.
  const POLYTEXTA broken[] = {{0, 0, 3, nullptr, 0, {}, nullptr}};
  EXPECT_FALSE(PolyTextOutA(dc.hdc(), broken, 1));
  EXPECT_FALSE(PolyTextOutA(dc.hdc(), texts, 0));
}

TEST(Paths, BracketsAreTracked) {
  LoggedDC dc;
  HDC h = dc.hdc();
  // With no path begun there is nothing to end or to close.
  EXPECT_FALSE(EndPath(h));
  EXPECT_FALSE(CloseFigure(h));
  ASSERT_TRUE(BeginPath(h));
  EXPECT_TRUE(dc.dc().inPath);
  // Filling and clipping need a finished path, and the refused calls must leave the bracket open
  // so that EndPath still succeeds.
  EXPECT_FALSE(FillPath(h));  // still open
  EXPECT_FALSE(SelectClipPath(h, RGN_COPY));
  EXPECT_TRUE(EndPath(h));
  EXPECT_TRUE(FillPath(h));
  EXPECT_TRUE(BeginPath(h));
  // Aborting ends an open bracket and discards its contents, so GetPath then finds no path and
  // returns -1.
  EXPECT_TRUE(AbortPath(h));
  EXPECT_FALSE(dc.dc().inPath);
  EXPECT_EQ(GetPath(h, nullptr, nullptr, 3), -1);
}

// ---- Raster calls --------------------------------------------------------------------

// A 2 x 2 24-bit bottom-up DIB: bottom row blue, green; top row red, white.
struct TinyDib {
  // The positive height means the rows are stored from the bottom up.
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Pixels are in blue, green, red order. Two of them take 6 bytes, padded to 8, so the second row
  // starts at index 8.
  BYTE bits[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  // At 24 bits without compression no colour table follows, so the header is all of the BITMAPINFO
  // that applies.
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&header); }
};

TEST(Raster, StretchDibitsCopiesThePackedDibAndDecodesIt) {
  LoggedDC dc;
  TinyDib dib;
  // The result counts source scan lines, hence 2 although the picture is stretched to 4 lines.
  EXPECT_EQ(StretchDIBits(dc.hdc(), 0, 0, 4, 4, 0, 0, 2, 2, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY), 2);
  // 40 bytes of header plus 16 of bits. The row padding is kept, as the comparison of the bits
  // confirms.
  EXPECT_EQ(dc.log().dib.size(), sizeof(BITMAPINFOHEADER) + 16);
  EXPECT_EQ(std::memcmp(dc.log().dib.data() + sizeof(BITMAPINFOHEADER), dib.bits, 16), 0);
  ASSERT_EQ(dc.log().image.width, 2);
  // The decoded image has its top row first, the reverse of the DIB's storage, so index 0 is the
  // second stored row and index 2 the first.
  EXPECT_EQ(dc.log().image.pixels[0] & 0xFFFFFF, 0xFF0000u);  // top-left red
  EXPECT_EQ(dc.log().image.pixels[2] & 0xFFFFFF, 0x0000FFu);  // bottom-left blue
}

TEST(Raster, MalformedOrOversizedDibsAreRefused) {
  LoggedDC dc;
  TinyDib dib;
  TinyDib zeroHeader;
  zeroHeader.header.biSize = 0;
  TinyDib huge;
  // 2^20 by 2^20 pixels at three bytes each is far beyond the 16 bytes present, so the size must
  // be refused before the bits are touched.
  huge.header.biWidth = 1 << 20;
  huge.header.biHeight = 1 << 20;
  TinyDib oddDepth;
  oddDepth.header.biBitCount = 7;
  for (const TinyDib* bad : {&zeroHeader, &huge, &oddDepth})
    EXPECT_EQ(StretchDIBits(dc.hdc(), 0, 0, 2, 2, 0, 0, 2, 2, bad->bits, bad->info(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(dc.hdc(), 0, 0, 2, 2, 0, 0, 2, 2, dib.bits, nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
  // 7 is neither DIB_RGB_COLORS nor DIB_PAL_COLORS, so a well-formed DIB is refused for its usage.
  EXPECT_EQ(StretchDIBits(dc.hdc(), 0, 0, 2, 2, 0, 0, 2, 2, dib.bits, dib.info(), 7, SRCCOPY), 0);
  EXPECT_TRUE(dc.log().calls.empty());
}

TEST(Raster, StretchDibitsWithoutABitmapNeedsAnOperationWithoutSource) {
  LoggedDC dc;
  // BLACKNESS does not read a source, so null bits and a null header are acceptable and the call
  // goes through with an empty DIB.
  EXPECT_NE(StretchDIBits(dc.hdc(), 0, 0, 4, 4, 0, 0, 2, 2, nullptr, nullptr, DIB_RGB_COLORS, BLACKNESS), 0);
  EXPECT_TRUE(dc.log().dib.empty());
  EXPECT_EQ(dc.log().calls.size(), 1u);
  EXPECT_EQ(StretchDIBits(dc.hdc(), 0, 0, 4, 4, 0, 0, 2, 2, nullptr, nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
  // Still the one call from BLACKNESS: the copy without a source was refused before the sink.
  EXPECT_EQ(dc.log().calls.size(), 1u);
}

TEST(Raster, SetDibitsToDeviceTakesOnlyTheBandGiven) {
  LoggedDC dc;
  TinyDib dib;
  // One scan line of the two: only 8 bytes of bits are read.
  EXPECT_EQ(SetDIBitsToDevice(dc.hdc(), 0, 0, 2, 2, 0, 0, 0, 1, dib.bits, dib.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(dc.log().dib.size(), sizeof(BITMAPINFOHEADER) + 8);
  EXPECT_EQ(dc.log().image.height, 1);
  // The first stored row is the bottom one, so its first pixel is blue and not the red of the top
  // row.
  EXPECT_EQ(dc.log().image.pixels[0] & 0xFFFFFF, 0x0000FFu);
}

TEST(Raster, BlitsTakeTheSourceMemoryDcsBitmap) {
  LoggedDC dc;
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(3, 2, 1, 32, nullptr);
  SelectObject(mem, bm);
  // The background colour and the viewport origin are set on the source DC, to show that the blit
  // passes on the source's state and not the target's.
  SetBkColor(mem, RGB(1, 2, 3));
  SetViewportOrgEx(mem, 5, 0, nullptr);
  ASSERT_TRUE(BitBlt(dc.hdc(), 0, 0, 3, 2, mem, 0, 0, SRCCOPY));
  ASSERT_NE(dc.log().blit.bitmap, nullptr);
  EXPECT_EQ(dc.log().blit.bitmap->image.width, 3);
  EXPECT_EQ(dc.log().blit.bkColor, RGB(1, 2, 3));
  // The source mapping goes along with the bitmap, so the sink can find the source pixels under
  // the shifted origin.
  EXPECT_DOUBLE_EQ(dc.log().blit.xform.dx, 5);
  // A raster operation without a source needs none.
  EXPECT_TRUE(BitBlt(dc.hdc(), 0, 0, 3, 2, nullptr, 0, 0, PATCOPY));
  EXPECT_EQ(dc.log().blit.bitmap, nullptr);
  EXPECT_FALSE(BitBlt(dc.hdc(), 0, 0, 3, 2, nullptr, 0, 0, SRCCOPY));
  DeleteDC(mem);
  // The deleted DC no longer resolves, so an operation that needs a source fails just as it does
  // with a null one.
  EXPECT_FALSE(BitBlt(dc.hdc(), 0, 0, 3, 2, mem, 0, 0, SRCCOPY));
  DeleteObject(bm);
}

TEST(Raster, GradientIndicesMustNameVertices) {
  LoggedDC dc;
  // Two vertices, so the valid indices are 0 and 1.
  const TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {10, 10, 0xFF00, 0, 0, 0}};
  // The second rectangle names vertex 2, one past the end.
  const GRADIENT_RECT good{0, 1}, bad{0, 2};
  EXPECT_TRUE(GradientFill(dc.hdc(), v, 2, &good, 1, GRADIENT_FILL_RECT_H));
  EXPECT_FALSE(GradientFill(dc.hdc(), v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
  EXPECT_FALSE(GradientFill(dc.hdc(), v, 2, &good, 1, 7));
  // The third corner lies outside the two vertices, and a triangle mesh must be checked on all
  // three of its indices.
  const GRADIENT_TRIANGLE tri{0, 1, 5};
  EXPECT_FALSE(GradientFill(dc.hdc(), v, 2, &tri, 1, GRADIENT_FILL_TRIANGLE));
  // Just the first, valid gradient arrived; the four refusals left no trace at the sink.
  EXPECT_EQ(dc.log().calls.size(), 1u);
}

}  // namespace
