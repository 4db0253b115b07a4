// Numbers, paths and pens as page descriptions (PostScript, PDF) write
// them: fixed point through to_chars-like code into a small buffer, never
// printf (paths are written as millions of numbers), and the operators both
// languages share (m l c h re; w J j M d).
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gdi/geometry.h"
#include "platform/gdi/render/device.h"

namespace gdi {

// Larger coordinates overflow interpreters' fixed-point device space.
constexpr double kMaxPageCoordinate = 1e7;

inline void AppendInt(std::string& s, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Rounds half away from zero, as llround does, without the library call:
// the difference from the truncated value is exact for these magnitudes.
inline long long RoundHalfAway(double x) {
  const long long i = static_cast<long long>(x);
  const double rest = x - double(i);
  return i + (rest >= 0.5) - (rest <= -0.5);  // no branch: the halves come at random
}

// The number as the text shows it, in units of 10^-decimals (<= 3).
inline long long ToFixed(double v, int decimals) {
  static constexpr long long kScale[] = {1, 10, 100, 1000};
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, -kMaxPageCoordinate, kMaxPageCoordinate);
  return RoundHalfAway(v * double(kScale[decimals]));
}

// "00" to "99": digits are written two at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* PutDigitPair(char* at, unsigned pair) {
  at -= 2;
  std::memcpy(at, kDigitPairs + 2 * pair, 2);
  return at;
}

// A number in units of 10^-decimals (as ToFixed gives it) as fixed point,
// trailing zeros dropped, written backwards so that it ends just before
// `end`; returns its start. Paths are written as millions of these.
inline char* FormatFixed(char* end, long long n, int decimals) {
  const bool negative = n < 0;
  const unsigned long long magnitude = static_cast<unsigned long long>(negative ? -n : n);
  char* at = end;
  // Constant divisors: the compiler multiplies instead of dividing. The
  // whole part is at most kMaxPageCoordinate.
  unsigned whole = unsigned(magnitude);
  switch (decimals) {
    case 1:
      whole = unsigned(magnitude / 10);
      if (const unsigned f = unsigned(magnitude % 10)) *--at = char('0' + f), *--at = '.';
      break;
    case 2:
      whole = unsigned(magnitude / 100);
      if (const unsigned f = unsigned(magnitude % 100)) {
        if (f % 10 != 0)
          at = PutDigitPair(at, f);
        else
          *--at = char('0' + f / 10);
        *--at = '.';
      }
      break;
    case 3:
      whole = unsigned(magnitude / 1000);
      if (const unsigned f = unsigned(magnitude % 1000)) {
        if (f % 100 == 0) {
          *--at = char('0' + f / 100);
        } else if (f % 10 == 0) {
          at = PutDigitPair(at, f / 10);
        } else {
          at = PutDigitPair(at, f % 100);
          *--at = char('0' + f / 100);
        }
        *--at = '.';
      }
      break;
  }
  for (; whole >= 100; whole /= 100) at = PutDigitPair(at, whole % 100);
  if (whole >= 10)
    at = PutDigitPair(at, whole);
  else
    *--at = char('0' + whole);
  if (negative) *--at = '-';
  return at;
}

inline char* FormatNumber(char* end, double v, int decimals) {
  return FormatFixed(end, ToFixed(v, decimals), decimals);
}

inline void AppendNumber(std::string& s, double v, int decimals = 2) {
  char buf[32];
  const char* start = FormatNumber(buf + sizeof buf, v, decimals);
  s.append(start, std::size_t(buf + sizeof buf - start));
}

// Matrix coefficients need relative, not absolute, precision.
inline void AppendCoefficient(std::string& s, double v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-9) v = 0;
  v = std::clamp(v, -kMaxPageCoordinate, kMaxPageCoordinate);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  s.append(buf, r.ptr);
}

inline void AppendPoint(std::string& s, PointF p) {
  char buf[64];
  char* end = buf + sizeof buf;
  char* start = FormatNumber(end, p.y, 2);
  *--start = ' ';
  start = FormatNumber(start, p.x, 2);
  s.append(start, std::size_t(end - start));
}

