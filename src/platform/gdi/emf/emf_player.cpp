#include "platform/gdi/emf/emf_player.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/owned.h"

namespace gdi {
namespace {

// Offsets of the variable parts, from the start of the record.
constexpr std::size_t kPolyPointsAt = 28;       // after rclBounds and the count
constexpr std::size_t kPolyPolyCountsAt = 32;   // after rclBounds, nPolys and the point count
constexpr std::size_t kEmrTextAt = offsetof(EMREXTTEXTOUTW, emrtext);
constexpr std::size_t kPolyTextAt = offsetof(EMRPOLYTEXTOUTW, aemrtext);

HGDIOBJ ObjectAt(const EmfPlayback& pb, DWORD index) {
  if (index & ENHMETA_STOCK_OBJECT) return GetStockObject(int(index & ~ENHMETA_STOCK_OBJECT));
  if (!pb.table || index >= pb.handles) return nullptr;
  return pb.table->objectHandle[index];
}

// The slot a create record fills: index 0 belongs to the metafile itself.
HGDIOBJ* CreationSlot(const EmfPlayback& pb, DWORD index) {
  if (!pb.table || index == 0 || index >= pb.handles) return nullptr;
  HGDIOBJ* slot = &pb.table->objectHandle[index];
  if (*slot) {
    ::DeleteObject(*slot);
    *slot = nullptr;
  }
  return slot;
}

template <class Create>
bool CreateInto(const EmfPlayback& pb, DWORD index, Create&& create) {
  HGDIOBJ* slot = CreationSlot(pb, index);
  if (!slot) return false;
  *slot = create();
  return *slot != nullptr;
}

template <class T>
std::optional<std::vector<T>> ReadArray(const EmfRecord& r, std::uint64_t offset, std::uint64_t count) {
  if (!r.HasArray(offset, count, sizeof(T))) return std::nullopt;
  std::vector<T> out(static_cast<std::size_t>(count));
  if (count) std::memcpy(out.data(), r.At(std::size_t(offset)), std::size_t(count) * sizeof(T));
  return out;
}

// The points of a record as the drawing calls take them: a POINTL array is
// read where it lies when the record's bytes are aligned for it (the points
// of a long figure are then not held twice); 16-bit points, and misaligned
// ones, are widened into `copy`. Null when the array does not fit the record.
using ReadPoints = const POINT* (*)(const EmfRecord&, std::uint64_t offset, std::uint64_t count,
                                     std::vector<POINT>& copy);

const POINT* Points32(const EmfRecord& r, std::uint64_t offset, std::uint64_t count, std::vector<POINT>& copy) {
  if (!r.HasArray(offset, count, sizeof(POINT))) return nullptr;
  const BYTE* at = r.At(std::size_t(offset));
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(POINT) == 0) return reinterpret_cast<const POINT*>(at);
  copy.resize(std::size_t(count));
  if (count) std::memcpy(copy.data(), at, std::size_t(count) * sizeof(POINT));
  return copy.data();
}

const POINT* Points16(const EmfRecord& r, std::uint64_t offset, std::uint64_t count, std::vector<POINT>& copy) {
  if (!r.HasArray(offset, count, sizeof(POINTS))) return nullptr;
  const BYTE* at = r.At(std::size_t(offset));
  copy.resize(std::size_t(count));
  for (std::size_t i = 0; i < copy.size(); ++i) {
    POINTS p;
    std::memcpy(&p, at + i * sizeof(POINTS), sizeof p);
    copy[i] = {p.x, p.y};
  }
  return copy.data();
}

bool DrawPoints(EmfPlayback& pb, DWORD type, const POINT* pts, int n) {
  switch (type) {
    case EMR_POLYBEZIER: case EMR_POLYBEZIER16: return ::PolyBezier(pb.hdc, pts, n);
    case EMR_POLYGON: case EMR_POLYGON16: return ::Polygon(pb.hdc, pts, n);
    case EMR_POLYLINE: case EMR_POLYLINE16: return ::Polyline(pb.hdc, pts, n);
    case EMR_POLYBEZIERTO: case EMR_POLYBEZIERTO16: return ::PolyBezierTo(pb.hdc, pts, n);
    case EMR_POLYLINETO: case EMR_POLYLINETO16: return ::PolylineTo(pb.hdc, pts, n);
  }
  return false;
}

bool DrawPolyPoints(EmfPlayback& pb, const EmfRecord& r, ReadPoints readPoints) {
  const DWORD polys = r.Dword(24), total = r.Dword(28);
  auto counts = ReadArray<DWORD>(r, kPolyPolyCountsAt, polys);
  if (!counts) return false;
  if (polys > 0x7FFFFFFF) return r.Contradicts();
  std::uint64_t sum = 0;
  for (DWORD c : *counts) sum += c;
  if (sum != total) return r.Contradicts();
  std::vector<POINT> copy;
  const POINT* pts = readPoints(r, kPolyPolyCountsAt + std::uint64_t(polys) * 4, total, copy);
  if (!pts) return false;
  if (r.Type() == EMR_POLYPOLYGON || r.Type() == EMR_POLYPOLYGON16) {
    std::vector<INT> intCounts(counts->begin(), counts->end());
    return ::PolyPolygon(pb.hdc, pts, intCounts.data(), int(polys));
  }
  return ::PolyPolyline(pb.hdc, pts, counts->data(), polys);
}

// A region stored as RGNDATA of `size` bytes at `offset`; null when it does
// not fit. The caller deletes it.
HRGN ReadRegion(const EmfRecord& r, std::size_t offset, DWORD size) {
  const bool fits = size >= sizeof(RGNDATAHEADER) && r.Has(offset, size);
  RGNDATAHEADER h{};
  if (fits) std::memcpy(&h, r.At(offset), sizeof h);
  if (!fits || std::uint64_t(h.nCount) * sizeof(RECTL) > size - sizeof(RGNDATAHEADER)) {
    r.Contradicts();
    return nullptr;
  }
  h.dwSize = sizeof(RGNDATAHEADER);
  h.iType = RDH_RECTANGLES;
  h.nRgnSize = h.nCount * sizeof(RECTL);
  std::vector<std::uint8_t> data(sizeof(RGNDATAHEADER) + h.nRgnSize);
  std::memcpy(data.data(), &h, sizeof h);
  std::memcpy(data.data() + sizeof h, r.At(offset + sizeof h), h.nRgnSize);
  return ExtCreateRegion(nullptr, DWORD(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

// A DIB stored in a record as two spans, read inside them.
std::optional<Dib> RecordDib(const EmfRecord& r, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits, UINT usage,
                             int rows = -1) {
  if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) return std::nullopt;
  return ReadDib({r.At(offBmi), cbBmi}, {r.At(offBits), cbBits}, usage, rows);
}

// Header and bits of a record's DIB joined into one packed DIB.
std::optional<std::vector<std::uint8_t>> PackedDib(const EmfRecord& r, DWORD offBmi, DWORD cbBmi, DWORD offBits,
                                                   DWORD cbBits, UINT usage) {
  auto dib = RecordDib(r, offBmi, cbBmi, offBits, cbBits, usage);
  if (!dib) return std::nullopt;
  std::vector<std::uint8_t> packed(dib->info.begin(), dib->info.end());
  packed.insert(packed.end(), r.At(offBits), r.At(offBits) + cbBits);
  return packed;
}

// A bitmap made from a record's DIB; the caller deletes it before the record
// goes. An uncompressed DIB stays in the record: its rows are read as they
// are drawn, so that a large picture is never held decoded.
HBITMAP ReadBitmap(const EmfRecord& r, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits, UINT usage) {
  const std::optional<Dib> dib = RecordDib(r, offBmi, cbBmi, offBits, cbBits, usage);
  if (!dib) return nullptr;
  if (std::shared_ptr<const ImageRows> rows = ReadDibRows(*dib)) return NewBitmap(std::move(rows));
  auto image = DecodeDib(*dib);
  if (!image || image->width <= 0 || image->height <= 0) return nullptr;
  // Played as a colour bitmap: a 1-bit DIB keeps its colour table, it does
  // not take the target's text and background colours.
  image->monochrome = false;
  return NewBitmap(std::move(*image));
}

// The mask bitmap of a MaskBlt or PlgBlt record; null when it has none.
template <class MaskRecord>
HBITMAP ReadMask(const EmfRecord& r, const MaskRecord& f) {
  return f.cbBmiMask ? ReadBitmap(r, f.offBmiMask, f.cbBmiMask, f.offBitsMask, f.cbBitsMask, f.iUsageMask) : nullptr;
}

// The source of a blit record: a memory DC holding the record's bitmap, with
// the source transform and background colour the record gives.
class SourceDc {
 public:
  SourceDc(HDC target, const EmfRecord& r, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits, UINT usage,
           const XFORM& xform, COLORREF bkColor) {
    bitmap_.reset(ReadBitmap(r, offBmi, cbBmi, offBits, cbBits, usage));
    if (!bitmap_) return;
    dc_.reset(CreateCompatibleDC(target));
    if (!dc_) return;
    ::SelectObject(dc_.get(), bitmap_.get());
    if (Matrix::FromXform(xform).Determinant() != 0) {
      ::SetGraphicsMode(dc_.get(), GM_ADVANCED);
      ::SetWorldTransform(dc_.get(), &xform);
    }
    ::SetBkColor(dc_.get(), bkColor);
    xform_ = Matrix::FromXform(xform);
  }
  HDC dc() const { return dc_.get(); }

  // The whole bitmap in source logical units, when the rectangle of x, y, w,
  // h is larger than it and the source is not turned; none otherwise.
  std::optional<RECT> WholeBitmapIfSmaller(int x, int y, int w, int h) const {
    BITMAP bm{};
    if (!dc_ || xform_.m12 != 0 || xform_.m21 != 0 || xform_.m11 == 0 || xform_.m22 == 0 ||
        ::GetObjectW(bitmap_.get(), sizeof bm, &bm) != int(sizeof bm))
      return std::nullopt;
    const PointF a = xform_.Map({double(x), double(y)}), b = xform_.Map({double(x) + w, double(y) + h});
    constexpr double kSlack = 0.5;  // rounding of the writer's transform
    if (std::abs(b.x - a.x) <= bm.bmWidth + kSlack && std::abs(b.y - a.y) <= bm.bmHeight + kSlack)
      return std::nullopt;
    // A file's transform may be anything: keep the result where an int and
    // the blit's own arithmetic have room.
    constexpr double kLimit = 1 << 30;
    auto logical = [&](double pixel, double scale, double offset) {
      const double v = (pixel - offset) / scale;
      return std::isfinite(v) ? int(std::lround(std::clamp(v, -kLimit, kLimit))) : 0;
    };
    return RECT{logical(0, xform_.m11, xform_.dx), logical(0, xform_.m22, xform_.dy),
                logical(bm.bmWidth, xform_.m11, xform_.dx), logical(bm.bmHeight, xform_.m22, xform_.dy)};
  }

 private:
  Owned<HBITMAP> bitmap_;
  Owned<HDC> dc_;  // goes first, so the bitmap is no longer selected when it goes
  Matrix xform_;
};

// Text of an EMRTEXT at `at`: characters of `charSize` bytes and the dx
// array, both checked against the record.
struct RecordText {
  POINTL reference{};
  UINT options = 0;
  std::optional<RECTL> rect;
  std::u16string wide;
  std::string narrow;
  std::vector<INT> dx;
  DWORD chars = 0;
};
std::optional<RecordText> ReadText(const EmfRecord& r, std::size_t at, std::size_t charSize, bool rectAlwaysStored) {
  if (!r.Has(at, sizeof(EMRTEXT) - sizeof(RECTL))) return std::nullopt;
  RecordText t;
  std::memcpy(&t.reference, r.At(at), sizeof t.reference);
  t.chars = r.Dword(at + 8);
  const DWORD offString = r.Dword(at + 12);
  t.options = r.Dword(at + 16);
  // Without ETO_NO_RECT the rectangle sits before offDx.
  const bool hasRect = rectAlwaysStored || !(t.options & ETO_NO_RECT);
  std::size_t offDxAt = at + 20;
  if (hasRect) {
    if (!r.Has(at + 20, sizeof(RECTL) + 4)) return std::nullopt;
    RECTL rc;
    std::memcpy(&rc, r.At(at + 20), sizeof rc);
    if (t.options & (ETO_OPAQUE | ETO_CLIPPED)) t.rect = rc;
    offDxAt += sizeof(RECTL);
  }
  const DWORD offDx = r.Dword(offDxAt);
  if (!r.HasArray(offString, t.chars, charSize)) return std::nullopt;
  if (charSize == 2) {
    t.wide.resize(t.chars);
    if (t.chars) std::memcpy(t.wide.data(), r.At(offString), std::size_t(t.chars) * 2);
  } else {
    t.narrow.assign(reinterpret_cast<const char*>(r.At(offString)), t.chars);
  }
  if (offDx != 0 && t.chars != 0) {
    const std::uint64_t count = std::uint64_t(t.chars) * ((t.options & ETO_PDY) ? 2 : 1);
    auto dx = ReadArray<INT>(r, offDx, count);
    if (!dx) return std::nullopt;
    t.dx = std::move(*dx);
  }
  t.options &= ~ETO_NO_RECT;
  return t;
}

}  // namespace

namespace emf_play {

bool Poly(EmfPlayback& pb, const EmfRecord& r) {
  std::vector<POINT> copy;
  const POINT* pts = Points32(r, kPolyPointsAt, r.Dword(24), copy);
  return pts && DrawPoints(pb, r.Type(), pts, int(r.Dword(24)));
}

bool Poly16(EmfPlayback& pb, const EmfRecord& r) {
  std::vector<POINT> copy;
  const POINT* pts = Points16(r, kPolyPointsAt, r.Dword(24), copy);
  return pts && DrawPoints(pb, r.Type(), pts, int(r.Dword(24)));
}

bool PolyPoly(EmfPlayback& pb, const EmfRecord& r) { return DrawPolyPoints(pb, r, Points32); }
bool PolyPoly16(EmfPlayback& pb, const EmfRecord& r) { return DrawPolyPoints(pb, r, Points16); }

bool PolyDraw(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD n = r.Dword(24);
  std::vector<POINT> copy;
  const POINT* pts = Points32(r, kPolyPointsAt, n, copy);
  if (!pts) return false;
  auto types = ReadArray<BYTE>(r, kPolyPointsAt + std::uint64_t(n) * sizeof(POINTL), n);
  return types && ::PolyDraw(pb.hdc, pts, types->data(), int(n));
}

bool PolyDraw16(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD n = r.Dword(24);
  std::vector<POINT> copy;
  const POINT* pts = Points16(r, kPolyPointsAt, n, copy);
  if (!pts) return false;
  auto types = ReadArray<BYTE>(r, kPolyPointsAt + std::uint64_t(n) * sizeof(POINTS), n);
  return types && ::PolyDraw(pb.hdc, pts, types->data(), int(n));
}

bool SetExtent(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETWINDOWEXTEX>();
  if (r.Type() == EMR_SETWINDOWEXTEX) return ::SetWindowExtEx(pb.hdc, f.szlExtent.cx, f.szlExtent.cy, nullptr);
  return ::SetViewportExtEx(pb.hdc, f.szlExtent.cx, f.szlExtent.cy, nullptr);
}

bool SetOrigin(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETWINDOWORGEX>();
  const int x = f.ptlOrigin.x, y = f.ptlOrigin.y;
  switch (r.Type()) {
    case EMR_SETWINDOWORGEX: return ::SetWindowOrgEx(pb.hdc, x, y, nullptr);
    case EMR_SETVIEWPORTORGEX: return ::SetViewportOrgEx(pb.hdc, x, y, nullptr);
    default: return ::SetBrushOrgEx(pb.hdc, x, y, nullptr);
  }
}

bool SetPixelV(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETPIXELV>();
  return ::SetPixelV(pb.hdc, f.ptlPixel.x, f.ptlPixel.y, f.crColor);
}

bool SetValue(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD v = r.Dword(8);
  const int i = int(v);
  switch (r.Type()) {
    case EMR_SETMAPPERFLAGS: return ::SetMapperFlags(pb.hdc, v) != GDI_ERROR;
    case EMR_SETMAPMODE: return ::SetMapMode(pb.hdc, i) != 0;
    case EMR_SETBKMODE: return ::SetBkMode(pb.hdc, i) != 0;
    case EMR_SETPOLYFILLMODE: return ::SetPolyFillMode(pb.hdc, i) != 0;
    case EMR_SETROP2: return ::SetROP2(pb.hdc, i) != 0;
    case EMR_SETSTRETCHBLTMODE: return ::SetStretchBltMode(pb.hdc, i) != 0;
    case EMR_SETTEXTALIGN: return ::SetTextAlign(pb.hdc, v) != GDI_ERROR;
    case EMR_SETARCDIRECTION: return ::SetArcDirection(pb.hdc, i) != 0;
    case EMR_SELECTCLIPPATH: return ::SelectClipPath(pb.hdc, i);
    case EMR_SETICMMODE: return ::SetICMMode(pb.hdc, i) != 0;
    case EMR_SETLAYOUT: return ::SetLayout(pb.hdc, v) != GDI_ERROR;
  }
  return false;
}

bool SetColorAdjustment(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETCOLORADJUSTMENT>();
  return ::SetColorAdjustment(pb.hdc, &f.ColorAdjustment);
}

bool SetColor(EmfPlayback& pb, const EmfRecord& r) {
  const COLORREF c = r.Dword(8);
  if (r.Type() == EMR_SETTEXTCOLOR) return ::SetTextColor(pb.hdc, c) != CLR_INVALID;
  return ::SetBkColor(pb.hdc, c) != CLR_INVALID;
}

bool OffsetClipRgn(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMROFFSETCLIPRGN>();
  return ::OffsetClipRgn(pb.hdc, f.ptlOffset.x, f.ptlOffset.y) != ERROR;
}

bool MoveOrLine(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRMOVETOEX>();
  if (r.Type() == EMR_MOVETOEX) return ::MoveToEx(pb.hdc, f.ptl.x, f.ptl.y, nullptr);
  return ::LineTo(pb.hdc, f.ptl.x, f.ptl.y);
}

bool Parameterless(EmfPlayback& pb, const EmfRecord& r) {
  switch (r.Type()) {
    case EMR_SETMETARGN: return ::SetMetaRgn(pb.hdc) != ERROR;
    case EMR_SAVEDC: return ::SaveDC(pb.hdc) != 0;
    case EMR_REALIZEPALETTE: return ::RealizePalette(pb.hdc) != GDI_ERROR;
    case EMR_BEGINPATH: return ::BeginPath(pb.hdc);
    case EMR_ENDPATH: return ::EndPath(pb.hdc);
    case EMR_CLOSEFIGURE: return ::CloseFigure(pb.hdc);
    case EMR_FILLPATH: return ::FillPath(pb.hdc);
    case EMR_STROKEANDFILLPATH: return ::StrokeAndFillPath(pb.hdc);
    case EMR_STROKEPATH: return ::StrokePath(pb.hdc);
    case EMR_FLATTENPATH: return ::FlattenPath(pb.hdc);
    case EMR_WIDENPATH: return ::WidenPath(pb.hdc);
    case EMR_ABORTPATH: return ::AbortPath(pb.hdc);
  }
  return false;
}

bool ClipRect(EmfPlayback& pb, const EmfRecord& r) {
  const RECTL c = r.Fixed<EMREXCLUDECLIPRECT>().rclClip;
  if (r.Type() == EMR_EXCLUDECLIPRECT) return ::ExcludeClipRect(pb.hdc, c.left, c.top, c.right, c.bottom) != ERROR;
  return ::IntersectClipRect(pb.hdc, c.left, c.top, c.right, c.bottom) != ERROR;
}

bool ScaleExtent(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSCALEVIEWPORTEXTEX>();
  if (r.Type() == EMR_SCALEVIEWPORTEXTEX)
    return ::ScaleViewportExtEx(pb.hdc, f.xNum, f.xDenom, f.yNum, f.yDenom, nullptr);
  return ::ScaleWindowExtEx(pb.hdc, f.xNum, f.xDenom, f.yNum, f.yDenom, nullptr);
}

bool RestoreDC(EmfPlayback& pb, const EmfRecord& r) { return ::RestoreDC(pb.hdc, LONG(r.Dword(8))); }

// A picture's transforms apply whatever graphics mode the target is in: the
// format has no record for the mode, so playing one implies the advanced mode.
bool SetWorldTransform(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETWORLDTRANSFORM>();
  ::SetGraphicsMode(pb.hdc, GM_ADVANCED);
  return ::SetWorldTransform(pb.hdc, &f.xform);
}

bool ModifyWorldTransform(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRMODIFYWORLDTRANSFORM>();
  // Back to the identity needs no mode: the compatible mode has no other transform.
  if (f.iMode == MWT_IDENTITY && ::GetGraphicsMode(pb.hdc) == GM_COMPATIBLE) return TRUE;
  ::SetGraphicsMode(pb.hdc, GM_ADVANCED);
  return ::ModifyWorldTransform(pb.hdc, &f.xform, f.iMode);
}

bool SelectObject(EmfPlayback& pb, const EmfRecord& r) {
  HGDIOBJ obj = ObjectAt(pb, r.Dword(8));
  return obj && ::SelectObject(pb.hdc, obj) != nullptr;
}

bool CreatePen(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRCREATEPEN>();
  return CreateInto(pb, f.ihPen, [&] { return CreatePenIndirect(&f.lopn); });
}

bool CreateBrushIndirect(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRCREATEBRUSHINDIRECT>();
  // Only these styles are self-contained; pattern brushes have their own records.
  if (f.lb.lbStyle != BS_SOLID && f.lb.lbStyle != BS_NULL && f.lb.lbStyle != BS_HATCHED) return false;
  return CreateInto(pb, f.ihBrush, [&] { return ::CreateBrushIndirect(&f.lb); });
}

bool DeleteObject(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD index = r.Dword(8);
  if (!pb.table || index == 0 || index >= pb.handles || !pb.table->objectHandle[index]) return false;
  ::DeleteObject(pb.table->objectHandle[index]);
  pb.table->objectHandle[index] = nullptr;
  return true;
}

bool AngleArc(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRANGLEARC>();
  return ::AngleArc(pb.hdc, f.ptlCenter.x, f.ptlCenter.y, f.nRadius, f.eStartAngle, f.eSweepAngle);
}

bool Box(EmfPlayback& pb, const EmfRecord& r) {
  const RECTL b = r.Fixed<EMRELLIPSE>().rclBox;
  if (r.Type() == EMR_ELLIPSE) return ::Ellipse(pb.hdc, b.left, b.top, b.right, b.bottom);
  return ::Rectangle(pb.hdc, b.left, b.top, b.right, b.bottom);
}

bool RoundRect(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRROUNDRECT>();
  const RECTL& b = f.rclBox;
  return ::RoundRect(pb.hdc, b.left, b.top, b.right, b.bottom, f.szlCorner.cx, f.szlCorner.cy);
}

bool Arc(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRARC>();
  const RECTL& b = f.rclBox;
  auto call = r.Type() == EMR_ARC ? ::Arc : r.Type() == EMR_CHORD ? ::Chord : r.Type() == EMR_PIE ? ::Pie : ::ArcTo;
  return call(pb.hdc, b.left, b.top, b.right, b.bottom, f.ptlStart.x, f.ptlStart.y, f.ptlEnd.x, f.ptlEnd.y);
}

bool SelectPalette(EmfPlayback& pb, const EmfRecord& r) {
  HGDIOBJ pal = ObjectAt(pb, r.Dword(8));
  return pal && ::SelectPalette(pb.hdc, pal, TRUE) != nullptr;
}

bool CreatePalette(EmfPlayback& pb, const EmfRecord& r) {
  constexpr std::size_t kLogPaletteAt = offsetof(EMRCREATEPALETTE, lgpl);
  constexpr std::size_t kEntriesAt = kLogPaletteAt + 4;
  WORD count;
  std::memcpy(&count, r.At(kLogPaletteAt + 2), 2);
  if (!r.HasArray(kEntriesAt, count, sizeof(PALETTEENTRY))) return false;
  std::vector<std::uint8_t> logPalette(r.At(kLogPaletteAt), r.At(kEntriesAt) + std::size_t(count) * 4);
  if (count == 0) logPalette.resize(sizeof(LOGPALETTE));  // room for the one declared entry
  return CreateInto(pb, r.Dword(8),
                    [&] { return ::CreatePalette(reinterpret_cast<const LOGPALETTE*>(logPalette.data())); });
}

bool SetPaletteEntries(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETPALETTEENTRIES>();
  auto entries = ReadArray<PALETTEENTRY>(r, offsetof(EMRSETPALETTEENTRIES, aPalEntries), f.cEntries);
  HGDIOBJ pal = ObjectAt(pb, f.ihPal);
  return entries && pal && ::SetPaletteEntries(pal, f.iStart, f.cEntries, entries->data()) != 0;
}

bool ResizePalette(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRRESIZEPALETTE>();
  HGDIOBJ pal = ObjectAt(pb, f.ihPal);
  return pal && ::ResizePalette(pal, f.cEntries);
}

bool ExtFloodFill(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMREXTFLOODFILL>();
  return ::ExtFloodFill(pb.hdc, f.ptlStart.x, f.ptlStart.y, f.crColor, f.iMode);
}

bool SetMiterLimit(EmfPlayback& pb, const EmfRecord& r) {
  // An unsigned integer in the format; a few writers store a FLOAT instead,
  // whose bits are far above any sensible integer limit.
  const DWORD raw = r.Dword(8);
  float limit = float(raw);
  if (raw >= 0x00800000u) {
    std::memcpy(&limit, &raw, 4);
    if (!std::isfinite(limit)) return false;
  }
  return ::SetMiterLimit(pb.hdc, limit, nullptr);
}

bool GdiComment(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD size = r.Dword(8);
  if (!r.Has(offsetof(EMRGDICOMMENT, Data), size)) return false;
  if (emfplus::PlayComment(pb.hdc, {r.At(offsetof(EMRGDICOMMENT, Data)), size})) return true;
  return ::GdiComment(pb.hdc, size, r.At(offsetof(EMRGDICOMMENT, Data)));
}

bool FillRgn(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRFILLRGN>();
  const Owned<HRGN> region{ReadRegion(r, offsetof(EMRFILLRGN, RgnData), f.cbRgnData)};
  HGDIOBJ brush = ObjectAt(pb, f.ihBrush);
  return region.get() && brush && ::FillRgn(pb.hdc, region.get(), brush);
}

bool FrameRgn(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRFRAMERGN>();
  const Owned<HRGN> region{ReadRegion(r, offsetof(EMRFRAMERGN, RgnData), f.cbRgnData)};
  HGDIOBJ brush = ObjectAt(pb, f.ihBrush);
  return region.get() && brush && ::FrameRgn(pb.hdc, region.get(), brush, f.szlStroke.cx, f.szlStroke.cy);
}

bool InvertOrPaintRgn(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRINVERTRGN>();
  const Owned<HRGN> region{ReadRegion(r, offsetof(EMRINVERTRGN, RgnData), f.cbRgnData)};
  if (!region.get()) return false;
  return r.Type() == EMR_INVERTRGN ? ::InvertRgn(pb.hdc, region.get()) : ::PaintRgn(pb.hdc, region.get());
}

bool ExtSelectClipRgn(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMREXTSELECTCLIPRGN>();
  // No region data: RGN_COPY goes back to the unclipped state.
  if (f.cbRgnData == 0) return ::ExtSelectClipRgn(pb.hdc, nullptr, int(f.iMode)) != ERROR;
  const Owned<HRGN> region{ReadRegion(r, offsetof(EMREXTSELECTCLIPRGN, RgnData), f.cbRgnData)};
  return region.get() && ::ExtSelectClipRgn(pb.hdc, region.get(), int(f.iMode)) != ERROR;
}

bool BitBlt(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRBITBLT>();
  if (f.cbBmiSrc == 0) return ::PatBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, f.dwRop);
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  if (!src.dc()) return false;
  // A recorded blit stores the pixels it read, so its bitmap is at least as
  // large as its source. A smaller one comes from a writer that stored an
  // image for the destination to show whole, as other readers draw it.
  if (auto whole = src.WholeBitmapIfSmaller(f.xSrc, f.ySrc, f.cxDest, f.cyDest))
    return ::StretchBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), whole->left, whole->top,
                        whole->right - whole->left, whole->bottom - whole->top, f.dwRop);
  return ::BitBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), f.xSrc, f.ySrc, f.dwRop);
}

