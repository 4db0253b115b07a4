/*
 * Does the arithmetic under the drawing calls: affine maps, paths of lines and cubics, and pixel
 * regions kept as sorted rectangles. A path is flattened to lines, its edges are cut at the
 * centres of pixel rows, and the spans found there become bands of a region. Rectangle lists,
 * ellipses and boolean combinations end in the same band form through a shared builder, which
 * merges equal neighbouring bands. Regions rely on that form: rectangles of one band share top and
 * bottom and run left to right, and bands run downwards without overlap. Rectangles and spans are
 * half-open, so right and bottom edges lie outside.
 */
#include "platform/gdi/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/gdi/api_internal.h"

namespace gdi {

// ---- Matrix ---------------------------------------------------------------------

Matrix Matrix::Then(const Matrix& n) const {
  // Points are row vectors, so this matrix acts first and n second, and n's linear part also maps
  // dx and dy. Scaling by 2 and then moving by 10 gives dx = 10; moving first and then scaling
  // gives dx = 20.
  return {m11 * n.m11 + m12 * n.m21,
          m11 * n.m12 + m12 * n.m22,
          m21 * n.m11 + m22 * n.m21,
          m21 * n.m12 + m22 * n.m22,
          dx * n.m11 + dy * n.m21 + n.dx,
          dx * n.m12 + dy * n.m22 + n.dy};
}

// Returns false and leaves out as it was when the matrix has no usable inverse. The result is
// built in r and copied last, so out may be this same matrix.
bool Matrix::Invert(Matrix& out) const {
  const double det = Determinant();
  if (det == 0 || !std::isfinite(det)) return false;
  Matrix r;
  r.m11 = m22 / det;
  r.m12 = -m12 / det;
  r.m21 = -m21 / det;
  r.m22 = m11 / det;
  // The translation is undone through the inverse linear part, so r.m11 to r.m22 must be set
  // first. With m11 = 2 and dx = 10, r.m11 is 0.5 and r.dx is -5.
  r.dx = -(dx * r.m11 + dy * r.m21);
  r.dy = -(dx * r.m12 + dy * r.m22);
  // A tiny determinant is not zero, yet dividing by it can still overflow to infinity.
  if (!std::isfinite(r.m11) || !std::isfinite(r.m12) || !std::isfinite(r.m21) || !std::isfinite(r.m22) ||
      !std::isfinite(r.dx) || !std::isfinite(r.dy))
    return false;
  out = r;
  return true;
}

// Narrows from double to FLOAT, so a round trip through XFORM can lose precision.
XFORM Matrix::ToXform() const {
  return {FLOAT(m11), FLOAT(m12), FLOAT(m21), FLOAT(m22), FLOAT(dx), FLOAT(dy)};
}

// ---- Path -----------------------------------------------------------------------

namespace {

// Where the figure that a later line continues from begins: the start of the
// last figure (after a close, GDI goes on from there).
PointF LastFigureStart(const std::vector<Path::Verb>& verbs, const std::vector<PointF>& points) {
  // Counts down the points used by the verbs up to i, as verbs and points are separate lists. For
  // move, line, line, close it goes 3, 3, 2, 1 and returns points[0].
  std::size_t pointIndex = points.size();
  for (std::size_t i = verbs.size(); i-- > 0;) {
    switch (verbs[i]) {
      case Path::kMove: return points[pointIndex - 1];
      case Path::kLine: pointIndex -= 1; break;
      case Path::kCubic: pointIndex -= 3; break;
      case Path::kClose: break;
    }
  }
  // Reached only when no move verb is present; the origin then stands in as the start.
  return {};
}

}  // namespace

void Path::MoveTo(PointF p) {
  // A move right after a move leaves an empty figure: replace it.
  if (!verbs_.empty() && verbs_.back() == kMove) {
    // Verb and point counts stay in step, since the move verb already there keeps its one point.
    points_.back() = p;
    return;
  }
  verbs_.push_back(kMove);
  points_.push_back(p);
}

void Path::LineTo(PointF p) {
  // A line into an empty path has nowhere to start from, so its point only opens the figure and no
  // line is added.
  if (verbs_.empty()) {
    MoveTo(p);
    return;
  }
  // Makes the new figure's start explicit. Without this move the line would follow a close, and
  // code reading the verbs in order would have to work out its start.
  if (verbs_.back() == kClose) MoveTo(LastFigureStart(verbs_, points_));
  verbs_.push_back(kLine);
  points_.push_back(p);
}

void Path::CubicTo(PointF c1, PointF c2, PointF end) {
  // Unlike LineTo, an empty path still gets its curve: it starts at the first control point.
  if (verbs_.empty()) MoveTo(c1);
  else if (verbs_.back() == kClose) MoveTo(LastFigureStart(verbs_, points_));
  verbs_.push_back(kCubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(end);
}

void Path::Close() {
  // A second close in a row is dropped, but a close directly after a move is kept.
  if (verbs_.empty() || verbs_.back() == kClose) return;
  verbs_.push_back(kClose);
}

// Adds the verb raw, without the move merging and figure opening of MoveTo, LineTo and CubicTo.
// The caller supplies PointsOf(verb) points, which must not lie in this path's own storage because
// the insert may reallocate it.
void Path::AppendVerb(Verb verb, const PointF* points) {
  verbs_.push_back(verb);
  points_.insert(points_.end(), points, points + PointsOf(verb));
}

// Maps each corner separately, so a rotating or shearing matrix yields a parallelogram and a
// mirroring one reverses the direction of the outline.
void Path::AddRect(const RECTL& r, const Matrix& m) {
  MoveTo(m.Map({double(r.left), double(r.top)}));
  LineTo(m.Map({double(r.right), double(r.top)}));
  LineTo(m.Map({double(r.right), double(r.bottom)}));
  LineTo(m.Map({double(r.left), double(r.bottom)}));
  Close();
}

void Path::Append(const Path& other, bool continues) {
  // skip is used as 0 or 1 in both lists, which works because a move has exactly one point.
  // Dropping it lets the other path's first line run on from the current end of this one.
  const bool skip = continues && !other.verbs_.empty() && other.verbs_.front() == kMove;
  verbs_.insert(verbs_.end(), other.verbs_.begin() + skip, other.verbs_.end());
  points_.insert(points_.end(), other.points_.begin() + skip, other.points_.end());
}

void Path::Transform(const Matrix& m) {
  // Mapping control points is enough for curves too: an affine map of a cubic is the cubic of its
  // mapped control points.
  for (PointF& p : points_) p = m.Map(p);
}

// Takes control points as they are, so the box encloses a curve but may be larger than it. With no
// points it returns false and leaves the four outputs unset.
bool Path::Bounds(double& left, double& top, double& right, double& bottom) const {
  if (points_.empty()) return false;
  left = right = points_.front().x;
  top = bottom = points_.front().y;
  for (const PointF& p : points_) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return true;
}

Path Path::Flattened(double tolerance) const {
  // Written as a negation so that NaN gets the default as well as zero and negative values.
  if (!(tolerance > 0)) tolerance = 0.25;
  Path out;
  out.verbs_.reserve(verbs_.size());
  out.points_.reserve(points_.size());
  std::size_t pi = 0;
  PointF current{};
  for (Verb v : verbs_) {
    switch (v) {
      case kMove:
        current = points_[pi++];
        out.MoveTo(current);
        break;
      case kLine:
        current = points_[pi++];
        out.LineTo(current);
        break;
      case kClose:
        out.Close();
        // After a close the pen is back at the figure's start, and a cubic that follows directly
        // must be flattened from there.
        current = LastFigureStart(out.verbs_, out.points_);
        break;
      case kCubic:
        FlattenCubic(current, points_[pi], points_[pi + 1], points_[pi + 2], tolerance,
                     [&out](PointF p) { out.LineTo(p); });
        current = points_[pi + 2];
        pi += 3;
        break;
    }
  }
  return out;
}

Path PathPieces::Whole() const {
  Path whole;
  whole.Reserve(verbs_, points_);
  // When a piece continues the one before, Append drops its leading move, so a figure split
  // between pieces stays one figure.
  Walk([&](const Path& piece, bool continues) { whole.Append(piece, continues); });
  return whole;
}

bool PathPieces::Bounds(double& left, double& top, double& right, double& bottom) const {
  bool any = false;
  Walk([&](const Path& piece, bool) {
    double l, t, r, b;
    // A piece without points leaves l, t, r and b unset, so it must be passed over before they are
    // read.
    if (!piece.Bounds(l, t, r, b)) return;
    // The first piece with points seeds the box; starting from zeros would wrongly pull the origin
    // into it.
    if (!any) left = l, top = t, right = r, bottom = b;
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
    any = true;
  });
  return any;
}

// ---- Region ---------------------------------------------------------------------

namespace {

// Scan conversion and elliptic regions only cover rows within this range: far
// beyond any page at any resolution, and it keeps hostile coordinates from
// costing unbounded time and memory.
constexpr int kScanLimit = 1 << 20;
// Edge crossings one scan may evaluate. A path beyond it (hostile input: many
// long edges) is sampled every few rows instead, so its cost stays bounded.
constexpr std::int64_t kScanBudget = std::int64_t(1) << 24;

// Converting an out-of-range double to int is undefined, so the limits are tested first. The
// negated tests also send NaN to the lowest int. The cast truncates, so callers round beforehand.
int ClampToInt(double v) {
  if (!(v > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (!(v < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return int(v);
}
// For sums made in 64 bits, where adding two ints cannot overflow before the clamp.
int ClampToInt(std::int64_t v) {
  return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Appends y-x bands, merging a band into the one above it when it continues
// it with the same spans. Spans are flat [left, right) pairs, sorted, disjoint
// and not touching.
class BandBuilder {
 public:
  explicit BandBuilder(std::vector<RECTL>& out) : out_(out) {}

  // Bands must arrive from top to bottom. An empty band adds nothing and leaves lastBottom_ alone,
  // so the next band no longer touches the last one and starts afresh.
  void Add(int top, int bottom, const std::vector<int>& spans) {
    if (spans.empty() || top >= bottom) return;
    // Rows 0 to 1 and 1 to 2 that both hold [3, 8) become the single rectangle {3, 0, 8, 2}. Equal
    // spans with a gap between the bands stay apart.
    if (hasLast_ && lastBottom_ == top && SameSpans(spans)) {
      for (std::size_t i = lastStart_; i < out_.size(); ++i) out_[i].bottom = bottom;
      lastBottom_ = bottom;
      return;
    }
    lastStart_ = out_.size();
    for (std::size_t i = 0; i + 1 < spans.size(); i += 2) out_.push_back({spans[i], top, spans[i + 1], bottom});
    hasLast_ = true;
    lastBottom_ = bottom;
  }

 private:
  bool SameSpans(const std::vector<int>& spans) const {
    // The last band runs from lastStart_ to the end of out_, which holds only while nothing else
    // appends to that vector.
    if (out_.size() - lastStart_ != spans.size() / 2) return false;
    for (std::size_t i = 0; i < spans.size() / 2; ++i)
      if (out_[lastStart_ + i].left != spans[2 * i] || out_[lastStart_ + i].right != spans[2 * i + 1]) return false;
    return true;
  }

  std::vector<RECTL>& out_;
  // An index rather than a pointer, so it survives the vector's growth.
  std::size_t lastStart_ = 0;
  int lastBottom_ = 0;
  bool hasLast_ = false;
};

// Adds [left, right) to sorted spans, merging with the last one when they
// overlap or touch. Input must arrive sorted by left.
void AppendSpan(std::vector<int>& spans, int left, int right) {
  if (left >= right) return;
  // The list is flat, so back() is the right end of the last span: [2, 5) followed by [5, 9) gives
  // [2, 9).
  if (!spans.empty() && left <= spans.back()) {
    // The maximum matters when the new span ends inside the last one, which must not shrink.
    spans.back() = std::max(spans.back(), right);
    return;
  }
  spans.push_back(left);
  spans.push_back(right);
}

bool Apply(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    // An unknown mode keeps the first operand.
    default: return a;
  }
}

// Boolean combination of two span lists by walking their boundaries.
void CombineSpans(const std::vector<int>& a, const std::vector<int>& b, int mode, std::vector<int>& out) {
  // out is cleared before a and b are read, so it must be neither of them.
  out.clear();
  std::size_t i = 0, j = 0;
  bool inA = false, inB = false, inResult = false;
  while (i < a.size() || j < b.size()) {
    // Takes the nearest boundary left in either list. For [0, 10) minus [4, 6) the stops are 0, 4,
    // 6 and 10, and the result flips at each: [0, 4) and [6, 10).
    const int x = (j >= b.size() || (i < a.size() && a[i] <= b[j])) ? a[i] : b[j];
    // Boundaries at the same x are both consumed before the result is judged. The union of [0, 5)
    // and [5, 9) thus stays inside at 5 and comes out as [0, 9), with no seam or zero-width span.
    if (i < a.size() && a[i] == x) { inA = !inA; ++i; }
    if (j < b.size() && b[j] == x) { inB = !inB; ++j; }
    const bool now = Apply(mode, inA, inB);
    if (now != inResult) {
      out.push_back(x);
      inResult = now;
    }
  }
}

// Iterates the bands of a banded rectangle list.
class BandCursor {
 public:
  explicit BandCursor(const std::vector<RECTL>& rects) : rects_(rects) { Load(); }
  bool Done() const { return start_ >= rects_.size(); }
  // Top and Bottom read the band's first rectangle, so they may be called only while Done is
  // false.
  int Top() const { return rects_[start_].top; }
  int Bottom() const { return rects_[start_].bottom; }
  const std::vector<int>& Spans() const { return spans_; }
  void Next() { start_ = end_; Load(); }

 private:
  void Load() {
    spans_.clear();
    end_ = start_;
    // An equal top alone marks a band, which is enough because the input is banded already.
    while (end_ < rects_.size() && rects_[end_].top == rects_[start_].top) {
      spans_.push_back(rects_[end_].left);
      spans_.push_back(rects_[end_].right);
      ++end_;
    }
  }
  const std::vector<RECTL>& rects_;
  std::size_t start_ = 0, end_ = 0;
  std::vector<int> spans_;
};

// Flipped rectangles get their edges in order; zero width or height remains, and callers test for
// it.
RECTL Normalized(const RECTL& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

struct Edge {
  double x0, y0, slope;  // x at y: x0 + (y - y0) * slope
  int rowStart, rowEnd;  // rows whose centre lies in [y0, y1)
  // +1 for an edge that ran towards larger y, -1 for one that was swapped to do so.
  int winding;
  // x is the same in each row, which lets the scan cover many rows with one set of spans.
  bool vertical;
};

std::vector<Edge> CollectEdges(const Path& flat) {
  std::vector<Edge> edges;
  auto add = [&](PointF a, PointF b) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
    // A horizontal edge crosses no row, and its slope would divide by zero.
    if (a.y == b.y) return;
    int winding = 1;
    if (a.y > b.y) {
      std::swap(a, b);
      winding = -1;
    }
    // ceil(y - 0.5) is the first row whose centre is at or below y. An edge from 1.2 to 3.5 covers
    // rows 1 and 2; row 3, centred on 3.5, belongs to the edge that starts there, so a shared
    // vertex is not counted twice.
    const double rowStart = std::ceil(a.y - 0.5), rowEnd = std::ceil(b.y - 0.5);
    // Clamped while still double, so the casts to int below stay in range. Only rows are cut; a.x,
    // a.y and the slope keep describing the full edge.
    const double lo = std::max(rowStart, double(-kScanLimit)), hi = std::min(rowEnd, double(kScanLimit));
    if (lo >= hi) return;
    edges.push_back({a.x, a.y, (b.x - a.x) / (b.y - a.y), int(lo), int(hi), winding, a.x == b.x});
  };
  const auto& verbs = flat.verbs();
  const auto& points = flat.points();
  std::size_t pi = 0;
  PointF start{}, current{};
  bool open = false;
  for (Path::Verb v : verbs) {
    switch (v) {
      case Path::kMove:
        // Filling treats an open figure as closed. Without this edge back to the start, some rows
        // would have an unpaired crossing.
        if (open) add(current, start);
        start = current = points[pi++];
        open = true;
        break;
      case Path::kLine:
        add(current, points[pi]);
        current = points[pi++];
        break;
      case Path::kCubic:  // not present after flattening
        pi += 3;
        break;
      case Path::kClose:
        if (open) add(current, start);
        current = start;
        open = false;
        break;
    }
  }
  if (open) add(current, start);
  return edges;
}

}  // namespace

Region::Region(const RECTL& r) {
  const RECTL n = Normalized(r);
  if (n.left < n.right && n.top < n.bottom) rects_.push_back(n);
}

namespace {

// Whether rectangles already form y-x bands (as region data written by GDI
// does), touching spans and repeated bands allowed.
bool AlreadyBanded(const std::vector<RECTL>& rects) {
  for (std::size_t i = 1; i < rects.size(); ++i) {
    // Neighbours are enough to check: one with the same top must share the bottom and start at or
    // after the previous right edge, and any other must start at or below the previous bottom.
    const RECTL &p = rects[i - 1], &r = rects[i];
    if (r.top == p.top ? (r.bottom != p.bottom || r.left < p.right) : r.top < p.bottom) return false;
  }
  return true;
}

// Union of a few rectangles by a sweep over their edges.
Region SweepUnion(std::vector<RECTL> rects);

}  // namespace

Region Region::FromRects(const std::vector<RECTL>& input) {
  std::vector<RECTL> rects;
  rects.reserve(input.size());
  for (const RECTL& r : input) {
    const RECTL n = Normalized(r);
    if (n.left < n.right && n.top < n.bottom) rects.push_back(n);
  }
  Region out;
  // Input that is banded already needs one linear pass; touching spans and repeated bands are
  // merged on the way.
  if (AlreadyBanded(rects)) {
    BandBuilder builder(out.rects_);
    std::vector<int> spans;
    for (std::size_t i = 0; i < rects.size();) {
      spans.clear();
      std::size_t j = i;
      for (; j < rects.size() && rects[j].top == rects[i].top; ++j) AppendSpan(spans, rects[j].left, rects[j].right);
      builder.Add(rects[i].top, rects[i].bottom, spans);
      i = j;
    }
    return out;
  }
  // Halves merged pairwise: the cost follows the size of the result, which a
  // single sweep over many overlapping rectangles would not.
  constexpr std::size_t kSweepSize = 16;
  // Forty rectangles that are not banded split into 20 and 20, then into four lists of 10, each
  // small enough to sweep; Combine joins the results.
  if (rects.size() <= kSweepSize) return SweepUnion(std::move(rects));
  const auto middle = rects.begin() + std::ptrdiff_t(rects.size() / 2);
  return Combine(FromRects(std::vector<RECTL>(rects.begin(), middle)),
                 FromRects(std::vector<RECTL>(middle, rects.end())), RGN_OR);
}

namespace {

Region SweepUnion(std::vector<RECTL> rects) {
  std::vector<int> ys;
  for (const RECTL& r : rects) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  std::vector<RECTL> result;
  std::sort(ys.begin(), ys.end());
  // The distinct edges cut the plane into strips, and no rectangle starts or ends inside a strip,
  // so one set of spans describes it.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Sorted by top so that next only moves forward. The active list points into rects, which must
  // not change after this.
  std::sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) { return a.top < b.top; });

  BandBuilder builder(result);
  std::vector<const RECTL*> active;
  std::vector<std::pair<int, int>> intervals;
  std::vector<int> spans;
  std::size_t next = 0;
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const int y0 = ys[k], y1 = ys[k + 1];
    while (next < rects.size() && rects[next].top <= y0) active.push_back(&rects[next++]);
    std::erase_if(active, [y0](const RECTL* r) { return r->bottom <= y0; });
    if (active.empty()) continue;
    intervals.clear();
    for (const RECTL* r : active) intervals.emplace_back(r->left, r->right);
    std::sort(intervals.begin(), intervals.end());
    spans.clear();
    for (const auto& [l, r] : intervals) AppendSpan(spans, l, r);
    builder.Add(y0, y1, spans);
  }
  return Region::FromRects(result);  // banded now: taken as it is
}

}  // namespace

Region Region::FromPath(const Path& devicePath, int fillMode) {
  Region out;
  std::vector<Edge> edges = CollectEdges(devicePath.Flattened(0.25));
  if (edges.empty()) return out;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.rowStart < b.rowStart; });

  std::int64_t work = 0;
  // Counts one crossing for each row of each edge, the quantity kScanBudget limits.
  for (const Edge& e : edges) work += e.rowEnd - e.rowStart;
  // Rounded up: 40,000,000 crossings against a budget of 16,777,216 give a step of 3 rows.
  const int step = work > kScanBudget ? int(std::min<std::int64_t>((work + kScanBudget - 1) / kScanBudget, kScanLimit)) : 1;

  BandBuilder builder(out.rects_);
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> crossings;
  std::vector<int> spans;
  std::size_t next = 0;
  int row = edges.front().rowStart;
  while (next < edges.size() || !active.empty()) {
    // Jumps over empty rows between figures. The maximum keeps row from moving back when a step
    // has already passed the next edge's start.
    if (active.empty()) row = std::max(row, edges[next].rowStart);
    while (next < edges.size() && edges[next].rowStart <= row) active.push_back(&edges[next++]);
    std::erase_if(active, [row](const Edge* e) { return e->rowEnd <= row; });
    // With a step above 1, an edge may begin and end between sampled rows, so it is added and
    // dropped at once. next has advanced, so the loop still ends.
    if (active.empty()) continue;

    // Rows up to the next change of the active set; with only vertical edges
    // they all share one set of spans.
    int until = next < edges.size() ? edges[next].rowStart : kScanLimit;
    bool allVertical = true;
    for (const Edge* e : active) {
      until = std::min(until, e->rowEnd);
      allVertical = allVertical && e->vertical;
    }
    // When stepping, the spans of one sampled row stand for the whole step. Otherwise slanted
    // edges need a band per row, while upright ones run on until an edge starts or ends.
    const int bandEnd = step > 1 ? row + step : (allVertical ? until : row + 1);

    const double yc = row + 0.5;
    crossings.clear();
    for (const Edge* e : active) crossings.emplace_back(e->x0 + (yc - e->y0) * e->slope, e->winding);
    std::sort(crossings.begin(), crossings.end());
    spans.clear();
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].second;
      // Two nested squares drawn the same way cross a row at 0, 2, 8 and 10 with windings +1, +1,
      // -1, -1. WINDING fills [0, 10); any other mode fills every second gap, [0, 2) and [8, 10).
      const bool inside = fillMode == WINDING ? winding != 0 : (i % 2) == 0;
      if (!inside) continue;
      // Pixel c is inside when its centre c + 0.5 lies in [xa, xb).
      AppendSpan(spans, ClampToInt(std::ceil(crossings[i].first - 0.5)),
                 ClampToInt(std::ceil(crossings[i + 1].first - 0.5)));
    }
    builder.Add(row, bandEnd, spans);
    row = bandEnd;
  }
  return out;
}

