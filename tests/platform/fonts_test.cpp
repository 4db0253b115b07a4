/*
 * Checks font matching, metrics, outlines, symbol codes and text measurement, partly against known
 * figures and partly against the same font files read with FreeType. Font builds a LOGFONTW,
 * ResolveFont turns it into a face with its size and scale, and LayoutText or the face itself
 * gives glyphs, advances and outlines. The DcText tests measure through a device context instead.
 * The expected names and numbers depend on the installed fonts, and some tests skip when theirs is
 * absent. Starting the font system is state of the whole process, so the test of that start has to
 * run before any other resolves a font.
 */
#include "platform/gdi/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "platform/gdi/codepage.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/symbol_fonts.h"

namespace gdi {
namespace {

// A negative height asks for an em size and a positive one for a cell height, so nearly every test
// here passes a negative one to get exact sizes. Fields not set stay zero.
LOGFONTW Font(std::u16string_view face, LONG height, LONG weight = FW_NORMAL, bool italic = false,
              BYTE charset = ANSI_CHARSET, BYTE pitchAndFamily = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfCharSet = charset;
  lf.lfPitchAndFamily = pitchAndFamily;
  // Copies at most LF_FACESIZE - 1 units, so the last one stays zero and ends the name.
  for (std::size_t i = 0; i < face.size() && i + 1 < std::size_t(LF_FACESIZE); ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

// The face's file read directly with FreeType, to check what the font layer
// reports against the font itself.
class FontFile {
 public:
  // A face that fails to open is left null, which the destructor allows for. GlyphName,
  // UnicodeGlyph and Os2 need one that opened.
  explicit FontFile(const FontFace& face) {
    FT_Init_FreeType(&library_);
    if (FT_New_Face(library_, face.FilePath().c_str(), face.FaceIndex(), &face_) != 0) face_ = nullptr;
  }
  // The face goes first, because closing the library also destroys the faces still open in it.
  ~FontFile() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // A copy would release the same FreeType handles a second time.
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  FT_Face get() const { return face_; }
  // Gives an empty string when the font stores no names or the lookup fails, so callers can tell
  // that there is nothing to compare.
  std::string GlyphName(std::uint32_t glyph) const {
    char name[64] = "";
    if (!FT_HAS_GLYPH_NAMES(face_) || FT_Get_Glyph_Name(face_, glyph, name, sizeof name) != 0) return "";
    return name;
  }
  // Gives 0, the missing glyph, both when the face has no Unicode map and when the map lacks the
  // character. The Unicode map stays selected in the face afterwards.
  std::uint32_t UnicodeGlyph(char32_t c) const {
    if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) return 0;
    return FT_Get_Char_Index(face_, c);
  }
  // The table belongs to the face, so the pointer is good only while this object lives. It is null
  // for a font without the table.
  const TT_OS2* Os2() const { return static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// First in the file: a process that has not asked for a font has not started
// fontconfig.
TEST(FontSystem, StartsOnFirstResolve) {
  // A started font system cannot be made unstarted, so when another test came first there is
  // nothing left to check.
  if (detail::FontSystemStarted()) GTEST_SKIP() << "an earlier test in this process already resolved a font";
  EXPECT_EQ(Utf16ToAnsi(u"abc", ANSI_CHARSET), "abc");
  // A font without a face lays out to no glyphs and must not start the font system to find that
  // out.
  EXPECT_TRUE(LayoutText(ResolvedFont{}, u"abc").glyphs.empty());
  EXPECT_FALSE(detail::FontSystemStarted());
  ResolveFont(Font(u"Arial", -10));
  EXPECT_TRUE(detail::FontSystemStarted());
}

// ---- Matching ----------------------------------------------------------------

TEST(ResolveFont, WindowsFacesGetTheirMetricCompatibleStandIns) {
  // The names also vary in case, in spacing and by a leading @, which Windows uses for vertical
  // writing; none of these may change the match. The last entry is a font that must come back as
  // itself.
  const struct { std::u16string_view name; const char* family; } cases[] = {
      {u"Arial", "Liberation Sans"},         {u"Helvetica", "Liberation Sans"},
      {u"arial", "Liberation Sans"},         {u"@Arial", "Liberation Sans"},
      {u"Times New Roman", "Liberation Serif"}, {u"Times", "Liberation Serif"},
      {u"TimesNewRoman", "Liberation Serif"}, {u"Courier New", "Liberation Mono"},
      {u"Courier", "Liberation Mono"},       {u"DejaVu Sans", "DejaVu Sans"},
  };
  for (const auto& c : cases) {
    const ResolvedFont font = ResolveFont(Font(c.name, -12));
    ASSERT_TRUE(font.face);
    EXPECT_EQ(font.face->FamilyName(), c.family) << Utf16ToSystem(c.name);
  }
}

TEST(ResolveFont, UnknownAndEmptyNamesFallBackByPitchAndFamily) {
  const auto family = [](std::u16string_view name, BYTE pitchAndFamily) {
    return ResolveFont(Font(name, -12, FW_NORMAL, false, ANSI_CHARSET, pitchAndFamily)).face->FamilyName();
  };
  const std::string serif = family(u"", FF_ROMAN | VARIABLE_PITCH);
  const std::string sans = family(u"", FF_SWISS | VARIABLE_PITCH);
  // Which faces an empty name gets is left open here; only the serif and sans requests must
  // differ.
  EXPECT_NE(serif, sans);
  // A named face nobody has is what Windows' mapper takes for its pitch and
  // family, in the metrics of Times New Roman, Arial or Courier New.
  EXPECT_EQ(family(u"No Such Face 7x", FF_ROMAN), "Liberation Serif");
  EXPECT_EQ(family(u"No Such Face 7x", FF_SWISS), "Liberation Sans");
  EXPECT_EQ(family(u"No Such Face 7x", FF_DONTCARE), "Liberation Sans");
  // A pitch alone names no family, so this falls to the sans face just as FF_DONTCARE does.
  EXPECT_EQ(family(u"LaTeX", VARIABLE_PITCH), "Liberation Sans");
  // Text of another script goes to a face for its language, as the character set asks.
  EXPECT_NE(ResolveFont(Font(u"No Such Face 7x", -12, FW_NORMAL, false, SHIFTJIS_CHARSET)).face->FamilyName(),
            "Liberation Sans");
  // Either the modern family or a fixed pitch is enough for the monospaced face; the two need not
  // come together.
  for (const BYTE pitchAndFamily : {BYTE(FF_MODERN), BYTE(FIXED_PITCH), BYTE(FF_DONTCARE | FIXED_PITCH)})
    EXPECT_EQ(family(u"No Such Face 7x", pitchAndFamily), "Liberation Mono") << int(pitchAndFamily);
}

TEST(ResolveFont, PicksTheStyledFaceWhenInstalled) {
  const ResolvedFont regular = ResolveFont(Font(u"Arial", -12));
  const ResolvedFont bold = ResolveFont(Font(u"Arial", -12, FW_BOLD));
  const ResolvedFont semibold = ResolveFont(Font(u"Arial", -12, 600));
  const ResolvedFont italic = ResolveFont(Font(u"Arial", -12, FW_NORMAL, true));
  EXPECT_LT(regular.face->WeightClass(), 600);
  EXPECT_GE(bold.face->WeightClass(), 700);
  // The family has no face of weight 600, so the request must share the bold one.
  EXPECT_EQ(semibold.face, bold.face);
  // A face that is already bold must not be thickened again, and the same holds below for slanting
  // an italic one.
  EXPECT_FALSE(bold.synthesizeBold);
  EXPECT_NE(italic.face, regular.face);
  EXPECT_TRUE(FontFile(*italic.face).get()->style_flags & FT_STYLE_FLAG_ITALIC);
  EXPECT_FALSE(italic.synthesizeItalic);
  EXPECT_FALSE(regular.synthesizeBold || regular.synthesizeItalic);
}

TEST(ResolveFont, SynthesizesWhatTheFaceLacks) {
  // Families that come in one upright regular style only.
  for (const auto& [name, family] : {std::pair{u"DejaVu Math TeX Gyre", "DejaVu Math TeX Gyre"},
                                     std::pair{u"D050000L", "D050000L"}}) {
    const ResolvedFont font = ResolveFont(Font(name, -12, FW_BOLD, true));
    // Another family name means this one is not installed and a substitute came back, which says
    // nothing about synthesis. The first family found decides the test.
    if (font.face->FamilyName() != family) continue;
    EXPECT_TRUE(font.synthesizeBold) << family;
    EXPECT_TRUE(font.synthesizeItalic) << family;
    // The same face asked for plainly must stay plain, so the flags follow the request and not
    // only the face.
    const ResolvedFont plain = ResolveFont(Font(name, -12));
    EXPECT_FALSE(plain.synthesizeBold || plain.synthesizeItalic) << family;
    return;
  }
  GTEST_SKIP() << "no single-style family installed";
}

TEST(FaceName, ReadsUpToTheTerminatorAndUndoesSymbolConversion) {
  EXPECT_EQ(FaceName(Font(u"Times New Roman", -1)), "Times New Roman");
  EXPECT_EQ(FaceName(Font(u"\u00C9l\u00E9gant", -1)), "\xC3\x89l\xC3\xA9gant");
  // Each unit is 0xF000 plus a character code: 0xF053 gives 0x53, which is S.
  EXPECT_EQ(FaceName(Font(u"\uF053\uF079\uF06D\uF062\uF06F\uF06C", -1)), "Symbol");
  LOGFONTW full = Font(u"", -1);
  // With all LF_FACESIZE units in use, reading has to stop at the array's end, since there is no
  // zero to stop it.
  for (WCHAR& c : full.lfFaceName) c = u'x';  // no terminator at all
  EXPECT_EQ(FaceName(full), std::string(LF_FACESIZE, 'x'));
}

TEST(ResolveFont, NamesTheFaceForPostScript) {
  EXPECT_EQ(ResolveFont(Font(u"Arial", -12)).face->PostScriptName(), "LiberationSans");
  EXPECT_EQ(ResolveFont(Font(u"Arial", -12, FW_BOLD, true)).face->PostScriptName(), "LiberationSans-BoldItalic");
  for (const std::u16string_view name : {u"Times New Roman", u"Symbol", u"", u"Wingdings", u"Courier New"}) {
    const std::string ps = ResolveFont(Font(name, -12)).face->PostScriptName();
    EXPECT_FALSE(ps.empty());
    // Spaces and brackets would end a PostScript name, so only letters, digits and hyphens may
    // appear. The cast is needed because isalnum is undefined for negative values.
    for (const char c : ps) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-') << ps;
  }
}

TEST(ResolveFont, CachesByTheMeaningfulBytesOfTheLogFont) {
  LOGFONTW clean = Font(u"Arial", -20);
  LOGFONTW dirty = clean;
  // Arial fills places 0 to 4 and its terminator is at 5, so the leftovers start at 6.
  for (int i = 6; i < LF_FACESIZE; ++i) dirty.lfFaceName[i] = u'Z';  // leftovers after the terminator
  EXPECT_EQ(ResolveFont(clean).face, ResolveFont(dirty).face);
  EXPECT_EQ(ResolveFont(dirty).emSize, 20);
  // More fonts than the cache holds: early entries are evicted, never wrong.
  for (LONG h = 1; h <= 600; ++h) ASSERT_EQ(ResolveFont(Font(u"Arial", -h)).emSize, h);
  // All these requests share one face, so the em size is what shows whether the right entry came
  // back.
  EXPECT_EQ(ResolveFont(Font(u"Arial", -1)).emSize, 1);
}

TEST(ResolveFont, HostileLogFontsStillGiveAUsableFont) {
  // A fixed seed gives the same fonts on each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    LOGFONTW lf;
    auto* bytes = reinterpret_cast<unsigned char*>(&lf);
    for (std::size_t b = 0; b < sizeof lf; ++b) bytes[b] = static_cast<unsigned char>(random());
    // Both extremes occur: i = 0 gives INT_MAX and i = 3 gives INT_MIN. The latter has no positive
    // counterpart in an int, so simply negating it would overflow.
    if (i % 3 == 0) lf.lfHeight = (i % 2) ? INT_MIN : INT_MAX;
    const ResolvedFont font = ResolveFont(lf);
    ASSERT_TRUE(font.face);
    EXPECT_TRUE(std::isfinite(font.emSize) && font.emSize > 0);
    EXPECT_TRUE(std::isfinite(font.widthScale) && font.widthScale > 0);
    // Five UTF-16 units make four glyphs: A, b, the lone surrogate on its own, and the pair as one
    // character.
    const TextLayout layout = LayoutText(font, u"Ab\xD800\U0001F600");
    EXPECT_EQ(layout.glyphs.size(), 4u);
  }
}

// ---- Sizes and metrics -------------------------------------------------------

TEST(ResolveFont, HeightsFollowGdi) {
  const ResolvedFont em = ResolveFont(Font(u"Arial", -100));
  // A negative height is the em size itself, whatever the face's ascent and descent.
  EXPECT_DOUBLE_EQ(em.emSize, 100);
  EXPECT_DOUBLE_EQ(em.Scale(), 100.0 / em.face->UnitsPerEm());

  const ResolvedFont cell = ResolveFont(Font(u"Arial", 100));
  // A positive height is the cell, ascent plus descent. For Arial's 1854 + 434 = 2288 units, a
  // cell of 100 leaves an em of 100 * 2048 / 2288, about 89.5.
  EXPECT_NEAR(cell.ascent + cell.descent, 100, 1e-9);
  EXPECT_NEAR(cell.emSize + cell.internalLeading, 100, 1e-9);
  EXPECT_LT(cell.emSize, 100);

  const ResolvedFont byDefault = ResolveFont(Font(u"Arial", 0));
  // A height of zero asks for the default, here a cell of 16.
  EXPECT_NEAR(byDefault.ascent + byDefault.descent, 16, 1e-9);
}

// Arial's own figures (Liberation Sans shares them): Windows ascent 1854,
// descent 434, line gap 67, average width 904 of 2048 units.
TEST(ResolveFont, MetricsAreTheWindowsOnesOfArial) {
  // An em of 2048 on a face of 2048 units makes the scale 1, so the results can be read as font
  // units.
  const ResolvedFont font = ResolveFont(Font(u"Arial", -2048));
  ASSERT_EQ(font.face->UnitsPerEm(), 2048);
  EXPECT_NEAR(font.ascent, 1854, 1e-9);
  EXPECT_NEAR(font.descent, 434, 1e-9);
  EXPECT_NEAR(font.internalLeading, 1854 + 434 - 2048, 1e-9);
  EXPECT_NEAR(font.externalLeading, 67, 1e-9);
  // Liberation Sans stores the mean of all its glyphs (1208) as its average;
  // a picture's widths were measured against Arial's lowercase figure.
  EXPECT_NEAR(font.averageCharWidth, 904, 1e-9);
  EXPECT_GT(font.face->UnderlinePosition(), 0);
  EXPECT_GT(font.face->StrikeoutPosition(), 0);
}

TEST(ResolveFont, WidthStretchesToTheAverageCharacterWidth) {
  const ResolvedFont normal = ResolveFont(Font(u"Arial", -100));
  LOGFONTW wide = Font(u"Arial", -100);
  // The width field holds whole numbers: the average of 904 * 100 / 2048 is about 44.14, doubled
  // 88.28, stored as 88. The stretch is therefore about 1.994 rather than 2, and the checks below
  // use the stored value.
  wide.lfWidth = LONG(std::lround(normal.averageCharWidth * 2));
  const ResolvedFont stretched = ResolveFont(wide);
  EXPECT_NEAR(stretched.averageCharWidth, wide.lfWidth, 1e-9);
  EXPECT_NEAR(stretched.widthScale, wide.lfWidth / normal.averageCharWidth, 1e-9);
  // Only the width stretches; the em size must not follow it.
  EXPECT_DOUBLE_EQ(stretched.emSize, 100);
  EXPECT_NEAR(LayoutText(stretched, u"Hello").width, LayoutText(normal, u"Hello").width * stretched.widthScale, 1e-9);
}

// ---- Layout ------------------------------------------------------------------

TEST(LayoutText, AdvancesAreTheFontsWidthsScaled) {
  // Arial's advance widths: H 1479, e 1139, l 455, o 1139 (of 2048).
  const ResolvedFont font = ResolveFont(Font(u"Arial", -100));
  const TextLayout layout = LayoutText(font, u"Hello");
  const double expected[] = {1479, 1139, 455, 455, 1139};
  ASSERT_EQ(layout.advances.size(), 5u);
  // Advances stay fractional: H is 1479 * 100 / 2048, about 72.22. The five widths add up to the
  // 4667 units used for the total.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(layout.advances[i], expected[i] * 100 / 2048, 1e-9) << i;
  EXPECT_NEAR(layout.width, 4667.0 * 100 / 2048, 1e-9);
  EXPECT_EQ(layout.glyphs[2], layout.glyphs[3]);
  EXPECT_NE(layout.glyphs[0], 0u);
}

TEST(LayoutText, NoKerningBetweenPairs) {
  const ResolvedFont font = ResolveFont(Font(u"Times New Roman", -100));
  // A and V are a classic kerning pair, so any kerning would make the pair narrower than its
  // parts.
  EXPECT_NEAR(LayoutText(font, u"AV").width, LayoutText(font, u"A").width + LayoutText(font, u"V").width, 1e-9);
}

TEST(LayoutText, ReadsSurrogatePairsAsOneCharacter) {
  const ResolvedFont font = ResolveFont(Font(u"DejaVu Sans", -50));
  // Five units give four glyphs: a, a surrogate pair, b, and a low surrogate with no partner,
  // which is drawn as the replacement character U+FFFD.
  const TextLayout layout = LayoutText(font, u"a\U0001D400b\xDC00");
  ASSERT_EQ(layout.glyphs.size(), 4u);
  EXPECT_EQ(layout.glyphs[1], font.face->GlyphIndex(U'\U0001D400'));
  EXPECT_EQ(layout.glyphs[3], font.face->GlyphIndex(U'\uFFFD'));
}

TEST(LayoutText, TakesGlyphIndicesAsGiven) {
  const ResolvedFont font = ResolveFont(Font(u"Arial", -100));
  const std::u16string indices = {char16_t(font.face->GlyphIndex('W')), 3, 0xFFFF};
  // The last argument says that the text holds glyph indices, so they are not looked up as
  // characters.
  const TextLayout layout = LayoutText(font, indices, true);
  ASSERT_EQ(layout.glyphs.size(), 3u);
  EXPECT_EQ(layout.glyphs[0], font.face->GlyphIndex('W'));
  // An index beyond the face is kept as given and takes no room, so the other glyphs and the count
  // are unaffected.
  EXPECT_EQ(layout.glyphs[2], 0xFFFFu);
  EXPECT_NEAR(layout.advances[0], LayoutText(font, u"W").width, 1e-9);
  EXPECT_EQ(layout.advances[2], 0);  // beyond the face's glyphs
}

// ---- Outlines ----------------------------------------------------------------

TEST(FontFace, OutlineOfOIsClosedFiguresInsideTheGlyphBox) {
  const ResolvedFont font = ResolveFont(Font(u"Arial", -12));
  const std::uint32_t glyph = font.face->GlyphIndex('O');
  const Path path = font.face->Outline(glyph);
  ASSERT_FALSE(path.Empty());

  int figures = 0;
  bool open = false;
  for (const Path::Verb verb : path.verbs()) {
    if (verb == Path::kMove) {
      // A new figure may start only after the last one was closed, and a close needs a figure to
      // end. The flag checks both, and after the loop that nothing was left open.
      EXPECT_FALSE(open) << "figure not closed";
      open = true;
      ++figures;
    } else if (verb == Path::kClose) {
      EXPECT_TRUE(open);
      open = false;
    }
  }
  EXPECT_FALSE(open);
  EXPECT_EQ(figures, 2);  // outer and inner ring

  FontFile file(*font.face);
  // Loading without scaling or hinting gives font units, the same units as Outline.
  ASSERT_EQ(FT_Load_Glyph(file.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
  FT_BBox box;
  // The control box also takes in off-curve points, so it can be larger than the exact bounds;
  // hence inequalities and not equality.
  FT_Outline_Get_CBox(&file.get()->glyph->outline, &box);
  double left, top, right, bottom;
  ASSERT_TRUE(path.Bounds(left, top, right, bottom));
  EXPECT_GE(left, box.xMin);
  EXPECT_LE(right, box.xMax);
  // Taking the lesser and the greater makes the check independent of which way y runs.
  EXPECT_GE(std::min(top, bottom), box.yMin);
  EXPECT_LE(std::max(top, bottom), box.yMax);
  EXPECT_GT(std::max(top, bottom), font.face->Ascent() / 2);  // y up: the top of the O is high
}

// TrueType curves are quadratic: each cubic must be an exact degree
// elevation of a quadratic whose control point is an off-curve point of the
// glyph (or of the implied on-curve midpoints between two of them).
TEST(FontFace, QuadraticCurvesBecomeExactCubics) {
  const ResolvedFont font = ResolveFont(Font(u"Arial", -12));
  const std::uint32_t glyph = font.face->GlyphIndex('S');
  const Path path = font.face->Outline(glyph);
  FontFile file(*font.face);
  ASSERT_EQ(FT_Load_Glyph(file.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
  const FT_Outline& outline = file.get()->glyph->outline;
  std::set<std::pair<long, long>> offCurve;
  for (int i = 0; i < outline.n_points; ++i)
    if (FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_CONIC) offCurve.insert({outline.points[i].x, outline.points[i].y});
  ASSERT_FALSE(offCurve.empty());

  int cubics = 0;
  // Counts through the points beside the verbs: a move or line takes one, a cubic three, and a
  // close none.
  std::size_t p = 0;
  PointF current;
  for (const Path::Verb verb : path.verbs()) {
    if (verb == Path::kMove || verb == Path::kLine) {
      current = path.points()[p++];
    } else if (verb == Path::kCubic) {
      const PointF c1 = path.points()[p], c2 = path.points()[p + 1], end = path.points()[p + 2];
      p += 3;
      // Degree elevation puts each cubic control point two thirds of the way from its end to the
      // quadratic's control point, so 1.5 times that step leads back. With ends 0 and 120 and
      // control point 90, the cubic has 60 and 100: 0 + 1.5 * 60 and 120 - 1.5 * 20 both give 90.
      const PointF q1{current.x + 1.5 * (c1.x - current.x), current.y + 1.5 * (c1.y - current.y)};
      const PointF q2{end.x + 1.5 * (c2.x - end.x), end.y + 1.5 * (c2.y - end.y)};
      // The control point worked out from either end must be the same, or the cubic is no
      // quadratic at all.
      EXPECT_NEAR(q1.x, q2.x, 1e-9);
      EXPECT_NEAR(q1.y, q2.y, 1e-9);
      // The result is a whole number but for floating-point error, so it is rounded before the
      // exact lookup.
      EXPECT_TRUE(offCurve.count({std::lround(q1.x), std::lround(q1.y)})) << q1.x << "," << q1.y;
      current = end;
      ++cubics;
    }
  }
  // Guards against passing without having checked any curves.
  EXPECT_GT(cubics, 4);
}

TEST(FontFace, BlankAndMissingGlyphsHaveNoOutline) {
  const ResolvedFont font = ResolveFont(Font(u"Arial", -12));
  EXPECT_TRUE(font.face->Outline(font.face->GlyphIndex(' ')).Empty());
  // An index far beyond the face's glyphs gives an empty outline and no advance rather than an
  // error.
  EXPECT_TRUE(font.face->Outline(0x7FFFFFFF).Empty());
  EXPECT_EQ(font.face->Advance(0x7FFFFFFF), 0);
  // U+10FFFD is a private-use character the face has no glyph for, and 0 is the answer for a
  // missing one.
  EXPECT_EQ(font.face->GlyphIndex(U'\U0010FFFD'), 0u);
}

// A TrueType face's glyph name is read from its one entry in the 'post'
// table where FreeType would read all the names: the answer must be FreeType's.
TEST(FontFace, GlyphNamesReadAsFreeTypeReadsThem) {
  for (const std::u16string_view name : {u"DejaVu Sans", u"Liberation Serif", u"Symbol"}) {
    const ResolvedFont font = ResolveFont(Font(name, -12));
    FontFile file(*font.face);
    ASSERT_TRUE(file.get());
    SCOPED_TRACE(font.face->FilePath());
    int named = 0;
    for (FT_UInt glyph = 0; glyph < FT_UInt(file.get()->num_glyphs); ++glyph) {
      const bool alpha = file.GlyphName(glyph) == "alpha";
      named += alpha;
      EXPECT_EQ(detail::NamedAlpha(file.get(), glyph), alpha) << glyph;
    }
    // Without this count the loop would also pass if both readings found no alpha anywhere.
    EXPECT_EQ(named, 1) << "each of these faces has an alpha";
  }
}

// ---- Symbol fonts ------------------------------------------------------------

// Symbol codes must reach the Greek and mathematical glyphs, by the face's own
// symbol map or through the Symbol encoding into a Unicode face.
TEST(SymbolFont, CodesReachTheGreekAndMathGlyphs) {
  const struct { char32_t code; char32_t unicode; const char* glyphName; } cases[] = {
      {0xF061, 0x03B1, "alpha"},       {0xF062, 0x03B2, "beta"},        {0xF070, 0x03C0, "pi"},
      {0xF0B6, 0x2202, "partialdiff"}, {0xF0A5, 0x221E, "infinity"},    {0xF0E5, 0x2211, "summation"},
      {0xF0F2, 0x222B, "integral"},    {0xF0D6, 0x221A, "radical"},     {0xF022, 0x2200, "universal"},
  };
  // The symbol face can be asked for by name and character set, by name alone, or by character set
  // with no name; all three must reach it.
  for (const LOGFONTW& lf : {Font(u"Symbol", -50, FW_NORMAL, false, SYMBOL_CHARSET), Font(u"Symbol", -50),
                             Font(u"", -50, FW_NORMAL, false, SYMBOL_CHARSET)}) {
    const ResolvedFont font = ResolveFont(lf);
    EXPECT_TRUE(font.face->IsSymbol());
    FontFile file(*font.face);
    for (const auto& c : cases) {
      const std::uint32_t glyph = font.face->GlyphIndex(c.code);
      ASSERT_NE(glyph, 0u) << std::hex << unsigned(c.code);
      // Taking 0xF000 from 0xF061 leaves 0x61, the byte that ANSI text would carry.
      EXPECT_EQ(font.face->GlyphIndex(c.code - 0xF000), glyph) << "the bare byte is the same code";
      // Names and a Unicode map are each compared only where the font has them, so both kinds of
      // symbol face can pass.
      if (const std::string name = file.GlyphName(glyph); !name.empty()) EXPECT_EQ(name, c.glyphName);
      if (const std::uint32_t unicode = file.UnicodeGlyph(c.unicode)) {
        EXPECT_EQ(glyph, unicode) << std::hex << unsigned(c.code);
      }
    }
  }
}

TEST(SymbolFont, OtherSymbolFacesNeverFail) {
  // Arial is in the list because the symbol character set must give a symbol face even under the
  // name of a text font.
  for (const std::u16string_view name : {u"Wingdings", u"Webdings", u"Marlett", u"Arial"}) {
    const ResolvedFont font = ResolveFont(Font(name, -50, FW_NORMAL, false, SYMBOL_CHARSET));
    ASSERT_TRUE(font.face);
    EXPECT_TRUE(font.face->IsSymbol());
    // The outlines are not examined: all 256 codes just have to go through without failing,
    // including those that have no glyph.
    for (char32_t c = 0xF000; c <= 0xF0FF; ++c) font.face->Outline(font.face->GlyphIndex(c));
    const TextLayout layout = LayoutText(font, u"\uF041\uF0FF");
    EXPECT_EQ(layout.glyphs.size(), 2u);
    EXPECT_GT(layout.width, 0);
  }
}

// MathType writes its ellipses and a few operators in MT Extra, which is
// rarely installed: its codes must reach those characters, not the letters
// that share the codes ("x1, x2, L, xn" instead of "x1, x2, ⋯, xn").
TEST(SymbolFont, MtExtraCodesReachTheirCharactersInAStandIn) {
  // U'L' and 0xF04C are the same code, 0x4C, as a bare byte and in the private-use range, and both
  // must give the midline ellipsis U+22EF.
  const struct { char32_t code; char32_t unicode; } cases[] = {
      {U'L', 0x22EF}, {0xF04C, 0x22EF}, {U'K', 0x2026}, {U'M', 0x22EE}, {U'U', 0x222A},
  };
  for (const BYTE charset : {BYTE(DEFAULT_CHARSET), BYTE(SYMBOL_CHARSET)}) {
    const ResolvedFont font = ResolveFont(Font(u"MT Extra", -100, FW_NORMAL, false, charset));
    ASSERT_TRUE(font.face);
    if (font.face->FamilyName() == "MT Extra") GTEST_SKIP() << "MT Extra itself is installed";
    FontFile file(*font.face);
    for (const auto& c : cases) {
      const std::uint32_t glyph = font.face->GlyphIndex(c.code);
      EXPECT_NE(glyph, 0u) << std::hex << unsigned(c.code);
      EXPECT_EQ(glyph, file.UnicodeGlyph(c.unicode)) << std::hex << unsigned(c.code);
    }
    // The font has no letters: a code it has no character for draws nothing
    // rather than the letter (MathType's vector arrow is its 'v').
    EXPECT_TRUE(font.face->Outline(font.face->GlyphIndex(U'v')).Empty());
    // A code that has a character must still take room, so drawing nothing is not the answer for
    // every letter.
    EXPECT_GT(LayoutText(font, u"L").width, 0);
  }
}

// Wingdings and Webdings are rarely installed: their codes must draw the
// symbols they stand for from a Unicode face, never the Latin letters that
// share the codes (a chart's check marks came out as "ü").
TEST(SymbolFont, DingbatCodesReachTheirSymbolsInAStandIn) {
  // Codes come both as bare letters and in the 0xF000 range, and each face needs its own table: P
  // in Wingdings 2 is the same check mark as a in Webdings.
  const struct {
    const char16_t* face;
    char32_t code, unicode;
  } cases[] = {
      {u"Wingdings", U'J', 0x1F642},       {u"Wingdings", 0xF0FC, 0x2714}, {u"Wingdings", 0xF06C, 0x25CF},
      {u"Wingdings 2", U'P', 0x2714},      {u"Wingdings 2", 0xF0A2, 0x2B1B},
      {u"Wingdings 3", U'p', 0x25B2},      {u"Wingdings 3", 0xF0C6, 0x1F846},
      {u"Webdings", U'a', 0x2714},         {u"Webdings", 0xF0FC, 0x1F30D},
  };
  for (const auto& c : cases) {
    // Copies each UTF-16 unit into a char, which is enough because these face names are ASCII.
    SCOPED_TRACE(std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)));
    const ResolvedFont font = ResolveFont(Font(c.face, -100, FW_NORMAL, false, SYMBOL_CHARSET));
    ASSERT_TRUE(font.face);
    if (gdi::SameFamily(font.face->FamilyName(), gdi::FaceName(Font(c.face, -1))))
      GTEST_SKIP() << "the font itself is installed";
    EXPECT_TRUE(font.face->IsSymbol());
    FontFile file(*font.face);
    const std::uint32_t glyph = font.face->GlyphIndex(c.code);
    EXPECT_NE(glyph, 0u) << std::hex << unsigned(c.code);
    EXPECT_EQ(glyph, file.UnicodeGlyph(c.unicode)) << std::hex << unsigned(c.code);
    // Finding a glyph is not enough; it must also have something to draw.
    EXPECT_FALSE(font.face->Outline(glyph).Empty());
  }
}

// A code with no glyph in the stand-in draws a box: with the face
// scripts/install-deps installs, every code of every picture font has one,
// the om and the window through their alternates.
TEST(SymbolFont, EveryDingbatCodeDrawsAGlyphFromTheInstalledStandIn) {
  for (const char16_t* face : {u"Wingdings", u"Wingdings 2", u"Wingdings 3", u"Webdings"}) {
    const std::string name(face, face + std::char_traits<char16_t>::length(face));
    SCOPED_TRACE(name);
    const ResolvedFont font = ResolveFont(Font(face, -100, FW_NORMAL, false, SYMBOL_CHARSET));
    ASSERT_TRUE(font.face);
    if (!gdi::SameFamily(font.face->FamilyName(), "Symbola"))
      GTEST_SKIP() << "the stand-in is " << font.face->FamilyName() << ", not Symbola";
    const gdi::DingbatFont* table = gdi::FindDingbatFont(name);
    ASSERT_TRUE(table);
    // Starts just after the space, 0x20, which has nothing to draw.
    for (unsigned code = 0x21; code <= 0xFF; ++code) {
      if (table->Character(code) == 0) continue;
      const std::uint32_t glyph = font.face->GlyphIndex(0xF000 + code);
      EXPECT_NE(glyph, 0u) << std::hex << code;
      EXPECT_FALSE(font.face->Outline(glyph).Empty()) << std::hex << code;
    }
  }
}

// ---- Measuring through a DC --------------------------------------------------

class DcText : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a device context.
  void SetUp() override { dc_ = GetDC(nullptr); ASSERT_TRUE(dc_); }
  void TearDown() override {
    // Tests that select no font leave this null. Otherwise the font must be out of the context
    // before it is deleted.
    if (font_) {
      SelectObject(dc_, old_);
      DeleteObject(font_);
    }
    ReleaseDC(nullptr, dc_);
  }
  // Returns nothing because the fatal assertions inside it can only be used in a void function.
  void Select(const LOGFONTW& lf) {
    font_ = CreateFontIndirectW(&lf);
    ASSERT_TRUE(font_);
    old_ = SelectObject(dc_, font_);
  }
  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST_F(DcText, ExtentOfHelloIsTheSumOfArialAdvances) {
  Select(Font(u"Arial", -100));
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"Hello", 5, &size));
  EXPECT_EQ(size.cx, std::lround(4667.0 * 100 / 2048));
  // Ascent and descent are rounded apart and then added: 90.53 becomes 91 and 21.19 becomes 21, so
  // the height is 112.
  EXPECT_EQ(size.cy, std::lround(1854.0 * 100 / 2048) + std::lround(434.0 * 100 / 2048));
  SIZE ansi{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc_, "Hello", 5, &ansi));
  EXPECT_EQ(ansi.cx, size.cx);
  EXPECT_EQ(ansi.cy, size.cy);
}

TEST_F(DcText, CharacterExtraAddsToEachCharacter) {
  Select(Font(u"Arial", -100));
  SIZE plain{}, spaced{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc_, "Hello", 5, &plain));
  SetTextCharacterExtra(dc_, 7);
  ASSERT_TRUE(GetTextExtentPoint32A(dc_, "Hello", 5, &spaced));
  // Five characters at 7 each make 35: the last one gets the extra as well, although nothing
  // follows it.
  EXPECT_EQ(spaced.cx, plain.cx + 35);
}

TEST_F(DcText, AnsiTextIsReadInTheFontsCharacterSet) {
  Select(Font(u"Arial", -100, FW_NORMAL, false, RUSSIAN_CHARSET));
  SIZE ansi{}, wide{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc_, "\xC6", 1, &ansi));  // Zhe in 1251
  ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"\u0416", 1, &wide));
  EXPECT_EQ(ansi.cx, wide.cx);
  SIZE latin{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"\u00C6", 1, &latin));
  // The same byte is Æ in the Western character set. The two widths have to differ, or the check
  // above could pass with the wrong reading.
  EXPECT_NE(ansi.cx, latin.cx);
}

