// TRealMetafile's record descriptions: one line per record for the record
// listing, and the formatters of record fields the lines are made of.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "platform/gdi/codepage.h"
#include "platform/gdi/emf/emf_format.h"
#include "platform/gdi/emfplus/records.h"
#include "utils/RealMeta.h"

namespace {

using NamedValues = std::initializer_list<std::pair<long, const char*>>;

std::string Lookup(NamedValues table, long value, const char* fallback) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return fallback;
}

// The listing's names are the events' names.
const char* EmrName(DWORD type) {
  switch (type) {
#define LORVANE_EMR_NAME(type, minSize, decoder, text, event, structure) \
  case type:                                                             \
    return #event;
#define LORVANE_NO_EMR_NAME(type, minSize, decoder, text)
    LORVANE_EMF_RECORD_KINDS(LORVANE_EMR_NAME, LORVANE_NO_EMR_NAME)
#undef LORVANE_EMR_NAME
#undef LORVANE_NO_EMR_NAME
    default:
      return nullptr;
  }
}

const char* WmrName(WORD function) {
  switch (function) {
#define LORVANE_WMR_NAME(function, minWords, decoder, objects, text, event) \
  case function:                                                   \
    return #event;
#define LORVANE_NO_WMR_NAME(function, minWords, decoder, objects, text)
    LORVANE_WMF_RECORD_KINDS(LORVANE_WMR_NAME, LORVANE_NO_WMR_NAME)
#undef LORVANE_WMR_NAME
#undef LORVANE_NO_WMR_NAME
    default:
      return nullptr;
  }
}