Region Region::Ellipse(const RECTL& box) {
  Region out;
  const RECTL b = Normalized(box);
  if (b.left >= b.right || b.top >= b.bottom) return out;
  // Summed in double because left + right can overflow an int.
  const double cx = (double(b.left) + b.right) / 2, cy = (double(b.top) + b.bottom) / 2;
  const double rx = (double(b.right) - b.left) / 2, ry = (double(b.bottom) - b.top) / 2;
  const int first = std::max(b.top, -kScanLimit), last = std::min(b.bottom, kScanLimit);
  BandBuilder builder(out.rects_);
  std::vector<int> spans;
  for (int row = first; row < last; ++row) {
    const double t = (row + 0.5 - cy) / ry;
    // The row's centre misses the ellipse, and the square root below would get a negative or zero
    // value.
    if (t * t >= 1) continue;
    const double half = rx * std::sqrt(1 - t * t);
    spans.clear();
    // For a 4 by 4 box at the origin, row 0 has t = -0.75 and half about 1.32, which gives [1, 3);
    // rows 1 and 2 give [0, 4), merged into one band.
    AppendSpan(spans, ClampToInt(std::ceil(cx - half - 0.5)), ClampToInt(std::ceil(cx + half - 0.5)));
    builder.Add(row, row + 1, spans);
  }
  return out;
}