bool StretchBlt(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSTRETCHBLT>();
  if (f.cbBmiSrc == 0) return ::PatBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, f.dwRop);
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  return src.dc() && ::StretchBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), f.xSrc, f.ySrc, f.cxSrc,
                                  f.cySrc, f.dwRop);
}

bool MaskBlt(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRMASKBLT>();
  const Owned<HBITMAP> mask{ReadMask(r, f)};
  if (f.cbBmiMask && !mask.get()) return false;
  if (f.cbBmiSrc == 0)
    return ::MaskBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, nullptr, 0, 0, mask.get(), f.xMask, f.yMask,
                     f.dwRop);
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  return src.dc() && ::MaskBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), f.xSrc, f.ySrc, mask.get(),
                               f.xMask, f.yMask, f.dwRop);
}

bool PlgBlt(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRPLGBLT>();
  const Owned<HBITMAP> mask{ReadMask(r, f)};
  if (f.cbBmiMask && !mask.get()) return false;
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  POINT pts[3] = {f.aptlDest[0], f.aptlDest[1], f.aptlDest[2]};
  return src.dc() &&
         ::PlgBlt(pb.hdc, pts, src.dc(), f.xSrc, f.ySrc, f.cxSrc, f.cySrc, mask.get(), f.xMask, f.yMask);
}