// UTF-16 units read one by one: fields of packed records need not be aligned.
std::string Utf16Text(const void* units, std::size_t maxUnits) {
  const BYTE* p = static_cast<const BYTE*>(units);
  std::u16string text;
  for (std::size_t i = 0; i < maxUnits; ++i) {
    char16_t unit;
    std::memcpy(&unit, p + 2 * i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return gdi::Utf16ToSystem(text);
}

// At most eight of `count` points, of which only the first `available` lie in
// the record; "..." marks a list that is not shown whole.
std::string PointList16(long long count, const BYTE* points, long long available) {
  std::string text;
  const long long shown = std::min({count, available, 8LL});
  for (long long i = 0; i < shown; ++i) {
    POINTS pt;
    std::memcpy(&pt, points + 4 * i, sizeof pt);
    text += TRealMetafile::strPoint16(pt) + ".";
  }
  if (count > shown && count > 0) text += "...";
  return text;
}

const BYTE* Bytes(const void* rec) { return static_cast<const BYTE*>(rec); }

DWORD RecordSize(const void* rec) {
  DWORD size;
  std::memcpy(&size, Bytes(rec) + 4, 4);
  return size;
}

// Whole 4-byte items (points, counts) that fit in the record after `offset`.
long long ItemsInRecord(const void* rec, std::size_t offset) {
  const DWORD size = RecordSize(rec);
  return size > offset ? (size - offset) / 4 : 0;
}

std::string PolyLine16Line(const char* label, const EMRPOLYBEZIER16* Rec) {
  const std::size_t pointsAt = offsetof(EMRPOLYBEZIER16, apts);
  return std::string(label) + TRealMetafile::strRect(Rec->rclBounds) + "du. " +
         PointList16(Rec->cpts, Bytes(Rec) + pointsAt, ItemsInRecord(Rec, pointsAt));
}

}  // namespace

// ---- Lines ------------------------------------------------------------------

std::vector<std::string> TRealMetafile::GetEmfPlusRecordStrings() const {
  std::vector<std::string> lines;
  const ENHMETARECORD* rec = GetEnhRec();
  constexpr std::size_t kData = offsetof(EMRGDICOMMENT, Data);
  if (!rec || rec->iType != EMR_GDICOMMENT || rec->nSize < kData) return lines;
  const std::size_t size =
      std::min<std::size_t>(reinterpret_cast<const EMRGDICOMMENT*>(rec)->cbData, rec->nSize - kData);
  const bool complete = gdi::emfplus::ForEachRecord({Bytes(rec) + kData, size}, [&](const gdi::emfplus::Record& r) {
    lines.push_back("    " + gdi::emfplus::DescribeRecord(r));
    return true;
  });
  if (!complete) lines.push_back("    (EMF+ records cut short)");
  return lines;
}

std::string TRealMetafile::GetRecordString() const {
  if (FState != 2) return std::string();
  if (FEnhanced) {
    if (!FEnhRec) return std::string();
    const DWORD type = FEnhRec->iType;
    // A record too short for its kind's fixed part is named, not described.
    const gdi::EmfRecordKind* kind = gdi::FindEmfRecordKind(type);
    if (kind && FEnhRec->nSize >= kind->minSize) {
      const void* r = FEnhRec;
      switch (type) {
        case EMR_HEADER: return strEmrHeader(static_cast<const ENHMETAHEADER*>(r));
        case EMR_SETWINDOWEXTEX: return strEmrSetWindowExtEx(static_cast<const EMRSETWINDOWEXTEX*>(r));
        case EMR_SETWINDOWORGEX: return strEmrSetWindowOrgEx(static_cast<const EMRSETWINDOWORGEX*>(r));
        case EMR_SETVIEWPORTEXTEX: return strEmrSetViewportExtEx(static_cast<const EMRSETVIEWPORTEXTEX*>(r));
        case EMR_SETVIEWPORTORGEX: return strEmrSetViewportOrgEx(static_cast<const EMRSETVIEWPORTORGEX*>(r));
        case EMR_EOF: return strEmrEof(static_cast<const EMREOF*>(r));
        case EMR_SETMAPMODE: return strEmrSetMapMode(static_cast<const EMRSETMAPMODE*>(r));
        case EMR_SETBKMODE: return strEmrSetBkMode(static_cast<const EMRSETBKMODE*>(r));
        case EMR_SETPOLYFILLMODE: return strEmrSetPolyFillMode(static_cast<const EMRSETPOLYFILLMODE*>(r));
        case EMR_SETROP2: return strEmrSetRop2(static_cast<const EMRSETROP2*>(r));
        case EMR_SETTEXTALIGN: return strEmrSetTextAlign(static_cast<const EMRSETTEXTALIGN*>(r));
        case EMR_SETTEXTCOLOR: return strEmrSetTextColor(static_cast<const EMRSETTEXTCOLOR*>(r));
        case EMR_SELECTOBJECT: return strEmrSelectObject(static_cast<const EMRSELECTOBJECT*>(r));
        case EMR_CREATEPEN: return strEmrCreatePen(static_cast<const EMRCREATEPEN*>(r));
        case EMR_CREATEBRUSHINDIRECT: return strEmrCreateBrushIndirect(static_cast<const EMRCREATEBRUSHINDIRECT*>(r));
        case EMR_DELETEOBJECT: return strEmrDeleteObject(static_cast<const EMRDELETEOBJECT*>(r));
        case EMR_SELECTPALETTE: return strEmrSelectPalette(static_cast<const EMRSELECTPALETTE*>(r));
        case EMR_GDICOMMENT: return strEmrGdiComment(static_cast<const EMRGDICOMMENT*>(r));
        case EMR_EXTSELECTCLIPRGN: return strEmrExtSelectClipRgn(static_cast<const EMREXTSELECTCLIPRGN*>(r));
        case EMR_EXTCREATEFONTINDIRECTW:
          return strEmrExtCreateFontIndirectW(static_cast<const EMREXTCREATEFONTINDIRECTW*>(r));
        case EMR_EXTTEXTOUTW: return strEmrExtTextOutW(static_cast<const EMREXTTEXTOUTW*>(r));
        case EMR_POLYGON16: return strEmrPolygon16(static_cast<const EMRPOLYGON16*>(r));
        case EMR_POLYLINE16: return strEmrPolyLine16(static_cast<const EMRPOLYLINE16*>(r));
        case EMR_POLYPOLYGON16: return strEmrPolyPolygon16(static_cast<const EMRPOLYPOLYGON16*>(r));
        default: break;
      }
    }
    if (const char* name = EmrName(type)) return name;
    return "<Unknown enhanced metafile record " + std::to_string(type) + ">";
  }
  if (!FWinRec) return std::string();
  const WORD function = FWinRec->rdFunction;
  if (function == META_SELECTOBJECT && FWinRec->rdSize >= 4) return strWmrSelectObject(FWinRec);
  if (const char* name = WmrName(function)) return name;
  return "<Unknown metafile record " + std::to_string(function) + ">";
}

std::string TRealMetafile::strEmrHeader(const ENHMETAHEADER* Rec) {
  return "WMF-HEADER. Bounds=" + strRect(Rec->rclBounds) + " du. Frame=" + strRect(Rec->rclFrame) +
         " 0.01mm. DeviceRes=" + strSize(Rec->szlDevice) + "pix. " + strSize(Rec->szlMillimeters) + "mm. ";
}

std::string TRealMetafile::strEmrSetWindowExtEx(const EMRSETWINDOWEXTEX* Rec) {
  return "SET-WINDOW-EXT-EX: WindowExtent = " + strSize(Rec->szlExtent);
}

std::string TRealMetafile::strEmrSetWindowOrgEx(const EMRSETWINDOWORGEX* Rec) {
  return "SET-WINDOW-ORG-EX: window-origin = " + strPointL(Rec->ptlOrigin);
}

std::string TRealMetafile::strEmrSetViewportExtEx(const EMRSETVIEWPORTEXTEX* Rec) {
  return "SET-VIEWPORT-EXT-EX: ViewportExtent = " + strSize(Rec->szlExtent);
}

std::string TRealMetafile::strEmrSetViewportOrgEx(const EMRSETVIEWPORTORGEX* Rec) {
  return "SET-VIEWPORT-ORG-EX: viewport-origin = " + strPointL(Rec->ptlOrigin);
}

std::string TRealMetafile::strEmrEof(const EMREOF* /*Rec*/) { return "END-OF-EMF"; }

std::string TRealMetafile::strEmrSetMapMode(const EMRSETMAPMODE* Rec) { return "SETMAPMODE: " + strMapMode(int(Rec->iMode)); }

std::string TRealMetafile::strEmrSetBkMode(const EMRSETBKMODE* Rec) { return "SETBKMODE: " + strBkMode(int(Rec->iMode)); }

std::string TRealMetafile::strEmrSetPolyFillMode(const EMRSETPOLYFILLMODE* Rec) {
  return "SETPOLYFILLMODE: " + strPolyFillMode(int(Rec->iMode));
}

std::string TRealMetafile::strEmrSetRop2(const EMRSETROP2* Rec) { return "SETROP2: " + strRop2(int(Rec->iMode)); }

std::string TRealMetafile::strEmrSetTextAlign(const EMRSETTEXTALIGN* Rec) {
  return "SETTEXTALIGN: " + strTextAlign(int(Rec->iMode));
}

std::string TRealMetafile::strEmrSetTextColor(const EMRSETTEXTCOLOR* Rec) {
  return "SETTEXTCOLOR: " + strColorRef(Rec->crColor);
}

std::string TRealMetafile::strEmrSelectObject(const EMRSELECTOBJECT* Rec) {
  return "SELECTOBJECT " + strObject(int(Rec->ihObject));
}

std::string TRealMetafile::strEmrCreatePen(const EMRCREATEPEN* Rec) {
  return "CREATEPEN " + strInt(int(Rec->ihPen)) + ": " + strLogPen(Rec->lopn);
}

std::string TRealMetafile::strEmrCreateBrushIndirect(const EMRCREATEBRUSHINDIRECT* Rec) {
  return "CREATEBRUSH " + strInt(int(Rec->ihBrush)) + ": " + strLogBrush(Rec->lb);
}

std::string TRealMetafile::strEmrDeleteObject(const EMRDELETEOBJECT* Rec) {
  return "DELETEOBJECT " + strInt(int(Rec->ihObject));
}

std::string TRealMetafile::strEmrSelectPalette(const EMRSELECTPALETTE* Rec) {
  return "SELECTPALETTE " + strInt(int(Rec->ihPal));
}

std::string TRealMetafile::strEmrGdiComment(const EMRGDICOMMENT* /*Rec*/) { return "GDI-COMMENT: (ignored)"; }

std::string TRealMetafile::strEmrExtSelectClipRgn(const EMREXTSELECTCLIPRGN* /*Rec*/) {
  return "EXTSELECTCLIPRGN: (+region-data)";
}

// Many writers store only the logical font; the extended fields are shown only
// when the record holds them.
std::string TRealMetafile::strEmrExtCreateFontIndirectW(const EMREXTCREATEFONTINDIRECTW* Rec) {
  const std::string font = Rec->emr.nSize >= sizeof(EMREXTCREATEFONTINDIRECTW) ? strExtFont(Rec->elfw)
                                                                                : strLogFont(Rec->elfw.elfLogFont);
  return "CREATEFONT " + strInt(int(Rec->ihFont)) + ": " + font;
}

// The text shows at most the units that lie inside the record.
std::string TRealMetafile::strEmrExtTextOutW(const EMREXTTEXTOUTW* Rec) {
  const EMRTEXT& t = Rec->emrtext;
  const DWORD size = Rec->emr.nSize;
  const std::size_t unitsInRecord = t.offString < size ? (size - t.offString) / 2 : 0;
  const std::size_t units = std::min<std::size_t>(t.nChars, unitsInRecord);
  std::string line = "TEXTOUT: \"" + (units ? Utf16Text(Bytes(Rec) + t.offString, units) : std::string()) + "\" ";
  line += " bounds=" + strRect(Rec->rclBounds) + ". ";
  if (Rec->iGraphicsMode == GM_ADVANCED)
    line += "(advanced). ";
  else
    line += "(compatible, xscale=" + strFloat(Rec->exScale) + " yscale=" + strFloat(Rec->eyScale) + "). ";
  line += "refpoint=" + strPointL(t.ptlReference) + " numchars=" + strInt(int(t.nChars)) + ". ";
  if (t.fOptions != 0) {
    if (t.fOptions & ETO_CLIPPED) line += "Clipped. ";
    if (t.fOptions & ETO_OPAQUE) line += "Opaque. ";
    // The compact form (ETO_NO_RECT) stores no rectangle.
    if (!(t.fOptions & ETO_NO_RECT)) line += " to " + strRect(t.rcl) + ". ";
  }
  return line;
}

std::string TRealMetafile::strEmrPolygon16(const EMRPOLYGON16* Rec) { return PolyLine16Line("POLYGON16: bounds=", Rec); }

std::string TRealMetafile::strEmrPolyLine16(const EMRPOLYLINE16* Rec) {
  return PolyLine16Line("POLYLINE16: bounds=", Rec);
}

// Polygons whose count or points lie past the record's end are cut there.
std::string TRealMetafile::strEmrPolyPolygon16(const EMRPOLYPOLYGON16* Rec) {
  std::string line = "POLYPOLYGON16: bounds=" + strRect(Rec->rclBounds) + "du npolys=" + strInt(int(Rec->nPolys));
  const std::size_t countsAt = offsetof(EMRPOLYPOLYGON16, aPolyCounts);
  const std::size_t polys = std::min<std::size_t>(Rec->nPolys, std::size_t(ItemsInRecord(Rec, countsAt)));
  if (polys < Rec->nPolys) return line;  // the counts do not fit: the points cannot be found
  std::size_t pointsAt = countsAt + 4 * polys;
  for (std::size_t i = 0; i < polys; ++i) {
    DWORD count;
    std::memcpy(&count, Bytes(Rec) + countsAt + 4 * i, 4);
    const long long available = ItemsInRecord(Rec, pointsAt);
    line += PointList16(count, Bytes(Rec) + pointsAt, available);
    if (count >= std::size_t(available)) break;
    pointsAt += 4 * std::size_t(count);
  }
  return line;
}

std::string TRealMetafile::strWmrSelectObject(const METARECORD* Rec) {
  return "SELECTOBJECT " + strObject(int(Rec->rdParm[0]));
}

// ---- Scalars, geometry and strings -------------------------------------------

std::string TRealMetafile::strInt(int Value) { return std::to_string(Value); }

std::string TRealMetafile::strInt16(int Value) { return std::to_string(Value >= 32768 ? Value - 65536 : Value); }

std::string TRealMetafile::strHex(int Value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(Value));
  return buf;
}

