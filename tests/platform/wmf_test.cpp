// WMF handles, validation, playback and recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/damage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/wmf/wmf_format.h"
#include "platform/gdi/wmf/wmf_recorder.h"
#include "platform/gdi/wmf/wmf_store.h"
#include "support/corpus.h"
#include "support/dib_fixtures.h"
#include "support/metafile_bits.h"
#include "support/recording_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvane::test::SmallDib;

// One record as the tests compare it: the function number and the parameter bytes, without the six
// bytes of size and function in front. The defaulted equality compares both, so two lists of Rec
// match only when their parameters agree byte for byte.
struct Rec {
  WORD function;
  Bytes params;
  bool operator==(const Rec&) const = default;
};
// GoogleTest finds this by argument lookup when a comparison fails, so it has to stay in the
// namespace of Rec. Parameters print as little-endian 16-bit words, at most twelve of them.
void PrintTo(const Rec& r, std::ostream* os) {
  *os << std::hex << "0x" << r.function << std::dec << "[";
  // The test is written as i + 1 < size, since size - 1 would wrap round for a record without
  // parameters. A last odd byte is not printed.
  for (std::size_t i = 0; i + 1 < r.params.size() && i < 24; i += 2) *os << (i ? " " : "") << (r.params[i] | r.params[i + 1] << 8);
  *os << (r.params.size() > 24 ? " ...]" : "]");
}

using lorvane::test::WmfBits;

// Walks the records with the library's own parser and copies the parameters out, so the result
// does not depend on `wmf` staying alive. The closing META_EOF is part of the list, and several
// tests rely on finding it last.
std::vector<Rec> RecordsOf(const Bytes& wmf) {
  std::vector<Rec> out;
  gdi::ForEachWmfRecord(wmf, [&](const gdi::WmfRecordView& r) {
    out.push_back({r.Function(), Bytes(r.Params(), r.Params() + r.ParamBytes())});
    // True asks for the next record; the walk is never cut short here.
    return true;
  });
  return out;
}

std::vector<WORD> FunctionsOf(const Bytes& wmf) {
  std::vector<WORD> out;
  for (const Rec& r : RecordsOf(wmf)) out.push_back(r.function);
  return out;
}

// Runs `draw` against a fresh in-memory recording and closes it, which ends the DC and yields the
// metafile. The caller owns the handle and has to delete it.
HMETAFILE Record(const std::function<void(HDC)>& draw) {
  HDC dc = CreateMetaFileA(nullptr);
  draw(dc);
  return CloseMetaFile(dc);
}

// Enumeration callback that plays the record it is given into `dc`. The nonzero result keeps the
// walk going whatever became of the record.
int PlayAll(HDC dc, HANDLETABLE* table, METARECORD* record, int handles, LPARAM) {
  PlayMetaFileRecord(dc, table, record, UINT(handles));
  return 1;
}

// The records of `wmf` played one by one into a new recording.
HMETAFILE Replay(HMETAFILE wmf) {
  HDC dc = CreateMetaFileA(nullptr);
  EnumMetaFile(dc, wmf, PlayAll, 0);
  return CloseMetaFile(dc);
}

// ---- Every record kind survives recording, parsing and playing back ----------

struct KindCase {
  const char* name;
  WORD function;  // must appear in the recording
  std::function<void(HDC)> draw;
};

class RecordKinds : public ::testing::TestWithParam<KindCase> {};

// Records the drawing, loads its bytes as a new metafile, plays that into a second recording and
// compares the two record lists. A parameter lost or changed by the recorder, the parser or the
// player shows up as a difference between the lists.
TEST_P(RecordKinds, PlayedIntoARecorderGivesTheSameRecords) {
  const KindCase& c = GetParam();
  HMETAFILE original = Record(c.draw);
  ASSERT_NE(original, nullptr);
  Bytes first = WmfBits(original);
  std::vector<WORD> functions = FunctionsOf(first);
  // Without this check a call that recorded nothing would pass, because two empty recordings are
  // equal as well.
  EXPECT_NE(std::find(functions.begin(), functions.end(), c.function), functions.end()) << c.name;

  // Through the bytes, as a file would carry them.
  HMETAFILE parsed = SetMetaFileBitsEx(UINT(first.size()), first.data());
  ASSERT_NE(parsed, nullptr);
  HMETAFILE replayed = Replay(parsed);
  ASSERT_NE(replayed, nullptr);
  // The walk deletes the objects left in its table at the end; the copy
  // records those deletions after everything else.
  std::vector<Rec> expected = RecordsOf(first), got = RecordsOf(WmfBits(replayed));
  // META_EOF is taken off both lists first; otherwise it would stand behind the extra deletions in
  // `got` and hide them from the loop below.
  expected.pop_back();
  got.pop_back();
  while (got.size() > expected.size() && got.back().function == META_DELETEOBJECT) got.pop_back();
  // The loop above drops deletions only while `got` is the longer list, so a deletion that belongs
  // to the drawing stays in the comparison, and a record missing from the replay still fails here.
  EXPECT_EQ(got, expected) << c.name;
  DeleteMetaFile(original);
  DeleteMetaFile(parsed);
  DeleteMetaFile(replayed);
}

const POINT kTriangle[] = {{10, 10}, {50, 10}, {30, 40}};

