// EMF record structures, laid out as they are stored. Packed, so they can be
// read through a pointer into a file buffer at any alignment. A structure
// ending in a one-element array is the fixed part of a variable-length record:
// its trailing data must be checked against the record size before it is read.
#pragma once

#include "platform/gdi/wintypes.h"

#pragma pack(push, 1)

// The two DWORDs that open a stored record. nSize counts the whole record, these 8 bytes included,
// so the next record starts nSize bytes further on: one at 108 with nSize 20 is followed by one at
// 128.
struct EMR { DWORD iType; DWORD nSize; };
// A record with nSize 8 has no parameters, although sizeof is 12, so dParm[0] needs an nSize of at
// least 12.
struct ENHMETARECORD { DWORD iType; DWORD nSize; DWORD dParm[1]; };

// The first 88 bytes, up to szlMillimeters, form the base header; the later fields exist only when
// nSize reaches them. emf_store.cpp reads and writes some fields by byte offset, so the order is
// fixed: dSignature is at 40, nBytes at 48 and nRecords at 52.
struct ENHMETAHEADER {
  DWORD iType, nSize;
  RECTL rclBounds;  // device units, inclusive
  RECTL rclFrame;   // 0.01 mm, inclusive
  DWORD dSignature, nVersion, nBytes, nRecords;
  WORD nHandles, sReserved;
  DWORD nDescription, offDescription, nPalEntries;
  SIZEL szlDevice, szlMillimeters;
  DWORD cbPixelFormat, offPixelFormat, bOpenGL;  // from 100 bytes on
  SIZEL szlMicrometers;                          // from 108 bytes on
};
constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;
// The end of szlMillimeters: 72 bytes before szlDevice plus two 8-byte sizes. MeasureEmfChain
// refuses a shorter header record.
constexpr UINT ENHMETAHEADER_BASE_SIZE = 88;

// offString and offDx count from the start of the enclosing record, not from this structure.
// nChars counts characters, so a 16-bit string of 5 takes 10 bytes.
struct EMRTEXT { POINTL ptlReference; DWORD nChars; DWORD offString; DWORD fOptions; RECTL rcl; DWORD offDx; };

