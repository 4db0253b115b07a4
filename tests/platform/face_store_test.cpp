// Faces kept across runs: what a face's file gives back, and what makes it
// hold nothing (another face, a changed font file, damage).
#include "platform/gdi/face_store.h"

#include <gtest/gtest.h>


#include "support/files.h"
#include "support/test_folder.h"

namespace {

using gdi::FaceIdentity;
using gdi::FaceKnowledge;
using gdi::Path;
using gdi::PointF;
using gdi::StoredFace;

// GoogleTest builds a fresh fixture object for each test, so the tests share nothing through
// folder_, and within one test File() names the same file for storing, damaging and opening.
class FaceStoreTest : public ::testing::Test {
 protected:
  std::string File() const { return folder_.Sub("faces/face"); }
  std::string Text() const { return lorvane::test::ReadText(File()); }
  void Write(const std::string& bytes) const { lorvane::test::WriteText(File(), bytes); }

  const lorvane::test::TestFolder folder_;
};

// The tab inside the path is deliberate: a legal file name may hold a character that a text format
// could take for a separator, and the face must still be recognised.
const FaceIdentity kFace{"/fonts/Serif\tBold.ttf", 1, 2, "Wingdings"};
constexpr std::string_view kSignature = "588876 1700000000.5 349019";

// A glyph with a line, a curve whose points are not whole, and two figures.
Path Glyph(double shift) {
  Path p;
  // Only this first point takes the shift, so Glyph(0) starts at x = 10 and Glyph(0.125) at x =
  // 10.125. Mixing up the two stored outlines would therefore show.
  p.MoveTo({10 + shift, 0});
  p.LineTo({120, 0});
  // 2.0 / 3.0 has no exact binary or short decimal form, so a store that rounds coordinates fails
  // the exact comparison in ExpectSamePath.
  p.CubicTo({120 + 2.0 / 3.0, 33.333333333333336}, {96.5, 700}, {10, 700.25});
  p.Close();
  p.MoveTo({-5, -5});
  // With a fixed number of decimals, such as six, 1e-9 would come back as 0.
  p.LineTo({0, 1e-9});
  p.Close();
  return p;
}

// Returns equal values on every call, so a test can store one copy and compare with another. The
// twelve numeric metrics all differ, which exposes two fields swapped in the file; symbol is left
// at its default, which the round trip expects to be false.
FaceKnowledge Knowledge() {
  FaceKnowledge k;
  k.metrics.family = "Serif";
  k.metrics.postScriptName = "Serif-Bold";
  k.metrics.unitsPerEm = 2048;
  k.metrics.ascent = 1854;
  k.metrics.descent = 434;
  k.metrics.externalLeading = 67;
  k.metrics.underlinePosition = 217;
  k.metrics.underlineThickness = 150;
  k.metrics.strikeoutPosition = 530;
  k.metrics.strikeoutThickness = 102;
  k.metrics.averageCharWidth = 904;
  k.metrics.maxAdvance = 4096;
  k.metrics.weightClass = 700;
  k.metrics.numGlyphs = 2600;
  k.metrics.italic = true;
  k.metrics.fixedPitch = true;
  // Covers a code point above 16 bits, one that maps to glyph 0, and 2599, the last index when
  // numGlyphs is 2600.
  k.glyphs = {{U' ', 3}, {U'A', 36}, {U'\u4E2D', 0}, {U'\U0001F600', 2599}};
  k.advances = {{3, 512}, {36, 1479}, {2599, -20}};
  // Glyph 3 has an empty path, which must come back as an outline without points and not as a
  // missing one.
  k.outlines = {{3, Path()}, {36, Glyph(0)}, {2599, Glyph(0.125)}};
  return k;
}

void ExpectSamePath(const Path& a, const Path& b) {
  EXPECT_EQ(a.verbs(), b.verbs());
  // Stops this helper when the sizes differ, because the loop indexes b by the size of a.
  ASSERT_EQ(a.points().size(), b.points().size());
  for (std::size_t i = 0; i < a.points().size(); ++i) {
    EXPECT_EQ(a.points()[i].x, b.points()[i].x);  // bit for bit: outputs must not move
    EXPECT_EQ(a.points()[i].y, b.points()[i].y);
  }
}

TEST_F(FaceStoreTest, AFaceComesBackAsItWasStored) {
  const FaceKnowledge k = Knowledge();
  ASSERT_TRUE(gdi::StoreFace(File(), kFace, kSignature, k));
  const auto stored = StoredFace::Open(File(), kFace, kSignature);
  // Must be an ASSERT, since the lines below dereference stored.
  ASSERT_TRUE(stored);
  const gdi::FaceMetrics& m = stored->Metrics();
  EXPECT_EQ(m.family, "Serif");
  EXPECT_EQ(m.postScriptName, "Serif-Bold");
  EXPECT_EQ(std::vector<std::int32_t>({m.unitsPerEm, m.ascent, m.descent, m.externalLeading, m.underlinePosition,
                                       m.underlineThickness, m.strikeoutPosition, m.strikeoutThickness,
                                       m.averageCharWidth, m.maxAdvance, m.weightClass, m.numGlyphs}),
            std::vector<std::int32_t>({2048, 1854, 434, 67, 217, 150, 530, 102, 904, 4096, 700, 2600}));
  EXPECT_FALSE(m.symbol);
  EXPECT_TRUE(m.italic);
  EXPECT_TRUE(m.fixedPitch);
  EXPECT_EQ(stored->Glyphs(), k.glyphs);
  EXPECT_EQ(stored->Advances(), k.advances);
  EXPECT_EQ(stored->OutlineGlyphs(), (std::vector<std::uint32_t>{3, 36, 2599}));
  for (const auto& [glyph, path] : k.outlines) {
    SCOPED_TRACE(glyph);
    const auto outline = stored->Outline(glyph);
    ASSERT_TRUE(outline);
    ExpectSamePath(*outline, path);
  }
  // Neither glyph was given an outline. Glyph 0 is the target of a code point in k.glyphs, so
  // being mapped is not enough to have one.
  EXPECT_FALSE(stored->Outline(37));
  EXPECT_FALSE(stored->Outline(0));
}

TEST_F(FaceStoreTest, AnotherFaceOrAChangedFontFileFindsNothing) {
  ASSERT_TRUE(gdi::StoreFace(File(), kFace, kSignature, Knowledge()));
  struct Case {
    const char* name;
    FaceIdentity face;
    std::string_view signature;
  };
  // Each copy gets exactly one field changed below, so a case fails by itself if Open ignores that
  // field.
  FaceIdentity otherFile = kFace, otherIndex = kFace, otherMapping = kFace, otherDingbats = kFace;
  otherFile.path = "/fonts/Serif.ttf";
  otherIndex.index = 0;
  otherMapping.mapping = 0;
  otherDingbats.dingbats = "Webdings";
  const Case cases[] = {
      {"the font file changed", kFace, "588876 1700000001.5 349019"},
      {"the font file removed", kFace, "-"},
      {"another file", otherFile, kSignature},
      {"another face of the file", otherIndex, kSignature},
      {"another mapping", otherMapping, kSignature},
      {"another symbol font's codes", otherDingbats, kSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(StoredFace::Open(File(), c.face, c.signature));
  }
  EXPECT_FALSE(StoredFace::Open(folder_.Sub("absent"), kFace, kSignature));
}

TEST_F(FaceStoreTest, ADamagedFileHoldsNothingOrOnlyWhatItCanRead) {
  ASSERT_TRUE(gdi::StoreFace(File(), kFace, kSignature, Knowledge()));
  const std::string good = Text();
  // Cut anywhere: the last outline is lost, so the file holds nothing.
  for (std::size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    Write(good.substr(0, size));
    EXPECT_FALSE(StoredFace::Open(File(), kFace, kSignature));
  }
  // Any byte changed: the file holds nothing, or every outline but the one
  // damaged comes back as it was.
  const FaceKnowledge k = Knowledge();
  for (std::size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bad = good;
    // Inverting all eight bits guarantees a different byte, for example 0x41 becomes 0xBE. The
    // cast is needed because ~ works on int.
    bad[at] = char(~bad[at]);
    Write(bad);
    const auto stored = StoredFace::Open(File(), kFace, kSignature);
    // Refusing the whole file is an accepted result; the checks below apply only when it still
    // opens, and then both tables must be intact.
    if (!stored) continue;
    EXPECT_EQ(stored->Glyphs(), k.glyphs);
    EXPECT_EQ(stored->Advances(), k.advances);
    int lost = 0;
    for (const auto& [glyph, path] : k.outlines)
      if (const auto outline = stored->Outline(glyph))
        ExpectSamePath(*outline, path);
      else
        ++lost;
    // Zero lost would mean the changed byte went unnoticed, and more than one that the damage
    // spread to other outlines.
    EXPECT_EQ(lost, 1);
  }
  Write("not a face\n");
  EXPECT_FALSE(StoredFace::Open(File(), kFace, kSignature));
}

TEST_F(FaceStoreTest, EachProgramKeepsFacesInAFolderOfItsOwn) {
  const std::string a = gdi::StoredFaceFile(kFace);
  FaceIdentity other = kFace;
  other.index = 2;
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, gdi::StoredFaceFile(other));
  // The name must depend on the identity alone, or a second call could not find what was stored
  // under the first.
  EXPECT_EQ(a, gdi::StoredFaceFile(kFace));
  // program_invocation_short_name is glibc's name of the running program without its directory, so
  // here it is the test binary's own name.
  EXPECT_NE(a.find("/lorvane/faces-" + std::string(program_invocation_short_name) + "/"), std::string::npos) << a;
}

}  // namespace