std::string TRealMetafile::strBool(int Value) { return Value ? "true" : "false"; }

// Non-whole values below 1 get four decimals, as the listing has always shown
// them: enough for text scales, short enough to read.
std::string TRealMetafile::strFloat(double Value) {
  const double limit = 2147483648.0;  // 2^31
  if (Value > -limit - 1 && Value < limit && double(std::int32_t(Value)) == Value)
    return std::to_string(std::int32_t(Value));
  const double a = std::fabs(Value);
  const char* pattern = a >= 1000 ? "0.0" : a >= 100 ? "0.00" : a >= 1 ? "0.000" : "0.0000";
  return vcl::FormatFloat(pattern, Value);
}

std::string TRealMetafile::strRect(const _RECTL& Rect) {
  return "(" + strInt(Rect.left) + "," + strInt(Rect.top) + ")-(" + strInt(Rect.right) + "," + strInt(Rect.bottom) + ")";
}

std::string TRealMetafile::strSize(const tagSIZE& Size) { return strInt(Size.cx) + " x " + strInt(Size.cy); }

std::string TRealMetafile::strPointL(const _POINTL& Point) {
  return "(" + strInt(Point.x) + ", " + strInt(Point.y) + ")";
}

std::string TRealMetafile::strPoint(const tagPOINT& Point) { return strPointL(Point); }

