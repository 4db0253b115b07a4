// Playing WMF records: each record becomes the API calls it stands for on
// the target DC. Objects go into the lowest free slot of the handle table;
// select and delete records name slots.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi/codepage.h"
#include "platform/gdi/damage.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/wmf/wmf_dib.h"
#include "platform/gdi/wmf/wmf_format.h"
#include "platform/gdi/wmf/wmf_player.h"
#include "platform/gdi/wmf/wmf_store.h"

namespace gdi {
namespace {

// What an empty slot would break: a create record whose object cannot be made
// still takes its slot (with a harmless stand-in), so the slot numbers of the
// records after it keep meaning what their writer meant.
HGDIOBJ StandIn(WORD function) {
  // The replacement has the same type as the object the record failed to give, so a later select
  // record still changes the pen, font, palette or brush it was meant to change. The null pen and
  // null brush then draw nothing.
  switch (function) {
    case META_CREATEPENINDIRECT: return GetStockObject(NULL_PEN);
    case META_CREATEFONTINDIRECT: return GetStockObject(SYSTEM_FONT);
    case META_CREATEPALETTE: return GetStockObject(DEFAULT_PALETTE);
    // GDI has no stock region, so this one is a new empty region that the table owns like any
    // other created object.
    case META_CREATEREGION: return CreateRectRgn(0, 0, 0, 0);
    default: return GetStockObject(NULL_BRUSH);
  }
}

// Used just to decode the face name: SYMBOL_CHARSET describes a font's glyphs, not the text its
// name is written in.
BYTE FaceNameCharset(BYTE charset) { return charset == SYMBOL_CHARSET ? ANSI_CHARSET : charset; }

// String of `count` bytes padded to a whole word.
std::size_t PaddedWords(std::size_t count) { return (count + 1) / 2; }

}  // namespace

// One record being played: the target, the walk's object table and the
// record, with the readers and the steps the decoders share.
class WmfPlayback {
 public:
  // Without a table the handle count becomes 0 whatever the caller passed, so Slot and AddObject
  // never touch the null pointer. The view is held by reference and must outlive this object.
  WmfPlayback(HDC hdc, HANDLETABLE* table, UINT handles, const WmfRecordView& r)
      : hdc_(hdc), table_(table), handles_(table ? handles : 0), r_(r) {}

  RecordPlay Play();

  HDC dc() const { return hdc_; }
  const WmfRecordView& record() const { return r_; }
  SHORT S(std::size_t i) const { return r_.Short(i); }
  WORD W(std::size_t i) const { return r_.Word(i); }
  DWORD D(std::size_t i) const { return r_.Dword(i); }
  const std::uint8_t* Bytes(std::size_t offset) const { return r_.Params() + offset; }
  // A number past the table reads as null, just like a free slot, so callers need a single check
  // for both.
  HGDIOBJ Slot(WORD index) const { return index < handles_ ? table_->objectHandle[index] : nullptr; }

  // A create record's object goes into the lowest free slot; one that could
  // not be made (null) takes its slot all the same, as a stand-in.
  BOOL Keep(HGDIOBJ made) { return AddObject(made ? made : StandIn(r_.Function())); }
  HGDIOBJ MakeRegion();
  HGDIOBJ MakePatternBrush16();
  // The callback is a plain function pointer and cannot capture, so it receives the playback as
  // its third argument to read further parameters. The region it gets is deleted once it returns.
  BOOL WithDeviceRegion(WORD index, BOOL (*use)(HDC, HRGN, const WmfPlayback&));
  BOOL Select(WORD index);
  BOOL Delete(WORD index);
  BOOL TextOut();
  BOOL ExtTextOut();
  BOOL Poly(bool polygon);
  BOOL PolyPolygon();
  // dibOffset counts bytes from the first parameter to the DIB and is used only when the record
  // has a source.
  BOOL DibBlit(bool stretch, std::size_t dibOffset);
  BOOL Bitmap16Blit(bool stretch);
  BOOL StretchDib();
  BOOL SetDibToDev();
  BOOL PaletteEntries(bool animate);

 private:
  BOOL AddObject(HGDIOBJ object);
  BOOL DrawDib(int x, int y, int w, int h, int xs, int ys, int ws, int hs, const std::uint8_t* dib,
               std::size_t dibSize, UINT usage, DWORD rop);
  // The high byte of the function number gives the parameter words of the form without a source.
  // META_DIBBITBLT is 0x0940, so a record of 9 + 3 = 12 words has no bitmap, and a longer one has.
  bool WithoutSource() const { return r_.Words() == DWORD(r_.Function() >> 8) + kWmfRecordHeaderWords; }

