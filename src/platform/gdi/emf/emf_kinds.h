// Every EMF record kind in one table: what the platform's player and the
// metafile component's events and record listing all know about a kind.
//
//   EVENT(type, minimum size, decoder, text, event, event structure)
//   PLAIN(type, minimum size, decoder, text)      a kind without its own event
//
// - type: the EMR_ constant; its name is the kind's name in listings.
// - minimum size: the smallest valid nSize, the fixed part every record of
//   the kind holds (the text records' compact form without a rectangle is
//   the fixed part of EMR_EXTTEXTOUTA/W). A shorter record is damaged.
// - decoder: the function of gdi::emf_play that plays it (None: nothing to
//   play, the record is accepted as it is).
// - text: kText for kinds that draw characters, else kNotText.
// - event: TRealMetafile raises OnEmr<event> with the record as the event
//   structure, for every record at least the minimum size long.
//
// Rows are in type order, which is also the order of the events. A new kind
// is one row here.
#pragma once

// Expands each row through whichever two macros the includer passes in, so one list yields both
// the lookup table and the decoder names checked at compile time. Playback finds a row by record
// type and refuses a record shorter than its minimum size before the decoder runs, so decoders
// read fixed fields unchecked: 28 for EMR_POLYGON is 8 header bytes, 16 of bounds and a 4-byte
// count, with points from 28 on. Rows may share a decoder, which then branches on the type: a new
// type given to SetValue fails without its own case, while Box would draw it as a rectangle.
#define LORVANE_EMF_RECORD_KINDS(EVENT, PLAIN) \
  EVENT(EMR_HEADER, ENHMETAHEADER_BASE_SIZE, None, kNotText, Header, ENHMETAHEADER) \
  EVENT(EMR_POLYBEZIER, 28, Poly, kNotText, PolyBezier, EMRPOLYBEZIER) \
  EVENT(EMR_POLYGON, 28, Poly, kNotText, Polygon, EMRPOLYBEZIER) \
  EVENT(EMR_POLYLINE, 28, Poly, kNotText, PolyLine, EMRPOLYBEZIER) \
  EVENT(EMR_POLYBEZIERTO, 28, Poly, kNotText, PolyBezierTo, EMRPOLYBEZIER) \
  EVENT(EMR_POLYLINETO, 28, Poly, kNotText, PolyLineTo, EMRPOLYBEZIER) \
  EVENT(EMR_POLYPOLYLINE, 32, PolyPoly, kNotText, PolyPolyLine, EMRPOLYPOLYLINE) \
  EVENT(EMR_POLYPOLYGON, 32, PolyPoly, kNotText, PolyPolygon, EMRPOLYPOLYLINE) \
  EVENT(EMR_SETWINDOWEXTEX, 16, SetExtent, kNotText, SetWindowExtEx, EMRSETWINDOWEXTEX) \
  EVENT(EMR_SETWINDOWORGEX, 16, SetOrigin, kNotText, SetWindowOrgEx, EMRSETWINDOWORGEX) \
  EVENT(EMR_SETVIEWPORTEXTEX, 16, SetExtent, kNotText, SetViewportExtEx, EMRSETWINDOWEXTEX) \
  EVENT(EMR_SETVIEWPORTORGEX, 16, SetOrigin, kNotText, SetViewportOrgEx, EMRSETWINDOWORGEX) \
  EVENT(EMR_SETBRUSHORGEX, 16, SetOrigin, kNotText, SetBrushorgEx, EMRSETWINDOWORGEX) \
  EVENT(EMR_EOF, 20, None, kNotText, Eof, EMREOF) \
  EVENT(EMR_SETPIXELV, 20, SetPixelV, kNotText, SetPixelv, EMRSETPIXELV) \
  EVENT(EMR_SETMAPPERFLAGS, 12, SetValue, kNotText, SetMapperFlags, EMRSETMAPPERFLAGS) \
  EVENT(EMR_SETMAPMODE, 12, SetValue, kNotText, SetMapMode, EMRSETMAPMODE) \
  EVENT(EMR_SETBKMODE, 12, SetValue, kNotText, SetBkMode, EMRSETMAPMODE) \
  EVENT(EMR_SETPOLYFILLMODE, 12, SetValue, kNotText, SetPolyFillMode, EMRSETMAPMODE) \
  EVENT(EMR_SETROP2, 12, SetValue, kNotText, SetRop2, EMRSETMAPMODE) \
  EVENT(EMR_SETSTRETCHBLTMODE, 12, SetValue, kNotText, SetStretchBltMode, EMRSETMAPMODE) \
  EVENT(EMR_SETTEXTALIGN, 12, SetValue, kNotText, SetTextAlign, EMRSETMAPMODE) \
  EVENT(EMR_SETCOLORADJUSTMENT, 32, SetColorAdjustment, kNotText, SetColorAdjustment, EMRSETCOLORADJUSTMENT) \
  EVENT(EMR_SETTEXTCOLOR, 12, SetColor, kNotText, SetTextColor, EMRSETTEXTCOLOR) \
  EVENT(EMR_SETBKCOLOR, 12, SetColor, kNotText, SetBkColor, EMRSETTEXTCOLOR) \
  EVENT(EMR_OFFSETCLIPRGN, 16, OffsetClipRgn, kNotText, OffsetClipRgn, EMROFFSETCLIPRGN) \
  EVENT(EMR_MOVETOEX, 16, MoveOrLine, kNotText, MoveToEx, EMRMOVETOEX) \
  EVENT(EMR_SETMETARGN, 8, Parameterless, kNotText, SetMetaRgn, EMRSETMETARGN) \
  EVENT(EMR_EXCLUDECLIPRECT, 24, ClipRect, kNotText, ExcludeClipRect, EMREXCLUDECLIPRECT) \
  EVENT(EMR_INTERSECTCLIPRECT, 24, ClipRect, kNotText, IntersectClipRect, EMREXCLUDECLIPRECT) \
  EVENT(EMR_SCALEVIEWPORTEXTEX, 24, ScaleExtent, kNotText, ScaleViewportExtEx, EMRSCALEVIEWPORTEXTEX) \
  EVENT(EMR_SCALEWINDOWEXTEX, 24, ScaleExtent, kNotText, ScaleWindowExtEx, EMRSCALEVIEWPORTEXTEX) \
  EVENT(EMR_SAVEDC, 8, Parameterless, kNotText, SaveDC, EMRSETMETARGN) \
  EVENT(EMR_RESTOREDC, 12, RestoreDC, kNotText, RestoreDC, EMRRESTOREDC) \
  EVENT(EMR_SETWORLDTRANSFORM, 32, SetWorldTransform, kNotText, SetWorldTransform, EMRSETWORLDTRANSFORM) \
  EVENT(EMR_MODIFYWORLDTRANSFORM, 36, ModifyWorldTransform, kNotText, ModifyWorldTransform, EMRMODIFYWORLDTRANSFORM) \
  EVENT(EMR_SELECTOBJECT, 12, SelectObject, kNotText, SelectObject, EMRSELECTOBJECT) \
  EVENT(EMR_CREATEPEN, 28, CreatePen, kNotText, CreatePen, EMRCREATEPEN) \
  EVENT(EMR_CREATEBRUSHINDIRECT, 24, CreateBrushIndirect, kNotText, CreateBrushIndirect, EMRCREATEBRUSHINDIRECT) \
  EVENT(EMR_DELETEOBJECT, 12, DeleteObject, kNotText, DeleteObject, EMRSELECTOBJECT) \
  EVENT(EMR_ANGLEARC, 28, AngleArc, kNotText, AngleArc, EMRANGLEARC) \
  EVENT(EMR_ELLIPSE, 24, Box, kNotText, Ellipse, EMRELLIPSE) \
  EVENT(EMR_RECTANGLE, 24, Box, kNotText, Rectangle, EMRELLIPSE) \
  EVENT(EMR_ROUNDRECT, 32, RoundRect, kNotText, RoundRect, EMRROUNDRECT) \
  EVENT(EMR_ARC, 40, Arc, kNotText, Arc, EMRARC) \
  EVENT(EMR_CHORD, 40, Arc, kNotText, Chord, EMRARC) \
  EVENT(EMR_PIE, 40, Arc, kNotText, Pie, EMRARC) \
  EVENT(EMR_SELECTPALETTE, 12, SelectPalette, kNotText, SelectPalette, EMRSELECTPALETTE) \
  EVENT(EMR_CREATEPALETTE, 16, CreatePalette, kNotText, CreatePalette, EMRCREATEPALETTE) \
  EVENT(EMR_SETPALETTEENTRIES, 20, SetPaletteEntries, kNotText, SetPaletteEntries, EMRSETPALETTEENTRIES) \
  EVENT(EMR_RESIZEPALETTE, 16, ResizePalette, kNotText, ResizePalette, EMRRESIZEPALETTE) \
  EVENT(EMR_REALIZEPALETTE, 8, Parameterless, kNotText, RealizePalette, EMRSETMETARGN) \
  EVENT(EMR_EXTFLOODFILL, 24, ExtFloodFill, kNotText, ExtFloodFill, EMREXTFLOODFILL) \
  EVENT(EMR_LINETO, 16, MoveOrLine, kNotText, LineTo, EMRMOVETOEX) \
  EVENT(EMR_ARCTO, 40, Arc, kNotText, ArcTo, EMRARC) \
  EVENT(EMR_POLYDRAW, 28, PolyDraw, kNotText, PolyDraw, EMRPOLYDRAW) \
  EVENT(EMR_SETARCDIRECTION, 12, SetValue, kNotText, SetArcDirection, EMRSETARCDIRECTION) \
  EVENT(EMR_SETMITERLIMIT, 12, SetMiterLimit, kNotText, SetMiterLimit, EMRSETMITERLIMIT) \
  EVENT(EMR_BEGINPATH, 8, Parameterless, kNotText, BeginPath, EMRSETMETARGN) \
  EVENT(EMR_ENDPATH, 8, Parameterless, kNotText, EndPath, EMRSETMETARGN) \
  EVENT(EMR_CLOSEFIGURE, 8, Parameterless, kNotText, CloseFigure, EMRSETMETARGN) \
  EVENT(EMR_FILLPATH, 24, Parameterless, kNotText, FillPath, EMRFILLPATH) \
  EVENT(EMR_STROKEANDFILLPATH, 24, Parameterless, kNotText, StrokeAndFillpath, EMRFILLPATH) \
  EVENT(EMR_STROKEPATH, 24, Parameterless, kNotText, StrokePath, EMRFILLPATH) \
  EVENT(EMR_FLATTENPATH, 8, Parameterless, kNotText, FlattenPath, EMRSETMETARGN) \
  EVENT(EMR_WIDENPATH, 8, Parameterless, kNotText, WidenPath, EMRSETMETARGN) \
  EVENT(EMR_SELECTCLIPPATH, 12, SetValue, kNotText, SelectClipPath, EMRSETMAPMODE) \
  EVENT(EMR_ABORTPATH, 8, Parameterless, kNotText, AbortPath, EMRSETMETARGN) \
  EVENT(EMR_GDICOMMENT, 12, GdiComment, kNotText, GdiComment, EMRGDICOMMENT) \
  EVENT(EMR_FILLRGN, 32, FillRgn, kNotText, FillRgn, EMRFILLRGN) \
  EVENT(EMR_FRAMERGN, 40, FrameRgn, kNotText, FrameRgn, EMRFRAMERGN) \
  EVENT(EMR_INVERTRGN, 28, InvertOrPaintRgn, kNotText, InvertRgn, EMRINVERTRGN) \
  EVENT(EMR_PAINTRGN, 28, InvertOrPaintRgn, kNotText, PaintRgn, EMRINVERTRGN) \
  EVENT(EMR_EXTSELECTCLIPRGN, 16, ExtSelectClipRgn, kNotText, ExtSelectClipRgn, EMREXTSELECTCLIPRGN) \
  EVENT(EMR_BITBLT, sizeof(EMRBITBLT), BitBlt, kNotText, BitBlt, EMRBITBLT) \
  EVENT(EMR_STRETCHBLT, sizeof(EMRSTRETCHBLT), StretchBlt, kNotText, StretchBlt, EMRSTRETCHBLT) \
  EVENT(EMR_MASKBLT, sizeof(EMRMASKBLT), MaskBlt, kNotText, MaskBlt, EMRMASKBLT) \
  EVENT(EMR_PLGBLT, sizeof(EMRPLGBLT), PlgBlt, kNotText, PlgBlt, EMRPLGBLT) \
  EVENT(EMR_SETDIBITSTODEVICE, sizeof(EMRSETDIBITSTODEVICE), SetDIBitsToDevice, kNotText, SetDIBitsToDevice, EMRSETDIBITSTODEVICE) \
  EVENT(EMR_STRETCHDIBITS, sizeof(EMRSTRETCHDIBITS), StretchDIBits, kNotText, StretchDIBits, EMRSTRETCHDIBITS) \
  EVENT(EMR_EXTCREATEFONTINDIRECTW, 12 + sizeof(LOGFONTW), ExtCreateFontIndirectW, kNotText, ExtCreateFontIndirectW, EMREXTCREATEFONTINDIRECTW) \
  EVENT(EMR_EXTTEXTOUTA, sizeof(EMREXTTEXTOUTW) - sizeof(RECTL), ExtTextOut, kText, ExtTextOutA, EMREXTTEXTOUTA) \
  EVENT(EMR_EXTTEXTOUTW, sizeof(EMREXTTEXTOUTW) - sizeof(RECTL), ExtTextOut, kText, ExtTextOutW, EMREXTTEXTOUTA) \
  EVENT(EMR_POLYBEZIER16, 28, Poly16, kNotText, PolyBezier16, EMRPOLYBEZIER16) \
  EVENT(EMR_POLYGON16, 28, Poly16, kNotText, Polygon16, EMRPOLYBEZIER16) \
  EVENT(EMR_POLYLINE16, 28, Poly16, kNotText, PolyLine16, EMRPOLYBEZIER16) \
  EVENT(EMR_POLYBEZIERTO16, 28, Poly16, kNotText, PolyBezierTo16, EMRPOLYBEZIER16) \
  EVENT(EMR_POLYLINETO16, 28, Poly16, kNotText, PolyLineTo16, EMRPOLYBEZIER16) \
  EVENT(EMR_POLYPOLYLINE16, 32, PolyPoly16, kNotText, PolyPolyLine16, EMRPOLYPOLYLINE16) \
  EVENT(EMR_POLYPOLYGON16, 32, PolyPoly16, kNotText, PolyPolygon16, EMRPOLYPOLYLINE16) \
  EVENT(EMR_POLYDRAW16, 28, PolyDraw16, kNotText, PolyDraw16, EMRPOLYDRAW16) \
  EVENT(EMR_CREATEMONOBRUSH, sizeof(EMRCREATEMONOBRUSH), CreateDibBrush, kNotText, CreateMonoBrush, EMRCREATEMONOBRUSH) \
  EVENT(EMR_CREATEDIBPATTERNBRUSHPT, sizeof(EMRCREATEDIBPATTERNBRUSHPT), CreateDibBrush, kNotText, CreateDIBPatternBrushPt, EMRCREATEDIBPATTERNBRUSHPT) \
  EVENT(EMR_EXTCREATEPEN, sizeof(EMREXTCREATEPEN) - 4, ExtCreatePen, kNotText, ExtCreatePen, EMREXTCREATEPEN) \
  EVENT(EMR_POLYTEXTOUTA, sizeof(EMRPOLYTEXTOUTA) - sizeof(EMRTEXT), PolyTextOut, kText, PolyTextOutA, EMRPOLYTEXTOUTA) \
  EVENT(EMR_POLYTEXTOUTW, sizeof(EMRPOLYTEXTOUTW) - sizeof(EMRTEXT), PolyTextOut, kText, PolyTextOutW, EMRPOLYTEXTOUTA) \
  EVENT(EMR_SETICMMODE, 12, SetValue, kNotText, SetICMMode, EMRSETMAPMODE) \
  EVENT(EMR_CREATECOLORSPACE, sizeof(EMRCREATECOLORSPACE), CreateColorSpace, kNotText, CreateColorSpace, EMRCREATECOLORSPACE) \
  EVENT(EMR_SETCOLORSPACE, 12, None, kNotText, SetColorSpace, EMRSETCOLORSPACE) \
  EVENT(EMR_DELETECOLORSPACE, 12, DeleteColorSpace, kNotText, DeleteColorSpace, EMRSETCOLORSPACE) \
  EVENT(EMR_GLSRECORD, 12, None, kNotText, GLSRecord, EMRGLSRECORD) \
  EVENT(EMR_GLSBOUNDEDRECORD, 28, None, kNotText, GLSBoundedRecord, EMRGLSBOUNDEDRECORD) \
  EVENT(EMR_PIXELFORMAT, sizeof(EMRPIXELFORMAT), None, kNotText, PixelFormat, EMRPIXELFORMAT) \
  PLAIN(EMR_DRAWESCAPE, 16, None, kNotText) \
  PLAIN(EMR_EXTESCAPE, 16, None, kNotText) \
  PLAIN(EMR_SMALLTEXTOUT, sizeof(EMRSMALLTEXTOUT), SmallTextOut, kText) \
  PLAIN(EMR_FORCEUFIMAPPING, 16, None, kNotText) \
  PLAIN(EMR_NAMEDESCAPE, 20, None, kNotText) \
  PLAIN(EMR_COLORCORRECTPALETTE, 24, None, kNotText) \
  PLAIN(EMR_SETICMPROFILEA, 20, None, kNotText) \
  PLAIN(EMR_SETICMPROFILEW, 20, None, kNotText) \
  PLAIN(EMR_ALPHABLEND, sizeof(EMRALPHABLEND), AlphaBlend, kNotText) \
  PLAIN(EMR_SETLAYOUT, 12, SetValue, kNotText) \
  PLAIN(EMR_TRANSPARENTBLT, sizeof(EMRTRANSPARENTBLT), TransparentBlt, kNotText) \
  PLAIN(EMR_GRADIENTFILL, sizeof(EMRGRADIENTFILL) - sizeof(TRIVERTEX), GradientFill, kNotText) \
  PLAIN(EMR_SETLINKEDUFIS, 12, None, kNotText) \
  PLAIN(EMR_SETTEXTJUSTIFICATION, 16, SetTextJustification, kNotText) \
  PLAIN(EMR_COLORMATCHTOTARGETW, 24, None, kNotText) \
  PLAIN(EMR_CREATECOLORSPACEW, 608, CreateColorSpace, kNotText)
