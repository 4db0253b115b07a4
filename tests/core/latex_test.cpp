// LaTeX-font text: the markup parser and its \put lines, stripping a picture
// of that text, the text's position, and the real-world LibreOffice figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "core/realmeta_fixtures.h"
#include "support/corpus.h"
#include "support/metafile_bits.h"

namespace {

using lorvane::test::DrawText;
using lorvane::test::EmfBits;
using lorvane::test::EmfRecords;
using lorvane::test::EmfRecordSpan;
using lorvane::test::RecordPicture;
using V = std::vector<std::string>;

// The box of the examples: left 10.5, top 24, right 30.5, bottom 20.
const TTextBox kBox{10.5, 24, 30.5, 20};

class LatexParser : public lorvane::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_ = std::make_unique<TProc>(nullptr);
    engine_->ResetLatexState();
  }
  void Feed(const std::string& text, const TTextBox& box = kBox) {
    for (char c : text) engine_->ParseLatexChar(c, box);
  }
  V Lines() const { return engine_->GetLatexLines()->Lines(); }
  std::unique_ptr<TProc> engine_;
};

TEST_F(LatexParser, ExamplesTable) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"$x^2$\\#.", "\\put(10.500,20){\\makebox(0,0)[bl]{$x^2$}}"},
      {"\\#c$x^2$\\#.", "\\put(20.500,20){\\makebox(0,0)[b]{$x^2$}}"},
      {"\\#cm$x^2$\\#.", "\\put(20.500,22){\\makebox(0,0){$x^2$}}"},
      {"\\#tr\\alpha\\#.", "\\put(20.500,22){\\makebox(0,0)[tr]{\\alpha}}"},
      {"\\#l$a$\\#.", "\\put(20.500,20){\\makebox(0,0)[bl]{$a$}}"},
      {"\\#r$a$\\#.", "\\put(20.500,20){\\makebox(0,0)[br]{$a$}}"},
      {"\\#t$a$\\#.", "\\put(10.500,22){\\makebox(0,0)[tl]{$a$}}"},  // a letter moves its own axis only
      {"\\#m$a$\\#.", "\\put(10.500,22){\\makebox(0,0)[l]{$a$}}"},
      {"\\#b$a$\\#.", "\\put(10.500,22){\\makebox(0,0)[bl]{$a$}}"},
      {"\\#MC$a$\\#.", "\\put(20.500,22){\\makebox(0,0){$a$}}"},  // capitals, either order
      {"\\#.", "\\put(10.500,20){\\makebox(0,0)[bl]{}}"},        // empty item at the first box
      {"\\#x$a$\\#.", "\\put(10.500,20){\\makebox(0,0)[bl]{x$a$}}"},  // \# dropped, x stays
      {"\\#crl$a$\\#.", "\\put(20.500,20){\\makebox(0,0)[br]{l$a$}}"},  // a third letter is text
      {"\\alpha\\\\#.", "\\put(10.500,20){\\makebox(0,0)[bl]{\\alpha\\}}"},
      {"a\\#c", nullptr},  // no \#. : no line
      {"$a$", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine_->ResetLatexState();
    Feed(c.text);
    EXPECT_EQ(Lines(), c.line ? V{c.line} : V{});
  }
}

