#include "platform/gdi/emfplus/player.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>
#include <cstring>

#include "platform/gdi/emf/emf_records.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/emfplus/gdi_calls.h"
#include "platform/gdi/render/renderer.h"

namespace gdi::emfplus {
namespace {

namespace r = record;

std::atomic<bool> gDrawGdiCopy{false};
thread_local const StringFilter* tStringFilter = nullptr;
thread_local std::size_t tUnreadRecords = 0;

// Record flags.
constexpr std::uint16_t kColorBrush = 0x8000;  // S: the brush field holds an ARGB colour
constexpr std::uint16_t kCompressed = 0x4000;  // C: 16-bit integer coordinates
constexpr std::uint16_t kClosedOrWinding = 0x2000;  // L (DrawLines), W (FillClosedCurve), A (append transforms)
constexpr std::uint16_t kRelative = 0x0800;    // P: relative points
constexpr std::uint32_t kNoFormat = 0xFFFFFFFF;
constexpr std::uint32_t kStringNoWrap = 0x1000, kStringNoClip = 0x4000;  // StringFormat flags

// A region that holds every device point a picture can reach.
Region Infinite() {
  constexpr LONG kFar = 1 << 28;
  return Region(RECTL{-kFar, -kFar, kFar, kFar});
}

PointF Add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF Sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF Mul(PointF a, double s) { return {a.x * s, a.y * s}; }

COLORREF OverWhite(Argb c) { return gdi::OverWhite(RgbOf(c), AlphaOf(c)); }

Path RectPath(const RectF& r) {
  Path p;
  p.MoveTo({r.x, r.y});
  p.LineTo({r.x + r.w, r.y});
  p.LineTo({r.x + r.w, r.y + r.h});
  p.LineTo({r.x, r.y + r.h});
  p.Close();
  return p;
}

// The part of the ellipse in `box` from `start` through `sweep` degrees
// (clockwise, y down), as Bezier pieces of at most a quarter turn. GDI+
// measures the angles on the ellipse itself, not on its circle.
void AddArc(Path& p, const RectF& box, double start, double sweep, bool moveFirst) {
  const double a = box.w / 2, b = box.h / 2;
  const PointF c{box.x + a, box.y + b};
  auto parametric = [&](double degrees) {
    const double t = degrees * std::numbers::pi / 180;
    double u = std::atan2(a * std::sin(t), b * std::cos(t));
    // Keep whole turns: the angle may run past 360.
    const double turns = std::floor((t + std::numbers::pi) / (2 * std::numbers::pi));
    return u + turns * 2 * std::numbers::pi;
  };
  sweep = std::clamp(sweep, -360.0, 360.0);
  double t0 = parametric(start), t1 = std::abs(sweep) >= 360 ? t0 + (sweep > 0 ? 2 : -2) * std::numbers::pi
                                                              : parametric(start + sweep);
  if (sweep > 0 && t1 < t0) t1 += 2 * std::numbers::pi;
  if (sweep < 0 && t1 > t0) t1 -= 2 * std::numbers::pi;
  auto at = [&](double t) { return PointF{c.x + a * std::cos(t), c.y + b * std::sin(t)}; };
  if (moveFirst) p.MoveTo(at(t0));
  else p.LineTo(at(t0));
  const int pieces = std::max(1, int(std::ceil(std::abs(t1 - t0) / (std::numbers::pi / 2) - 1e-9)));
  const double step = (t1 - t0) / pieces, k = 4.0 / 3 * std::tan(step / 4);
  for (int i = 0; i < pieces; ++i) {
    const double u0 = t0 + i * step, u1 = u0 + step;
    const PointF p0 = at(u0), p3 = at(u1);
    const PointF d0{-a * std::sin(u0), b * std::cos(u0)}, d1{-a * std::sin(u1), b * std::cos(u1)};
    p.CubicTo(Add(p0, Mul(d0, k)), Sub(p3, Mul(d1, k)), p3);
  }
}

Path EllipsePath(const RectF& box) {
  Path p;
  AddArc(p, box, 0, 360, true);
  p.Close();
  return p;
}

// A cardinal spline through `pts`: segments [offset, offset + segments).
Path CurvePath(const std::vector<PointF>& pts, double tension, bool closed, std::size_t offset = 0,
               std::size_t segments = SIZE_MAX) {
  Path p;
  const std::size_t n = pts.size();
  if (n < 2) return p;
  const double k = tension / 3;
  auto point = [&](std::ptrdiff_t i) {
    if (closed) return pts[std::size_t((i % std::ptrdiff_t(n) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
    return pts[std::size_t(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))];
  };
  const std::size_t total = closed ? n : n - 1;
  if (offset >= total) return p;
  const std::size_t last = std::min(total, segments == SIZE_MAX ? total : offset + segments);
  p.MoveTo(pts[offset]);
  for (std::size_t s = offset; s < last; ++s) {
    const auto i = std::ptrdiff_t(s);
    const PointF p0 = point(i), p1 = point(i + 1);
    p.CubicTo(Add(p0, Mul(Sub(p1, point(i - 1)), k)), Sub(p1, Mul(Sub(point(i + 2), p0), k)), p1);
  }
  if (closed) p.Close();
  return p;
}

Path Polyline(const std::vector<PointF>& pts, bool close) {
  Path p;
  for (std::size_t i = 0; i < pts.size(); ++i) i ? p.LineTo(pts[i]) : p.MoveTo(pts[i]);
  if (close && !pts.empty()) p.Close();
  return p;
}

int CapOf(int cap) {
  switch (cap) {
    case 1: return PS_ENDCAP_SQUARE;
    case 2: return PS_ENDCAP_ROUND;
    default: return PS_ENDCAP_FLAT;  // flat, triangle, anchors and custom caps (drawn on their own)
  }
}

int JoinOf(int join) {
  switch (join) {
    case 1: return PS_JOIN_BEVEL;
    case 2: return PS_JOIN_ROUND;
    default: return PS_JOIN_MITER;
  }
}

// Stripes of a hatch in pixels of the recording device: their direction,
// their period and how many pixels wide each is (across a row or column).
struct HatchLines {
  // Down: from top left to bottom right; up: from bottom left to top right.
  enum Direction { kNone, kHorizontal, kVertical, kDown, kUp } direction = kNone;
  double period = 8, width = 1;
};

// GDI+'s 53 hatch styles: GDI's six line styles; the lighter, darker,
// narrower and wider line styles and the small grid as stripes of their own
// (GDI's lines of the same direction in a WMF); the dashed ones as GDI's
// lines; dotted and textured ones as their share of foreground ink.
struct HatchLook {
  int style;        // HS_* (for stripes: where they cannot be drawn), or -1 for a mixed solid
  double ink = 0.5;  // the foreground's share of a mixed solid
  std::array<HatchLines, 2> lines{};
};
HatchLook HatchOf(int style) {
  static constexpr double kPercent[] = {0.05, 0.10, 0.20, 0.25, 0.30, 0.40, 0.50, 0.60, 0.70, 0.75, 0.80, 0.90};
  using L = HatchLines;
  // Light: twice as close as GDI's; dark: as close and twice as wide; wide:
  // GDI's spacing, three wide; narrow: four times as close.
  static constexpr std::pair<int, HatchLines> kStriped[] = {
      {18, {L::kDown, 4, 1}},       {19, {L::kUp, 4, 1}},         {20, {L::kDown, 4, 2}},
      {21, {L::kUp, 4, 2}},         {22, {L::kDown, 8, 3}},       {23, {L::kUp, 8, 3}},
      {24, {L::kVertical, 4, 1}},   {25, {L::kHorizontal, 4, 1}}, {26, {L::kVertical, 2, 1}},
      {27, {L::kHorizontal, 2, 1}}, {28, {L::kVertical, 4, 2}},   {29, {L::kHorizontal, 4, 2}},
  };
  if (style >= 0 && style <= 5) return {style};
  if (style >= 6 && style <= 17) return {-1, kPercent[style - 6]};
  for (const auto& [striped, lines] : kStriped) {
    if (style != striped) continue;
    const int gdi = lines.direction == L::kDown       ? HS_FDIAGONAL
                    : lines.direction == L::kUp       ? HS_BDIAGONAL
                    : lines.direction == L::kVertical ? HS_VERTICAL
                                                      : HS_HORIZONTAL;
    return {gdi, 0.5, {lines}};
  }
  switch (style) {
    case 48: return {HS_CROSS, 0.5, {HatchLines{L::kHorizontal, 4, 1}, HatchLines{L::kVertical, 4, 1}}};  // small grid
    case 30: return {HS_FDIAGONAL};
    case 31: return {HS_BDIAGONAL};
    case 33: return {HS_VERTICAL};
    case 32: return {HS_HORIZONTAL};
    case 41: case 43: case 46: return {HS_CROSS};
    case 44: case 51: return {HS_DIAGCROSS};
    default: return {-1, 0.5};
  }
}

// The stripes over the pattern-space box (l, t)-(r, b), one closed figure
// each, through pixel centres as GDI+'s pixels are; false when there would be
// too many to draw.
bool AddStripes(Path& out, const HatchLines& lines, double l, double t, double r, double b) {
  constexpr double kMaxStripes = 20000;
  const bool diagonal = lines.direction == HatchLines::kDown || lines.direction == HatchLines::kUp;
  // The stripes' offsets: y for horizontal ones, x for vertical ones, x - y
  // (down) or x + y (up) for diagonal ones.
  double lo = 0, hi = 0;
  switch (lines.direction) {
    case HatchLines::kHorizontal: lo = t, hi = b; break;
    case HatchLines::kVertical: lo = l, hi = r; break;
    case HatchLines::kDown: lo = l - b, hi = r - t; break;
    case HatchLines::kUp: lo = l + t, hi = r + b; break;
    case HatchLines::kNone: return true;
  }
  const double first = std::floor(lo / lines.period) - 1, last = std::ceil(hi / lines.period) + 1;
  if (!(last - first <= kMaxStripes)) return false;
  for (double k = first; k <= last; ++k) {
    const double a = k * lines.period - (diagonal ? 0.5 : 0), z = a + lines.width;
    switch (lines.direction) {
      case HatchLines::kHorizontal: out.Append(RectPath({l, a, r - l, z - a})); break;
      case HatchLines::kVertical: out.Append(RectPath({a, t, z - a, b - t})); break;
      case HatchLines::kDown:  // x = y + offset
        out.Append(Polyline({{t + a, t}, {t + z, t}, {b + z, b}, {b + a, b}}, true));
        break;
      case HatchLines::kUp:  // x = offset - y
        out.Append(Polyline({{a - t, t}, {z - t, t}, {z - b, b}, {a - b, b}}, true));
        break;
      case HatchLines::kNone: break;
    }
  }
  return true;
}

// The box (l, t)-(r, b) mapped by `m`: the bounds of its four corners.
void MappedBox(const Matrix& m, double l, double t, double r, double b, double& ml, double& mt, double& mr,
               double& mb) {
  ml = mt = 1e300, mr = mb = -1e300;
  for (PointF corner : {PointF{l, t}, PointF{r, t}, PointF{l, b}, PointF{r, b}}) {
    const PointF p = m.Map(corner);
    ml = std::min(ml, p.x), mt = std::min(mt, p.y), mr = std::max(mr, p.x), mb = std::max(mb, p.y);
  }
}

// A striped hatch's stripes over the device path's box, in device space;
// none when they would be too many to draw.
std::optional<Path> StripesOver(const Path& device, const HatchLook& look, const Matrix& patternToDevice) {
  double l, t, r, b, pl, pt, pr, pb;
  Matrix toPattern;
  if (!device.Bounds(l, t, r, b) || !patternToDevice.Invert(toPattern)) return std::nullopt;
  MappedBox(toPattern, l, t, r, b, pl, pt, pr, pb);
  Path stripes;
  for (const HatchLines& lines : look.lines)
    if (!AddStripes(stripes, lines, pl, pt, pr, pb)) return std::nullopt;
  stripes.Transform(patternToDevice);
  return stripes;
}

Argb Mix(Argb a, Argb b, double share) {  // share of a
  auto c = [&](int shift) {
    const double x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    return Argb(std::lround(x * share + y * (1 - share))) << shift;
  };
  return c(24) | c(16) | c(8) | c(0);
}

// A gradient's colour at t (0..1 inside one period); the stops are in order.
Argb StopColor(const std::vector<ColorStop>& stops, double t) {
  if (stops.empty()) return 0;
  const auto after =
      std::upper_bound(stops.begin(), stops.end(), t, [](double v, const ColorStop& s) { return v < s.position; });
  if (after == stops.begin()) return stops.front().color;
  if (after == stops.end()) return stops.back().color;
  const ColorStop& a = after[-1];
  const double span = after->position - a.position;
  return Mix(after->color, a.color, span > 0 ? (t - a.position) / span : 1);
}

ShadingVertex Vertex(PointF p, Argb c) {
  const COLORREF v = OverWhite(c);
  return {p, GetRValue(v) / 255.0, GetGValue(v) / 255.0, GetBValue(v) / 255.0};
}

Path RegionPath(const Region& region) {
  Path p;
  for (const RECTL& r : region.rects()) p.AddRect(r, Matrix{});
  return p;
}

// The figures of a path as point lists, curves flattened.
struct Figure {
  std::vector<PointF> points;
  bool closed = false;
};
std::vector<Figure> Figures(const Path& path) {
  std::vector<Figure> out;
  const Path flat = path.Flattened(0.05);
  std::size_t pi = 0;
  for (Path::Verb v : flat.verbs()) {
    if (v == Path::kMove) out.push_back({{flat.points()[pi++]}, false});
    else if (v == Path::kLine && !out.empty()) out.back().points.push_back(flat.points()[pi++]);
    else if (v == Path::kClose && !out.empty()) out.back().closed = true;
    else if (v == Path::kCubic) pi += 3;
    else if (v == Path::kLine) ++pi;
  }
  std::erase_if(out, [](const Figure& f) { return f.points.size() < 2; });
  return out;
}

// Moves an open end back along its figure by `inset`, as a cap with a base
// inset draws the line only up to its base.
void Retract(std::vector<PointF>& pts, bool atEnd, double inset) {
  if (!(inset > 0) || pts.size() < 2) return;
  PointF& tip = atEnd ? pts.back() : pts.front();
  const PointF next = atEnd ? pts[pts.size() - 2] : pts[1];
  const PointF d = Sub(next, tip);
  const double len = std::hypot(d.x, d.y);
  if (len > 0) tip = Add(tip, Mul(d, std::min(inset, len * 0.999) / len));
}

// The path with each open figure closed.
Path ClosedFigures(const Path& path) {
  Path out;
  std::size_t pi = 0;
  const auto& pts = path.points();
  for (Path::Verb v : path.verbs()) {
    switch (v) {
      case Path::kMove: out.Close(), out.MoveTo(pts[pi++]); break;
      case Path::kLine: out.LineTo(pts[pi++]); break;
      case Path::kCubic: out.CubicTo(pts[pi], pts[pi + 1], pts[pi + 2]), pi += 3; break;
      case Path::kClose: out.Close(); break;
    }
  }
  out.Close();
  return out;
}

// A symmetric compound line: bands across the stroke, as fractions of its
// width from one side (0) to the other (1), in pairs. Each band is drawn as
// the ring of distances from the line's centre it spans, which for arrays
// symmetric about the centre, as drawing programs write them, is exact and
// keeps the joins and caps of the stroke.
Path CompoundArea(const Path& device, const Stroke& stroke, const std::vector<double>& bands) {
  auto within = [&](double halfWidth) {
    Stroke part = stroke;
    part.width = 2 * halfWidth;
    part.dashes.clear();
    return Region::FromPath(StrokeOutline(device, part, false), WINDING);
  };
  Region area;
  for (std::size_t i = 0; i + 1 < bands.size(); i += 2) {
    const double a = (std::clamp(bands[i], 0.0, 1.0) - 0.5) * stroke.width;
    const double b = (std::clamp(bands[i + 1], 0.0, 1.0) - 0.5) * stroke.width;
    const double outer = std::max(std::abs(a), std::abs(b));
    const double inner = (a < 0) != (b < 0) ? 0 : std::min(std::abs(a), std::abs(b));
    if (!(outer > inner)) continue;
    Region ring = within(outer);
    if (inner > 0) ring = Region::Combine(ring, within(inner), RGN_DIFF);
    area = Region::Combine(area, ring, RGN_OR);
  }
  return RegionPath(area);
}

// Whether a compound array reads the same from either side of the line.
bool Symmetric(const std::vector<double>& bands) {
  for (std::size_t i = 0, j = bands.size(); i < j--; ++i)
    if (std::abs(bands[i] + bands[j] - 1) > 1e-6) return false;
  return bands.size() % 2 == 0;
}

// A figure's points moved sideways by `d` (left of the travel positive),
// corners mitred up to `miterLimit` half-widths and bevelled beyond.
std::vector<PointF> OffsetFigure(const std::vector<PointF>& pts, bool closed, double d, double miterLimit) {
  const std::size_t n = pts.size();
  auto normal = [&](std::size_t i) {  // of the segment from point i to the next
    const PointF v = Sub(pts[(i + 1) % n], pts[i]);
    const double len = std::hypot(v.x, v.y);
    return PointF{v.y / len, -v.x / len};
  };
  std::vector<PointF> out;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    const bool first = i == 0 && !closed, last = i + 1 == n && !closed;
    const PointF n1 = last ? normal(i - 1) : normal(i);
    const PointF n0 = first ? n1 : normal((i + n - 1) % n);
    const double cosine = n0.x * n1.x + n0.y * n1.y, denom = 1 + cosine;
    if (denom < 1e-9 || std::sqrt(2 / denom) > miterLimit) {
      out.push_back(Add(pts[i], Mul(n0, d)));
      out.push_back(Add(pts[i], Mul(n1, d)));
    } else {
      out.push_back(Add(pts[i], Mul(Add(n0, n1), d / denom)));
    }
  }
  return out;
}

// An asymmetric compound line: each band the strip between its two edges'
// offsets of every figure, so that a band off the centre stays on its side.
// Fractions run across the stroke from its left (0) to its right (1), seen
// along the line's direction.
Path OffsetBands(const Path& device, double width, double miterLimit, const std::vector<double>& bands) {
  Path out;
  for (Figure& f : Figures(device)) {
    auto same = [](PointF a, PointF b) { return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9; };
    f.points.erase(std::unique(f.points.begin(), f.points.end(), same), f.points.end());
    if (f.closed && f.points.size() > 1 && same(f.points.front(), f.points.back())) f.points.pop_back();
    if (f.points.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < bands.size(); i += 2) {
      const double a = (0.5 - std::clamp(bands[i], 0.0, 1.0)) * width;
      const double b = (0.5 - std::clamp(bands[i + 1], 0.0, 1.0)) * width;
      if (!(std::abs(a - b) > 0)) continue;
      std::vector<PointF> near = OffsetFigure(f.points, f.closed, a, miterLimit);
      const std::vector<PointF> far = OffsetFigure(f.points, f.closed, b, miterLimit);
      if (f.closed) {
        // Two rings the other way round: the strip between them.
        out.Append(Polyline(far, true));
        std::reverse(near.begin(), near.end());
        out.Append(Polyline(near, true));
      } else {
        near.insert(near.end(), far.rbegin(), far.rend());
        out.Append(Polyline(near, true));
      }
    }
  }
  return out;
}

}  // namespace

void SetDrawGdiCopy(bool gdiCopy) { gDrawGdiCopy = gdiCopy; }

ScopedStringFilter::ScopedStringFilter(StringFilter filter) : filter_(std::move(filter)), previous_(tStringFilter) {
  tStringFilter = &filter_;
}
ScopedStringFilter::~ScopedStringFilter() { tStringFilter = previous_; }
bool DrawsGdiCopy() { return gDrawGdiCopy; }

namespace {
// The player of the DC's innermost playback, made at its first EMF+
// comment (`create`: `hdc` names `dc`); null when the DC does not play EMF+
// (the GDI copy chosen, a DC without a device).
Player* PlayerOf(DC* dc, HDC hdc, bool create) {
  if (!dc || dc->playbacks.empty()) return nullptr;
  const Player::Mode mode = dc->objectType == OBJ_ENHMETADC ? Player::Mode::kRecord
                            : dc->objectType == OBJ_METADC  ? Player::Mode::kGdiCalls
                                                            : Player::Mode::kDraw;
  // A copy of the picture keeps it whole, whichever drawing is chosen.
  if (gDrawGdiCopy && mode != Player::Mode::kRecord) return nullptr;
  PlaybackFrame& frame = dc->playbacks.back();
  if (!frame.emfPlus && create) {
    Device* device = dc->sink ? dc->sink->PaintDevice() : nullptr;
    if (!device && mode != Player::Mode::kGdiCalls) return nullptr;
    frame.emfPlus = std::make_shared<Player>(hdc, *dc, device, mode);
  }
  return frame.emfPlus.get();
}

void AppendRecord(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t flags,
                  std::span<const std::uint8_t> data) {
  const std::uint32_t dataSize = std::uint32_t(data.size()), size = 12 + ((dataSize + 3) & ~3u);
  const std::size_t at = out.size();
  out.resize(at + size, 0);
  std::memcpy(&out[at], &type, 2);
  std::memcpy(&out[at + 2], &flags, 2);
  std::memcpy(&out[at + 4], &size, 4);
  std::memcpy(&out[at + 8], &dataSize, 4);
  if (dataSize) std::memcpy(&out[at + 12], data.data(), dataSize);
}

void AppendSetWorldTransform(std::vector<std::uint8_t>& out, const Matrix& m) {
  const float v[6] = {float(m.m11), float(m.m12), float(m.m21), float(m.m22), float(m.dx), float(m.dy)};
  AppendRecord(out, r::kSetWorldTransform, 0, {reinterpret_cast<const std::uint8_t*>(v), sizeof v});
}
}  // namespace

bool PlayComment(HDC hdc, std::span<const std::uint8_t> data) {
  if (!IsEmfPlusComment(data)) return false;
  Player* player = PlayerOf(LookupDC(hdc), hdc, true);
  if (!player) return false;
  player->BeginComment();
  if (player->Recording()) {
    const std::vector<std::uint8_t> copy = player->PlayAndRetarget(data);
    GdiComment(hdc, UINT(copy.size()), copy.data());
    return true;
  }
  return player->DrawComment(data);
}

std::size_t TakeUnreadRecords() { return std::exchange(tUnreadRecords, 0); }

bool InReplacedGdiCopy(HDC hdc) {
  const Player* player = PlayerOf(LookupDC(hdc), hdc, false);
  return player && player->ReplacesGdiCopy();
}

bool SkipsGdiRecord(DC& dc, DWORD type) {
  // Asked for every record: a picture without EMF+ never made a player.
  if (dc.playbacks.empty() || !dc.playbacks.back().emfPlus) return false;
  if (type == EMR_HEADER || type == EMR_EOF || type == EMR_GDICOMMENT) return false;
  const Player* player = PlayerOf(&dc, nullptr, false);
  return player && player->GdiMuted();
}

Player::Player(HDC hdc, DC& dc, Device* device, Mode mode)
    : hdc_(hdc), dc_(dc), target_(device), recording_(mode == Mode::kRecord) {
  if (mode == Mode::kGdiCalls) {
    gdiCalls_ = std::make_unique<GdiCallDevice>(hdc, dc);
    target_ = gdiCalls_.get();
  }
  if (dc.state.metaRgn) baseClip_ = *dc.state.metaRgn;
}

Player::~Player() = default;

bool Player::DrawComment(std::span<const std::uint8_t> comment) {
  // A GDI recording of a dual picture keeps the GDI copy its writer made:
  // past the header, its comments are left to GDI.
  if (gdiCalls_ && headerSeen_ && dual_) return false;
  bool drawn = true, begun = false;
  const bool complete = ForEachRecord(comment, [&](const Record& rec) {
    if (gdiCalls_ && rec.type != r::kHeader) {
      if (dual_) {
        drawn = false;
        return false;
      }
      if (!begun) gdiCalls_->Begin();
      begun = true;
    }
    if (!Play(rec)) ++tUnreadRecords;
    return true;
  });
  if (!complete) ++tUnreadRecords;
  if (begun) gdiCalls_->End();
  return drawn;
}

Matrix Player::PageScale() const {
  const double sx = PixelsPerUnit(state_.pageUnit, dpiX_) * state_.pageScale;
  const double sy = PixelsPerUnit(state_.pageUnit, dpiY_) * state_.pageScale;
  return Matrix{sx, 0, 0, sy, 0, 0};
}

// EMF+ device pixels are the picture's device pixels: the header's dpi is
// the reference device's logical one, which need not match its millimetres.
Matrix Player::PageToDevice() const {
  if (measuring_) return PageScale();
  return PageScale().Then(base_ ? *base_ : dc_.state.playbackBase);
}

std::optional<CopiedString> Player::Copied(const Record& rec) {
  const auto* font = std::get_if<Font>(&objects_.At(rec.flags & 0xFF));
  if (!font) return std::nullopt;
  CopiedString out;
  out.family = font->family;
  Reader in(rec.data);
  if (rec.type == r::kDrawString) {
    in.Skip(8);
    const std::uint32_t length = in.U32();
    in.Skip(16);
    if (!in.HasArray(length, 2)) return std::nullopt;
    for (std::uint32_t i = 0; i < length; ++i) out.text += char16_t(in.U16());
  } else {
    in.U32();
    const std::uint32_t options = in.U32();
    in.U32();
    const std::uint32_t count = in.U32();
    // Glyph indices name no characters: only looked-up strings have text.
    if (!(options & 1) || !in.HasArray(count, 2)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) out.text += char16_t(in.U16());
  }
  // Where the string's glyphs land in the picture's device pixels.
  BoundsDevice bounds;
  Device* drawing = target_;
  target_ = &bounds;
  measuring_ = true;
  rec.type == r::kDrawString ? DrawString(rec) : DrawDriverString(rec);
  measuring_ = false;
  target_ = drawing;
  if (bounds.Empty()) return std::nullopt;
  out.box = bounds.Bounds();
  return out;
}

std::vector<std::uint8_t> Player::PlayAndRetarget(std::span<const std::uint8_t> comment) {
  const Matrix base = dc_.state.playbackBase;
  // A nested picture's records follow the GDI transform, which the copy
  // records in its own terms: they are copied as they are.
  const bool moved = nested_.empty() &&
                     !(base.m11 == 1 && base.m12 == 0 && base.m21 == 0 && base.m22 == 1 && base.dx == 0 && base.dy == 0);
  std::vector<std::uint8_t> out(comment.begin(), comment.begin() + 4);
  auto topLevel = [&] { return std::none_of(saved_.begin(), saved_.end(), [](const Saved& s) { return s.container; }); };
  // At the top level the world transform the copy holds is the picture's
  // followed by the move: world * page * base * page^-1.
  auto retargetedWorld = [&] {
    Matrix inverse;
    const Matrix page = PageScale();
    if (!page.Invert(inverse)) return state_.world;
    return state_.world.Then(page).Then(base).Then(inverse);
  };
  const bool complete = ForEachRecord(comment, [&](const Record& rec) {
    const bool top = topLevel();
    if (tStringFilter && (rec.type == r::kDrawString || rec.type == r::kDrawDriverString))
      if (auto copied = Copied(rec); copied && (*tStringFilter)(*copied)) return true;  // left out of the copy
    Play(rec);
    if (!moved || !top) {
      AppendRecord(out, rec.type, rec.flags, rec.data);
      return true;
    }
    switch (rec.type) {
      case r::kSetWorldTransform: case r::kResetWorldTransform: case r::kMultiplyWorldTransform:
      case r::kTranslateWorldTransform: case r::kScaleWorldTransform: case r::kRotateWorldTransform:
        AppendSetWorldTransform(out, retargetedWorld());
        break;
      case r::kHeader: case r::kSetPageTransform: case r::kSetTSGraphics:
        AppendRecord(out, rec.type, rec.flags, rec.data);
        AppendSetWorldTransform(out, retargetedWorld());
        break;
      default:
        AppendRecord(out, rec.type, rec.flags, rec.data);
        break;
    }
    return true;
  });
  // What could not be read is kept as it was.
  if (!complete) return std::vector<std::uint8_t>(comment.begin(), comment.end());
  return out;
}

Matrix Player::WorldToDevice() const { return state_.world.Then(state_.containerBase).Then(PageToDevice()); }

double Player::WorldUnitsPer(int unit) const {
  if (unit == kUnitWorld) return 1;
  const double page = PixelsPerUnit(state_.pageUnit, dpiX_) * state_.pageScale;
  return page > 0 ? PixelsPerUnit(unit, dpiX_) / page : 1;
}

const Region* Player::Clip() {
  if (measuring_) return nullptr;
  if (!clipCacheValid_) {
    if (state_.clip && baseClip_) clipCache_ = Region::Combine(*state_.clip, *baseClip_, RGN_AND);
    else if (state_.clip) clipCache_ = state_.clip;
    else clipCache_ = baseClip_;
    clipCacheValid_ = true;
  }
  return clipCache_ ? &*clipCache_ : nullptr;
}

void Player::SetClip(std::optional<Region> clip) {
  state_.clip = std::move(clip);
  clipCacheValid_ = false;
}

void Player::CombineClip(int mode, const Region& area) {
  const Region current = state_.clip ? *state_.clip : Infinite();
  switch (mode) {
    case 0: SetClip(area); break;
    case 1: SetClip(Region::Combine(current, area, RGN_AND)); break;
    case 2: SetClip(Region::Combine(current, area, RGN_OR)); break;
    case 3: SetClip(Region::Combine(current, area, RGN_XOR)); break;
    case 4: SetClip(Region::Combine(current, area, RGN_DIFF)); break;
    case 5: SetClip(Region::Combine(area, current, RGN_DIFF)); break;
    default: break;
  }
}

std::optional<Region> Player::DeviceRegion(const RegionNode& node, const Matrix& m) const {
  switch (node.kind) {
    case RegionNode::kRect: {
      Path p = RectPath(node.rect);
      p.Transform(m);
      return Region::FromPath(p, ALTERNATE);
    }
    case RegionNode::kPath: {
      Path p = node.path;
      p.Transform(m);
      return Region::FromPath(p, ALTERNATE);
    }
    case RegionNode::kEmpty: return Region();
    case RegionNode::kInfinite: return Infinite();
    default: break;
  }
  if (!node.left || !node.right) return std::nullopt;
  auto a = DeviceRegion(*node.left, m), b = DeviceRegion(*node.right, m);
  if (!a || !b) return std::nullopt;
  switch (node.kind) {
    case RegionNode::kAnd: return Region::Combine(*a, *b, RGN_AND);
    case RegionNode::kOr: return Region::Combine(*a, *b, RGN_OR);
    case RegionNode::kXor: return Region::Combine(*a, *b, RGN_XOR);
    case RegionNode::kExclude: return Region::Combine(*a, *b, RGN_DIFF);
    case RegionNode::kComplement: return Region::Combine(*b, *a, RGN_DIFF);
    default: return std::nullopt;
  }
}

std::optional<Brush> Player::BrushOf(const Record& rec, std::uint32_t id) const {
  if (rec.flags & kColorBrush) {
    Brush b;
    b.color = id;
    lastBrush_ = b;
    return b;
  }
  if (const auto* b = std::get_if<Brush>(&objects_.At(id))) {
    lastBrush_ = *b;
    return *b;
  }
  unread_ = true;
  return std::nullopt;
}

const Pen* Player::PenOf(std::uint32_t id) const {
  const Pen* pen = std::get_if<Pen>(&objects_.At(id));
  if (!pen) unread_ = true;
  else lastPen_ = id;
  return pen;
}

// ---- Paint ----------------------------------------------------------------------------------

void Player::Paint(const Record& rec, bool fill, std::uint32_t id, const Path& world, int fillMode) {
  if (fill) {
    if (auto brush = BrushOf(rec, id)) FillWorld(world, fillMode, *brush);
  } else if (const Pen* pen = PenOf(id)) {
    StrokeWorld(world, *pen);
  }
}

void Player::FillWorld(const Path& world, int fillMode, const Brush& brush) {
  Path device = world;
  device.Transform(WorldToDevice());
  FillDevice(device, fillMode, brush);
}

void Player::FillDevice(const Path& path, int fillMode, const Brush& brush) {
  if (path.Empty()) return;
  Fill fill;
  switch (brush.kind) {
    case Brush::Kind::kSolid:
      if (AlphaOf(brush.color) == 0) return;
      fill.color = RgbOf(brush.color);
      fill.alpha = AlphaOf(brush.color);
      break;
    case Brush::Kind::kHatch: {
      // Hatch cells are eight pixels of the recording device.
      Matrix cell = Matrix{}.Then(PageToDevice());
      const double sx = std::hypot(cell.m11, cell.m12) / std::max(1e-9, PixelsPerUnit(state_.pageUnit, dpiX_) * state_.pageScale);
      const double sy = std::hypot(cell.m21, cell.m22) / std::max(1e-9, PixelsPerUnit(state_.pageUnit, dpiY_) * state_.pageScale);
      fill.patternToDevice = Matrix{sx, 0, 0, sy, 0, 0};
      const HatchLook look = HatchOf(brush.hatch);
      // A WMF holds GDI's hatches only, and clips nothing.
      if (look.lines[0].direction != HatchLines::kNone && !gdiCalls_)
        if (auto stripes = StripesOver(path, look, fill.patternToDevice))
          return FillStripes(path, fillMode, brush, *stripes);
      if (look.style < 0) {
        Brush mixed;
        mixed.color = Mix(brush.color, brush.background, look.ink);
        return FillDevice(path, fillMode, mixed);
      }
      fill.kind = Fill::kHatch;
      fill.hatch = look.style;
      fill.color = RgbOf(brush.color);
      fill.alpha = AlphaOf(brush.color);
      fill.opaqueBackground = AlphaOf(brush.background) != 0;
      fill.background = OverWhite(brush.background);
      break;
    }
    case Brush::Kind::kTexture:
      if (!brush.texture) return;
      fill.kind = Fill::kPattern;
      fill.pattern = brush.texture;
      fill.patternToDevice = brush.transform.Then(WorldToDevice());
      break;
    case Brush::Kind::kLinearGradient:
    case Brush::Kind::kPathGradient:
      return FillGradient(path, fillMode, brush);
  }
  target_->FillPath(path, fillMode, fill, Clip(), R2_COPYPEN);
}

namespace {
// A path gradient with preset colours, blend factors or focus scales: rings
// between copies of the boundary scaled about the centre, from the boundary
// (t = 0) to the focus copy (t = 1), broken at every stop so that the
// colours between are linear as GDI+ makes them; inside the focus copy, the
// colour of t = 1.
template <class EdgeColor, class Triangle>
void PathGradientRings(const Brush& brush, const Matrix& toDevice, const Matrix& toBrush,
                       const std::vector<PointF>& figure, const std::vector<std::size_t>& indices,
                       const EdgeColor& edgeColor, const Triangle& triangle) {
  std::vector<double> breaks{0, 1};
  if (brush.presetColors)
    for (const ColorStop& s : brush.stops) breaks.push_back(s.position);
  for (auto [position, factor] : brush.blend) breaks.push_back(position);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  auto factorAt = [&](double t) {
    if (brush.blend.empty()) return t;
    const auto after = std::upper_bound(brush.blend.begin(), brush.blend.end(), t,
                                        [](double v, const std::pair<double, double>& b) { return v < b.first; });
    if (after == brush.blend.begin()) return after->second;
    if (after == brush.blend.end()) return brush.blend.back().second;
    const auto& a = after[-1];
    const double span = after->first - a.first;
    return span > 0 ? a.second + (after->second - a.second) * (t - a.first) / span : after->second;
  };
  auto colorAt = [&](std::size_t vertex, double t) {
    if (brush.presetColors) return StopColor(brush.stops, t);
    return Mix(brush.centerColor, edgeColor(indices[vertex]), factorAt(t));
  };
  const PointF c = brush.center;
  auto at = [&](std::size_t vertex, double t) {
    const PointF p = toBrush.Map(figure[vertex]);
    const double sx = 1 - t * (1 - brush.focusX), sy = 1 - t * (1 - brush.focusY);
    return toDevice.Map({c.x + (p.x - c.x) * sx, c.y + (p.y - c.y) * sy});
  };
  const std::size_t n = figure.size();
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
    const double t0 = breaks[k], t1 = breaks[k + 1];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      const ShadingVertex a0 = Vertex(at(i, t0), colorAt(i, t0)), b0 = Vertex(at(j, t0), colorAt(j, t0));
      const ShadingVertex a1 = Vertex(at(i, t1), colorAt(i, t1)), b1 = Vertex(at(j, t1), colorAt(j, t1));
      triangle(a0, b0, b1);
      triangle(a0, b1, a1);
    }
  }
  if (brush.focusX > 0 || brush.focusY > 0) {
    const ShadingVertex middle = Vertex(toDevice.Map(c), colorAt(0, 1));
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      triangle(middle, Vertex(at(i, 1), colorAt(i, 1)), Vertex(at(j, 1), colorAt(j, 1)));
    }
  }
}
}  // namespace