  HDC hdc_;
  HANDLETABLE* table_;
  UINT handles_;
  const WmfRecordView& r_;
};

// Takes ownership of the object: it ends up either in the table or deleted. Null gets here only if
// even the replacement could not be made.
BOOL WmfPlayback::AddObject(HGDIOBJ object) {
  if (!object) return FALSE;
  // The search must start at 0, because later records name slots by the numbers this rule
  // produces. With slots 0 and 2 in use the next object goes to 1.
  for (UINT i = 0; i < handles_; ++i) {
    if (!table_->objectHandle[i]) {
      table_->objectHandle[i] = object;
      return TRUE;
    }
  }
  // A run without a table also ends here, so objects made while merely checking records are
  // released at once, and the record counts as failed, not damaged.
  DeleteObject(object);  // no room: the table was sized too small for the picture
  return FALSE;
}

// BITMAP16 header (14 bytes with its unused bits pointer), 18 reserved bytes,
// then the rows.
HGDIOBJ WmfPlayback::MakePatternBrush16() {
  // 14 + 18 bytes. The table's minimum of 19 words leaves 16 parameter words, exactly these 32
  // bytes, so the subtraction below cannot wrap; Play has checked that size before this runs.
  constexpr std::size_t kBitsAt = 32;
  // Four words give type, width, height and row bytes; planes and bits per pixel are the single
  // bytes 8 and 9.
  Bitmap16Header h{S(0), S(1), S(2), S(3), Bytes(8)[0], Bytes(8)[1]};
  auto dib = Bitmap16ToDib(h, Bytes(kBitsAt), r_.ParamBytes() - kBitsAt);
  return dib ? CreateDIBPatternBrushSized(dib->data(), dib->size(), DIB_RGB_COLORS) : nullptr;
}

// Region object: next-in-chain, type, count, size, scan count, max scan,
// bounding box, then scans of (count, top, bottom, count x-coordinates, count).
HGDIOBJ WmfPlayback::MakeRegion() {
  // Counted in words: the fixed part takes words 0 to 10, with the scan count in word 5 and the
  // bounding box in words 7 to 10.
  constexpr std::size_t kScansAt = 11;
  WORD scans = W(5);
  std::vector<RECTL> rects;
  std::size_t at = kScansAt;
  for (WORD s = 0; s < scans; ++s) {
    // Three words must be there before count, top and bottom can be trusted. Running out of record
    // here also marks it as damaged, while Keep still fills the slot.
    if (!r_.HasParamBytes(at * 2, 6)) return nullptr;
    WORD coordinates = W(at);
    SHORT top = S(at + 1), bottom = S(at + 2);
    // The x-coordinates come in left/right pairs, so an odd count cannot be read. The + 1 covers
    // the count repeated after them.
    if (coordinates % 2 || !r_.HasParamBytes((at + 3) * 2, (std::size_t(coordinates) + 1) * 2)) return nullptr;
    for (WORD c = 0; c < coordinates; c += 2) {
      SHORT left = S(at + 3 + c), right = S(at + 4 + c);
      // Empty or inverted spans cover no pixels and are left out; a region whose spans are all
      // dropped becomes an empty region.
      if (left < right && top < bottom) rects.push_back({left, top, right, bottom});
    }
    // Skips count, top, bottom, the coordinates and the closing count: a scan at word 11 with 2
    // coordinates is followed by one at word 17.
    at += 4 + std::size_t(coordinates);
  }
  std::vector<std::uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECTL));
  RGNDATAHEADER header{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()),
                       DWORD(rects.size() * sizeof(RECTL)), {S(7), S(8), S(9), S(10)}};
  std::memcpy(data.data(), &header, sizeof header);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!rects.empty()) std::memcpy(data.data() + sizeof header, rects.data(), rects.size() * sizeof(RECTL));
  return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

// WMF regions are in the picture's logical units; the region calls take
// device units, so the region is mapped through the DC's transform first.
BOOL WmfPlayback::WithDeviceRegion(WORD index, BOOL (*use)(HDC, HRGN, const WmfPlayback&)) {
  HGDIOBJ logical = Slot(index);
  // Also turns away a free slot or a number outside the table, since a null handle has no object
  // type.
  if (GetObjectType(logical) != OBJ_REGION) return FALSE;
  // The first call only asks for the size in bytes; the second fills the buffer.
  DWORD size = GetRegionData(logical, 0, nullptr);
  if (size < sizeof(RGNDATAHEADER)) return FALSE;
  std::vector<std::uint8_t> data(size);
  if (!GetRegionData(logical, size, reinterpret_cast<RGNDATA*>(data.data()))) return FALSE;
  RGNDATAHEADER header;
  std::memcpy(&header, data.data(), sizeof header);
  // The count in the header is capped by what the buffer holds, so the loop stays inside it.
  std::size_t count = std::min<std::size_t>(header.nCount, (size - sizeof header) / sizeof(RECTL));
  auto* rects = reinterpret_cast<RECTL*>(data.data() + sizeof header);
  for (std::size_t i = 0; i < count; ++i) {
    POINT corners[2] = {{rects[i].left, rects[i].top}, {rects[i].right, rects[i].bottom}};
    LPtoDP(hdc_, corners, 2);
    // The mapping may flip an axis, so the corners are sorted again. With y negated, top 20 and
    // bottom 40 become -20 and -40, and the device rectangle runs from -40 to -20.
    rects[i] = {std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
                std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)};
  }
  HRGN device = ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data()));
  if (!device) return FALSE;
  BOOL ok = use(hdc_, device, *this);
  // The device region is temporary. Deleting it is fine even after SelectClipRgn, which works with
  // a copy.
  DeleteObject(device);
  return ok;
}