// The points start at offset 28, so a record needs 28 + 8 * cptl bytes: 52 for 3 points. sizeof
// already includes one point and is too large for an empty list. The aliases are one C++ type, so
// overloads cannot tell their records apart; only iType can.
struct EMRPOLYBEZIER { EMR emr; RECTL rclBounds; DWORD cptl; POINTL aptl[1]; };
using EMRPOLYGON = EMRPOLYBEZIER;
using EMRPOLYLINE = EMRPOLYBEZIER;
using EMRPOLYBEZIERTO = EMRPOLYBEZIER;
using EMRPOLYLINETO = EMRPOLYBEZIER;
// The points have no member because their place depends on nPolys: they start at 32 + 4 * nPolys.
// With counts 3 and 4, nPolys is 2 and cptl 7, so the points run from 40 to 96. The counts are
// stored apart from cptl, so their sum must be checked against it before points are taken by
// count.
struct EMRPOLYPOLYLINE { EMR emr; RECTL rclBounds; DWORD nPolys; DWORD cptl; DWORD aPolyCounts[1]; /* POINTL aptl[] */ };
using EMRPOLYPOLYGON = EMRPOLYPOLYLINE;
struct EMRSETWINDOWEXTEX { EMR emr; SIZEL szlExtent; };
using EMRSETVIEWPORTEXTEX = EMRSETWINDOWEXTEX;
struct EMRSETWINDOWORGEX { EMR emr; POINTL ptlOrigin; };
using EMRSETVIEWPORTORGEX = EMRSETWINDOWORGEX;
using EMRSETBRUSHORGEX = EMRSETWINDOWORGEX;
// nSizeLast repeats nSize in the last DWORD of the record. It lies at offset 16 only without
// palette entries; otherwise they come before it, and it must be found from the record's end.
struct EMREOF { EMR emr; DWORD nPalEntries; DWORD offPalEntries; DWORD nSizeLast; };
struct EMRSETPIXELV { EMR emr; POINTL ptlPixel; COLORREF crColor; };
struct EMRSETMAPPERFLAGS { EMR emr; DWORD dwFlags; };
// The aliases share the field but not its values: 1 is MM_TEXT as a mapping mode and TRANSPARENT
// as a background mode.
struct EMRSETMAPMODE { EMR emr; DWORD iMode; };
using EMRSETBKMODE = EMRSETMAPMODE;
using EMRSETPOLYFILLMODE = EMRSETMAPMODE;
using EMRSETROP2 = EMRSETMAPMODE;
using EMRSETSTRETCHBLTMODE = EMRSETMAPMODE;
using EMRSETTEXTALIGN = EMRSETMAPMODE;
using EMRSELECTCLIPPATH = EMRSETMAPMODE;
using EMRSETICMMODE = EMRSETMAPMODE;
using EMRSETLAYOUT = EMRSETMAPMODE;
struct EMRSETCOLORADJUSTMENT { EMR emr; COLORADJUSTMENT ColorAdjustment; };
struct EMRSETTEXTCOLOR { EMR emr; COLORREF crColor; };
using EMRSETBKCOLOR = EMRSETTEXTCOLOR;
struct EMROFFSETCLIPRGN { EMR emr; POINTL ptlOffset; };
struct EMRMOVETOEX { EMR emr; POINTL ptl; };
using EMRLINETO = EMRMOVETOEX;
// No arguments, so nSize is 8, the smallest size a record can have.
struct EMRSETMETARGN { EMR emr; };
using EMRSAVEDC = EMRSETMETARGN;
using EMRREALIZEPALETTE = EMRSETMETARGN;
using EMRBEGINPATH = EMRSETMETARGN;
using EMRENDPATH = EMRSETMETARGN;
using EMRCLOSEFIGURE = EMRSETMETARGN;
using EMRFLATTENPATH = EMRSETMETARGN;
using EMRWIDENPATH = EMRSETMETARGN;
using EMRABORTPATH = EMRSETMETARGN;
struct EMREXCLUDECLIPRECT { EMR emr; RECTL rclClip; };
using EMRINTERSECTCLIPRECT = EMREXCLUDECLIPRECT;
// Each extent is multiplied by its Num and divided by its Denom: 300 with 2 and 3 becomes 200. The
// denominators come from the file, so zero must be ruled out before dividing.
struct EMRSCALEVIEWPORTEXTEX { EMR emr; LONG xNum, xDenom, yNum, yDenom; };
using EMRSCALEWINDOWEXTEX = EMRSCALEVIEWPORTEXTEX;
// A negative value counts back from the current state; -1 is the state saved last.
struct EMRRESTOREDC { EMR emr; LONG iRelative; };
struct EMRSETWORLDTRANSFORM { EMR emr; XFORM xform; };
// iMode sets the order of the product, which matters because matrix products do not commute:
// MWT_LEFTMULTIPLY applies xform before the current transform, MWT_RIGHTMULTIPLY after it.
struct EMRMODIFYWORLDTRANSFORM { EMR emr; XFORM xform; DWORD iMode; };
// ihObject is an index into the playback handle table, not a live handle. With the high bit set it
// names a stock object, so that bit must be tested before indexing: 0x80000005 is NULL_BRUSH,
// stock object 5.
struct EMRSELECTOBJECT { EMR emr; DWORD ihObject; };
using EMRDELETEOBJECT = EMRSELECTOBJECT;
// ihPen is the table slot that later select and delete records name. Slot 0 stands for the
// metafile itself, so a created object takes an index from 1 to nHandles - 1.
struct EMRCREATEPEN { EMR emr; DWORD ihPen; LOGPEN lopn; };
struct EMRCREATEBRUSHINDIRECT { EMR emr; DWORD ihBrush; LOGBRUSH lb; };
struct EMRANGLEARC { EMR emr; POINTL ptlCenter; DWORD nRadius; FLOAT eStartAngle; FLOAT eSweepAngle; };
struct EMRELLIPSE { EMR emr; RECTL rclBox; };
using EMRRECTANGLE = EMRELLIPSE;
struct EMRROUNDRECT { EMR emr; RECTL rclBox; SIZEL szlCorner; };
struct EMRARC { EMR emr; RECTL rclBox; POINTL ptlStart; POINTL ptlEnd; };
using EMRARCTO = EMRARC;
using EMRCHORD = EMRARC;
using EMRPIE = EMRARC;
struct EMRSELECTPALETTE { EMR emr; DWORD ihPal; };
// The entry count is inside lgpl, as palNumEntries; the 4-byte entries start at offset 16 of the
// record.
struct EMRCREATEPALETTE { EMR emr; DWORD ihPal; LOGPALETTE lgpl; };
// Needs 20 + 4 * cEntries bytes.
struct EMRSETPALETTEENTRIES { EMR emr; DWORD ihPal; DWORD iStart; DWORD cEntries; PALETTEENTRY aPalEntries[1]; };
struct EMRRESIZEPALETTE { EMR emr; DWORD ihPal; DWORD cEntries; };
struct EMREXTFLOODFILL { EMR emr; POINTL ptlStart; COLORREF crColor; DWORD iMode; };
// The type bytes start at 28 + 8 * cptl, one for each point: for 3 points they take 52 to 55, and
// nSize is rounded up to 56.
struct EMRPOLYDRAW { EMR emr; RECTL rclBounds; DWORD cptl; POINTL aptl[1]; /* BYTE abTypes[cptl] */ };
struct EMRSETARCDIRECTION { EMR emr; DWORD iArcDirection; };
// The limit is stored as an unsigned integer (as real files hold it), not a FLOAT.
struct EMRSETMITERLIMIT { EMR emr; DWORD eMiterLimit; };
struct EMRFILLPATH { EMR emr; RECTL rclBounds; };
using EMRSTROKEANDFILLPATH = EMRFILLPATH;
using EMRSTROKEPATH = EMRFILLPATH;
// Data starts at offset 12, and cbData leaves out the padding: 5 bytes end at 17 in a record of
// 20. An empty comment takes 12 bytes, one less than sizeof.
struct EMRGDICOMMENT { EMR emr; DWORD cbData; BYTE Data[1]; };
// RgnData holds an RGNDATA: a 32-byte header, then 16 bytes for each rectangle. Two rectangles
// make cbRgnData 64 and, starting at offset 32, a record of 96.
struct EMRFILLRGN { EMR emr; RECTL rclBounds; DWORD cbRgnData; DWORD ihBrush; BYTE RgnData[1]; };
struct EMRFRAMERGN { EMR emr; RECTL rclBounds; DWORD cbRgnData; DWORD ihBrush; SIZEL szlStroke; BYTE RgnData[1]; };
struct EMRINVERTRGN { EMR emr; RECTL rclBounds; DWORD cbRgnData; BYTE RgnData[1]; };
using EMRPAINTRGN = EMRINVERTRGN;
// cbRgnData may be 0 with RGN_COPY, which resets the clip region. Such a record is 16 bytes,
// shorter than sizeof, so RgnData must not be touched.
struct EMREXTSELECTCLIPRGN { EMR emr; DWORD cbRgnData; DWORD iMode; BYTE RgnData[1]; };
// The offsets count from the start of the record. An offset and its size can wrap when added in 32
// bits, so they need a wider sum or a subtraction when checked. A cbBmiSrc of 0 means no source
// bitmap, as for an operation that uses only the brush. No source extent is stored because nothing
// is scaled: it equals cxDest by cyDest.
struct EMRBITBLT {
  EMR emr; RECTL rclBounds;
  LONG xDest, yDest, cxDest, cyDest;
  DWORD dwRop;
  LONG xSrc, ySrc;
  XFORM xformSrc;
  COLORREF crBkColorSrc;
  DWORD iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
};
// Matches EMRBITBLT for its first 100 bytes; only the source extent is added.
struct EMRSTRETCHBLT {
  EMR emr; RECTL rclBounds;
  LONG xDest, yDest, cxDest, cyDest;
  DWORD dwRop;
  LONG xSrc, ySrc;
  XFORM xformSrc;
  COLORREF crBkColorSrc;
  DWORD iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
  LONG cxSrc, cySrc;
};
// AlphaBlend and TransparentBlt share the stretch-blit layout; dwRop holds the
// BLENDFUNCTION and the transparent colour respectively.
using EMRALPHABLEND = EMRSTRETCHBLT;
using EMRTRANSPARENTBLT = EMRSTRETCHBLT;
// Matches EMRBITBLT up to offset 100, where the mask fields follow. Read as an EMRSTRETCHBLT, it
// would give xMask and yMask as the source extent.
struct EMRMASKBLT {
  EMR emr; RECTL rclBounds;
  LONG xDest, yDest, cxDest, cyDest;
  DWORD dwRop;
  LONG xSrc, ySrc;
  XFORM xformSrc;
  COLORREF crBkColorSrc;
  DWORD iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
  LONG xMask, yMask;
  DWORD iUsageMask, offBmiMask, cbBmiMask, offBitsMask, cbBitsMask;
};
// aptlDest holds the upper-left, upper-right and lower-left corners of a parallelogram; the fourth
// is the second plus the third minus the first. (0,0), (10,0) and (0,5) give (10,5). There is no
// dwRop, so the fields after the corners do not line up with the other blits.
struct EMRPLGBLT {
  EMR emr; RECTL rclBounds;
  POINTL aptlDest[3];
  LONG xSrc, ySrc, cxSrc, cySrc;
  XFORM xformSrc;
  COLORREF crBkColorSrc;
  DWORD iUsageSrc, offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc;
  LONG xMask, yMask;
  DWORD iUsageMask, offBmiMask, cbBmiMask, offBitsMask, cbBitsMask;
};
// Here the offsets come before iUsageSrc, unlike in EMRBITBLT. The bits may hold just cScans rows
// starting at iStartScan, fewer than the bitmap's height; the scanLines argument of MeasureEmfDib
// measures such a part.
struct EMRSETDIBITSTODEVICE {
  EMR emr; RECTL rclBounds;
  LONG xDest, yDest, xSrc, ySrc, cxSrc, cySrc;
  DWORD offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc, iUsageSrc, iStartScan, cScans;
};
// The same as EMRSETDIBITSTODEVICE up to iUsageSrc; the destination extent stands apart from xDest
// and yDest, at the end.
struct EMRSTRETCHDIBITS {
  EMR emr; RECTL rclBounds;
  LONG xDest, yDest, xSrc, ySrc, cxSrc, cySrc;
  DWORD offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc, iUsageSrc, dwRop;
  LONG cxDest, cyDest;
};
// Writers often store only a LOGFONTW after ihFont (a 104-byte record); the
// rest of the EXTLOGFONTW is then absent and must not be read.
struct EMREXTCREATEFONTINDIRECTW { EMR emr; DWORD ihFont; EXTLOGFONTW elfw; };
// emrtext starts at offset 36, but its offsets still count from offset 0 of the record. Both text
// forms use this layout, so iType decides whether a character is one byte or two.
struct EMREXTTEXTOUTA { EMR emr; RECTL rclBounds; DWORD iGraphicsMode; FLOAT exScale, eyScale; EMRTEXT emrtext; };
using EMREXTTEXTOUTW = EMREXTTEXTOUTA;
// The points are pairs of 16-bit values, so a record needs 28 + 4 * cpts bytes: 40 for 3 points,
// where the 32-bit form needs 52.
struct EMRPOLYBEZIER16 { EMR emr; RECTL rclBounds; DWORD cpts; POINTS apts[1]; };
using EMRPOLYGON16 = EMRPOLYBEZIER16;
using EMRPOLYLINE16 = EMRPOLYBEZIER16;
using EMRPOLYBEZIERTO16 = EMRPOLYBEZIER16;
using EMRPOLYLINETO16 = EMRPOLYBEZIER16;
// The counts stay 32-bit; only the points shrink. With counts 3 and 4 the points run from 40 to
// 68.
struct EMRPOLYPOLYLINE16 { EMR emr; RECTL rclBounds; DWORD nPolys; DWORD cpts; DWORD aPolyCounts[1]; /* POINTS apts[] */ };
using EMRPOLYPOLYGON16 = EMRPOLYPOLYLINE16;
// The type bytes start at 28 + 4 * cpts: for 3 points they take 40 to 43, in a record of 44.
struct EMRPOLYDRAW16 { EMR emr; RECTL rclBounds; DWORD cpts; POINTS apts[1]; /* BYTE abTypes[cpts] */ };
struct EMRCREATEMONOBRUSH { EMR emr; DWORD ihBrush; DWORD iUsage; DWORD offBmi, cbBmi, offBits, cbBits; };
using EMRCREATEDIBPATTERNBRUSHPT = EMRCREATEMONOBRUSH;
struct EMREXTCREATEPEN { EMR emr; DWORD ihPen; DWORD offBmi, cbBmi, offBits, cbBits; EXTLOGPEN elp; };
// The strings' descriptors start at offset 40 and take 40 bytes each, so cStrings of 3 needs 160
// bytes before any text. cStrings is signed, so a negative value must be refused before it is
// multiplied.
struct EMRPOLYTEXTOUTA { EMR emr; RECTL rclBounds; DWORD iGraphicsMode; FLOAT exScale, eyScale; LONG cStrings; EMRTEXT aemrtext[1]; };
using EMRPOLYTEXTOUTW = EMRPOLYTEXTOUTA;
struct CIEXYZ { LONG ciexyzX, ciexyzY, ciexyzZ; };
struct CIEXYZTRIPLE { CIEXYZ ciexyzRed, ciexyzGreen, ciexyzBlue; };
struct LOGCOLORSPACEA {
  DWORD lcsSignature, lcsVersion, lcsSize;
  LONG lcsCSType, lcsIntent;
  CIEXYZTRIPLE lcsEndpoints;
  DWORD lcsGammaRed, lcsGammaGreen, lcsGammaBlue;
  CHAR lcsFilename[260];
};
struct EMRCREATECOLORSPACE { EMR emr; DWORD ihCS; LOGCOLORSPACEA lcs; };
struct EMRSETCOLORSPACE { EMR emr; DWORD ihCS; };
using EMRSELECTCOLORSPACE = EMRSETCOLORSPACE;
using EMRDELETECOLORSPACE = EMRSETCOLORSPACE;
struct EMRGLSRECORD { EMR emr; DWORD cbData; BYTE Data[1]; };
struct EMRGLSBOUNDEDRECORD { EMR emr; RECTL rclBounds; DWORD cbData; BYTE Data[1]; };
// This nSize is the descriptor's own 40 bytes, not the record's 48.
struct PIXELFORMATDESCRIPTOR {
  WORD nSize, nVersion;
  DWORD dwFlags;
  BYTE iPixelType, cColorBits, cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift, cAlphaBits,
      cAlphaShift, cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits, cDepthBits,
      cStencilBits, cAuxBuffers, iLayerType, bReserved;
  DWORD dwLayerMask, dwVisibleMask, dwDamageMask;
};
struct EMRPIXELFORMAT { EMR emr; PIXELFORMATDESCRIPTOR pfd; };
// The index list follows the vertices, at 36 + 16 * nVer. ulMode decides whether nTri counts
// triangles of three indices or rectangles of two: 4 vertices and 2 triangles put 24 bytes of
// indices at 100.
struct EMRGRADIENTFILL { EMR emr; RECTL rclBounds; DWORD nVer; DWORD nTri; ULONG ulMode; TRIVERTEX Ver[1]; };
// Text with 8-bit or 16-bit characters and an optional clip rectangle
// (absent with ETO_NO_RECT); the characters follow the fixed part.
struct EMRSMALLTEXTOUT { EMR emr; POINTL ptlReference; DWORD nChars; DWORD fuOptions; DWORD iGraphicsMode; FLOAT exScale, eyScale; };
struct EMRSETTEXTJUSTIFICATION { EMR emr; LONG nBreakExtra; LONG nBreakCount; };

