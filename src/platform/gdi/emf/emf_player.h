// Playing EMF records: each record kind's decoder turns one record into calls
// of the drawing API on a DC. The decoders are named in the record-kind table
// (emf_format.cpp); PlayEnhMetaFileRecord dispatches through it.
#pragma once

#include <string_view>

#include "platform/gdi/damage.h"
#include "platform/gdi/emf/emf_format.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/geometry.h"

namespace gdi {

struct DC;

// What one record is played with: the target DC, looked up once for the
// record rather than by every step that asks about it, and the walk's
// object table.
struct EmfPlayback {
  HDC hdc = nullptr;
  DC* dc = nullptr;  // hdc's DC; null exactly when hdc is
  HANDLETABLE* table = nullptr;
  UINT handles = 0;
};

// Plays one record onto pb.hdc; without a DC nothing is drawn, but the
// record is checked all the same.
RecordPlay PlayEmfRecord(EmfPlayback& pb, const EmfRecord& r);

struct EnhMetaFileObject;
// Maps a picture's frame (converted to its reference-device pixels) onto
// `rect`: where EnumEnhMetaFile puts the picture in the target's logical units.
Matrix EmfFrameToRect(const EnhMetaFileObject& emf, const RECT& rect);

namespace emf_play {
// The decoder of kinds that play nothing.
inline constexpr EmfPlayRecord None = nullptr;
// Each returns false for a record it cannot play (malformed, a missing
// object, or a call that failed); nothing is read beyond the record.
bool Poly(EmfPlayback&, const EmfRecord&);
bool Poly16(EmfPlayback&, const EmfRecord&);
bool PolyPoly(EmfPlayback&, const EmfRecord&);
bool PolyPoly16(EmfPlayback&, const EmfRecord&);
bool PolyDraw(EmfPlayback&, const EmfRecord&);
bool PolyDraw16(EmfPlayback&, const EmfRecord&);
bool SetExtent(EmfPlayback&, const EmfRecord&);
bool SetOrigin(EmfPlayback&, const EmfRecord&);
bool SetPixelV(EmfPlayback&, const EmfRecord&);
bool SetValue(EmfPlayback&, const EmfRecord&);
bool SetColorAdjustment(EmfPlayback&, const EmfRecord&);
bool SetColor(EmfPlayback&, const EmfRecord&);
bool OffsetClipRgn(EmfPlayback&, const EmfRecord&);
bool MoveOrLine(EmfPlayback&, const EmfRecord&);
bool Parameterless(EmfPlayback&, const EmfRecord&);
bool ClipRect(EmfPlayback&, const EmfRecord&);
bool ScaleExtent(EmfPlayback&, const EmfRecord&);
bool RestoreDC(EmfPlayback&, const EmfRecord&);
bool SetWorldTransform(EmfPlayback&, const EmfRecord&);
bool ModifyWorldTransform(EmfPlayback&, const EmfRecord&);
bool SelectObject(EmfPlayback&, const EmfRecord&);
bool CreatePen(EmfPlayback&, const EmfRecord&);
bool CreateBrushIndirect(EmfPlayback&, const EmfRecord&);
bool DeleteObject(EmfPlayback&, const EmfRecord&);
bool AngleArc(EmfPlayback&, const EmfRecord&);
bool Box(EmfPlayback&, const EmfRecord&);
bool RoundRect(EmfPlayback&, const EmfRecord&);
bool Arc(EmfPlayback&, const EmfRecord&);
bool SelectPalette(EmfPlayback&, const EmfRecord&);
bool CreatePalette(EmfPlayback&, const EmfRecord&);
bool SetPaletteEntries(EmfPlayback&, const EmfRecord&);
bool ResizePalette(EmfPlayback&, const EmfRecord&);
bool ExtFloodFill(EmfPlayback&, const EmfRecord&);
bool SetMiterLimit(EmfPlayback&, const EmfRecord&);
bool GdiComment(EmfPlayback&, const EmfRecord&);
bool FillRgn(EmfPlayback&, const EmfRecord&);
bool FrameRgn(EmfPlayback&, const EmfRecord&);
bool InvertOrPaintRgn(EmfPlayback&, const EmfRecord&);
bool ExtSelectClipRgn(EmfPlayback&, const EmfRecord&);
bool BitBlt(EmfPlayback&, const EmfRecord&);
bool StretchBlt(EmfPlayback&, const EmfRecord&);
bool MaskBlt(EmfPlayback&, const EmfRecord&);
bool PlgBlt(EmfPlayback&, const EmfRecord&);
bool SetDIBitsToDevice(EmfPlayback&, const EmfRecord&);
bool StretchDIBits(EmfPlayback&, const EmfRecord&);
bool ExtCreateFontIndirectW(EmfPlayback&, const EmfRecord&);
bool ExtTextOut(EmfPlayback&, const EmfRecord&);
bool CreateDibBrush(EmfPlayback&, const EmfRecord&);
bool ExtCreatePen(EmfPlayback&, const EmfRecord&);
bool PolyTextOut(EmfPlayback&, const EmfRecord&);
bool CreateColorSpace(EmfPlayback&, const EmfRecord&);
bool DeleteColorSpace(EmfPlayback&, const EmfRecord&);
bool SmallTextOut(EmfPlayback&, const EmfRecord&);
bool AlphaBlend(EmfPlayback&, const EmfRecord&);
bool TransparentBlt(EmfPlayback&, const EmfRecord&);
bool GradientFill(EmfPlayback&, const EmfRecord&);
bool SetTextJustification(EmfPlayback&, const EmfRecord&);

// Decoders that read nothing past their kind's fixed part (through Fixed and
// Dword alone), which a record's size is checked against before they run:
// their records cannot be damaged otherwise, so the search for damage skips
// them. A decoder that comes to ask Has, HasArray or Contradicts leaves the
// list. By name, as the record-kind table spells them: the table is made at
// compile time, where a sanitizing build compares no functions' addresses.
inline constexpr std::string_view kFixedPartDecoders[] = {
    "SetExtent",           "SetOrigin",         "SetPixelV",     "SetValue",
    "SetColorAdjustment",  "SetColor",          "OffsetClipRgn", "MoveOrLine",
    "Parameterless",       "ClipRect",          "ScaleExtent",   "RestoreDC",
    "SetWorldTransform",   "ModifyWorldTransform", "SelectObject", "CreatePen",
    "CreateBrushIndirect", "DeleteObject",      "AngleArc",      "Box",
    "RoundRect",           "Arc",               "SelectPalette", "ResizePalette",
    "ExtFloodFill",        "SetMiterLimit",     "ExtCreateFontIndirectW", "CreateColorSpace",
    "DeleteColorSpace",    "SetTextJustification"};
constexpr bool ReadsOnlyFixedPart(std::string_view decoder) {
  for (std::string_view d : kFixedPartDecoders)
    if (d == decoder) return true;
  return false;
}
}  // namespace emf_play

}  // namespace gdi
