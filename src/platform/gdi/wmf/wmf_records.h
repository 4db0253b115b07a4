// WMF structures as stored: 16-bit words, records of rdSize words.
#pragma once

#include "platform/gdi/wintypes.h"

#pragma pack(push, 1)
// Packing matters here: mtSize sits at byte 6, which natural alignment would move to 8, so the
// struct would no longer match the 18 stored bytes. Both DWORDs count 16-bit words, not bytes: a
// 34-byte picture has mtSize 17.
struct METAHEADER {
  WORD mtType, mtHeaderSize, mtVersion;
  DWORD mtSize;  // in words
  WORD mtNoObjects;
  DWORD mtMaxRecord;  // in words
  WORD mtNoParameters;
};
// A variable-length record: rdSize counts the whole record, itself and rdFunction included, so one
// with two parameter words has rdSize 5 and takes 10 bytes. rdParm[1] only marks where the
// parameters start. sizeof therefore includes one parameter word, and a record without parameters
// is 6 bytes, shorter than the struct.
struct METARECORD { DWORD rdSize; WORD rdFunction; WORD rdParm[1]; };  // rdSize in words
// The optional header in front of a WMF file (22 bytes).
struct METAPLACEABLE { DWORD Key; WORD HWmf; SHORT Left, Top, Right, Bottom; WORD Inch; DWORD Reserved; WORD Checksum; };
// 16-bit object layouts inside records.
struct LOGPEN16 { WORD lopnStyle; POINTS lopnWidth; COLORREF lopnColor; };
struct LOGBRUSH16 { WORD lbStyle; COLORREF lbColor; WORD lbHatch; };
struct LOGFONT16 {
  SHORT lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  CHAR lfFaceName[32];
};
#pragma pack(pop)

static_assert(sizeof(METAHEADER) == 18);
static_assert(sizeof(METARECORD) == 8);
static_assert(sizeof(METAPLACEABLE) == 22);
// 2 + 4 + 4 bytes; unpacked, the colour would be aligned to 8 and the size would become 12.
static_assert(sizeof(LOGPEN16) == 10);
static_assert(sizeof(LOGBRUSH16) == 8);
static_assert(sizeof(LOGFONT16) == 50);

// The one-byte fields of a font, which pass unchanged between LOGFONT16 and
// the 32-bit LOGFONTs either way; sizes and face names are converted.
template <class To, class From>
void CopyLogFontBytes(To& to, const From& from) {
  // Copied by name, not as a block, so the two layouts need not agree. The caller still has to set
  // the height, width, escapement, orientation, weight and face name itself.
  to.lfItalic = from.lfItalic;
  to.lfUnderline = from.lfUnderline;
  to.lfStrikeOut = from.lfStrikeOut;
  to.lfCharSet = from.lfCharSet;
  to.lfOutPrecision = from.lfOutPrecision;
  to.lfClipPrecision = from.lfClipPrecision;
  to.lfQuality = from.lfQuality;
  to.lfPitchAndFamily = from.lfPitchAndFamily;
}

// Stored little-endian, so the first word of such a file reads 0xCDD7. NormalizeWmf takes that
// word for mtType and returns nothing, so the 22 bytes have to be stripped before the data is
// passed on.
constexpr DWORD META_PLACEABLE_KEY = 0x9AC6CDD7;

// Record functions
constexpr WORD META_EOF = 0x0000, META_SETBKCOLOR = 0x0201, META_SETBKMODE = 0x0102, META_SETMAPMODE = 0x0103,
               META_SETROP2 = 0x0104, META_SETRELABS = 0x0105, META_SETPOLYFILLMODE = 0x0106,
               META_SETSTRETCHBLTMODE = 0x0107, META_SETTEXTCHAREXTRA = 0x0108, META_SETTEXTCOLOR = 0x0209,
               META_SETTEXTJUSTIFICATION = 0x020A, META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C,
               META_SETVIEWPORTORG = 0x020D, META_SETVIEWPORTEXT = 0x020E, META_OFFSETWINDOWORG = 0x020F,
               META_SCALEWINDOWEXT = 0x0410, META_OFFSETVIEWPORTORG = 0x0211, META_SCALEVIEWPORTEXT = 0x0412,
               META_LINETO = 0x0213, META_MOVETO = 0x0214, META_EXCLUDECLIPRECT = 0x0415,
               META_INTERSECTCLIPRECT = 0x0416, META_ARC = 0x0817, META_ELLIPSE = 0x0418,
               META_FLOODFILL = 0x0419, META_PIE = 0x081A, META_RECTANGLE = 0x041B, META_ROUNDRECT = 0x061C,
               META_PATBLT = 0x061D, META_SAVEDC = 0x001E, META_SETPIXEL = 0x041F, META_OFFSETCLIPRGN = 0x0220,
               META_TEXTOUT = 0x0521, META_BITBLT = 0x0922, META_STRETCHBLT = 0x0B23, META_POLYGON = 0x0324,
               META_POLYLINE = 0x0325, META_ESCAPE = 0x0626, META_RESTOREDC = 0x0127, META_FILLREGION = 0x0228,
               META_FRAMEREGION = 0x0429, META_INVERTREGION = 0x012A, META_PAINTREGION = 0x012B,
               META_SELECTCLIPREGION = 0x012C, META_SELECTOBJECT = 0x012D, META_SETTEXTALIGN = 0x012E,
               META_CHORD = 0x0830, META_SETMAPPERFLAGS = 0x0231, META_EXTTEXTOUT = 0x0A32,
               META_SETDIBTODEV = 0x0D33, META_SELECTPALETTE = 0x0234, META_REALIZEPALETTE = 0x0035,
               META_ANIMATEPALETTE = 0x0436, META_SETPALENTRIES = 0x0037, META_POLYPOLYGON = 0x0538,
               META_RESIZEPALETTE = 0x0139, META_DIBBITBLT = 0x0940, META_DIBSTRETCHBLT = 0x0B41,
               META_DIBCREATEPATTERNBRUSH = 0x0142, META_STRETCHDIB = 0x0F43, META_EXTFLOODFILL = 0x0548,
               META_SETLAYOUT = 0x0149, META_DELETEOBJECT = 0x01F0, META_CREATEPALETTE = 0x00F7,
               META_CREATEPATTERNBRUSH = 0x01F9, META_CREATEPENINDIRECT = 0x02FA,
               META_CREATEFONTINDIRECT = 0x02FB, META_CREATEBRUSHINDIRECT = 0x02FC, META_CREATEREGION = 0x06FF;
// Escape functions used by the conversion between the forms.
constexpr WORD MFCOMMENT = 15;
