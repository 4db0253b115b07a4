// A path under construction, held compactly until it is drawn. A path of
// tens of thousands of poly calls would otherwise be held as doubles, 16
// bytes a point, by the renderer and the WMF recorder alike.
//
// Past a few thousand points, points that are exactly the images of integer
// points under the matrix the builder expects (ExpectMapped: the DC's mapping of the call's points)
// are kept as those integers, varint-coded differences of a few bytes, and
// mapped again when the path is walked; the rest are kept as doubles. The
// figure rules of Path (a move after a move replaces it, a line after a
// close starts from the figure's start, ...) apply as they do there, so
// Whole() is the Path that the same calls would have built; a long one is
// drawn in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/geometry.h"

namespace gdi {

class CompactPath final : public PathPieces {
 public:
  CompactPath() : PathPieces(0, 0) {}

  // The points that follow are likely `m` of integer points.
  void ExpectMapped(const Matrix& m);

  void MoveTo(PointF p);
  void LineTo(PointF p);
  void CubicTo(PointF c1, PointF c2, PointF end);
  void Close();
  // As Path::Append: the verbs as they are, without the figure rules.
  void Append(const Path& other, bool continues = false);
  void Assign(const Path& path);
  void Clear();

  bool Empty() const { return verbs_ == 0; }
  std::size_t Points() const { return points_; }
  Path::Verb LastVerb() const;  // only when not empty
  PointF LastPoint() const;     // the last point held, whatever verb follows it

  void Walk(const Piece& piece) const override;
  Path Whole() const override;

 private:
  struct Mark {  // where an operation starts, and the coding state before it
    std::size_t block = 0, offset = 0;
    long long x = 0, y = 0;
  };
  class Reader;

  void Push(Path::Verb verb, const PointF* points);
  void Grown();  // after a call on head_: past a piece's worth, the path is coded from then on
  bool AsIntegers(const PointF* points, int count, long long* out) const;
  std::string& Room(std::size_t bytes);  // the block the next operation goes into

  // A path of up to kPathPiecePoints points is a plain Path: coding it
  // would cost more than it saves.
  Path head_;
  bool coded_path_ = false;
  std::vector<std::string> blocks_;
  long long lastX_ = 0, lastY_ = 0;  // the last integer point coded
  Mark lastOp_;
  Path::Verb lastVerb_ = Path::kMove;
  PointF lastPoint_{}, figureStart_{};
  Matrix expected_, expectedInverse_;
  bool expecting_ = false;
  Matrix coded_;  // the matrix the coded integers are mapped by
};

}  // namespace gdi
