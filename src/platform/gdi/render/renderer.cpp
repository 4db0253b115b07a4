// The renderer's pens, brushes, shapes and paths. Geometry is built in a
// "frame" space and mapped to the device: in GM_COMPATIBLE that space is the
// DC's own device space, where rectangles lose their right and bottom edge and
// arcs run in the arc direction as seen on the device; in GM_ADVANCED it is
// logical space and the whole transform applies.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/gdi/render/renderer.h"

namespace gdi {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kKappa = 0.5522847498307936;  // cubic control distance of a quarter circle

PointF ToPoint(const POINTL& p) { return {double(p.x), double(p.y)}; }

Matrix LinearPart(Matrix m) {
  m.dx = m.dy = 0;
  return m;
}

POINTL RoundToLogical(const DC& dc, PointF device) {
  Matrix inverse;
  if (!dc.WorldToDevice().Invert(inverse)) return dc.state.curPos;
  PointF p = inverse.Map(device);
  return {LONG(std::lround(p.x)), LONG(std::lround(p.y))};
}

// How an appended path begins: its own move, a line to its start (the figure
// goes on to it), or nothing (it starts where `dst` already stands).
enum class Join { kMove, kLine, kSkip };

template <class Dst>
void AppendPath(Dst& dst, const Path& src, Join join) {
  std::size_t pi = 0;
  const auto& pts = src.points();
  for (std::size_t i = 0; i < src.verbs().size(); ++i) {
    switch (src.verbs()[i]) {
      case Path::kMove:
        if (i > 0 || join == Join::kMove)
          dst.MoveTo(pts[pi]);
        else if (join == Join::kLine)
          dst.LineTo(pts[pi]);
        ++pi;
        break;
      case Path::kLine: dst.LineTo(pts[pi++]); break;
      case Path::kCubic:
        dst.CubicTo(pts[pi], pts[pi + 1], pts[pi + 2]);
        pi += 3;
        break;
      case Path::kClose: dst.Close(); break;
    }
  }
}

// Elliptical arc through parametric angles (x = cx + a cos t, y = cy + b sin t)
// from `t0` over `sweep` radians, as cubics of at most a quarter turn each.
// The path must already stand at the arc's start point.
void AppendArc(Path& path, PointF c, double a, double b, double t0, double sweep) {
  int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (kPi / 2) - 1e-9)));
  double step = sweep / pieces;
  double h = 4.0 / 3.0 * std::tan(step / 4);
  auto at = [&](double t) { return PointF{c.x + a * std::cos(t), c.y + b * std::sin(t)}; };
  auto tangent = [&](double t) { return PointF{-a * std::sin(t), b * std::cos(t)}; };
  for (int i = 0; i < pieces; ++i) {
    double s = t0 + step * i, e = s + step;
    PointF p0 = at(s), p1 = at(e), d0 = tangent(s), d1 = tangent(e);
    path.CubicTo({p0.x + h * d0.x, p0.y + h * d0.y}, {p1.x - h * d1.x, p1.y - h * d1.y}, p1);
  }
}

void AppendRect(Path& path, double l, double t, double r, double b) {
  path.MoveTo({l, t});
  path.LineTo({r, t});
  path.LineTo({r, b});
  path.LineTo({l, b});
  path.Close();
}

// Adds the figure of `count` points (at least one) to `p`.
void AppendPoly(Path& p, const Matrix& m, const POINT* pts, std::size_t count, bool close) {
  p.MoveTo(m.Map(ToPoint(pts[0])));
  for (std::size_t i = 1; i < count; ++i) p.LineTo(m.Map(ToPoint(pts[i])));
  if (close) p.Close();
}

// The figures of a poly call, each of at least two points, in one path.
template <class Count>
Path PolyPolyPath(const DC& dc, const POINT* pts, const Count* counts, std::size_t polys, bool close) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < polys; ++i) total += std::size_t(counts[i]);
  Path p;
  p.Reserve(total + polys, total);
  const Matrix m = dc.WorldToDevice();
  for (std::size_t i = 0, at = 0; i < polys; at += std::size_t(counts[i]), ++i)
    AppendPoly(p, m, pts + at, std::size_t(counts[i]), close);
  return p;
}

// The figures of a poly call, mapped to the device as they are walked, in
// pieces of at most kPathPiecePoints points; only a longer figure is split.
// Calls of more points reach the device this way: their points stay in the
// caller's array, and only a piece at a time is in device units.
template <class Count>
class PolyPieces final : public PathPieces {
 public:
  PolyPieces(const Matrix& m, const POINT* pts, const Count* counts, std::size_t polys, std::size_t total, bool close)
      : PathPieces(total + (close ? polys : 0), total), m_(m), pts_(pts), counts_(counts), polys_(polys),
        close_(close) {}