BOOL WmfPlayback::Select(WORD index) {
  HGDIOBJ object = Slot(index);
  // A region in a slot is not selected like a pen or brush: it becomes the clip region, after
  // mapping to device units.
  if (GetObjectType(object) == OBJ_REGION)
    return WithDeviceRegion(index, [](HDC dc, HRGN rgn, const WmfPlayback&) { return BOOL(SelectClipRgn(dc, rgn) != ERROR); });
  return object && SelectObject(hdc_, object) ? TRUE : FALSE;
}

BOOL WmfPlayback::Delete(WORD index) {
  HGDIOBJ object = Slot(index);
  if (!object) return FALSE;
  // The slot is cleared so that the next create record can reuse it, and so that the cleanup in
  // EnumMetaFile does not delete the object a second time.
  table_->objectHandle[index] = nullptr;
  DeleteObject(object);
  return TRUE;
}

BOOL WmfPlayback::TextOut() {
  std::size_t count = W(0);
  // Index of the word after the string, where y and then x are stored. For 5 characters the string
  // fills words 1 to 3, y is word 4 and x word 5, so 6 parameter words are needed.
  std::size_t words = 1 + PaddedWords(count);
  if (!r_.HasParamWords(words + 2)) return FALSE;
  return TextOutA(hdc_, S(words + 1), S(words), reinterpret_cast<const char*>(Bytes(2)), int(count));
}

BOOL WmfPlayback::ExtTextOut() {
  SHORT y = S(0), x = S(1);
  std::size_t count = W(2);
  UINT options = W(3);
  std::size_t at = 4;
  RECT rect{};
  const RECT* rectArg = nullptr;
  // The rectangle is in the record only when one of these options is set; otherwise the string
  // starts right at word 4.
  if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
    if (!r_.HasParamWords(at + 4)) return FALSE;
    rect = {S(at), S(at + 1), S(at + 2), S(at + 3)};
    rectArg = &rect;
    at += 4;
  }
  if (!r_.HasParamWords(at + PaddedWords(count))) return FALSE;
  const char* text = reinterpret_cast<const char*>(Bytes(at * 2));
  at += PaddedWords(count);
  std::vector<INT> dx;
  // The advances are optional, so their absence is tested with ParamWords and does not mark the
  // record as damaged. A partial list is ignored as a whole. With 3 characters and no rectangle
  // they start at word 6 and need 9 parameter words.
  if (count && r_.ParamWords() >= at + count) {
    dx.resize(count);
    for (std::size_t i = 0; i < count; ++i) dx[i] = S(at + i);
  }
  // With the flag left on, ExtTextOutA would expect a pair of values per character and read past
  // the end of dx.
  options &= ~ETO_PDY;  // 16-bit advances carry no vertical part
  return ExtTextOutA(hdc_, x, y, options, rectArg, text, UINT(count), dx.empty() ? nullptr : dx.data());
}

BOOL WmfPlayback::Poly(bool polygon) {
  std::size_t count = W(0);
  // One count word, then x and y for each point: 3 points need 7 words. This check comes before
  // the allocation and the reads.
  if (!r_.HasParamWords(1 + 2 * count)) return FALSE;
  std::vector<POINT> points(count);
  for (std::size_t i = 0; i < count; ++i) points[i] = {S(1 + 2 * i), S(2 + 2 * i)};
  return polygon ? Polygon(hdc_, points.data(), int(count)) : Polyline(hdc_, points.data(), int(count));
}

