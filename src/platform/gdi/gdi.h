// The drawing and metafile API: our own implementation of the GDI calls the
// program relies on, under their Windows names. Every function validates its
// handles first: a null, stale or foreign handle fails as GDI fails (FALSE,
// 0, null or CLR_INVALID) and changes nothing.
#pragma once

#include "platform/gdi/emf/emf_records.h"
#include "platform/gdi/wintypes.h"
#include "platform/gdi/wmf/wmf_records.h"

namespace gdi {
struct Dib;  // dib.h
}

// ---- Device contexts ---------------------------------------------------------
// The reference screen: a virtual 1920 x 1080 display of 508 x 286 mm, 96 dpi.
HDC GetDC(HWND hwnd);  // only nullptr (the whole screen) is supported
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);  // a memory DC that holds a selected bitmap
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

int SaveDC(HDC hdc);                  // returns the new level, 0 on failure
BOOL RestoreDC(HDC hdc, int level);   // negative: relative to the current level

int SetMapMode(HDC hdc, int mode);  // returns the previous mode, 0 on failure
int GetMapMode(HDC hdc);
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL ScaleWindowExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, SIZE* old);
BOOL ScaleViewportExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, SIZE* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* p);
BOOL GetWindowExtEx(HDC hdc, SIZE* s);
BOOL GetViewportOrgEx(HDC hdc, POINT* p);
BOOL GetViewportExtEx(HDC hdc, SIZE* s);
int SetGraphicsMode(HDC hdc, int mode);
int GetGraphicsMode(HDC hdc);
BOOL SetWorldTransform(HDC hdc, const XFORM* xf);
BOOL ModifyWorldTransform(HDC hdc, const XFORM* xf, DWORD mode);
BOOL GetWorldTransform(HDC hdc, XFORM* xf);
BOOL LPtoDP(HDC hdc, POINT* pts, int count);
BOOL DPtoLP(HDC hdc, POINT* pts, int count);

UINT SetTextAlign(HDC hdc, UINT align);  // returns the previous value, GDI_ERROR on failure
UINT GetTextAlign(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
int SetROP2(HDC hdc, int rop2);
int GetROP2(HDC hdc);
int SetPolyFillMode(HDC hdc, int mode);
int GetPolyFillMode(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
int SetArcDirection(HDC hdc, int dir);
int GetArcDirection(HDC hdc);
BOOL SetMiterLimit(HDC hdc, FLOAT limit, FLOAT* old);
BOOL GetMiterLimit(HDC hdc, FLOAT* limit);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetBrushOrgEx(HDC hdc, POINT* p);
DWORD SetMapperFlags(HDC hdc, DWORD flags);
int SetTextCharacterExtra(HDC hdc, int extra);
BOOL SetTextJustification(HDC hdc, int extra, int count);
int SetICMMode(HDC hdc, int mode);
DWORD SetLayout(HDC hdc, DWORD layout);
DWORD GetLayout(HDC hdc);
BOOL SetColorAdjustment(HDC hdc, const COLORADJUSTMENT* ca);
int SetRelAbs(HDC hdc, int mode);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL GetCurrentPositionEx(HDC hdc, POINT* p);
constexpr UINT GDI_ERROR = 0xFFFFFFFF;

// ---- Objects -----------------------------------------------------------------
HGDIOBJ GetStockObject(int index);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);  // regions: returns the region kind cast to a handle, as GDI does
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
BOOL DeleteObject(HGDIOBJ obj);  // stock objects are never deleted
DWORD GetObjectType(HGDIOBJ obj);  // 0 for anything that is not a live object
int GetObjectA(HGDIOBJ obj, int size, void* out);  // pens 16 bytes (LOGPEN), brushes 12, fonts 60 (LOGFONTA)
int GetObjectW(HGDIOBJ obj, int size, void* out);  // fonts as LOGFONTW (92 bytes)

HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* lp);
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);
HBRUSH CreatePatternBrush(HBITMAP bitmap);
// A packed DIB (BITMAPINFO, colour table, bits) of `size` bytes.
HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
HBRUSH CreateDIBPatternBrushSized(const void* packedDib, std::size_t size, UINT usage);  // bounded variant
HFONT CreateFontIndirectA(const LOGFONTA* lf);
HFONT CreateFontIndirectW(const LOGFONTW* lf);
HFONT CreateFontIndirectExW(const EXTLOGFONTW* elf);
HPALETTE CreatePalette(const LOGPALETTE* lp);
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL forceBackground);
UINT RealizePalette(HDC hdc);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
BOOL ResizePalette(HPALETTE pal, UINT count);
BOOL AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);

