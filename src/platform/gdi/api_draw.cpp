// Drawing, paths, text output and raster calls: each validates its handles
// and arguments and hands the call to the DC's sink, which draws or records.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "platform/gdi/api_internal.h"
#include "platform/gdi/codepage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"

using namespace gdi;

namespace {

constexpr std::size_t kMaxPolys = std::size_t(1) << 20;
constexpr std::size_t kMaxGradientItems = std::size_t(1) << 20;
constexpr UINT kMaxCommentBytes = 1u << 30;

bool PointCountOk(const void* pts, std::size_t count, std::size_t minimum) {
  return pts && count >= minimum && count <= kMaxCallPoints;
}

LONG RoundToLong(double v) { return LONG(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); }

// Sums per-figure counts, refusing figures under `minimum` points and totals
// over the bound.
template <class Count>
bool FiguresOk(const Count* counts, std::size_t figures, std::size_t minimum) {
  if (!counts || figures == 0 || figures > kMaxPolys) return false;
  std::size_t total = 0;
  for (std::size_t i = 0; i < figures; ++i) {
    if (counts[i] < 0 || std::size_t(counts[i]) < minimum) return false;
    total += std::size_t(counts[i]);
    if (total > kMaxCallPoints) return false;
  }
  return true;
}

// Point types of PolyDraw: moves, lines, and Béziers in runs of three;
// lines and Béziers may close their figure.
bool PolyDrawTypesOk(const BYTE* types, int count) {
  for (int i = 0; i < count;) {
    const BYTE t = types[i];
    if (t == PT_MOVETO || (t & ~PT_CLOSEFIGURE) == PT_LINETO) {
      ++i;
      continue;
    }
    if (i + 3 > count) return false;
    for (int k = i; k < i + 3; ++k)
      if ((types[k] & ~PT_CLOSEFIGURE) != PT_BEZIERTO) return false;
    i += 3;
  }
  return true;
}

BOOL Result(bool ok) { return ok ? TRUE : FALSE; }

// Where GDI leaves the current position after an ArcTo: where the radial
// through the end point meets the ellipse.
POINTL ArcEnd(const RECTL& box, int xe, int ye) {
  const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
  const double a = std::abs(double(box.right) - box.left) / 2, b = std::abs(double(box.bottom) - box.top) / 2;
  const double dx = xe - cx, dy = ye - cy;
  if (a == 0 || b == 0 || (dx == 0 && dy == 0)) return {RoundToLong(cx + a), RoundToLong(cy)};
  const double k = 1 / std::sqrt((dx / a) * (dx / a) + (dy / b) * (dy / b));
  return {RoundToLong(cx + k * dx), RoundToLong(cy + k * dy)};
}

BYTE FontCharset(const DC& dc) { return dc.state.font ? dc.state.font->font.logfont.lfCharSet : ANSI_CHARSET; }

std::optional<TextCall> MakeTextCall(const DC& dc, int x, int y, UINT options, const RECT* rect, const void* s,
                                     std::size_t count, const INT* dx, bool ansi) {
  if (count > kMaxCallChars || (count > 0 && !s)) return std::nullopt;
  TextCall call;
  call.x = x;
  call.y = y;
  call.options = options;
  if (rect) call.rect = *rect;
  if (ansi) {
    const std::string_view bytes(static_cast<const char*>(s), count);
    call.ansi = std::string(bytes);
    if (options & ETO_GLYPH_INDEX)
      for (char c : bytes) call.text.push_back(char16_t(static_cast<unsigned char>(c)));
    else
      call.text = AnsiToUtf16(bytes, FontCharset(dc));
  } else if (count) {
    call.text.assign(static_cast<const WCHAR*>(s), count);
  }
  // Advances follow the string as given: one per byte or unit, two with ETO_PDY.
  if (dx && count) call.dx.assign(dx, dx + count * ((options & ETO_PDY) ? 2 : 1));
  return call;
}

template <class Char>
BOOL ExtTextOutCommon(HDC hdc, int x, int y, UINT options, const RECT* rect, const Char* s, UINT count,
                      const INT* dx) {
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  std::optional<TextCall> call = MakeTextCall(*dc, x, y, options, rect, s, count, dx, sizeof(Char) == 1);
  return call && SinkOf(*dc).OnExtTextOut(*dc, *call) ? TRUE : FALSE;
}

template <class PolyText>
BOOL PolyTextOutCommon(HDC hdc, const PolyText* texts, int count, bool ansi) {
  DC* dc = LookupDC(hdc);
  if (!dc || count <= 0 || !texts || std::size_t(count) > kMaxCallChars) return FALSE;
  std::vector<TextCall> calls;
  calls.reserve(std::size_t(count));
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const PolyText& t = texts[i];
    total += t.n;
    if (total > kMaxCallChars) return FALSE;
    std::optional<TextCall> call = MakeTextCall(*dc, t.x, t.y, t.uiFlags, &t.rcl, t.lpstr, t.n, t.pdx, ansi);
    if (!call) return FALSE;
    calls.push_back(std::move(*call));
  }
  return Result(SinkOf(*dc).OnPolyTextOut(*dc, calls, ansi));
}

