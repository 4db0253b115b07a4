// GDI objects: creation, selection, queries and deletion; regions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/gdi/api_internal.h"
#include "platform/gdi/codepage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"

using namespace gdi;

namespace {

// ExtCreatePen refuses a user style with more entries than this, before it copies any of them.
constexpr DWORD kMaxStyleEntries = 16;
// The largest count a WORD can hold. GetObjectCommon reports a palette's size as a WORD, so a
// larger table could not be described to callers.
constexpr UINT kMaxPaletteEntries = 65535;
constexpr UINT PC_RESERVED = 0x01;

// `fill` runs before the object enters the table, so no handle ever names a half-built object.
// Callers must do their checks first, since there is no way to back out from inside `fill`.
template <class T>
HGDIOBJ Register(DWORD type, T&& fill) {
  auto obj = std::make_shared<GdiObject>();
  obj->type = type;
  fill(*obj);
  return RegisterObject(std::move(obj));
}

// Copies `bytes` of `what` into a caller's buffer of `size` bytes; a query
// (null buffer) gives the size. Structures are only handed out whole.
int CopyOut(const void* what, int bytes, int size, void* out) {
  // The query is answered before the size is looked at, so a null buffer with size 0 still gets
  // the full byte count.
  if (!out) return bytes;
  if (size < bytes) return 0;
  std::memcpy(out, what, std::size_t(bytes));
  return bytes;
}

// Stops at the terminator or after LF_FACESIZE characters, so a name that fills the whole array
// without a terminator is not read past its end.
std::u16string FaceOf(const LOGFONTW& lf) {
  std::u16string face;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face.push_back(lf.lfFaceName[i]);
  return face;
}

// The character set a face name is written in: a symbol font's set encodes
// its glyphs, not its name, which is plain text.
BYTE NameCharset(BYTE charset) { return charset == SYMBOL_CHARSET ? ANSI_CHARSET : charset; }

// The two structures share their layout up to the face name, so that part is copied as bytes and
// only the name is converted. At most LF_FACESIZE - 1 bytes of it are kept; the zero-initialised
// structure supplies the terminator.
LOGFONTA ToLogFontA(const LOGFONTW& w) {
  LOGFONTA a{};
  std::memcpy(&a, &w, offsetof(LOGFONTA, lfFaceName));
  const std::string face = Utf16ToAnsi(FaceOf(w), NameCharset(w.lfCharSet));
  std::memcpy(a.lfFaceName, face.data(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
  return a;
}

// Fonts are copied up to the size asked, as GDI does for partial LOGFONTs.
int CopyFont(const void* lf, int bytes, int size, void* out) {
  if (!out) return bytes;
  if (size <= 0) return 0;
  // A short buffer gets the leading bytes and the count actually written, where CopyOut would give
  // 0.
  const int n = std::min(size, bytes);
  std::memcpy(out, lf, std::size_t(n));
  return n;
}

// Serves both GetObject forms; `wide` matters for fonts alone, since the other structures hold no
// text. A negative size fails even when `out` is null.
int GetObjectCommon(HGDIOBJ h, int size, void* out, bool wide) {
  const GdiObject* obj = PeekObject(h);
  if (!obj || size < 0) return 0;
  switch (obj->type) {
    case OBJ_PEN: return CopyOut(&obj->pen.logpen, sizeof(LOGPEN), size, out);
    case OBJ_EXTPEN: {
      const PenObject& pen = obj->pen;
      const std::size_t entries = pen.styleEntries.size();
      // The size counts the real entries and not the one-element array the structure declares. A
      // pen without a user style takes just the fixed part; one with three entries takes 12 bytes
      // more.
      const int bytes = int(offsetof(EXTLOGPEN, elpStyleEntry) + entries * sizeof(DWORD));
      if (!out) return bytes;
      if (size < bytes) return 0;
      EXTLOGPEN head{pen.style, pen.width, pen.brush.lbStyle, pen.brush.lbColor, pen.brush.lbHatch, DWORD(entries), {0}};
      // Copies the fixed part alone, because a full sizeof(EXTLOGPEN) could run past a buffer that
      // is exactly `bytes` long when there are no entries.
      std::memcpy(out, &head, offsetof(EXTLOGPEN, elpStyleEntry));
      if (entries)
        std::memcpy(static_cast<char*>(out) + offsetof(EXTLOGPEN, elpStyleEntry), pen.styleEntries.data(),
                    entries * sizeof(DWORD));
      return bytes;
    }
    case OBJ_BRUSH: return CopyOut(&obj->brush.logbrush, sizeof(LOGBRUSH), size, out);
    case OBJ_FONT:
      if (wide) return CopyFont(&obj->font.logfont, sizeof(LOGFONTW), size, out);
      else {
        const LOGFONTA a = ToLogFontA(obj->font.logfont);
        return CopyFont(&a, sizeof(LOGFONTA), size, out);
      }
    case OBJ_PAL: {
      const WORD count = WORD(obj->palette.entries.size());
      return CopyOut(&count, sizeof count, size, out);
    }
    case OBJ_BITMAP: {
      // Described as the device-dependent bitmap it stands for: word-aligned rows.
      const Image& image = obj->bitmap.image;
      const WORD bits = image.monochrome ? 1 : 32;
      // The pixels pointer is given as null, and the stride is that of word-aligned rows: a
      // monochrome bitmap 17 pixels wide needs 3 bytes, rounded up to 4. Width and height come
      // from `image` directly, so they must be set even when the pixels are held elsewhere.
      const BITMAP bm{0, image.width, image.height, LONG(RowStride(std::uint64_t(image.width), bits, 2)), 1, bits, 0};
      return CopyOut(&bm, sizeof bm, size, out);
    }
    default: return 0;
  }
}

// Regions are the only objects that a DC copies instead of holding.
Region* RegionOf(HRGN h) {
  // The local reference ends on return, so the pointer stays good only because the table holds its
  // own share. Don't keep it across anything that may delete the region.
  ObjectRef obj = LookupObject(h, OBJ_REGION);
  return obj ? &obj->region.region : nullptr;
}

HRGN NewRegion(Region region) {
  return Register(OBJ_REGION, [&](GdiObject& o) { o.region.region = std::move(region); });
}

// HS_HORIZONTAL is 0 and HS_DIAGCROSS is 5, so 0 to 5 pass. The type is unsigned, so callers with
// a signed value must refuse negatives themselves or rely on them becoming huge.
bool ValidHatch(ULONG hatch) { return hatch <= ULONG(HS_DIAGCROSS); }


// Notifies every DC that has `palette` selected; palettes change outside any DC.
template <class F>
void ForEachDcWithPalette(const GdiObject* palette, F&& notify) {
  // The callback captures nothing and gets its state through a void pointer, so the palette and
  // the functor travel in this struct. It lives on the stack, which is enough because it is used
  // only during the walk.
  struct Context { const GdiObject* palette; F* notify; } context{palette, &notify};
  ForEachLiveDC(
      [](DC& dc, void* p) {
        // DCs are matched by object identity, so two palettes with equal entries are still told
        // apart.
        auto* c = static_cast<Context*>(p);
        if (dc.state.palette.get() == c->palette) (*c->notify)(dc);
      },
      &context);
}

}  // namespace

HBITMAP gdi::NewBitmap(Image image) {
  return Register(OBJ_BITMAP, [&](GdiObject& o) {
    o.bitmap.image = std::move(image);  // packed for recorders when one blits it
  });
}

HBITMAP gdi::NewBitmap(std::shared_ptr<const ImageRows> rows) {
  // Rejects a missing source or an empty size here, so a registered bitmap of this kind has
  // positive dimensions.
  if (!rows || rows->width <= 0 || rows->height <= 0) return nullptr;
  return Register(OBJ_BITMAP, [&](GdiObject& o) {
    // The size and alpha flag are copied out so that queries such as GetObject can answer from
    // `image`, whose pixel array stays unfilled. Code that needs the pixels must ask Pixels()
    // instead of reading image.pixels.
    o.bitmap.image.width = rows->width;
    o.bitmap.image.height = rows->height;
    o.bitmap.image.hasAlpha = rows->hasAlpha;
    // Moved last, because the lines above still read through `rows`.
    o.bitmap.rows = std::move(rows);
  });
}

// ---- Selection and queries ------------------------------------------------------

HGDIOBJ GetStockObject(int index) {
  ObjectRef obj = StockObjectRef(index);
  return obj ? HandleOf(obj.get()) : nullptr;
}

// Finds the DC slot that fits the object's type, swaps the new object in, tells the sink and
// returns the old object's handle for the caller to restore later. Regions take another path: they
// are copied into the clip, and the result is the region kind instead of a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  DC* dc = LookupDC(hdc);
  ObjectRef obj = LookupObject(h);
  if (!dc || !obj) return nullptr;
  ObjectRef* slot = nullptr;
  switch (obj->type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: slot = &dc->state.pen; break;
    case OBJ_BRUSH: slot = &dc->state.brush; break;
    case OBJ_FONT: slot = &dc->state.font; break;
    case OBJ_BITMAP:
      // Only a memory DC draws into a selectable bitmap; on other DCs the call fails and changes
      // nothing.
      if (dc->objectType != OBJ_MEMDC) return nullptr;
      slot = &dc->state.bitmap;
      break;
    case OBJ_REGION: {
      const int kind = SelectClipRgn(hdc, h);
      // The kind is a small number carried in the handle type, so the caller must not select or
      // delete it.
      return kind == ERROR ? nullptr : DwordToHandle<HGDIOBJ>(DWORD(kind));
    }
    default: return nullptr;  // palettes go through SelectPalette
  }
  // The table's share keeps the object while the sink is told of it.
  const GdiObject& selected = *obj;
  // `previous` keeps the replaced object alive until its handle has been read, even if the DC held
  // the last reference to it.
  ObjectRef previous = std::exchange(*slot, std::move(obj));
  SinkOf(*dc).OnSelectObject(*dc, h, selected);
  return HandleOf(previous.get());
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DC* dc = LookupDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    // Both pen types share one slot, so asking for either returns the current pen whichever way it
    // was created.
    case OBJ_PEN:
    case OBJ_EXTPEN: return HandleOf(dc->state.pen.get());
    case OBJ_BRUSH: return HandleOf(dc->state.brush.get());
    case OBJ_FONT: return HandleOf(dc->state.font.get());
    case OBJ_PAL: return HandleOf(dc->state.palette.get());
    case OBJ_BITMAP: return HandleOf(dc->state.bitmap.get());
    default: return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ h) {
  const GdiObject* obj = PeekObject(h);
  // Stock objects are shared by all DCs and are never removed from the table; an unknown handle
  // fails the same way.
  if (!obj || obj->stock) return FALSE;
  // The notice goes out before the handle is freed, so whoever receives it can still look the
  // object up. Reversing the two calls would leave it with a dead handle.
  NotifyObjectDeleted(h);
  return UnregisterObject(h) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ h) {
  if (const GdiObject* obj = PeekObject(h)) return obj->type;
  // DCs answer too, as in GDI; other handle kinds are not objects.
  if (DC* dc = LookupDC(reinterpret_cast<HDC>(h))) return dc->objectType;
  return 0;
}

int GetObjectA(HGDIOBJ h, int size, void* out) { return GetObjectCommon(h, size, out, false); }
int GetObjectW(HGDIOBJ h, int size, void* out) { return GetObjectCommon(h, size, out, true); }

// ---- Pens -------------------------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < 0) return nullptr;
  // Styles beyond PS_INSIDEFRAME belong to ExtCreatePen; GDI draws them solid.
  const DWORD dash = DWORD(style) & PS_STYLE_MASK;
  // Replaces only the dash bits and keeps the rest of the style. PS_USERSTYLE, for example,
  // becomes PS_SOLID here, while logpen below keeps the caller's value for GetObject.
  const DWORD drawn = dash > PS_INSIDEFRAME ? (DWORD(style) & ~PS_STYLE_MASK) | PS_SOLID : DWORD(style);
  // A negative width counts by its size, so -3 gives 3. The smallest int has no positive
  // counterpart and std::abs on it would be undefined, so it is clamped to the largest int.
  const LONG w = width == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : std::abs(width);
  return Register(OBJ_PEN, [&](GdiObject& o) {
    o.pen.logpen = {UINT(style), {w, 0}, color};
    o.pen.style = drawn;
    o.pen.width = DWORD(w);
    o.pen.brush = {BS_SOLID, color, 0};
  });
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return nullptr;
  return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

// Everything is checked before Register, so a refused pen leaves no object behind. `styles` and
// `styleCount` are read only for PS_USERSTYLE and ignored for other dash styles.
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  if (!brush) return nullptr;
  const DWORD type = style & PS_TYPE_MASK, dash = style & PS_STYLE_MASK;
  if (type != PS_COSMETIC && type != PS_GEOMETRIC) return nullptr;
  if (dash > PS_ALTERNATE) return nullptr;
  // The alternate-pixel style exists for cosmetic pens only.
  if (dash == PS_ALTERNATE && type == PS_GEOMETRIC) return nullptr;
  // The width is also stored as a LONG in logpen, where a larger value would turn negative.
  if (width > DWORD(std::numeric_limits<LONG>::max())) return nullptr;
  std::vector<DWORD> entries;
  if (dash == PS_USERSTYLE) {
    if (styleCount == 0 || styleCount > kMaxStyleEntries || !styles) return nullptr;
    entries.assign(styles, styles + styleCount);
    // A pattern of nothing but zeros has no length to step along a line. Single zeros among other
    // entries are accepted.
    if (std::all_of(entries.begin(), entries.end(), [](DWORD e) { return e == 0; })) return nullptr;
  }
  switch (brush->lbStyle) {
    case BS_SOLID:
    case BS_NULL: break;
    case BS_HATCHED:
      if (!ValidHatch(brush->lbHatch)) return nullptr;
      break;
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: break;  // kept as given: the brush names its pattern
    default: return nullptr;
  }
  return Register(OBJ_EXTPEN, [&](GdiObject& o) {
    o.pen.extended = true;
    o.pen.style = style;
    o.pen.width = width;
    o.pen.brush = *brush;
    o.pen.styleEntries = std::move(entries);
    o.pen.logpen = {UINT(style), {LONG(width), 0}, brush->lbColor};
  });
}

