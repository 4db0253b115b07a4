// Device-space geometry shared by the DC, the renderer and the devices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/gdi/wintypes.h"

namespace gdi {

struct PointF { double x = 0, y = 0; };

// Points as vectors: sums, differences, scaling.
constexpr PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
constexpr PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
constexpr PointF operator*(PointF a, double s) { return {a.x * s, a.y * s}; }
constexpr double Dot(PointF a, PointF b) { return a.x * b.x + a.y * b.y; }
constexpr double Cross(PointF a, PointF b) { return a.x * b.y - a.y * b.x; }
inline double Length(PointF v) { return std::hypot(v.x, v.y); }

// a + b held in a LONG: the nearest end of its range when the sum leaves it.
constexpr LONG SaturatingAdd(LONG a, LONG b) {
  const std::int64_t sum = std::int64_t(a) + b;
  return LONG(std::clamp<std::int64_t>(sum, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Affine map: x' = m11*x + m21*y + dx, y' = m12*x + m22*y + dy (XFORM order).
struct Matrix {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  PointF Map(PointF p) const { return {m11 * p.x + m21 * p.y + dx, m12 * p.x + m22 * p.y + dy}; }
  PointF MapVector(PointF v) const { return {m11 * v.x + m21 * v.y, m12 * v.x + m22 * v.y}; }
  double Determinant() const { return m11 * m22 - m12 * m21; }
  // this then `next`: (next * this)(p) = next.Map(this->Map(p))
  Matrix Then(const Matrix& next) const;
  bool Invert(Matrix& out) const;
  static Matrix FromXform(const XFORM& x) { return {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}; }
  XFORM ToXform() const;
};

// The points of line segments that follow the cubic Bezier from p0 (control
// points p1, p2, end p3) within `tolerance`, p3 last, each handed to `lineTo`.
// Uniform steps bound the error of a chord by |B''| / (8 n^2), and |B''| is
// at most 6 times the larger second difference of the control points; so n
// is chosen per curve from its own flatness, with no recursion.
template <class LineTo>
void FlattenCubic(PointF p0, PointF p1, PointF p2, PointF p3, double tolerance, LineTo&& lineTo);

// A path of figures: move, line, cubic Bezier (three points), close.
class Path {
 public:
  enum Verb : std::uint8_t { kMove, kLine, kCubic, kClose };
  // The points a verb takes from points(): a cubic its two controls and end.
  static constexpr int PointsOf(Verb verb) { return verb == kCubic ? 3 : verb == kClose ? 0 : 1; }
  void MoveTo(PointF p);
  void LineTo(PointF p);
  void CubicTo(PointF c1, PointF c2, PointF end);
  void Close();
  // One verb and its points as they are, without the figure rules above.
  void AppendVerb(Verb verb, const PointF* points);
  // The rectangle's outline, its corners mapped by `m`, as a closed figure.
  void AddRect(const RECTL& r, const Matrix& m);
  // `continues`: other's first verb is a move to where this path ends, left
  // out so that the figure goes on.
  void Append(const Path& other, bool continues = false);
  void Transform(const Matrix& m);
  bool Empty() const { return verbs_.empty(); }
  void Clear() { verbs_.clear(); points_.clear(); }
  // Room for this many more, so that a long figure is not built by copying.
  void Reserve(std::size_t verbs, std::size_t points) {
    verbs_.reserve(verbs_.size() + verbs);
    points_.reserve(points_.size() + points);
  }
  // Bounding box of the points (control points included); false when empty.
  bool Bounds(double& left, double& top, double& right, double& bottom) const;
  // Curves replaced by line segments within `tolerance` device units.
  Path Flattened(double tolerance = 0.25) const;
  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<PointF>& points() const { return points_; }  // kMove/kLine: 1, kCubic: 3, kClose: 0

 private:
  std::vector<Verb> verbs_;
  std::vector<PointF> points_;
};

// About the most points a piece of a PathPieces holds.
constexpr std::size_t kPathPiecePoints = 4096;

// A path handed over in pieces, so that a long one is never held whole in
// device units. Walk calls `piece` with consecutive paths; a piece that
// `continues` starts with a move to where the one before ended, and its
// figure goes on from there. It may be walked more than once.
class PathPieces {
 public:
  using Piece = std::function<void(const Path& piece, bool continues)>;
  virtual ~PathPieces() = default;
  virtual void Walk(const Piece& piece) const = 0;
  virtual Path Whole() const;
  // Bounding box of the points, as Path::Bounds; false when empty.
  bool Bounds(double& left, double& top, double& right, double& bottom) const;

 protected:
  PathPieces(std::size_t verbs, std::size_t points) : verbs_(verbs), points_(points) {}
  std::size_t verbs_, points_;  // of the whole path, for Whole's storage
};

// A whole path as one piece.
class OnePiece final : public PathPieces {
 public:
  explicit OnePiece(const Path& path) : PathPieces(path.verbs().size(), path.points().size()), path_(path) {}
  void Walk(const Piece& piece) const override { piece(path_, false); }

 private:
  const Path& path_;
};

// A GDI region: a set of non-overlapping device-space rectangles in y-x
// bands (left/top inclusive, right/bottom exclusive).
class Region {
 public:
  Region() = default;
  explicit Region(const RECTL& r);
  static Region FromRects(const std::vector<RECTL>& rects);            // union of arbitrary rectangles
  static Region FromPath(const Path& devicePath, int fillMode);         // scan conversion at pixel centres
  static Region Ellipse(const RECTL& box);
  static Region Combine(const Region& a, const Region& b, int mode);  // RGN_AND, OR, XOR, DIFF, COPY
  void Offset(int dx, int dy);
  bool Empty() const { return rects_.empty(); }
  RECTL Box() const;  // all zero when empty
  int Kind() const;   // NULLREGION, SIMPLEREGION, COMPLEXREGION
  bool Contains(int x, int y) const;
  const std::vector<RECTL>& rects() const { return rects_; }

 private:
  std::vector<RECTL> rects_;
};

template <class LineTo>
void FlattenCubic(PointF p0, PointF p1, PointF p2, PointF p3, double tolerance, LineTo&& lineTo) {
  constexpr int kMaxSegments = 4096;
  const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
  const double bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
  const double m = std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by));
  double n = std::ceil(std::sqrt(0.75 * m / tolerance));
  if (!std::isfinite(n)) n = 1;
  const int segments = int(std::clamp(n, 1.0, double(kMaxSegments)));
  for (int i = 1; i < segments; ++i) {
    const double t = double(i) / segments, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    lineTo(PointF{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
  }
  lineTo(p3);
}

}  // namespace gdi
