// The area a stroke covers: WidenPath, and the bounds of wide lines. Work is
// done in pen space, where the pen is a circle of the pen width; the result
// is mapped back, so elliptical pens of anisotropic transforms come out right.
#include <algorithm>
#include <cmath>

#include "platform/gdi/render/renderer.h"

namespace gdi {
namespace {

struct Polyline {
  std::vector<PointF> points;
  bool closed = false;
};

bool Near(PointF a, PointF b) { return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9; }

void DropRepeatedPoints(Polyline& p) {
  std::vector<PointF> unique;
  for (PointF q : p.points)
    if (unique.empty() || !Near(unique.back(), q)) unique.push_back(q);
  if (p.closed && unique.size() > 1 && Near(unique.front(), unique.back())) unique.pop_back();
  p.points = std::move(unique);
}

std::vector<Polyline> SplitFigures(const Path& flat) {
  std::vector<Polyline> out;
  std::size_t pi = 0;
  for (Path::Verb v : flat.verbs()) {
    switch (v) {
      case Path::kMove:
        out.push_back({{flat.points()[pi++]}, false});
        break;
      case Path::kLine:
        if (out.empty()) out.push_back({});
        out.back().points.push_back(flat.points()[pi++]);
        break;
      case Path::kCubic:  // not present after flattening; keep the end point
        if (out.empty()) out.push_back({});
        out.back().points.push_back(flat.points()[pi + 2]);
        pi += 3;
        break;
      case Path::kClose:
        if (!out.empty()) {
          out.back().closed = true;
          // A figure drawn after a close starts where the closed one began.
          PointF start = out.back().points.empty() ? PointF{} : out.back().points.front();
          out.push_back({{start}, false});
        }
        break;
    }
  }
  for (Polyline& p : out) DropRepeatedPoints(p);
  // Drop the empty starts that closes leave behind, unless nothing else remains there.
  std::vector<Polyline> kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool trailingStart = !out[i].closed && out[i].points.size() == 1 && i > 0 && out[i - 1].closed;
    if (!out[i].points.empty() && !trailingStart) kept.push_back(std::move(out[i]));
  }
  return kept;
}

// Cuts polylines into the "on" pieces of a dash pattern (lengths in the same
// units as the points).
std::vector<Polyline> ApplyDashes(const std::vector<Polyline>& figures, const std::vector<double>& dashes,
                                  double offset) {
  double period = 0;
  for (double d : dashes) period += std::max(0.0, d);
  if (period <= 1e-9) return figures;
  double total = 0;
  for (const Polyline& f : figures)
    for (std::size_t i = 1; i < f.points.size() + (f.closed ? 1 : 0); ++i)
      total += Length(f.points[i % f.points.size()] - f.points[i - 1]);
  // Absurdly fine patterns would make millions of pieces: draw those solid.
  if (total / period * dashes.size() > 1e6) return figures;

  std::vector<Polyline> out;
  for (const Polyline& f : figures) {
    std::size_t index = 0;
    double left = std::fmod(std::max(0.0, offset), period);
    while (left >= dashes[index]) {
      left -= dashes[index];
      index = (index + 1) % dashes.size();
    }
    left = dashes[index] - left;
    bool on = index % 2 == 0;
    Polyline piece;
    if (on) piece.points.push_back(f.points.front());
    std::size_t n = f.points.size() + (f.closed ? 1 : 0);
    for (std::size_t i = 1; i < n; ++i) {
      PointF a = f.points[i - 1], b = f.points[i % f.points.size()];
      double segment = Length(b - a), at = 0;
      while (segment - at > left) {
        at += left;
        PointF p = a + (b - a) * (at / segment);
        if (on) {
          piece.points.push_back(p);
          out.push_back(std::move(piece));
          piece = {};
        } else {
          piece.points = {p};
        }
        on = !on;
        index = (index + 1) % dashes.size();
        left = dashes[index];
      }
      left -= segment - at;
      if (on) piece.points.push_back(b);
    }
    if (on && piece.points.size() > 1) out.push_back(std::move(piece));
  }
  for (Polyline& p : out) DropRepeatedPoints(p);
  return out;
}

// Collects pen-space pieces and writes them, mapped to device space and all
// with positive orientation there, into one path.
class OutlineBuilder {
 public:
  OutlineBuilder(const Matrix& penToDevice, double radius) : toDevice_(penToDevice), r_(radius) {}

  void Polygon(std::vector<PointF> pts) {
    for (PointF& p : pts) p = toDevice_.Map(p);
    double area = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) area += Cross(pts[i], pts[(i + 1) % pts.size()]);
    if (std::abs(area) < 1e-12) return;
    if (area < 0) std::reverse(pts.begin(), pts.end());
    out_.MoveTo(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) out_.LineTo(pts[i]);
    out_.Close();
  }