// ---- Brushes ------------------------------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF color) {
  return Register(OBJ_BRUSH, [&](GdiObject& o) { o.brush.logbrush = {BS_SOLID, color, 0}; });
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  // The sign is tested first, then the value is compared as unsigned.
  if (hatch < 0 || !ValidHatch(ULONG(hatch))) return nullptr;
  return Register(OBJ_BRUSH, [&](GdiObject& o) { o.brush.logbrush = {BS_HATCHED, color, ULONG(hatch)}; });
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: return Register(OBJ_BRUSH, [](GdiObject& o) { o.brush.logbrush = {BS_NULL, 0, 0}; });
    // An lbHatch too large for an int becomes negative in the cast and is refused by
    // CreateHatchBrush.
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // For this style lbHatch carries the bitmap's handle as a number, so it is turned back into a
    // handle and looked up like any other.
    case BS_PATTERN: return CreatePatternBrush(DwordToHandle<HBITMAP>(lb->lbHatch));
    default: return nullptr;  // DIB brushes need their bits: CreateDIBPatternBrushPt
  }
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  ObjectRef bm = LookupObject(bitmap, OBJ_BITMAP);
  if (!bm) return nullptr;
  return Register(OBJ_BRUSH, [&](GdiObject& o) {
    o.brush.logbrush = {BS_PATTERN, 0, HandleToDword(bitmap)};
    // The brush takes its own copy of the pixels, so later drawing into the bitmap, or deleting
    // it, leaves the brush as it was.
    o.brush.pattern = std::make_shared<const Image>(bm->bitmap.Pixels());
    // Must come before the copy below, since the packed form may lag behind the image or not have
    // been built yet.
    RefreshPackedDib(bm->bitmap);
    o.brush.packedDib = bm->bitmap.packedDib;
  });
}