// A striped hatch: its background, then its stripes (device space) inside the shape.
void Player::FillStripes(const Path& path, int fillMode, const Brush& brush, const Path& stripes) {
  if (AlphaOf(brush.background) != 0) {
    Brush background;
    background.color = brush.background;
    FillDevice(path, fillMode, background);
  }
  if (AlphaOf(brush.color) == 0) return;
  Region inside = Region::FromPath(path, fillMode);
  if (const Region* clip = Clip()) inside = Region::Combine(inside, *clip, RGN_AND);
  if (inside.Empty()) return;
  Fill ink;
  ink.color = RgbOf(brush.color);
  ink.alpha = AlphaOf(brush.color);
  target_->FillPath(stripes, WINDING, ink, &inside, R2_COPYPEN);
}

// Gradients are shaded in Gouraud triangles inside the shape: strips across
// a linear gradient's axis (one per stop interval and period), a fan from a
// path gradient's centre to its boundary.
void Player::FillGradient(const Path& path, int fillMode, const Brush& brush) {
  Region area = Region::FromPath(path, fillMode);
  if (const Region* clip = Clip()) area = Region::Combine(area, *clip, RGN_AND);
  if (area.Empty()) return;
  const Matrix toDevice = brush.transform.Then(WorldToDevice());
  Shading shading;
  shading.kind = Shading::kTriangles;
  auto triangle = [&](ShadingVertex a, ShadingVertex b, ShadingVertex c) {
    shading.vertices.insert(shading.vertices.end(), {a, b, c});
  };

  if (brush.kind == Brush::Kind::kLinearGradient) {
    Matrix toBrush;
    double l, t, rr, b;
    if (!toDevice.Invert(toBrush) || !path.Bounds(l, t, rr, b) || !(std::abs(brush.rect.w) > 0)) {
      Brush solid;
      solid.color = brush.stops.empty() ? brush.color : brush.stops.front().color;
      return FillDevice(path, fillMode, solid);
    }
    double u0, v0, u1, v1;
    MappedBox(toBrush, l, t, rr, b, u0, v0, u1, v1);
    auto tOf = [&](double u) { return (u - brush.rect.x) / brush.rect.w; };
    auto uOf = [&](double tt) { return brush.rect.x + tt * brush.rect.w; };
    double ta = tOf(u0), tb = tOf(u1);
    if (ta > tb) std::swap(ta, tb);
    const bool clamp = brush.wrap == 4, flip = brush.wrap == 1 || brush.wrap == 3;
    auto colorAt = [&](double tt) {
      if (clamp) return StopColor(brush.stops, std::clamp(tt, 0.0, 1.0));
      const double period = std::floor(tt);
      double f = tt - period;
      if (flip && std::fmod(std::abs(period), 2.0) == 1) f = 1 - f;
      return StopColor(brush.stops, f);
    };
    // Breaks at every stop of every period the shape spans, or evenly
    // spaced when periods or stops are too many to list.
    std::vector<double> breaks{ta, tb};
    constexpr double kMaxBreaks = 4096;
    if ((tb - ta + 1) * 2 * double(brush.stops.size()) <= kMaxBreaks) {
      for (double period = std::floor(ta); period <= tb; ++period)
        for (const ColorStop& s : brush.stops)
          for (double pos : {period + s.position, period + 1 - s.position})
            if (pos > ta && pos < tb) breaks.push_back(pos);
    } else {
      for (int i = 1; i < 1024; ++i) breaks.push_back(ta + (tb - ta) * i / 1024);
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
      const double a = breaks[i], bb = breaks[i + 1], eps = (bb - a) * 1e-6;
      const Argb ca = colorAt(a + eps), cb = colorAt(bb - eps);
      const PointF p00 = toDevice.Map({uOf(a), v0}), p10 = toDevice.Map({uOf(bb), v0});
      const PointF p01 = toDevice.Map({uOf(a), v1}), p11 = toDevice.Map({uOf(bb), v1});
      triangle(Vertex(p00, ca), Vertex(p10, cb), Vertex(p11, cb));
      triangle(Vertex(p00, ca), Vertex(p11, cb), Vertex(p01, ca));
    }
  } else {
    Path boundary = brush.boundary;
    boundary.Transform(toDevice);
    const bool polygon = std::none_of(boundary.verbs().begin(), boundary.verbs().end(),
                                      [](Path::Verb v) { return v == Path::kCubic; });
    const Path flat = polygon ? boundary : boundary.Flattened(0.5);
    const PointF centre = toDevice.Map(brush.center);
    std::vector<PointF> figure;
    std::size_t pointIndex = 0, pi = 0;
    auto edgeColor = [&](std::size_t i) {
      if (brush.surrounding.empty()) return brush.centerColor;
      return polygon && i < brush.surrounding.size() ? brush.surrounding[i] : brush.surrounding[0];
    };
    std::vector<std::size_t> indices;
    const bool rings = brush.presetColors || !brush.blend.empty() || brush.focusX > 0 || brush.focusY > 0;
    Matrix toBrush;
    auto flush = [&] {
      if (figure.size() > 1 && rings && toDevice.Invert(toBrush))
        PathGradientRings(brush, toDevice, toBrush, figure, indices, edgeColor, triangle);
      else
        for (std::size_t i = 0; i < figure.size() && figure.size() > 1; ++i) {
          const std::size_t j = (i + 1) % figure.size();
          triangle(Vertex(centre, brush.centerColor), Vertex(figure[i], edgeColor(indices[i])),
                   Vertex(figure[j], edgeColor(indices[j])));
        }
      figure.clear();
      indices.clear();
    };
    for (Path::Verb v : flat.verbs()) {
      if (v == Path::kMove) flush();
      if (v == Path::kMove || v == Path::kLine) {
        figure.push_back(flat.points()[pi++]);
        indices.push_back(pointIndex++);
      } else if (v == Path::kCubic) {
        pi += 3;
      }
    }
    flush();
  }
  if (!shading.vertices.empty()) target_->FillShading(shading, &area);
}