  void Walk(const Piece& piece) const override {
    Path p;
    p.Reserve(kPathPiecePoints + 1, kPathPiecePoints);
    bool continues = false;  // of the piece being built
    auto flush = [&] {
      if (!p.Empty()) piece(p, continues);
      p.Clear();
    };
    for (std::size_t i = 0, at = 0; i < polys_; at += std::size_t(counts_[i]), ++i) {
      const std::size_t n = std::size_t(counts_[i]);
      if (p.points().size() + n > kPathPiecePoints) {
        flush();
        continues = false;
      }
      p.MoveTo(m_.Map(ToPoint(pts_[at])));
      for (std::size_t k = 1; k < n; ++k) {
        if (p.points().size() == kPathPiecePoints) {
          flush();
          continues = true;
          p.MoveTo(m_.Map(ToPoint(pts_[at + k - 1])));
        }
        p.LineTo(m_.Map(ToPoint(pts_[at + k])));
      }
      if (close_) p.Close();
    }
    flush();
  }

 private:
  Matrix m_;
  const POINT* pts_;
  const Count* counts_;
  std::size_t polys_;
  bool close_;
};

// Reference-screen dash lengths of the stock styles, in pixels.
std::vector<double> CosmeticDashes(UINT style) {
  switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    case PS_ALTERNATE: return {1, 1};
    default: return {};
  }
}
// Wide geometric pens scale their dashes with the width.
std::vector<double> GeometricDashes(UINT style) {
  switch (style) {
    case PS_DASH: return {3, 1};
    case PS_DOT: return {1, 1};
    case PS_DASHDOT: return {3, 1, 1, 1};
    case PS_DASHDOTDOT: return {3, 1, 1, 1, 1, 1};
    default: return {};
  }
}

GdiObject DefaultPen() {
  GdiObject o;
  o.type = OBJ_PEN;
  o.pen.logpen = {PS_SOLID, {0, 0}, RGB(0, 0, 0)};
  return o;
}
GdiObject DefaultBrush() {
  GdiObject o;
  o.type = OBJ_BRUSH;
  o.brush.logbrush = {BS_SOLID, RGB(255, 255, 255), 0};
  return o;
}

// A monochrome pattern takes the text colour for its dark bits and the
// background colour for its light bits, as a 1-bit bitmap brush does.
std::shared_ptr<const Image> Recolour(const Image& mono, COLORREF text, COLORREF bk) {
  auto out = std::make_shared<Image>(mono);
  out->encoded.clear();
  out->encodedKind = 0;
  auto argb = [](COLORREF c) {
    return 0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
  };
  for (std::uint32_t& p : out->pixels) {
    int luminance = int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
    p = luminance < 3 * 128 ? argb(text) : argb(bk);
  }
  out->hasAlpha = false;
  return out;
}

}  // namespace

std::optional<COLORREF> ResolveRop2(int rop2, COLORREF pen) {
  constexpr COLORREF kWhite = 0xFFFFFF;
  const COLORREF p = pen & kWhite, d = kWhite;
  COLORREF result;
  switch (rop2) {
    case R2_NOP: return std::nullopt;
    case R2_COPYPEN: return p;
    case R2_NOTCOPYPEN: return ~p & kWhite;
    case R2_BLACK: return COLORREF(0);
    case R2_WHITE: return kWhite;
    // The rest combine with the page, taken to be white.
    case R2_NOTMERGEPEN: result = ~(p | d); break;
    case R2_MASKNOTPEN: result = ~p & d; break;
    case R2_MASKPENNOT: result = p & ~d; break;
    case R2_NOT: result = ~d; break;
    case R2_XORPEN: result = p ^ d; break;
    case R2_NOTMASKPEN: result = ~(p & d); break;
    case R2_MASKPEN: result = p & d; break;
    case R2_NOTXORPEN: result = ~(p ^ d); break;
    case R2_MERGENOTPEN: result = ~p | d; break;
    case R2_MERGEPENNOT: result = p | ~d; break;
    case R2_MERGEPEN: result = p | d; break;
    default: return p;
  }
  result &= kWhite;
  if (result == d) return std::nullopt;
  return result;
}

double ReferenceScale(const DC& dc) { return dc.caps.logPixelsX > 0 ? dc.caps.logPixelsX / 96.0 : 1.0; }

// ---- Paint ---------------------------------------------------------------------