HBRUSH CreateDIBPatternBrushSized(const void* packedDib, std::size_t size, UINT usage) {
  if (!packedDib) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(packedDib);
  // `size` bounds the read here. Both the parse and the decode must succeed before a brush is
  // made.
  const std::optional<Dib> dib = ReadPackedDib({bytes, size}, usage);
  if (!dib) return nullptr;
  std::optional<Image> image = DecodeDib(*dib);
  if (!image) return nullptr;
  return Register(OBJ_BRUSH, [&](GdiObject& o) {
    o.brush.logbrush = {BS_DIBPATTERNPT, usage, 0};
    o.brush.pattern = std::make_shared<const Image>(std::move(*image));
    // Keeps the block from its header to the end of the bits, colour table included, and drops any
    // bytes the caller's size counted beyond that.
    o.brush.packedDib.assign(bytes, dib->bits.data() + dib->bits.size());
    o.brush.usage = usage;
  });
}

HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
  // The block's size comes from its own header.
  const std::optional<Dib> dib = ReadUnboundedDib(packedDib, nullptr, usage);
  if (!dib) return nullptr;
  // The first read only measures the block. The sized version then parses it again within that
  // length, so both entry points build the brush in one place.
  return CreateDIBPatternBrushSized(packedDib, dib->info.size() + dib->bits.size(), usage);
}