Region Region::Combine(const Region& a, const Region& b, int mode) {
  // Apply has no case for RGN_COPY, so it is settled here.
  if (mode == RGN_COPY) return a;
  Region out;
  std::vector<int> ys;
  ys.reserve(2 * (a.rects_.size() + b.rects_.size()));
  for (const Region* r : {&a, &b})
    for (const RECTL& rc : r->rects_) {
      ys.push_back(rc.top);
      ys.push_back(rc.bottom);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  BandBuilder builder(out.rects_);
  BandCursor ca(a.rects_), cb(b.rects_);
  // Stands for a region without a band in the current strip; a named object, so that sa and sb can
  // refer to it without a copy.
  const std::vector<int> none;
  std::vector<int> spans;
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    // All band edges of both regions are in ys, so a band that has begun by y0 and ends after it
    // covers the whole strip to y1.
    const int y0 = ys[k], y1 = ys[k + 1];
    while (!ca.Done() && ca.Bottom() <= y0) ca.Next();
    while (!cb.Done() && cb.Bottom() <= y0) cb.Next();
    const std::vector<int>& sa = (!ca.Done() && ca.Top() <= y0) ? ca.Spans() : none;
    const std::vector<int>& sb = (!cb.Done() && cb.Top() <= y0) ? cb.Spans() : none;
    // No mode makes area out of two empty operands.
    if (sa.empty() && sb.empty()) continue;
    CombineSpans(sa, sb, mode, spans);
    builder.Add(y0, y1, spans);
  }
  return out;
}