INSTANTIATE_TEST_SUITE_P(
    All, RecordKinds,
    ::testing::Values(
        KindCase{"SetBkColor", META_SETBKCOLOR, [](HDC d) { SetBkColor(d, RGB(1, 2, 3)); }},
        KindCase{"SetBkMode", META_SETBKMODE, [](HDC d) { SetBkMode(d, TRANSPARENT); }},
        KindCase{"SetMapMode", META_SETMAPMODE, [](HDC d) { SetMapMode(d, MM_ANISOTROPIC); }},
        KindCase{"SetROP2", META_SETROP2, [](HDC d) { SetROP2(d, R2_XORPEN); }},
        KindCase{"SetRelAbs", META_SETRELABS, [](HDC d) { SetRelAbs(d, 2); }},
        KindCase{"SetPolyFillMode", META_SETPOLYFILLMODE, [](HDC d) { SetPolyFillMode(d, WINDING); }},
        KindCase{"SetStretchBltMode", META_SETSTRETCHBLTMODE, [](HDC d) { SetStretchBltMode(d, COLORONCOLOR); }},
        KindCase{"SetTextCharExtra", META_SETTEXTCHAREXTRA, [](HDC d) { SetTextCharacterExtra(d, 3); }},
        KindCase{"SetTextColor", META_SETTEXTCOLOR, [](HDC d) { SetTextColor(d, RGB(200, 0, 0)); }},
        KindCase{"SetTextJustification", META_SETTEXTJUSTIFICATION, [](HDC d) { SetTextJustification(d, 12, 3); }},
        KindCase{"Window and viewport", META_SCALEVIEWPORTEXT,
                 [](HDC d) {
                   // SetWindowExtEx and SetViewportExtEx have an effect only in the isotropic and
                   // anisotropic modes, so the mode is set before the extents.
                   SetMapMode(d, MM_ANISOTROPIC);
                   SetWindowOrgEx(d, -5, 7, nullptr);
                   // The extents and origins mix signs, so a parameter read back as unsigned, or x
                   // exchanged with y, changes the replayed record.
                   SetWindowExtEx(d, 1000, -800, nullptr);
                   SetViewportOrgEx(d, 3, 4, nullptr);
                   SetViewportExtEx(d, 500, 400, nullptr);
                   OffsetWindowOrgEx(d, 2, -2, nullptr);
                   OffsetViewportOrgEx(d, -1, 1, nullptr);
                   ScaleWindowExtEx(d, 2, 3, 4, 5, nullptr);
                   ScaleViewportExtEx(d, 3, 2, 5, 4, nullptr);
                 }},
        KindCase{"MoveTo LineTo", META_LINETO,
                 [](HDC d) {
                   MoveToEx(d, 1, 2, nullptr);
                   LineTo(d, 30, -40);
                   LineTo(d, 60, 10);
                 }},
        KindCase{"Clip rectangles", META_OFFSETCLIPRGN,
                 [](HDC d) {
                   IntersectClipRect(d, 0, 0, 100, 80);
                   ExcludeClipRect(d, 10, 10, 20, 20);
                   OffsetClipRgn(d, 5, -5);
                 }},
        KindCase{"Shapes", META_ROUNDRECT,
                 [](HDC d) {
                   Rectangle(d, 1, 2, 30, 40);
                   Ellipse(d, -10, -20, 10, 20);
                   RoundRect(d, 0, 0, 50, 40, 8, 6);
                 }},
        KindCase{"Arcs", META_PIE,
                 [](HDC d) {
                   // The arcs take the bounding box first and then two points that give the start
                   // and end directions, eight coordinates in all that must keep their order.
                   Arc(d, 0, 0, 100, 80, 100, 40, 0, 40);
                   Chord(d, 0, 0, 100, 80, 50, 0, 0, 40);
                   Pie(d, 0, 0, 100, 80, 100, 0, 0, 0);
                 }},
        KindCase{"Polys", META_POLYPOLYGON,
                 [](HDC d) {
                   Polygon(d, kTriangle, 3);
                   Polyline(d, kTriangle, 3);
                   POINT pts[] = {{0, 0}, {10, 0}, {10, 10}, {20, 20}, {30, 20}, {30, 30}};
                   // The six points are split into two triangles by these counts, which the record
                   // stores ahead of the points.
                   INT counts[] = {3, 3};
                   PolyPolygon(d, pts, counts, 2);
                 }},
        KindCase{"Pixels and fills", META_EXTFLOODFILL,
                 [](HDC d) {
                   SetPixel(d, 4, 5, RGB(9, 8, 7));
                   FloodFill(d, 10, 10, RGB(0, 0, 0));
                   ExtFloodFill(d, 12, 12, RGB(255, 0, 0), FLOODFILLSURFACE);
                   PatBlt(d, 1, 2, 30, 40, PATCOPY);
                 }},
        KindCase{"SaveDC RestoreDC", META_RESTOREDC,
                 [](HDC d) {
                   SaveDC(d);
                   SetTextColor(d, RGB(1, 1, 1));
                   // -1 is relative and names the state saved last, so the record holds a negative
                   // number that has to survive as signed.
                   RestoreDC(d, -1);
                 }},
        KindCase{"TextOut", META_TEXTOUT, [](HDC d) { TextOutA(d, 10, 20, "Hallo", 5); }},
        KindCase{"ExtTextOut with advances and rectangle", META_EXTTEXTOUT,
                 [](HDC d) {
                   RECT r{0, 0, 100, 20};
                   INT dx[] = {7, 8, 9};
                   // Three characters are an odd number of bytes, so the text is padded to a word
                   // before the advances begin. This call also has a rectangle between the options
                   // and the text, which the next one lacks, and so the text starts at a different
                   // offset in each.
                   ExtTextOutA(d, 5, 15, ETO_CLIPPED, &r, "abc", 3, dx);
                   ExtTextOutA(d, 5, 35, 0, nullptr, "odd", 3, dx);
                 }},
        KindCase{"Pens brushes fonts", META_DELETEOBJECT,
                 [](HDC d) {
                   HPEN pen = CreatePen(PS_DASH, 3, RGB(10, 20, 30));
                   HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(0, 90, 0));
                   LOGFONTA lf{};
                   lf.lfHeight = -24;
                   lf.lfWeight = FW_BOLD;
                   std::strcpy(lf.lfFaceName, "Arial");
                   HFONT font = CreateFontIndirectA(&lf);
                   HGDIOBJ oldPen = SelectObject(d, pen);
                   HGDIOBJ oldBrush = SelectObject(d, brush);
                   HGDIOBJ oldFont = SelectObject(d, font);
                   Rectangle(d, 0, 0, 10, 10);
                   // The earlier objects go back in before the deletions, so that none of the
                   // three is still selected in the DC when it is deleted.
                   SelectObject(d, oldPen);
                   SelectObject(d, oldBrush);
                   SelectObject(d, oldFont);
                   // DeleteObject names no DC, yet the deletion has to reach the recording as
                   // META_DELETEOBJECT, the record this case looks for.
                   DeleteObject(pen);
                   DeleteObject(brush);
                   DeleteObject(font);
                 }},
        KindCase{"DIB pattern brush", META_DIBCREATEPATTERNBRUSH,
                 [](HDC d) {
                   Bytes dib = SmallDib();
                   HBRUSH brush = CreateDIBPatternBrushSized(dib.data(), dib.size(), DIB_RGB_COLORS);
                   SelectObject(d, brush);
                   Rectangle(d, 0, 0, 10, 10);
                 }},
        KindCase{"Palettes", META_ANIMATEPALETTE,
                 [](HDC d) {
                   // Four bytes for the version and the entry count, then two entries of four
                   // bytes each, twelve in total.
                   std::vector<std::uint8_t> buffer(4 + 2 * 4);
                   auto* lp = reinterpret_cast<LOGPALETTE*>(buffer.data());
                   lp->palVersion = 0x300;
                   lp->palNumEntries = 2;
                   lp->palPalEntry[0] = {255, 0, 0, 0};
                   PALETTEENTRY second{0, 0, 255, 0};
                   // LOGPALETTE declares a single entry, so the second is copied to its byte
                   // offset, 4 + 1 * 4 = 8, instead of being reached by an index past the declared
                   // array.
                   std::memcpy(buffer.data() + 8, &second, 4);
                   HPALETTE pal = CreatePalette(lp);
                   SelectPalette(d, pal, FALSE);
                   RealizePalette(d);
                   PALETTEENTRY e{1, 2, 3, 0};
                   // This call and the two after it take the palette and no DC. The SelectPalette
                   // above is the only link between `pal` and the recording, so it must come
                   // first.
                   SetPaletteEntries(pal, 1, 1, &e);
                   ResizePalette(pal, 4);
                   AnimatePalette(pal, 0, 1, &e);
                 }},
        KindCase{"Regions", META_PAINTREGION,
                 [](HDC d) {
                   HRGN rgn = CreateRectRgn(5, 5, 40, 30);
                   HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
                   FillRgn(d, rgn, brush);
                   FrameRgn(d, rgn, brush, 2, 3);
                   InvertRgn(d, rgn);
                   PaintRgn(d, rgn);
                   SelectClipRgn(d, rgn);
                   // A null region removes the clipping, and this too has to come back from the
                   // replay as the same record.
                   SelectClipRgn(d, nullptr);
                 }},
        KindCase{"StretchDIBits", META_STRETCHDIB,
                 [](HDC d) {
                   Bytes dib = SmallDib();
                   // The bits pointer is taken directly behind the BITMAPINFOHEADER, which holds
                   // as long as SmallDib has no colour table between the two.
                   StretchDIBits(d, 0, 0, 20, 20, 0, 0, 2, 2, dib.data() + sizeof(BITMAPINFOHEADER),
                                 reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
                 }},
        KindCase{"SetDIBitsToDevice", META_SETDIBTODEV,
                 [](HDC d) {
                   Bytes dib = SmallDib();
                   SetDIBitsToDevice(d, 3, 4, 2, 2, 0, 0, 0, 2, dib.data() + sizeof(BITMAPINFOHEADER),
                                     reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
                 }},
        KindCase{"SetMapperFlags SetLayout", META_SETLAYOUT,
                 [](HDC d) {
                   SetMapperFlags(d, 1);
                   SetLayout(d, LAYOUT_RTL);
                 }}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so the rest
      // is left out: "MoveTo LineTo" becomes MoveToLineTo. Two cases whose names differ only in
      // spaces or punctuation would collide, and names must be unique.
      std::string name;
      for (char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

// ---- Recording -------------------------------------------------------------------

TEST(WmfRecorder, HeaderCountsWhatTheRecordsNeed) {
  HMETAFILE wmf = Record([](HDC d) {
    // The pens take slots 0 and 1. Both are freed before the brush is selected, so the most
    // objects alive at one time is two, although three are made.
    HPEN a = CreatePen(PS_SOLID, 1, 0), b = CreatePen(PS_SOLID, 2, 0);
    SelectObject(d, a);
    SelectObject(d, b);
    DeleteObject(a);
    DeleteObject(b);
    HBRUSH c = CreateSolidBrush(0);
    SelectObject(d, c);  // takes slot 0 again: the lowest free one
    Polygon(d, kTriangle, 3);
  });
  Bytes bytes = WmfBits(wmf);
  METAHEADER h;
  std::memcpy(&h, bytes.data(), sizeof h);
  // The header gives its own size in 16-bit words: 9 words are 18 bytes. mtSize and mtMaxRecord
  // count words as well, hence the doubling in the next check.
  EXPECT_EQ(h.mtHeaderSize, 9);
  EXPECT_EQ(h.mtSize * 2, bytes.size());
  EXPECT_EQ(h.mtNoObjects, 2);
  DWORD largest = 0;
  // A record's size is its three words of size and function plus its parameters. The triangle is
  // the longest here: 3 + 1 for the count + 6 for three points = 10 words.
  for (const Rec& r : RecordsOf(bytes)) largest = std::max<DWORD>(largest, DWORD(3 + r.params.size() / 2));
  EXPECT_EQ(h.mtMaxRecord, largest);
  std::vector<Rec> records = RecordsOf(bytes);
  EXPECT_EQ(records.back().function, META_EOF);
  // The brush's select names slot 0.
  auto select = std::find_if(records.rbegin(), records.rend(), [](const Rec& r) { return r.function == META_SELECTOBJECT; });
  ASSERT_NE(select, records.rend());
  // The search ran from the back, so this is the last select, the brush's. The first parameter
  // byte is the low byte of the slot number.
  EXPECT_EQ(select->params[0], 0);
  DeleteMetaFile(wmf);
}

TEST(WmfRecorder, FontFaceNameIsWrittenInTheFontsCharset) {
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfCharSet = RUSSIAN_CHARSET;
  std::u16string face = u"\u0416ok";  // Cyrillic Zhe: 0xC6 in code page 1251
  // Only the three characters are copied. The terminating zero comes from the zero-initialised
  // LOGFONTW.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HMETAFILE wmf = Record([&](HDC d) { SelectObject(d, CreateFontIndirectW(&lf)); });
  std::vector<Rec> records = RecordsOf(WmfBits(wmf));
  auto create = std::find_if(records.begin(), records.end(), [](const Rec& r) { return r.function == META_CREATEFONTINDIRECT; });
  ASSERT_NE(create, records.end());
  LOGFONT16 f;
  std::memcpy(&f, create->params.data(), sizeof f);
  // The second and third letters are ASCII and the same in each Windows code page; the first is
  // the one that shows whether the conversion went by lfCharSet.
  EXPECT_EQ(std::string(f.lfFaceName), "\xC6ok");
  EXPECT_EQ(f.lfCharSet, RUSSIAN_CHARSET);
  DeleteMetaFile(wmf);
}

TEST(WmfRecorder, WideTextIsWrittenAsEightBitText) {
  HMETAFILE wmf = Record([](HDC d) { ExtTextOutW(d, 1, 2, 0, nullptr, u"caf\u00e9", 4, nullptr); });
  std::vector<Rec> records = RecordsOf(WmfBits(wmf));
  auto text = std::find_if(records.begin(), records.end(), [](const Rec& r) { return r.function == META_EXTTEXTOUT; });
  ASSERT_NE(text, records.end());
  // Four words come before the text when there is no rectangle: y, x, the length and the options.
  // That is 8 bytes, and 4 characters make the least size 12.
  ASSERT_GE(text->params.size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->params.data() + 8), 4), "caf\xE9");
  DeleteMetaFile(wmf);
}

// The recorder keeps a path in its output units; GetPath gives it back in
// the logical units it was drawn in, curves and closed figures included.
TEST(WmfRecorder, GetPathGivesTheKeptPathInLogicalUnits) {
  HDC dc = CreateMetaFileA(nullptr);
  // With these extents one logical unit is two output units across and three down, from the origin
  // (10, 20). The point (120, 40) is therefore kept as (220, 60) and has to come back as 220 / 2 +
  // 10 = 120 and 60 / 3 + 20 = 40.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 200, 100, nullptr);
  SetViewportExtEx(dc, 400, 300, nullptr);
  SetWindowOrgEx(dc, 10, 20, nullptr);
  ASSERT_TRUE(BeginPath(dc));
  MoveToEx(dc, 10, 20, nullptr);
  LineTo(dc, 110, 20);
  const POINT curve[] = {{120, 40}, {130, 60}, {110, 80}};
  PolyBezierTo(dc, curve, 3);
  CloseFigure(dc);
  ASSERT_TRUE(EndPath(dc));
  // A size of zero asks for the number of points only. One for the move, one for the line and
  // three for the curve make five; CloseFigure adds no point.
  const int n = GetPath(dc, nullptr, nullptr, 0);
  ASSERT_EQ(n, 5);
  std::vector<POINT> pts(n);
  std::vector<BYTE> types(n);
  EXPECT_EQ(GetPath(dc, pts.data(), types.data(), n - 1), -1) << "too small";
  ASSERT_EQ(GetPath(dc, pts.data(), types.data(), n), n);
  const POINT expected[] = {{10, 20}, {110, 20}, {120, 40}, {130, 60}, {110, 80}};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(pts[i].x, expected[i].x) << i;
    EXPECT_EQ(pts[i].y, expected[i].y) << i;
  }
  // The closing is a flag on the type of the last point, combined with that point's own kind.
  EXPECT_EQ(types, (std::vector<BYTE>{PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE}));
  DeleteMetaFile(CloseMetaFile(dc));
}

TEST(WmfRecorder, OnlyMemoryRecordingsAreMade) {
  // A file name is refused with a null handle, so no recording is started that would later need
  // closing.
  EXPECT_EQ(CreateMetaFileA("/tmp/x.wmf"), nullptr);
  EXPECT_EQ(CloseMetaFile(nullptr), nullptr);
  HDC dc = CreateMetaFileA(nullptr);
  HMETAFILE wmf = CloseMetaFile(dc);
  EXPECT_NE(wmf, nullptr);
  EXPECT_EQ(CloseMetaFile(dc), nullptr) << "a closed recording is gone";
  DeleteMetaFile(wmf);
}

// A polygon keeps the points a 16-bit count holds: the first ones.
TEST(WmfRecorder, ALongPolygonKeepsWhatItsCountHolds) {
  std::vector<POINT> points(70000);
  // Each index gives a different point, so the last point kept tells exactly where the list was
  // cut.
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = POINT{LONG(i % 1000), LONG(i / 1000)};
  HDC dc = CreateMetaFileA(nullptr);
  Polygon(dc, points.data(), int(points.size()));
  HMETAFILE wmf = CloseMetaFile(dc);
  std::vector<std::size_t> counts;
  POINTS last{};
  for (const Rec& r : RecordsOf(WmfBits(wmf))) {
    if (r.function != META_POLYGON) continue;
    counts.push_back(std::size_t(r.params[0] | r.params[1] << 8));
    // The points follow the two-byte count, four bytes each. With 65535 points the last one starts
    // at 2 + 65534 * 4 = 262138.
    std::memcpy(&last, r.params.data() + 2 + (counts.back() - 1) * sizeof last, sizeof last);
  }
  DeleteMetaFile(wmf);
  // Comparing the list of counts also shows that one polygon was written, and not several that
  // share the points between them.
  EXPECT_EQ(counts, std::vector<std::size_t>{0xFFFF});
  // Index 0xFFFE is 65534, the point (534, 65).
  EXPECT_EQ(last.x, points[0xFFFE].x);
  EXPECT_EQ(last.y, points[0xFFFE].y);
}

// Coordinates are rounded half away from zero, as lround does, and held to
// the 16-bit range; NaN gives 0.
TEST(WmfRecorder, CoordinatesRoundAsLroundAndSaturate) {
  // The inner clamp comes first because lround has no defined result for infinity or for values
  // past the range of long. The outer one works on the rounded value, so 32767.5 becomes 32768 and
  // then 32767.
  const auto reference = [](double v) {
    return SHORT(std::clamp(std::lround(std::clamp(v, -1e9, 1e9)), -32768L, 32767L));
  };
  // The largest double below 0.5 is there for implementations that add a half and truncate: the
  // sum rounds up to exactly 1.0, while lround gives 0.
  const double half = 0.5, belowHalf = std::nextafter(0.5, 0.0);
  const double cases[] = {0.0, -0.0, half, -half, belowHalf, -belowHalf, 1.5, 2.5, -2.5, std::nextafter(2.5, 3.0),
                          32766.5, 32767.0, std::nextafter(32767.5, 0.0), 32767.5, 40000.0, -32767.5, -32768.0,
                          -32768.5, -40000.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
  for (double v : cases) EXPECT_EQ(gdi::ClampToShort(v), reference(v)) << v;
  // NaN is checked apart from the table because the reference cannot take it: clamping does not
  // remove it, and lround has no defined result for it.
  EXPECT_EQ(gdi::ClampToShort(std::numeric_limits<double>::quiet_NaN()), 0);
  // The small addition to the step lets the fractions drift, so the sweep does not keep meeting
  // the same sixteenths. ASSERT ends it at the first mismatch; otherwise a wrong rounding rule
  // could report up to about a million values.
  for (double v = -33000.0; v <= 33000.0; v += 0.0625 + 1e-7) ASSERT_EQ(gdi::ClampToShort(v), reference(v)) << v;
}

// What a streaming writer's sink is given: the records joined, and how.
class JoiningSink : public gdi::WmfRecordSink {
 public:
  // Takes the start of a record, which holds at least the six bytes of size and function. The
  // declared size is read from it at once, before the rest of the record has arrived.
  void Record(std::span<const std::uint8_t> record) override {
    ASSERT_GE(record.size(), 6u);
    DWORD words;
    std::memcpy(&words, record.data(), 4);
    // The offset is noted before Take appends anything, so it is where this record begins in the
    // joined bytes. The declared size is turned from words into bytes.
    starts.push_back({bytes.size(), std::size_t(words) * 2});
    Take(record);
  }
  // Takes the continuation of the record begun last. A failed ASSERT leaves only this method, so
  // the piece is then neither counted nor joined.
  void RecordPiece(std::span<const std::uint8_t> piece) override {
    ASSERT_FALSE(starts.empty()) << "a piece follows a record's start";
    ++pieces;
    Take(piece);
  }
  struct Start { std::size_t at, declared; };
  Bytes bytes;
  std::vector<Start> starts;
  std::size_t pieces = 0, largest = 0;

 private:
  // Both entry points pass through here, so `largest` covers the heads as well as the pieces and
  // can be held against the limit on what is handed over at once.
  void Take(std::span<const std::uint8_t> b) {
    largest = std::max(largest, b.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
};

// A record's large tail goes to a sink in pieces, its size sent first with
// the head: the sink gets the bytes the writer builds whole without one, a
// tail given short is filled with zeros and one given long is cut, so that
// every record is the size it says.
TEST(WmfWriter, ATailSpanningPiecesIsTheRecordWrittenWhole) {
  // `size` is the tail length told to the writer in advance, and `parts` are the lengths then
  // really handed over. Their sum may be smaller or larger than `size`.
  struct Case { const char* name; std::size_t size; std::vector<std::size_t> parts; };
  const Case cases[] = {
      {"small, odd", 101, {101}},
      {"one piece to the byte with its head", 65536 - 12, {65536 - 12}},
      {"many pieces, odd, given a byte and then in large parts", 200001, {1, 70000, 129999, 1}},
      {"given row by row", 3 * 4099 * 17, std::vector<std::size_t>(17, 3 * 4099)},
      {"given short", 150000, {100000}},
      {"given long", 70001, {50000, 50000}},
      {"empty", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t given = 0;
    for (std::size_t n : c.parts) given += n;
    Bytes source(given);
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Moving by one piece of
    // 65536 bytes changes i * 7 by a multiple of 256 but i / 251 by 261 or 262, so a piece that is
    // lost, doubled or out of place alters the bytes.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(i * 7 + i / 251 + 1);
    // The same calls go to both writers. The image stands between two small records, so a wrong
    // tail length would also move the start of the line record behind it.
    const auto write = [&](gdi::WmfWriter& w) {
      w.Record(META_SETMAPMODE, {8});
      w.Begin(META_STRETCHDIB);
      w.Dword(SRCCOPY);
      w.Word(DIB_RGB_COLORS);
      w.Tail(c.size, [&](const gdi::WmfByteOutput& put) {
        std::size_t at = 0;
        // The comma puts the advance of `at` into the loop body; each call to `put` continues
        // where the one before it stopped.
        for (std::size_t n : c.parts) put(source.data() + at, n), at += n;
      });
      w.End();
      w.Record(META_LINETO, {3, 4});
    };
    gdi::WmfWriter whole;
    write(whole);
    const Bytes expected = whole.Finish(0);
    JoiningSink sink;
    gdi::WmfWriter streamed(&sink);
    write(streamed);
    // The sink has been given the records by now, and the header comes back separately because its
    // totals are known only once the last record is written.
    const METAHEADER header = streamed.FinishStreamed(0);
    EXPECT_LE(sink.largest, std::size_t(64) << 10);

    // The sink never receives a file header, so the one from the whole recording is put in front
    // to compare the rest. The streamed header gets its own check below.
    Bytes joined(expected.begin(), expected.begin() + sizeof(METAHEADER));
    joined.insert(joined.end(), sink.bytes.begin(), sink.bytes.end());
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(std::memcmp(&header, expected.data(), sizeof header), 0) << "the same counts in the header";
    // The head is 12 bytes: size and function 6, the raster operation 4 and the colour usage 2. An
    // odd tail has one byte of padding, so 200001 bytes make a record of 200014.
    const std::size_t imageRecord = 12 + c.size + c.size % 2, piece = std::size_t(64) << 10;
    // The first piece travels with the record's start and is not counted. A record of 200014 bytes
    // needs four pieces of 65536, so three are counted; one of exactly 65536 bytes needs none.
    EXPECT_EQ(sink.pieces, imageRecord <= piece ? 0 : (imageRecord + piece - 1) / piece - 1) << "held a piece at a time";
    ASSERT_EQ(sink.starts.size(), 4u) << "four records: the map mode, the image, the line and META_EOF";
    for (std::size_t i = 0; i < sink.starts.size(); ++i) {
      // A record ends where the next one starts, and the last ends with the bytes themselves.
      // Declared and real size are thus compared without using the parser.
      const std::size_t end = i + 1 < sink.starts.size() ? sink.starts[i + 1].at : sink.bytes.size();
      EXPECT_EQ(sink.starts[i].declared, end - sink.starts[i].at) << "record " << i;
    }
    const std::vector<Rec> records = RecordsOf(expected);
    ASSERT_EQ(records.size(), 4u);
    const Bytes& params = records[1].params;
    ASSERT_EQ(params.size(), 6 + c.size + c.size % 2);
    // With 100000 of 150000 bytes given, 100000 are kept and 50000 zeros follow. With 100000 given
    // for 70001, the first 70001 are kept and one zero pads the record to a whole word.
    const std::size_t kept = std::min(given, c.size);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + std::ptrdiff_t(kept), params.begin() + 6));
    EXPECT_TRUE(std::all_of(params.begin() + 6 + std::ptrdiff_t(kept), params.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(WmfRecorder, BlitExtentsPastTheIntegerRangeSaturate) {
  // Ten below the largest int, so that adding an extent of 100 to it passes the range of int.
  constexpr int kNearMax = std::numeric_limits<int>::max() - 10;
  HDC source = CreateCompatibleDC(nullptr);
  const std::vector<DWORD> pixels(12, 0xFF336699);
  HBITMAP bitmap = CreateBitmap(4, 3, 1, 32, pixels.data());
  SelectObject(source, bitmap);
  HMETAFILE wmf = Record([&](HDC d) {
    EXPECT_TRUE(PatBlt(d, kNearMax, kNearMax, 100, 100, PATCOPY));
    // The results of the two blits from a bitmap are not checked, since their source rectangles
    // start far outside it. They are here so that the sums of source position and extent are
    // worked out too.
    BitBlt(d, 0, 0, 100, 100, source, kNearMax, kNearMax, SRCCOPY);
    StretchBlt(d, 0, 0, 10, 10, source, kNearMax, 0, 100, 3, SRCCOPY);
  });
  const std::vector<Rec> records = RecordsOf(WmfBits(wmf));
  auto patBlt = std::find_if(records.begin(), records.end(), [](const Rec& r) { return r.function == META_PATBLT; });
  ASSERT_NE(patBlt, records.end());
  ASSERT_EQ(patBlt->params.size(), 12u);
  SHORT x, y;
  // The record stores its coordinates last and y before x: 4 bytes of raster operation, height,
  // width, then y at offset 8 and x at 10.
  std::memcpy(&y, patBlt->params.data() + 8, 2);
  std::memcpy(&x, patBlt->params.data() + 10, 2);
  EXPECT_EQ(x, 32767);
  EXPECT_EQ(y, 32767);
  DeleteMetaFile(wmf);
  // The bitmap is still selected in this DC, and GDI does not delete a selected bitmap, so the DC
  // goes first.
  DeleteDC(source);
  DeleteObject(bitmap);
}

// ---- Validation ---------------------------------------------------------------------

Bytes Header(WORD type = 1, WORD headerSize = 9, WORD version = 0x300) {
  METAHEADER h{type, headerSize, version, 0, 0, 0, 0};
  Bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}
// Writes `words` as it is given, without comparing it with the parameters, so that a case can
// declare a wrong size. A correct record passes 3 plus the number of parameters.
void Append(Bytes& b, DWORD words, WORD function, std::vector<WORD> params = {}) {
  auto put = [&](const void* p, std::size_t n) { b.insert(b.end(), (const std::uint8_t*)p, (const std::uint8_t*)p + n); };
  put(&words, 4);
  put(&function, 2);
  for (WORD w : params) put(&w, 2);
}
// The smallest picture with a real record in it: 18 bytes of header, 10 for the window extent and
// 6 for META_EOF, 34 in all.
Bytes Valid() {
  Bytes b = Header();
  Append(b, 5, META_SETWINDOWEXT, {100, 200});
  Append(b, 3, META_EOF);
  return b;
}

struct ValidationCase {
  const char* name;
  std::function<Bytes()> make;
  bool accepted;
};

class Validation : public ::testing::TestWithParam<ValidationCase> {};

// Loads the bytes of the case and checks whether a handle comes back. For accepted data the stored
// form is checked as well, because the loader mends what it tolerates.
TEST_P(Validation, RefusesBadDataAndToleratesHarmlessFaults) {
  Bytes data = GetParam().make();
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(data.size()), data.data());
  EXPECT_EQ(wmf != nullptr, GetParam().accepted) << GetParam().name;
  if (!wmf) return;
  Bytes stored = WmfBits(wmf);
  METAHEADER h;
  std::memcpy(&h, stored.data(), sizeof h);
  EXPECT_EQ(h.mtSize * 2, stored.size());
  // This holds even for the cases that were given no META_EOF, such as the bare header, so code
  // that reads stored bits can count on an end record.
  EXPECT_EQ(RecordsOf(stored).back().function, META_EOF);
  DeleteMetaFile(wmf);
}

INSTANTIATE_TEST_SUITE_P(
    All, Validation,
    ::testing::Values(
        ValidationCase{"valid", Valid, true},
        ValidationCase{"type 2 version 1", [] { Bytes b = Header(2, 9, 0x100); Append(b, 3, META_EOF); return b; }, true},
        ValidationCase{"bad type", [] { Bytes b = Header(3); Append(b, 3, META_EOF); return b; }, false},
        ValidationCase{"bad header size", [] { Bytes b = Header(1, 10); Append(b, 3, META_EOF); return b; }, false},
        ValidationCase{"bad version", [] { Bytes b = Header(1, 9, 0x200); Append(b, 3, META_EOF); return b; }, false},
        ValidationCase{"record under three words", [] { Bytes b = Header(); Append(b, 2, META_SAVEDC); Append(b, 3, META_EOF); return b; }, false},
        ValidationCase{"record past the end", [] { Bytes b = Header(); Append(b, 40, META_POLYGON, {1}); return b; }, false},
        ValidationCase{"record header cut short", [] { Bytes b = Header(); Append(b, 3, META_SAVEDC); b.insert(b.end(), {4, 0, 0}); return b; }, false},
        ValidationCase{"header only, no records", [] { return Header(); }, true},
        ValidationCase{"no EOF, chain ends cleanly", [] { Bytes b = Header(); Append(b, 3, META_SAVEDC); return b; }, true},
        ValidationCase{"trailing bytes after EOF", [] { Bytes b = Valid(); b.insert(b.end(), {1, 2, 3, 4, 5}); return b; }, true},
        ValidationCase{"too short for a header", [] { return Bytes(10, 0); }, false},
        ValidationCase{"placeable header in front", [] {
          // Only the key of the 22 bytes is filled in. The data passed to SetMetaFileBitsEx has to
          // start at the METAHEADER, so a caller holding such a file removes these bytes first, as
          // WithoutPlaceableHeader does.
          Bytes b(22, 0);
          DWORD key = META_PLACEABLE_KEY;
          std::memcpy(b.data(), &key, 4);
          Bytes v = Valid();
          b.insert(b.end(), v.begin(), v.end());
          return b;
        }, false}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) {
      std::string name;
      for (char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

TEST(WmfRecordKinds, EachFunctionFindsItsOwnKindAndNoOtherFunctionFindsOne) {
  std::size_t count = 0;
  const gdi::WmfRecordKind* kinds = gdi::WmfRecordKinds(count);
  ASSERT_GT(count, 50u);
  for (std::size_t i = 0; i < count; ++i) {
    // Comparing addresses asks for the table's own entry. It would fail as well if two entries had
    // the same function number, since only one of them could be found.
    EXPECT_EQ(gdi::FindWmfRecordKind(kinds[i].function), &kinds[i]) << kinds[i].name;
    // The same record index with another parameter count is no record.
    const WORD other = WORD(kinds[i].function ^ 0x2000);
    const gdi::WmfRecordKind* found = gdi::FindWmfRecordKind(other);
    // The altered number may happen to belong to another entry, and then finding that entry is
    // right; an entry with a different number is not.
    EXPECT_TRUE(found == nullptr || found->function == other) << kinds[i].name;
  }
  EXPECT_EQ(gdi::FindWmfRecordKind(0x00FF), nullptr);
}

TEST(WmfStore, HeaderCountsTooSmallForTheRecordsAreRaised) {
  Bytes b = Header();
  // The pen and the brush fill two slots, the deletion frees one and the second pen takes it
  // again. The needed counts are two objects and a largest record of 8 words.
  Append(b, 8, META_CREATEPENINDIRECT, {0, 1, 0, 0, 0});
  Append(b, 7, META_CREATEBRUSHINDIRECT, {0, 0, 0, 0});
  Append(b, 4, META_DELETEOBJECT, {0});
  Append(b, 8, META_CREATEPENINDIRECT, {0, 1, 0, 0, 0});
  Append(b, 3, META_EOF);
  b.insert(b.end(), {9, 9, 9, 9});
  METAHEADER h;
  std::memcpy(&h, b.data(), sizeof h);
  // All three counts are set below what the records need, and mtSize does not even cover the
  // header.
  h.mtSize = 1;
  h.mtMaxRecord = 2;
  h.mtNoObjects = 0;
  std::memcpy(b.data(), &h, sizeof h);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(b.size()), b.data());
  ASSERT_NE(wmf, nullptr);
  Bytes stored = WmfBits(wmf);
  std::memcpy(&h, stored.data(), sizeof h);
  EXPECT_EQ(stored.size(), b.size() - 4) << "the bytes after META_EOF are dropped";
  EXPECT_EQ(h.mtSize * 2, stored.size());
  EXPECT_EQ(h.mtMaxRecord, 8u);
  EXPECT_EQ(h.mtNoObjects, 2);
  DeleteMetaFile(wmf);

  // Counts larger than needed are the writer's and stay as written.
  std::memcpy(&h, b.data(), sizeof h);
  h.mtMaxRecord = 40;
  h.mtNoObjects = 7;
  std::memcpy(b.data(), &h, sizeof h);
  wmf = SetMetaFileBitsEx(UINT(b.size()), b.data());
  ASSERT_NE(wmf, nullptr);
  std::memcpy(&h, WmfBits(wmf).data(), sizeof h);
  EXPECT_EQ(h.mtMaxRecord, 40u);
  EXPECT_EQ(h.mtNoObjects, 7);
  DeleteMetaFile(wmf);
}

TEST(WmfStore, BitsCopiesAndDeletion) {
  Bytes data = Valid();
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(data.size()), data.data());
  ASSERT_NE(wmf, nullptr);
  // Without a buffer the call returns the size needed. With one that is a single byte short it
  // returns 0, as checked below, and not a shortened copy.
  UINT size = GetMetaFileBitsEx(wmf, 0, nullptr);
  EXPECT_EQ(size, data.size());
  Bytes small(size - 1);
  EXPECT_EQ(GetMetaFileBitsEx(wmf, size - 1, small.data()), 0u);

  HMETAFILE copy = CopyMetaFileA(wmf, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(CopyMetaFileA(wmf, "/tmp/copy.wmf"), nullptr);
  EXPECT_TRUE(DeleteMetaFile(wmf));
  EXPECT_FALSE(DeleteMetaFile(wmf)) << "a deleted handle is stale";
  EXPECT_EQ(GetMetaFileBitsEx(wmf, 0, nullptr), 0u);
  // Compared after the original was deleted, so the copy must have bytes of its own or share in
  // keeping them alive.
  EXPECT_EQ(RecordsOf(WmfBits(copy)), RecordsOf(data)) << "the copy outlives the original";
  EXPECT_TRUE(DeleteMetaFile(copy));
  EXPECT_EQ(SetMetaFileBitsEx(0, nullptr), nullptr);
}

// ---- Enumeration and playback ---------------------------------------------------------

struct Walk {
  int calls = 0;
  int stopAt = -1;
  std::vector<WORD> functions;
  std::vector<DWORD> slotTypes;  // object type in slot 0 after each record
  int handles = 0;
};

// Enumeration callback that gets its Walk through the LPARAM. It notes the function, plays the
// record and then looks at slot 0, so `slotTypes` shows the table after the record has acted on
// it.
int Visit(HDC dc, HANDLETABLE* table, METARECORD* record, int handles, LPARAM data) {
  auto* walk = reinterpret_cast<Walk*>(data);
  walk->handles = handles;
  walk->functions.push_back(record->rdFunction);
  PlayMetaFileRecord(dc, table, record, UINT(handles));
  // A picture without objects has no slot 0 to read, so its records are noted with type 0.
  walk->slotTypes.push_back(handles > 0 ? GetObjectType(table->objectHandle[0]) : 0);
  // The count is raised before the comparison: with `stopAt` at 2 the second call returns 0 and
  // there is no third.
  return ++walk->calls == walk->stopAt ? 0 : 1;
}

TEST(WmfPlayer, CreatesFillTheLowestFreeSlot) {
  Bytes b = Header();
  Append(b, 8, META_CREATEPENINDIRECT, {0, 1, 0, 0, 0});    // slot 0
  Append(b, 7, META_CREATEBRUSHINDIRECT, {0, 0, 0, 0});      // slot 1
  Append(b, 4, META_DELETEOBJECT, {0});                      // frees slot 0
  LOGFONT16 f{};
  f.lfHeight = -10;
  std::strcpy(f.lfFaceName, "Arial");
  // Append takes 16-bit words, so the font structure is copied into words and the record size
  // follows from their number.
  std::vector<WORD> font(sizeof f / 2);
  std::memcpy(font.data(), &f, sizeof f);
  Append(b, DWORD(3 + font.size()), META_CREATEFONTINDIRECT, font);  // slot 0 again
  Append(b, 4, META_SELECTOBJECT, {0});
  Append(b, 3, META_EOF);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(b.size()), b.data());
  ASSERT_NE(wmf, nullptr);
  HDC dc = CreateMetaFileA(nullptr);
  Walk walk;
  EXPECT_TRUE(EnumMetaFile(dc, wmf, Visit, reinterpret_cast<LPARAM>(&walk)));
  // The header says zero objects; the two slots come from the loader's count of the most objects
  // alive at once.
  EXPECT_EQ(walk.handles, 2);
  EXPECT_EQ(walk.functions.size(), 5u) << "META_EOF is not enumerated";
  // Slot 0 after each record: the first pen, still that pen once the brush is in slot 1, empty
  // after the deletion, then the font, and the font again after the select.
  EXPECT_EQ(walk.slotTypes, (std::vector<DWORD>{OBJ_PEN, OBJ_PEN, 0, OBJ_FONT, OBJ_FONT}));
  HMETAFILE copy = CloseMetaFile(dc);
  // The select named slot 0, which held the font by then.
  std::vector<WORD> functions = FunctionsOf(WmfBits(copy));
  auto create = std::find(functions.begin(), functions.end(), META_CREATEFONTINDIRECT);
  ASSERT_NE(create, functions.end());
  // Reading the record behind the creation stays inside the list, because a closed recording ends
  // with META_EOF.
  EXPECT_EQ(create[1], META_SELECTOBJECT);
  DeleteMetaFile(copy);
  DeleteMetaFile(wmf);
}

TEST(WmfPlayer, ZeroFromTheCallbackStopsTheWalk) {
  HMETAFILE wmf = Record([](HDC d) {
    for (int i = 0; i < 5; ++i) Rectangle(d, i, i, 10, 10);
  });
  Walk walk;
  walk.stopAt = 2;
  // No DC is needed to enumerate; the callback is then given a null one. A walk ended by the
  // callback returns FALSE, the same result as for a null metafile below.
  EXPECT_FALSE(EnumMetaFile(nullptr, wmf, Visit, reinterpret_cast<LPARAM>(&walk)));
  EXPECT_EQ(walk.calls, 2);
  EXPECT_FALSE(EnumMetaFile(nullptr, nullptr, Visit, 0));
  DeleteMetaFile(wmf);
}

TEST(WmfPlayer, PlayMetaFileRestoresTheDcState) {
  HMETAFILE wmf = Record([](HDC d) {
    SetTextColor(d, RGB(255, 0, 0));
    SetMapMode(d, MM_ANISOTROPIC);
    SelectObject(d, CreatePen(PS_SOLID, 5, 0));
  });
  HDC dc = CreateMetaFileA(nullptr);
  // The pen is taken before playing, to show afterwards that the recorded pen of width 5 did not
  // stay selected.
  HGDIOBJ pen = GetCurrentObject(dc, OBJ_PEN);
  EXPECT_TRUE(PlayMetaFile(dc, wmf));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  DeleteMetaFile(CloseMetaFile(dc));
  DeleteMetaFile(wmf);
}

// Records whose counts point past their own end play nothing, and the check
// of a loaded picture names them as damaged.
struct OverrunCase {
  const char* name;
  WORD function;
  std::vector<WORD> params;
  bool named = true;  // false: the DIB reader refuses it without saying why
};
class Overruns : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(Overruns, AreNotPlayed) {
  const OverrunCase& c = GetParam();
  Bytes b = Header();
  // The record's declared size is correct, so the chain of records is intact and the bytes load.
  // Only the contents are at fault, and those are judged when the record is played.
  Append(b, DWORD(3 + c.params.size()), c.function, c.params);
  Append(b, 3, META_EOF);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(b.size()), b.data());
  ASSERT_NE(wmf, nullptr);
  HMETAFILE replayed = Replay(wmf);
  std::vector<WORD> functions = FunctionsOf(WmfBits(replayed));
  // The replay consists of the end record alone, so the damaged record was left out whole and not
  // drawn in part.
  EXPECT_EQ(functions, std::vector<WORD>{META_EOF}) << c.name;
  const gdi::PictureDamage damage = gdi::FindDamage(wmf);
  EXPECT_FALSE(damage.endMissing);
  if (c.named) {
    ASSERT_EQ(damage.records.size(), 1u);
    // Offsets count from the start of the METAHEADER, so the first record stands at 18.
    EXPECT_EQ(damage.records[0].offset, sizeof(METAHEADER));
    EXPECT_EQ(damage.records[0].type, c.function);
  }
  DeleteMetaFile(replayed);
  DeleteMetaFile(wmf);
}

// In the first case five points need ten words and four are there. In the second, polygons of 1
// and 3 points need eight words and six are there. The opaque text announces a rectangle of four
// words and holds one. The DIB ends after the size field of its header.
INSTANTIATE_TEST_SUITE_P(
    All, Overruns,
    ::testing::Values(OverrunCase{"polygon count", META_POLYGON, {5, 1, 1, 2, 2}},
                      OverrunCase{"polypolygon sum", META_POLYPOLYGON, {2, 1, 3, 0, 0, 1, 1, 2, 2}},
                      OverrunCase{"polypolygon counts", META_POLYPOLYGON, {9, 1}},
                      OverrunCase{"textout length", META_TEXTOUT, {40, 0x4141, 1, 1}},
                      OverrunCase{"exttextout length", META_EXTTEXTOUT, {1, 1, 30, 0, 0x4141}},
                      OverrunCase{"exttextout rectangle", META_EXTTEXTOUT, {1, 1, 0, ETO_OPAQUE, 0}},
                      OverrunCase{"stretchdib without dib", META_STRETCHDIB, {0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0, 40, 0}, false},
                      OverrunCase{"too short rectangle", META_RECTANGLE, {1, 2}},
                      OverrunCase{"unknown function", 0x0777, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<OverrunCase>& info) {
      std::string name;
      for (char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

// A file cut at a record boundary plays what it holds; that its end is
// missing is said, while a whole picture has no damage at all.
TEST(WmfStore, AFileCutBeforeItsEndRecordIsPlayedAndSaysSo) {
  HMETAFILE whole = Record([](HDC d) {
    Rectangle(d, 0, 0, 10, 10);
    Ellipse(d, 0, 0, 10, 10);
  });
  EXPECT_TRUE(gdi::FindDamage(whole).Empty());
  Bytes cut = WmfBits(whole);
  // 6 bytes are the three words of META_EOF and 14 the seven words of the ellipse, three plus four
  // coordinates. The header is left alone and still states the full length.
  cut.resize(cut.size() - 6 - 14);  // without META_EOF and the ellipse (7 words)
  HMETAFILE mended = SetMetaFileBitsEx(UINT(cut.size()), cut.data());
  ASSERT_NE(mended, nullptr);
  EXPECT_EQ(FunctionsOf(WmfBits(mended)).back(), META_EOF);
  const gdi::PictureDamage damage = gdi::FindDamage(mended);
  // The stored bytes do end in META_EOF by now, so the missing end is known only because the
  // loader remembered it.
  EXPECT_TRUE(damage.endMissing);
  EXPECT_TRUE(damage.records.empty());
  EXPECT_TRUE(gdi::FindDamage(HMETAFILE(nullptr)).Empty());
  DeleteMetaFile(mended);
  DeleteMetaFile(whole);
}

// The old blits carry a device bitmap; playing one draws it as a DIB.
TEST(WmfPlayer, Bitmap16BlitBecomesADibBlit) {
  Bytes b = Header();
  // BITBLT: rop, ySrc, xSrc, height, width, yDest, xDest, BITMAP16 (2x2, 1 bpp, 2 bytes a row).
  std::vector<WORD> params = {0x0020, 0x00CC, 0, 0, 2, 2, 7, 5, 0, 2, 2, 2, 0x0101, 0x00C0, 0x0040};
  // In the words above, 0x0101 holds two single-byte fields, one plane and one bit per pixel. Each
  // row is one word with its first byte in the low half, so 0x00C0 sets both pixels of the first
  // row and 0x0040 only the second pixel of the other.
  Append(b, DWORD(3 + params.size()), META_BITBLT, params);
  // STRETCHBLT without a source: a pattern blit.
  Append(b, 14, META_STRETCHBLT, {0x0021, 0x00F0, 1, 1, 0, 0, 0, 20, 30, 4, 3});
  Append(b, 3, META_EOF);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(b.size()), b.data());
  ASSERT_NE(wmf, nullptr);
  HMETAFILE replayed = Replay(wmf);
  std::vector<Rec> records = RecordsOf(WmfBits(replayed));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].function, META_STRETCHDIB);
  WORD dest[4];
  // Before the destination stand the raster operation with 4 bytes, the colour usage with 2 and
  // four source words with 8, which makes 14. The destination takes 8 more, so the DIB header read
  // below starts at 22.
  std::memcpy(dest, records[0].params.data() + 14, 8);
  EXPECT_EQ(dest[0], 2);   // destination height
  EXPECT_EQ(dest[1], 2);   // width
  EXPECT_EQ(dest[2], 7);   // y
  EXPECT_EQ(dest[3], 5);   // x
  BITMAPINFOHEADER info;
  std::memcpy(&info, records[0].params.data() + 22, sizeof info);
  EXPECT_EQ(info.biWidth, 2);
  // A DIB's height is negative when its rows run from the top down. Either direction is accepted
  // here.
  EXPECT_EQ(std::abs(info.biHeight), 2);
  EXPECT_EQ(records[1].function, META_PATBLT);
  DeleteMetaFile(replayed);
  DeleteMetaFile(wmf);
}

// Plays WMF bytes through the renderer into `device`; false when they are refused.
bool PlayInto(lorvane::test::RecordingDevice& device, const Bytes& bytes) {
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
  if (!wmf) return false;
  lorvane::test::RendererDc dc(device);
  PlayMetaFile(dc, wmf);
  DeleteMetaFile(wmf);
  return true;
}

// Inkscape writes glyph outlines as polygon sets with empty polygons among
// them; the letter must still show (a "u" went missing from its text).
TEST(WmfPlayer, EmptyPolygonsInAPolygonSetAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<WORD> counts;
    std::size_t fills;
  };
  // `counts` holds the number of points of each polygon in the set. `fills` is 1 when anything can
  // be drawn, because the whole set is filled in one call and not polygon by polygon.
  for (const Case& c : {Case{"empty between", {4, 0, 4}, 1}, Case{"single point first", {1, 4, 4}, 1},
                        Case{"nothing to draw", {0, 1}, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<WORD> params{WORD(c.counts.size())};
    params.insert(params.end(), c.counts.begin(), c.counts.end());
    // Squares at x 0..10 and 20..30; a single point at (50, 50).
    const WORD squares[2][8] = {{0, 0, 10, 0, 10, 10, 0, 10}, {20, 0, 30, 0, 30, 10, 20, 10}};
    int square = 0;
    for (WORD n : c.counts) {
      // The comma ties the step to the next square to this condition. A count of 0 matches neither
      // line and adds no points. There are two squares, so a case may hold the count 4 at most
      // twice.
      if (n == 4) params.insert(params.end(), squares[square], squares[square] + 8), ++square;
      if (n == 1) params.insert(params.end(), {50, 50});
    }
    Bytes b = Header();
    Append(b, DWORD(3 + params.size()), META_POLYPOLYGON, params);
    Append(b, 3, META_EOF);
    lorvane::test::RecordingDevice device;
    ASSERT_TRUE(PlayInto(device, b));
    const auto fills = device.Of(lorvane::test::DeviceCall::kFill);
    ASSERT_EQ(fills.size(), c.fills);
    // With no fill expected there is no first element to look at below.
    if (c.fills == 0) continue;
    const RECTL box = fills[0]->PathBox();
    EXPECT_EQ(box.left, 0);
    // Had the lone point at (50, 50) been taken into the path, the box would reach to 50.
    EXPECT_EQ(box.right, 30);  // both squares, and not the lone point
    EXPECT_EQ(box.bottom, 10);
  }
}

// Inkscape's WMF markers draw fine dashes as short wide lines with flat ends:
// the style bits of the 16-bit pen give the ends and joins of a wide pen.
TEST(WmfPlayer, WidePensTakeTheirEndsAndJoinsFromTheStyle) {
  // `style` is the pen style as the record holds it; `cap` and `join` are what the device should
  // be given for it.
  struct Case {
    const char* name;
    WORD style, width;
    int cap, join;
  };
  const Case cases[] = {
      {"flat ends, mitred joins", PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 8, PS_ENDCAP_FLAT, PS_JOIN_MITER},
      {"square ends, bevelled joins", PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 8, PS_ENDCAP_SQUARE,
       PS_JOIN_BEVEL},
      {"no bits: round", PS_SOLID, 8, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
      {"bits GDI does not know: round", PS_SOLID | 0x0700 | 0x7000, 8, PS_ENDCAP_ROUND, PS_JOIN_ROUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = Header();
    // The five parameters are the style, the width as a point whose y is left at 0, and two words
    // of colour.
    Append(b, 8, META_CREATEPENINDIRECT, {c.style, c.width, 0, 0, 0});
    Append(b, 4, META_SELECTOBJECT, {0});
    Append(b, 5, META_MOVETO, {10, 10});
    // Coordinates are stored y first, so this is a level line from (10, 10) to (100, 10).
    Append(b, 5, META_LINETO, {10, 100});
    Append(b, 3, META_EOF);
    lorvane::test::RecordingDevice device;
    ASSERT_TRUE(PlayInto(device, b));
    const auto strokes = device.Of(lorvane::test::DeviceCall::kStroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0]->stroke.width, 8);
    EXPECT_EQ(strokes[0]->stroke.cap, c.cap);
    EXPECT_EQ(strokes[0]->stroke.join, c.join);
  }
}

// ---- The real-world pictures ---------------------------------------------------------

Bytes WithoutPlaceableHeader(const std::filesystem::path& p) {
  std::vector<unsigned char> file = lorvane::test::ReadFileBytes(p);
  if (file.size() < 22) return {};
  return Bytes(file.begin() + 22, file.end());
}

// Joins the two corpus folders that hold WMF files, so a picture added to either is picked up by
// the test below.
std::vector<std::filesystem::path> CorpusWmfs() {
  auto files = lorvane::test::CorpusFiles("wmf", {".wmf"});
  auto drawn = lorvane::test::CorpusFiles("drawn", {".wmf"});
  files.insert(files.end(), drawn.begin(), drawn.end());
  return files;
}

TEST(WmfCorpus, EveryPictureLoadsEnumeratesAndReplays) {
  LORVANE_REQUIRE_CORPUS();
  auto files = CorpusWmfs();
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    Bytes data = WithoutPlaceableHeader(path);
    HMETAFILE wmf = SetMetaFileBitsEx(UINT(data.size()), data.data());
    ASSERT_NE(wmf, nullptr);
    Walk walk;
    // Playing without a DC still creates and deletes the objects in the handle table, so this
    // covers the table handling apart from any output. The replay below then plays the same
    // records into a recording.
    EXPECT_TRUE(EnumMetaFile(nullptr, wmf, Visit, reinterpret_cast<LPARAM>(&walk)));
    EXPECT_GT(walk.calls, 0);
    HMETAFILE replayed = Replay(wmf);
    ASSERT_NE(replayed, nullptr);
    DeleteMetaFile(replayed);
    DeleteMetaFile(wmf);
  }
}

}  // namespace