// ---- Fonts --------------------------------------------------------------------------

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  return Register(OBJ_FONT, [&](GdiObject& o) {
    o.font.logfont = *lf;
    // Forces a terminator, since the caller's array may be full. A name of 32 characters loses its
    // last one.
    o.font.logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  });
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) return nullptr;
  LOGFONTW w{};
  std::memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  // strnlen keeps an unterminated name within its array. The converted name is cut to LF_FACESIZE
  // - 1 units, and the zeroed structure ends it.
  const std::size_t length = strnlen(lf->lfFaceName, LF_FACESIZE);
  const std::u16string face = AnsiToUtf16(std::string_view(lf->lfFaceName, length), NameCharset(lf->lfCharSet));
  std::copy_n(face.begin(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1), w.lfFaceName);
  return CreateFontIndirectW(&w);
}

HFONT CreateFontIndirectExW(const EXTLOGFONTW* elf) {
  if (!elf) return nullptr;
  return Register(OBJ_FONT, [&](GdiObject& o) {
    // The plain LOGFONTW is kept beside the extended form because GetObject answers from it for
    // every font.
    o.font.logfont = elf->elfLogFont;
    o.font.logfont.lfFaceName[LF_FACESIZE - 1] = 0;
    o.font.ext = *elf;
    o.font.hasExt = true;
  });
}

