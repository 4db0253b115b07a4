// Playing WMF records: each record kind's decoder turns one record into calls
// of the drawing API on a DC. The decoders are named in the record-kind table
// (wmf_kinds.h); PlayMetaFileRecord dispatches through it.
#pragma once

#include "platform/gdi/damage.h"
#include "platform/gdi/wmf/wmf_format.h"

namespace gdi {

namespace wmf_play {
// The decoder of kinds that play nothing.
inline constexpr WmfPlayRecord None = nullptr;
// Each returns FALSE for a record it cannot play (malformed, a missing
// object, or a call that failed); nothing is read beyond the record.
BOOL AnimatePalette(WmfPlayback&);
BOOL Arc(WmfPlayback&);
BOOL BitBlt(WmfPlayback&);
BOOL Chord(WmfPlayback&);
BOOL CreateBrushIndirect(WmfPlayback&);
BOOL CreateFontIndirect(WmfPlayback&);
BOOL CreatePalette(WmfPlayback&);
BOOL CreatePatternBrush(WmfPlayback&);
BOOL CreatePenIndirect(WmfPlayback&);
BOOL CreateRegion(WmfPlayback&);
BOOL DeleteObject(WmfPlayback&);
BOOL DibBitBlt(WmfPlayback&);
BOOL DibCreatePatternBrush(WmfPlayback&);
BOOL DibStretchBlt(WmfPlayback&);
BOOL Ellipse(WmfPlayback&);
BOOL ExcludeClipRect(WmfPlayback&);
BOOL ExtFloodFill(WmfPlayback&);
BOOL ExtTextOut(WmfPlayback&);
BOOL FillRegion(WmfPlayback&);
BOOL FloodFill(WmfPlayback&);
BOOL FrameRegion(WmfPlayback&);
BOOL IntersectClipRect(WmfPlayback&);
BOOL InvertRegion(WmfPlayback&);
BOOL LineTo(WmfPlayback&);
BOOL MoveTo(WmfPlayback&);
BOOL OffsetClipRgn(WmfPlayback&);
BOOL OffsetViewportOrg(WmfPlayback&);
BOOL OffsetWindowOrg(WmfPlayback&);
BOOL PaintRegion(WmfPlayback&);
BOOL PatBlt(WmfPlayback&);
BOOL Pie(WmfPlayback&);
BOOL PolyPolygon(WmfPlayback&);
BOOL Polygon(WmfPlayback&);
BOOL Polyline(WmfPlayback&);
BOOL RealizePalette(WmfPlayback&);
BOOL Rectangle(WmfPlayback&);
BOOL ResizePalette(WmfPlayback&);
BOOL RestoreDC(WmfPlayback&);
BOOL RoundRect(WmfPlayback&);
BOOL SaveDC(WmfPlayback&);
BOOL ScaleViewportExt(WmfPlayback&);
BOOL ScaleWindowExt(WmfPlayback&);
BOOL SelectClipRegion(WmfPlayback&);
BOOL SelectObject(WmfPlayback&);
BOOL SelectPalette(WmfPlayback&);
BOOL SetBkColor(WmfPlayback&);
BOOL SetBkMode(WmfPlayback&);
BOOL SetDibToDev(WmfPlayback&);
BOOL SetLayout(WmfPlayback&);
BOOL SetMapMode(WmfPlayback&);
BOOL SetMapperFlags(WmfPlayback&);
BOOL SetPalEntries(WmfPlayback&);
BOOL SetPixel(WmfPlayback&);
BOOL SetPolyFillMode(WmfPlayback&);
BOOL SetRelAbs(WmfPlayback&);
BOOL SetRop2(WmfPlayback&);
BOOL SetStretchBltMode(WmfPlayback&);
BOOL SetTextAlign(WmfPlayback&);
BOOL SetTextCharExtra(WmfPlayback&);
BOOL SetTextColor(WmfPlayback&);
BOOL SetTextJustification(WmfPlayback&);
BOOL SetViewportExt(WmfPlayback&);
BOOL SetViewportOrg(WmfPlayback&);
BOOL SetWindowExt(WmfPlayback&);
BOOL SetWindowOrg(WmfPlayback&);
BOOL StretchBlt(WmfPlayback&);
BOOL StretchDib(WmfPlayback&);
BOOL TextOut(WmfPlayback&);
}  // namespace wmf_play

}  // namespace gdi