bool SetDIBitsToDevice(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETDIBITSTODEVICE>();
  if (f.cScans == 0 || f.cScans > DWORD(std::numeric_limits<int>::max()) || f.cxSrc < 0 || f.cySrc < 0) return false;
  auto dib = RecordDib(r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, int(f.cScans));
  return dib && ::SetDIBitsToDevice(pb.hdc, f.xDest, f.yDest, DWORD(f.cxSrc), DWORD(f.cySrc), f.xSrc, f.ySrc,
                                    f.iStartScan, f.cScans, *dib) != 0;
}

bool StretchDIBits(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSTRETCHDIBITS>();
  if (f.cbBmiSrc == 0) return ::PatBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, f.dwRop);
  auto dib = RecordDib(r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc);
  return dib && ::StretchDIBits(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, f.xSrc, f.ySrc, f.cxSrc, f.cySrc, *dib,
                                f.dwRop) != 0;
}

bool ExtCreateFontIndirectW(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMREXTCREATEFONTINDIRECTW>();
  EXTLOGFONTW& elf = f.elfw;
  elf.elfLogFont.lfFaceName[LF_FACESIZE - 1] = 0;
  elf.elfFullName[LF_FULLFACESIZE - 1] = 0;
  elf.elfStyle[LF_FACESIZE - 1] = 0;
  // Only the full 320-byte form carries the rest of the EXTLOGFONTW; the
  // other forms begin with a LOGFONTW too.
  const bool extended = r.Size() == sizeof(EMREXTCREATEFONTINDIRECTW);
  return CreateInto(pb, f.ihFont,
                    [&] { return extended ? CreateFontIndirectExW(&elf) : CreateFontIndirectW(&elf.elfLogFont); });
}