// ---- Palettes -----------------------------------------------------------------------

HPALETTE CreatePalette(const LOGPALETTE* lp) {
  // 0x300 is the version number the LOGPALETTE format requires. An empty palette is refused, which
  // lets other code index or take a remainder by the entry count.
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return nullptr;
  return Register(OBJ_PAL, [&](GdiObject& o) {
    o.palette.entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  });
}

HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL /*forceBackground*/) {
  DC* dc = LookupDC(hdc);
  ObjectRef obj = LookupObject(pal, OBJ_PAL);
  if (!dc || !obj) return nullptr;
  // `obj` is copied into the slot and not moved, because the sink call below still uses it.
  ObjectRef previous = std::exchange(dc->state.palette, obj);
  SinkOf(*dc).OnSelectPalette(*dc, pal, *obj);
  return HandleOf(previous.get());
}

UINT RealizePalette(HDC hdc) {
  DC* dc = LookupDC(hdc);
  if (!dc) return GDI_ERROR;
  SinkOf(*dc).OnRealizePalette(*dc);
  // A true-colour device maps no entries into a system palette.
  return 0;
}

UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries) {
  ObjectRef obj = LookupObject(pal, OBJ_PAL);
  if (!obj || !entries) return 0;
  std::vector<PALETTEENTRY>& table = obj->palette.entries;
  // Also keeps the subtraction below from wrapping. With 256 entries, start 250 and count 10, six
  // entries are written and 6 is returned.
  if (start >= table.size()) return 0;
  const UINT n = std::min<UINT>(count, UINT(table.size()) - start);
  if (n == 0) return 0;
  std::copy_n(entries, n, table.begin() + start);
  // Sinks get only the entries that were really stored, after the table has changed, so a sink
  // that reads the palette sees the new colours.
  const std::vector<PALETTEENTRY> changed(entries, entries + n);
  ForEachDcWithPalette(obj.get(), [&](DC& dc) { SinkOf(dc).OnSetPaletteEntries(dc, pal, start, changed); });
  return n;
}