void Player::StrokeWorld(const Path& world, const Pen& pen) {
  const Matrix toDevice = WorldToDevice();
  const double capWidth = pen.width * WorldUnitsPer(pen.unit);
  auto inset = [&](int cap, const std::optional<CustomCap>& custom) {
    if (cap != 0xFF || !custom) return 0.0;
    return (custom->arrow ? custom->height : custom->baseInset) * custom->widthScale * capWidth;
  };
  const double startInset = inset(pen.startCap, pen.customStart), endInset = inset(pen.endCap, pen.customEnd);
  Path device;
  if (startInset > 0 || endInset > 0) {
    for (Figure& f : Figures(world)) {
      if (!f.closed) {
        Retract(f.points, false, startInset);
        Retract(f.points, true, endInset);
      }
      device.Append(Polyline(f.points, f.closed));
    }
  } else {
    device = world;
  }
  device.Transform(toDevice);
  if (device.Empty()) return;
  Stroke s;
  const double width = pen.width * WorldUnitsPer(pen.unit);
  Matrix penToDevice = pen.transform.Then(toDevice);
  penToDevice.dx = penToDevice.dy = 0;
  // Pens thinner than a pixel of the recording device draw one pixel wide.
  const Matrix plus = state_.world.Then(state_.containerBase);
  const double recorded = width * std::sqrt(std::abs(plus.Determinant())) *
                          PixelsPerUnit(state_.pageUnit, dpiX_) * state_.pageScale;
  const bool cosmetic = !(recorded >= 1);
  s.width = cosmetic ? 0 : width;
  s.penToDevice = cosmetic ? Matrix{} : penToDevice;
  s.join = JoinOf(pen.join);
  s.miterLimit = std::max(1.0, pen.miterLimit);
  static const std::vector<double> kStyles[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  const std::vector<double>& pattern =
      pen.dashStyle == 5 ? pen.dashes : pen.dashStyle >= 0 && pen.dashStyle < 5 ? kStyles[pen.dashStyle] : kStyles[0];
  // Dash lengths are in pen widths; a one-pixel pen's in pixels of the page.
  const double unit = cosmetic ? std::sqrt(std::abs(PageToDevice().Determinant())) / std::max(1e-9, PixelsPerUnit(state_.pageUnit, dpiX_) * state_.pageScale) : width;
  for (double d : pattern) s.dashes.push_back(d * unit);
  s.dashOffset = pen.dashOffset * unit;
  s.cap = CapOf(s.dashes.empty() ? pen.endCap : pen.dashCap == 2 ? 2 : 0);

  if (pen.compound.size() >= 2 && !cosmetic) {
    if (Symmetric(pen.compound)) {
      FillDevice(CompoundArea(device, s, pen.compound), WINDING, pen.brush);
    } else {
      const double scale = std::sqrt(std::abs(s.penToDevice.Determinant()));
      FillDevice(OffsetBands(device, s.width * scale, s.miterLimit, pen.compound), WINDING, pen.brush);
    }
  } else if (pen.brush.kind == Brush::Kind::kSolid) {
    if (AlphaOf(pen.brush.color) == 0) return;
    s.color = RgbOf(pen.brush.color);
    s.alpha = AlphaOf(pen.brush.color);
    target_->StrokePath(device, s, Clip(), R2_COPYPEN);
  } else {
    FillDevice(StrokeOutline(device, s), WINDING, pen.brush);
  }
  DrawCaps(world, pen, toDevice);
}

// Anchor and custom caps: shapes in cap space (x across the line, y out of
// its end, one unit a pen width) placed at each open end.
void Player::DrawCaps(const Path& world, const Pen& pen, const Matrix& toDevice) {
  auto capShape = [&](int cap, const std::optional<CustomCap>& custom, Path& fill, Path& line) {
    if (cap == 0xFF && custom) {
      if (custom->arrow) {
        const double w = custom->width / 2, h = custom->height;
        Path p;
        p.MoveTo({-w, -h});
        p.LineTo({0, 0});
        p.LineTo({w, -h});
        if (custom->middleInset != 0) p.LineTo({0, -h + custom->middleInset});
        p.Close();
        (custom->filled ? fill : line) = p;
      } else {
        fill = custom->fill;
        line = custom->line;
      }
      return;
    }
    switch (cap) {
      case 0x11: fill = RectPath({-1.5, -1.5, 3, 3}); break;            // square anchor
      case 0x12: fill = EllipsePath({-2, -2, 4, 4}); break;              // round anchor
      case 0x13: fill = Polyline({{0, -2}, {2, 0}, {0, 2}, {-2, 0}}, true); break;  // diamond anchor
      case 0x14: fill = Polyline({{-2, -4}, {0, 0}, {2, -4}}, true); break;  // arrow anchor
      case 3: fill = Polyline({{-0.5, 0}, {0, 0.5}, {0.5, 0}}, true); break;  // triangle
      default: break;
    }
  };
  Path startFill, startLine, endFill, endLine;
  capShape(pen.startCap, pen.customStart, startFill, startLine);
  capShape(pen.endCap, pen.customEnd, endFill, endLine);
  if (startFill.Empty() && startLine.Empty() && endFill.Empty() && endLine.Empty()) return;
  const double width = std::max(pen.width * WorldUnitsPer(pen.unit), 1e-9);
  auto place = [&](PointF at, PointF from, const Path& fill, const Path& line, const std::optional<CustomCap>& custom) {
    if (fill.Empty() && line.Empty()) return;
    PointF dir = Sub(at, from);
    const double len = std::hypot(dir.x, dir.y);
    if (!(len > 0)) return;
    const double scale = width * (custom ? custom->widthScale : 1);
    dir = Mul(dir, 1 / len);
    // Cap x runs to the right of the outward direction, cap y along it.
    const Matrix capToWorld{-dir.y * scale, dir.x * scale, dir.x * scale, dir.y * scale, at.x, at.y};
    const Matrix capToDevice = capToWorld.Then(toDevice);
    if (!fill.Empty()) {
      Path p = fill;
      p.Transform(capToDevice);
      FillDevice(p, WINDING, pen.brush);
    }
    if (!line.Empty() && pen.brush.kind == Brush::Kind::kSolid) {
      Path p = line;
      p.Transform(capToDevice);
      Stroke s;
      s.width = width;
      Matrix lin = toDevice;
      lin.dx = lin.dy = 0;
      s.penToDevice = lin;
      s.color = RgbOf(pen.brush.color);
      s.alpha = AlphaOf(pen.brush.color);
      target_->StrokePath(p, s, Clip(), R2_COPYPEN);
    }
  };
  for (const Figure& f : Figures(world)) {
    if (f.closed) continue;
    place(f.points.front(), f.points[1], startFill, startLine, pen.customStart);
    place(f.points.back(), f.points[f.points.size() - 2], endFill, endLine, pen.customEnd);
  }
}

// ---- Text -----------------------------------------------------------------------------------

namespace {
// The logical font GDI+ text is matched with: a large em, scaled down later.
constexpr double kLayoutEm = 1024;

ResolvedFont Resolve(const Font& font) {
  LOGFONTW lf{};
  lf.lfHeight = -LONG(kLayoutEm);
  lf.lfWeight = (font.style & 1) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (font.style & 2) ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::size_t n = std::min<std::size_t>(font.family.size(), LF_FACESIZE - 1);
  for (std::size_t i = 0; i < n; ++i) lf.lfFaceName[i] = font.family[i];
  return ResolveFont(lf);
}
}  // namespace

void Player::Glyphs(const Font& font, const Brush& brush, const std::u16string& text,
                    const std::vector<PointF>& origins, bool glyphIndices, const Matrix& extra,
                    std::vector<std::uint32_t> glyphs) {
  const ResolvedFont rf = Resolve(font);
  if (!rf.face || origins.empty()) return;
  const double em = font.emSize * WorldUnitsPer(font.unit);
  const double scale = rf.Scale() * em / kLayoutEm;
  const Matrix toDevice = extra.Then(WorldToDevice());
  if (glyphs.empty()) {
    TextLayout layout = LayoutText(rf, text, glyphIndices);
    glyphs = std::move(layout.glyphs);
  }
  GlyphRun run;
  run.face = rf.face;
  const double slant = rf.synthesizeItalic ? 0.21 : 0;
  const PointF x = toDevice.MapVector({scale * rf.widthScale, 0}), y = toDevice.MapVector({-slant * scale, -scale});
  run.fontToDevice = Matrix{x.x, x.y, y.x, y.y, 0, 0};
  const std::size_t n = std::min(glyphs.size(), origins.size());
  run.glyphs.assign(glyphs.begin(), glyphs.begin() + std::ptrdiff_t(n));
  for (std::size_t i = 0; i < n; ++i) run.origins.push_back(toDevice.Map(origins[i]));
  if (!glyphIndices) run.text = text.substr(0, n);
  const Argb color = brush.kind == Brush::Kind::kSolid ? brush.color
                     : brush.stops.empty()             ? brush.color
                                                       : brush.stops.front().color;
  if (AlphaOf(color) == 0) return;
  run.color = RgbOf(color);
  run.alpha = AlphaOf(color);
  run.synthesizeBold = rf.synthesizeBold;
  target_->DrawGlyphs(run, Clip());
}

void Player::DrawString(const Record& rec) {
  Reader in(rec.data);
  const std::uint32_t brushId = in.U32(), formatId = in.U32(), length = in.U32();
  std::vector<RectF> rects;
  if (!ReadRects(in, 1, false, rects) || !in.HasArray(length, 2)) return Unread();
  std::u16string text(length, u'\0');
  for (auto& c : text) c = in.U16();
  const auto* font = std::get_if<Font>(&objects_.At(rec.flags & 0xFF));
  auto brush = BrushOf(rec, brushId);
  if (!font || !brush) return Unread();
  StringFormat format;
  if (formatId != kNoFormat)
    if (const auto* f = std::get_if<StringFormat>(&objects_.At(formatId))) format = *f;
  const RectF box = rects[0];

  const ResolvedFont rf = Resolve(*font);
  if (!rf.face) return;
  const double em = font->emSize * WorldUnitsPer(font->unit), k = em / kLayoutEm;
  const double ascent = rf.ascent * k, lineHeight = (rf.ascent + rf.descent + rf.externalLeading) * k;
  const double lead = format.leadingMargin * em, trail = format.trailingMargin * em;
  const bool wrap = box.w > 0 && !(format.flags & kStringNoWrap);
  const double room = box.w - lead - trail;

  // Lines: the text's own breaks, then words wrapped to the box.
  struct Line { std::u16string text; double width; };
  std::vector<Line> lines;
  auto widthOf = [&](std::u16string_view s) { return LayoutText(rf, s).width * k; };
  std::u16string current;
  double currentWidth = 0;  // of `current`, word by word: long texts stay linear
  auto flush = [&] {
    while (!current.empty() && current.back() == u' ') current.pop_back();
    lines.push_back({current, widthOf(current)});
    current.clear();
    currentWidth = 0;
  };
  std::u16string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'&' && format.hotkeyPrefix != 0) {
      if (i + 1 < text.size() && text[i + 1] == u'&') cleaned += text[++i];
      continue;
    }
    if (c != u'\r' && c != 0) cleaned += c;
  }
  std::size_t i = 0;
  while (i <= cleaned.size()) {
    if (i == cleaned.size() || cleaned[i] == u'\n') {
      flush();
      if (i == cleaned.size()) break;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < cleaned.size() && cleaned[end] != u' ' && cleaned[end] != u'\n') ++end;
    while (end < cleaned.size() && cleaned[end] == u' ') ++end;
    const std::u16string word = cleaned.substr(i, end - i);
    const double wordWidth = wrap ? widthOf(word) : 0;
    if (wrap && !current.empty() && currentWidth + wordWidth > room + 1e-6) flush();
    current += word;
    currentWidth += wordWidth;
    i = end;
  }

  // The layout box clips the lines unless the format says otherwise.
  std::optional<std::optional<Region>> unclipped;
  if (!measuring_ && box.w > 0 && box.h > 0 && !(format.flags & kStringNoClip)) {
    unclipped = state_.clip;
    Path p = RectPath(box);
    p.Transform(WorldToDevice());
    CombineClip(1, Region::FromPath(p, WINDING));
  }
  const double total = lineHeight * double(lines.size());
  double y = box.y;
  if (format.lineAlign == 1) y = box.h > 0 ? box.y + (box.h - total) / 2 : box.y - total / 2;
  if (format.lineAlign == 2) y = box.h > 0 ? box.y + box.h - total : box.y - total;
  for (const Line& line : lines) {
    double x = box.x + lead;
    if (format.align == 1) x = box.w > 0 ? box.x + (box.w - line.width) / 2 : box.x - line.width / 2;
    if (format.align == 2) x = box.w > 0 ? box.x + box.w - trail - line.width : box.x - line.width;
    const TextLayout layout = LayoutText(rf, line.text);
    std::vector<PointF> origins;
    double at = x;
    for (double advance : layout.advances) {
      origins.push_back({at, y + ascent});
      at += advance * k;
    }
    Glyphs(*font, *brush, line.text, origins, false, Matrix{}, layout.glyphs);
    // Underline and strike-out: bars as long as the line, from the face's metrics.
    auto bar = [&](double aboveBaseline, double thickness) {
      const double s = rf.Scale() * k;
      thickness = std::max(thickness, 1.0) * s;
      FillWorld(RectPath({x, y + ascent - aboveBaseline * s - thickness / 2, line.width, thickness}), WINDING, *brush);
    };
    if (font->style & 4) bar(-rf.face->UnderlinePosition(), rf.face->UnderlineThickness());
    if (font->style & 8) bar(rf.face->StrikeoutPosition(), rf.face->StrikeoutThickness());
    y += lineHeight;
  }
  if (unclipped) SetClip(std::move(*unclipped));
}

