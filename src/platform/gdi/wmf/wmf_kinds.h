// Every WMF record kind in one table: what the platform's player and the
// metafile component's events and record listing all know about a kind.
//
//   EVENT(function, minimum size, decoder, objects, text, event)
//   PLAIN(function, minimum size, decoder, objects, text)   a kind without its own event
//
// - function: the META_ constant; its name is the kind's name in listings.
// - minimum size: the smallest valid rdSize in words, the 3-word header and
//   the fixed parameters; variable parts are checked by the player.
// - decoder: the function of gdi::wmf_play that plays it (None: nothing to
//   play, the record is accepted as it is).
// - objects: kCreates for kinds that put a new object into the lowest free
//   slot of the object table, else kNone.
// - text: kText for kinds that draw characters, else kNotText.
// - event: TRealMetafile raises OnWmr<event> (with the METARECORD) for every
//   record of the kind.
//
// Events are declared in the order of the rows. A new kind is one row here.
#pragma once

#define LORVANE_WMF_RECORD_KINDS(EVENT, PLAIN) \
  PLAIN(META_EOF, 3, None, kNone, kNotText) \
  EVENT(META_SETBKCOLOR, 5, SetBkColor, kNone, kNotText, SetBkColor) \
  EVENT(META_SETBKMODE, 4, SetBkMode, kNone, kNotText, SetBkMode) \
  EVENT(META_SETMAPMODE, 4, SetMapMode, kNone, kNotText, SetMapMode) \
  EVENT(META_SETROP2, 4, SetRop2, kNone, kNotText, SetRop2) \
  EVENT(META_SETRELABS, 3, SetRelAbs, kNone, kNotText, SetRelabs) \
  EVENT(META_SETPOLYFILLMODE, 4, SetPolyFillMode, kNone, kNotText, SetPolyFillMode) \
  EVENT(META_SETSTRETCHBLTMODE, 4, SetStretchBltMode, kNone, kNotText, SetStretchBltMode) \
  EVENT(META_SETTEXTCHAREXTRA, 4, SetTextCharExtra, kNone, kNotText, SetTextCharExtra) \
  EVENT(META_SETTEXTCOLOR, 5, SetTextColor, kNone, kNotText, SetTextColor) \
  EVENT(META_SETTEXTJUSTIFICATION, 5, SetTextJustification, kNone, kNotText, SetTextJustification) \
  EVENT(META_SETWINDOWORG, 5, SetWindowOrg, kNone, kNotText, SetWindowOrg) \
  EVENT(META_SETWINDOWEXT, 5, SetWindowExt, kNone, kNotText, SetWindowExt) \
  EVENT(META_SETVIEWPORTORG, 5, SetViewportOrg, kNone, kNotText, SetViewportOrg) \
  EVENT(META_SETVIEWPORTEXT, 5, SetViewportExt, kNone, kNotText, SetViewportExt) \
  EVENT(META_OFFSETWINDOWORG, 5, OffsetWindowOrg, kNone, kNotText, OffSetWindowOrg) \
  EVENT(META_SCALEWINDOWEXT, 7, ScaleWindowExt, kNone, kNotText, ScaleWindowExt) \
  EVENT(META_OFFSETVIEWPORTORG, 5, OffsetViewportOrg, kNone, kNotText, OffSetViewportOrg) \
  EVENT(META_SCALEVIEWPORTEXT, 7, ScaleViewportExt, kNone, kNotText, ScaleViewportExt) \
  EVENT(META_LINETO, 5, LineTo, kNone, kNotText, LineTo) \
  EVENT(META_MOVETO, 5, MoveTo, kNone, kNotText, MoveTo) \
  EVENT(META_EXCLUDECLIPRECT, 7, ExcludeClipRect, kNone, kNotText, ExcludeClipRect) \
  EVENT(META_INTERSECTCLIPRECT, 7, IntersectClipRect, kNone, kNotText, IntersectClipRect) \
  EVENT(META_ARC, 11, Arc, kNone, kNotText, Arc) \
  EVENT(META_ELLIPSE, 7, Ellipse, kNone, kNotText, Ellipse) \
  EVENT(META_FLOODFILL, 7, FloodFill, kNone, kNotText, FloodFill) \
  EVENT(META_PIE, 11, Pie, kNone, kNotText, Pie) \
  EVENT(META_RECTANGLE, 7, Rectangle, kNone, kNotText, Rectangle) \
  EVENT(META_ROUNDRECT, 9, RoundRect, kNone, kNotText, RoundRect) \
  EVENT(META_PATBLT, 9, PatBlt, kNone, kNotText, PatBlt) \
  EVENT(META_SAVEDC, 3, SaveDC, kNone, kNotText, SaveDC) \
  EVENT(META_SETPIXEL, 7, SetPixel, kNone, kNotText, SetPixel) \
  EVENT(META_OFFSETCLIPRGN, 5, OffsetClipRgn, kNone, kNotText, OffSetClipRgn) \
  EVENT(META_TEXTOUT, 6, TextOut, kNone, kText, TextOut) \
  EVENT(META_BITBLT, 12, BitBlt, kNone, kNotText, BitBlt) \
  EVENT(META_STRETCHBLT, 14, StretchBlt, kNone, kNotText, StretchBlt) \
  EVENT(META_POLYGON, 4, Polygon, kNone, kNotText, Polygon) \
  EVENT(META_POLYLINE, 4, Polyline, kNone, kNotText, PolyLine) \
  EVENT(META_ESCAPE, 5, None, kNone, kNotText, Escape) \
  EVENT(META_RESTOREDC, 4, RestoreDC, kNone, kNotText, ResToReDC) \
  EVENT(META_FILLREGION, 5, FillRegion, kNone, kNotText, FillRegion) \
  EVENT(META_FRAMEREGION, 7, FrameRegion, kNone, kNotText, FrameRegion) \
  EVENT(META_INVERTREGION, 4, InvertRegion, kNone, kNotText, InvertRegion) \
  EVENT(META_PAINTREGION, 4, PaintRegion, kNone, kNotText, PaintRegion) \
  EVENT(META_SELECTCLIPREGION, 4, SelectClipRegion, kNone, kNotText, SelectClipRegion) \
  EVENT(META_SELECTOBJECT, 4, SelectObject, kNone, kNotText, SelectObject) \
  EVENT(META_SETTEXTALIGN, 4, SetTextAlign, kNone, kNotText, SetTextAlign) \
  EVENT(META_CHORD, 11, Chord, kNone, kNotText, Chord) \
  EVENT(META_SETMAPPERFLAGS, 5, SetMapperFlags, kNone, kNotText, SetMapperFlags) \
  EVENT(META_EXTTEXTOUT, 7, ExtTextOut, kNone, kText, ExtTextOut) \
  EVENT(META_SETDIBTODEV, 12, SetDibToDev, kNone, kNotText, SetDIBToDev) \
  EVENT(META_SELECTPALETTE, 4, SelectPalette, kNone, kNotText, SelectPalette) \
  EVENT(META_REALIZEPALETTE, 3, RealizePalette, kNone, kNotText, RealizePalette) \
  EVENT(META_ANIMATEPALETTE, 5, AnimatePalette, kNone, kNotText, AnimatePalette) \
  EVENT(META_SETPALENTRIES, 5, SetPalEntries, kNone, kNotText, SetPalEntries) \
  EVENT(META_POLYPOLYGON, 4, PolyPolygon, kNone, kNotText, PolyPolygon) \
  EVENT(META_RESIZEPALETTE, 4, ResizePalette, kNone, kNotText, ResizePalette) \
  EVENT(META_DIBBITBLT, 12, DibBitBlt, kNone, kNotText, DIBBitBlt) \
  EVENT(META_DIBSTRETCHBLT, 14, DibStretchBlt, kNone, kNotText, DIBStretchBlt) \
  EVENT(META_DIBCREATEPATTERNBRUSH, 5, DibCreatePatternBrush, kCreates, kNotText, DIBCreatePatternBrush) \
  EVENT(META_STRETCHDIB, 14, StretchDib, kNone, kNotText, StretchDIB) \
  EVENT(META_EXTFLOODFILL, 8, ExtFloodFill, kNone, kNotText, ExtFloodFill) \
  PLAIN(META_SETLAYOUT, 4, SetLayout, kNone, kNotText) \
  EVENT(META_DELETEOBJECT, 4, DeleteObject, kNone, kNotText, DeleteObject) \
  EVENT(META_CREATEPALETTE, 5, CreatePalette, kCreates, kNotText, CreatePalette) \
  EVENT(META_CREATEPATTERNBRUSH, 19, CreatePatternBrush, kCreates, kNotText, CreatePatternBrush) \
  EVENT(META_CREATEPENINDIRECT, 8, CreatePenIndirect, kCreates, kNotText, CreatePenIndirect) \
  EVENT(META_CREATEFONTINDIRECT, 12, CreateFontIndirect, kCreates, kNotText, CreateFontIndirect) \
  EVENT(META_CREATEBRUSHINDIRECT, 7, CreateBrushIndirect, kCreates, kNotText, CreateBrushIndirect) \
  EVENT(META_CREATEREGION, 14, CreateRegion, kCreates, kNotText, CreateRegion)