std::string TRealMetafile::strPoint16(const tagPOINT16& Point) {
  return "(" + strInt16(Point.x) + ", " + strInt16(Point.y) + ")";
}

std::string TRealMetafile::strPolyLine16(int Count, const tagPOINT16* Points) {
  return PointList16(Count, reinterpret_cast<const BYTE*>(Points), Count);
}

std::string TRealMetafile::strWChar(const WCHAR* Text, std::size_t MaxUnits) { return Utf16Text(Text, MaxUnits); }

std::string TRealMetafile::strByteChar(const char* Text, std::size_t MaxBytes) {
  std::size_t n = 0;
  while (n < MaxBytes && Text[n] != '\0') ++n;
  return std::string(Text, n);
}

std::string TRealMetafile::strColorRef(COLORREF Color) {
  return "r=" + strInt(GetRValue(Color)) + " g=" + strInt(GetGValue(Color)) + " b=" + strInt(GetBValue(Color));
}

std::string TRealMetafile::strObject(int Index) {
  if (Index >= 0) return "(" + strInt(Index) + ")";
  return Lookup({{WHITE_BRUSH, "WHITE_BRUSH"},
                 {LTGRAY_BRUSH, "LTGRAY_BRUSH"},
                 {DKGRAY_BRUSH, "DKGRAY_BRUSH"},
                 {BLACK_BRUSH, "BLACK_BRUSH"},
                 {NULL_BRUSH, "NULL_BRUSH"},
                 {WHITE_PEN, "WHITE_PEN"},
                 {BLACK_PEN, "BLACK_PEN"},
                 {NULL_PEN, "NULL_PEN"},
                 {OEM_FIXED_FONT, "OEM_FIXED_FONT"},
                 {ANSI_FIXED_FONT, "ANSI_FIXED_FONT"},
                 {ANSI_VAR_FONT, "ANSI_VAR_FONT"},
                 {SYSTEM_FONT, "SYSTEM_FONT"},
                 {DEVICE_DEFAULT_FONT, "DEVICE_DEFAULT_FONT"},
                 {DEFAULT_PALETTE, "DEFAULT_PALETTE"},
                 {SYSTEM_FIXED_FONT, "SYSTEM_FIXED_FONT"},
                 {DEFAULT_GUI_FONT, "DEFAULT_GUI_FONT"}},
                long(unsigned(Index) & 0x7FFFFFFFu), "***UnknownStockObject***");
}