#pragma pack(pop)

// These checks tie the structures to the stored layout. If a base type changed width, such as a
// LONG of 8 bytes, or the packing were lost, the build would stop here instead of fields being
// read from wrong offsets.
static_assert(sizeof(ENHMETAHEADER) == 108);
static_assert(sizeof(EMRTEXT) == 40);
static_assert(sizeof(EMRPOLYBEZIER) == 36);
static_assert(sizeof(EMREOF) == 20);
static_assert(sizeof(EMRBITBLT) == 100);
static_assert(sizeof(EMRSTRETCHBLT) == 108);
static_assert(sizeof(EMRMASKBLT) == 128);
static_assert(sizeof(EMRPLGBLT) == 140);
static_assert(sizeof(EMRSETDIBITSTODEVICE) == 76);
static_assert(sizeof(EMRSTRETCHDIBITS) == 80);
static_assert(sizeof(EMREXTCREATEFONTINDIRECTW) == 332);
static_assert(sizeof(EMREXTTEXTOUTA) == 76);
static_assert(sizeof(EMRPOLYTEXTOUTA) == 80);
static_assert(sizeof(EMRCREATEMONOBRUSH) == 32);
// 28 bytes come before elp and 28 are left for it, one style entry included, so its hatch field
// has to stay 32 bits wide.
static_assert(sizeof(EMREXTCREATEPEN) == 56);
static_assert(sizeof(EMRCREATEPEN) == 28);
// Leaves 12 bytes for LOGBRUSH, which a pointer-sized hatch field would exceed in a 64-bit build.
static_assert(sizeof(EMRCREATEBRUSHINDIRECT) == 24);
static_assert(sizeof(EMRMODIFYWORLDTRANSFORM) == 36);
static_assert(sizeof(EMRCREATECOLORSPACE) == 340);
static_assert(sizeof(EMRPIXELFORMAT) == 48);
static_assert(sizeof(EMRGRADIENTFILL) == 52);
// The characters start at 36 with ETO_NO_RECT and otherwise at 52, after a 16-byte rectangle.
static_assert(sizeof(EMRSMALLTEXTOUT) == 36);