BOOL WmfPlayback::PolyPolygon() {
  std::size_t polys = W(0);
  if (!r_.HasParamWords(1 + polys)) return FALSE;
  std::vector<INT> counts(polys);
  std::size_t total = 0;
  // Adds up the points of all polygons, empty ones included, because their counts also decide
  // where the later points start.
  for (std::size_t i = 0; i < polys; ++i) total += counts[i] = W(1 + i);
  std::size_t at = 1 + polys;
  if (!r_.HasParamWords(at + 2 * total)) return FALSE;  // the counts must add up inside the record
  // Some writers store empty polygons between the others (a glyph outline
  // with a figure of no points): GDI refuses the whole call for them, but
  // they stand for nothing, so the other polygons are drawn without them.
  std::vector<POINT> points;
  std::vector<INT> drawn;
  // p is the first point of polygon i and moves on in the loop header, so a skipped polygon still
  // advances it. Counts of 4, 1 and 3 start at points 0, 4 and 5, and the single point is passed
  // over.
  for (std::size_t i = 0, p = 0; i < polys; p += std::size_t(counts[i]), ++i) {
    if (counts[i] < 2) continue;
    drawn.push_back(counts[i]);
    for (std::size_t k = p; k < p + std::size_t(counts[i]); ++k) points.push_back({S(at + 2 * k), S(at + 2 * k + 1)});
  }
  // With no polygon left there is nothing to draw: the record counts as failed, not damaged.
  if (drawn.empty()) return FALSE;
  return ::PolyPolygon(hdc_, points.data(), drawn.data(), int(drawn.size()));
}

BOOL WmfPlayback::DrawDib(int x, int y, int w, int h, int xs, int ys, int ws, int hs, const std::uint8_t* dib,
                           std::size_t dibSize, UINT usage, DWORD rop) {
  // A DIB that cannot be read makes the record fail without marking it as damaged; only the size
  // checks of the view do that.
  const std::optional<Dib> packed = ReadPackedDib({dib, dibSize}, usage);
  return packed && StretchDIBits(hdc_, x, y, w, h, xs, ys, ws, hs, *packed, rop) != 0;
}

// Blits with a DIB source: raster operation, [source size], source origin,
// destination size and origin, then the DIB. Without a source the record
// holds one reserved word instead and is a pattern blit.
BOOL WmfPlayback::DibBlit(bool stretch, std::size_t dibOffset) {
  DWORD rop = D(0);
  std::size_t i = 2;
  SHORT hs = 0, ws = 0;
  if (stretch) {
    hs = S(i++);
    ws = S(i++);
  }
  // Each declarator is complete before the next begins, so the two increments run in order: y
  // first, then x.
  SHORT ys = S(i++), xs = S(i++);
  // Tested once i is past the source origin. In the form without stretching, word 4 is then the
  // reserved one and words 5 to 8 hold height, width, y and x.
  if (WithoutSource()) {
    ++i;  // reserved
    SHORT h = S(i), w = S(i + 1), y = S(i + 2), x = S(i + 3);
    return PatBlt(hdc_, x, y, w, h, rop);
  }
  SHORT h = S(i), w = S(i + 1), y = S(i + 2), x = S(i + 3);
  // A plain blit stores no source size; it equals the destination size.
  if (!stretch) {
    ws = w;
    hs = h;
  }
  // Makes sure the subtraction in the next line cannot wrap round to a huge DIB size.
  if (!r_.HasParamBytes(0, dibOffset)) return FALSE;
  return DrawDib(x, y, w, h, xs, ys, ws, hs, Bytes(dibOffset), r_.ParamBytes() - dibOffset, DIB_RGB_COLORS, rop);
}

// The old blits carry a BITMAP16: header of 10 bytes, then the rows.
BOOL WmfPlayback::Bitmap16Blit(bool stretch) {
  // Both record families share the layout without a source, so DibBlit can play it. It returns
  // after its PatBlt, and the offset 0 is never used.
  if (WithoutSource()) return DibBlit(stretch, 0);
  // The fixed parameters take 8 words, or 10 with the source size. Half of this is the word index
  // at which the bitmap header starts.
  std::size_t at = stretch ? 20 : 16;
  if (!r_.HasParamBytes(at, 10)) return FALSE;
  std::size_t w = at / 2;
  Bitmap16Header h{S(w), S(w + 1), S(w + 2), S(w + 3), Bytes(at + 8)[0], Bytes(at + 8)[1]};
  auto dib = Bitmap16ToDib(h, Bytes(at + 10), r_.ParamBytes() - at - 10);
  if (!dib) return FALSE;
  DWORD rop = D(0);
  if (stretch)
    return DrawDib(S(9), S(8), S(7), S(6), S(5), S(4), S(3), S(2), dib->data(), dib->size(), DIB_RGB_COLORS, rop);
  // Width and height, words 5 and 4, are passed twice, as destination and as source size.
  return DrawDib(S(7), S(6), S(5), S(4), S(3), S(2), S(5), S(4), dib->data(), dib->size(), DIB_RGB_COLORS, rop);
}

BOOL WmfPlayback::StretchDib() {
  // 11 words: raster operation in 0 and 1, colour usage in 2, then source height, width, y and x,
  // and destination height, width, y and x.
  constexpr std::size_t kDibAt = 22;
  if (!r_.HasParamBytes(0, kDibAt)) return FALSE;
  return DrawDib(S(10), S(9), S(8), S(7), S(6), S(5), S(4), S(3), Bytes(kDibAt), r_.ParamBytes() - kDibAt, W(2), D(0));
}