bool ExtTextOut(EmfPlayback& pb, const EmfRecord& r) {
  const bool wide = r.Type() == EMR_EXTTEXTOUTW;
  auto t = ReadText(r, kEmrTextAt, wide ? 2 : 1, false);
  if (!t) return false;
  const RECT* rect = t->rect ? &*t->rect : nullptr;
  const INT* dx = t->dx.empty() ? nullptr : t->dx.data();
  if (wide) return ::ExtTextOutW(pb.hdc, t->reference.x, t->reference.y, t->options, rect, t->wide.data(), t->chars, dx);
  return ::ExtTextOutA(pb.hdc, t->reference.x, t->reference.y, t->options, rect, t->narrow.data(), t->chars, dx);
}

bool PolyTextOut(EmfPlayback& pb, const EmfRecord& r) {
  const bool wide = r.Type() == EMR_POLYTEXTOUTW;
  const LONG count = LONG(r.Dword(offsetof(EMRPOLYTEXTOUTW, cStrings)));
  if (count < 0 || !r.HasArray(kPolyTextAt, DWORD(count), sizeof(EMRTEXT))) return false;
  std::vector<RecordText> texts;
  texts.reserve(std::size_t(count));
  for (LONG i = 0; i < count; ++i) {
    auto t = ReadText(r, kPolyTextAt + std::size_t(i) * sizeof(EMRTEXT), wide ? 2 : 1, true);
    if (!t) return false;
    texts.push_back(std::move(*t));
  }
  auto fill = [&](auto& out, auto str) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const RecordText& t = texts[i];
      out[i].x = t.reference.x;
      out[i].y = t.reference.y;
      out[i].n = t.chars;
      out[i].lpstr = str(t);
      out[i].uiFlags = t.options;
      out[i].rcl = t.rect.value_or(RECTL{});
      out[i].pdx = t.dx.empty() ? nullptr : t.dx.data();
    }
  };
  if (wide) {
    std::vector<POLYTEXTW> out(texts.size());
    fill(out, [](const RecordText& t) { return t.wide.data(); });
    return ::PolyTextOutW(pb.hdc, out.data(), int(out.size()));
  }
  std::vector<POLYTEXTA> out(texts.size());
  fill(out, [](const RecordText& t) { return t.narrow.data(); });
  return ::PolyTextOutA(pb.hdc, out.data(), int(out.size()));
}