// "a b c d e f": the linear part, and the translation unless `linearOnly`
// (then "0 0").
inline void AppendMatrixNumbers(std::string& s, const Matrix& m, bool linearOnly = false) {
  for (double v : {m.m11, m.m12, m.m21, m.m22}) {
    AppendCoefficient(s, v);
    s += ' ';
  }
  if (linearOnly) {
    s += "0 0";
    return;
  }
  AppendNumber(s, m.dx);
  s += ' ';
  AppendNumber(s, m.dy);
}

// A matrix that only scales and rotates (or mirrors): a pen under it keeps its shape.
inline bool IsConformal(const Matrix& m) {
  double tol = 1e-6 * (std::fabs(m.m11) + std::fabs(m.m12) + std::fabs(m.m21) + std::fabs(m.m22));
  bool rotation = std::fabs(m.m11 - m.m22) <= tol && std::fabs(m.m12 + m.m21) <= tol;
  bool reflection = std::fabs(m.m11 + m.m22) <= tol && std::fabs(m.m12 - m.m21) <= tol;
  return rotation || reflection;
}

// The operators a path is written with, each with its numbers in
// units of 10^-Decimals (hundredths unless a device asks otherwise), as
// "n1 n2 ... op".
enum class PathOp : std::uint8_t { kMove, kLine, kCurve, kClose, kRect, kCount };
constexpr int kPathOpNumbers[] = {2, 2, 6, 0, 4};
constexpr std::string_view kPathOpName[] = {"m\n", "l\n", "c\n", "h\n", "re\n"};

template <int Decimals = 2>
void AppendPathOp(std::string& s, PathOp op, const long long* numbers) {
  char buf[6 * 24 + 4];
  char* const end = buf + sizeof buf;
  const std::string_view name = kPathOpName[int(op)];
  char* at = end - name.size();
  std::memcpy(at, name.data(), name.size());
  for (int i = kPathOpNumbers[int(op)] - 1; i >= 0; --i) {
    *--at = ' ';
    at = FormatFixed(at, numbers[i], Decimals);
  }
  s.append(at, end);
}

// The path's operators, one figure after another, each handed to
// `put(PathOp, const long long* numbers)`; an axis-aligned rectangle drawn
// across then down (the commonest figure) as one short "re", same corners,
// same winding. A piece that continues the one before goes on with its
// figure.
template <int Decimals = 2, class Put>
void ForEachPathOp(const PathPieces& path, Put&& put) {
  bool open = false;
  auto putPoints = [&](PathOp op, const PointF* p) {
    long long n[6];
    for (int i = 0; i < kPathOpNumbers[int(op)] / 2; ++i) {
      n[2 * i] = ToFixed(p[i].x, Decimals);
      n[2 * i + 1] = ToFixed(p[i].y, Decimals);
    }
    put(op, static_cast<const long long*>(n));
  };
  // Handed over by reference: a lambda of three captures would be copied to
  // the heap for every path.
  const auto walk = [&](const Path& piece, bool continues) {
    const auto& verbs = piece.verbs();
    const auto& pts = piece.points();
    std::size_t pi = 0, vi = 0;
    if (continues && open && !verbs.empty() && verbs[0] == Path::kMove) vi = pi = 1;
    for (; vi < verbs.size(); ++vi) {
      Path::Verb v = verbs[vi];
      if (v == Path::kMove && vi + 4 < verbs.size() && pi + 4 <= pts.size() && verbs[vi + 1] == Path::kLine &&
          verbs[vi + 2] == Path::kLine && verbs[vi + 3] == Path::kLine) {
        std::size_t closeAt = vi + 4, lines = 3;
        if (verbs[closeAt] == Path::kLine && pi + 5 <= pts.size() && pts[pi + 4].x == pts[pi].x &&
            pts[pi + 4].y == pts[pi].y && closeAt + 1 < verbs.size()) {
          ++closeAt;
          ++lines;
        }
        const PointF* q = &pts[pi];
        if (verbs[closeAt] == Path::kClose && q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y &&
            q[3].x == q[0].x) {
          const long long n[] = {ToFixed(q[0].x, Decimals), ToFixed(q[0].y, Decimals),
                                 ToFixed(q[2].x - q[0].x, Decimals), ToFixed(q[2].y - q[0].y, Decimals)};
          put(PathOp::kRect, static_cast<const long long*>(n));
          pi += 1 + lines;
          vi = closeAt;
          open = true;  // closepath leaves the current point at the corner
          continue;
        }
      }
      const int count = Path::PointsOf(v);
      if (pi + count > pts.size()) break;
      if (v == Path::kClose) {
        if (open) put(PathOp::kClose, static_cast<const long long*>(nullptr));
        continue;
      }
      // A figure must begin with a move; start one where it does not.
      if (!open && v != Path::kMove) putPoints(PathOp::kMove, &pts[pi]);
      putPoints(v == Path::kMove ? PathOp::kMove : v == Path::kLine ? PathOp::kLine : PathOp::kCurve, &pts[pi]);
      pi += count;
      open = true;
    }
  };
  path.Walk(std::cref(walk));
}