std::optional<Stroke> Renderer::PenStroke(const DC& dc) const {
  static const GdiObject kDefaultPen = DefaultPen();
  const PenObject& pen = dc.state.pen ? dc.state.pen->pen : kDefaultPen.pen;
  const UINT style = pen.style & PS_STYLE_MASK;
  if (style == PS_NULL) return std::nullopt;
  std::optional<COLORREF> color =
      ResolveRop2(dc.state.rop2, pen.extended ? pen.brush.lbColor : pen.logpen.lopnColor);
  if (!color) return std::nullopt;

  Stroke s;
  s.color = *color;
  s.miterLimit = dc.state.miterLimit;
  const double k = ReferenceScale(dc);
  const bool styled = style != PS_SOLID && style != PS_INSIDEFRAME;
  bool cosmetic;
  if (pen.extended) {
    cosmetic = (pen.style & PS_TYPE_MASK) == PS_COSMETIC;
  } else {
    // Old pens: width 0 is one pixel; styled pens are one pixel wide when
    // width <= 1 and solid when wider, as GDI draws them.
    cosmetic = pen.width == 0 || (styled && pen.width <= 1);
  }
  if (cosmetic) {
    s.width = 0;
  } else {
    s.width = pen.width;
    s.penToDevice = LinearPart(dc.WorldToDevice());
    // Wide pens take their ends and joins from the style, whether made by
    // ExtCreatePen or by CreatePen (a WMF's or an EMR_CREATEPEN's LOGPEN
    // carries the same bits); values GDI does not know draw round.
    const UINT cap = pen.style & PS_ENDCAP_MASK, join = pen.style & PS_JOIN_MASK;
    s.cap = int(cap == PS_ENDCAP_SQUARE || cap == PS_ENDCAP_FLAT ? cap : PS_ENDCAP_ROUND);
    s.join = int(join == PS_JOIN_BEVEL || join == PS_JOIN_MITER ? join : PS_JOIN_ROUND);
  }

  if (style == PS_USERSTYLE) {
    for (DWORD e : pen.styleEntries) s.dashes.push_back(cosmetic ? e * k : double(e));
  } else if (styled && cosmetic) {
    for (double d : CosmeticDashes(style)) s.dashes.push_back(d * k);
  } else if (styled && pen.extended) {
    for (double d : GeometricDashes(style)) s.dashes.push_back(d * s.width);
  }
  double total = 0;
  for (double d : s.dashes) total += d;
  if (total <= 0) s.dashes.clear();
  if (s.dashes.size() % 2 == 1) {  // an odd pattern repeats to make on/off pairs
    std::vector<double> twice = s.dashes;
    twice.insert(twice.end(), s.dashes.begin(), s.dashes.end());
    s.dashes = std::move(twice);
  }
  return s;
}