// Bitmaps: device-independent bitmaps held by the platform, selectable into a
// memory DC as the source of blits.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section, DWORD offset);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
int GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT usage);

// Regions, in the logical units of nothing: region coordinates are device units.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* r);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreatePolygonRgn(const POINT* pts, int count, int fillMode);
HRGN ExtCreateRegion(const XFORM* xf, DWORD size, const RGNDATA* data);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN rgn, int x, int y);
int GetRgnBox(HRGN rgn, RECT* r);
DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);

// ---- Clipping ----------------------------------------------------------------
int SelectClipRgn(HDC hdc, HRGN rgn);
int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int OffsetClipRgn(HDC hdc, int x, int y);
int SetMetaRgn(HDC hdc);
int GetClipBox(HDC hdc, RECT* r);
int GetClipRgn(HDC hdc, HRGN rgn);  // 1 with a clip region copied, 0 when none is set, -1 on error
BOOL SelectClipPath(HDC hdc, int mode);

// ---- Drawing -----------------------------------------------------------------
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* pts, int count);
BOOL PolylineTo(HDC hdc, const POINT* pts, DWORD count);
BOOL PolyPolyline(HDC hdc, const POINT* pts, const DWORD* counts, DWORD polys);
BOOL Polygon(HDC hdc, const POINT* pts, int count);
BOOL PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int polys);
BOOL PolyBezier(HDC hdc, const POINT* pts, DWORD count);
BOOL PolyBezierTo(HDC hdc, const POINT* pts, DWORD count);
BOOL PolyDraw(HDC hdc, const POINT* pts, const BYTE* types, int count);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL ArcTo(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Chord(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL AngleArc(HDC hdc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);
BOOL SetPixelV(HDC hdc, int x, int y, COLORREF c);
BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF c, UINT type);
BOOL FloodFill(HDC hdc, int x, int y, COLORREF c);
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height);
BOOL InvertRgn(HDC hdc, HRGN rgn);
BOOL PaintRgn(HDC hdc, HRGN rgn);

BOOL BeginPath(HDC hdc);
BOOL EndPath(HDC hdc);
BOOL CloseFigure(HDC hdc);
BOOL AbortPath(HDC hdc);
BOOL FillPath(HDC hdc);
BOOL StrokePath(HDC hdc);
BOOL StrokeAndFillPath(HDC hdc);
BOOL FlattenPath(HDC hdc);
BOOL WidenPath(HDC hdc);
int GetPath(HDC hdc, POINT* pts, BYTE* types, int count);

// Text. Strings are counted; A strings are in the selected font's character
// set (see codepage.h), W strings are UTF-16.
BOOL TextOutA(HDC hdc, int x, int y, const char* s, int count);
BOOL TextOutW(HDC hdc, int x, int y, const WCHAR* s, int count);
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* s, UINT count, const INT* dx);
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const WCHAR* s, UINT count, const INT* dx);
struct POLYTEXTA { int x, y; UINT n; const char* lpstr; UINT uiFlags; RECT rcl; const int* pdx; };
struct POLYTEXTW { int x, y; UINT n; const WCHAR* lpstr; UINT uiFlags; RECT rcl; const int* pdx; };
BOOL PolyTextOutA(HDC hdc, const POLYTEXTA* texts, int count);
BOOL PolyTextOutW(HDC hdc, const POLYTEXTW* texts, int count);
BOOL GetTextExtentPoint32A(HDC hdc, const char* s, int count, SIZE* size);
BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* s, int count, SIZE* size);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* tm);
int GetTextFaceA(HDC hdc, int count, char* face);

