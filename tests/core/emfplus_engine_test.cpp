// The engine on EMF+ pictures: LaTeX-font DrawString labels become \put
// lines once (a dual picture's GDI copy of the label does not add a second)
// and leave a stripped picture that is still an EMF+ picture; the record
// listing names the EMF+ records inside each comment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/emfplus/records.h"
#include "support/emfplus_builder.h"
#include "support/metafile_bits.h"

namespace {

using namespace lorvane::test;
namespace plus = gdi::emfplus;
using plus::ObjectType;

template <class T>
std::vector<DWORD> Dwords(const T& value, std::size_t skip = 8) {
  std::vector<DWORD> out((sizeof value - skip + 3) / 4, 0);
  std::memcpy(out.data(), reinterpret_cast<const BYTE*>(&value) + skip, sizeof value - skip);
  return out;
}

PlusBytes StringRecord(const std::u16string& text, float x, float y) {
  PlusData d;
  d.U32(0xFF000000).U32(0xFFFFFFFF).U32(std::uint32_t(text.size())).Floats({x, y, 0, 0});
  for (char16_t c : text) d.U16(std::uint16_t(c));
  return d.Pad().bytes;
}

// A 480 x 240 pixel (127 x 63.5 mm) dual picture filled by a grey box,
// with a plain string and a LaTeX label, both in EMF+ and in the GDI copy.
PlusBytes Figure() {
  PlusPicture p(480, 240, true);
  p.Record(plus::record::kFillRects, 0x8000, PlusData().U32(0xFFE0E0E0).U32(1).Floats({0, 0, 480, 240}).bytes);
  p.Object(1, ObjectType::kFont, FontObject(20, 2, u"LaTeX"));
  p.Object(2, ObjectType::kFont, FontObject(20, 2, u"DejaVu Sans"));
  p.Record(plus::record::kDrawString, 0x8000 | 2, StringRecord(u"plain", 20, 20));
  p.Record(plus::record::kDrawString, 0x8000 | 1, StringRecord(u"\\#cm$x^2$\\#.", 200, 100));
  // The GDI copy's label: the same text in a LaTeX font.
  EMREXTCREATEFONTINDIRECTW font{};
  font.emr = {EMR_EXTCREATEFONTINDIRECTW, sizeof font};
  font.ihFont = 1;
  font.elfw.elfLogFont.lfHeight = -20;
  std::memcpy(font.elfw.elfLogFont.lfFaceName, u"LaTeX", 12);
  p.Gdi(EMR_EXTCREATEFONTINDIRECTW, Dwords(font));
  p.Gdi(EMR_SELECTOBJECT, {1});
  const std::u16string label = u"\\#cm$x^2$\\#.";
  EMREXTTEXTOUTW text{};
  text.iGraphicsMode = GM_COMPATIBLE;
  text.emrtext.ptlReference = {200, 100};
  text.emrtext.nChars = DWORD(label.size());
  text.emrtext.offString = sizeof(EMREXTTEXTOUTW);
  std::vector<DWORD> params = Dwords(text);
  std::vector<DWORD> chars((label.size() * 2 + 3) / 4, 0);
  std::memcpy(chars.data(), label.data(), label.size() * 2);
  params.insert(params.end(), chars.begin(), chars.end());
  p.Gdi(EMR_EXTTEXTOUTW, params);
  return p.Emf();
}

struct Contents {
  int plusStrings = 0, gdiTexts = 0;
  bool plusHeader = false;
};
Contents Inspect(const TRealMetafile& m) {
  Contents c;
  const HENHMETAFILE emf = m.GetEnhMetafile();
  const std::vector<BYTE> b = EmfBits(emf);
  for (const EmfRecordSpan& r : EmfRecords(b)) {
    c.gdiTexts += r.type == EMR_EXTTEXTOUTW;
    if (r.type == EMR_GDICOMMENT && r.size >= 16)
      plus::ForEachRecord({&b[r.at + 12], r.size - 12}, [&](const plus::Record& p) {
        c.plusStrings += p.type == plus::record::kDrawString;
        c.plusHeader |= p.type == plus::record::kHeader;
        return true;
      });
  }
  return c;
}

class EmfPlusLatex : public EngineTest {
 protected:
  void TearDown() override {
    plus::SetDrawGdiCopy(false);
    EngineTest::TearDown();
  }
};

TEST_F(EmfPlusLatex, LabelsBecomeTexOnceAndTheStrippedPictureStaysEmfPlus) {
  for (bool gdiCopy : {false, true}) {
    SCOPED_TRACE(gdiCopy ? "GDI copy drawn" : "EMF+ drawn");
    plus::SetDrawGdiCopy(gdiCopy);
    const PlusBytes bytes = Figure();
    vcl::TMemoryStream in(bytes);
    TRealMetafile source(nullptr), stripped(nullptr);
    ASSERT_TRUE(source.LoadFromStream(in));
    TProc engine(nullptr);
    ASSERT_TRUE(engine.StripLatex(&source, &stripped));
    ASSERT_EQ(engine.GetLatexLines()->Count(), 1);
    const std::string line = (*engine.GetLatexLines())[0];
    EXPECT_NE(line.find("{\\makebox(0,0){$x^2$}}"), std::string::npos) << line;
    // The label's centre: right of x 200 pixels (53 mm), below y 100 pixels
    // (26.5 mm under the top, so less than 37 mm up).
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "\\put(%lf,%lf)", &x, &y), 2) << line;
    EXPECT_GT(x, 54);
    EXPECT_LT(x, 75);
    EXPECT_GT(y, 30);
    EXPECT_LT(y, 37);
    const Contents after = Inspect(stripped);
    EXPECT_TRUE(after.plusHeader);
    EXPECT_EQ(after.plusStrings, 1) << "the plain string stays, the label goes";
    EXPECT_EQ(after.gdiTexts, 0) << "the GDI copy's label goes too";
    EXPECT_NEAR(engine.GetDrawnWidth(), 127, 1);
  }
}

