#include "platform/gdi/dc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/gdi/api_internal.h"
#include "platform/gdi/handles.h"

namespace gdi {
namespace {

// The object tables must outlive the DC table: a sink's destructor may
// still release objects when leftover DCs go at exit. They are made within
// its making, so that every lookup passes one guard, not two.
[[gnu::cold, gnu::noinline]] HandleTable<DC> MakeDcTable() {
  (void)StockObjectRef(BLACK_PEN);
  return HandleTable<DC>(kTagDC);
}

// The table owns each DC until UnregisterDC hands it back. Small enough to
// be inlined into the lookups, which come several times a record.
inline HandleTable<DC>& DcTable() {
  static HandleTable<DC> table = MakeDcTable();
  return table;
}

DWORD Token(HDC h) { return HandleToDword(h); }

}  // namespace

DeviceCaps ScreenCaps() { return DeviceCaps{}; }

DcSink& SinkOf(DC& dc) {
  static DcSink idle;
  return dc.sink ? *dc.sink : idle;
}

bool FixedModeExtents(int mapMode, const DeviceCaps& caps, double& wx, double& wy, double& vx, double& vy) {
  // Logical units per millimetre of each fixed mode; y grows upward in all
  // but MM_TEXT.
  double unitsPerMm;
  switch (mapMode) {
    case MM_TEXT: wx = wy = vx = vy = 1; return true;
    case MM_LOMETRIC: unitsPerMm = 10; break;
    case MM_HIMETRIC: unitsPerMm = 100; break;
    case MM_LOENGLISH: unitsPerMm = 100 / 25.4; break;
    case MM_HIENGLISH: unitsPerMm = 1000 / 25.4; break;
    case MM_TWIPS: unitsPerMm = 1440 / 25.4; break;
    default: return false;
  }
  // A printer's size follows from its resolution exactly; its whole
  // millimetres (HORZSIZE) would put a 300 dpi sheet off by a point.
  const bool printer = caps.technology == DT_RASPRINTER && caps.logPixelsX > 0 && caps.logPixelsY > 0;
  wx = printer ? caps.horzRes * 25.4 / caps.logPixelsX * unitsPerMm : caps.horzSize * unitsPerMm;
  wy = printer ? caps.vertRes * 25.4 / caps.logPixelsY * unitsPerMm : caps.vertSize * unitsPerMm;
  vx = caps.horzRes;
  vy = -double(caps.vertRes);
  return true;
}

Matrix DC::PageTransform() const {
  double wx, wy, vx, vy;
  if (!FixedModeExtents(state.mapMode, caps, wx, wy, vx, vy)) {
    wx = state.windowExt.cx;
    wy = state.windowExt.cy;
    vx = state.viewportExt.cx;
    vy = state.viewportExt.cy;
  }
  // Extents are never zero (the setters refuse it); guard a hand-made state.
  const double sx = wx != 0 ? vx / wx : 1, sy = wy != 0 ? vy / wy : 1;
  Matrix m;
  m.m11 = sx;
  m.m22 = sy;
  m.dx = state.viewportOrg.x - state.windowOrg.x * sx;
  m.dy = state.viewportOrg.y - state.windowOrg.y * sy;
  return m;
}

Matrix LogicalToOwnDevice(const DC& dc) { return dc.state.world.Then(dc.PageTransform()); }

namespace {
// Bit for bit, so that a memo never stands in for a -0 or another NaN.
bool SameBits(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof(Matrix)) == 0; }
bool Same(POINTL a, POINTL b) { return a.x == b.x && a.y == b.y; }
bool Same(SIZEL a, SIZEL b) { return a.cx == b.cx && a.cy == b.cy; }
// Compared as bytes: a dozen ints in one memcmp rather than a dozen branches.
static_assert(std::has_unique_object_representations_v<DeviceCaps>);
bool Same(const DeviceCaps& a, const DeviceCaps& b) { return std::memcmp(&a, &b, sizeof(DeviceCaps)) == 0; }
}  // namespace

Matrix DC::WorldToDevice() const {
  DeviceMapMemo& m = deviceMap_;
  if (m.valid && m.mapMode == state.mapMode && Same(m.windowOrg, state.windowOrg) &&
      Same(m.viewportOrg, state.viewportOrg) && Same(m.windowExt, state.windowExt) &&
      Same(m.viewportExt, state.viewportExt) && SameBits(m.world, state.world) &&
      SameBits(m.playbackBase, state.playbackBase) && Same(m.caps, caps))
    return m.worldToDevice;
  m.caps = caps;
  m.mapMode = state.mapMode;
  m.windowOrg = state.windowOrg;
  m.viewportOrg = state.viewportOrg;
  m.windowExt = state.windowExt;
  m.viewportExt = state.viewportExt;
  m.world = state.world;
  m.playbackBase = state.playbackBase;
  m.worldToDevice = LogicalToOwnDevice(*this).Then(state.playbackBase);
  m.valid = true;
  return m.worldToDevice;
}

const Region* DC::EffectiveClip() const {
  if (state.clip && state.metaRgn) return effectiveClipCache ? &*effectiveClipCache : &*state.clip;
  if (state.clip) return &*state.clip;
  if (state.metaRgn) return &*state.metaRgn;
  return nullptr;
}

void RefreshEffectiveClip(DC& dc) {
  if (dc.state.clip && dc.state.metaRgn)
    dc.effectiveClipCache = Region::Combine(*dc.state.clip, *dc.state.metaRgn, RGN_AND);
  else
    dc.effectiveClipCache.reset();
}

