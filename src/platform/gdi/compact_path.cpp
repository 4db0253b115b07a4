#include "platform/gdi/compact_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/gdi/varint.h"

namespace gdi {
namespace {

constexpr std::size_t kBlockBytes = std::size_t(1) << 16;
// An operation starts with a byte: its verb, and whether its points are
// coded integers; or kMatrix, six doubles that map the integers after it.
constexpr std::uint8_t kIntegers = 4, kMatrix = 8;
// Three points as doubles; as coded integers (32 bits each, at most five
// bytes) they take less.
constexpr std::size_t kMaxOperationBytes = 1 + 3 * 2 * sizeof(double);

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool SameMatrix(const Matrix& a, const Matrix& b) {
  return SameBits(a.m11, b.m11) && SameBits(a.m12, b.m12) && SameBits(a.m21, b.m21) && SameBits(a.m22, b.m22) &&
         SameBits(a.dx, b.dx) && SameBits(a.dy, b.dy);
}

void PutDouble(std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

// Reads the operations back in order.
class CompactPath::Reader {
 public:
  explicit Reader(const CompactPath& path) : blocks_(path.blocks_) {}

  // The next verb and its points; false at the end.
  bool Next(Path::Verb& verb, PointF* points) {
    for (;;) {
      if (block_ == blocks_.size()) return false;
      const std::string& b = blocks_[block_];
      if (at_ == b.size()) {
        ++block_, at_ = 0;
        continue;
      }
      const auto op = std::uint8_t(b[at_++]);
      if (op == kMatrix) {
        for (double* v : {&matrix_.m11, &matrix_.m12, &matrix_.m21, &matrix_.m22, &matrix_.dx, &matrix_.dy})
          *v = Double(b);
        continue;
      }
      verb = Path::Verb(op & 3);
      for (int i = 0; i < Path::PointsOf(verb); ++i) {
        if (op & kIntegers) {
          x_ += Varint(b), y_ += Varint(b);
          points[i] = matrix_.Map({double(x_), double(y_)});
        } else {
          points[i].x = Double(b);
          points[i].y = Double(b);
        }
      }
      return true;
    }
  }

 private:
  double Double(const std::string& b) {
    double v;
    std::memcpy(&v, b.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  long long Varint(const std::string& b) {
    long long v = 0;
    ReadVarint(b, at_, v);  // written by Push: whole
    return v;
  }

  const std::vector<std::string>& blocks_;
  std::size_t block_ = 0, at_ = 0;
  long long x_ = 0, y_ = 0;
  Matrix matrix_;
};

void CompactPath::ExpectMapped(const Matrix& m) {
  expected_ = m;
  expecting_ = m.Invert(expectedInverse_);
}

bool CompactPath::AsIntegers(const PointF* points, int count, long long* out) const {
  if (!expecting_) return false;
  for (int i = 0; i < count; ++i) {
    const PointF source = expectedInverse_.Map(points[i]);
    if (!(std::abs(source.x) < 2147483647.0 && std::abs(source.y) < 2147483647.0)) return false;
    // The nearest integer (halves away from zero; any rounding would do, the
    // check below decides).
    const auto x = static_cast<long long>(source.x + (source.x < 0 ? -0.5 : 0.5));
    const auto y = static_cast<long long>(source.y + (source.y < 0 ? -0.5 : 0.5));
    // Kept as integers only when mapping them again gives the very same bits.
    const PointF back = expected_.Map({double(x), double(y)});
    if (!SameBits(back.x, points[i].x) || !SameBits(back.y, points[i].y)) return false;
    out[2 * i] = x, out[2 * i + 1] = y;
  }
  return true;
}

std::string& CompactPath::Room(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().size() + bytes > kBlockBytes) {
    // The first block grows as it fills: most paths are a few points.
    const bool first = blocks_.empty();
    blocks_.emplace_back();
    blocks_.back().reserve(first ? 256 : kBlockBytes);
  }
  return blocks_.back();
}

void CompactPath::Push(Path::Verb verb, const PointF* points) {
  const int n = Path::PointsOf(verb);
  long long integers[6];
  const bool coded = n > 0 && AsIntegers(points, n, integers);
  if (coded && !SameMatrix(coded_, expected_)) {
    std::string& b = Room(1 + 6 * sizeof(double));
    b += char(kMatrix);
    for (double v : {expected_.m11, expected_.m12, expected_.m21, expected_.m22, expected_.dx, expected_.dy})
      PutDouble(b, v);
    coded_ = expected_;
  }
  std::string& b = Room(kMaxOperationBytes);
  lastOp_ = {blocks_.size() - 1, b.size(), lastX_, lastY_};
  char operation[kMaxOperationBytes];
  char* at = operation;
  *at++ = char(verb | (coded ? kIntegers : 0));
  for (int i = 0; i < n; ++i) {
    if (coded) {
      at = PutVarint(at, integers[2 * i] - lastX_);
      at = PutVarint(at, integers[2 * i + 1] - lastY_);
      lastX_ = integers[2 * i], lastY_ = integers[2 * i + 1];
    } else {
      std::memcpy(at, &points[i].x, sizeof(double));
      std::memcpy(at + sizeof(double), &points[i].y, sizeof(double));
      at += 2 * sizeof(double);
    }
  }
  b.append(operation, at);
  ++verbs_;
  points_ += std::size_t(n);
  lastVerb_ = verb;
  if (n > 0) lastPoint_ = points[n - 1];
  if (verb == Path::kMove) figureStart_ = points[0];
}

Path::Verb CompactPath::LastVerb() const { return coded_path_ ? lastVerb_ : head_.verbs().back(); }

PointF CompactPath::LastPoint() const {
  if (coded_path_) return lastPoint_;
  return head_.points().empty() ? PointF{} : head_.points().back();
}

void CompactPath::Grown() {
  verbs_ = head_.verbs().size(), points_ = head_.points().size();
  if (points_ <= kPathPiecePoints) return;
  const Path plain = std::move(head_);
  head_ = Path();
  verbs_ = points_ = 0;
  coded_path_ = true;
  Append(plain);
}

void CompactPath::MoveTo(PointF p) {
  if (!coded_path_) return head_.MoveTo(p), Grown();
  if (!Empty() && lastVerb_ == Path::kMove) {
    // A move right after a move leaves an empty figure: it is replaced.
    blocks_.resize(lastOp_.block + 1);
    blocks_.back().resize(lastOp_.offset);
    lastX_ = lastOp_.x, lastY_ = lastOp_.y;
    --verbs_, --points_;
  }
  Push(Path::kMove, &p);
}

void CompactPath::LineTo(PointF p) {
  if (!coded_path_) return head_.LineTo(p), Grown();
  if (Empty()) return MoveTo(p);
  if (lastVerb_ == Path::kClose) MoveTo(figureStart_);
  Push(Path::kLine, &p);
}

void CompactPath::CubicTo(PointF c1, PointF c2, PointF end) {
  if (!coded_path_) return head_.CubicTo(c1, c2, end), Grown();
  if (Empty())
    MoveTo(c1);
  else if (lastVerb_ == Path::kClose)
    MoveTo(figureStart_);
  const PointF points[] = {c1, c2, end};
  Push(Path::kCubic, points);
}

void CompactPath::Close() {
  if (!coded_path_) return head_.Close(), Grown();
  if (Empty() || lastVerb_ == Path::kClose) return;
  Push(Path::kClose, nullptr);
}

void CompactPath::Append(const Path& other, bool continues) {
  if (!coded_path_) return head_.Append(other, continues), Grown();
  const auto& verbs = other.verbs();
  const auto& points = other.points();
  std::size_t vi = 0, pi = 0;
  if (continues && !verbs.empty() && verbs[0] == Path::kMove) vi = pi = 1;
  for (; vi < verbs.size(); ++vi) {
    Push(verbs[vi], points.data() + pi);
    pi += std::size_t(Path::PointsOf(verbs[vi]));
  }
}

void CompactPath::Assign(const Path& path) {
  Clear();
  Append(path);
}

void CompactPath::Clear() {
  head_.Clear();
  coded_path_ = false;
  // The first block's room stays for the next path: most paths are short.
  if (!blocks_.empty()) {
    blocks_.resize(1);
    blocks_[0].clear();
  }
  lastX_ = lastY_ = 0;
  lastOp_ = {};
  verbs_ = points_ = 0;
  lastVerb_ = Path::kMove;
  lastPoint_ = figureStart_ = {};
  coded_ = Matrix{};
}

// A piece ends where a figure starts once it holds kPathPiecePoints points,
// so that a short figure is never split (devices recognise rectangles); a
// figure is split only when the piece has grown to twice that within it.
Path CompactPath::Whole() const {
  if (!coded_path_) return head_;
  Path whole;
  whole.Reserve(verbs_, points_);
  Reader reader(*this);
  Path::Verb verb;
  PointF points[3];
  while (reader.Next(verb, points)) whole.AppendVerb(verb, points);
  return whole;
}

void CompactPath::Walk(const Piece& piece) const {
  if (!coded_path_) {
    if (!head_.Empty()) piece(head_, false);
    return;
  }
  Path p;
  const std::size_t room = std::min(points_, 2 * kPathPiecePoints) + 4;
  p.Reserve(room, room);
  bool continues = false;
  PointF last{};
  Reader reader(*this);
  Path::Verb verb;
  PointF points[3];
  while (reader.Next(verb, points)) {
    const std::size_t held = p.points().size();
    if (verb == Path::kMove ? held >= kPathPiecePoints : verb != Path::kClose && held >= 2 * kPathPiecePoints) {
      piece(p, continues);
      p.Clear();
      continues = verb != Path::kMove;
      if (continues) p.AppendVerb(Path::kMove, &last);
    }
    p.AppendVerb(verb, points);
    if (const int n = Path::PointsOf(verb)) last = points[n - 1];
  }
  if (!p.Empty()) piece(p, continues);
}

}  // namespace gdi