void Player::DrawDriverString(const Record& rec) {
  Reader in(rec.data);
  const std::uint32_t brushId = in.U32(), options = in.U32(), matrixPresent = in.U32(), count = in.U32();
  if (!in.HasArray(count, 10)) return Unread();
  std::vector<std::uint16_t> codes(count);
  for (auto& g : codes) g = in.U16();
  std::vector<PointF> positions;
  const bool realized = options & 4;
  if (!ReadPoints(in, realized ? std::min<std::uint32_t>(count, 1) : count, false, false, positions)) return Unread();
  if (realized) in.Skip(std::uint64_t(count - std::min<std::uint32_t>(count, 1)) * 8);
  Matrix extra;
  if (matrixPresent) {
    extra = Matrix{in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32()};
    if (!in.ok()) extra = Matrix{};
  }
  const auto* font = std::get_if<Font>(&objects_.At(rec.flags & 0xFF));
  auto brush = BrushOf(rec, brushId);
  if (!font || !brush || positions.empty()) return Unread();
  const bool lookup = options & 1;
  std::u16string text(codes.begin(), codes.end());
  std::vector<std::uint32_t> glyphs;
  if (lookup) {
    glyphs = LayoutText(Resolve(*font), text).glyphs;
  } else {
    glyphs.assign(codes.begin(), codes.end());
  }
  if (realized) {
    // Only the first position: the others follow the advances.
    const ResolvedFont rf = Resolve(*font);
    const double k = font->emSize * WorldUnitsPer(font->unit) / kLayoutEm;
    const TextLayout layout = LayoutText(rf, text, !lookup);
    for (std::size_t i = 1; i < glyphs.size(); ++i)
      positions.push_back({positions.back().x + (i - 1 < layout.advances.size() ? layout.advances[i - 1] * k : 0),
                           positions.back().y});
  }
  Glyphs(*font, *brush, lookup ? text : std::u16string(), positions, !lookup, extra, glyphs);
}