// ---- Structures ---------------------------------------------------------------

std::string TRealMetafile::strLogFont(const LOGFONTW& Font) {
  const char* heightKind = Font.lfHeight < 0 ? "(character-height)" : Font.lfHeight == 0 ? "(default-height)" : "(cell-height)";
  std::string text = "face=" + Utf16Text(Font.lfFaceName, LF_FACESIZE) + " ";
  text += "h=" + strInt(Font.lfHeight) + " " + heightKind + " ";
  text += "w=" + strInt(Font.lfWidth) + " ";
  text += "escap=" + strInt(Font.lfEscapement) + " ";
  text += "orient=" + strInt(Font.lfOrientation) + " ";
  text += "weight=" + strInt(Font.lfWeight) + " ";
  if (Font.lfWeight == 0) text += "(default) ";
  text += "italic=" + strBool(Font.lfItalic) + " ";
  text += "underline=" + strBool(Font.lfUnderline) + " ";
  text += "strikeout=" + strBool(Font.lfStrikeOut) + " ";
  text += "charset=" + strCharset(Font.lfCharSet) + " ";
  text += "outprecision=" + strOutPrecision(Font.lfOutPrecision) + " ";
  text += "clipprecision=" + strClipPrecision(Font.lfClipPrecision) + " ";
  text += "quality=" + strQuality(Font.lfQuality) + " ";
  text += "pitchfamily=" + strPitchAndFamily(Font.lfPitchAndFamily) + " ";
  return text;
}