// A DIB as the sinks get it: its parts where the caller keeps them, and its
// pixels, read from the caller's bits in place.
struct CallDib {
  DibParts parts;
  std::unique_ptr<DibPixels> pixels;
  UINT usage = DIB_RGB_COLORS;
};

std::optional<CallDib> CallDibOf(const Dib& dib) {
  CallDib call;
  call.parts.info = dib.info;
  call.parts.bits = dib.bits;
  call.parts.topDown = dib.TopDown();
  call.usage = dib.usage;
  std::vector<std::uint8_t> info(dib.info.begin(), dib.info.end());
  if (dib.Uncompressed() && dib.rows != dib.FullHeight()) {
    // A band of scan lines decodes as a DIB of just that height.
    if (dib.kind == DibHeaderKind::kCore) {
      const WORD height = WORD(dib.rows);
      std::memcpy(info.data() + offsetof(BITMAPCOREHEADER, bcHeight), &height, sizeof height);
    } else {
      BITMAPINFOHEADER h;
      std::memcpy(&h, info.data(), sizeof h);
      h.biHeight = dib.TopDown() ? -dib.rows : dib.rows;
      h.biSizeImage = DWORD(dib.bits.size());
      std::memcpy(info.data(), &h, sizeof h);
    }
  }
  call.pixels = DibPixels::Read(std::move(info), dib.bits.data(), dib.bits.size(), dib.usage);
  if (!call.pixels) return std::nullopt;
  return call;
}

std::optional<CallDib> ReadCallDib(const BITMAPINFO* bmi, const void* bits, UINT usage, int rows = -1) {
  if (!bits) return std::nullopt;
  std::optional<Dib> dib = ReadUnboundedDib(bmi, bits, usage, rows);
  return dib ? CallDibOf(*dib) : std::nullopt;
}

bool RopUsesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x00330000) != 0; }

// The selected bitmap of a memory DC as a blit source. `keep` holds the
// bitmap alive for the call.
// The EMF recorder stores a bitmap as its packed DIB, and writes one read
// from rows straight from them; the WMF recorder and drawing DCs read its
// pixels, so that it is not copied for them.
bool RecordsPackedDib(const DC& target) { return target.objectType == OBJ_ENHMETADC; }

std::optional<BlitSource> SourceOf(const DC& target, HDC src, bool required, ObjectRef& keep) {
  if (!src) {
    if (required) return std::nullopt;
    return BlitSource{};
  }
  DC* dc = LookupDC(src);
  if (!dc || !dc->state.bitmap) return std::nullopt;
  keep = dc->state.bitmap;
  BitmapObject& bm = keep->bitmap;
  BlitSource source{&bm, dc->WorldToDevice(), dc->state.bkColor};
  if (RecordsPackedDib(target)) {
    if (bm.Deferred()) source.unpackedRows = bm.rows.get();
    else RefreshPackedDib(bm);
  }
  return source;
}

const BitmapObject* MaskOf(const DC* target, HBITMAP mask, ObjectRef& keep, bool& ok) {
  ok = true;
  if (!mask) return nullptr;
  keep = LookupObject(mask, OBJ_BITMAP);
  ok = keep != nullptr;
  if (keep && target && RecordsPackedDib(*target)) RefreshPackedDib(keep->bitmap);
  return keep ? &keep->bitmap : nullptr;
}

}  // namespace

// ---- Lines and shapes ------------------------------------------------------------