// ---- Images ---------------------------------------------------------------------------------

void Player::DrawImage(const Record& rec) {
  // An effect serialized before a drawing applies to that drawing only.
  const std::optional<ImageEffect> effect = std::exchange(effect_, std::nullopt);
  Reader in(rec.data);
  const std::uint32_t attributesId = in.U32();
  in.U32();  // source unit: pixels in every picture seen
  std::vector<RectF> src;
  if (!ReadRects(in, 1, false, src)) return Unread();
  PointF dest[3];
  if (rec.type == r::kDrawImage) {
    std::vector<RectF> d;
    if (!ReadRects(in, 1, rec.flags & kCompressed, d)) return Unread();
    dest[0] = {d[0].x, d[0].y}, dest[1] = {d[0].x + d[0].w, d[0].y}, dest[2] = {d[0].x, d[0].y + d[0].h};
  } else {
    const std::uint32_t count = in.U32();
    std::vector<PointF> pts;
    if (count != 3 || !ReadPoints(in, 3, rec.flags & kCompressed, rec.flags & kRelative, pts)) return Unread();
    std::copy(pts.begin(), pts.end(), dest);
  }
  const auto* image = std::get_if<ImageObject>(&objects_.At(rec.flags & 0xFF));
  if (!image) return Unread();
  if (!image->metafile.empty()) return DrawMetafile(*image, src[0], dest);
  if (!image->bitmap) return;
  const auto* attributes = std::get_if<ImageAttributes>(&objects_.At(attributesId));
  if (effect && effect->kind != ImageEffect::Kind::kUnapplied)
    return DrawBitmap(ApplyImageEffect(*effect, *image->bitmap), src[0], dest, attributes);
  DrawBitmap(*image->bitmap, src[0], dest, attributes);
}