// The scale of a pen whose shape on the page is a circle to within a
// sixteenth of a device unit (a mapping mode whose axes differ in the fifth
// digit gives most pens such a shape): it can be stroked in the page's own
// units, its width scaled.
constexpr double kRoundPenTolerance = 1.0 / 16;
inline std::optional<double> RoundPenScale(const Matrix& pen, double width) {
  // The largest and smallest stretch of the pen's linear part.
  const double a = pen.m11, b = pen.m12, c = pen.m21, d = pen.m22;
  const double sum = a * a + b * b + c * c + d * d;
  const double det = std::fabs(a * d - b * c);
  const double spread = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
  const double largest = std::sqrt((sum + spread) / 2), smallest = std::sqrt(std::max(0.0, (sum - spread) / 2));
  if (!(width * (largest - smallest) <= kRoundPenTolerance)) return std::nullopt;
  return std::sqrt(det);
}

// How a pen strokes, in the page description's terms.
struct PageStrokeStyle {
  Matrix pen;               // pen space to device, without translation
  bool inPenSpace = false;  // a pen the device matrix would distort: stroked in pen space
  double width = 1, miter = 10;
  int cap = 1, join = 1;    // as J and j take them
  std::string dash;         // "[on off ...] offset", as d takes it
};

// None: nothing to draw. `dpi` sizes cosmetic pens. A pen is stroked in
// pen space unless it only scales and rotates or, with `roundEnough`, its
// shape is round on the page (RoundPenScale).
inline std::optional<PageStrokeStyle> PageStrokeStyleOf(const Stroke& stroke, int dpi, bool roundEnough = false) {
  PageStrokeStyle style;
  bool cosmetic = !(stroke.width > 0);
  style.pen = cosmetic ? Matrix{} : stroke.penToDevice;
  style.pen.dx = style.pen.dy = 0;
  // A pen matrix that only scales and rotates scales the width; any other
  // needs the stroke drawn in pen space so that the pen keeps its shape.
  double scale = 1;
  style.inPenSpace = !IsConformal(style.pen) && !(roundEnough && !cosmetic && RoundPenScale(style.pen, stroke.width));
  if (!style.inPenSpace) scale = std::sqrt(std::fabs(style.pen.Determinant()));
  if (!(scale > 0) && !style.inPenSpace) return std::nullopt;
  style.width = cosmetic ? CosmeticPenWidth(dpi) : stroke.width * scale;

  // A solid pen, the commonest, is said at once: this runs for every stroke.
  style.dash = stroke.dashes.empty() ? "[] 0" : "[";
  double dashTotal = 0;
  for (std::size_t i = 0; i < stroke.dashes.size(); ++i) {
    double v = std::max(0.0, stroke.dashes[i]) * (cosmetic ? 1 : scale);
    dashTotal += v;
    if (i) style.dash += ' ';
    AppendNumber(style.dash, v);
  }
  if (dashTotal > 0) {
    style.dash += "] ";
    AppendNumber(style.dash, stroke.dashOffset * (cosmetic ? 1 : scale));
  } else if (!stroke.dashes.empty()) {
    style.dash = "[] 0";  // an all-zero pattern is not a dash pattern
  }
  style.cap = (stroke.cap & PS_ENDCAP_MASK) == PS_ENDCAP_FLAT     ? 0
              : (stroke.cap & PS_ENDCAP_MASK) == PS_ENDCAP_SQUARE ? 2
                                                                  : 1;
  style.join =
      (stroke.join & PS_JOIN_MASK) == PS_JOIN_MITER ? 0 : (stroke.join & PS_JOIN_MASK) == PS_JOIN_BEVEL ? 2 : 1;
  style.miter = std::max(1.0, std::isfinite(stroke.miterLimit) ? stroke.miterLimit : 10.0);
  return style;
}

}  // namespace gdi