std::optional<Fill> Renderer::BrushFill(const DC& dc, const GdiObject* brush, int rop2) const {
  static const GdiObject kDefaultBrush = DefaultBrush();
  const BrushObject& b = brush ? brush->brush : kDefaultBrush.brush;
  Fill f;
  // Hatches and tiles keep their reference-screen size, anchored at the
  // brush origin (device units of the DC).
  const double k = ReferenceScale(dc);
  PointF origin = dc.state.playbackBase.Map(ToPoint(dc.state.brushOrg));
  f.patternToDevice = Matrix{k, 0, 0, k, origin.x, origin.y};
  switch (b.logbrush.lbStyle) {
    case BS_NULL: return std::nullopt;
    case BS_HATCHED: {
      std::optional<COLORREF> c = ResolveRop2(rop2, b.logbrush.lbColor);
      if (!c) return std::nullopt;
      f.kind = Fill::kHatch;
      f.color = *c;
      f.hatch = int(b.logbrush.lbHatch);
      if (f.hatch < HS_HORIZONTAL || f.hatch > HS_DIAGCROSS) f.hatch = HS_HORIZONTAL;
      f.opaqueBackground = dc.state.bkMode == OPAQUE;
      f.background = dc.state.bkColor;
      return f;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
    case BS_PATTERN8X8:
    case BS_DIBPATTERN8X8:
      if (b.pattern && b.pattern->width > 0 && b.pattern->height > 0 && rop2 != R2_BLACK && rop2 != R2_WHITE &&
          rop2 != R2_NOTCOPYPEN) {
        if (rop2 == R2_NOP) return std::nullopt;
        f.kind = Fill::kPattern;
        bool bitmapBrush = b.logbrush.lbStyle == BS_PATTERN || b.logbrush.lbStyle == BS_PATTERN8X8;
        f.pattern = bitmapBrush && b.pattern->monochrome
                        ? Recolour(*b.pattern, dc.state.textColor, dc.state.bkColor)
                        : b.pattern;
        return f;
      }
      [[fallthrough]];  // no usable tile: the brush's colour
    default: {
      std::optional<COLORREF> c = ResolveRop2(rop2, b.logbrush.lbColor);
      if (!c) return std::nullopt;
      f.color = *c;
      return f;
    }
  }
}

bool Renderer::InsideFramePen(const DC& dc) const {
  if (!dc.state.pen) return false;
  const PenObject& pen = dc.state.pen->pen;
  bool geometric = pen.extended ? (pen.style & PS_TYPE_MASK) == PS_GEOMETRIC : pen.width > 1;
  return geometric && (pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME;
}

// ---- Output --------------------------------------------------------------------

void Renderer::Paint(DC& dc, const Path* whole, const PathPieces* pieces, int fillMode, bool fill, bool stroke,
                     const GdiObject* brush, std::optional<int> rop2) {
  if (whole && whole->Empty()) return;
  std::optional<Fill> f;
  if (fill) f = BrushFill(dc, brush, rop2.value_or(dc.state.rop2));
  std::optional<Stroke> s;
  if (stroke) s = PenStroke(dc);
  if (!f && !s) return;
  const Region* clip = dc.EffectiveClip();
  auto draw = [&](const Fill* withFill, const Stroke* withStroke) {
    if (pieces) {
      device_.DrawPathPieces(*pieces, fillMode, withFill, withStroke, clip, dc.state.rop2);
    } else if (withFill && withStroke) {
      device_.FillStrokePath(*whole, fillMode, *withFill, *withStroke, clip, dc.state.rop2);
    } else if (withFill) {
      device_.FillPath(*whole, fillMode, *withFill, clip, dc.state.rop2);
    } else {
      device_.StrokePath(*whole, *withStroke, clip, dc.state.rop2);
    }
  };
  // Styled lines in OPAQUE mode fill their gaps with the background colour
  // first: a second stroke, so the fill goes on its own.
  const bool gaps = s && !s->dashes.empty() && dc.state.bkMode == OPAQUE;
  if (f && s && !gaps) return draw(&*f, &*s);
  if (f) draw(&*f, nullptr);
  if (!s) return;
  if (gaps) {
    Stroke background = *s;
    background.dashes.clear();
    background.color = dc.state.bkColor;
    draw(nullptr, &background);
  }
  draw(nullptr, &*s);
}

void Renderer::StrokeDevicePath(DC& dc, const Path& devicePath) {
  Paint(dc, &devicePath, nullptr, WINDING, false, true, nullptr);
}

void Renderer::FillDevicePath(DC& dc, const Path& devicePath, int fillMode, const GdiObject* brush,
                              std::optional<int> rop2) {
  Paint(dc, &devicePath, nullptr, fillMode, true, false, brush, rop2);
}

void Renderer::FillStrokeDevicePath(DC& dc, const Path& devicePath, int fillMode) {
  Paint(dc, &devicePath, nullptr, fillMode, true, true, dc.state.brush.get());
}

void Renderer::FillDeviceRect(DC& dc, const Path& devicePath, COLORREF color, const Region* clip) {
  Fill f;
  f.color = color & 0xFFFFFF;
  device_.FillPath(devicePath, WINDING, f, clip, dc.state.rop2);
}

void Renderer::Output(DC& dc, const Path& devicePath, bool fill, bool stroke, int fillMode, bool continues) {
  if (devicePath.Empty()) return;
  if (pathState_ == PathState::kOpen) {
    bool join = continues && !figureBreak_ && !path_.Empty() && path_.LastVerb() != Path::kClose &&
                std::abs(path_.LastPoint().x - devicePath.points().front().x) < 1e-6 &&
                std::abs(path_.LastPoint().y - devicePath.points().front().y) < 1e-6;
    path_.ExpectMapped(dc.WorldToDevice());
    AppendPath(path_, devicePath, join ? Join::kSkip : Join::kMove);
    figureBreak_ = path_.LastVerb() == Path::kClose;
    return;
  }
  if (fill && stroke)
    FillStrokeDevicePath(dc, devicePath, fillMode);
  else if (fill)
    FillDevicePath(dc, devicePath, fillMode, dc.state.brush.get());
  else if (stroke)
    StrokeDevicePath(dc, devicePath);
}

template <class Count>
void Renderer::OutputPoly(DC& dc, const POINT* pts, const Count* counts, std::size_t polys, bool close, bool fill,
                          int fillMode) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < polys; ++i) total += std::size_t(counts[i]);
  if (total == 0) return;
  if (pathState_ == PathState::kOpen || total <= kPathPiecePoints) {
    Output(dc, PolyPolyPath(dc, pts, counts, polys, close), fill, true, fillMode);
    return;
  }
  const PolyPieces<Count> pieces(dc.WorldToDevice(), pts, counts, polys, total, close);
  Paint(dc, nullptr, &pieces, fillMode, fill, true, dc.state.brush.get());
}

// ---- Shapes ---------------------------------------------------------------------

struct Renderer::ShapeFrame {
  double l = 0, t = 0, r = 0, b = 0;  // normalised box in frame space
  Matrix toDevice;                    // frame space to device
  Matrix logicalToFrame;              // for the radial points of arcs
  PointF Centre() const { return {(l + r) / 2, (t + b) / 2}; }
  double Rx() const { return (r - l) / 2; }
  double Ry() const { return (b - t) / 2; }
};