namespace {
// The map of a source rectangle's corners onto three destination points
// (top-left, top-right, bottom-left); false for an empty source.
bool SourceToDestination(const RectF& s, const PointF dest[3], Matrix& m) {
  if (!(std::abs(s.w) > 0) || !(std::abs(s.h) > 0)) return false;
  m.m11 = (dest[1].x - dest[0].x) / s.w, m.m12 = (dest[1].y - dest[0].y) / s.w;
  m.m21 = (dest[2].x - dest[0].x) / s.h, m.m22 = (dest[2].y - dest[0].y) / s.h;
  m.dx = dest[0].x - m.m11 * s.x - m.m21 * s.y;
  m.dy = dest[0].y - m.m12 * s.x - m.m22 * s.y;
  return std::isfinite(m.Determinant()) && std::isfinite(m.dx) && std::isfinite(m.dy);
}
// Tiles drawn for a wrapping image at most: beyond, the image is drawn once.
constexpr double kMaxTiles = 4096;
}  // namespace

void Player::DrawBitmap(const Image& bitmap, const RectF& s, const PointF dest[3], const ImageAttributes* attributes) {
  Matrix m;
  if (!SourceToDestination(s, dest, m) || bitmap.width <= 0 || bitmap.height <= 0) return;
  const Matrix toDevice = m.Then(WorldToDevice());
  const double w = bitmap.width, h = bitmap.height;
  const bool whole = s.x <= 0 && s.y <= 0 && s.x + s.w >= w && s.y + s.h >= h;
  // A WMF clips nothing: its tiles would spill past the source rectangle.
  const bool tiled = attributes && attributes->wrap != 4 && !gdiCalls_;
  const Region* clip = Clip();
  std::optional<Region> part;
  if (!whole || tiled) {
    Path box = RectPath(s);
    box.Transform(toDevice);
    part = Region::FromPath(box, WINDING);
    if (clip) part = Region::Combine(*part, *clip, RGN_AND);
    clip = &*part;
  }
  if (!tiled) {
    // Clamped: the source beyond the bitmap shows the clamp colour.
    const bool beyond = s.x < 0 || s.y < 0 || s.x + s.w > w || s.y + s.h > h;
    if (attributes && beyond && AlphaOf(attributes->clampColor) != 0) {
      Path outside = RectPath(s);
      outside.Transform(toDevice);
      Path inside = RectPath({0, 0, w, h});
      inside.Transform(toDevice);
      Region rest = Region::Combine(Region::FromPath(outside, WINDING), Region::FromPath(inside, WINDING), RGN_DIFF);
      if (clip) rest = Region::Combine(rest, *clip, RGN_AND);
      Brush clamp;
      clamp.color = attributes->clampColor;
      FillDevice(RegionPath(rest), WINDING, clamp);
    }
    target_->DrawImage(bitmap, toDevice, clip);
    return;
  }
  // Tiled: copies of the bitmap cover the source rectangle, mirrored in
  // every other column or row as the wrap mode says.
  const double x0 = std::floor(std::min(s.x, s.x + s.w) / w), x1 = std::ceil(std::max(s.x, s.x + s.w) / w);
  const double y0 = std::floor(std::min(s.y, s.y + s.h) / h), y1 = std::ceil(std::max(s.y, s.y + s.h) / h);
  if (!((x1 - x0) * (y1 - y0) <= kMaxTiles)) {
    target_->DrawImage(bitmap, toDevice, clip);
    return;
  }
  const int wrap = attributes->wrap;
  const bool flipX = wrap == 1 || wrap == 3, flipY = wrap == 2 || wrap == 3;
  for (double ty = y0; ty < y1; ++ty)
    for (double tx = x0; tx < x1; ++tx) {
      const bool mx = flipX && std::fmod(std::abs(tx), 2.0) == 1, my = flipY && std::fmod(std::abs(ty), 2.0) == 1;
      const Matrix tile{mx ? -1.0 : 1.0, 0, 0, my ? -1.0 : 1.0, tx * w + (mx ? w : 0), ty * h + (my ? h : 0)};
      target_->DrawImage(bitmap, tile.Then(toDevice), clip);
    }
}