std::string TRealMetafile::strExtFont(const EXTLOGFONTW& Font) {
  std::string text = strLogFont(Font.elfLogFont);
  text += "fullname=" + Utf16Text(Font.elfFullName, LF_FULLFACESIZE) + " ";
  text += "style=" + Utf16Text(Font.elfStyle, LF_FACESIZE) + " ";
  text += "ver=" + strHex(int(Font.elfVersion)) + " ";
  text += "stylesyze=" + strInt(int(Font.elfStyleSize)) + " ";
  text += "match=" + strInt(int(Font.elfMatch)) + " ";
  text += "vendor=" + strByteChar(reinterpret_cast<const char*>(Font.elfVendorId), ELF_VENDOR_SIZE) + " ";
  text += "culture=" + strInt(int(Font.elfCulture)) + " ";
  return text;
}

std::string TRealMetafile::strLogPen(const LOGPEN& Pen) {
  return "style=" + strLogPenStyle(int(Pen.lopnStyle)) + " width=" + strPoint(Pen.lopnWidth) +
         " col=" + strColorRef(Pen.lopnColor) + " ";
}

std::string TRealMetafile::strLogBrush(const LOGBRUSH& Brush) {
  std::string text = "style=" + strLogBrushStyle(int(Brush.lbStyle)) + " col=" + strColorRef(Brush.lbColor) + " ";
  switch (Brush.lbStyle) {
    case BS_DIBPATTERN:
    case BS_DIBPATTERN8X8: text += "(+DIB-handle-data) "; break;
    case BS_DIBPATTERNPT: text += "(+pointer-to-DIB) "; break;
    case BS_PATTERN:
    case BS_PATTERN8X8: text += "(+BITMAP-data) "; break;
    case BS_HATCHED: text += "hatch=" + strBrushHatch(long(Brush.lbHatch)) + " "; break;
    default: break;
  }
  return text;
}

