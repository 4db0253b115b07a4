// GDI objects: stock objects, creation and queries, selection, deletion,
// palettes, bitmaps and region handles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/gdi/objects.h"
#include "platform/dc_test_support.h"

using dctest::LoggedDC;

namespace {

// ---- Stock objects ----------------------------------------------------------------

struct StockPenOrBrush {
  // Passed to GetStockObject, and printed on a failure, since one loop runs through the whole
  // table.
  int index;
  DWORD type;
  // Compared with lopnStyle for pens and with lbStyle for brushes; type decides which.
  UINT style;
  COLORREF color;
};

// Each object is read twice: with a null buffer, which only gives the size, then into the
// structure itself. The sizes are written out as numbers because callers depend on the layout: 16
// bytes for a pen (style 4, width point 8, colour 4) and 12 for a brush (style, colour and hatch,
// 4 each).
TEST(StockObjects, PensAndBrushesDescribeThemselves) {
  const std::vector<StockPenOrBrush> cases = {
      {WHITE_BRUSH, OBJ_BRUSH, BS_SOLID, RGB(255, 255, 255)}, {LTGRAY_BRUSH, OBJ_BRUSH, BS_SOLID, RGB(192, 192, 192)},
      {GRAY_BRUSH, OBJ_BRUSH, BS_SOLID, RGB(128, 128, 128)},  {DKGRAY_BRUSH, OBJ_BRUSH, BS_SOLID, RGB(64, 64, 64)},
      {BLACK_BRUSH, OBJ_BRUSH, BS_SOLID, 0},                  {NULL_BRUSH, OBJ_BRUSH, BS_NULL, 0},
      {WHITE_PEN, OBJ_PEN, PS_SOLID, RGB(255, 255, 255)},     {BLACK_PEN, OBJ_PEN, PS_SOLID, 0},
      {NULL_PEN, OBJ_PEN, PS_NULL, 0},
  };
  for (const auto& c : cases) {
    HGDIOBJ h = GetStockObject(c.index);
    // An assertion that ends the test, because the calls below mean nothing without a handle.
    ASSERT_NE(h, nullptr) << c.index;
    EXPECT_EQ(GetObjectType(h), c.type) << c.index;
    if (c.type == OBJ_PEN) {
      EXPECT_EQ(GetObjectA(h, 0, nullptr), 16);
      LOGPEN lp{};
      ASSERT_EQ(GetObjectA(h, sizeof lp, &lp), 16);
      EXPECT_EQ(lp.lopnStyle, c.style) << c.index;
      EXPECT_EQ(lp.lopnColor, c.color) << c.index;
    } else {
      EXPECT_EQ(GetObjectA(h, 0, nullptr), 12);
      LOGBRUSH lb{};
      ASSERT_EQ(GetObjectA(h, sizeof lb, &lb), 12);
      EXPECT_EQ(lb.lbStyle, c.style) << c.index;
      EXPECT_EQ(lb.lbColor, c.color) << c.index;
    }
  }
}

struct StockFont {
  int index;
  const char* face;
  // In a logical font a positive height measures the character cell and a negative one the
  // character itself, so the sign is part of what is compared.
  LONG height;
};

// The ANSI and wide forms share a 28-byte head and differ in the face name: 32 one-byte characters
// give 28 + 32 = 60, and 32 two-byte ones give 28 + 64 = 92.
TEST(StockObjects, FontsGiveSensibleLogicalFonts) {
  const std::vector<StockFont> cases = {
      {SYSTEM_FONT, "System", 16},         {DEFAULT_GUI_FONT, "MS Shell Dlg", -11},
      {ANSI_VAR_FONT, "MS Sans Serif", 12}, {ANSI_FIXED_FONT, "Courier", 12},
      {OEM_FIXED_FONT, "Terminal", 12},     {SYSTEM_FIXED_FONT, "Fixedsys", 15},
      {DEVICE_DEFAULT_FONT, "System", 16},
  };
  for (const auto& c : cases) {
    HGDIOBJ h = GetStockObject(c.index);
    ASSERT_EQ(GetObjectType(h), OBJ_FONT) << c.face;
    EXPECT_EQ(GetObjectA(h, 0, nullptr), 60);
    LOGFONTA lf{};
    ASSERT_EQ(GetObjectA(h, sizeof lf, &lf), 60);
    EXPECT_STREQ(lf.lfFaceName, c.face);
    EXPECT_EQ(lf.lfHeight, c.height) << c.face;
    LOGFONTW lw{};
    ASSERT_EQ(GetObjectW(h, sizeof lw, &lw), 92);
    // The names in the table are plain ASCII, so widening the first character gives the UTF-16
    // unit expected.
    EXPECT_EQ(lw.lfFaceName[0], char16_t(c.face[0]));
  }
  LOGFONTA system{};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof system, &system);
  EXPECT_EQ(system.lfWeight, FW_BOLD);
}