namespace {
// The frame of a metafile image in the units of DrawImage's source
// rectangle: an EMF's frame in pixels of its reference device, a placeable
// WMF's box in its own units; none when the bytes do not say.
std::optional<RectF> MetafileBounds(const ImageObject& image) {
  const auto& b = image.metafile;
  if (image.metafileType >= 3) {
    ENHMETAHEADER h;
    if (b.size() < sizeof h) return std::nullopt;
    std::memcpy(&h, b.data(), sizeof h);
    if (h.szlMillimeters.cx <= 0 || h.szlMillimeters.cy <= 0 || h.szlDevice.cx <= 0 || h.szlDevice.cy <= 0)
      return std::nullopt;
    // Hundredths of a millimetre to reference pixels.
    const double kx = double(h.szlDevice.cx) / h.szlMillimeters.cx / 100;
    const double ky = double(h.szlDevice.cy) / h.szlMillimeters.cy / 100;
    const RECTL& f = h.rclFrame;
    return RectF{f.left * kx, f.top * ky, (double(f.right) - f.left) * kx, (double(f.bottom) - f.top) * ky};
  }
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  std::uint32_t key = 0;
  if (image.metafileType != 2 || b.size() < 14) return std::nullopt;
  std::memcpy(&key, b.data(), 4);
  if (key != kPlaceableKey) return std::nullopt;
  std::int16_t box[4];
  std::memcpy(box, b.data() + 6, sizeof box);
  return RectF{double(box[0]), double(box[1]), double(box[2]) - box[0], double(box[3]) - box[1]};
}
}  // namespace

// A metafile image plays on the DC itself, the part of its frame the source
// rectangle names onto the destination parallelogram, inside the EMF+ clip;
// an EMF+ one gets a player of its own.
void Player::DrawMetafile(const ImageObject& image, const RectF& src, const PointF dest[3]) {
  if (recording_) {
    // A recording keeps the image in its comment: only its place counts.
    Brush ink;
    FillWorld(Polyline({dest[0], dest[1], Add(dest[1], Sub(dest[2], dest[0])), dest[2]}, true), WINDING, ink);
    return;
  }
  HDC hdc = hdc_;
  HENHMETAFILE emf = nullptr;
  const auto* bytes = image.metafile.data();
  const UINT size = UINT(image.metafile.size());
  if (image.metafileType >= 3) {
    emf = SetEnhMetaFileBits(size, bytes);
  } else {
    // GDI+ writes the placeable header padded to 24 bytes, and leaves it out
    // of the size it states; the WMF's own header gives its length.
    UINT skip = 0;
    if (image.metafileType == 2)
      for (UINT header : {24u, 22u})
        if (size > header + 10 && bytes[header + 2] == 9 && bytes[header + 3] == 0) skip = header;
    if (size >= skip + 10) {
      DWORD words;
      std::memcpy(&words, bytes + skip + 6, 4);
      const UINT length = UINT(std::min<std::uint64_t>(std::uint64_t(words) * 2, size - skip));
      emf = SetWinMetaFileBits(length, bytes + skip, nullptr, nullptr);
    }
  }
  if (!emf) return;
  // World units to the DC's own device space (the playback base undone).
  Matrix base;
  const Matrix toOwnDevice =
      dc_.state.playbackBase.Invert(base) ? WorldToDevice().Then(base) : WorldToDevice();
  constexpr double kUnit = 10000;
  Matrix placeInWorld{(dest[1].x - dest[0].x) / kUnit, (dest[1].y - dest[0].y) / kUnit,
                      (dest[2].x - dest[0].x) / kUnit, (dest[2].y - dest[0].y) / kUnit, dest[0].x, dest[0].y};
  // A source rectangle that is not the whole frame: the frame placed so
  // that that part of it lands on the destination, the rest cut off.
  const std::optional<RectF> frame = MetafileBounds(image);
  Matrix srcToWorld;
  constexpr double kSlack = 0.5;
  const bool part = frame && SourceToDestination(src, dest, srcToWorld) &&
                    (src.x > frame->x + kSlack || src.y > frame->y + kSlack ||
                     src.x + src.w < frame->x + frame->w - kSlack || src.y + src.h < frame->y + frame->h - kSlack);
  if (part)
    placeInWorld = Matrix{frame->w / kUnit, 0, 0, frame->h / kUnit, frame->x, frame->y}.Then(srcToWorld);
  const XFORM xform = placeInWorld.Then(toOwnDevice).ToXform();
  const int saved = SaveDC(hdc);
  if (!gdiCalls_) {  // a WMF recording is not clipped (see GdiCallDevice)
    std::optional<Region> clip;
    if (const Region* current = Clip()) clip = *current;
    if (part) {
      Path box = Polyline({dest[0], dest[1], Add(dest[1], Sub(dest[2], dest[0])), dest[2]}, true);
      box.Transform(WorldToDevice());
      const Region inside = Region::FromPath(box, WINDING);
      clip = clip ? Region::Combine(*clip, inside, RGN_AND) : inside;
    }
    if (clip) {
      dc_.state.clip = dc_.state.clip ? Region::Combine(*dc_.state.clip, *clip, RGN_AND) : *clip;
      RefreshEffectiveClip(dc_);
    }
  }
  SetMapMode(hdc, MM_TEXT);
  SetWindowOrgEx(hdc, 0, 0, nullptr);
  SetViewportOrgEx(hdc, 0, 0, nullptr);
  SetGraphicsMode(hdc, GM_ADVANCED);
  SetWorldTransform(hdc, &xform);
  const RECT rect{0, 0, LONG(kUnit), LONG(kUnit)};
  PlayEnhMetaFile(hdc, emf, &rect);
  RestoreDC(hdc, saved);
  DeleteEnhMetaFile(emf);
}

// Terminal-server state: the graphics state but its clip (EmfPlusSetTSClip
// sets that), its transform straight to device pixels.
void Player::SetTSGraphics(Reader& in) {
  in.Skip(4 + 4 + 2 + 2);  // hints, compositing, rendering origin, text contrast, filter, pixel offset
  Matrix m{in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32()};
  if (!in.ok() || !std::isfinite(m.Determinant()) || !std::isfinite(m.dx) || !std::isfinite(m.dy)) return Unread();
  state_.world = m;
  state_.containerBase = Matrix{};
  state_.pageUnit = kUnitPixel;
  state_.pageScale = 1;
}

// Terminal-server clip: rectangles in device pixels, whole or compressed
// (each coordinate a difference from the previous rectangle's, in one or two bytes).
void Player::SetTSClip(const Record& rec, Reader& in) {
  const std::uint32_t count = rec.flags & 0x7FFF;
  const bool compressed = rec.flags & 0x8000;
  if (!in.HasArray(count, compressed ? 4 : 8)) return Unread();
  const Matrix toDevice = base_ ? *base_ : dc_.state.playbackBase;
  Region area;
  int previous[4] = {};
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    int c[4];
    for (int k = 0; k < 4; ++k) {
      if (!compressed) {
        c[k] = in.I16();
        continue;
      }
      const std::uint8_t first = in.U8();
      int delta = (first & 0x80) ? int(std::int8_t(first << 1) >> 1) : ((first & 0x7F) << 8) | in.U8();
      if (!(first & 0x80) && (delta & 0x4000)) delta -= 0x8000;
      c[k] = previous[k] + delta;
      previous[k] = c[k];
    }
    Path p = RectPath({double(c[0]), double(c[1]), double(c[2]) - c[0], double(c[3]) - c[1]});
    p.Transform(toDevice);
    area = Region::Combine(area, Region::FromPath(p, WINDING), RGN_OR);
  }
  if (!in.ok()) return Unread();
  SetClip(std::move(area));
}

// ---- Records --------------------------------------------------------------------------------

bool Player::Play(const Record& rec) {
  const RecordKind* kind = FindRecordKind(rec.type);
  if (!kind || rec.data.size() < kind->minData) return false;
  if (rec.type != r::kGetDC) gdiActive_ = false;
  unread_ = false;
  Reader in(rec.data);
  PlayRecord(rec, in);
  return in.ok() && !unread_;
}