BOOL LineTo(HDC hdc, int x, int y) {
  DC* dc = LookupDC(hdc);
  if (!dc || !SinkOf(*dc).OnLineTo(*dc, x, y)) return FALSE;
  dc->state.curPos = {x, y};
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count) {
  DC* dc = LookupDC(hdc);
  if (!dc || count < 0 || !PointCountOk(pts, std::size_t(count), 2)) return FALSE;
  return Result(SinkOf(*dc).OnPolyline(*dc, pts, count));
}

BOOL PolylineTo(HDC hdc, const POINT* pts, DWORD count) {
  DC* dc = LookupDC(hdc);
  if (!dc || !PointCountOk(pts, count, 1) || !SinkOf(*dc).OnPolylineTo(*dc, pts, count)) return FALSE;
  dc->state.curPos = pts[count - 1];
  return TRUE;
}

BOOL PolyPolyline(HDC hdc, const POINT* pts, const DWORD* counts, DWORD polys) {
  DC* dc = LookupDC(hdc);
  if (!dc || !pts || !FiguresOk(counts, polys, 2)) return FALSE;
  return Result(SinkOf(*dc).OnPolyPolyline(*dc, pts, counts, polys));
}

BOOL Polygon(HDC hdc, const POINT* pts, int count) {
  DC* dc = LookupDC(hdc);
  if (!dc || count < 0 || !PointCountOk(pts, std::size_t(count), 2)) return FALSE;
  return Result(SinkOf(*dc).OnPolygon(*dc, pts, count));
}

BOOL PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int polys) {
  DC* dc = LookupDC(hdc);
  if (!dc || !pts || polys < 0 || !FiguresOk(counts, std::size_t(polys), 2)) return FALSE;
  return Result(SinkOf(*dc).OnPolyPolygon(*dc, pts, counts, polys));
}

BOOL PolyBezier(HDC hdc, const POINT* pts, DWORD count) {
  DC* dc = LookupDC(hdc);
  if (!dc || !PointCountOk(pts, count, 1) || count % 3 != 1) return FALSE;
  return Result(SinkOf(*dc).OnPolyBezier(*dc, pts, count));
}

BOOL PolyBezierTo(HDC hdc, const POINT* pts, DWORD count) {
  DC* dc = LookupDC(hdc);
  if (!dc || !PointCountOk(pts, count, 3) || count % 3 != 0) return FALSE;
  if (!SinkOf(*dc).OnPolyBezierTo(*dc, pts, count)) return FALSE;
  dc->state.curPos = pts[count - 1];
  return TRUE;
}

BOOL PolyDraw(HDC hdc, const POINT* pts, const BYTE* types, int count) {
  DC* dc = LookupDC(hdc);
  if (!dc || count < 0 || !PointCountOk(pts, std::size_t(count), 1) || !types) return FALSE;
  if (!PolyDrawTypesOk(types, count) || !SinkOf(*dc).OnPolyDraw(*dc, pts, types, count)) return FALSE;
  dc->state.curPos = pts[count - 1];
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnRectangle(*dc, RECTL{left, top, right, bottom}) ? TRUE : FALSE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnRoundRect(*dc, RECTL{left, top, right, bottom}, width, height) ? TRUE : FALSE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnEllipse(*dc, RECTL{left, top, right, bottom}) ? TRUE : FALSE;
}

namespace {
BOOL ArcCommon(HDC hdc, ArcKind kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  DC* dc = LookupDC(hdc);
  const RECTL box{l, t, r, b};
  if (!dc || !SinkOf(*dc).OnArc(*dc, kind, box, POINTL{xs, ys}, POINTL{xe, ye})) return FALSE;
  if (kind == ArcKind::kArcTo) dc->state.curPos = ArcEnd(box, xe, ye);
  return TRUE;
}
}  // namespace

BOOL Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcCommon(hdc, ArcKind::kArc, l, t, r, b, xs, ys, xe, ye);
}
BOOL ArcTo(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcCommon(hdc, ArcKind::kArcTo, l, t, r, b, xs, ys, xe, ye);
}
BOOL Chord(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcCommon(hdc, ArcKind::kChord, l, t, r, b, xs, ys, xe, ye);
}
BOOL Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcCommon(hdc, ArcKind::kPie, l, t, r, b, xs, ys, xe, ye);
}