Renderer::ShapeFrame Renderer::Frame(const DC& dc, const RECTL& box, bool insideFrame) const {
  ShapeFrame f;
  double l = std::min(box.left, box.right), r = std::max(box.left, box.right);
  double t = std::min(box.top, box.bottom), b = std::max(box.top, box.bottom);
  if (insideFrame) {
    // PS_INSIDEFRAME keeps the whole line inside the box.
    double half = dc.state.pen->pen.width / 2.0;
    double hx = std::min(half, (r - l) / 2), hy = std::min(half, (b - t) / 2);
    l += hx, r -= hx, t += hy, b -= hy;
  }
  const Matrix m = dc.WorldToDevice();
  if (dc.state.graphicsMode == GM_ADVANCED) {
    f.l = l, f.t = t, f.r = r, f.b = b;
    f.toDevice = m;
    return f;
  }
  Matrix baseInverse;
  if (!dc.state.playbackBase.Invert(baseInverse)) baseInverse = Matrix{};
  f.logicalToFrame = m.Then(baseInverse);
  f.toDevice = dc.state.playbackBase;
  PointF p1 = f.logicalToFrame.Map({l, t}), p2 = f.logicalToFrame.Map({r, b});
  f.l = std::min(p1.x, p2.x), f.r = std::max(p1.x, p2.x);
  f.t = std::min(p1.y, p2.y), f.b = std::max(p1.y, p2.y);
  // GM_COMPATIBLE leaves out the right and bottom edge.
  f.r = std::max(f.l, f.r - 1);
  f.b = std::max(f.t, f.b - 1);
  return f;
}

bool Renderer::OnRectangle(DC& dc, const RECTL& r) {
  ShapeFrame f = Frame(dc, r, InsideFramePen(dc));
  Path p;
  AppendRect(p, f.l, f.t, f.r, f.b);
  p.Transform(f.toDevice);
  Output(dc, p, true, true, WINDING);
  return true;
}

bool Renderer::OnRoundRect(DC& dc, const RECTL& r, int width, int height) {
  ShapeFrame f = Frame(dc, r, InsideFramePen(dc));
  PointF corner = LinearPart(f.logicalToFrame).MapVector({double(width), double(height)});
  double rx = std::min(std::abs(corner.x) / 2, f.Rx()), ry = std::min(std::abs(corner.y) / 2, f.Ry());
  Path p;
  if (rx <= 0 || ry <= 0) {
    AppendRect(p, f.l, f.t, f.r, f.b);
  } else {
    p.MoveTo({f.r - rx, f.t});
    AppendArc(p, {f.r - rx, f.t + ry}, rx, ry, -kPi / 2, kPi / 2);
    p.LineTo({f.r, f.b - ry});
    AppendArc(p, {f.r - rx, f.b - ry}, rx, ry, 0, kPi / 2);
    p.LineTo({f.l + rx, f.b});
    AppendArc(p, {f.l + rx, f.b - ry}, rx, ry, kPi / 2, kPi / 2);
    p.LineTo({f.l, f.t + ry});
    AppendArc(p, {f.l + rx, f.t + ry}, rx, ry, kPi, kPi / 2);
    p.Close();
  }
  p.Transform(f.toDevice);
  Output(dc, p, true, true, WINDING);
  return true;
}

bool Renderer::OnEllipse(DC& dc, const RECTL& r) {
  ShapeFrame f = Frame(dc, r, InsideFramePen(dc));
  Path p;
  PointF c = f.Centre();
  p.MoveTo({f.r, c.y});
  AppendArc(p, c, f.Rx(), f.Ry(), 0, 2 * kPi);
  p.Close();
  p.Transform(f.toDevice);
  Output(dc, p, true, true, WINDING);
  return true;
}

