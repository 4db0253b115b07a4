// CompactPath against Path: the same calls make the same path, bit for bit,
// whether its points are kept as coded integers or as doubles, and its
// pieces join into it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/compact_path.h"

using gdi::CompactPath;
using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

namespace {

void ExpectSamePath(const Path& expected, const Path& actual) {
  ASSERT_EQ(expected.verbs(), actual.verbs());
  ASSERT_EQ(expected.points().size(), actual.points().size());
  for (std::size_t i = 0; i < expected.points().size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(expected.points()[i].x), std::bit_cast<std::uint64_t>(actual.points()[i].x))
        << "point " << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(expected.points()[i].y), std::bit_cast<std::uint64_t>(actual.points()[i].y))
        << "point " << i;
  }
}

// Builds a path through either class with the same calls; `expect` is what
// the builder is told to expect (CompactPath only).
struct Builder {
  Path* path = nullptr;
  CompactPath* compact = nullptr;
  void Expect(const Matrix& m) {
    if (compact) compact->ExpectMapped(m);
  }
  void MoveTo(PointF p) { path ? path->MoveTo(p) : compact->MoveTo(p); }
  void LineTo(PointF p) { path ? path->LineTo(p) : compact->LineTo(p); }
  void CubicTo(PointF a, PointF b, PointF c) { path ? path->CubicTo(a, b, c) : compact->CubicTo(a, b, c); }
  void Close() { path ? path->Close() : compact->Close(); }
  void Append(const Path& p, bool continues) { path ? path->Append(p, continues) : compact->Append(p, continues); }
};

const Matrix kScreen{96 / 2540.0, 0, 0, -96 / 2540.0, 12.5, 700.25};  // HIMETRIC onto a flipped screen
const Matrix kRotated{0.8, 0.6, -0.6, 0.8, -3, 4};

PointF Mapped(const Matrix& m, long x, long y) { return m.Map({double(x), double(y)}); }

struct Case {
  const char* name;
  std::function<void(Builder&)> calls;
};

class CompactPathTest : public testing::TestWithParam<Case> {};

// A path is coded once it holds more than a piece's worth of points: each
// case runs on its own (held plainly) and after that many (coded).
void LongStart(Builder& b) {
  b.Expect(kRotated);
  b.MoveTo(Mapped(kRotated, 0, 0));
  for (long i = 1; i <= long(gdi::kPathPiecePoints); ++i) b.LineTo(Mapped(kRotated, i, -i));
}