BOOL WmfPlayback::SetDibToDev() {
  constexpr std::size_t kDibAt = 18;
  if (!r_.HasParamBytes(0, kDibAt)) return FALSE;
  const UINT usage = W(0), scanLines = W(1);
  if (scanLines == 0) return FALSE;
  // The scan line count goes to the reader as well, since such a record may carry just a band of
  // the picture's rows.
  const std::optional<Dib> dib = ReadPackedDib({Bytes(kDibAt), r_.ParamBytes() - kDibAt}, usage, int(scanLines));
  // A negative width or height is raised to 0 first; cast directly to DWORD, -1 would become
  // 4294967295.
  return dib && SetDIBitsToDevice(hdc_, S(8), S(7), DWORD(std::max<SHORT>(S(6), 0)), DWORD(std::max<SHORT>(S(5), 0)),
                                  S(4), S(3), W(2), scanLines, *dib) != 0;
}

BOOL WmfPlayback::PaletteEntries(bool animate) {
  WORD start = W(0), count = W(1);
  if (!r_.HasParamBytes(4, std::size_t(count) * 4)) return FALSE;
  std::vector<PALETTEENTRY> entries(count);
  if (count) std::memcpy(entries.data(), Bytes(4), std::size_t(count) * 4);
  // These records name no slot: they change the palette currently selected into the DC.
  HPALETTE palette = GetCurrentObject(hdc_, OBJ_PAL);
  if (animate) return AnimatePalette(palette, start, count, entries.data());
  return SetPaletteEntries(palette, start, count, entries.data()) != 0;
}