TEST_F(EmfPlusLatex, TheListingNamesEmfPlusRecordsUnderTheirComment) {
  const PlusBytes bytes = Figure();
  vcl::TMemoryStream in(bytes);
  TRealMetafile picture(nullptr);
  ASSERT_TRUE(picture.LoadFromStream(in));
  TProc engine(nullptr);
  vcl::TStringList lines;
  engine.ListRecords(&picture, &lines);
  const std::vector<std::string> listing = lines.Lines();
  ASSERT_GE(listing.size(), 9u);
  EXPECT_EQ(listing[1], "GDI-COMMENT: (ignored)");
  const std::vector<std::string> expected = {
      "    EmfPlusHeader flags 0x0001, 28 bytes",      "    EmfPlusFillRects flags 0x8000, 36 bytes",
      "    EmfPlusObject Font 1, 48 bytes",            "    EmfPlusObject Font 2, 60 bytes",
      "    EmfPlusDrawString flags 0x8002, 52 bytes", "    EmfPlusDrawString flags 0x8001, 64 bytes"};
  EXPECT_EQ(std::vector<std::string>(listing.begin() + 2, listing.begin() + 8), expected);
  EXPECT_EQ(listing[8].rfind("CREATEFONT 1:", 0), 0u) << listing[8];
}

// WMF holds no EMF+: an EMF+-only picture's drawing goes into it as GDI
// records; a dual picture's WMF keeps the GDI copy its writer made.
TEST_F(EmfPlusLatex, AWmfOfAnEmfPlusOnlyPictureHoldsItsDrawing) {
  auto polygonsOfWmf = [](bool dual) {
    PlusPicture p(480, 240, dual);
    p.Record(plus::record::kFillRects, 0x8000, PlusData().U32(0xFF2040C0).U32(1).Floats({40, 40, 200, 100}).bytes);
    p.Object(1, ObjectType::kPen, PenObject(4, SolidBrushObject(0xFF000000)));
    p.Record(plus::record::kDrawLines, 1, PlusData().U32(2).Floats({40, 200, 440, 200}).bytes);
    if (dual) p.Gdi(EMR_RECTANGLE, {40, 40, 240, 140});
    const PlusBytes bytes = p.Emf();
    vcl::TMemoryStream in(bytes);
    TRealMetafile picture(nullptr);
    EXPECT_TRUE(picture.LoadFromStream(in));
    picture.SetEnhanced(false);
    const std::vector<BYTE> wmf = WmfBits(picture.GetWinMetafile());
    std::map<WORD, int> functions;
    for (std::size_t at = 18; at + 6 <= wmf.size();) {
      DWORD words;
      WORD function;
      std::memcpy(&words, &wmf[at], 4);
      std::memcpy(&function, &wmf[at + 4], 2);
      if (words < 3 || function == 0) break;
      ++functions[function];
      at += std::size_t(words) * 2;
    }
    return functions;
  };
  const auto plusOnly = polygonsOfWmf(false);
  auto count = [](const std::map<WORD, int>& functions, WORD f) { return functions.count(f) ? functions.at(f) : 0; };
  EXPECT_EQ(count(plusOnly, META_POLYGON) + count(plusOnly, META_POLYPOLYGON), 2) << "the box and the line";
  const auto dual = polygonsOfWmf(true);
  EXPECT_EQ(count(dual, META_POLYGON) + count(dual, META_POLYPOLYGON), 0);
  EXPECT_EQ(count(dual, META_RECTANGLE), 1) << "the GDI copy";
}

}  // namespace