// A refused deletion must leave the object as it was, so the handle is asked for its type
// afterwards and must still be what GetStockObject returns.
TEST(StockObjects, AreNeverDeletedAndUnknownIndicesGiveNothing) {
  HGDIOBJ pen = GetStockObject(BLACK_PEN);
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
  EXPECT_EQ(GetStockObject(BLACK_PEN), pen);
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_PALETTE)), OBJ_PAL);
  // 9 is the gap in the numbering between NULL_PEN (8) and OEM_FIXED_FONT (10); the others lie
  // before the first index or after the last.
  for (int bad : {-1, 9, 20, 1000}) EXPECT_EQ(GetStockObject(bad), nullptr) << bad;
}

// ---- Pens ---------------------------------------------------------------------------

TEST(Pens, CreatePenRoundTripsThroughGetObject) {
  // The width goes in as -3 and is read back as 3: the sign is dropped when the pen is made.
  HPEN pen = CreatePen(PS_DASH, -3, RGB(1, 2, 3));
  LOGPEN lp{};
  ASSERT_EQ(GetObjectA(pen, sizeof lp, &lp), 16);
  EXPECT_EQ(lp.lopnStyle, UINT(PS_DASH));
  // A LOGPEN keeps its width in the x of a point; y plays no part here.
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
  EXPECT_EQ(GetObjectA(pen, 15, &lp), 0);  // a pen is only handed out whole
  const LOGPEN given{PS_DOT, {2, 0}, 7};
  HPEN indirect = CreatePenIndirect(&given);
  GetObjectA(indirect, sizeof lp, &lp);
  EXPECT_EQ(lp.lopnStyle, UINT(PS_DOT));
  EXPECT_EQ(CreatePenIndirect(nullptr), nullptr);
  DeleteObject(pen);
  DeleteObject(indirect);
}

// An extended pen reports a structure of variable length: a head of six DWORDs, 24 bytes, then one
// DWORD for each dash. Four dashes make 24 + 16 = 40 bytes, so a caller has to ask for the size
// first.
TEST(Pens, ExtCreatePenKeepsUserStylesAndReportsAnExtLogPen) {
  const LOGBRUSH brush{BS_SOLID, RGB(9, 8, 7), 0};
  const DWORD dashes[] = {6, 2, 1, 2};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, 5, &brush, 4, dashes);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(GetObjectType(pen), OBJ_EXTPEN);
  const int size = GetObjectA(pen, 0, nullptr);
  EXPECT_EQ(size, 24 + 4 * 4);
  // A vector of DWORDs rather than bytes, so that the block is aligned and can be indexed in
  // words.
  std::vector<DWORD> buffer(size / 4);
  ASSERT_EQ(GetObjectA(pen, size, buffer.data()), size);
  EXTLOGPEN elp;
  // Only the head is copied. EXTLOGPEN ends in an array declared with one entry, which stays unset
  // here; the dashes are read from the buffer instead.
  std::memcpy(&elp, buffer.data(), 24);
  EXPECT_EQ(elp.elpPenStyle, DWORD(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT));
  EXPECT_EQ(elp.elpWidth, 5u);
  EXPECT_EQ(elp.elpColor, RGB(9, 8, 7));
  EXPECT_EQ(elp.elpNumEntries, 4u);
  // Words 0 to 5 are the head, so word 6 is the first dash (6) and word 9 the fourth (2).
  EXPECT_EQ(buffer[6], 6u);
  EXPECT_EQ(buffer[9], 2u);
  // An ext pen selects as a pen.
  LoggedDC dc;
  EXPECT_NE(SelectObject(dc.hdc(), pen), nullptr);
  EXPECT_EQ(GetCurrentObject(dc.hdc(), OBJ_PEN), pen);
  // The stock pen goes back in first, so that the DC is not left holding a pen whose handle is
  // gone.
  SelectObject(dc.hdc(), GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

// Each refused call has one thing wrong with it: no brush, an unknown pen type, dashes that are
// all zero, too many dashes, a dash count without dashes, a style of the other pen type, a bad
// hatch or a bad brush style.
TEST(Pens, ExtCreatePenRefusesWhatCannotBeDrawn) {
  const LOGBRUSH solid{BS_SOLID, 0, 0}, badHatch{BS_HATCHED, 0, 9}, badStyle{77, 0, 0};
  // The array many starts with 1 and is zero after that, so it is not refused for being all zeros
  // as the other is: its 17 entries are over GDI's limit of 16.
  const DWORD zeros[] = {0, 0}, many[17] = {1};
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 1, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ExtCreatePen(0x00030000 | PS_SOLID, 1, &solid, 0, nullptr), nullptr);  // no such type
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 1, &solid, 2, zeros), nullptr);
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 1, &solid, 17, many), nullptr);
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 1, &solid, 2, nullptr), nullptr);
  // PS_ALTERNATE belongs to cosmetic pens alone; the same style is accepted below with
  // PS_COSMETIC.
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_ALTERNATE, 1, &solid, 0, nullptr), nullptr);
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 1, &badHatch, 0, nullptr), nullptr);
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 1, &badStyle, 0, nullptr), nullptr);
  HPEN cosmetic = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &solid, 0, nullptr);
  EXPECT_NE(cosmetic, nullptr);
  DeleteObject(cosmetic);
}