namespace {
// A monochrome brush takes the text and background colours, as a pattern
// brush of a 1-bit bitmap does: its DIB becomes such a bitmap.
HBITMAP MonoBitmap(const EmfRecord& r, const EMRCREATEMONOBRUSH& f) {
  auto dib = RecordDib(r, f.offBmi, f.cbBmi, f.offBits, f.cbBits, DIB_RGB_COLORS);
  if (!dib || dib->bitCount != 1 || dib->compression != BI_RGB) return nullptr;
  const std::size_t rows = std::size_t(dib->rows);
  const std::size_t dibStride = dib->Stride(), ddbStride = RowStride(std::uint64_t(dib->width), 1, 2);
  // Bits that name a white first colour are the background: flip them so that 1 is white.
  const std::span<const std::uint8_t> colors = dib->ColorTable();
  const bool inverted = dib->colorCount == 2 && dib->entrySize >= 3 &&
                        colors[0] + colors[1] + colors[2] > colors[dib->entrySize] + colors[dib->entrySize + 1] +
                                                                colors[dib->entrySize + 2];
  std::vector<std::uint8_t> bits(ddbStride * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = dib->bits.data() + dibStride * (dib->TopDown() ? y : rows - 1 - y);
    for (std::size_t x = 0; x < ddbStride; ++x) bits[y * ddbStride + x] = inverted ? ~row[x] : row[x];
  }
  return CreateBitmap(dib->width, int(rows), 1, 1, bits.data());
}
}  // namespace