TEST_F(LatexParser, ItemsSpanRecords) {
  const TTextBox second{40, 54, 60, 50};  // centre (50, 52)
  Feed("a");
  Feed("b\\#.", second);
  // The anchor comes from the record of the first character.
  EXPECT_EQ(Lines(), V{"\\put(10.500,20){\\makebox(0,0)[bl]{ab}}"});
  // A backslash ending one record and "#" opening the next form a
  // directive, centred on the box of the record where "\#" stands.
  Feed("x\\");
  Feed("#cmy\\#.", second);
  EXPECT_EQ(Lines().back(), "\\put(50,52){\\makebox(0,0){xy}}");
  // A backslash at the end of a record followed by plain text is text.
  Feed("p\\");
  Feed("q\\#.", second);
  EXPECT_EQ(Lines().back(), "\\put(10.500,20){\\makebox(0,0)[bl]{p\\q}}");
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(LatexParser, PointsAndFontNames) {
  EXPECT_EQ(TProc::FormatTexPoint({10.5, 20}), "(10.500,20)");
  EXPECT_EQ(TProc::FormatTexPoint({-0.5, 1234.56}), "(-0.5000,1234.6)");
  for (const char* face : {"LaTeX", "LATEX", "latex10", "Latex Symbols", "mylatex", "MyLatexFont"})
    EXPECT_TRUE(TProc::IsLatexFont(face)) << face;
  for (const char* face : {"La Tex", "Arial", "", "lat ex"}) EXPECT_FALSE(TProc::IsLatexFont(face)) << face;
}

// ---- Stripping pictures -------------------------------------------------

class StripLatexTest : public lorvane::test::EngineTest {
 protected:
  static V Listing(TProc& engine, TRealMetafile& m) {
    vcl::TStringList lines;
    engine.ListRecords(&m, &lines);
    return lines.Lines();
  }
  static int Count(const V& listing, const std::string& what) {
    int n = 0;
    for (const auto& l : listing) n += l.find(what) != std::string::npos;
    return n;
  }
  // An 80 x 40 mm picture whose frame the drawing fills: a frame rectangle,
  // a plain label, a LaTeX label.
  static void Figure(TRealMetafile& m, bool ansiLatex = false) {
    RecordPicture(m, RECT{0, 0, 8000, 4000}, [=](HDC dc) {
      Rectangle(dc, 0, 0, 302, 151);
      DrawText(dc, "Liberation Sans", 20, 20, "plain");
      DrawText(dc, "LaTeX", 150, 80, "\\#cm$x^2$\\#.", 14, !ansiLatex);
    });
  }
};

TEST_F(StripLatexTest, RemovesLatexTextAndMeasures) {
  TProc engine(nullptr);
  TRealMetafile source(nullptr), stripped(nullptr);
  Figure(source);
  const V before = Listing(engine, source);
  EXPECT_TRUE(engine.StripLatex(&source, &stripped));
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  const std::string line = (*engine.GetLatexLines())[0];
  EXPECT_NE(line.find("{\\makebox(0,0){$x^2$}}"), std::string::npos) << line;
  const V after = Listing(engine, stripped);
  EXPECT_EQ(Count(after, "x^2"), 0);
  EXPECT_EQ(Count(after, "plain"), 1);
  EXPECT_EQ(Count(after, "Rectangle"), 1);
  EXPECT_EQ(Listing(engine, source), before);  // the source is untouched
  EXPECT_EQ(stripped.GetMMWidth(), source.GetMMWidth());
  EXPECT_DOUBLE_EQ(engine.GetFullWidth(), 80);
  EXPECT_DOUBLE_EQ(engine.GetFullHeight(), 40);
  EXPECT_NEAR(engine.GetDrawnWidth(), 80, 0.5);  // the rectangle fills the frame
  EXPECT_NEAR(engine.GetOffsetX(), 0, 0.5);
  // The label's box centre lies where the text was drawn: around x 150 to
  // 230 pixels of 302 (40 to 61 mm), y 80 to 95 of 151 (19 to 15 mm up).
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "\\put(%lf,%lf)", &x, &y), 2) << line;
  EXPECT_GT(x, 42);
  EXPECT_LT(x, 60);
  EXPECT_NEAR(y, 17, 2);
}

TEST_F(StripLatexTest, SameObjectAndNothingToStrip) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  Figure(m);
  engine.StripLatex(&m, &m);
  EXPECT_EQ(engine.GetLatexLines()->Count(), 1);
  EXPECT_EQ(Count(Listing(engine, m), "x^2"), 0);
  // Again: nothing left to strip, the drawing stays as it is (the copy may
  // carry more state records than the picture it was made from).
  engine.StripLatex(&m, &m);
  EXPECT_EQ(engine.GetLatexLines()->Count(), 0);
  const V twice = Listing(engine, m);
  EXPECT_EQ(Count(twice, "plain"), 1);
  EXPECT_EQ(Count(twice, "Rectangle"), 1);
  EXPECT_EQ(Count(twice, "TEXTOUT"), 1);
}

TEST_F(StripLatexTest, EmptySource) {
  TProc engine(nullptr);
  TRealMetafile empty(nullptr), destination(nullptr);
  Figure(destination);
  const V kept = Listing(engine, destination);
  engine.StripLatex(&empty, &destination);
  EXPECT_EQ(engine.GetLatexLines()->Count(), 0);
  EXPECT_EQ(engine.GetFullWidth(), 0);
  EXPECT_EQ(engine.GetDrawnWidth(), 0);
  EXPECT_EQ(Listing(engine, destination), kept);
}