  void Circle(PointF c) {
    constexpr double k = 0.5522847498307936;
    // Counter-clockwise in pen space; reversed when the map mirrors.
    double s = toDevice_.Determinant() < 0 ? -1 : 1;
    auto at = [&](double x, double y) { return toDevice_.Map({c.x + x * r_, c.y + s * y * r_}); };
    out_.MoveTo(at(1, 0));
    out_.CubicTo(at(1, k), at(k, 1), at(0, 1));
    out_.CubicTo(at(-k, 1), at(-1, k), at(-1, 0));
    out_.CubicTo(at(-1, -k), at(-k, -1), at(0, -1));
    out_.CubicTo(at(k, -1), at(1, -k), at(1, 0));
    out_.Close();
  }

  void Segment(PointF a, PointF b) {
    PointF d = b - a;
    PointF n = PointF{-d.y, d.x} * (r_ / Length(d));
    Polygon({a + n, b + n, b - n, a - n});
  }

  void Join(PointF v, PointF d1, PointF d2, int join, double miterLimit) {
    double cross = Cross(d1, d2);
    if (std::abs(cross) < 1e-12 && Dot(d1, d2) > 0) return;  // straight on
    if (join == PS_JOIN_ROUND) return Circle(v);
    double side = cross > 0 ? -1 : 1;
    PointF n1 = PointF{-d1.y, d1.x} * (side * r_), n2 = PointF{-d2.y, d2.x} * (side * r_);
    double cosine = Dot(d1, d2);
    if (join == PS_JOIN_MITER && 1 + cosine > 1e-9 && std::sqrt(2 / (1 + cosine)) <= miterLimit) {
      PointF tip = v + (n1 + n2) * (1 / (1 + cosine));
      Polygon({v, v + n1, tip, v + n2});
    } else {
      Polygon({v, v + n1, v + n2});
    }
  }

  void Cap(PointF p, PointF outward, int cap) {
    if (cap == PS_ENDCAP_ROUND) return Circle(p);
    if (cap != PS_ENDCAP_SQUARE) return;
    PointF n = PointF{-outward.y, outward.x} * r_, e = outward * r_;
    Polygon({p + n, p + n + e, p + e - n, p - n});
  }

  Path Take() { return std::move(out_); }

 private:
  Matrix toDevice_;
  double r_;
  Path out_;
};

PointF Unit(PointF a, PointF b) {
  PointF d = b - a;
  return d * (1 / Length(d));
}

void OutlineFigure(OutlineBuilder& builder, const Polyline& f, const Stroke& stroke) {
  const std::vector<PointF>& p = f.points;
  if (p.size() == 1) {
    // A zero-length line still shows its caps.
    builder.Cap(p[0], {1, 0}, stroke.cap);
    builder.Cap(p[0], {-1, 0}, stroke.cap);
    return;
  }
  std::size_t n = p.size();
  std::size_t segments = f.closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) builder.Segment(p[i], p[(i + 1) % n]);
  for (std::size_t i = f.closed ? 0 : 1; i < (f.closed ? n : n - 1); ++i) {
    PointF prev = p[(i + n - 1) % n], next = p[(i + 1) % n];
    builder.Join(p[i], Unit(prev, p[i]), Unit(p[i], next), stroke.join, stroke.miterLimit);
  }
  if (!f.closed) {
    builder.Cap(p[0], Unit(p[1], p[0]), stroke.cap);
    builder.Cap(p[n - 1], Unit(p[n - 2], p[n - 1]), stroke.cap);
  }
}

}  // namespace

Path StrokeOutline(const Path& devicePath, const Stroke& stroke, bool withDashes) {
  Matrix penToDevice;
  double width = stroke.width;
  if (width > 0) {
    penToDevice = stroke.penToDevice;
    penToDevice.dx = penToDevice.dy = 0;
  } else {
    width = 1;  // cosmetic: one device pixel, dashes in device pixels
  }
  Matrix deviceToPen;
  if (!penToDevice.Invert(deviceToPen)) return {};

  Path pen = devicePath.Flattened(0.1);
  pen.Transform(deviceToPen);
  std::vector<Polyline> figures = SplitFigures(pen);
  if (withDashes && !stroke.dashes.empty()) figures = ApplyDashes(figures, stroke.dashes, stroke.dashOffset);

  OutlineBuilder builder(penToDevice, width / 2);
  for (const Polyline& f : figures) OutlineFigure(builder, f, stroke);
  return builder.Take();
}

}  // namespace gdi