bool CreateDibBrush(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRCREATEDIBPATTERNBRUSHPT>();
  if (r.Type() == EMR_CREATEMONOBRUSH) {
    if (const Owned<HBITMAP> mono{MonoBitmap(r, f)}; mono)
      return CreateInto(pb, f.ihBrush, [&] { return CreatePatternBrush(mono.get()); });
  }
  auto packed = PackedDib(r, f.offBmi, f.cbBmi, f.offBits, f.cbBits, f.iUsage);
  if (!packed) return false;
  return CreateInto(pb, f.ihBrush,
                    [&] { return CreateDIBPatternBrushSized(packed->data(), packed->size(), f.iUsage); });
}

bool ExtCreatePen(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMREXTCREATEPEN>();
  const EXTLOGPEN& elp = f.elp;
  auto styles = ReadArray<DWORD>(r, offsetof(EMREXTCREATEPEN, elp.elpStyleEntry), elp.elpNumEntries);
  if (!styles) return false;
  const bool userStyle = (elp.elpPenStyle & PS_STYLE_MASK) == PS_USERSTYLE;
  // Pattern pens keep their colour: a packed DIB cannot travel in the
  // 32-bit brush of the API.
  LOGBRUSH lb{elp.elpBrushStyle, elp.elpColor, elp.elpHatch};
  if (lb.lbStyle != BS_SOLID && lb.lbStyle != BS_NULL && lb.lbStyle != BS_HATCHED) lb = {BS_SOLID, elp.elpColor, 0};
  return CreateInto(pb, f.ihPen, [&] {
    return ::ExtCreatePen(elp.elpPenStyle, elp.elpWidth, &lb, userStyle ? DWORD(styles->size()) : 0,
                          userStyle && !styles->empty() ? styles->data() : nullptr);
  });
}