TEST_F(DcText, RejectsBadArguments) {
  SIZE size{};
  EXPECT_FALSE(GetTextExtentPoint32W(nullptr, u"a", 1, &size));
  EXPECT_FALSE(GetTextExtentPoint32W(dc_, u"a", -1, &size));
  EXPECT_FALSE(GetTextExtentPoint32A(dc_, nullptr, 3, &size));
  EXPECT_FALSE(GetTextExtentPoint32A(dc_, "a", 1, nullptr));
  EXPECT_FALSE(GetTextMetricsA(nullptr, nullptr));
  TEXTMETRICA tm;
  // The handle is not null but names no device context, so it has to be looked up and not merely
  // tested for null.
  EXPECT_FALSE(GetTextMetricsA(DwordToHandle<HDC>(0x12345678), &tm));
  EXPECT_EQ(GetTextFaceA(nullptr, 10, nullptr), 0);
  // Null text is accepted when the count is zero: the width is zero, yet the height is still that
  // of the font.
  ASSERT_TRUE(GetTextExtentPoint32W(dc_, nullptr, 0, &size));
  EXPECT_EQ(size.cx, 0);
  EXPECT_GT(size.cy, 0);
}

TEST_F(DcText, MetricsOfArialInLogicalUnits) {
  // An em of 2048 units again makes logical units equal font units, so the figures can be compared
  // with the file's tables directly.
  Select(Font(u"Arial", -2048, FW_BOLD));
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  FontFile file(*ResolveFont(Font(u"Arial", -2048, FW_BOLD)).face);
  const TT_OS2* os2 = file.Os2();
  EXPECT_EQ(tm.tmAscent, os2->usWinAscent);
  EXPECT_EQ(tm.tmDescent, os2->usWinDescent);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  // Internal leading is what the cell has beyond the em, here 2048.
  EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 2048);
  EXPECT_NEAR(tm.tmAveCharWidth, 983, 4);  // Arial Bold's own average width
  EXPECT_EQ(tm.tmMaxCharWidth, file.get()->max_advance_width);
  EXPECT_GE(tm.tmWeight, FW_BOLD);
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // set: variable pitch
  EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);

  Select(Font(u"Courier New", -20));
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  // The flag means the opposite of its name: it is clear for a fixed-pitch font.
  EXPECT_FALSE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);
}

TEST_F(DcText, FaceNameIsCopiedAndTruncated) {
  Select(Font(u"Times New Roman", -20));
  // Without a buffer the call gives the size needed, 15 characters and the terminator. The name is
  // the one asked for, not that of the face standing in for it.
  EXPECT_EQ(GetTextFaceA(dc_, 0, nullptr), 16);
  char face[32];
  EXPECT_EQ(GetTextFaceA(dc_, sizeof face, face), 16);
  EXPECT_STREQ(face, "Times New Roman");
  // Filling the buffer with x means that the terminator found below has to come from the call.
  std::memset(face, 'x', sizeof face);
  // Room for 6 holds five characters and the terminator, and the terminator is counted in the
  // result.
  EXPECT_EQ(GetTextFaceA(dc_, 6, face), 6);
  EXPECT_STREQ(face, "Times");
  // A buffer of size zero has no room even for the terminator, so the result is 0 and not the
  // needed size.
  EXPECT_EQ(GetTextFaceA(dc_, 0, face), 0);
}

}  // namespace
}  // namespace gdi
