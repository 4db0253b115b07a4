/*
 * Rectangle fills wait here in row_ while later ones may still extend it. FillPath recognises a
 * rectangle with AxisAlignedRect, joins it to the row through Union if InkMeets finds no held
 * glyph in its way, and otherwise flushes and starts a new row. DrawGlyphs queues runs in runs_
 * while a row is held and passes them straight on when none is. The other drawing calls flush
 * before they forward, so the target receives them in the order they came.
 */
#include "platform/gdi/render/fill_merger.h"

#include <algorithm>
#include <cmath>

namespace gdi {
namespace {

// Edges closer than this meet: cells placed from rounded logical positions.
constexpr double kTouch = 1e-3;

// No clip on both sides counts as equal, no clip against a region does not. Rectangles are
// compared in order, so the same area cut up differently counts as another clip; that merely costs
// a join.
bool SameRegion(const std::optional<Region>& a, const Region* b) {
  if (!a || !b) return !a && !b;
  const std::vector<RECTL>& x = a->rects();
  const std::vector<RECTL>& y = b->rects();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const RECTL& p, const RECTL& q) {
    return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom;
  });
}

std::optional<Region> Copy(const Region* clip) { return clip ? std::optional<Region>(*clip) : std::nullopt; }

}  // namespace

std::optional<FillMerger::Box> FillMerger::AxisAlignedRect(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  // The shortest form is a move and three lines, left open or with the fourth side drawn by a
  // close; the longest is a move, four lines and a close, six verbs.
  if (verbs.size() < 4 || verbs.size() > 6 || verbs[0] != Path::kMove) return std::nullopt;
  std::size_t lines = 0;
  for (std::size_t i = 1; i < verbs.size(); ++i) {
    // A close may stand only at the end, and a second move or a curve rules the path out.
    if (verbs[i] == Path::kLine) ++lines;
    else if (verbs[i] != Path::kClose || i + 1 != verbs.size()) return std::nullopt;
  }
  if (pts.size() != lines + 1 || (pts.size() != 4 && pts.size() != 5)) return std::nullopt;
  // A fifth point must return exactly to the first, or the path has a side that the four corners
  // below would miss.
  if (pts.size() == 5 && (pts[4].x != pts[0].x || pts[4].y != pts[0].y)) return std::nullopt;
  // Each side runs along an axis, alternately across and down.
  for (int first = 0; first < 2; ++first) {
    bool ok = true;
    // With first at 0 the sides from points 0 and 2 must be horizontal and the others vertical;
    // with first at 1 it is the other way round. The comparison is exact, so a slightly turned
    // rectangle goes out as an ordinary path.
    for (std::size_t i = 0; i < 4 && ok; ++i) {
      const PointF a = pts[i], b = pts[(i + 1) % 4];
      ok = (i + first) % 2 == 0 ? a.y == b.y : a.x == b.x;
    }
    if (!ok) continue;
    // Points 0 and 2 are opposite corners whichever way round the path runs.
    Box box{std::min(pts[0].x, pts[2].x), std::min(pts[0].y, pts[2].y), std::max(pts[0].x, pts[2].x),
            std::max(pts[0].y, pts[2].y)};
    // A rectangle without area is not held: FillPath passes it on as it came.
    if (box.right - box.left <= 0 || box.bottom - box.top <= 0) return std::nullopt;
    return box;
  }
  return std::nullopt;
}