// Colour spaces have no effect here; the slot is emptied as a create would.
bool CreateColorSpace(EmfPlayback& pb, const EmfRecord& r) { return CreationSlot(pb, r.Dword(8)) != nullptr; }

bool DeleteColorSpace(EmfPlayback& pb, const EmfRecord& r) {
  const DWORD index = r.Dword(8);
  if (!pb.table || index == 0 || index >= pb.handles) return false;
  CreationSlot(pb, index);
  return true;
}

bool SmallTextOut(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSMALLTEXTOUT>();
  std::size_t at = sizeof(EMRSMALLTEXTOUT);
  std::optional<RECTL> rect;
  if (!(f.fuOptions & ETO_NO_RECT)) {
    if (!r.Has(at, sizeof(RECTL))) return false;
    RECTL rc;
    std::memcpy(&rc, r.At(at), sizeof rc);
    if (f.fuOptions & (ETO_OPAQUE | ETO_CLIPPED)) rect = rc;
    at += sizeof(RECTL);
  }
  std::u16string text;
  if (f.fuOptions & ETO_SMALL_CHARS) {
    if (!r.HasArray(at, f.nChars, 1)) return false;
    text.assign(r.At(at), r.At(at) + f.nChars);
  } else {
    auto chars = ReadArray<WCHAR>(r, at, f.nChars);
    if (!chars) return false;
    text.assign(chars->begin(), chars->end());
  }
  const UINT options = f.fuOptions & ~(ETO_NO_RECT | ETO_SMALL_CHARS);
  return ::ExtTextOutW(pb.hdc, f.ptlReference.x, f.ptlReference.y, options, rect ? &*rect : nullptr, text.data(),
                       UINT(text.size()), nullptr);
}

bool AlphaBlend(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRALPHABLEND>();
  BLENDFUNCTION blend;
  std::memcpy(&blend, &f.dwRop, sizeof blend);
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  return src.dc() && ::AlphaBlend(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), f.xSrc, f.ySrc, f.cxSrc,
                                  f.cySrc, blend);
}

bool TransparentBlt(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRTRANSPARENTBLT>();
  SourceDc src(pb.hdc, r, f.offBmiSrc, f.cbBmiSrc, f.offBitsSrc, f.cbBitsSrc, f.iUsageSrc, f.xformSrc, f.crBkColorSrc);
  return src.dc() && ::TransparentBlt(pb.hdc, f.xDest, f.yDest, f.cxDest, f.cyDest, src.dc(), f.xSrc, f.ySrc,
                                      f.cxSrc, f.cySrc, f.dwRop);
}

bool GradientFill(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRGRADIENTFILL>();
  constexpr std::size_t kVerticesAt = offsetof(EMRGRADIENTFILL, Ver);
  auto vertices = ReadArray<TRIVERTEX>(r, kVerticesAt, f.nVer);
  if (!vertices) return false;
  const std::uint64_t meshAt = kVerticesAt + std::uint64_t(f.nVer) * sizeof(TRIVERTEX);
  const std::size_t corners = f.ulMode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
  if (f.ulMode > GRADIENT_FILL_TRIANGLE) return r.Contradicts();
  auto mesh = ReadArray<ULONG>(r, meshAt, std::uint64_t(f.nTri) * corners);
  if (!mesh) return false;
  for (ULONG index : *mesh)
    if (index >= f.nVer) return r.Contradicts();
  return ::GradientFill(pb.hdc, vertices->data(), f.nVer, mesh->data(), f.nTri, f.ulMode);
}

bool SetTextJustification(EmfPlayback& pb, const EmfRecord& r) {
  auto f = r.Fixed<EMRSETTEXTJUSTIFICATION>();
  return ::SetTextJustification(pb.hdc, f.nBreakExtra, f.nBreakCount);
}

}  // namespace emf_play

namespace {

// Picture device pixels per 0.01 mm of the frame, from the header's
// reference device (micrometres when the header has them).
PointF FrameUnitsToPixels(const EnhMetaFileObject& emf) {
  const ENHMETAHEADER& h = emf.header;
  constexpr double kScreenPixelsPerHundredth = 96.0 / 2540.0;
  auto axis = [&](LONG pixels, LONG millimetres, LONG micrometres) {
    if (pixels > 0 && emf.HasMicrometers() && micrometres > 0) return pixels / (micrometres / 10.0);
    if (pixels > 0 && millimetres > 0) return pixels / (millimetres * 100.0);
    return kScreenPixelsPerHundredth;
  };
  return {axis(h.szlDevice.cx, h.szlMillimeters.cx, h.szlMicrometers.cx),
          axis(h.szlDevice.cy, h.szlMillimeters.cy, h.szlMicrometers.cy)};
}

}  // namespace

Matrix EmfFrameToRect(const EnhMetaFileObject& emf, const RECT& rect) {
  const PointF scale = FrameUnitsToPixels(emf);
  const RECTL& frame = emf.header.rclFrame;
  const double left = frame.left * scale.x, top = frame.top * scale.y;
  // In doubles: a file's frame may span the whole range of its integers.
  const double width = (double(frame.right) - frame.left) * scale.x;
  const double height = (double(frame.bottom) - frame.top) * scale.y;
  // A frame without extent keeps the picture's own scale on that axis.
  const double sx = width != 0 ? (double(rect.right) - rect.left) / width : 1;
  const double sy = height != 0 ? (double(rect.bottom) - rect.top) / height : 1;
  return {sx, 0, 0, sy, rect.left - left * sx, rect.top - top * sy};
}

}  // namespace gdi