BOOL ResizePalette(HPALETTE pal, UINT count) {
  ObjectRef obj = LookupObject(pal, OBJ_PAL);
  if (!obj || obj->stock || count == 0 || count > kMaxPaletteEntries) return FALSE;
  // Growing adds zeroed entries at the end and shrinking drops the tail; the entries that remain
  // keep their index.
  obj->palette.entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
  ForEachDcWithPalette(obj.get(), [&](DC& dc) { SinkOf(dc).OnResizePalette(dc, pal, count); });
  return TRUE;
}

BOOL AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries) {
  ObjectRef obj = LookupObject(pal, OBJ_PAL);
  if (!obj || !entries) return FALSE;
  std::vector<PALETTEENTRY>& table = obj->palette.entries;
  if (start >= table.size()) return FALSE;
  const UINT n = std::min<UINT>(count, UINT(table.size()) - start);
  // Only entries reserved for animation change.
  for (UINT i = 0; i < n; ++i)
    if (table[start + i].peFlags & PC_RESERVED) table[start + i] = entries[i];
  // Sinks are given the caller's whole clipped range, including entries the loop skipped for lack
  // of PC_RESERVED. A count of 0 still notifies and succeeds, unlike SetPaletteEntries.
  const std::vector<PALETTEENTRY> given(entries, entries + n);
  ForEachDcWithPalette(obj.get(), [&](DC& dc) { SinkOf(dc).OnAnimatePalette(dc, pal, start, given); });
  return TRUE;
}