// The hull may stand for both boxes only when it adds no area beyond the tolerance. Cells (0, 0,
// 10, 12) and (10, 0, 18, 12) give (0, 0, 18, 12); if the second were 14 high, the hull would
// paint a strip under the first, so there is no union.
std::optional<FillMerger::Box> FillMerger::Union(const Box& a, const Box& b) {
  auto same = [](double p, double q) { return std::abs(p - q) <= kTouch; };
  const Box hull{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
  auto inside = [](const Box& in, const Box& out) {
    return in.left >= out.left - kTouch && in.right <= out.right + kTouch && in.top >= out.top - kTouch &&
           in.bottom <= out.bottom + kTouch;
  };
  if (inside(a, b)) return b;
  if (inside(b, a)) return a;
  // Side by side in a row, or one above the other in a column, touching or overlapping.
  if (same(a.top, b.top) && same(a.bottom, b.bottom) && b.left <= a.right + kTouch && a.left <= b.right + kTouch)
    return hull;
  if (same(a.left, b.left) && same(a.right, b.right) && b.top <= a.bottom + kTouch && a.top <= b.bottom + kTouch)
    return hull;
  return std::nullopt;
}

// The box errs on the large side, since a box too small would let a fill slip beneath ink it
// should cover. The key shares ownership of the face, so a cached entry cannot come to stand for a
// later face at the same address.
FillMerger::Box FillMerger::GlyphBox(const GlyphRun& run, std::size_t i) {
  auto key = std::make_pair(run.face, run.glyphs[i]);
  auto it = glyphBoxes_.find(key);
  if (it == glyphBoxes_.end()) {
    // Stays empty for a glyph without an outline, and is cached that way too.
    std::optional<Box> box;
    double l, t, r, b;
    if (run.face->Outline(run.glyphs[i]).Bounds(l, t, r, b)) box = Box{l, t, r, b};
    it = glyphBoxes_.emplace(std::move(key), box).first;
  }
  const PointF origin = run.origins[i];
  if (!it->second) return {origin.x, origin.y, origin.x, origin.y};  // a blank glyph has no ink
  const Box& f = *it->second;
  // The linear part turns font units (y up) to the device; the origin places them.
  Matrix place = run.fontToDevice;
  place.dx = origin.x;
  place.dy = origin.y;
  // All four corners are mapped because rotation or slant can make any of them an extreme, and the
  // flip of y swaps top and bottom.
  const PointF corners[4] = {place.Map({f.left, f.top}), place.Map({f.right, f.top}),
                             place.Map({f.left, f.bottom}), place.Map({f.right, f.bottom})};
  Box box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const PointF& c : corners) {
    box.left = std::min(box.left, c.x);
    box.right = std::max(box.right, c.x);
    box.top = std::min(box.top, c.y);
    box.bottom = std::max(box.bottom, c.y);
  }
  // Emboldening widens the outline; antialiasing touches the pixel around it.
  const double grow = 1 + (run.synthesizeBold ? 0.05 * std::hypot(run.fontToDevice.m21, run.fontToDevice.m22) *
                                                    run.face->UnitsPerEm()
                                              : 0);
  // For a bold run with 1000 units per em and a vertical scale of 0.02, the em is 20 device units
  // and the box grows by 1 + 0.05 * 20 = 2 on each side.
  return {box.left - grow, box.top - grow, box.right + grow, box.bottom + grow};
}

// Flush paints held glyphs after the joined fill. A rectangle that came after a glyph and covers
// part of it must therefore not join, or the covered ink would show again.
bool FillMerger::InkMeets(const Box& box) {
  for (const HeldRun& held : runs_) {
    if (!held.run.face) continue;
    const std::size_t n = std::min(held.run.glyphs.size(), held.run.origins.size());
    for (std::size_t i = 0; i < n; ++i) {
      Box g = GlyphBox(held.run, i);
      if (held.clip) {  // ink shows only inside the run's clip (ETO_CLIPPED: its own cell)
        // Trimming also takes back the margin GlyphBox added: a run clipped at 10 does not meet a
        // cell that starts at 10, because the tests below are strict. The bounding box of a
        // complex clip may be larger than its area, which at worst refuses a join.
        const RECTL c = held.clip->Box();
        g = {std::max(g.left, double(c.left)), std::max(g.top, double(c.top)), std::min(g.right, double(c.right)),
             std::min(g.bottom, double(c.bottom))};
        if (g.left >= g.right || g.top >= g.bottom) continue;
      }
      if (g.left < box.right && box.left < g.right && g.top < box.bottom && box.top < g.bottom) return true;
    }
  }
  return false;
}