TEST_F(StripLatexTest, EightBitLatexTextBecomesTexToo) {
  TProc engine(nullptr);
  TRealMetafile source(nullptr), stripped(nullptr);
  Figure(source, true);
  engine.StripLatex(&source, &stripped);
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  EXPECT_NE((*engine.GetLatexLines())[0].find("{$x^2$}"), std::string::npos);
  EXPECT_EQ(Count(Listing(engine, stripped), "x^2"), 0);
}

TEST_F(StripLatexTest, SixteenBitPictures) {
  TProc engine(nullptr);
  TRealMetafile source(nullptr), stripped(nullptr);
  Figure(source);
  source.SetEnhanced(false);  // our converter writes the text as 16-bit records
  engine.StripLatex(&source, &stripped);
  EXPECT_FALSE(stripped.GetEnhanced());
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  const V after = Listing(engine, stripped);
  // The 16-bit listing names no text: one of the two text records is left.
  EXPECT_EQ(Count(Listing(engine, source), "TextOut"), 2);
  EXPECT_EQ(Count(after, "TextOut"), 1) << "the LaTeX text must leave the 16-bit picture";
}

// Writers other than Windows store logical coordinates, or nothing, as a
// text record's bounds. The label must land where the text is drawn.
TEST_F(StripLatexTest, ImplausibleStoredTextBoundsUseTheTextsGeometry) {
  TProc engine(nullptr);
  TRealMetafile good(nullptr);
  Figure(good);
  engine.StripLatex(&good, &good);
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  const std::string expected = (*engine.GetLatexLines())[0];

  const RECTL damaged[] = {{6735, 4635, 8375, 5031},  // logical units, far outside the device bounds
                           {0, 0, -1, -1},            // empty
                           {0, 0, 0, 0},
                           {-500, 10, 40, 30}};       // partly outside
  for (const RECTL& bounds : damaged) {
    SCOPED_TRACE(bounds.left);
    TRealMetafile source(nullptr);
    Figure(source);
    std::vector<BYTE> bytes = EmfBits(source.GetEnhMetafile());
    // Every EMR_EXTTEXTOUTW record gets the damaged bounds.
    for (const EmfRecordSpan& r : EmfRecords(bytes))
      if (r.type == EMR_EXTTEXTOUTW) std::memcpy(&bytes[r.at + 8], &bounds, sizeof bounds);
    vcl::TMetafile patched(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()));
    ASSERT_FALSE(patched.Empty());
    source.Assign(&patched);
    engine.StripLatex(&source, &source);
    ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
    EXPECT_EQ((*engine.GetLatexLines())[0], expected);
  }
}

// The drawing covers only the middle of its frame: labels are placed in the
// frame's millimetres all the same, not stretched over the drawn part.
TEST_F(StripLatexTest, LabelsOfAPictureWithAMarginLandOnTheirMarks) {
  constexpr double kPxPerMm = 96 / 25.4;
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  RecordPicture(m, RECT{0, 0, 10000, 7000}, [&](HDC dc) {
    Rectangle(dc, int(30 * kPxPerMm), int(20 * kPxPerMm), int(70 * kPxPerMm), int(50 * kPxPerMm));
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    // Box centred on (60 mm, 40 mm from the top): baseline a little lower.
    DrawText(dc, "LaTeX", int(60 * kPxPerMm), int(41.2 * kPxPerMm), "\\#cm$A$\\#.", 13);
  });
  engine.StripLatex(&m, &m);
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  const std::string line = (*engine.GetLatexLines())[0];
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "\\put(%lf,%lf)", &x, &y), 2) << line;
  EXPECT_NEAR(x, 60, 0.5) << line;
  EXPECT_NEAR(y, 70 - 40, 0.7) << line;
  EXPECT_NEAR(engine.GetOffsetX(), 30, 0.5);
  EXPECT_NEAR(engine.GetOffsetY(), 20, 0.5);
  EXPECT_NEAR(engine.GetDrawnWidth(), 40, 0.5);
}