BOOL AngleArc(HDC hdc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
  DC* dc = LookupDC(hdc);
  if (!dc || radius > 0x7FFFFFFF || !std::isfinite(startAngle) || !std::isfinite(sweepAngle)) return FALSE;
  if (!SinkOf(*dc).OnAngleArc(*dc, x, y, radius, startAngle, sweepAngle)) return FALSE;
  // Angles count counter-clockwise with y growing downward in logical space.
  const double end = (double(startAngle) + sweepAngle) * std::numbers::pi / 180;
  dc->state.curPos = {RoundToLong(x + radius * std::cos(end)), RoundToLong(y - radius * std::sin(end))};
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnSetPixel(*dc, x, y, c) ? c : CLR_INVALID;
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF c) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnSetPixel(*dc, x, y, c) ? TRUE : FALSE;
}

BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF c, UINT type) {
  DC* dc = LookupDC(hdc);
  if (!dc || (type != FLOODFILLBORDER && type != FLOODFILLSURFACE)) return FALSE;
  return Result(SinkOf(*dc).OnExtFloodFill(*dc, x, y, c, type));
}

BOOL FloodFill(HDC hdc, int x, int y, COLORREF c) { return ExtFloodFill(hdc, x, y, c, FLOODFILLBORDER); }

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  DC* dc = LookupDC(hdc);
  ObjectRef region = LookupObject(rgn, OBJ_REGION), fill = LookupObject(brush, OBJ_BRUSH);
  if (!dc || !region || !fill) return FALSE;
  return Result(SinkOf(*dc).OnFillRgn(*dc, region->region.region, *fill));
}

BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height) {
  DC* dc = LookupDC(hdc);
  ObjectRef region = LookupObject(rgn, OBJ_REGION), fill = LookupObject(brush, OBJ_BRUSH);
  if (!dc || !region || !fill || width < 0 || height < 0) return FALSE;
  return Result(SinkOf(*dc).OnFrameRgn(*dc, region->region.region, *fill, width, height));
}

BOOL InvertRgn(HDC hdc, HRGN rgn) {
  DC* dc = LookupDC(hdc);
  ObjectRef region = LookupObject(rgn, OBJ_REGION);
  if (!dc || !region) return FALSE;
  return Result(SinkOf(*dc).OnInvertRgn(*dc, region->region.region));
}

BOOL PaintRgn(HDC hdc, HRGN rgn) {
  DC* dc = LookupDC(hdc);
  ObjectRef region = LookupObject(rgn, OBJ_REGION);
  if (!dc || !region) return FALSE;
  return Result(SinkOf(*dc).OnPaintRgn(*dc, region->region.region));
}

// ---- Paths ------------------------------------------------------------------------

BOOL BeginPath(HDC hdc) {
  DC* dc = LookupDC(hdc);
  // A new bracket discards any path there was.
  if (!dc || !SinkOf(*dc).OnBeginPath(*dc)) return FALSE;
  dc->inPath = true;
  return TRUE;
}

BOOL EndPath(HDC hdc) {
  DC* dc = LookupDC(hdc);
  if (!dc || !dc->inPath || !SinkOf(*dc).OnEndPath(*dc)) return FALSE;
  dc->inPath = false;
  return TRUE;
}

BOOL CloseFigure(HDC hdc) {
  DC* dc = LookupDC(hdc);
  return dc && dc->inPath && SinkOf(*dc).OnCloseFigure(*dc) ? TRUE : FALSE;
}

BOOL AbortPath(HDC hdc) {
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  dc->inPath = false;
  return Result(SinkOf(*dc).OnAbortPath(*dc));
}

// The calls that use a path need it closed.
#define LORVANE_CLOSED_PATH_CALL(Name)                                      \
  BOOL Name(HDC hdc) {                                                      \
    DC* dc = LookupDC(hdc);                                                 \
    return dc && !dc->inPath && SinkOf(*dc).On##Name(*dc) ? TRUE : FALSE;   \
  }
LORVANE_CLOSED_PATH_CALL(FillPath)
LORVANE_CLOSED_PATH_CALL(StrokePath)
LORVANE_CLOSED_PATH_CALL(StrokeAndFillPath)
LORVANE_CLOSED_PATH_CALL(FlattenPath)
LORVANE_CLOSED_PATH_CALL(WidenPath)
#undef LORVANE_CLOSED_PATH_CALL

int GetPath(HDC hdc, POINT* pts, BYTE* types, int count) {
  DC* dc = LookupDC(hdc);
  if (!dc || dc->inPath || count < 0 || (count > 0 && (!pts || !types))) return -1;
  return SinkOf(*dc).OnGetPath(*dc, pts, types, count);
}