// Bitmaps and raster operations. `bmi` with `bits` is a DIB whose extent only
// its header tells; the players use the variants that take a gdi::Dib, read
// by gdi::ReadDib from the record that holds it.
int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop);
int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const gdi::Dib& dib, DWORD rop);
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* bmi, UINT usage);
// `dib` holds at most `scanLines` rows (gdi::ReadDib's `rows`).
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const gdi::Dib& dib);
BOOL BitBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop);
BOOL MaskBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, HBITMAP mask, int xMask, int yMask,
             DWORD rop);
BOOL PlgBlt(HDC hdc, const POINT* pts, HDC src, int xSrc, int ySrc, int w, int h, HBITMAP mask, int xMask,
            int yMask);
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
BOOL AlphaBlend(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                BLENDFUNCTION blend);
BOOL TransparentBlt(HDC hdc, int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                    UINT transparent);
BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh, ULONG mode);

BOOL GdiComment(HDC hdc, UINT size, const BYTE* data);

// ---- Metafiles -----------------------------------------------------------------
// Recording; with a file name the bytes are also written to that file at close.
// description: null or "application\0picture\0\0" (both parts NUL-terminated, then a NUL).
HDC CreateEnhMetaFileA(HDC ref, const char* fileName, const RECT* frame, const char* description);
HENHMETAFILE CloseEnhMetaFile(HDC hdc);
HDC CreateMetaFileA(const char* fileName);
HMETAFILE CloseMetaFile(HDC hdc);

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data);  // null on bad data
UINT GetEnhMetaFileBits(HENHMETAFILE emf, UINT size, BYTE* data);  // data null: the size
HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data);  // a standard WMF without the placeable header
UINT GetMetaFileBitsEx(HMETAFILE wmf, UINT size, void* data);
HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE emf, const char* fileName);  // fileName null: a copy in memory
HMETAFILE CopyMetaFileA(HMETAFILE wmf, const char* fileName);
BOOL DeleteEnhMetaFile(HENHMETAFILE emf);
BOOL DeleteMetaFile(HMETAFILE wmf);
UINT GetEnhMetaFileHeader(HENHMETAFILE emf, UINT size, ENHMETAHEADER* header);  // header null: the size

struct HANDLETABLE { HGDIOBJ objectHandle[1]; };
using ENHMFENUMPROC = int (*)(HDC, HANDLETABLE*, const ENHMETARECORD*, int, LPARAM);
using MFENUMPROC = int (*)(HDC, HANDLETABLE*, METARECORD*, int, LPARAM);
BOOL PlayEnhMetaFileRecord(HDC hdc, HANDLETABLE* table, const ENHMETARECORD* record, UINT handles);
BOOL PlayMetaFileRecord(HDC hdc, HANDLETABLE* table, METARECORD* record, UINT handles);
// Maps the picture's frame onto `rect` (logical units of hdc); hdc may be null
// for a walk that plays nothing.
BOOL EnumEnhMetaFile(HDC hdc, HENHMETAFILE emf, ENHMFENUMPROC proc, LPARAM data, const RECT* rect);
BOOL EnumMetaFile(HDC hdc, HMETAFILE wmf, MFENUMPROC proc, LPARAM data);
BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE emf, const RECT* rect);
BOOL PlayMetaFile(HDC hdc, HMETAFILE wmf);

// Conversion between the two forms.
UINT GetWinMetaFileBits(HENHMETAFILE emf, UINT size, BYTE* data, INT mapMode, HDC ref);
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* data, HDC ref, const METAFILEPICT* mfp);

// ---- Printing (device contexts of the spooler's printers) --------------------
struct DEVMODEA;
struct DOCINFOA { int cbSize; const char* lpszDocName; const char* lpszOutput; const char* lpszDatatype; DWORD fwType; };
HDC CreateDCA(const char* driver, const char* device, const char* output, const DEVMODEA* devmode);
int StartDocA(HDC hdc, const DOCINFOA* info);  // the job number, 0 or less on failure
int StartPage(HDC hdc);
int EndPage(HDC hdc);
int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);