TEST_P(CompactPathTest, MakesThePathThatPathMakes) {
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "plain");
    Path expected;
    CompactPath compact;
    Builder a{&expected, nullptr}, b{nullptr, &compact};
    if (coded) LongStart(a), LongStart(b);
    GetParam().calls(a);
    GetParam().calls(b);
    ExpectSamePath(expected, compact.Whole());
    ASSERT_EQ(compact.Empty(), expected.Empty());
    EXPECT_EQ(compact.Points(), expected.points().size());
    if (!expected.Empty()) {
      EXPECT_EQ(compact.LastVerb(), expected.verbs().back());
      EXPECT_EQ(compact.LastPoint().x, expected.points().back().x);
      EXPECT_EQ(compact.LastPoint().y, expected.points().back().y);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CompactPathTest,
    testing::Values(
        Case{"Empty", [](Builder&) {}},
        Case{"MappedIntegers",
             [](Builder& b) {
               b.Expect(kScreen);
               b.MoveTo(Mapped(kScreen, 100, -200));
               for (long i = 0; i < 500; ++i) b.LineTo(Mapped(kScreen, 100 + i * 37, -200 + (i % 7) * 1000));
               b.CubicTo(Mapped(kScreen, -2147483000, 5), Mapped(kScreen, 2147483000, -5), Mapped(kScreen, 0, 0));
               b.Close();
             }},
        Case{"PointsThatAreNoImageOfIntegersStayDoubles",
             [](Builder& b) {
               b.Expect(kScreen);
               b.MoveTo({0.1, 0.2});
               b.LineTo(Mapped(kScreen, 5, 5));
               b.LineTo({1e300, -1e300});
               b.LineTo({-0.0, 0.0});
               b.CubicTo(Mapped(kScreen, 1, 2), {3.3333, 4.25}, Mapped(kScreen, 5, 6));
             }},
        Case{"TheMatrixChangesWithinThePath",
             [](Builder& b) {
               b.Expect(kScreen);
               b.MoveTo(Mapped(kScreen, 10, 10));
               b.LineTo(Mapped(kScreen, 20, 10));
               b.Expect(kRotated);
               b.LineTo(Mapped(kRotated, 20, 10));
               b.Expect(Matrix{0, 0, 0, 0, 1, 1});  // singular: nothing is coded
               b.LineTo({1, 1});
               b.Expect(kScreen);
               b.LineTo(Mapped(kScreen, 30, 40));
             }},
        Case{"FigureRules",
             [](Builder& b) {
               b.Expect(kRotated);
               b.LineTo(Mapped(kRotated, 1, 1));  // a line on an empty path moves
               b.MoveTo(Mapped(kRotated, 2, 2));  // a move after a move replaces it
               b.MoveTo(Mapped(kRotated, 3, 3));
               b.LineTo(Mapped(kRotated, 4, 3));
               b.Close();
               b.Close();                          // once only
               b.LineTo(Mapped(kRotated, 5, 5));  // after a close: from the figure's start
               b.Close();
               b.CubicTo(Mapped(kRotated, 6, 6), Mapped(kRotated, 7, 7), Mapped(kRotated, 8, 8));
               b.MoveTo({0.5, 0.5});
               b.MoveTo(Mapped(kRotated, 9, 9));  // a double replaced by an integer
             }},
        Case{"AppendKeepsVerbsAsTheyAre",
             [](Builder& b) {
               Path piece;
               piece.MoveTo({1, 1});
               piece.LineTo({2, 1});
               piece.Close();
               piece.MoveTo({5, 5});
               piece.LineTo({6, 6});
               b.Append(piece, false);
               b.Append(piece, true);  // its first move left out
               b.Append(piece, false);
               b.LineTo({7, 7});
             }}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A long figure among short ones, as a path of a drawing program holds them.
CompactPath LongAndShortFigures(Path& whole) {
  CompactPath compact;
  compact.ExpectMapped(kScreen);
  auto moveTo = [&](long x, long y) { whole.MoveTo(Mapped(kScreen, x, y)), compact.MoveTo(Mapped(kScreen, x, y)); };
  auto lineTo = [&](long x, long y) { whole.LineTo(Mapped(kScreen, x, y)), compact.LineTo(Mapped(kScreen, x, y)); };
  auto close = [&] { whole.Close(), compact.Close(); };
  for (int f = 0; f < 3000; ++f) {
    moveTo(f, 0), lineTo(f + 10, 0), lineTo(f + 10, 10), lineTo(f, 10), close();
    if (f == 1000) {
      moveTo(0, 0);
      for (long i = 1; i < 20000; ++i) lineTo(i, i % 3);
    }
  }
  return compact;
}

TEST(CompactPathPieces, JoinIntoThePathAndNeverSplitAShortFigure) {
  Path whole;
  const CompactPath compact = LongAndShortFigures(whole);
  Path joined;
  int pieces = 0;
  compact.Walk([&](const Path& piece, bool continues) {
    ++pieces;
    ASSERT_FALSE(piece.Empty());
    EXPECT_LE(piece.points().size(), 2 * gdi::kPathPiecePoints + 3);
    ASSERT_EQ(piece.verbs().front(), Path::kMove);
    if (continues) {
      // Only the long figure goes on across pieces: its points run along the
      // diagonal band y = x % 3, never a rectangle's corner at y = 10.
      EXPECT_EQ(piece.points().front().x, joined.points().back().x);
      EXPECT_EQ(piece.points().front().y, joined.points().back().y);
      EXPECT_NE(joined.verbs().back(), Path::kClose);
    }
    joined.Append(piece, continues);
  });
  EXPECT_GE(pieces, 4);
  ExpectSamePath(whole, joined);
  ExpectSamePath(whole, compact.Whole());
}

TEST(CompactPathPieces, BoundsAreThoseOfTheWholePath) {
  Path whole;
  const CompactPath compact = LongAndShortFigures(whole);
  double l, t, r, b, wl, wt, wr, wb;
  ASSERT_TRUE(compact.Bounds(l, t, r, b));
  ASSERT_TRUE(whole.Bounds(wl, wt, wr, wb));
  EXPECT_EQ(l, wl);
  EXPECT_EQ(t, wt);
  EXPECT_EQ(r, wr);
  EXPECT_EQ(b, wb);
  EXPECT_FALSE(CompactPath().Bounds(l, t, r, b));
}

TEST(CompactPathPieces, ClearAndAssignStartAfresh) {
  Path whole;
  CompactPath compact = LongAndShortFigures(whole);
  compact.Clear();
  EXPECT_TRUE(compact.Empty());
  EXPECT_TRUE(compact.Whole().Empty());
  Path small;
  small.MoveTo({1.5, 2.5});
  small.LineTo(Mapped(kScreen, 3, 4));
  compact.Assign(small);
  ExpectSamePath(small, compact.Whole());
  // The coding starts again from the identity and from zero after a clear.
  compact.Clear();
  compact.ExpectMapped(Matrix{});
  compact.MoveTo({7, 8});
  compact.LineTo({-7, -8});
  Path expected;
  expected.MoveTo({7, 8});
  expected.LineTo({-7, -8});
  ExpectSamePath(expected, compact.Whole());
}

}  // namespace
