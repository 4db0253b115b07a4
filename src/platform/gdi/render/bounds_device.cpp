// Bounds of what is drawn, in inclusive device pixels. Pixel centres sit on
// integer points: a pixel counts when its centre lies inside the shape.
// Images, text cells and gradient rectangles cover the pixels from their
// corner on, as GDI blits them: [l, r) holds pixels l .. r - 1.
#include <algorithm>
#include <cmath>

#include "platform/gdi/render/renderer.h"

namespace gdi {
namespace {

// Extremes of one coordinate of a cubic: its ends and where its derivative vanishes.
void CubicRange(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  auto include = [&](double t) {
    double u = 1 - t, v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    lo = std::min(lo, v), hi = std::max(hi, v);
  };
  include(0), include(1);
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) {
      double t = -c / b;
      if (t > 0 && t < 1) include(t);
    }
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  for (double t : {(-b + std::sqrt(disc)) / (2 * a), (-b - std::sqrt(disc)) / (2 * a)})
    if (t > 0 && t < 1) include(t);
}

// The exact box of the drawn path: curves by their extremes, not their control points.
bool PathBox(const Path& path, double& l, double& t, double& r, double& b) {
  l = t = 1e300, r = b = -1e300;
  const auto& pts = path.points();
  std::size_t pi = 0;
  PointF last{};
  for (Path::Verb v : path.verbs()) {
    switch (v) {
      case Path::kMove:
      case Path::kLine:
        last = pts[pi++];
        l = std::min(l, last.x), r = std::max(r, last.x), t = std::min(t, last.y), b = std::max(b, last.y);
        break;
      case Path::kCubic:
        CubicRange(last.x, pts[pi].x, pts[pi + 1].x, pts[pi + 2].x, l, r);
        CubicRange(last.y, pts[pi].y, pts[pi + 1].y, pts[pi + 2].y, t, b);
        last = pts[pi + 2];
        pi += 3;
        break;
      case Path::kClose: break;
    }
  }
  return l <= r;
}

}  // namespace

RECTL BoundsDevice::Bounds() const {
  if (empty_) return {0, 0, 0, 0};
  // Files can place drawing far outside any device; the header keeps 32 bits.
  auto clamp = [](double v) { return v != v ? 0 : LONG(std::clamp(v, -2147483648.0, 2147483647.0)); };
  return {clamp(left_), clamp(top_), clamp(right_), clamp(bottom_)};
}

namespace {

// The pixels whose centres (integer points) the span covers; a span between
// two centres still lights the nearest one.
void PixelSpan(double from, double to, double& first, double& last) {
  first = std::ceil(from - 1e-6);
  last = std::floor(to + 1e-6);
  if (last < first) first = last = std::floor((from + to) / 2 + 0.5);
}

}  // namespace

void BoundsDevice::Add(double left, double top, double right, double bottom) {
  double l, t, r, b;
  PixelSpan(left, right, l, r);
  PixelSpan(top, bottom, t, b);
  if (empty_) {
    left_ = l, top_ = t, right_ = r, bottom_ = b;
    empty_ = false;
    return;
  }
  left_ = std::min(left_, l), top_ = std::min(top_, t);
  right_ = std::max(right_, r), bottom_ = std::max(bottom_, b);
}

void BoundsDevice::AddClipped(double left, double top, double right, double bottom, const Region* clip) {
  if (!clip) return Add(left, top, right, bottom);
  if (clip->Empty()) return;
  double l, t, r, b;
  PixelSpan(left, right, l, r);
  PixelSpan(top, bottom, t, b);
  RECTL box = clip->Box();  // right and bottom exclusive
  l = std::max(l, double(box.left)), t = std::max(t, double(box.top));
  r = std::min(r, box.right - 1.0), b = std::min(b, box.bottom - 1.0);
  if (l <= r && t <= b) Add(l, t, r, b);
}

void BoundsDevice::FillPath(const Path& path, int, const Fill&, const Region* clip, int) {
  double l, t, r, b;
  if (PathBox(path, l, t, r, b)) AddClipped(l, t, r, b, clip);
}

void BoundsDevice::StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int) {
  double l, t, r, b;
  if (stroke.width <= 0) {
    // A cosmetic line lights the pixels its centre line crosses.
    if (PathBox(path, l, t, r, b)) AddClipped(l, t, r, b, clip);
    return;
  }
  // The solid outline: dashes never reach beyond it.
  if (PathBox(StrokeOutline(path, stroke, false), l, t, r, b)) AddClipped(l, t, r, b, clip);
}

// Fills and cosmetic lines cover the box of their pieces' boxes; a wide pen's
// joins and caps need the path whole.
void BoundsDevice::DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke,
                                  const Region* clip, int rop2) {
  if (stroke && stroke->width > 0) return Device::DrawPathPieces(path, fillMode, fill, stroke, clip, rop2);
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  path.Walk([&](const Path& piece, bool) {
    double pl, pt, pr, pb;
    if (!PathBox(piece, pl, pt, pr, pb)) return;
    l = std::min(l, pl), t = std::min(t, pt), r = std::max(r, pr), b = std::max(b, pb);
  });
  if (l <= r) AddClipped(l, t, r, b, clip);
}

void BoundsDevice::DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) {
  AddImage(image.width, image.height, imageToDevice, clip);
}

void BoundsDevice::DrawImageRows(const ImageRows& rows, const Matrix& imageToDevice, const Region* clip) {
  AddImage(rows.width, rows.height, imageToDevice, clip);
}

void BoundsDevice::AddImage(int width, int height, const Matrix& imageToDevice, const Region* clip) {
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (PointF c : {PointF{0, 0}, PointF{double(width), 0}, PointF{0, double(height)},
                   PointF{double(width), double(height)}}) {
    PointF p = imageToDevice.Map(c);
    l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  }
  // A blit covers the pixels from its corner on: [l, r) holds l .. r - 1.
  AddClipped(l, t, r - 1, b - 1, clip);
}

void BoundsDevice::DrawGlyphs(const GlyphRun& run, const Region* clip) {
  if (!run.face || run.origins.empty()) return;
  // The cells of the glyphs: advance by ascent plus descent.
  const double ascent = run.face->Ascent(), descent = -double(run.face->Descent());
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  Matrix m = run.fontToDevice;
  for (std::size_t i = 0; i < run.origins.size() && i < run.glyphs.size(); ++i) {
    const double advance = run.face->Advance(run.glyphs[i]);
    for (PointF c : {PointF{0, ascent}, PointF{advance, ascent}, PointF{0, descent}, PointF{advance, descent}}) {
      PointF v = m.MapVector(c);
      PointF p{run.origins[i].x + v.x, run.origins[i].y + v.y};
      l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    }
  }
  AddClipped(l, t, r - 1, b - 1, clip);
}

void BoundsDevice::FillShading(const Shading& shading, const Region* clip) {
  if (shading.vertices.empty()) return;
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (const ShadingVertex& v : shading.vertices)
    l = std::min(l, v.p.x), t = std::min(t, v.p.y), r = std::max(r, v.p.x), b = std::max(b, v.p.y);
  if (shading.kind == Shading::kTriangles)
    AddClipped(l, t, r, b, clip);
  else
    AddClipped(l, t, r - 1, b - 1, clip);  // rectangles cover whole pixels, as blits do
}

}  // namespace gdi
