// Record walks of TRealMetafile: event dispatch, actions, object tracking,
// copies into another instance and drawing into a canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/realmeta_fixtures.h"
#include "utils/RealMeta.h"

using namespace lorvane::test;

namespace {

// The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so a long face
// name is cut but still terminated. A negative height asks for the character height, here 4 mm
// under MM_HIMETRIC. The caller deletes the font.
HFONT MakeFont(const char* face) {
  LOGFONTA lf{};
  lf.lfHeight = -400;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

void Text(HDC dc, int x, int y, const std::u16string& s) {
  ExtTextOutW(dc, x, y, 0, nullptr, s.data(), UINT(s.size()), nullptr);
}

// An EMF of 100 x 50 mm in MM_HIMETRIC: a rectangle, a text in a LaTeX font,
// a stock pen, a text in Arial.
HENHMETAFILE RecordPicture() {
  HDC screen = GetDC(nullptr);
  // The frame is in 0.01 mm. It is set explicitly, so the picture's size does not depend on what
  // is drawn in it.
  const RECT frame{0, 0, 10000, 5000};
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  SetMapMode(dc, MM_HIMETRIC);
  // MM_HIMETRIC has y growing upwards, so the picture lies below the origin at negative y. The box
  // is 20 x 10 mm, the size the measured copy is later compared with.
  Rectangle(dc, 1000, -1000, 3000, -2000);
  HFONT latex = MakeFont("latex-cmr"), arial = MakeFont("Arial");
  SelectObject(dc, latex);
  Text(dc, 500, -3000, u"$x^2$");
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, arial);
  Text(dc, 500, -4000, u"plain");
  // Selecting the stock font releases Arial from the DC so that it can be deleted. It also records
  // one last font select, and a test relies on finding the system font current after the walk.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(latex);
  DeleteObject(arial);
  return CloseEnhMetaFile(dc);
}

// The window gives the WMF coordinates but no physical size. That comes from the 1440 x 720 passed
// when it is loaded, which makes it 25.4 mm wide.
HMETAFILE RecordWmf() {
  HDC dc = CreateMetaFileA(nullptr);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 1000, 500, nullptr);
  HFONT latex = MakeFont("latex-cmr");
  SelectObject(dc, latex);
  TextOutA(dc, 10, 10, "abc", 3);
  Rectangle(dc, 100, 100, 900, 400);
  DeleteObject(latex);
  return CloseMetaFile(dc);
}

// The name is read up to a terminator or to LF_FACESIZE characters, so a face that fills the whole
// array is not read past its end.
std::string Face(const LOGFONTA& f) { return std::string(f.lfFaceName, strnlen(f.lfFaceName, LF_FACESIZE)); }

bool Contains(const std::vector<DWORD>& kinds, DWORD kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

long Count(const std::vector<DWORD>& kinds, DWORD kind) { return std::count(kinds.begin(), kinds.end(), kind); }

class EnumTest : public testing::Test {
 protected:
  // Each test gets its own recordings, so handlers bound in one do not reach another. The record
  // kinds come from GDI, so they are listed here and the tests compare with that list. The two
  // checks at the end stop a test early if the text or the rectangle was recorded as some other
  // kind.
  void SetUp() override {
    ASSERT_TRUE(LoadRecorded(emf_, RecordPicture()));
    ASSERT_TRUE(LoadRecorded(wmf_, RecordWmf(), 1440, 720));
    emfKinds_ = RecordKinds(emf_);
    ASSERT_TRUE(Contains(emfKinds_, EMR_EXTTEXTOUTW));
    ASSERT_TRUE(Contains(emfKinds_, EMR_RECTANGLE));
  }
  TRealMetafile emf_, wmf_;
  std::vector<DWORD> emfKinds_;
};

}  // namespace

// ---- Dispatch -----------------------------------------------------------------