// ---- Brushes ------------------------------------------------------------------------

TEST(Brushes, HatchesAreCheckedAndIndirectBrushesDispatchByStyle) {
  // Hatch styles run from 0 to HS_DIAGCROSS, which is 5, so 6 and -1 are the nearest values
  // outside on either side.
  EXPECT_EQ(CreateHatchBrush(6, 0), nullptr);
  EXPECT_EQ(CreateHatchBrush(-1, 0), nullptr);
  HBRUSH cross = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 255));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectA(cross, sizeof lb, &lb), 12);
  EXPECT_EQ(lb.lbStyle, BS_HATCHED);
  EXPECT_EQ(lb.lbHatch, ULONG(HS_DIAGCROSS));
  // For BS_DIBPATTERNPT it is lbHatch that carries the pointer to the packed DIB, and here it is
  // 0, so there is no block to make a brush from.
  const LOGBRUSH hollow{BS_NULL, 123, 0}, weird{BS_DIBPATTERNPT, 0, 0};
  HBRUSH none = CreateBrushIndirect(&hollow);
  GetObjectA(none, sizeof lb, &lb);
  EXPECT_EQ(lb.lbStyle, BS_NULL);
  EXPECT_EQ(CreateBrushIndirect(&weird), nullptr);
  DeleteObject(cross);
  DeleteObject(none);
}

TEST(Brushes, PatternBrushesHoldTheirImage) {
  const WORD rows[2] = {0x8000, 0x4000};  // 2 x 2, one bit per pixel, word-aligned rows
  HBITMAP bm = CreateBitmap(2, 2, 1, 1, rows);
  ASSERT_NE(bm, nullptr);
  HBRUSH brush = CreatePatternBrush(bm);
  ASSERT_NE(brush, nullptr);
  // GetObject does not hand out a pattern's pixels, so the test looks behind the handle at the
  // object itself.
  const gdi::ObjectRef obj = gdi::LookupObject(brush, OBJ_BRUSH);
  // The pattern is dereferenced below, so the test has to end here if there is none.
  ASSERT_TRUE(obj->brush.pattern);
  EXPECT_TRUE(obj->brush.pattern->monochrome);
  EXPECT_EQ(obj->brush.pattern->width, 2);
  EXPECT_EQ(CreatePatternBrush(brush), nullptr);  // not a bitmap
  DeleteObject(brush);
  DeleteObject(bm);
}