namespace wmf_play {

BOOL SetBkColor(WmfPlayback& p) { return ::SetBkColor(p.dc(), p.D(0)) != CLR_INVALID; }
BOOL SetBkMode(WmfPlayback& p) { return ::SetBkMode(p.dc(), p.W(0)) != 0; }
BOOL SetMapMode(WmfPlayback& p) { return ::SetMapMode(p.dc(), p.W(0)) != 0; }
BOOL SetRop2(WmfPlayback& p) { return ::SetROP2(p.dc(), p.W(0)) != 0; }
// The 3-word minimum allows a record without the mode word; it then means 1, ABSOLUTE.
BOOL SetRelAbs(WmfPlayback& p) { return ::SetRelAbs(p.dc(), p.record().ParamWords() ? p.W(0) : 1) != 0; }
BOOL SetPolyFillMode(WmfPlayback& p) { return ::SetPolyFillMode(p.dc(), p.W(0)) != 0; }
BOOL SetStretchBltMode(WmfPlayback& p) { return ::SetStretchBltMode(p.dc(), p.W(0)) != 0; }
BOOL SetTextCharExtra(WmfPlayback& p) {
  ::SetTextCharacterExtra(p.dc(), p.S(0));
  // The call's result is not looked at, so a whole record of this kind counts as played.
  return TRUE;
}
BOOL SetTextColor(WmfPlayback& p) { return ::SetTextColor(p.dc(), p.D(0)) != CLR_INVALID; }
BOOL SetTextJustification(WmfPlayback& p) { return ::SetTextJustification(p.dc(), p.S(1), p.S(0)); }
// Like most records here, this one stores its arguments in the reverse order of the API call: y is
// word 0 and x is word 1.
BOOL SetWindowOrg(WmfPlayback& p) { return ::SetWindowOrgEx(p.dc(), p.S(1), p.S(0), nullptr); }
BOOL SetWindowExt(WmfPlayback& p) { return ::SetWindowExtEx(p.dc(), p.S(1), p.S(0), nullptr); }
BOOL SetViewportOrg(WmfPlayback& p) { return ::SetViewportOrgEx(p.dc(), p.S(1), p.S(0), nullptr); }
BOOL SetViewportExt(WmfPlayback& p) { return ::SetViewportExtEx(p.dc(), p.S(1), p.S(0), nullptr); }
BOOL OffsetWindowOrg(WmfPlayback& p) { return ::OffsetWindowOrgEx(p.dc(), p.S(1), p.S(0), nullptr); }
BOOL OffsetViewportOrg(WmfPlayback& p) { return ::OffsetViewportOrgEx(p.dc(), p.S(1), p.S(0), nullptr); }
// Words 3 and 2 are the x multiplier and divisor, words 1 and 0 those for y.
BOOL ScaleWindowExt(WmfPlayback& p) { return ::ScaleWindowExtEx(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0), nullptr); }
BOOL ScaleViewportExt(WmfPlayback& p) {
  return ::ScaleViewportExtEx(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0), nullptr);
}
BOOL LineTo(WmfPlayback& p) { return ::LineTo(p.dc(), p.S(1), p.S(0)); }
BOOL MoveTo(WmfPlayback& p) { return ::MoveToEx(p.dc(), p.S(1), p.S(0), nullptr); }
// Read backwards, words 3, 2, 1 and 0 are left, top, right and bottom.
BOOL ExcludeClipRect(WmfPlayback& p) { return ::ExcludeClipRect(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0)) != ERROR; }
BOOL IntersectClipRect(WmfPlayback& p) {
  return ::IntersectClipRect(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0)) != ERROR;
}
BOOL Arc(WmfPlayback& p) { return ::Arc(p.dc(), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL Chord(WmfPlayback& p) { return ::Chord(p.dc(), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL Pie(WmfPlayback& p) { return ::Pie(p.dc(), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL Ellipse(WmfPlayback& p) { return ::Ellipse(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL Rectangle(WmfPlayback& p) { return ::Rectangle(p.dc(), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL RoundRect(WmfPlayback& p) { return ::RoundRect(p.dc(), p.S(5), p.S(4), p.S(3), p.S(2), p.S(1), p.S(0)); }
BOOL FloodFill(WmfPlayback& p) { return ::FloodFill(p.dc(), p.S(3), p.S(2), p.D(0)); }
// The fill mode comes first, so the colour sits in words 1 and 2 and moves y and x to words 3 and
// 4. FloodFill has no mode word and starts with the colour.
BOOL ExtFloodFill(WmfPlayback& p) { return ::ExtFloodFill(p.dc(), p.S(4), p.S(3), p.D(1), p.W(0)); }
BOOL PatBlt(WmfPlayback& p) { return ::PatBlt(p.dc(), p.S(5), p.S(4), p.S(3), p.S(2), p.D(0)); }
BOOL SaveDC(WmfPlayback& p) { return ::SaveDC(p.dc()) != 0; }
// Must be read as signed: a negative level counts back from the latest save, -1 being the last
// one.
BOOL RestoreDC(WmfPlayback& p) { return ::RestoreDC(p.dc(), p.S(0)); }
BOOL SetPixel(WmfPlayback& p) {
  ::SetPixel(p.dc(), p.S(3), p.S(2), p.D(0));
  return TRUE;
}
BOOL OffsetClipRgn(WmfPlayback& p) { return ::OffsetClipRgn(p.dc(), p.S(1), p.S(0)) != ERROR; }
BOOL TextOut(WmfPlayback& p) { return p.TextOut(); }
BOOL ExtTextOut(WmfPlayback& p) { return p.ExtTextOut(); }
BOOL BitBlt(WmfPlayback& p) { return p.Bitmap16Blit(false); }
BOOL StretchBlt(WmfPlayback& p) { return p.Bitmap16Blit(true); }
// 16 bytes are the 8 fixed words before the DIB; the stretching form below has two more for the
// source size, hence 20.
BOOL DibBitBlt(WmfPlayback& p) { return p.DibBlit(false, 16); }
BOOL DibStretchBlt(WmfPlayback& p) { return p.DibBlit(true, 20); }
BOOL StretchDib(WmfPlayback& p) { return p.StretchDib(); }
BOOL SetDibToDev(WmfPlayback& p) { return p.SetDibToDev(); }
BOOL Polygon(WmfPlayback& p) { return p.Poly(true); }
BOOL Polyline(WmfPlayback& p) { return p.Poly(false); }
BOOL PolyPolygon(WmfPlayback& p) { return p.PolyPolygon(); }
BOOL FillRegion(WmfPlayback& p) {
  // Word 0 names the region's slot and word 1 the brush's.
  return p.WithDeviceRegion(p.W(0), [](HDC d, HRGN rgn, const WmfPlayback& q) { return ::FillRgn(d, rgn, q.Slot(q.W(1))); });
}
BOOL FrameRegion(WmfPlayback& p) {
  return p.WithDeviceRegion(p.W(0), [](HDC d, HRGN rgn, const WmfPlayback& q) {
    return ::FrameRgn(d, rgn, q.Slot(q.W(1)), q.S(3), q.S(2));
  });
}
BOOL InvertRegion(WmfPlayback& p) {
  return p.WithDeviceRegion(p.W(0), [](HDC d, HRGN rgn, const WmfPlayback&) { return ::InvertRgn(d, rgn); });
}
BOOL PaintRegion(WmfPlayback& p) {
  return p.WithDeviceRegion(p.W(0), [](HDC d, HRGN rgn, const WmfPlayback&) { return ::PaintRgn(d, rgn); });
}
BOOL SelectClipRegion(WmfPlayback& p) {
  // A slot without a region lifts the clip: how "no clip region" is written.
  if (::GetObjectType(p.Slot(p.W(0))) != OBJ_REGION) return ::SelectClipRgn(p.dc(), nullptr) != ERROR;
  return p.Select(p.W(0));
}
BOOL SelectObject(WmfPlayback& p) { return p.Select(p.W(0)); }
BOOL DeleteObject(WmfPlayback& p) { return p.Delete(p.W(0)); }
BOOL SetTextAlign(WmfPlayback& p) { return ::SetTextAlign(p.dc(), p.W(0)) != GDI_ERROR; }
BOOL SetMapperFlags(WmfPlayback& p) {
  ::SetMapperFlags(p.dc(), p.D(0));
  return TRUE;
}
BOOL SelectPalette(WmfPlayback& p) { return ::SelectPalette(p.dc(), p.Slot(p.W(0)), FALSE) != nullptr; }
BOOL RealizePalette(WmfPlayback& p) {
  ::RealizePalette(p.dc());
  return TRUE;
}
BOOL AnimatePalette(WmfPlayback& p) { return p.PaletteEntries(true); }
BOOL SetPalEntries(WmfPlayback& p) { return p.PaletteEntries(false); }
BOOL ResizePalette(WmfPlayback& p) { return ::ResizePalette(::GetCurrentObject(p.dc(), OBJ_PAL), p.W(0)); }
// Accepts one or two parameter words; with only one, the high half of the layout is taken as 0.
BOOL SetLayout(WmfPlayback& p) {
  ::SetLayout(p.dc(), p.record().ParamWords() >= 2 ? p.D(0) : p.W(0));
  return TRUE;
}

BOOL CreatePenIndirect(WmfPlayback& p) {
  // The width is a point in which only x counts, so word 2 is skipped and the colour starts at
  // word 3.
  LOGPEN pen{p.W(0), {p.S(1), 0}, p.D(3)};
  return p.Keep(::CreatePenIndirect(&pen));
}
BOOL CreateBrushIndirect(WmfPlayback& p) {
  LOGBRUSH brush{p.W(0), p.D(1), p.W(3)};
  // Other styles need a handle or pointer in lbHatch, which a 16-bit word cannot supply. They get
  // the null brush, and the slot is still taken.
  if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED) return p.Keep(nullptr);
  return p.Keep(::CreateBrushIndirect(&brush));
}
BOOL CreateFontIndirect(WmfPlayback& p) {
  const WmfRecordView& r = p.record();
  LOGFONT16 f{};
  // The record may end before the face name field does; whatever it does not hold stays zero from
  // the initialisation.
  std::memcpy(&f, r.Params(), std::min(r.ParamBytes(), sizeof f));
  LOGFONTW lf{};
  lf.lfHeight = f.lfHeight;
  lf.lfWidth = f.lfWidth;
  lf.lfEscapement = f.lfEscapement;
  lf.lfOrientation = f.lfOrientation;
  lf.lfWeight = f.lfWeight;
  CopyLogFontBytes(lf, f);
  // A name that fills the whole field has no terminating zero, so the length is bounded by the
  // field.
  std::size_t len = strnlen(f.lfFaceName, sizeof f.lfFaceName);
  std::u16string face = AnsiToUtf16(std::string_view(f.lfFaceName, len), FaceNameCharset(f.lfCharSet));
  // Leaves the last character of lfFaceName at zero, so the name stays terminated.
  face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  return p.Keep(::CreateFontIndirectW(&lf));
}
BOOL CreatePalette(WmfPlayback& p) {
  WORD count = p.W(1);
  // Too few entries mark the record as damaged and a count of 0 does not, but both take the slot
  // with the default palette.
  if (!p.record().HasParamBytes(4, std::size_t(count) * 4) || count == 0) return p.Keep(nullptr);
  std::vector<std::uint8_t> buffer(4 + std::size_t(count) * 4);
  // The version is written here, not taken from word 0 of the record, because CreatePalette
  // expects 0x300.
  WORD version = 0x300;
  std::memcpy(buffer.data(), &version, 2);
  std::memcpy(buffer.data() + 2, &count, 2);
  std::memcpy(buffer.data() + 4, p.Bytes(4), std::size_t(count) * 4);
  return p.Keep(::CreatePalette(reinterpret_cast<const LOGPALETTE*>(buffer.data())));
}
BOOL DibCreatePatternBrush(WmfPlayback& p) {
  // For BS_PATTERN the usage word is ignored and the colour table is read as RGB. The 5-word
  // minimum guarantees the 4 bytes subtracted below.
  UINT usage = p.W(0) == BS_PATTERN ? DIB_RGB_COLORS : p.W(1);
  return p.Keep(CreateDIBPatternBrushSized(p.Bytes(4), p.record().ParamBytes() - 4, usage));
}
BOOL CreatePatternBrush(WmfPlayback& p) { return p.Keep(p.MakePatternBrush16()); }
BOOL CreateRegion(WmfPlayback& p) { return p.Keep(p.MakeRegion()); }

}  // namespace wmf_play

// A short record is damaged; a short create record still takes its slot, so
// the slot numbers of the records after it keep meaning what their writer meant.
RecordPlay WmfPlayback::Play() {
  const WmfRecordKind* kind = FindWmfRecordKind(r_.Function());
  if (!kind) return RecordPlay::kDamaged;
  const bool whole = r_.Words() >= kind->minWords;
  // Stays TRUE for a whole record whose kind has no decoder, which therefore counts as played.
  BOOL ok = TRUE;
  if (!whole)
    ok = kind->objects == WmfObjectEffect::kCreates ? Keep(nullptr) : FALSE;
  else if (kind->play)
    ok = kind->play(*this);
  // Has to come after the decoder, which is what discovers an overrun. Damage outranks the result,
  // so even a create record that filled its slot can be reported as damaged.
  if (!whole || r_.Overran()) return RecordPlay::kDamaged;
  return ok ? RecordPlay::kPlayed : RecordPlay::kFailed;
}

namespace {

int PlayOneRecord(HDC hdc, HANDLETABLE* table, METARECORD* record, int handles, LPARAM) {
  PlayMetaFileRecord(hdc, table, record, UINT(handles));
  // The result of the record is ignored on purpose of the walk: returning 1 keeps the enumeration
  // going after a record that failed.
  return 1;
}

}  // namespace
}  // namespace gdi

BOOL PlayMetaFileRecord(HDC hdc, HANDLETABLE* table, METARECORD* record, UINT handles) {
  if (!record) return FALSE;
  gdi::WmfRecordView view(record);
  // The size comes from the record itself, so the caller must supply that many words. Fewer than 3
  // would not even cover the header.
  if (view.Words() < gdi::kWmfRecordHeaderWords) return FALSE;
  return gdi::WmfPlayback(hdc, table, handles, view).Play() == gdi::RecordPlay::kPlayed;
}

// Each record played without a target or an object table: the player checks
// it all the same and says whether it could ever be played.
gdi::PictureDamage gdi::FindDamage(HMETAFILE wmf) {
  PictureDamage damage;
  auto object = LookupMetaFile(wmf);
  if (!object) return damage;
  damage.endMissing = object->endSupplied;
  // Byte position from the start of the METAHEADER, so the first record is at 18 and a 5-word
  // record there puts the next at 28.
  std::uint64_t offset = sizeof(METAHEADER);
  object->ForEachRecord([&](const WmfRecordView& r) {
    // Only kDamaged counts. API calls that fail for lack of a DC give kFailed and are not listed.
    if (WmfPlayback(nullptr, nullptr, 0, r).Play() == RecordPlay::kDamaged) {
      const WmfRecordKind* kind = FindWmfRecordKind(r.Function());
      damage.records.push_back({offset, r.Function(), kind ? kind->name : std::string_view()});
    }
    offset += std::uint64_t(r.Words()) * 2;
    return true;
  });
  return damage;
}

BOOL EnumMetaFile(HDC hdc, HMETAFILE wmf, MFENUMPROC proc, LPARAM data) {
  auto object = gdi::LookupMetaFile(wmf);
  if (!object || !proc) return FALSE;
  WORD slots = object->Header().mtNoObjects;
  // At least one entry, so the table pointer is not null for a picture that declares no objects;
  // the callback is still told the declared count.
  std::vector<HGDIOBJ> table(std::max<std::size_t>(slots, 1), nullptr);
  auto* handles = reinterpret_cast<HANDLETABLE*>(table.data());
  // The callback receives writable records: each is a copy, so the picture
  // behind the handle stays as it was.
  std::vector<std::uint8_t> record;
  const bool completed = object->ForEachRecord([&](const gdi::WmfRecordView& r) {
    // The end record is not passed to the callback, and the walk goes on as if it had been
    // accepted.
    if (r.Function() == META_EOF) return true;
    // The buffer is reused, so the pointer a callback receives is valid only during that call.
    record.assign(r.Record(), r.Record() + std::size_t(r.Words()) * 2);
    return proc(hdc, handles, reinterpret_cast<METARECORD*>(record.data()), int(slots), data) != 0;
  });
  // Deletes what the picture created and never deleted. A callback that deletes an object itself
  // must therefore clear its slot, as Delete does.
  for (HGDIOBJ object : table)
    if (object) DeleteObject(object);
  return completed ? TRUE : FALSE;
}

BOOL PlayMetaFile(HDC hdc, HMETAFILE wmf) {
  // Checked before SaveDC, so an invalid handle leaves the DC untouched.
  if (!gdi::LookupMetaFile(wmf)) return FALSE;
  int level = SaveDC(hdc);
  BOOL ok = EnumMetaFile(hdc, wmf, gdi::PlayOneRecord, 0);
  // Restoring to the absolute level also drops saves the picture left open: if level is 3 and the
  // picture saved twice more, one call undoes all three.
  if (level) RestoreDC(hdc, level);
  return ok;
}