bool Renderer::OnArc(DC& dc, ArcKind kind, const RECTL& box, POINTL start, POINTL end) {
  bool closed = kind == ArcKind::kChord || kind == ArcKind::kPie;
  ShapeFrame f = Frame(dc, box, closed && InsideFramePen(dc));
  PointF c = f.Centre();
  double a = f.Rx(), b = f.Ry();
  // The radial points give directions from the centre; the arc runs between
  // the points where those rays meet the ellipse.
  auto angle = [&](POINTL radial) {
    PointF p = f.logicalToFrame.Map(ToPoint(radial));
    double dx = p.x - c.x, dy = p.y - c.y;
    return a > 0 && b > 0 ? std::atan2(dy / b, dx / a) : std::atan2(dy, dx);
  };
  double t0 = angle(start), t1 = angle(end);
  // Counter-clockwise as drawn with y growing downward: decreasing angles.
  double sweep = t1 - t0;
  if (dc.state.arcDirection == AD_CLOCKWISE) {
    while (sweep <= 1e-12) sweep += 2 * kPi;
  } else {
    while (sweep >= -1e-12) sweep -= 2 * kPi;
  }
  Path arc;
  PointF s{c.x + a * std::cos(t0), c.y + b * std::sin(t0)};
  if (kind == ArcKind::kPie) {
    arc.MoveTo(c);
    arc.LineTo(s);
  } else {
    arc.MoveTo(s);
  }
  AppendArc(arc, c, a, b, t0, sweep);
  if (closed) arc.Close();
  arc.Transform(f.toDevice);

  if (kind != ArcKind::kArcTo) {
    Output(dc, arc, closed, true, WINDING);
    return true;
  }
  Path p;
  p.MoveTo(dc.ToDevice(ToPoint(dc.state.curPos)));
  AppendPath(p, arc, Join::kLine);
  Output(dc, p, false, true, WINDING, true);
  dc.state.curPos = RoundToLogical(dc, arc.points().back());
  return true;
}

bool Renderer::OnAngleArc(DC& dc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
  // Angles in degrees, counter-clockwise from the x axis as seen with y downward.
  double r = radius;
  double t0 = -startAngle * kPi / 180;
  double sweep = -std::clamp(double(sweepAngle), -360.0, 360.0) * kPi / 180;
  PointF c{double(x), double(y)};
  Path arc;
  arc.MoveTo({c.x + r * std::cos(t0), c.y + r * std::sin(t0)});
  if (std::abs(sweep) > 1e-12) AppendArc(arc, c, r, r, t0, sweep);
  Matrix m = dc.WorldToDevice();
  arc.Transform(m);
  Path p;
  p.MoveTo(m.Map(ToPoint(dc.state.curPos)));
  AppendPath(p, arc, Join::kLine);
  Output(dc, p, false, true, WINDING, true);
  double te = t0 - double(sweepAngle) * kPi / 180;
  dc.state.curPos = RoundToLogical(dc, m.Map({c.x + r * std::cos(te), c.y + r * std::sin(te)}));
  return true;
}

// ---- Lines and poly-shapes ------------------------------------------------------

void Renderer::OnMoveToEx(DC&, int, int) { figureBreak_ = true; }

Path& Renderer::FigurePath(std::size_t points, Path& own) {
  Path& path = points <= kKeptFigurePoints ? figure_ : own;
  path.Clear();
  return path;
}

bool Renderer::OnLineTo(DC& dc, int x, int y) {
  Matrix m = dc.WorldToDevice();
  figure_.Clear();
  figure_.MoveTo(m.Map(ToPoint(dc.state.curPos)));
  figure_.LineTo(m.Map({double(x), double(y)}));
  Output(dc, figure_, false, true, WINDING, true);
  dc.state.curPos = {x, y};
  return true;
}

bool Renderer::OnPolyline(DC& dc, const POINT* pts, int count) {
  if (count < 2) return false;
  OutputPoly(dc, pts, &count, 1, false, false, WINDING);
  return true;
}

bool Renderer::OnPolylineTo(DC& dc, const POINT* pts, DWORD count) {
  if (count == 0) return true;
  Matrix m = dc.WorldToDevice();
  Path own;
  Path& p = FigurePath(std::size_t(count) + 1, own);
  p.Reserve(std::size_t(count) + 1, std::size_t(count) + 1);
  p.MoveTo(m.Map(ToPoint(dc.state.curPos)));
  for (DWORD i = 0; i < count; ++i) p.LineTo(m.Map(ToPoint(pts[i])));
  Output(dc, p, false, true, WINDING, true);
  dc.state.curPos = pts[count - 1];
  return true;
}

bool Renderer::OnPolyPolyline(DC& dc, const POINT* pts, const DWORD* counts, DWORD polys) {
  for (DWORD i = 0; i < polys; ++i)
    if (counts[i] < 2) return false;
  OutputPoly(dc, pts, counts, polys, false, false, WINDING);
  return true;
}

bool Renderer::OnPolygon(DC& dc, const POINT* pts, int count) {
  if (count < 2) return false;
  OutputPoly(dc, pts, &count, 1, true, true, dc.state.polyFillMode);
  return true;
}

bool Renderer::OnPolyPolygon(DC& dc, const POINT* pts, const INT* counts, int polys) {
  for (int i = 0; i < polys; ++i)
    if (counts[i] < 2) return false;
  // One fill for all polygons, so that the fill mode decides the holes.
  OutputPoly(dc, pts, counts, std::size_t(std::max(polys, 0)), true, true, dc.state.polyFillMode);
  return true;
}