Region LogicalRectToOwnDevice(const DC& dc, const RECTL& r) {
  const Matrix m = LogicalToOwnDevice(dc);
  if (m.m12 == 0 && m.m21 == 0) {
    const PointF a = m.Map({double(r.left), double(r.top)}), b = m.Map({double(r.right), double(r.bottom)});
    auto round = [](double v) { return LONG(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); };
    return Region(RECTL{round(a.x), round(a.y), round(b.x), round(b.y)});
  }
  Path path;
  path.AddRect(r, m);
  return Region::FromPath(path, WINDING);
}

int CombineClipRegion(DC& dc, const Region* rgn, int mode) {
  if (mode < RGN_AND || mode > RGN_COPY) return ERROR;
  if (mode == RGN_COPY) {
    if (rgn) dc.state.clip = TransformRegion(*rgn, dc.state.playbackBase);
    else dc.state.clip.reset();
  } else {
    if (!rgn) return ERROR;
    const Region mapped = TransformRegion(*rgn, dc.state.playbackBase);
    if (dc.state.clip) {
      dc.state.clip = Region::Combine(*dc.state.clip, mapped, mode);
    } else if (mode == RGN_AND) {
      dc.state.clip = mapped;
    } else if (mode != RGN_OR) {
      // No clip means everything: a plane far larger than any device.
      constexpr LONG kPlane = 1 << 27;
      dc.state.clip = Region::Combine(Region(RECTL{-kPlane, -kPlane, kPlane, kPlane}), mapped, mode);
    }
    // RGN_OR with no clip: everything stays visible.
  }
  RefreshEffectiveClip(dc);
  const Region* effective = dc.EffectiveClip();
  return effective ? effective->Kind() : SIMPLEREGION;
}

void BeginPlayback(DC& dc, const Matrix& base) {
  std::optional<Region> visible;
  if (const Region* clip = dc.EffectiveClip()) visible = *clip;
  dc.playbacks.push_back({std::move(dc.state), std::move(dc.saved), dc.inPath, nullptr});  // no EMF+ player yet
  DcState fresh;
  SelectStockDefaults(fresh);
  fresh.bitmap = dc.playbacks.back().state.bitmap;  // a memory DC keeps its surface
  fresh.playbackBase = base;
  fresh.metaRgn = std::move(visible);
  dc.state = std::move(fresh);
  dc.saved.clear();
  dc.inPath = false;
  RefreshEffectiveClip(dc);
}

void EndPlayback(DC& dc) {
  if (dc.playbacks.empty()) return;
  PlaybackFrame frame = std::move(dc.playbacks.back());
  dc.playbacks.pop_back();
  dc.state = std::move(frame.state);
  dc.saved = std::move(frame.saved);
  dc.inPath = frame.inPath;
  RefreshEffectiveClip(dc);
}

HDC RegisterDC(std::unique_ptr<DC> dc) {
  if (!dc) return nullptr;
  // A DC always holds a pen, a brush, a font and a palette.
  DcState defaults;
  SelectStockDefaults(defaults);
  if (!dc->state.pen) dc->state.pen = defaults.pen;
  if (!dc->state.brush) dc->state.brush = defaults.brush;
  if (!dc->state.font) dc->state.font = defaults.font;
  if (!dc->state.palette) dc->state.palette = defaults.palette;
  RefreshEffectiveClip(*dc);
  return DwordToHandle<HDC>(DcTable().Add(std::move(dc)));
}

DC* LookupDC(HDC hdc) { return DcTable().Peek(Token(hdc)); }

std::shared_ptr<DC> UnregisterDC(HDC hdc) { return DcTable().Remove(Token(hdc)); }

void ForEachLiveDC(void (*visit)(DC&, void*), void* context) {
  // A visitor may register DCs of its own; walk a snapshot of the table,
  // on the stack while it is short: every object deleted asks every DC.
  constexpr std::size_t kShort = 16;
  std::array<DC*, kShort> few;
  std::vector<DC*> many;
  std::size_t count = 0;
  DcTable().ForEach([&](DC& dc) {
    if (count == kShort) many.assign(few.begin(), few.end());
    if (count < kShort) few[count] = &dc;
    else many.push_back(&dc);
    ++count;
  });
  DC* const* live = count <= kShort ? few.data() : many.data();
  for (std::size_t i = 0; i < count; ++i) visit(*live[i], context);
}

std::vector<std::uint8_t> DibParts::Packed() const {
  std::vector<std::uint8_t> packed(info.begin(), info.end());
  packed.insert(packed.end(), bits.begin(), bits.end());
  return packed;
}

int PathPointsOut(const Path& path, const Matrix& toLogical, POINT* points, BYTE* types, int count) {
  std::vector<POINT> pts;
  std::vector<BYTE> kinds;
  std::size_t at = 0;
  for (Path::Verb verb : path.verbs()) {
    auto add = [&](BYTE kind) {
      const PointF p = toLogical.Map(path.points()[at++]);
      pts.push_back({LONG(std::lround(p.x)), LONG(std::lround(p.y))});
      kinds.push_back(kind);
    };
    switch (verb) {
      case Path::kMove: add(PT_MOVETO); break;
      case Path::kLine: add(PT_LINETO); break;
      case Path::kCubic: for (int i = 0; i < 3; ++i) add(PT_BEZIERTO); break;
      case Path::kClose: if (!kinds.empty()) kinds.back() |= PT_CLOSEFIGURE; break;
    }
  }
  const int n = int(pts.size());
  if (count == 0) return n;
  if (count < n || !points || !types) return -1;
  std::copy(pts.begin(), pts.end(), points);
  std::copy(kinds.begin(), kinds.end(), types);
  return n;
}

}  // namespace gdi