void Region::Offset(int dx, int dy) {
  for (RECTL& r : rects_) {
    // The 64-bit sum is clamped, so coordinates saturate at the int limits instead of wrapping
    // round.
    r.left = ClampToInt(std::int64_t(r.left) + dx);
    r.right = ClampToInt(std::int64_t(r.right) + dx);
    r.top = ClampToInt(std::int64_t(r.top) + dy);
    r.bottom = ClampToInt(std::int64_t(r.bottom) + dy);
  }
  // Saturation can flatten rectangles at the edge of the coordinate space.
  std::erase_if(rects_, [](const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; });
}

RECTL Region::Box() const {
  if (rects_.empty()) return {0, 0, 0, 0};
  // Bands run downwards, so the first rectangle has the top and the last one the bottom; only left
  // and right need the loop.
  RECTL box{rects_.front().left, rects_.front().top, rects_.front().right, rects_.back().bottom};
  for (const RECTL& r : rects_) {
    box.left = std::min(box.left, r.left);
    box.right = std::max(box.right, r.right);
  }
  return box;
}

int Region::Kind() const {
  if (rects_.empty()) return NULLREGION;
  // Counting works because the builders merge touching spans and equal bands, so a plain rectangle
  // ends up as one entry.
  return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool Region::Contains(int x, int y) const {
  // Bands are sorted and disjoint, so bottoms never decrease.
  auto it = std::upper_bound(rects_.begin(), rects_.end(), y, [](int v, const RECTL& r) { return v < r.bottom; });
  // The search stops at the first rectangle whose bottom is below y, so only the band holding y is
  // walked.
  for (; it != rects_.end() && it->top <= y; ++it) {
    // Spans run left to right, so x lies in a gap and later ones cannot hold it.
    if (x < it->left) return false;
    if (x < it->right) return true;
  }
  return false;
}

// ---- Region transforms ------------------------------------------------------------

Region TransformRegion(const Region& region, const Matrix& m) {
  // A move by whole units keeps the bands intact, so shifting the coordinates is enough.
  if (m.m12 == 0 && m.m21 == 0 && m.m11 == 1 && m.m22 == 1 && m.dx == std::round(m.dx) &&
      m.dy == std::round(m.dy)) {
    Region out = region;
    out.Offset(ClampToInt(m.dx), ClampToInt(m.dy));
    return out;
  }
  if (m.m12 == 0 && m.m21 == 0) {
    // The pixel-centre rule of the polygon scan, applied to each edge directly.
    auto edge = [](double v) { return ClampToInt(std::ceil(v - 0.5)); };
    std::vector<RECTL> rects;
    rects.reserve(region.rects().size());
    for (const RECTL& r : region.rects()) {
      const PointF a = m.Map({double(r.left), double(r.top)}), b = m.Map({double(r.right), double(r.bottom)});
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      // A negative scale swaps the corners, hence the minimum and maximum. Scaled by 0.5, [0, 3)
      // ends at 1.5 and becomes [0, 1); a rectangle that covers no pixel centre comes out empty
      // and FromRects drops it.
      rects.push_back({edge(std::min(a.x, b.x)), edge(std::min(a.y, b.y)), edge(std::max(a.x, b.x)),
                       edge(std::max(a.y, b.y))});
    }
    // Mirroring reverses the order of bands or spans, so the list is built into bands again.
    return Region::FromRects(rects);
  }
  // Rectangles of a region never overlap, so their polygons' union is the
  // winding fill of all of them, whatever orientation the map gives them.
  Path path;
  for (const RECTL& r : region.rects()) path.AddRect(r, m);
  return Region::FromPath(path, WINDING);
}

}  // namespace gdi