// ---- Text -------------------------------------------------------------------------

BOOL TextOutA(HDC hdc, int x, int y, const char* s, int count) {
  if (count < 0) return FALSE;
  return ExtTextOutCommon(hdc, x, y, 0, nullptr, s, UINT(count), nullptr);
}

BOOL TextOutW(HDC hdc, int x, int y, const WCHAR* s, int count) {
  if (count < 0) return FALSE;
  return ExtTextOutCommon(hdc, x, y, 0, nullptr, s, UINT(count), nullptr);
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* s, UINT count, const INT* dx) {
  return ExtTextOutCommon(hdc, x, y, options, rect, s, count, dx);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const WCHAR* s, UINT count,
                 const INT* dx) {
  return ExtTextOutCommon(hdc, x, y, options, rect, s, count, dx);
}

BOOL PolyTextOutA(HDC hdc, const POLYTEXTA* texts, int count) { return PolyTextOutCommon(hdc, texts, count, true); }
BOOL PolyTextOutW(HDC hdc, const POLYTEXTW* texts, int count) { return PolyTextOutCommon(hdc, texts, count, false); }

// ---- Raster -----------------------------------------------------------------------

namespace {

int StretchCallDib(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                   const std::optional<CallDib>& dib, DWORD rop) {
  DC* dc = LookupDC(hdc);
  if (!dc || !dib) return 0;
  if (!SinkOf(*dc).OnStretchDIBits(*dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, dib->parts,
                                   *dib->pixels, dib->usage, rop))
    return 0;
  return dib->pixels->height();
}

// The bits hold `scanLines` rows from `startScan` on; the sinks get the
// caller's header with just those rows.
int SetCallDibToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                       const std::optional<CallDib>& dib) {
  DC* dc = LookupDC(hdc);
  if (!dc || !dib) return 0;
  const UINT rows = UINT(dib->pixels->height());
  if (!SinkOf(*dc).OnSetDIBitsToDevice(*dc, xDest, yDest, w, h, xSrc, ySrc, startScan, rows, dib->parts,
                                       *dib->pixels, dib->usage))
    return 0;
  return int(rows);
}

bool ScanLinesOk(UINT scanLines) { return scanLines != 0 && scanLines <= UINT(std::numeric_limits<int>::max()); }

}  // namespace

int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop) {
  DC* dc = LookupDC(hdc);
  if (!dc) return 0;
  if ((!bits || !bmi) && !RopUsesSource(rop)) {
    // Metafiles fill with operations that read no source and carry no bitmap.
    static const DibPixels kNoPixels;
    if (!SinkOf(*dc).OnStretchDIBits(*dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, DibParts{}, kNoPixels,
                                     usage, rop))
      return 0;
    return hSrc == 0 ? 1 : int(std::min<long long>(std::llabs(hSrc), std::numeric_limits<int>::max()));
  }
  return StretchCallDib(hdc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, ReadCallDib(bmi, bits, usage), rop);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const gdi::Dib& dib, DWORD rop) {
  return StretchCallDib(hdc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, CallDibOf(dib), rop);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* bmi, UINT usage) {
  if (!ScanLinesOk(scanLines)) return 0;
  return SetCallDibToDevice(hdc, xDest, yDest, w, h, xSrc, ySrc, startScan,
                            ReadCallDib(bmi, bits, usage, int(scanLines)));
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const gdi::Dib& dib) {
  if (!ScanLinesOk(scanLines) || UINT(dib.rows) > scanLines) return 0;
  return SetCallDibToDevice(hdc, xDest, yDest, w, h, xSrc, ySrc, startScan, CallDibOf(dib));
}

BOOL BitBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, DWORD rop) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep;
  if (!dc) return FALSE;
  std::optional<BlitSource> source = SourceOf(*dc, src, RopUsesSource(rop), keep);
  return source && SinkOf(*dc).OnBitBlt(*dc, x, y, w, h, *source, xSrc, ySrc, rop) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep;
  if (!dc) return FALSE;
  std::optional<BlitSource> source = SourceOf(*dc, src, RopUsesSource(rop), keep);
  return source && SinkOf(*dc).OnStretchBlt(*dc, x, y, w, h, *source, xSrc, ySrc, wSrc, hSrc, rop) ? TRUE : FALSE;
}