void Player::PlayRecord(const Record& rec, Reader& in) {
  const bool compressed = rec.flags & kCompressed, relative = rec.flags & kRelative;
  auto points = [&](std::uint32_t count, std::vector<PointF>& out) {
    return ReadPoints(in, count, compressed, relative, out);
  };
  auto transformOp = [&](const Matrix& m) {
    // A: append (after the current transform); otherwise prepend.
    state_.world = (rec.flags & kClosedOrWinding) ? state_.world.Then(m) : m.Then(state_.world);
  };
  switch (rec.type) {
    case r::kHeader: {
      in.U32();  // version
      in.U32();  // flags: whether the reference device was a display
      const double dx = in.U32(), dy = in.U32();
      if (!headerSeen_) dual_ = rec.flags & 1;  // the record's flag: a GDI copy follows
      if (headerSeen_ && nested_.size() < kMaxNesting) {
        // A second header: an EMF+ picture that was played through GDI into
        // this one kept its records as they were, in its own device space,
        // which the GDI transform of that moment maps into this picture's.
        nested_.push_back({state_, saved_, dpiX_, dpiY_, base_});
        state_ = State{};
        saved_.clear();
        base_ = dc_.WorldToDevice();
        clipCacheValid_ = false;
      }
      if (dx > 0 && dx < 1e6) dpiX_ = dx;
      if (dy > 0 && dy < 1e6) dpiY_ = dy;
      headerSeen_ = true;
      return;
    }
    case r::kEndOfFile: {
      if (nested_.empty()) return;
      Nested& outer = nested_.back();
      state_ = std::move(outer.state);
      saved_ = std::move(outer.saved);
      dpiX_ = outer.dpiX, dpiY_ = outer.dpiY;
      base_ = outer.base;
      nested_.pop_back();
      clipCacheValid_ = false;
      return;
    }
    case r::kGetDC: gdiActive_ = true; return;
    case r::kObject: unread_ = !objects_.Define(rec); return;
    case r::kClear: {
      Brush b;
      b.color = in.U32();
      const Region* clip = Clip();
      if (clip) FillDevice(RegionPath(*clip), WINDING, b);
      return;
    }
    case r::kFillRects: case r::kDrawRects: {
      const std::uint32_t id = rec.type == r::kFillRects ? in.U32() : rec.flags & 0xFF;
      std::vector<RectF> rects;
      if (!ReadRects(in, in.U32(), compressed, rects)) return;
      Path p;
      for (const RectF& rc : rects) p.Append(RectPath(rc));
      return Paint(rec, rec.type == r::kFillRects, id, p, WINDING);
    }
    case r::kFillPolygon: {
      const std::uint32_t id = in.U32();
      std::vector<PointF> pts;
      if (!points(in.U32(), pts)) return;
      if (auto b = BrushOf(rec, id)) FillWorld(Polyline(pts, true), ALTERNATE, *b);
      return;
    }
    case r::kDrawLines: {
      std::vector<PointF> pts;
      if (!points(in.U32(), pts)) return;
      if (const Pen* pen = PenOf(rec.flags & 0xFF)) StrokeWorld(Polyline(pts, rec.flags & kClosedOrWinding), *pen);
      return;
    }
    case r::kFillEllipse: case r::kDrawEllipse: {
      const std::uint32_t id = rec.type == r::kFillEllipse ? in.U32() : rec.flags & 0xFF;
      std::vector<RectF> box;
      if (!ReadRects(in, 1, compressed, box)) return;
      return Paint(rec, rec.type == r::kFillEllipse, id, EllipsePath(box[0]), WINDING);
    }
    case r::kFillPie: case r::kDrawPie: case r::kDrawArc: {
      const std::uint32_t id = rec.type == r::kFillPie ? in.U32() : rec.flags & 0xFF;
      const double start = in.F32(), sweep = in.F32();
      std::vector<RectF> box;
      if (!ReadRects(in, 1, compressed, box) || !std::isfinite(start) || !std::isfinite(sweep)) return;
      Path p;
      const bool pie = rec.type != r::kDrawArc;
      if (pie) p.MoveTo({box[0].x + box[0].w / 2, box[0].y + box[0].h / 2});
      AddArc(p, box[0], start, sweep, !pie);
      if (pie) p.Close();
      return Paint(rec, rec.type == r::kFillPie, id, p, WINDING);
    }
    case r::kFillRegion: {
      const auto* region = std::get_if<std::shared_ptr<const RegionNode>>(&objects_.At(rec.flags & 0xFF));
      auto b = BrushOf(rec, in.U32());
      if (!region || !*region || !b) return;
      if (auto area = DeviceRegion(**region, WorldToDevice())) {
        if (const Region* clip = Clip()) area = Region::Combine(*area, *clip, RGN_AND);
        FillDevice(RegionPath(*area), WINDING, *b);
      }
      return;
    }
    case r::kFillPath: case r::kDrawPath: {
      const auto* path = std::get_if<Path>(&objects_.At(rec.flags & 0xFF));
      const std::uint32_t id = in.U32();
      if (path) Paint(rec, rec.type == r::kFillPath, id, *path, ALTERNATE);
      return;
    }
    case r::kFillClosedCurve: {
      const std::uint32_t id = in.U32();
      const double tension = in.F32();
      std::vector<PointF> pts;
      if (!points(in.U32(), pts) || !std::isfinite(tension)) return;
      if (auto b = BrushOf(rec, id))
        FillWorld(CurvePath(pts, tension, true), (rec.flags & kClosedOrWinding) ? WINDING : ALTERNATE, *b);
      return;
    }
    case r::kDrawClosedCurve: case r::kDrawCurve: {
      const double tension = in.F32();
      std::uint32_t offset = 0, segments = 0;
      if (rec.type == r::kDrawCurve) offset = in.U32(), segments = in.U32();
      std::vector<PointF> pts;
      if (!points(in.U32(), pts) || !std::isfinite(tension)) return;
      const Pen* pen = PenOf(rec.flags & 0xFF);
      if (!pen) return;
      if (rec.type == r::kDrawClosedCurve) StrokeWorld(CurvePath(pts, tension, true), *pen);
      else StrokeWorld(CurvePath(pts, tension, false, offset, segments), *pen);
      return;
    }
    case r::kDrawBeziers: {
      std::vector<PointF> pts;
      if (!points(in.U32(), pts) || pts.empty()) return;
      Path p;
      p.MoveTo(pts[0]);
      for (std::size_t i = 1; i + 2 < pts.size(); i += 3) p.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
      if (const Pen* pen = PenOf(rec.flags & 0xFF)) StrokeWorld(p, *pen);
      return;
    }
    case r::kDrawImage: case r::kDrawImagePoints: DrawImage(rec); return;
    case r::kDrawString: DrawString(rec); return;
    case r::kDrawDriverString: DrawDriverString(rec); return;

    case r::kSave: case r::kBeginContainerNoParams: {
      saved_.push_back({in.U32(), state_, rec.type == r::kBeginContainerNoParams});
      if (rec.type == r::kBeginContainerNoParams) {
        state_.containerBase = state_.world.Then(state_.containerBase);
        state_.world = Matrix{};
      }
      return;
    }
    case r::kBeginContainer: {
      std::vector<RectF> rects;
      if (!ReadRects(in, 2, false, rects)) return;
      const RectF& d = rects[0];
      const RectF& s = rects[1];
      saved_.push_back({in.U32(), state_, true});
      Matrix fit;
      if (std::abs(s.w) > 0 && std::abs(s.h) > 0) {
        // Source units (the flags' unit) scale like the page's.
        const double k = WorldUnitsPer(rec.flags & 0xFF);
        fit = Matrix{d.w / (s.w * k), 0, 0, d.h / (s.h * k), 0, 0};
        fit.dx = d.x - s.x * k * fit.m11;
        fit.dy = d.y - s.y * k * fit.m22;
        fit = Matrix{k, 0, 0, k, 0, 0}.Then(fit);
      }
      state_.containerBase = fit.Then(state_.world).Then(state_.containerBase);
      state_.world = Matrix{};
      return;
    }
    case r::kRestore: case r::kEndContainer: {
      const std::uint32_t index = in.U32();
      for (std::size_t k = saved_.size(); k-- > 0;) {
        if (saved_[k].index != index) continue;
        state_ = saved_[k].state;
        clipCacheValid_ = false;
        saved_.erase(saved_.begin() + std::ptrdiff_t(k), saved_.end());
        break;
      }
      return;
    }
    case r::kSetWorldTransform: {
      Matrix m{in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32()};
      state_.world = m;
      return;
    }
    case r::kResetWorldTransform: state_.world = Matrix{}; return;
    case r::kMultiplyWorldTransform: {
      transformOp(Matrix{in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32()});
      return;
    }
    case r::kTranslateWorldTransform: {
      const double dx = in.F32(), dy = in.F32();
      transformOp(Matrix{1, 0, 0, 1, dx, dy});
      return;
    }
    case r::kScaleWorldTransform: {
      const double sx = in.F32(), sy = in.F32();
      transformOp(Matrix{sx, 0, 0, sy, 0, 0});
      return;
    }
    case r::kRotateWorldTransform: {
      const double a = in.F32() * std::numbers::pi / 180;
      transformOp(Matrix{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0});
      return;
    }
    case r::kSetPageTransform: {
      const double scale = in.F32();
      if (std::isfinite(scale) && scale > 0) state_.pageScale = scale;
      state_.pageUnit = rec.flags & 0xFF;
      return;
    }
    case r::kResetClip: SetClip(std::nullopt); return;
    case r::kSetClipRect: {
      std::vector<RectF> rc;
      if (!ReadRects(in, 1, false, rc)) return;
      Path p = RectPath(rc[0]);
      p.Transform(WorldToDevice());
      CombineClip((rec.flags >> 8) & 0xF, Region::FromPath(p, WINDING));
      return;
    }
    case r::kSetClipPath: {
      const auto* path = std::get_if<Path>(&objects_.At(rec.flags & 0xFF));
      if (!path) return;
      Path p = *path;
      p.Transform(WorldToDevice());
      CombineClip((rec.flags >> 8) & 0xF, Region::FromPath(p, ALTERNATE));
      return;
    }
    case r::kSetClipRegion: {
      const auto* region = std::get_if<std::shared_ptr<const RegionNode>>(&objects_.At(rec.flags & 0xFF));
      if (!region || !*region) return;
      if (auto area = DeviceRegion(**region, WorldToDevice())) CombineClip((rec.flags >> 8) & 0xF, *area);
      return;
    }
    case r::kOffsetClip: {
      const double dx = in.F32(), dy = in.F32();
      if (!state_.clip || !std::isfinite(dx) || !std::isfinite(dy)) return;
      const PointF v = WorldToDevice().MapVector({dx, dy});
      Region moved = *state_.clip;
      moved.Offset(int(std::lround(std::clamp(v.x, -1e8, 1e8))), int(std::lround(std::clamp(v.y, -1e8, 1e8))));
      SetClip(std::move(moved));
      return;
    }
    case r::kStrokeFillPath: {
      // The path filled with the brush last used and outlined with the pen
      // last used: GDI+ has no current pen or brush of its own.
      const auto* path = std::get_if<Path>(&objects_.At(rec.flags & 0xFF));
      if (!path) return Unread();
      const Path closed = ClosedFigures(*path);
      if (lastBrush_) FillWorld(closed, ALTERNATE, *lastBrush_);
      if (const Pen* pen = lastPen_ ? PenOf(*lastPen_) : nullptr) StrokeWorld(closed, *pen);
      return;
    }
    case r::kSerializableObject:
      effect_ = ParseImageEffect(in);
      if (!effect_) Unread();
      return;
    case r::kSetTSGraphics: return SetTSGraphics(in);  // a palette may follow: no vector page needs it
    case r::kSetTSClip: return SetTSClip(rec, in);
    default:
      // Rendering hints and compositing change nothing a vector page shows.
      return;
  }
}

}  // namespace gdi::emfplus