// ---- Enumerations -------------------------------------------------------------

std::string TRealMetafile::strMapMode(int Value) {
  return Lookup({{1, "MM_TEXT (1 unit = 1 pixel, +x right, +y down)"},
                 {2, "MM_LOMETRIC (1 unit = 0.1mm, +x right, +y up)"},
                 {3, "MM_HIMETRIC (1 unit = 0.01mm, +x right, +y up)"},
                 {4, "MM_LOENGLISH (1 unit = 0.01 inch, +x right, +y up)"},
                 {5, "MM_HIENGLISH (1 unit = 0.001 inch, +x right, +y up)"},
                 {6, "MM_TWIPS (1 unit = 1/20th of a printer's point)"},
                 {7, "MM_ISOTROPIC (arbitrary units, both axes same scale)"},
                 {8, "MM_ANISOTROPIC (arbitrary units, arbitrary scale)"}},
                Value, "UNKNOWN MapMode");
}

std::string TRealMetafile::strRop2(int Value) {
  return Lookup(
      {{1, "R2_BLACK: always 0"},
       {2, "R2_NOTMERGEPEN: Pixel is the inverse of the R2_MERGEPEN color."},
       {3, "R2_MASKNOTPEN: Pixel is a combination of the colors common to both the screen and the inverse of the pen."},
       {4, "R2_NOTCOPYPEN: Pixel is the inverse of the pen color."},
       {5, "R2_MASKPENNOT: Pixel is a combination of the colors common to both the pen and the inverse of the screen."},
       {6, "R2_NOT: Pixel is the inverse of the screen color."},
       {7, "R2_XORPEN: Pixel is a combination of the colors in the pen and in the screen, but not in both."},
       {8, "R2_NOTMASKPEN: Pixel is the inverse of the R2_MASKPEN color."},
       {9, "R2_MASKPEN: Pixel is a combination of the colors common to both the pen and the screen."},
       {10, "R2_NOTXORPEN: Pixel is the inverse of the R2_XORPEN color."},
       {11, "R2_NOP: Pixel remains unchanged."},
       {12, "R2_MERGENOTPEN: Pixel is a combination of the screen color and the inverse of the pen color."},
       {13, "R2_COPYPEN: Pixel is the pen color."},
       {14, "R2_MERGEPENNOT: Pixel is a combination of the pen color and the inverse of the screen color."},
       {15, "R2_MERGEPEN: Pixel is a combination of the pen color and the screen color."},
       {16, "R2_WHITE: Pixel is always 1."}},
      Value, "UNKNOWN Rop2");
}

std::string TRealMetafile::strCharset(BYTE Value) {
  return Lookup({{0, "ANSI_CHARSET"},         {1, "DEFAULT_CHARSET"},     {2, "SYMBOL_CHARSET"},
                 {77, "MAC_CHARSET"},         {128, "SHIFTJIS_CHARSET"},  {129, "HANGEUL_CHARSET"},
                 {130, "JOHAB_CHARSET"},      {134, "GB2312_CHARSET"},    {136, "CHINESEBIG5_CHARSET"},
                 {161, "GREEK_CHARSET"},      {162, "TURKISH_CHARSET"},   {177, "HEBREW_CHARSET"},
                 {178, "ARABIC_CHARSET"},     {186, "BALTIC_CHARSET"},    {204, "RUSSIAN_CHARSET"},
                 {222, "THAI_CHARSET"},       {238, "EASTEUROPE_CHARSET"}, {255, "OEM_CHARSET"}},
                Value, "***unknown charset***");
}

std::string TRealMetafile::strOutPrecision(BYTE Value) {
  return Lookup({{0, "OUT_DEFAULT_PRECIS"},
                 {1, "OUT_STRING_PRECIS"},
                 {2, "OUT_CHARACTER_PRECIS"},
                 {3, "OUT_STROKE_PRECIS"},
                 {4, "OUT_TT_PRECIS"},
                 {5, "OUT_DEVICE_PRECIS"},
                 {6, "OUT_RASTER_PRECIS"},
                 {7, "OUT_TT_ONLY_PRECIS"},
                 {8, "OUT_OUTLINE_PRECIS"}},
                Value, "***unknown out-precision***");
}