BOOL MaskBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, HBITMAP mask, int xMask, int yMask,
             DWORD rop) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep, keepMask;
  bool maskOk;
  const BitmapObject* maskBitmap = MaskOf(dc, mask, keepMask, maskOk);
  if (!dc || !maskOk) return FALSE;
  // The low three bytes are the foreground operation, the high byte the background's.
  const DWORD foreground = rop & 0x00FFFFFF, background = (rop >> 8) & 0x00FF0000;
  std::optional<BlitSource> source = SourceOf(*dc, src, RopUsesSource(foreground) || RopUsesSource(background), keep);
  return source &&
                 SinkOf(*dc).OnMaskBlt(*dc, x, y, w, h, *source, xSrc, ySrc, maskBitmap, xMask, yMask, rop)
             ? TRUE
             : FALSE;
}

BOOL PlgBlt(HDC hdc, const POINT* pts, HDC src, int xSrc, int ySrc, int w, int h, HBITMAP mask, int xMask,
            int yMask) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep, keepMask;
  bool maskOk;
  const BitmapObject* maskBitmap = MaskOf(dc, mask, keepMask, maskOk);
  if (!dc || !pts || !maskOk) return FALSE;
  std::optional<BlitSource> source = SourceOf(*dc, src, true, keep);
  return source && SinkOf(*dc).OnPlgBlt(*dc, pts, *source, xSrc, ySrc, w, h, maskBitmap, xMask, yMask) ? TRUE
                                                                                                      : FALSE;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  DC* dc = LookupDC(hdc);
  return dc && SinkOf(*dc).OnPatBlt(*dc, x, y, w, h, rop) ? TRUE : FALSE;
}

BOOL AlphaBlend(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                BLENDFUNCTION blend) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep;
  if (!dc || blend.BlendOp != AC_SRC_OVER || w < 0 || h < 0 || wSrc < 0 || hSrc < 0) return FALSE;
  std::optional<BlitSource> source = SourceOf(*dc, src, true, keep);
  return source && SinkOf(*dc).OnAlphaBlend(*dc, x, y, w, h, *source, xSrc, ySrc, wSrc, hSrc, blend) ? TRUE
                                                                                                    : FALSE;
}

BOOL TransparentBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                    UINT transparent) {
  DC* dc = LookupDC(hdc);
  ObjectRef keep;
  if (!dc || w <= 0 || h <= 0 || wSrc <= 0 || hSrc <= 0) return FALSE;
  std::optional<BlitSource> source = SourceOf(*dc, src, true, keep);
  return source && SinkOf(*dc).OnTransparentBlt(*dc, x, y, w, h, *source, xSrc, ySrc, wSrc, hSrc, transparent)
             ? TRUE
             : FALSE;
}

BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh, ULONG mode) {
  DC* dc = LookupDC(hdc);
  if (!dc || !vertices || !mesh || nVertices == 0 || nMesh == 0) return FALSE;
  if (nVertices > kMaxGradientItems || nMesh > kMaxGradientItems) return FALSE;
  // Every index of the mesh must name a vertex.
  auto indexOk = [nVertices](ULONG i) { return i < nVertices; };
  switch (mode) {
    case GRADIENT_FILL_RECT_H:
    case GRADIENT_FILL_RECT_V: {
      const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
      for (ULONG i = 0; i < nMesh; ++i)
        if (!indexOk(rects[i].UpperLeft) || !indexOk(rects[i].LowerRight)) return FALSE;
      break;
    }
    case GRADIENT_FILL_TRIANGLE: {
      const auto* triangles = static_cast<const GRADIENT_TRIANGLE*>(mesh);
      for (ULONG i = 0; i < nMesh; ++i)
        if (!indexOk(triangles[i].Vertex1) || !indexOk(triangles[i].Vertex2) || !indexOk(triangles[i].Vertex3))
          return FALSE;
      break;
    }
    default: return FALSE;
  }
  return Result(SinkOf(*dc).OnGradientFill(*dc, vertices, nVertices, mesh, nMesh, mode));
}

BOOL GdiComment(HDC hdc, UINT size, const BYTE* data) {
  DC* dc = LookupDC(hdc);
  if (!dc || (size > 0 && !data) || size > kMaxCommentBytes) return FALSE;
  return Result(SinkOf(*dc).OnGdiComment(*dc, size, data));
}