bool Renderer::OnPolyBezier(DC& dc, const POINT* pts, DWORD count) {
  if (count < 4 || (count - 1) % 3 != 0) return false;
  Matrix m = dc.WorldToDevice();
  Path p;
  p.Reserve(1 + count / 3, count);
  p.MoveTo(m.Map(ToPoint(pts[0])));
  for (DWORD i = 1; i + 2 < count; i += 3)
    p.CubicTo(m.Map(ToPoint(pts[i])), m.Map(ToPoint(pts[i + 1])), m.Map(ToPoint(pts[i + 2])));
  Output(dc, p, false, true, WINDING);
  return true;
}

bool Renderer::OnPolyBezierTo(DC& dc, const POINT* pts, DWORD count) {
  if (count % 3 != 0) return false;
  if (count == 0) return true;
  Matrix m = dc.WorldToDevice();
  Path own;
  Path& p = FigurePath(std::size_t(count) + 1, own);
  p.Reserve(1 + count / 3, std::size_t(count) + 1);
  p.MoveTo(m.Map(ToPoint(dc.state.curPos)));
  for (DWORD i = 0; i + 2 < count; i += 3)
    p.CubicTo(m.Map(ToPoint(pts[i])), m.Map(ToPoint(pts[i + 1])), m.Map(ToPoint(pts[i + 2])));
  Output(dc, p, false, true, WINDING, true);
  dc.state.curPos = pts[count - 1];
  return true;
}

bool Renderer::OnPolyDraw(DC& dc, const POINT* pts, const BYTE* types, int count) {
  if (count <= 0) return count == 0;
  // Validate first: GDI draws nothing of a malformed list.
  for (int i = 0; i < count; ++i) {
    BYTE t = types[i] & ~PT_CLOSEFIGURE;
    if (t == PT_BEZIERTO) {
      if (i + 2 >= count || (types[i + 1] & ~PT_CLOSEFIGURE) != PT_BEZIERTO ||
          (types[i + 2] & ~PT_CLOSEFIGURE) != PT_BEZIERTO)
        return false;
      i += 2;
    } else if (t != PT_LINETO && t != PT_MOVETO) {
      return false;
    }
  }
  Matrix m = dc.WorldToDevice();
  Path p;
  PointF start = m.Map(ToPoint(dc.state.curPos));
  p.MoveTo(start);
  for (int i = 0; i < count; ++i) {
    BYTE t = types[i] & ~PT_CLOSEFIGURE;
    int last = i;
    if (t == PT_MOVETO) {
      p.MoveTo(m.Map(ToPoint(pts[i])));
    } else if (t == PT_LINETO) {
      p.LineTo(m.Map(ToPoint(pts[i])));
    } else {
      p.CubicTo(m.Map(ToPoint(pts[i])), m.Map(ToPoint(pts[i + 1])), m.Map(ToPoint(pts[i + 2])));
      last = i += 2;
    }
    if (t != PT_MOVETO && (types[last] & PT_CLOSEFIGURE)) p.Close();
  }
  Output(dc, p, false, true, WINDING, true);
  dc.state.curPos = pts[count - 1];
  return true;
}

bool Renderer::OnSetPixel(DC& dc, int x, int y, COLORREF c) {
  // One logical unit, and at least one device pixel, so that plotted points
  // keep their size when a screen picture is printed.
  PointF a = dc.ToDevice({double(x), double(y)}), b = dc.ToDevice({x + 1.0, y + 1.0});
  double l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), btm = std::max(a.y, b.y);
  if (r - l < 1) l = std::floor(a.x), r = l + 1;
  if (btm - t < 1) t = std::floor(a.y), btm = t + 1;
  Path p;
  AppendRect(p, l, t, r, btm);
  FillDeviceRect(dc, p, c, dc.EffectiveClip());
  return true;
}

// A flood fill reads back the pixels already drawn; a vector device has none,
// so the call is skipped.
bool Renderer::OnExtFloodFill(DC&, int, int, COLORREF, UINT) { return false; }

// ---- Regions (coordinates in logical units, as GDI takes them) --------------------

Path Renderer::LogicalRegionPath(const DC& dc, const Region& rgn) const {
  Matrix m = dc.WorldToDevice();
  Path p;
  for (const RECTL& r : rgn.rects()) p.AddRect(r, m);
  return p;
}

bool Renderer::OnFillRgn(DC& dc, const Region& rgn, const GdiObject& brush) {
  FillDevicePath(dc, LogicalRegionPath(dc, rgn), WINDING, &brush);
  return true;
}

bool Renderer::OnPaintRgn(DC& dc, const Region& rgn) {
  FillDevicePath(dc, LogicalRegionPath(dc, rgn), WINDING, dc.state.brush.get());
  return true;
}