TEST_F(EnumTest, EveryRecordRaisesItsEventsInFileOrder) {
  std::vector<std::string> log;
  RECTL box{};
  // The generic event offers eaPlay as the default action, and a handler that leaves it alone lets
  // the record play. GetEnhRec gives the very record passed in, while the WMF counterpart stays
  // null.
  emf_.OnEmr = [&](TRealMetafile* sender, const ENHMETARECORD& r, TEnumAction& action) {
    EXPECT_EQ(sender, &emf_);
    EXPECT_EQ(action, eaPlay);
    EXPECT_EQ(sender->GetEnhRec(), &r);
    EXPECT_EQ(sender->GetWinRec(), nullptr);
    log.push_back("emr " + std::to_string(r.iType));
  };
  emf_.OnEmrHeader = [&](TRealMetafile*, const ENHMETAHEADER& h, TEnumAction&) {
    EXPECT_EQ(h.rclFrame.right, 10000);
    log.push_back("header");
  };
  emf_.OnEmrRectangle = [&](TRealMetafile*, const EMRRECTANGLE& r, TEnumAction&) {
    box = r.rclBox;
    log.push_back("rectangle");
  };
  emf_.OnEmrEof = [&](TRealMetafile*, const EMREOF&, TEnumAction&) { log.push_back("eof"); };
  emf_.Enum();

  std::vector<std::string> expected;
  // Built from the recorded kinds: each record logs its generic line first, then its typed one if
  // a handler is bound. Equality of the two lists checks the order and that nothing is raised
  // twice.
  for (DWORD kind : emfKinds_) {
    expected.push_back("emr " + std::to_string(kind));
    if (kind == EMR_HEADER) expected.push_back("header");
    if (kind == EMR_RECTANGLE) expected.push_back("rectangle");
    if (kind == EMR_EOF) expected.push_back("eof");
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(box.left, 1000);
  EXPECT_EQ(box.bottom, -2000);
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(emf_.GetEnhRec(), nullptr);  // outside the walk
}

TEST_F(EnumTest, WmfRecordsRaiseTheWmfEvents) {
  std::vector<DWORD> generic;
  int selects = 0;
  std::string faceAtText;
  wmf_.OnWmr = [&](TRealMetafile* sender, const METARECORD& r, TEnumAction&) {
    EXPECT_EQ(sender->GetWinRec(), &r);
    EXPECT_EQ(sender->GetEnhRec(), nullptr);
    generic.push_back(r.rdFunction);
  };
  wmf_.OnWmrSelectObject = [&](TRealMetafile*, const METARECORD&, TEnumAction&) { ++selects; };
  wmf_.OnWmrTextOut = [&](TRealMetafile* sender, const METARECORD&, TEnumAction&) {
    faceAtText = Face(sender->GetCurrentFont());
  };
  // A text call can be recorded as either kind, so both events share the handler. The check on the
  // copy accepts either kind for the same reason.
  wmf_.OnWmrExtTextOut = wmf_.OnWmrTextOut;
  wmf_.OnEmr = [&](TRealMetafile*, const ENHMETARECORD&, TEnumAction&) { ADD_FAILURE() << "EMF event in a WMF walk"; };
  TRealMetafile copy;
  wmf_.EnumToMetafile(&copy, false);
  EXPECT_TRUE(Contains(generic, META_SELECTOBJECT));
  EXPECT_EQ(selects, Count(generic, META_SELECTOBJECT));
  EXPECT_EQ(faceAtText, "latex-cmr");  // the played WMF select set the current font
  EXPECT_FALSE(copy.GetEnhanced());
  EXPECT_EQ(copy.GetMMWidth(), wmf_.GetMMWidth());
  EXPECT_EQ(copy.GetMMHeight(), wmf_.GetMMHeight());
  const auto kinds = RecordKinds(copy);
  EXPECT_TRUE(Contains(kinds, META_RECTANGLE));
  EXPECT_TRUE(Contains(kinds, META_TEXTOUT) || Contains(kinds, META_EXTTEXTOUT));
}

TEST_F(EnumTest, GenericSkipHidesTheSpecificEvents) {
  int specific = 0;
  // The skip is set for each record, the header and the font creation included. The typed events
  // are then not raised, and the copy is still a valid picture but without the source's drawing
  // records.
  emf_.OnEmr = [](TRealMetafile*, const ENHMETARECORD&, TEnumAction& action) { action = eaSkip; };
  emf_.OnEmrRectangle = [&](TRealMetafile*, const EMRRECTANGLE&, TEnumAction&) { ++specific; };
  emf_.OnEmrExtTextOutW = [&](TRealMetafile*, const EMREXTTEXTOUTW&, TEnumAction&) { ++specific; };
  emf_.OnEmrHeader = [&](TRealMetafile*, const ENHMETAHEADER&, TEnumAction&) { ++specific; };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  EXPECT_EQ(specific, 0);
  ASSERT_EQ(copy.GetState(), 1);
  const auto kinds = RecordKinds(copy);
  EXPECT_FALSE(Contains(kinds, EMR_RECTANGLE));
  EXPECT_FALSE(Contains(kinds, EMR_EXTTEXTOUTW));
  EXPECT_FALSE(Contains(kinds, EMR_EXTCREATEFONTINDIRECTW));
  // The copy keeps the source's frame.
  EXPECT_EQ(copy.GetMMWidth(), 10000);
  EXPECT_EQ(copy.GetMMHeight(), 5000);
}

// A record too short for its kind's fixed part reaches only the generic event,
// so no handler reads past it; the usual short forms (a font with only its
// logical font, text in its compact form without a rectangle) still get theirs.
TEST(EnumDispatchTest, SpecificEventsOnlyForRecordsHoldingTheirStructure) {
  TRealMetafile m;
  ASSERT_TRUE(LoadBytes(m, EmfBuilder()
                               .Record(EMR_SETMAPMODE)                                  // 8 bytes, needs 12
                               .Dwords(EMR_SETMAPMODE, {MM_TEXT})
                               .Record(EMR_EXTCREATEFONTINDIRECTW, Bytes(4 + sizeof(LOGFONTW), 0))  // logical font only
                               .Record(EMR_EXTCREATEFONTINDIRECTW, Bytes(4 + 40, 0))
                               .Record(EMR_EXTTEXTOUTW, Bytes(48, 0))  // 56 bytes, needs 60
                               .Record(EMR_EXTTEXTOUTW, Bytes(52, 0))  // the compact form
                               .Build()));
  // Six records are added above, and the builder's own header and end record make eight generic
  // events. A map mode needs 12 bytes and the bare one has 8. A font needs 4 bytes and its 92 byte
  // logical font behind the record head, and the one with 40 misses that. Of the two texts only
  // the one of 60 bytes is long enough.
  int generic = 0, mapModes = 0, fonts = 0, texts = 0;
  m.OnEmr = [&](TRealMetafile*, const ENHMETARECORD&, TEnumAction&) { ++generic; };
  m.OnEmrSetMapMode = [&](TRealMetafile*, const EMRSETMAPMODE&, TEnumAction&) { ++mapModes; };
  m.OnEmrExtCreateFontIndirectW = [&](TRealMetafile*, const EMREXTCREATEFONTINDIRECTW&, TEnumAction&) { ++fonts; };
  m.OnEmrExtTextOutW = [&](TRealMetafile*, const EMREXTTEXTOUTW&, TEnumAction&) { ++texts; };
  m.Enum();
  EXPECT_EQ(generic, 8);
  EXPECT_EQ(mapModes, 1);
  EXPECT_EQ(fonts, 1);
  EXPECT_EQ(texts, 1);
}

TEST_F(EnumTest, OtherActionValuesSkip) {
  // Only eaPlay plays a record and only eaStop ends the walk. A value outside the enumeration
  // counts as a skip, so the rectangle is left out and both texts after it are copied.
  emf_.OnEmrRectangle = [](TRealMetafile*, const EMRRECTANGLE&, TEnumAction& action) { action = TEnumAction(7); };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  const auto kinds = RecordKinds(copy);
  EXPECT_FALSE(Contains(kinds, EMR_RECTANGLE));
  EXPECT_EQ(Count(kinds, EMR_EXTTEXTOUTW), 2);  // the walk went on
}

// The engine's use: leave out text set in a LaTeX font.
TEST_F(EnumTest, SkippingLatexTextKeepsEverythingElse) {
  std::vector<std::string> faces;
  // The current font follows the selects played so far, so at a text record it is the font that
  // text is drawn with. The first text sees latex-cmr and is skipped, the second sees Arial and is
  // kept, which leaves one text in the copy.
  emf_.OnEmrExtTextOutW = [&](TRealMetafile* sender, const EMREXTTEXTOUTW&, TEnumAction& action) {
    const std::string face = Face(sender->GetCurrentFont());
    faces.push_back(face);
    if (face.find("latex") != std::string::npos) action = eaSkip;
  };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  EXPECT_EQ(faces, (std::vector<std::string>{"latex-cmr", "Arial"}));
  const auto kinds = RecordKinds(copy);
  EXPECT_EQ(Count(kinds, EMR_EXTTEXTOUTW), 1);
  EXPECT_EQ(Count(kinds, EMR_RECTANGLE), 1);
  // The last played select of each kind stays after the walk.
  EXPECT_EQ(Face(emf_.GetCurrentFont()), Face([] {
              LOGFONTA f{};
              GetObjectA(GetStockObject(SYSTEM_FONT), sizeof f, &f);
              return f;
            }()));
  EXPECT_EQ(emf_.GetCurrentPen().lopnStyle, PS_SOLID);  // BLACK_PEN, a stock select
  EXPECT_EQ(emf_.GetCurrentPen().lopnColor, RGB(0, 0, 0));
}

TEST_F(EnumTest, SkippedSelectLeavesTheCurrentFont) {
  int selects = 0;
  std::vector<std::string> faces;
  emf_.OnEmrSelectObject = [&](TRealMetafile*, const EMRSELECTOBJECT& r, TEnumAction& action) {
    // Stock objects have the flag bit set in their index, and the test for it comes first so that
    // they do not advance the counter. Non-stock selects are then latex-cmr as the first and Arial
    // as the second. With the second skipped, the text meant for Arial still reports latex-cmr.
    if ((r.ihObject & ENHMETA_STOCK_OBJECT) == 0 && ++selects == 2) action = eaSkip;  // the Arial select
  };
  emf_.OnEmrExtTextOutW = [&](TRealMetafile* sender, const EMREXTTEXTOUTW&, TEnumAction&) {
    faces.push_back(Face(sender->GetCurrentFont()));
  };
  emf_.Enum();
  EXPECT_EQ(faces, (std::vector<std::string>{"latex-cmr", "latex-cmr"}));
}

TEST_F(EnumTest, StopEndsTheWalkAfterThatRecord) {
  std::size_t seen = 0;
  // The position of the first text record. The counter is compared before it is raised, so it ends
  // at stopAt + 1 if the stopping record is the last one seen.
  const std::size_t stopAt = std::size_t(std::find(emfKinds_.begin(), emfKinds_.end(), EMR_EXTTEXTOUTW) - emfKinds_.begin());
  emf_.OnEmr = [&](TRealMetafile*, const ENHMETARECORD&, TEnumAction& action) {
    if (seen++ == stopAt) action = eaStop;
  };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  EXPECT_EQ(seen, stopAt + 1);
  ASSERT_EQ(copy.GetState(), 1) << "the copy is still closed and handed over";
  const auto kinds = RecordKinds(copy);
  EXPECT_TRUE(Contains(kinds, EMR_RECTANGLE));    // before the stop
  EXPECT_FALSE(Contains(kinds, EMR_EXTTEXTOUTW));  // the stopping record is not played
  EXPECT_EQ(emf_.GetState(), 1);
}

TEST_F(EnumTest, HandlerThatPlaysTheRecordItself) {
  emf_.OnEmrRectangle = [](TRealMetafile* sender, const EMRRECTANGLE&, TEnumAction& action) {
    // The record is played here by hand, and the skip keeps the walk from playing it a second
    // time. Without it the copy would hold two rectangles.
    sender->PlayCurrentRecord();
    action = eaSkip;
  };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  EXPECT_EQ(Count(RecordKinds(copy), EMR_RECTANGLE), 1);
}

TEST_F(EnumTest, HandlerDrawsExtraThingsOnTheCanvas) {
  vcl::TCanvas* seen = nullptr;
  // The end record is the last chance to draw, as its event comes before the recording is closed.
  // What is drawn on the walk's canvas becomes part of the copy.
  emf_.OnEmrEof = [&](TRealMetafile* sender, const EMREOF&, TEnumAction&) {
    seen = sender->GetCanvas();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(sender->GetCanvas(), seen);  // one canvas per walk
    Ellipse(seen->Handle(), 0, 0, 100, -100);
  };
  TRealMetafile copy;
  emf_.EnumToMetafile(&copy, false);
  // The pointer is only tested for null here. The canvas it named belonged to the walk and must
  // not be used any more.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(Count(RecordKinds(copy), EMR_ELLIPSE), 1);
  EXPECT_EQ(emf_.GetCanvas(), nullptr);  // freed by the end of the walk
}

TEST_F(EnumTest, ObjectTableOnlyDuringARecord) {
  bool sawFont = false;
  emf_.OnEmrExtTextOutW = [&](TRealMetafile* sender, const EMREXTTEXTOUTW&, TEnumAction&) {
    // The font's index is chosen by the recorder, so the first 16 are searched instead of assuming
    // one. An index without an object yields a null handle, which has no object type and so cannot
    // match.
    for (int i = 0; i < 16; ++i) sawFont |= GetObjectType(sender->GetObjectHandle(i)) == OBJ_FONT;
    EXPECT_EQ(sender->GetObjectHandle(-1), nullptr);
    EXPECT_EQ(sender->GetObjectHandle(1 << 20), nullptr);
    sender->InternalSelectObject(1 << 20);  // an unknown index changes nothing
  };
  emf_.Enum();
  EXPECT_TRUE(sawFont);
  // The object table lives only as long as the walk, so a valid index gives null afterwards as
  // well.
  EXPECT_EQ(emf_.GetObjectHandle(1), nullptr);
}

TEST_F(EnumTest, InitializeEnumStartsFromTheNullObjects) {
  // The current objects do not start from a DC's defaults: pen and brush are the null ones, which
  // draw nothing, and the font is the system font.
  emf_.InitializeEnum();
  EXPECT_EQ(emf_.GetCurrentPen().lopnStyle, PS_NULL);
  EXPECT_EQ(emf_.GetCurrentBrush().lbStyle, BS_NULL);
  LOGFONTA system{};
  ASSERT_GT(GetObjectA(GetStockObject(SYSTEM_FONT), sizeof system, &system), 0);
  const LOGFONTA current = emf_.GetCurrentFont();
  EXPECT_EQ(std::memcmp(&current, &system, sizeof system), 0);
}

TEST_F(EnumTest, HandlerExceptionEndsTheWalkCleanly) {
  emf_.OnEmrRectangle = [](TRealMetafile*, const EMRRECTANGLE&, TEnumAction&) { throw std::runtime_error("boom"); };
  TRealMetafile copy;
  EXPECT_THROW(emf_.EnumToMetafile(&copy, false), std::runtime_error);
  // The exception passes through to the caller, but the source is back to holding a picture, its
  // current record is cleared, and the half-made copy is not handed over.
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(copy.GetState(), 0);
  EXPECT_EQ(emf_.GetEnhRec(), nullptr);

  vcl::TCanvas canvas(GetDC(nullptr));
  EXPECT_THROW(emf_.EnumIntoCanvas(&canvas, 0, 0), std::runtime_error);
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(GetMapMode(canvas.Handle()), MM_TEXT);  // the canvas's mode is restored
  ReleaseDC(nullptr, canvas.Handle());

  emf_.OnEmrRectangle = nullptr;
  emf_.EnumToMetafile(&copy, false);  // the instance walks again
  EXPECT_EQ(copy.GetState(), 1);
}

TEST_F(EnumTest, NoSecondWalkNorReplacementDuringAWalk) {
  int nested = 0, outer = 0;
  emf_.OnEmrRectangle = [&](TRealMetafile* sender, const EMRRECTANGLE&, TEnumAction&) {
    ++outer;
    EXPECT_EQ(sender->GetState(), 2);
    EXPECT_EQ(sender->GetStatus(), "");
    // Bound from inside the typed event, so the generic event of this record is already over. A
    // nested walk would be the one thing to raise it, and the count has to stay 0.
    sender->OnEmr = [&](TRealMetafile*, const ENHMETARECORD&, TEnumAction&) { ++nested; };
    sender->Enum();  // refused: the instance is walking
    sender->Clear();  // refused too: the walk still needs the picture
    EXPECT_FALSE(LoadBytes(*sender, EmfBuilder().Build()));
    // Has to go before the handler returns: the outer walk continues with the next records and
    // would count them as nested.
    sender->OnEmr = nullptr;
  };
  emf_.Enum();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(emf_.GetMMWidth(), 10000);
}

TEST_F(EnumTest, EmptyInstanceAndBadTargetsDoNothing) {
  TRealMetafile empty, target;
  int events = 0;
  empty.OnEmr = [&](TRealMetafile*, const ENHMETARECORD&, TEnumAction&) { ++events; };
  empty.Enum();
  empty.EnumToMetafile(&target, false);
  EXPECT_EQ(target.GetState(), 0);
  vcl::TCanvas canvas(GetDC(nullptr));
  empty.EnumIntoCanvas(&canvas, 0, 0);
  ReleaseDC(nullptr, canvas.Handle());
  EXPECT_EQ(events, 0);

  // The target's picture would be replaced while its own records are being read, so this is
  // refused. The unchanged list of kinds shows that the picture was not rewritten.
  emf_.EnumToMetafile(&emf_, false);  // into itself: nothing
  emf_.EnumToMetafile(nullptr, false);
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(RecordKinds(emf_), emfKinds_);
}

// ---- Copy with a measured frame ------------------------------------------------

TEST_F(EnumTest, AutoFrameShrinksTheCopyToWhatIsDrawn) {
  TRealMetafile rectangleOnly;
  // With both texts left out, only the rectangle remains to be measured. It runs from 1000 to 3000
  // across and from -1000 to -2000 down, so the copy is 2000 x 1000 instead of the source's 10000
  // x 5000. The tolerance of 60 is about two pixels.
  emf_.OnEmrExtTextOutW = [](TRealMetafile*, const EMREXTTEXTOUTW&, TEnumAction& action) { action = eaSkip; };
  emf_.EnumToMetafile(&rectangleOnly, true);
  ASSERT_EQ(rectangleOnly.GetState(), 1);
  // The rectangle spans 20 x 10 mm; the measure is in screen pixels (0.26 mm).
  EXPECT_NEAR(rectangleOnly.GetMMWidth(), 2000, 60);
  EXPECT_NEAR(rectangleOnly.GetMMHeight(), 1000, 60);
}

TEST_F(EnumTest, AutoFrameOnAWmfLeavesTheTargetAlone) {
  TRealMetafile target;
  // The target is filled beforehand, so its kept form and width show that the refusal comes before
  // anything is cleared. No event is raised either.
  ASSERT_TRUE(LoadBytes(target, EmfBuilder().Build()));
  int events = 0;
  wmf_.OnWmr = [&](TRealMetafile*, const METARECORD&, TEnumAction&) { ++events; };
  wmf_.EnumToMetafile(&target, true);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(target.GetState(), 1);
  EXPECT_TRUE(target.GetEnhanced());
  EXPECT_EQ(target.GetMMWidth(), 2000);
}

// ---- Drawing record by record -------------------------------------------------

TEST_F(EnumTest, EnumIntoCanvasOfAnEmfCoversItsPhysicalSize) {
  HDC dc = CreateCompatibleDC(nullptr);
  vcl::TCanvas canvas(dc);
  int events = 0;
  emf_.OnEmr = [&](TRealMetafile* sender, const ENHMETARECORD&, TEnumAction&) {
    ++events;
    // When drawing into a canvas, GetCanvas gives the caller's own object and not one made for the
    // walk. It is null again afterwards, but the caller's canvas lives on.
    EXPECT_EQ(sender->GetCanvas(), &canvas);
  };
  emf_.EnumIntoCanvas(&canvas, 0, 0);
  EXPECT_EQ(events, int(emfKinds_.size()));
  // On a screen of 1920 pixels and 508 mm the width is 1920 * 100 / 508 = 377.95, cut to 377 by
  // the integer division. The checks allow one pixel for such rounding.
  const int width = GetDeviceCaps(dc, HORZRES) * 100 / GetDeviceCaps(dc, HORZSIZE);  // 100 mm in pixels
  const int height = GetDeviceCaps(dc, VERTRES) * 50 / GetDeviceCaps(dc, VERTSIZE);
  EXPECT_EQ(emf_.DrawnRect.left, 0);
  EXPECT_EQ(emf_.DrawnRect.top, 0);
  EXPECT_NEAR(emf_.DrawnRect.right, width, 1);
  EXPECT_NEAR(emf_.DrawnRect.bottom, height, 1);
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  EXPECT_EQ(emf_.GetCanvas(), nullptr);

  // At an offset on a canvas with its own mapping: the logical rectangle
  // starts where asked, the device one where that point lies.
  SetViewportOrgEx(dc, 10, 20, nullptr);
  emf_.EnumIntoCanvas(&canvas, 5, 5);
  EXPECT_EQ(emf_.DrawnRect.left, 5);
  EXPECT_EQ(emf_.DrawnRect.top, 5);
  EXPECT_EQ(emf_.DrawnDeviceRect.left, 15);
  EXPECT_EQ(emf_.DrawnDeviceRect.top, 25);
  EXPECT_NEAR(emf_.DrawnDeviceRect.right, 15 + width, 1);
  DeleteDC(dc);
}

TEST_F(EnumTest, EnumIntoCanvasOfAWmfRaisesNoEvents) {
  HDC dc = CreateCompatibleDC(nullptr);
  vcl::TCanvas canvas(dc);
  int events = 0;
  wmf_.OnWmr = [&](TRealMetafile*, const METARECORD&, TEnumAction&) { ++events; };
  // A WMF is drawn here without going through the record events, so a handler cannot filter it.
  // The drawn rectangles are still set.
  wmf_.EnumIntoCanvas(&canvas, 3, 4);
  EXPECT_EQ(events, 0);
  // The picture is one inch wide, for example 1920 * 25.4 / 508 = 96 pixels, rounded to the
  // nearest. The canvas has no offset and maps in pixels, so the logical and device rectangles
  // agree: 3 to 99.
  const int width = int(GetDeviceCaps(dc, HORZRES) * 25.4 / GetDeviceCaps(dc, HORZSIZE) + 0.5);
  EXPECT_EQ(emf_.GetState(), 1);
  EXPECT_EQ(wmf_.DrawnDeviceRect.left, 3);
  EXPECT_EQ(wmf_.DrawnDeviceRect.top, 4);
  EXPECT_EQ(wmf_.DrawnDeviceRect.right, 3 + width);
  EXPECT_EQ(wmf_.DrawnRect.left, 3);
  EXPECT_EQ(wmf_.DrawnRect.right, 3 + width);
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  DeleteDC(dc);
}