using namespace gdi;

namespace gdi {

namespace {
// The record's kind when the record holds at least its fixed part; null for
// an unknown kind or a record too short for it.
const EmfRecordKind* KindHeld(const EmfRecord& r) {
  const EmfRecordKind* kind = FindEmfRecordKind(r.Type());
  return kind && r.Size() >= kind->minSize && r.Size() % 4 == 0 ? kind : nullptr;
}
}  // namespace

RecordPlay PlayEmfRecord(EmfPlayback& pb, const EmfRecord& r) {
  const EmfRecordKind* kind = KindHeld(r);
  if (!kind) return RecordPlay::kDamaged;
  // A dual picture's GDI copy is skipped as GDI+ skips it: its EMF+ records draw.
  if (!kind->play || (pb.dc && emfplus::SkipsGdiRecord(*pb.dc, r.Type()))) return RecordPlay::kPlayed;
  const bool played = kind->play(pb, r);
  if (r.Overran()) return RecordPlay::kDamaged;
  return played ? RecordPlay::kPlayed : RecordPlay::kFailed;
}

namespace {
// Whether a record can never be played: its decoder, run without a target or
// an object table, checks it all the same.
bool IsDamaged(const EmfRecord& r) {
  const EmfRecordKind* kind = KindHeld(r);
  if (!kind) return true;
  if (!kind->play || kind->fixedOnly) return false;
  EmfPlayback check;
  kind->play(check, r);
  return r.Overran();
}
}  // namespace

PictureDamage FindDamage(HENHMETAFILE emf) {
  PictureDamage damage;
  auto object = LookupEnhMetaFile(emf);
  if (!object) return damage;
  damage.endMissing = object->endSupplied;
  std::uint64_t offset = 0;
  object->ForEachRecord([&](const EmfRecord& r) {
    if (IsDamaged(r)) {
      const EmfRecordKind* kind = FindEmfRecordKind(r.Type());
      damage.records.push_back({offset, r.Type(), kind ? kind->name : std::string_view()});
    }
    offset += r.Size();
    return true;
  });
  return damage;
}

}  // namespace gdi

BOOL PlayEnhMetaFileRecord(HDC hdc, HANDLETABLE* table, const ENHMETARECORD* record, UINT handles) {
  DC* dc = LookupDC(hdc);
  if (!record || !dc) return FALSE;
  EmfPlayback pb{hdc, dc, table, handles};
  return PlayEmfRecord(pb, EmfRecord(record)) == RecordPlay::kPlayed ? TRUE : FALSE;
}

namespace gdi {
namespace {

// The target's state while one picture plays onto it: the mapping of the
// picture's frame, its size capabilities taken from the picture's reference
// device (so that the fixed map modes of the picture mean what they meant
// when it was recorded), and a sink told where the picture starts and ends.
class PlaybackScope {
 public:
  PlaybackScope(DC& dc, const EnhMetaFileObject& emf, const RECT* rect) : dc_(dc), savedCaps_(dc.caps) {
    const Matrix toDevice = dc.WorldToDevice();
    const Matrix base = rect ? EmfFrameToRect(emf, *rect).Then(toDevice) : toDevice;
    BeginPlayback(dc, base);
    const ENHMETAHEADER& h = emf.header;
    if (h.szlDevice.cx > 0 && h.szlDevice.cy > 0 && h.szlMillimeters.cx > 0 && h.szlMillimeters.cy > 0) {
      dc.caps.horzRes = h.szlDevice.cx;
      dc.caps.vertRes = h.szlDevice.cy;
      dc.caps.horzSize = h.szlMillimeters.cx;
      dc.caps.vertSize = h.szlMillimeters.cy;
      // The fixed map modes then measure the picture's reference device by
      // its millimetres, not by the printer's resolution.
      dc.caps.technology = DT_RASDISPLAY;
    }
    if (dc.sink) dc.sink->OnBeginPicture(dc);
  }
  // Before the walk's objects are deleted, so a recording closes its state first.
  void EndPicture() {
    if (!ended_ && dc_.sink) dc_.sink->OnEndPicture(dc_);
    ended_ = true;
  }
  ~PlaybackScope() {
    EndPicture();
    dc_.caps = savedCaps_;
    EndPlayback(dc_);
  }

 private:
  DC& dc_;
  DeviceCaps savedCaps_;
  bool ended_ = false;
};

// Objects a walk created; deleted when the walk ends, however it ends.
struct WalkTable {
  std::vector<HGDIOBJ> slots;
  ~WalkTable() {
    for (HGDIOBJ h : slots)
      if (h) ::DeleteObject(h);
  }
  HANDLETABLE* table() { return reinterpret_cast<HANDLETABLE*>(slots.data()); }
};

}  // namespace
}  // namespace gdi

BOOL EnumEnhMetaFile(HDC hdc, HENHMETAFILE emf, ENHMFENUMPROC proc, LPARAM data, const RECT* rect) {
  auto object = LookupEnhMetaFile(emf);
  if (!object || !proc) return FALSE;
  DC* dc = hdc ? LookupDC(hdc) : nullptr;
  if (hdc && !dc) return FALSE;

  // Destroyed in reverse: the walk's objects go before the playback ends.
  std::optional<PlaybackScope> scope;
  if (dc) scope.emplace(*dc, *object, rect);
  const int handles = std::max<int>(1, object->header.nHandles);
  WalkTable walk{std::vector<HGDIOBJ>(std::size_t(handles), nullptr)};
  const bool complete = object->ForEachRecord([&](const EmfRecord& r) {
    return proc(hdc, walk.table(), reinterpret_cast<const ENHMETARECORD*>(r.Data()), handles, data) != 0;
  });
  if (scope) scope->EndPicture();
  return complete ? TRUE : FALSE;
}

namespace {
int PlayRecordProc(HDC hdc, HANDLETABLE* table, const ENHMETARECORD* record, int handles, LPARAM) {
  PlayEnhMetaFileRecord(hdc, table, record, UINT(handles));
  return 1;
}
}  // namespace

BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE emf, const RECT* rect) {
  if (!LookupDC(hdc)) return FALSE;
  return EnumEnhMetaFile(hdc, emf, PlayRecordProc, 0, rect);
}