// A packed 2 x 1 DIB, 8 bits per pixel, with two colours.
std::vector<std::uint8_t> PackedPaletteDib() {
  BITMAPINFOHEADER h{sizeof h, 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  // 52 bytes: a header of 40, two colours of 4 each, and one row whose two pixels are padded to 4
  // bytes.
  std::vector<std::uint8_t> out(sizeof h + 8 + 4);
  std::memcpy(out.data(), &h, sizeof h);
  // Colours in a DIB are stored blue, green, red, then a reserved byte, so 0, 0, 255, 0 is red.
  const std::uint8_t colours[8] = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green
  std::memcpy(out.data() + sizeof h, colours, 8);
  out[sizeof h + 8] = 1;  // green, red
  out[sizeof h + 9] = 0;
  return out;
}

// The block is 52 bytes, with its two pixel bytes at 48 and 49. Cut by 3 it ends after the first
// of them and is refused; only the padding of the row could be spared.
TEST(Brushes, DibPatternBrushesMeasureAndDecodeTheirBlock) {
  const std::vector<std::uint8_t> dib = PackedPaletteDib();
  HBRUSH brush = CreateDIBPatternBrushSized(dib.data(), dib.size(), DIB_RGB_COLORS);
  ASSERT_NE(brush, nullptr);
  const gdi::ObjectRef obj = gdi::LookupObject(brush, OBJ_BRUSH);
  EXPECT_EQ(obj->brush.packedDib, dib);
  ASSERT_TRUE(obj->brush.pattern);
  // The first pixel has index 1, the green entry. The mask drops the top byte, which is not part
  // of the colour.
  EXPECT_EQ(obj->brush.pattern->pixels[0] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(obj->brush.pattern->pixels[1] & 0xFFFFFF, 0xFF0000u);
  // This call is given no size, so the length of the block can only come from its header.
  HBRUSH pt = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
  EXPECT_NE(pt, nullptr);
  // One byte short of the bits, or a usage GDI does not know: refused.
  EXPECT_EQ(CreateDIBPatternBrushSized(dib.data(), dib.size() - 3, DIB_RGB_COLORS), nullptr);
  // The usage is neither DIB_RGB_COLORS nor DIB_PAL_COLORS, while the block itself is whole.
  EXPECT_EQ(CreateDIBPatternBrushSized(dib.data(), dib.size(), 5), nullptr);
  // Ten bytes do not even hold the 40-byte header, so there is nothing to measure the block by.
  EXPECT_EQ(CreateDIBPatternBrushSized(dib.data(), 10, DIB_RGB_COLORS), nullptr);
  DeleteObject(brush);
  DeleteObject(pt);
}

// ---- Fonts --------------------------------------------------------------------------

TEST(Fonts, AnsiFaceNamesConvertWithTheCharset) {
  // The byte E9 is é in the Western code page that ANSI_CHARSET selects. The name has to become
  // U+00E9 in the wide form and E9 again in the ANSI one, so both directions of the conversion are
  // covered.
  LOGFONTA lf{};
  lf.lfHeight = -20;
  lf.lfCharSet = ANSI_CHARSET;
  std::strcpy(lf.lfFaceName, "Caf\xE9");
  HFONT font = CreateFontIndirectA(&lf);
  LOGFONTW w{};
  ASSERT_EQ(GetObjectW(font, sizeof w, &w), 92);
  EXPECT_EQ(std::u16string(w.lfFaceName), u"Caf\u00E9");
  EXPECT_EQ(w.lfHeight, -20);
  LOGFONTA back{};
  ASSERT_EQ(GetObjectA(font, sizeof back, &back), 60);
  EXPECT_STREQ(back.lfFaceName, "Caf\xE9");
  DeleteObject(font);
}

TEST(Fonts, SymbolFontsKeepTheirNamesReadable) {
  // The symbol set encodes glyphs at U+F0xx; the face name is plain text.
  LOGFONTA lf{};
  lf.lfCharSet = SYMBOL_CHARSET;
  std::strcpy(lf.lfFaceName, "Symbol");
  HFONT font = CreateFontIndirectA(&lf);
  LOGFONTW w{};
  GetObjectW(font, sizeof w, &w);
  // Put through the symbol set, the S (0x53) would come out as U+F053 and no font would be found
  // by that name.
  EXPECT_EQ(std::u16string(w.lfFaceName), u"Symbol");
  LOGFONTA back{};
  GetObjectA(font, sizeof back, &back);
  EXPECT_STREQ(back.lfFaceName, "Symbol");
  EXPECT_EQ(back.lfCharSet, SYMBOL_CHARSET);
  DeleteObject(font);
}

TEST(Fonts, UnterminatedFaceNamesAreCutAtThirtyOne) {
  LOGFONTW w{};
  // All 32 places are filled, so the name has no terminator when it is handed over.
  for (int i = 0; i < LF_FACESIZE; ++i) w.lfFaceName[i] = u'x';
  HFONT font = CreateFontIndirectW(&w);
  LOGFONTA a{};
  GetObjectA(font, sizeof a, &a);
  // The last of the 32 places is kept for the terminator, which leaves 31 characters.
  EXPECT_EQ(std::strlen(a.lfFaceName), 31u);
  // A partial buffer gets the head of the structure.
  LONG height = 99;
  // The height is the first field of the structure, so a buffer of 4 bytes receives just that. The
  // 99 put there beforehand shows that the 0 was really written.
  EXPECT_EQ(GetObjectA(font, sizeof height, &height), int(sizeof height));
  EXPECT_EQ(height, 0);
  DeleteObject(font);
}

TEST(Fonts, ExtendedFontsKeepTheirExtraFields) {
  EXTLOGFONTW elf{};
  elf.elfLogFont.lfHeight = 33;
  elf.elfFullName[0] = u'F';
  HFONT font = CreateFontIndirectExW(&elf);
  const gdi::ObjectRef obj = gdi::LookupObject(font, OBJ_FONT);
  ASSERT_TRUE(obj);
  // This flag tells that the font came with the extended fields; the ordinary part is kept apart
  // from them, in logfont.
  EXPECT_TRUE(obj->font.hasExt);
  EXPECT_EQ(obj->font.logfont.lfHeight, 33);
  EXPECT_EQ(obj->font.ext.elfFullName[0], u'F');
  DeleteObject(font);
}

// ---- Selection and deletion ----------------------------------------------------------

TEST(Selection, ReturnsThePreviousObjectPerKind) {
  LoggedDC dc;
  HDC h = dc.hdc();
  HPEN pen = CreatePen(PS_SOLID, 2, 0);
  HBRUSH brush = CreateSolidBrush(RGB(5, 5, 5));
  // A new DC starts with the stock black pen and white brush, so these are what the first
  // selections hand back.
  EXPECT_EQ(SelectObject(h, pen), GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(h, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(h, GetStockObject(NULL_PEN)), pen);
  EXPECT_EQ(GetCurrentObject(h, OBJ_BRUSH), brush);
  // One logged call for each of the three selections: GetCurrentObject only asks and adds nothing
  // to the log.
  EXPECT_EQ(dc.log().calls.size(), 3u);
  // Palettes have their own call; bitmaps go into memory DCs only.
  HBITMAP bm = CreateBitmap(1, 1, 1, 32, nullptr);
  EXPECT_EQ(SelectObject(h, GetStockObject(DEFAULT_PALETTE)), nullptr);
  EXPECT_EQ(SelectObject(h, bm), nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  // A memory DC holds a bitmap from the start, so there is a previous one to return.
  EXPECT_NE(SelectObject(mem, bm), nullptr);
  EXPECT_EQ(GetCurrentObject(mem, OBJ_BITMAP), bm);
  // The memory DC goes first, so that nothing holds the bitmap when it is deleted. The brush is
  // likewise replaced before its deletion; the pen already was, by NULL_PEN.
  DeleteDC(mem);
  SelectObject(h, GetStockObject(WHITE_BRUSH));
  DeleteObject(pen);
  DeleteObject(brush);
  DeleteObject(bm);
}

// For a region SelectObject does not return the previous object but the kind of the region, a
// small number cast to a handle.
TEST(Selection, ARegionBecomesTheClipAndReturnsItsKind) {
  LoggedDC dc;
  HRGN rgn = CreateRectRgn(0, 0, 10, 10);
  EXPECT_EQ(SelectObject(dc.hdc(), rgn), reinterpret_cast<HGDIOBJ>(std::uintptr_t(SIMPLEREGION)));
  // The clip is optional and is dereferenced below, so it has to be there.
  ASSERT_TRUE(dc.dc().state.clip.has_value());
  EXPECT_TRUE(dc.log().Saw("ExtSelectClipRgn"));
  // The DC holds a copy: changing the region afterwards leaves the clip alone.
  SetRectRgn(rgn, 0, 0, 100, 100);
  // The point (50, 50) is inside the region as enlarged to 100 x 100 but outside the 10 x 10 one
  // that was selected, so it tells a copy from a shared region.
  EXPECT_FALSE(dc.dc().state.clip->Contains(50, 50));
  DeleteObject(rgn);
}

// Deleting a pen ends its handle, not the object: the DC's state keeps the object alive until
// another pen is selected. From then on the DC answers null wherever it would have to name the pen
// by its handle.
TEST(Deletion, ASelectedObjectStaysUsableByTheDcThatHoldsIt) {
  // The second DC never selects the pen, yet it must hear of the deletion too.
  LoggedDC dc, other;
  HPEN pen = CreatePen(PS_SOLID, 4, RGB(200, 0, 0));
  SelectObject(dc.hdc(), pen);
  ASSERT_TRUE(DeleteObject(pen));
  // Every live DC heard of it, before the handle died.
  ASSERT_EQ(dc.log().deleted.size(), 1u);
  EXPECT_EQ(dc.log().deleted[0], pen);
  EXPECT_EQ(other.log().deleted.size(), 1u);
  // The handle is gone, the DC still draws with the pen.
  EXPECT_EQ(GetObjectType(pen), 0u);
  EXPECT_EQ(GetCurrentObject(dc.hdc(), OBJ_PEN), nullptr);
  // Read from the object the DC holds, since the handle no longer leads to it.
  EXPECT_EQ(dc.dc().state.pen->pen.logpen.lopnColor, RGB(200, 0, 0));
  EXPECT_TRUE(LineTo(dc.hdc(), 5, 5));
  // Selecting something else hands back no handle for the deleted pen.
  EXPECT_EQ(SelectObject(dc.hdc(), GetStockObject(BLACK_PEN)), nullptr);
}

// The notice goes to every live DC, however many there are.
TEST(Deletion, EveryLiveDcHearsOfIt) {
  std::array<LoggedDC, 40> dcs;
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_TRUE(DeleteObject(brush));
  for (const LoggedDC& dc : dcs) {
    // Exactly one notice each: none missing and none sent twice. The check also has to come before
    // the first entry is read.
    ASSERT_EQ(dc.log().deleted.size(), 1u);
    EXPECT_EQ(dc.log().deleted[0], brush);
  }
}

// Every object call is tried with four kinds of bad handle: null, a deleted pen, a live DC and a
// number that no call returned. Each has to fail with its own error value, and the screen DC must
// still be in order afterwards.
TEST(Handles, StaleAndForeignObjectHandlesFailSafely) {
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  DeleteObject(pen);
  HDC screen = GetDC(nullptr);
  const std::vector<HGDIOBJ> bad = {nullptr, pen, reinterpret_cast<HGDIOBJ>(screen),
                                    reinterpret_cast<HGDIOBJ>(std::uintptr_t(0x1FFFFFFF))};
  for (HGDIOBJ h : bad) {
    LOGPEN lp{};
    RECT r{};
    EXPECT_EQ(GetObjectA(h, sizeof lp, &lp), 0);
    EXPECT_EQ(SelectObject(screen, h), nullptr);
    EXPECT_FALSE(DeleteObject(h));
    EXPECT_EQ(CombineRgn(h, h, h, RGN_OR), ERROR);
    EXPECT_EQ(GetRgnBox(h, &r), ERROR);
    EXPECT_FALSE(FillRgn(screen, h, GetStockObject(BLACK_BRUSH)));
    // A null region is a valid argument here, since it removes the clip. A pen stands in for it,
    // so that each round passes something that is wrong.
    EXPECT_EQ(SelectClipRgn(screen, h == nullptr ? GetStockObject(BLACK_PEN) : h), ERROR);
  }
  EXPECT_EQ(GetObjectType(pen), 0u);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(screen)), OBJ_DC);  // DCs answer as in GDI
  // A pen is no region and no brush.
  HPEN live = CreatePen(PS_SOLID, 1, 0);
  RECT r{};
  EXPECT_EQ(GetRgnBox(live, &r), ERROR);
  EXPECT_FALSE(FillRgn(screen, CreateRectRgn(0, 0, 1, 1), live));
  DeleteObject(live);
  ReleaseDC(nullptr, screen);
}

// ---- Palettes -----------------------------------------------------------------------

HPALETTE MakePalette(std::initializer_list<PALETTEENTRY> entries) {
  // LOGPALETTE declares room for a single entry, so the block is measured by hand: 4 bytes for
  // version and count, then 4 for each entry. Three entries take 16 bytes.
  std::vector<std::uint8_t> block(4 + 4 * entries.size());
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = WORD(entries.size());
  std::memcpy(lp->palPalEntry, entries.begin(), 4 * entries.size());
  return CreatePalette(lp);
}

// A change of entries is logged by the DC that has the palette selected and not by the bystander.
TEST(Palettes, EntriesChangeWithinTheirBoundsAndSelectedDcsHear) {
  HPALETTE pal = MakePalette({{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0x01}});
  ASSERT_NE(pal, nullptr);
  WORD count = 0;
  // For a palette GetObject gives only the number of entries, as a WORD, hence 2 bytes.
  EXPECT_EQ(GetObjectA(pal, sizeof count, &count), 2);
  EXPECT_EQ(count, 3);
  LoggedDC dc, bystander;
  EXPECT_EQ(SelectPalette(dc.hdc(), pal, FALSE), GetStockObject(DEFAULT_PALETTE));
  const PALETTEENTRY two[2] = {{9, 9, 9, 0}, {8, 8, 8, 0}};
  EXPECT_EQ(SetPaletteEntries(pal, 2, 2, two), 1u);  // only one entry left from index 2
  // Index 3 is just past the last of the three entries, so there is nothing to set.
  EXPECT_EQ(SetPaletteEntries(pal, 3, 1, two), 0u);
  EXPECT_TRUE(dc.log().Saw("SetPaletteEntries"));
  EXPECT_FALSE(bystander.log().Saw("SetPaletteEntries"));
  const gdi::ObjectRef obj = gdi::LookupObject(pal, OBJ_PAL);
  // The one entry that fitted took the first colour given (red 9), not the second.
  EXPECT_EQ(obj->palette.entries[2].peRed, 9);
  ASSERT_TRUE(ResizePalette(pal, 5));
  // The reference was taken before the resize and shows the new size, so the palette is changed in
  // place and not replaced.
  EXPECT_EQ(obj->palette.entries.size(), 5u);
  EXPECT_FALSE(ResizePalette(pal, 0));
  EXPECT_FALSE(ResizePalette(GetStockObject(DEFAULT_PALETTE), 4));
  SelectPalette(dc.hdc(), GetStockObject(DEFAULT_PALETTE), FALSE);
  DeleteObject(pal);
}

// The flag 0x01 is PC_RESERVED. Entry 0 does not have it and keeps its red of 1, although 7 is
// offered; entry 1 has it and goes from 2 to 8.
TEST(Palettes, AnimationChangesOnlyReservedEntries) {
  HPALETTE pal = MakePalette({{1, 1, 1, 0}, {2, 2, 2, 0x01}});
  const PALETTEENTRY next[2] = {{7, 7, 7, 0}, {8, 8, 8, 0x01}};
  ASSERT_TRUE(AnimatePalette(pal, 0, 2, next));
  const gdi::ObjectRef obj = gdi::LookupObject(pal, OBJ_PAL);
  EXPECT_EQ(obj->palette.entries[0].peRed, 1);
  EXPECT_EQ(obj->palette.entries[1].peRed, 8);
  DeleteObject(pal);
}

// The first palette has the right version but no entries, the second an entry but the wrong
// version, so each condition is tested by itself.
TEST(Palettes, CreationNeedsTheVersionAndEntries) {
  LOGPALETTE lp{0x300, 0, {}};
  EXPECT_EQ(CreatePalette(&lp), nullptr);
  lp = {0x200, 1, {{1, 2, 3, 0}}};
  EXPECT_EQ(CreatePalette(&lp), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

// ---- Bitmaps ------------------------------------------------------------------------

TEST(Bitmaps, MonochromeRowsAreWordAlignedAndTopDown) {
  // 3 x 2: row 0 = 1 0 1, row 1 = 0 1 0 (1 is white).
  const WORD rows[2] = {0x00A0, 0x0040};  // bytes A0 00 and 40 00
  HBITMAP bm = CreateBitmap(3, 2, 1, 1, rows);
  ASSERT_NE(bm, nullptr);
  // This reference points into the bitmap object, so it is good only while the bitmap lives; the
  // deletion comes last.
  const gdi::Image& image = gdi::LookupObject(bm, OBJ_BITMAP)->bitmap.image;
  ASSERT_EQ(image.pixels.size(), 6u);
  const std::uint32_t white = 0xFFFFFF;
  EXPECT_EQ(image.pixels[0] & white, white);
  EXPECT_EQ(image.pixels[1] & white, 0u);
  EXPECT_EQ(image.pixels[2] & white, white);
  // Pixels are stored row by row, so index 4 is row 1, column 1 (1 * 3 + 1), the only white pixel
  // of the second row.
  EXPECT_EQ(image.pixels[4] & white, white);
  // Refused in turn: no width, two planes, 3 bits per pixel, and a size of 65536 x 65536, whose
  // 2^32 pixels no longer fit a 32-bit count.
  EXPECT_EQ(CreateBitmap(0, 2, 1, 1, rows), nullptr);
  EXPECT_EQ(CreateBitmap(2, 2, 2, 1, rows), nullptr);
  EXPECT_EQ(CreateBitmap(2, 2, 1, 3, rows), nullptr);
  EXPECT_EQ(CreateBitmap(1 << 16, 1 << 16, 1, 32, nullptr), nullptr);
  DeleteObject(bm);
}

TEST(Bitmaps, DibSectionMemoryIsWhatBlitsAndGetDibitsSee) {
  HDC screen = GetDC(nullptr);
  BITMAPINFO bmi{};
  // The negative height makes the section top-down: its memory starts with the top row.
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bm, nullptr);
  ASSERT_NE(bits, nullptr);
  // Written straight to memory after the bitmap was made, so GetDIBits can only return it if the
  // bitmap uses that same memory.
  static_cast<std::uint32_t*>(bits)[1] = 0x00123456;  // top row, second pixel

  BITMAPINFO query{};
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no buffer for the pixels, the call fills in the header instead.
  EXPECT_EQ(GetDIBits(screen, bm, 0, 2, nullptr, &query, DIB_RGB_COLORS), 2);
  EXPECT_EQ(query.bmiHeader.biWidth, 2);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);
  // Bottom-up read: scan line 1 is the top row.
  std::uint32_t out[4] = {};
  // A positive height asks for the rows bottom-up, the reverse of how the section stores them.
  query.bmiHeader.biHeight = 2;
  EXPECT_EQ(GetDIBits(screen, bm, 1, 1, out, &query, DIB_RGB_COLORS), 1);
  EXPECT_EQ(out[1] & 0xFFFFFF, 0x123456u);

  // A layout the section cannot hand out as its memory is refused when memory is asked for.
  bmi.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // The same 24-bit layout is accepted when no pointer to the memory is asked for.
  HBITMAP plain = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  EXPECT_NE(plain, nullptr);
  DeleteObject(plain);
  DeleteObject(bm);
  ReleaseDC(nullptr, screen);
}

// ---- Region handles -----------------------------------------------------------------

TEST(RegionHandles, RegionDataRoundTripsThroughExtCreateRegion) {
  // The two squares overlap, and their union splits into three bands: x 0 to 10 for y 0 to 5, x 0
  // to 20 for y 5 to 10, and x 5 to 20 for y 10 to 20. That is where the 3 rectangles below come
  // from.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 20, 20), both = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
  const DWORD size = GetRegionData(both, 0, nullptr);
  EXPECT_EQ(size, DWORD(sizeof(RGNDATAHEADER) + 3 * sizeof(RECTL)));
  std::vector<std::uint8_t> block(size);
  auto* data = reinterpret_cast<RGNDATA*>(block.data());
  // One byte too few gives 0 and not a part of the data.
  EXPECT_EQ(GetRegionData(both, size - 1, data), 0u);
  ASSERT_EQ(GetRegionData(both, size, data), size);
  EXPECT_EQ(data->rdh.iType, RDH_RECTANGLES);
  EXPECT_EQ(data->rdh.nCount, 3u);
  EXPECT_EQ(data->rdh.rcBound.right, 20);
  HRGN copy = ExtCreateRegion(nullptr, size, data);
  ASSERT_NE(copy, nullptr);
  HRGN diff = CreateRectRgn(0, 0, 0, 0);
  // The exclusive or of two equal regions is empty, which compares every rectangle at once.
  EXPECT_EQ(CombineRgn(diff, copy, both, RGN_XOR), NULLREGION);
  // A count that does not fit the size given is refused.
  data->rdh.nCount = 4;
  EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
  EXPECT_EQ(ExtCreateRegion(nullptr, 16, data), nullptr);  // not even a header
  data->rdh.nCount = 0xFFFFFFFF;                             // a count whose bytes overflow 32 bits
  // In 32 bits, 0xFFFFFFFF rectangles of 16 bytes wrap to 0xFFFFFFF0, and the 32-byte header
  // brings that to 16, which would seem to fit the size given.
  EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
  // The true count goes back in, so that the type is the only thing wrong in the next call.
  data->rdh.nCount = 3;
  data->rdh.iType = 2;
  EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
  for (HRGN r : {a, b, both, copy, diff}) DeleteObject(r);
}

TEST(RegionHandles, ExtCreateRegionAppliesTheTransform) {
  // A header directly followed by its one rectangle, laid out as RGNDATA is, so it can be passed
  // as one.
  struct {
    RGNDATAHEADER rdh;
    RECTL rect;
  } block{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 1, 16, {}}, {0, 0, 10, 4}};
  // With x' = m11 x + m21 y + dx and y' = m12 x + m22 y + dy, the turn maps (x, y) to (-y, x): the
  // 10 x 4 rectangle covers x -4 to 0 and y 0 to 10. The scale gives x 2 * 0 + 1 = 1 to 2 * 10 + 1
  // = 21, and a bottom of 3 * 4 + 1 = 13.
  const XFORM turn{0, 1, -1, 0, 0, 0}, scale{2, 0, 0, 3, 1, 1};
  HRGN turned = ExtCreateRegion(&turn, sizeof block, reinterpret_cast<const RGNDATA*>(&block));
  HRGN scaled = ExtCreateRegion(&scale, sizeof block, reinterpret_cast<const RGNDATA*>(&block));
  RECT box{};
  EXPECT_EQ(GetRgnBox(turned, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, -4);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(box.bottom, 10);
  EXPECT_EQ(GetRgnBox(scaled, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.right, 21);
  EXPECT_EQ(box.bottom, 13);
  DeleteObject(turned);
  DeleteObject(scaled);
}

TEST(RegionHandles, ShapesOffsetsAndPointTests) {
  HRGN r = CreateRectRgn(10, 10, 0, 0);  // corners in any order
  EXPECT_TRUE(PtInRegion(r, 0, 0));
  // The right edge is not part of a region: x = 10 is already outside of 0 to 10.
  EXPECT_FALSE(PtInRegion(r, 10, 5));
  EXPECT_EQ(OffsetRgn(r, 5, 0), SIMPLEREGION);
  // Moved by 5, the region covers x 5 to 15, so 14 is now inside.
  EXPECT_TRUE(PtInRegion(r, 14, 5));
  EXPECT_TRUE(SetRectRgn(r, 0, 0, 0, 0));
  // Filled with ones, so that the zero read below must have been written by the call.
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(GetRgnBox(r, &box), NULLREGION);
  EXPECT_EQ(box.right, 0);
  const POINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  HRGN poly = CreatePolygonRgn(tri, 3, ALTERNATE);
  // The long side of the triangle runs along x + y = 10: (2, 2) lies within it and (8, 8) beyond
  // it.
  EXPECT_TRUE(PtInRegion(poly, 2, 2));
  EXPECT_FALSE(PtInRegion(poly, 8, 8));
  // A single point encloses nothing, and 3 is neither ALTERNATE nor WINDING.
  EXPECT_EQ(CreatePolygonRgn(tri, 1, ALTERNATE), nullptr);
  EXPECT_EQ(CreatePolygonRgn(tri, 3, 3), nullptr);
  HRGN ellipse = CreateEllipticRgn(0, 0, 20, 20);
  EXPECT_TRUE(PtInRegion(ellipse, 10, 10));
  // Inside the bounding box but not the circle: (1, 1) is about 12.7 from the centre, and the
  // radius is 10.
  EXPECT_FALSE(PtInRegion(ellipse, 1, 1));
  // RGN_COPY needs only the first source, so a null second one is accepted; RGN_AND needs both and
  // fails. Mode 6 is one past RGN_COPY, the last there is.
  EXPECT_EQ(CombineRgn(r, ellipse, nullptr, RGN_COPY), COMPLEXREGION);
  EXPECT_EQ(CombineRgn(r, ellipse, nullptr, RGN_AND), ERROR);
  EXPECT_EQ(CombineRgn(r, ellipse, ellipse, 6), ERROR);
  for (HRGN h : {r, poly, ellipse}) DeleteObject(h);
}

}  // namespace