void FillMerger::Flush() {
  if (!holding_) return;
  holding_ = false;
  // A joined row is drawn as a fresh rectangle from row_, since first_ still holds just the
  // rectangle that began it.
  if (joined_) {
    first_.Clear();
    first_.MoveTo({row_.left, row_.top});
    first_.LineTo({row_.right, row_.top});
    first_.LineTo({row_.right, row_.bottom});
    first_.LineTo({row_.left, row_.bottom});
    first_.Close();
  }
  // The defaults of Fill, solid and opaque, are what FillPath demands before it holds anything, so
  // the colour is all that had to be kept.
  Fill fill;
  fill.color = color_;
  target_.FillPath(first_, fillMode_, fill, clip_ ? &*clip_ : nullptr, R2_COPYPEN);
  // The glyphs follow the fill, each run with its own clip, because the fill would otherwise paint
  // over them.
  for (const HeldRun& held : runs_) target_.DrawGlyphs(held.run, held.clip ? &*held.clip : nullptr);
  runs_.clear();
  clip_.reset();
}

void FillMerger::FillPath(const Path& path, int fillMode, const Fill& fill, const Region* clip, int rop2) {
  // Only plain paint: painting its overlap twice must change nothing.
  const bool plain = fill.kind == Fill::kSolid && fill.alpha == 255 && rop2 == R2_COPYPEN;
  const std::optional<Box> box = plain ? AxisAlignedRect(path) : std::nullopt;
  if (box && holding_ && fill.color == color_ && SameRegion(clip_, clip)) {
    // Just the new rectangle is tested against the ink: the rest of the row was painted before
    // those glyphs or passed this test when it joined.
    if (std::optional<Box> joined = Union(row_, *box); joined && !InkMeets(*box)) {
      row_ = *joined;
      joined_ = true;
      return;
    }
  }
  // Must come before the fields below are set, as it draws from their old values. It also keeps
  // the order when the new path is not held.
  Flush();
  if (!box) return target_.FillPath(path, fillMode, fill, clip, rop2);
  holding_ = true;
  joined_ = false;
  first_ = path;
  fillMode_ = fillMode;
  row_ = *box;
  color_ = fill.color;
  // The path and clip are copied because they are used after this call has returned.
  clip_ = Copy(clip);
}

void FillMerger::DrawGlyphs(const GlyphRun& run, const Region* clip) {
  // With no row held there is nothing for the glyphs to wait for, so runs_ stays empty whenever
  // holding_ is false.
  if (!holding_) return target_.DrawGlyphs(run, clip);
  runs_.push_back({run, Copy(clip)});
}

void FillMerger::StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) {
  Flush();
  target_.StrokePath(path, stroke, clip, rop2);
}

// A stroked shape is no text cell: what is held goes first, and the shape
// reaches the target in one piece.
void FillMerger::FillStrokePath(const Path& path, int fillMode, const Fill& fill, const Stroke& stroke,
                                const Region* clip, int rop2) {
  Flush();
  target_.FillStrokePath(path, fillMode, fill, stroke, clip, rop2);
}

// A path long enough to come in pieces is no text cell either.
void FillMerger::DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke,
                                const Region* clip, int rop2) {
  Flush();
  target_.DrawPathPieces(path, fillMode, fill, stroke, clip, rop2);
}

void FillMerger::DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) {
  Flush();
  target_.DrawImage(image, imageToDevice, clip);
}

void FillMerger::DrawImageRows(const ImageRows& rows, const Matrix& imageToDevice, const Region* clip) {
  Flush();
  target_.DrawImageRows(rows, imageToDevice, clip);
}

void FillMerger::FillShading(const Shading& shading, const Region* clip) {
  Flush();
  target_.FillShading(shading, clip);
}

}  // namespace gdi