// Record types
constexpr DWORD EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
                EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
                EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12,
                EMR_SETBRUSHORGEX = 13, EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16,
                EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20,
                EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22, EMR_SETCOLORADJUSTMENT = 23,
                EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26, EMR_MOVETOEX = 27,
                EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
                EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
                EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37,
                EMR_CREATEPEN = 38, EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41,
                EMR_ELLIPSE = 42, EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46,
                EMR_PIE = 47, EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_SETPALETTEENTRIES = 50,
                EMR_RESIZEPALETTE = 51, EMR_REALIZEPALETTE = 52, EMR_EXTFLOODFILL = 53, EMR_LINETO = 54,
                EMR_ARCTO = 55, EMR_POLYDRAW = 56, EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58,
                EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62,
                EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64, EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66,
                EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68, EMR_GDICOMMENT = 70, EMR_FILLRGN = 71,
                EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74, EMR_EXTSELECTCLIPRGN = 75,
                EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
                EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
                EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
                EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
                EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93,
                EMR_CREATEDIBPATTERNBRUSHPT = 94, EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96,
                EMR_POLYTEXTOUTW = 97, EMR_SETICMMODE = 98, EMR_CREATECOLORSPACE = 99, EMR_SETCOLORSPACE = 100,
                EMR_DELETECOLORSPACE = 101, EMR_GLSRECORD = 102, EMR_GLSBOUNDEDRECORD = 103,
                EMR_PIXELFORMAT = 104, EMR_DRAWESCAPE = 105, EMR_EXTESCAPE = 106, EMR_SMALLTEXTOUT = 108,
                EMR_FORCEUFIMAPPING = 109, EMR_NAMEDESCAPE = 110, EMR_COLORCORRECTPALETTE = 111,
                EMR_SETICMPROFILEA = 112, EMR_SETICMPROFILEW = 113, EMR_ALPHABLEND = 114, EMR_SETLAYOUT = 115,
                EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118, EMR_SETLINKEDUFIS = 119,
                EMR_SETTEXTJUSTIFICATION = 120, EMR_COLORMATCHTOTARGETW = 121, EMR_CREATECOLORSPACEW = 122;