// Values are compared whole: a combination of flags is unknown.
std::string TRealMetafile::strClipPrecision(BYTE Value) {
  return Lookup({{0, "CLIP_DEFAULT_PRECIS"},
                 {1, "CLIP_CHARACTER_PRECIS"},
                 {2, "CLIP_STROKE_PRECIS"},
                 {15, "CLIP_MASK"},
                 {16, "CLIP_LH_ANGLES"},
                 {32, "CLIP_TT_ALWAYS"},
                 {128, "CLIP_EMBEDDED"}},
                Value, "***unknown clip-precision***");
}

std::string TRealMetafile::strQuality(BYTE Value) {
  return Lookup({{0, "DEFAULT_QUALITY"}, {1, "DRAFT_QUALITY"}, {2, "PROOF_QUALITY"}}, Value, "***unknown quality***");
}

std::string TRealMetafile::strBkMode(int Value) {
  return Lookup({{1, "TRANSPARENT"}, {2, "OPAQUE"}}, Value, "***DunnoBk***");
}

std::string TRealMetafile::strPolyFillMode(int Value) {
  return Lookup({{1, "ALTERNATE"}, {2, "WINDING"}}, Value, "***unknown***");
}

std::string TRealMetafile::strLogPenStyle(int Value) {
  return Lookup({{0, "Solid"},
                 {1, "Dashed"},
                 {2, "Dotted"},
                 {3, "DashDot"},
                 {4, "DashDashDot"},
                 {5, "Invisible"},
                 {6, "SolidGeometricPensShrinkInsideFrame"}},
                Value, "***unknown-pen-style***");
}

std::string TRealMetafile::strLogBrushStyle(int Value) {
  return Lookup({{0, "Solid"},
                 {1, "Hollow"},
                 {2, "Hatched"},
                 {3, "Patterned"},
                 {5, "DIBPatternBrush"},
                 {6, "DIBPatternPt"},
                 {7, "Patterned8X8"},
                 {8, "DIBPattern8x8"}},
                Value, "***unknown-brush-style***");
}

std::string TRealMetafile::strBrushHatch(long Value) {
  return Lookup({{0, "Horizontal hatch"},
                 {1, "Vertical hatch"},
                 {2, "A 45-degree downward, left-to-right hatch"},
                 {3, "45-degree upward, left-to-right hatch"},
                 {4, "Horizontal and vertical cross-hatch"},
                 {5, "45-degree crosshatch"}},
                Value, "***unknown-hatch***");
}

std::string TRealMetafile::strPitchAndFamily(BYTE Value) {
  return Lookup({{0, "DEFAULT_PITCH"}, {1, "FIXED_PITCH"}, {2, "VARIABLE_PITCH"}, {3, "UnknownPitch"}}, Value & 3, "") +
         Lookup({{0x00, ",FF_Don'tCare"},
                 {0x10, ",FF_Roman"},
                 {0x20, ",FF_Swiss"},
                 {0x30, ",FF_Modern"},
                 {0x40, ",FF_Script"},
                 {0x50, ",FF_Decorative"}},
                Value & 0xF0, ",FF_UnknownFamily");
}

std::string TRealMetafile::strTextAlign(int Value) {
  std::string text = (Value & TA_UPDATECP) ? "UpdateCP " : "NoUpdateCP ";
  const int horizontal = Value & 6;
  text += horizontal == 0 ? "Left " : horizontal == TA_RIGHT ? "Right " : "Center ";
  text += (Value & 0x18) == 0 ? "Top " : (Value & 0x18) == TA_BOTTOM ? "Bottom " : "Baseline ";
  text += (Value & TA_RTLREADING) ? "RightToLeft " : "LeftToRight";
  return text;
}
