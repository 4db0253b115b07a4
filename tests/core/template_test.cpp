// TeX template expansion and the number format of every TeX number.
#include <gtest/gtest.h>

#include "core/engine_test_env.h"
#include "f_hen.h"

namespace {

using lorvane::test::CrLfLines;

TEST(FormatTexNumber, Table) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers within the 32-bit integer range get no decimals. Otherwise the size picks them:
  // one from 1000 up, two from 100, three from 1, four below. The choice is made before rounding,
  // so 999.999 takes two decimals and becomes 1000.00, not 1000.0. A small negative that rounds to
  // nothing loses its sign as well.
  const Case cases[] = {
      {12.0, "12"},          {-3.0, "-3"},           {0.0, "0"},           {120.5, "120.50"},
      {1234.56, "1234.6"},   {12.3456, "12.346"},    {3.5, "3.500"},       {-7.25, "-7.250"},
      {999.999, "1000.00"},  {100.0, "100"},         {10.25, "10.250"},    {-1234.56, "-1234.6"},
      {2147483647.0, "2147483647"}, {-2147483648.0, "-2147483648"},
      {2147483648.0, "2147483648.0"},  // past the integer test: one decimal
      {-2147483649.0, "-2147483649.0"},
      // Below 1: four decimals; what rounds to nothing is a plain 0.
      {0.5, "0.5000"},       {-0.25, "-0.2500"},     {0.12345, "0.1235"},  {0.00004, "0"},
      {-0.00004, "0"},       {0.99999, "1.0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(TProc::FormatTexNumber(c.value), c.text) << c.value;
}

TEST(FormatTexNumber, IgnoresTheLocalesSeparator) {
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string the pointer refers to.
  const std::string saved = old ? old : "C";
  // A failed call leaves the locale as it was, so the skip has nothing to restore.
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(TProc::FormatTexNumber(3.5), "3.500");
  // The comma already separates the coordinates. A decimal comma would give "(10,500,20)", which
  // TeX could not read as a pair.
  EXPECT_EQ(TProc::FormatTexPoint({10.5, 20}), "(10.500,20)");
  // The locale belongs to the whole process, so later tests would inherit the German one.
  setlocale(LC_NUMERIC, saved.c_str());
}

class TemplateTest : public lorvane::test::EngineTest {
 protected:
  // Expands a template with fixed measures and returns the result as separate lines. The data
  // holds only a pointer to the text lines, so the local list has to live until the expansion is
  // done.
  std::vector<std::string> Expand(const std::vector<std::string>& templ, const std::vector<std::string>& text,
                                  const std::string& picture = "/tex/stripd_fig.wmf") {
    vcl::TStringList source, lines;
    for (const auto& l : templ) source.Add(l);
    for (const auto& l : text) lines.Add(l);
    tagMacroData data;
    data.PictureFile = picture;
    data.TextLines = &lines;
    // All six measures differ, so a macro that picks up the wrong field shows in the output. They
    // also mix whole numbers with fractions, to show that each goes through the TeX number format.
    data.FullWidth = 120.5;
    data.FullHeight = 80;
    data.OffsetX = 1.25;
    data.OffsetY = 2;
    data.DrawnWidth = 100;
    data.DrawnHeight = 70.5;
    return CrLfLines(TProc::ExpandedTexLines(source, data).Text());
  }
};

TEST_F(TemplateTest, DefaultTemplateOfTheEngine) {
  TProc engine(nullptr);
  vcl::TStringList lines;
  lines.Add("the first text line");
  lines.Add("the second text line");
  // Zero offsets and a drawn size equal to the full size describe a picture that fills its frame,
  // hence \put(0,0) and the same measures in both places below.
  tagMacroData data{"/tex/stripd_fig.wmf", &lines, 120.5, 80, 0, 0, 120.5, 80};
  const std::string text = TProc::ExpandedTexLines(engine.TexWmfSource, data).Text();
  EXPECT_EQ(text,
            "\\setlength{\\unitlength}{1mm}\r\n"
            "\\begin{picture}(120.50,80)(0,0)\r\n"
            "\\put(0,0){\\includegraphics[natwidth=120.50mm,natheight=80mm]{stripd_fig.wmf}}\r\n"
            "\r\n"
            "the first text line\r\n"
            "the second text line\r\n"
            "\r\n"
            "\\end{picture}\r\n");
  // Stops the test on a wrong count, so that the index on the next line stays within the list.
  ASSERT_EQ(engine.TexEpsSource.Count(), 5);
  EXPECT_EQ(engine.TexEpsSource[2], "\\put(0,0){\\epsfig{file=#fn.eps}}");
}

TEST_F(TemplateTest, MacroTable) {
  struct Case {
    const char* name;
    std::vector<std::string> templ, text, expected;
  };
  // A macro ends with its last letter, so "\#wfmm" gives the number followed by "mm". A sequence
  // that turns out to be no macro is copied unchanged, but one cut off by the end of the line is
  // dropped. "\#txt" breaks the line on both sides, even where nothing stands there: two of them
  // around the single line "l" give "", "l", "", "l", "". After a doubled backslash the second one
  // starts no macro, so a TeX line break before "#fn" survives.
  const Case cases[] = {
      {"all measures", {"\\#wf \\#hf \\#xi \\#yi \\#wi \\#hi"}, {}, {"120.50 80 1.250 2 100 70.500"}},
      {"file name", {"{\\#fn.wmf}"}, {}, {"{stripd_fig.wmf}"}},
      {"upper case is no macro", {"\\#FN \\#Wf"}, {}, {"\\#FN \\#Wf"}},
      {"txt without lines splits the line", {"a\\#txtb"}, {}, {"a", "b"}},
      {"txt between x and y", {"x\\#txty"}, {"one", "two"}, {"x", "one", "two", "y"}},
      {"txt twice", {"\\#txt\\#txt"}, {"l"}, {"", "l", "", "l", ""}},
      {"unfinished macros dropped at the end", {"end\\", "end\\#h", "end\\#", "end\\#tx"}, {},
       {"end", "end", "end", "end"}},
      {"units after a number", {"\\#wfmm"}, {}, {"120.50mm"}},
      {"incomplete macros copied", {"\\#w, \\#hx \\#xy \\#yx \\#fx \\#tq \\#txq \\#q"}, {},
       {"\\#w, \\#hx \\#xy \\#yx \\#fx \\#tq \\#txq \\#q"}},
      {"hash without backslash", {"#fn #wf"}, {}, {"#fn #wf"}},
      {"doubled backslash", {"\\\\#fn"}, {}, {"\\\\#fn"}},
      {"plain TeX passes", {"\\put(0,0){\\makebox(0,0){x}}"}, {}, {"\\put(0,0){\\makebox(0,0){x}}"}},
      {"state does not carry over", {"a\\", "#fn"}, {}, {"a", "#fn"}},
      {"empty lines kept", {"", "x", ""}, {}, {"", "x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Expand(c.templ, c.text), c.expected);
  }
}

TEST_F(TemplateTest, BaseNameOfThePicture) {
  struct Case {
    const char* picture;
    const char* base;
  };
  // The name starts after the last "/", and only its last extension goes: "a.b.wmf" keeps "a.b".
  // The dot in "/dir.d/pic" belongs to the folder and cuts nothing.
  const Case cases[] = {
      {"/tex/stripd_fig.wmf", "stripd_fig"},
      {"/x/a.b.wmf", "a.b"},
      {"noext", "noext"},
      {"/dir.d/pic", "pic"},
      {"/x/C:\\tex\\fig.wmf", "C:\\tex\\fig"},  // "\" and ":" are ordinary characters
  };
  for (const Case& c : cases) EXPECT_EQ(Expand({"\\#fn"}, {}, c.picture), std::vector<std::string>{c.base});
}

// Text lines enter the result only through a macro in the template, so without template lines
// there is not even a line break.
TEST_F(TemplateTest, EmptyTemplateGivesAnEmptyFile) {
  vcl::TStringList lines;
  lines.Add("ignored");
  tagMacroData data;
  data.TextLines = &lines;
  EXPECT_EQ(TProc::ExpandedTexLines(vcl::TStringList{}, data).Text(), "");
}

TEST_F(TemplateTest, UnwritableTexFileNamesTheFile) {
  TProc engine(nullptr);
  TRealMetafile picture(nullptr);
  lorvane::test::RecordPicture(picture, RECT{0, 0, 1000, 1000}, [](HDC dc) { Rectangle(dc, 10, 10, 500, 500); });
  // The parent folders are never created, so the TeX file cannot be opened, while the picture's
  // own path is writable.
  const std::string name = Path("missing/dir/out.tex");
  // Caught by hand because the message has to be examined too. FAIL leaves the test at once if
  // nothing is thrown.
  try {
    engine.SaveTexWmf(&picture, name, Path("out.wmf"));
    FAIL() << "no error";
  } catch (const vcl::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Exists("out.wmf"));  // the picture goes into place only with its TeX file
}

}  // namespace