// A WMF's META_TEXTOUT carries no widths, but a writer that embedded the EMF
// of the same picture in it laid the text out there: the label is anchored
// on those widths, as on the advances of a META_EXTTEXTOUT, and on the WMF's
// own measure when the EMF is not whole or holds no such text.
TEST_F(StripLatexTest, AWmfTakesTheWidthsOfTheEmfItsWriterEmbedded) {
  using namespace lorvane::test;
  const std::string label = "\\#c$x$\\#.";
  // The writer's EMF: 96-dpi pixels on an 80 x 40 mm frame, the label at
  // (100, 80) with advances of 20 pixels, far wider than any font's.
  const auto writerEmf = [&](const std::string& text) {
    TRealMetafile m(nullptr);
    RecordPicture(m, RECT{0, 0, 8000, 4000}, [&](HDC dc) {
      LOGFONTA lf{};
      lf.lfHeight = -14;
      std::strcpy(lf.lfFaceName, "LaTeX");
      SelectObject(dc, CreateFontIndirectA(&lf));
      const std::u16string units(text.begin(), text.end());
      const std::vector<INT> dx(units.size(), 20);
      ExtTextOutW(dc, 100, 80, 0, nullptr, units.data(), UINT(units.size()), dx.data());
    });
    return EmfBits(m.GetEnhMetafile());
  };
  // The same picture as a WMF of 96 units to the inch: the label as
  // META_TEXTOUT, then the EMF in pieces of at most 400 bytes.
  struct Pieces {
    std::size_t dropped = SIZE_MAX;  // a piece left out
    DWORD sizeOff = 0;               // added to the EMF's size in every piece
    WORD countOff = 0;               // added to each comment's byte count: past its record
    bool advances = false;           // the label as META_EXTTEXTOUT with the writer's advances
  };
  const auto wmfWith = [&](const Bytes& emf, Pieces p) {
    WmfBuilder w;
    w.Record(META_SETMAPMODE, {MM_ANISOTROPIC}).Record(META_SETWINDOWORG, {0, 0}).Record(META_SETWINDOWEXT, {151, 302});
    w.Record(META_CREATEFONTINDIRECT, {WORD(-14), 0, 0, 0, 400, 0, 0, 0, 0, 'L' | 'a' << 8, 'T' | 'e' << 8, 'X'});
    w.Record(META_SELECTOBJECT, {0});
    std::vector<WORD> text{WORD(label.size())};
    for (std::size_t i = 0; i < label.size(); i += 2)
      text.push_back(WORD(BYTE(label[i]) | (i + 1 < label.size() ? BYTE(label[i + 1]) << 8 : 0)));
    if (p.advances) {
      std::vector<WORD> ext{80, 100, WORD(label.size()), 0};
      ext.insert(ext.end(), text.begin() + 1, text.end());
      ext.insert(ext.end(), label.size(), 20);
      w.Record(META_EXTTEXTOUT, ext);
    } else {
      text.insert(text.end(), {80, 100});
      w.Record(META_TEXTOUT, text);
    }
    constexpr std::size_t kPiece = 400;
    const DWORD count = DWORD((emf.size() + kPiece - 1) / kPiece);
    for (std::size_t at = 0, i = 0; at < emf.size(); at += kPiece, ++i) {
      const DWORD bytes = DWORD(std::min(kPiece, emf.size() - at));
      const DWORD total = DWORD(emf.size()) + p.sizeOff;
      Bytes data;
      AppendDwords(data, {0x43464D57, 1, 0x00010000});
      Append(data, WORD(0));
      AppendDwords(data, {0, count, bytes, DWORD(total - at - bytes), total});
      data.insert(data.end(), emf.begin() + std::ptrdiff_t(at), emf.begin() + std::ptrdiff_t(at + bytes));
      if (data.size() % 2) data.push_back(0);
      std::vector<WORD> params{MFCOMMENT, WORD(34 + bytes + p.countOff)};
      for (std::size_t b = 0; b < data.size(); b += 2) params.push_back(WORD(data[b] | data[b + 1] << 8));
      if (i != p.dropped) w.Record(META_ESCAPE, params);
    }
    return Placeable(w.Build(), 0, 0, 302, 151, 96);
  };
  const auto centreX = [](const Bytes& file) {
    TRealMetafile m(nullptr);
    EXPECT_TRUE(LoadBytes(m, file));
    TProc engine(nullptr);
    engine.StripLatex(&m, &m);
    EXPECT_EQ(engine.GetLatexLines()->Count(), 1);
    double x = 0, y = 0;
    if (engine.GetLatexLines()->Count() == 1)
      std::sscanf((*engine.GetLatexLines())[0].c_str(), "\\put(%lf,%lf)", &x, &y);
    return x;
  };
  const double writers = centreX(writerEmf(label));  // where the EMF itself puts it
  const double own = centreX(wmfWith({}, {}));       // in Arial's metrics, far narrower
  ASSERT_LT(own, writers - 10);
  const struct {
    const char* what;
    Bytes file;
    double x;
  } cases[] = {
      {"whole", wmfWith(writerEmf(label), {}), writers},
      // The box spans the nine advances of 20 pixels from x 100.
      {"advances in the WMF's own record", wmfWith({}, {SIZE_MAX, 0, 0, true}), (100 + 9 * 20 / 2.0) * 25.4 / 96},
      {"a piece missing", wmfWith(writerEmf(label), {1}), own},
      {"sizes that disagree", wmfWith(writerEmf(label), {SIZE_MAX, 2}), own},
      {"pieces longer than their records", wmfWith(writerEmf(label), {SIZE_MAX, 0, 64}), own},
      {"other text", wmfWith(writerEmf("\\#c$y$\\#."), {}), own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(centreX(c.file), c.x, 0.3);
  }
}

TEST_F(StripLatexTest, PictureWithoutDeviceBoundsDividesByNothing) {
  TProc engine(nullptr);
  TRealMetafile source(nullptr);
  RecordPicture(source, RECT{0, 0, 8000, 4000}, [](HDC dc) { DrawText(dc, "LaTeX", 150, 80, "$a$\\#."); });
  std::vector<BYTE> bytes = EmfBits(source.GetEnhMetafile());
  const RECTL none{0, 0, 0, 0};
  std::memcpy(&bytes[8], &none, sizeof none);  // the header's rclBounds
  vcl::TMetafile patched(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()));
  source.Assign(&patched);
  engine.StripLatex(&source, &source);
  ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
  const std::string line = (*engine.GetLatexLines())[0];
  EXPECT_EQ(line.find("nan"), std::string::npos) << line;
  EXPECT_EQ(line.find("inf"), std::string::npos) << line;
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "\\put(%lf,%lf)", &x, &y), 2) << line;
  // The frame stands in for the bounds: the label is still where it was drawn.
  EXPECT_NEAR(x, 150 * 25.4 / 96, 1.5);
  EXPECT_NEAR(y, 40 - 95 * 25.4 / 96, 2);
}

