#include "platform/gdi/emf_format.h"

#include <array>

#include "platform/gdi/emf_player.h"

namespace gdi {
namespace {

namespace p = emf_play;

// Text records whose EMRTEXT has no rectangle (ETO_NO_RECT) are 16 bytes shorter.
constexpr DWORD kExtTextOutNoRectSize = sizeof(EMREXTTEXTOUTW) - sizeof(RECTL);

// One row per record kind. The minimum size is the fixed part that a valid
// record of the kind always holds.
constexpr EmfRecordKind kKinds[] = {
    {EMR_HEADER, "EMR_HEADER", ENHMETAHEADER_BASE_SIZE, nullptr},
    {EMR_POLYBEZIER, "EMR_POLYBEZIER", 28, p::Poly},
    {EMR_POLYGON, "EMR_POLYGON", 28, p::Poly},
    {EMR_POLYLINE, "EMR_POLYLINE", 28, p::Poly},
    {EMR_POLYBEZIERTO, "EMR_POLYBEZIERTO", 28, p::Poly},
    {EMR_POLYLINETO, "EMR_POLYLINETO", 28, p::Poly},
    {EMR_POLYPOLYLINE, "EMR_POLYPOLYLINE", 32, p::PolyPoly},
    {EMR_POLYPOLYGON, "EMR_POLYPOLYGON", 32, p::PolyPoly},
    {EMR_SETWINDOWEXTEX, "EMR_SETWINDOWEXTEX", 16, p::SetExtent},
    {EMR_SETWINDOWORGEX, "EMR_SETWINDOWORGEX", 16, p::SetOrigin},
    {EMR_SETVIEWPORTEXTEX, "EMR_SETVIEWPORTEXTEX", 16, p::SetExtent},
    {EMR_SETVIEWPORTORGEX, "EMR_SETVIEWPORTORGEX", 16, p::SetOrigin},
    {EMR_SETBRUSHORGEX, "EMR_SETBRUSHORGEX", 16, p::SetOrigin},
    {EMR_EOF, "EMR_EOF", 20, nullptr},
    {EMR_SETPIXELV, "EMR_SETPIXELV", 20, p::SetPixelV},
    {EMR_SETMAPPERFLAGS, "EMR_SETMAPPERFLAGS", 12, p::SetValue},
    {EMR_SETMAPMODE, "EMR_SETMAPMODE", 12, p::SetValue},
    {EMR_SETBKMODE, "EMR_SETBKMODE", 12, p::SetValue},
    {EMR_SETPOLYFILLMODE, "EMR_SETPOLYFILLMODE", 12, p::SetValue},
    {EMR_SETROP2, "EMR_SETROP2", 12, p::SetValue},
    {EMR_SETSTRETCHBLTMODE, "EMR_SETSTRETCHBLTMODE", 12, p::SetValue},
    {EMR_SETTEXTALIGN, "EMR_SETTEXTALIGN", 12, p::SetValue},
    {EMR_SETCOLORADJUSTMENT, "EMR_SETCOLORADJUSTMENT", 32, p::SetColorAdjustment},
    {EMR_SETTEXTCOLOR, "EMR_SETTEXTCOLOR", 12, p::SetColor},
    {EMR_SETBKCOLOR, "EMR_SETBKCOLOR", 12, p::SetColor},
    {EMR_OFFSETCLIPRGN, "EMR_OFFSETCLIPRGN", 16, p::OffsetClipRgn},
    {EMR_MOVETOEX, "EMR_MOVETOEX", 16, p::MoveOrLine},
    {EMR_SETMETARGN, "EMR_SETMETARGN", 8, p::Parameterless},
    {EMR_EXCLUDECLIPRECT, "EMR_EXCLUDECLIPRECT", 24, p::ClipRect},
    {EMR_INTERSECTCLIPRECT, "EMR_INTERSECTCLIPRECT", 24, p::ClipRect},
    {EMR_SCALEVIEWPORTEXTEX, "EMR_SCALEVIEWPORTEXTEX", 24, p::ScaleExtent},
    {EMR_SCALEWINDOWEXTEX, "EMR_SCALEWINDOWEXTEX", 24, p::ScaleExtent},
    {EMR_SAVEDC, "EMR_SAVEDC", 8, p::Parameterless},
    {EMR_RESTOREDC, "EMR_RESTOREDC", 12, p::RestoreDC},
    {EMR_SETWORLDTRANSFORM, "EMR_SETWORLDTRANSFORM", 32, p::SetWorldTransform},
    {EMR_MODIFYWORLDTRANSFORM, "EMR_MODIFYWORLDTRANSFORM", 36, p::ModifyWorldTransform},
    {EMR_SELECTOBJECT, "EMR_SELECTOBJECT", 12, p::SelectObject},
    {EMR_CREATEPEN, "EMR_CREATEPEN", 28, p::CreatePen},
    {EMR_CREATEBRUSHINDIRECT, "EMR_CREATEBRUSHINDIRECT", 24, p::CreateBrushIndirect},
    {EMR_DELETEOBJECT, "EMR_DELETEOBJECT", 12, p::DeleteObject},
    {EMR_ANGLEARC, "EMR_ANGLEARC", 28, p::AngleArc},
    {EMR_ELLIPSE, "EMR_ELLIPSE", 24, p::Box},
    {EMR_RECTANGLE, "EMR_RECTANGLE", 24, p::Box},
    {EMR_ROUNDRECT, "EMR_ROUNDRECT", 32, p::RoundRect},
    {EMR_ARC, "EMR_ARC", 40, p::Arc},
    {EMR_CHORD, "EMR_CHORD", 40, p::Arc},
    {EMR_PIE, "EMR_PIE", 40, p::Arc},
    {EMR_SELECTPALETTE, "EMR_SELECTPALETTE", 12, p::SelectPalette},
    {EMR_CREATEPALETTE, "EMR_CREATEPALETTE", 16, p::CreatePalette},
    {EMR_SETPALETTEENTRIES, "EMR_SETPALETTEENTRIES", 20, p::SetPaletteEntries},
    {EMR_RESIZEPALETTE, "EMR_RESIZEPALETTE", 16, p::ResizePalette},
    {EMR_REALIZEPALETTE, "EMR_REALIZEPALETTE", 8, p::Parameterless},
    {EMR_EXTFLOODFILL, "EMR_EXTFLOODFILL", 24, p::ExtFloodFill},
    {EMR_LINETO, "EMR_LINETO", 16, p::MoveOrLine},
    {EMR_ARCTO, "EMR_ARCTO", 40, p::Arc},
    {EMR_POLYDRAW, "EMR_POLYDRAW", 28, p::PolyDraw},
    {EMR_SETARCDIRECTION, "EMR_SETARCDIRECTION", 12, p::SetValue},
    {EMR_SETMITERLIMIT, "EMR_SETMITERLIMIT", 12, p::SetMiterLimit},
    {EMR_BEGINPATH, "EMR_BEGINPATH", 8, p::Parameterless},
    {EMR_ENDPATH, "EMR_ENDPATH", 8, p::Parameterless},
    {EMR_CLOSEFIGURE, "EMR_CLOSEFIGURE", 8, p::Parameterless},
    {EMR_FILLPATH, "EMR_FILLPATH", 24, p::Parameterless},
    {EMR_STROKEANDFILLPATH, "EMR_STROKEANDFILLPATH", 24, p::Parameterless},
    {EMR_STROKEPATH, "EMR_STROKEPATH", 24, p::Parameterless},
    {EMR_FLATTENPATH, "EMR_FLATTENPATH", 8, p::Parameterless},
    {EMR_WIDENPATH, "EMR_WIDENPATH", 8, p::Parameterless},
    {EMR_SELECTCLIPPATH, "EMR_SELECTCLIPPATH", 12, p::SetValue},
    {EMR_ABORTPATH, "EMR_ABORTPATH", 8, p::Parameterless},
    {EMR_GDICOMMENT, "EMR_GDICOMMENT", 12, p::GdiComment},
    {EMR_FILLRGN, "EMR_FILLRGN", 32, p::FillRgn},
    {EMR_FRAMERGN, "EMR_FRAMERGN", 40, p::FrameRgn},
    {EMR_INVERTRGN, "EMR_INVERTRGN", 28, p::InvertOrPaintRgn},
    {EMR_PAINTRGN, "EMR_PAINTRGN", 28, p::InvertOrPaintRgn},
    {EMR_EXTSELECTCLIPRGN, "EMR_EXTSELECTCLIPRGN", 16, p::ExtSelectClipRgn},
    {EMR_BITBLT, "EMR_BITBLT", sizeof(EMRBITBLT), p::BitBlt},
    {EMR_STRETCHBLT, "EMR_STRETCHBLT", sizeof(EMRSTRETCHBLT), p::StretchBlt},
    {EMR_MASKBLT, "EMR_MASKBLT", sizeof(EMRMASKBLT), p::MaskBlt},
    {EMR_PLGBLT, "EMR_PLGBLT", sizeof(EMRPLGBLT), p::PlgBlt},
    {EMR_SETDIBITSTODEVICE, "EMR_SETDIBITSTODEVICE", sizeof(EMRSETDIBITSTODEVICE), p::SetDIBitsToDevice},
    {EMR_STRETCHDIBITS, "EMR_STRETCHDIBITS", sizeof(EMRSTRETCHDIBITS), p::StretchDIBits},
    {EMR_EXTCREATEFONTINDIRECTW, "EMR_EXTCREATEFONTINDIRECTW", 12 + sizeof(LOGFONTW), p::ExtCreateFontIndirectW},
    {EMR_EXTTEXTOUTA, "EMR_EXTTEXTOUTA", kExtTextOutNoRectSize, p::ExtTextOut},
    {EMR_EXTTEXTOUTW, "EMR_EXTTEXTOUTW", kExtTextOutNoRectSize, p::ExtTextOut},
    {EMR_POLYBEZIER16, "EMR_POLYBEZIER16", 28, p::Poly16},
    {EMR_POLYGON16, "EMR_POLYGON16", 28, p::Poly16},
    {EMR_POLYLINE16, "EMR_POLYLINE16", 28, p::Poly16},
    {EMR_POLYBEZIERTO16, "EMR_POLYBEZIERTO16", 28, p::Poly16},
    {EMR_POLYLINETO16, "EMR_POLYLINETO16", 28, p::Poly16},
    {EMR_POLYPOLYLINE16, "EMR_POLYPOLYLINE16", 32, p::PolyPoly16},
    {EMR_POLYPOLYGON16, "EMR_POLYPOLYGON16", 32, p::PolyPoly16},
    {EMR_POLYDRAW16, "EMR_POLYDRAW16", 28, p::PolyDraw16},
    {EMR_CREATEMONOBRUSH, "EMR_CREATEMONOBRUSH", sizeof(EMRCREATEMONOBRUSH), p::CreateDibBrush},
    {EMR_CREATEDIBPATTERNBRUSHPT, "EMR_CREATEDIBPATTERNBRUSHPT", sizeof(EMRCREATEDIBPATTERNBRUSHPT),
     p::CreateDibBrush},
    {EMR_EXTCREATEPEN, "EMR_EXTCREATEPEN", sizeof(EMREXTCREATEPEN) - 4, p::ExtCreatePen},
    {EMR_POLYTEXTOUTA, "EMR_POLYTEXTOUTA", sizeof(EMRPOLYTEXTOUTA) - sizeof(EMRTEXT), p::PolyTextOut},
    {EMR_POLYTEXTOUTW, "EMR_POLYTEXTOUTW", sizeof(EMRPOLYTEXTOUTW) - sizeof(EMRTEXT), p::PolyTextOut},
    {EMR_SETICMMODE, "EMR_SETICMMODE", 12, p::SetValue},
    {EMR_CREATECOLORSPACE, "EMR_CREATECOLORSPACE", sizeof(EMRCREATECOLORSPACE), p::CreateColorSpace},
    {EMR_SETCOLORSPACE, "EMR_SETCOLORSPACE", 12, nullptr},
    {EMR_DELETECOLORSPACE, "EMR_DELETECOLORSPACE", 12, p::DeleteColorSpace},
    {EMR_GLSRECORD, "EMR_GLSRECORD", 12, nullptr},
    {EMR_GLSBOUNDEDRECORD, "EMR_GLSBOUNDEDRECORD", 28, nullptr},
    {EMR_PIXELFORMAT, "EMR_PIXELFORMAT", sizeof(EMRPIXELFORMAT), nullptr},
    {EMR_DRAWESCAPE, "EMR_DRAWESCAPE", 16, nullptr},
    {EMR_EXTESCAPE, "EMR_EXTESCAPE", 16, nullptr},
    {EMR_SMALLTEXTOUT, "EMR_SMALLTEXTOUT", sizeof(EMRSMALLTEXTOUT), p::SmallTextOut},
    {EMR_FORCEUFIMAPPING, "EMR_FORCEUFIMAPPING", 16, nullptr},
    {EMR_NAMEDESCAPE, "EMR_NAMEDESCAPE", 20, nullptr},
    {EMR_COLORCORRECTPALETTE, "EMR_COLORCORRECTPALETTE", 24, nullptr},
    {EMR_SETICMPROFILEA, "EMR_SETICMPROFILEA", 20, nullptr},
    {EMR_SETICMPROFILEW, "EMR_SETICMPROFILEW", 20, nullptr},
    {EMR_ALPHABLEND, "EMR_ALPHABLEND", sizeof(EMRALPHABLEND), p::AlphaBlend},
    {EMR_SETLAYOUT, "EMR_SETLAYOUT", 12, p::SetValue},
    {EMR_TRANSPARENTBLT, "EMR_TRANSPARENTBLT", sizeof(EMRTRANSPARENTBLT), p::TransparentBlt},
    {EMR_GRADIENTFILL, "EMR_GRADIENTFILL", sizeof(EMRGRADIENTFILL) - sizeof(TRIVERTEX), p::GradientFill},
    {EMR_SETLINKEDUFIS, "EMR_SETLINKEDUFIS", 12, nullptr},
    {EMR_SETTEXTJUSTIFICATION, "EMR_SETTEXTJUSTIFICATION", 16, p::SetTextJustification},
    {EMR_COLORMATCHTOTARGETW, "EMR_COLORMATCHTOTARGETW", 24, nullptr},
    {EMR_CREATECOLORSPACEW, "EMR_CREATECOLORSPACEW", 608, p::CreateColorSpace},
};

constexpr DWORD kMaxType = EMR_CREATECOLORSPACEW;

// Direct lookup by type; built once from the rows above.
const std::array<const EmfRecordKind*, kMaxType + 1>& KindsByType() {
  static const auto table = [] {
    std::array<const EmfRecordKind*, kMaxType + 1> t{};
    for (const EmfRecordKind& k : kKinds) t[k.type] = &k;
    return t;
  }();
  return table;
}

}  // namespace

const EmfRecordKind* FindEmfRecordKind(DWORD type) { return type <= kMaxType ? KindsByType()[type] : nullptr; }

std::span<const EmfRecordKind> EmfRecordKinds() { return kKinds; }

}  // namespace gdi