bool Renderer::OnFrameRgn(DC& dc, const Region& rgn, const GdiObject& brush, int width, int height) {
  // The frame is the region less the region eroded by the frame's width and height.
  Region inner = rgn;
  for (auto [dx, dy] : {std::pair{width, 0}, {-width, 0}, {0, height}, {0, -height}}) {
    Region shifted = rgn;
    shifted.Offset(dx, dy);
    inner = Region::Combine(inner, shifted, RGN_AND);
  }
  FillDevicePath(dc, LogicalRegionPath(dc, Region::Combine(rgn, inner, RGN_DIFF)), WINDING, &brush);
  return true;
}

// Inverting what lies beneath cannot be done on a page that is never read
// back; an inversion is most often one of a pair that restores the picture,
// so it is left out.
bool Renderer::OnInvertRgn(DC&, const Region&) { return true; }

// ---- Paths -----------------------------------------------------------------------

bool Renderer::OnBeginPath(DC&) {
  path_.Clear();
  pathState_ = PathState::kOpen;
  figureBreak_ = true;
  return true;
}

bool Renderer::OnEndPath(DC&) {
  if (pathState_ != PathState::kOpen) return false;
  pathState_ = PathState::kClosed;
  return true;
}

bool Renderer::OnCloseFigure(DC&) {
  if (pathState_ != PathState::kOpen) return false;
  if (!path_.Empty() && path_.LastVerb() != Path::kClose) path_.Close();
  figureBreak_ = true;
  return true;
}

bool Renderer::OnAbortPath(DC&) {
  path_.Clear();
  pathState_ = PathState::kNone;
  widened_ = false;
  return true;
}

bool Renderer::TakeClosedPath(DC&, Path& out) {
  if (pathState_ != PathState::kClosed) return false;
  out = path_.Whole();
  path_.Clear();
  pathState_ = PathState::kNone;
  return true;
}

bool Renderer::PaintClosedPath(DC& dc, bool fill, bool stroke) {
  if (pathState_ != PathState::kClosed) return false;
  const int mode = PathFillMode(dc);
  widened_ = false;
  // Only a long path goes in pieces: devices see the rest as they always
  // have (the fill merger joins rectangles filled one path at a time).
  if (path_.Points() > kPathPiecePoints) {
    Paint(dc, nullptr, &path_, mode, fill, stroke, dc.state.brush.get());
  } else if (!path_.Empty()) {
    const Path whole = path_.Whole();
    Paint(dc, &whole, nullptr, mode, fill, stroke, dc.state.brush.get());
  }
  path_.Clear();
  pathState_ = PathState::kNone;
  return true;
}

int Renderer::PathFillMode(const DC& dc) const {
  // A widened path is a union of overlapping pieces: only WINDING fills it whole.
  return widened_ ? WINDING : dc.state.polyFillMode;
}

bool Renderer::OnFillPath(DC& dc) { return PaintClosedPath(dc, true, false); }

bool Renderer::OnStrokePath(DC& dc) { return PaintClosedPath(dc, false, true); }

bool Renderer::OnStrokeAndFillPath(DC& dc) { return PaintClosedPath(dc, true, true); }

bool Renderer::OnFlattenPath(DC&) {
  if (pathState_ != PathState::kClosed) return false;
  path_.Assign(path_.Whole().Flattened(0.25));
  return true;
}

bool Renderer::OnWidenPath(DC& dc) {
  if (pathState_ != PathState::kClosed) return false;
  std::optional<Stroke> s = PenStroke(dc);
  if (!s) return false;
  path_.Assign(StrokeOutline(path_.Whole(), *s, true));
  widened_ = true;
  return true;
}

bool Renderer::OnSelectClipPath(DC& dc, int mode) {
  int fillMode = PathFillMode(dc);
  Path p;
  if (!TakeClosedPath(dc, p)) return false;
  widened_ = false;
  // The clip calls take regions in the DC's own device units.
  Matrix baseInverse;
  if (dc.state.playbackBase.Invert(baseInverse)) p.Transform(baseInverse);
  Region rgn = Region::FromPath(p, fillMode);
  return CombineClipRegion(dc, &rgn, mode) != ERROR;
}

int Renderer::OnGetPath(DC& dc, POINT* pts, BYTE* types, int count) {
  if (pathState_ != PathState::kClosed) return -1;
  Matrix inverse;
  if (!dc.WorldToDevice().Invert(inverse)) return -1;
  return PathPointsOut(path_.Whole(), inverse, pts, types, count);
}

HDC CreateDrawingDC(Device& device, const DeviceCaps& caps) { return CreateDrawingDC(device, caps, DcState{}); }

HDC CreateDrawingDC(Device& device, const DeviceCaps& caps, DcState state) {
  auto dc = std::make_unique<DC>();
  dc->caps = caps;
  dc->state = std::move(state);
  dc->sink = std::make_unique<Renderer>(device);
  return RegisterDC(std::move(dc));
}

}  // namespace gdi