// ---- Bitmaps ------------------------------------------------------------------------

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1) return nullptr;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return nullptr;
  // The limit is tested before any allocation, and both factors are known to be positive by now,
  // so the casts keep their values.
  if (std::size_t(width) * std::size_t(height) > kMaxImagePixels) return nullptr;
  if (!bits) {
    Image image;
    image.width = width;
    image.height = height;
    image.monochrome = bitCount == 1;
    // Without bits the bitmap starts as opaque black: full alpha in the top byte, zero colour
    // below.
    image.pixels.assign(std::size_t(width) * height, 0xFF000000);
    return NewBitmap(std::move(image));
  }
  // Device-dependent rows are word aligned and top-down; repack them as a
  // top-down DIB (rows dword aligned) and decode that.
  const std::size_t srcStride = RowStride(std::uint64_t(width), bitCount, 2);
  const std::size_t dibStride = RowStride(std::uint64_t(width), bitCount);
  // 2, 16 or 256 table entries for 1, 4 or 8 bits; deeper formats hold their colours directly and
  // have no table.
  const std::size_t colors = bitCount <= 8 ? (std::size_t(1) << bitCount) : 0;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  // A negative height marks the DIB as top-down, matching the order of the source rows, so they
  // are copied without flipping.
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = WORD(bitCount);
  header.biCompression = BI_RGB;
  std::vector<std::uint8_t> info(sizeof header + colors * sizeof(RGBQUAD));
  std::memcpy(info.data(), &header, sizeof header);
  // Colour tables: black and white for 1 bit, the default palette spread for 4 and 8.
  ObjectRef palette = StockObjectRef(DEFAULT_PALETTE);
  for (std::size_t i = 0; i < colors; ++i) {
    RGBQUAD q{};
    if (bitCount == 1) {
      q = i ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
    } else {
      // The index wraps round when the format has more colours than the palette has entries, so
      // the table is always filled.
      const PALETTEENTRY& e = palette->palette.entries[i % palette->palette.entries.size()];
      // RGBQUAD stores blue first while PALETTEENTRY stores red first, hence the swapped order.
      q = {e.peBlue, e.peGreen, e.peRed, 0};
    }
    std::memcpy(info.data() + sizeof header + i * sizeof q, &q, sizeof q);
  }
  std::vector<std::uint8_t> rows(dibStride * std::size_t(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(rows.data() + y * dibStride, static_cast<const std::uint8_t*>(bits) + y * srcStride,
                std::min(srcStride, dibStride));
  std::optional<Image> image = DecodeDib(info.data(), info.size(), rows.data(), rows.size());
  if (!image) return nullptr;
  // Marks the depth on the decoded image so that GetObject reports 1 bit per pixel, not 32.
  image->monochrome = bitCount == 1;
  return NewBitmap(std::move(*image));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section, DWORD) {
  if (!bmi || section) return nullptr;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return nullptr;
  // Palette indices have meaning only against a DC's palette, so that usage needs a live DC; with
  // DIB_RGB_COLORS the DC may be null.
  if (usage == DIB_PAL_COLORS && !LookupDC(hdc)) return nullptr;
  const std::optional<Dib> dib = ReadUnboundedDib(bmi, nullptr, usage);
  if (!dib || dib->kind == DibHeaderKind::kCore) return nullptr;
  // The pixels are held as 32-bit top-down rows; only a section of that very
  // format can hand its memory to the caller.
  if (bits && !(dib->bitCount == 32 && dib->compression == BI_RGB && dib->TopDown())) return nullptr;
  Image image;
  image.width = dib->width;
  image.height = dib->rows;
  // A new section starts zeroed, unlike CreateBitmap's opaque black.
  image.pixels.assign(std::size_t(image.width) * std::size_t(image.height), 0);
  image.hasAlpha = dib->bitCount == 32;
  image.monochrome = dib->bitCount == 1;
  HBITMAP handle = NewBitmap(std::move(image));
  // The caller writes straight into the bitmap's own pixel array. The pointer holds only while the
  // bitmap lives and that array is not reallocated, so nothing may resize it. On failure `*bits`
  // is left untouched.
  if (handle && bits) *bits = LookupObject(handle)->bitmap.image.pixels.data();
  return handle;
}

int GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT) {
  ObjectRef obj = LookupObject(bm, OBJ_BITMAP);
  if (!LookupDC(hdc) || !obj || !bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  const Image& image = obj->bitmap.Pixels();
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  // This form needs only biSize filled in. The positive height it reports means bottom-up, and the
  // caller can pass the same header back to fetch the rows.
  if (!bits) {
    // A query: describe the bitmap as a 32-bit DIB.
    h.biWidth = image.width;
    h.biHeight = image.height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(image.pixels.size() * 4);
    h.biClrUsed = h.biClrImportant = 0;
    return image.height;
  }
  // No scaling or cropping is done: the header must state the bitmap's exact size, and only the
  // sign of the height is free, choosing the row order.
  if (h.biWidth != image.width || (h.biHeight != image.height && h.biHeight != -image.height)) return 0;
  if (h.biCompression != BI_RGB || (h.biBitCount != 32 && h.biBitCount != 24)) return 0;
  if (start >= UINT(image.height)) return 0;
  const UINT n = std::min<UINT>(lines, UINT(image.height) - start);
  const bool topDown = h.biHeight < 0;
  const std::size_t stride = RowStride(std::uint64_t(image.width), h.biBitCount);
  auto* out = static_cast<std::uint8_t*>(bits);
  for (UINT i = 0; i < n; ++i) {
    // Scan line `start + i` counts from the top in a top-down DIB, from the bottom otherwise.
    const UINT scan = start + i;
    // In a bitmap 10 rows high, scan 0 is row 0 top-down but row 9 bottom-up.
    const int srcRow = topDown ? int(scan) : image.height - 1 - int(scan);
    // Output is placed by `i`, not by `scan`, so the first line asked for lands at the start of
    // the buffer. It therefore needs room for `n` rows only.
    std::uint8_t* row = out + std::size_t(i) * stride;
    const std::uint32_t* px = image.pixels.data() + std::size_t(srcRow) * image.width;
    for (int x = 0; x < image.width; ++x) {
      if (h.biBitCount == 32) {
        std::memcpy(row + 4 * x, &px[x], 4);
      } else {
        // Blue is the low byte of a pixel and is written first, then green and red; alpha is
        // dropped. Padding at the end of each row is not written.
        row[3 * x] = BYTE(px[x]);
        row[3 * x + 1] = BYTE(px[x] >> 8);
        row[3 * x + 2] = BYTE(px[x] >> 16);
      }
    }
  }
  return int(n);
}

// ---- Regions ------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom) { return NewRegion(Region(RECTL{left, top, right, bottom})); }

HRGN CreateRectRgnIndirect(const RECT* r) {
  return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  return NewRegion(Region::Ellipse(RECTL{left, top, right, bottom}));
}

// Two points pass the check although they enclose no area. The path is closed here, so the caller
// need not repeat the first point.
HRGN CreatePolygonRgn(const POINT* pts, int count, int fillMode) {
  if (!pts || count < 2 || std::size_t(count) > kMaxCallPoints) return nullptr;
  if (fillMode != ALTERNATE && fillMode != WINDING) return nullptr;
  Path path;
  path.MoveTo({double(pts[0].x), double(pts[0].y)});
  for (int i = 1; i < count; ++i) path.LineTo({double(pts[i].x), double(pts[i].y)});
  path.Close();
  return NewRegion(Region::FromPath(path, fillMode));
}

HRGN ExtCreateRegion(const XFORM* xf, DWORD size, const RGNDATA* data) {
  if (!data || size < sizeof(RGNDATAHEADER)) return nullptr;
  const RGNDATAHEADER& h = data->rdh;
  // dwSize is held to `size` before the next line subtracts it, which would otherwise wrap.
  if (h.dwSize < sizeof(RGNDATAHEADER) || h.dwSize > size || h.iType != RDH_RECTANGLES) return nullptr;
  // Dividing the room left avoids the overflow that multiplying nCount could cause. With size 64
  // and a 32-byte header, two 16-byte rectangles fit and a count of 3 is refused.
  if (h.nCount > (size - h.dwSize) / sizeof(RECTL)) return nullptr;
  // The rectangles start where dwSize says, which may be beyond the header fields known here.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data) + h.dwSize;
  std::vector<RECTL> rects(h.nCount);
  if (h.nCount) std::memcpy(rects.data(), bytes, h.nCount * sizeof(RECTL));
  Region region = Region::FromRects(rects);
  if (xf) {
    const Matrix m = Matrix::FromXform(*xf);
    // Infinite or NaN coefficients are stopped before they reach the coordinates of the mapped
    // region.
    if (!std::isfinite(m.Determinant())) return nullptr;
    region = TransformRegion(region, m);
  }
  return NewRegion(std::move(region));
}

// `dest` must already name a region, whose contents are replaced. It may also be a source, because
// the combined region is computed in full before it is assigned.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  Region* d = RegionOf(dest);
  const Region* a = RegionOf(src1);
  if (!d || !a || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // A copy uses only the first source, so `src2` is not looked up and may be null.
  if (mode == RGN_COPY) {
    *d = *a;
    return d->Kind();
  }
  const Region* b = RegionOf(src2);
  if (!b) return ERROR;
  *d = Region::Combine(*a, *b, mode);
  return d->Kind();
}

int OffsetRgn(HRGN rgn, int x, int y) {
  Region* r = RegionOf(rgn);
  if (!r) return ERROR;
  r->Offset(x, y);
  return r->Kind();
}

int GetRgnBox(HRGN rgn, RECT* box) {
  const Region* r = RegionOf(rgn);
  if (!r || !box) return ERROR;
  *box = r->Box();
  return r->Kind();
}

DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data) {
  const Region* r = RegionOf(rgn);
  if (!r) return 0;
  // The header is 32 bytes and each rectangle 16, so three rectangles need 80 and an empty region
  // just 32. A null buffer returns this figure; a buffer that is too small gets nothing and 0.
  const std::size_t bytes = sizeof(RGNDATAHEADER) + r->rects().size() * sizeof(RECTL);
  if (bytes > std::numeric_limits<DWORD>::max()) return 0;
  if (!data) return DWORD(bytes);
  if (size < bytes) return 0;
  RGNDATAHEADER h{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(r->rects().size()),
                  DWORD(r->rects().size() * sizeof(RECTL)), r->Box()};
  std::memcpy(data, &h, sizeof h);
  if (!r->rects().empty())
    std::memcpy(reinterpret_cast<std::uint8_t*>(data) + sizeof h, r->rects().data(),
                r->rects().size() * sizeof(RECTL));
  return DWORD(bytes);
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
  const Region* r = RegionOf(rgn);
  return r && r->Contains(x, y) ? TRUE : FALSE;
}

// Changes the region behind an existing handle, so holders of the handle see the new rectangle.
// DCs that selected it earlier keep their own copy.
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  Region* r = RegionOf(rgn);
  if (!r) return FALSE;
  *r = Region(RECTL{left, top, right, bottom});
  return TRUE;
}