// ---- The LibreOffice figures of the corpus ---------------------------------

// figB.svg, 80 x 50 mm, has three LaTeX labels; LibreOffice's exports crop
// the page to the drawing, whose top-left lies at (2.65, 2.64) mm of it.
struct Label {
  const char* text;
  double svgX, svgBaseline;
};
const Label kFigBLabels[] = {{"$t$", 70, 49}, {"$f(t)$", 1, 8}, {"A", 36, 31}};

TEST_F(StripLatexTest, CorpusLabelsLandOnTheFigure) {
  LORVANE_REQUIRE_CORPUS();
  for (const char* name : {"figB_lo.emf", "figB_lo.wmf"}) {
    SCOPED_TRACE(name);
    const auto file = lorvane::test::CorpusDir() / "latex" / name;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " absent";
    TProc engine(nullptr);
    TRealMetafile m(nullptr);
    ASSERT_TRUE(m.LoadFromFile(file.string()));
    engine.StripLatex(&m, &m);
    const double height = m.GetMMHeight() * 0.01;
    ASSERT_EQ(engine.GetLatexLines()->Count(), 3);
    for (const Label& label : kFigBLabels) {
      SCOPED_TRACE(label.text);
      std::string line;
      for (const std::string& l : engine.GetLatexLines()->Lines())
        if (l.find(std::string("{") + label.text + "}}") != std::string::npos) line = l;
      ASSERT_FALSE(line.empty());
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "\\put(%lf,%lf)", &x, &y), 2) << line;
      // The anchor is the centre of the raw text's box (about 3 to 15 mm
      // wide at 3.5 mm), at half the box height above the baseline for "m",
      // at the box's bottom otherwise: near the baseline either way.
      const double left = label.svgX - 2.65, baseline = height - (label.svgBaseline - 2.64);
      EXPECT_GT(x, left) << line;
      EXPECT_LT(x, left + 15) << line;
      EXPECT_NEAR(y, baseline, 2.5) << line;
    }
  }
}

}  // namespace
