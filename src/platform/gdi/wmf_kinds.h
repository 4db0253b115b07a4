// Every WMF record kind in one table: what the platform's player and the
// metafile component's events and record listing all know about a kind.
//
//   EVENT(function, minimum size, objects, text, event)
//   PLAIN(function, minimum size, objects, text)      a kind without its own event
//
// - function: the META_ constant; its name is the kind's name in listings.
// - minimum size: the smallest valid rdSize in words, the 3-word header and
//   the fixed parameters; variable parts are checked by the player.
// - objects: kCreates for kinds that put a new object into the lowest free
//   slot of the object table, else kNone.
// - text: kText for kinds that draw characters, else kNotText.
// - event: TRealMetafile raises OnWmr<event> (with the METARECORD) for every
//   record of the kind.
//
// Events are declared in the order of the rows. A new kind is one row here.
#pragma once

#define LORVANE_WMF_RECORD_KINDS(EVENT, PLAIN) \
  PLAIN(META_EOF, 3, kNone, kNotText) \
  EVENT(META_SETBKCOLOR, 5, kNone, kNotText, SetBkColor) \
  EVENT(META_SETBKMODE, 4, kNone, kNotText, SetBkMode) \
  EVENT(META_SETMAPMODE, 4, kNone, kNotText, SetMapMode) \
  EVENT(META_SETROP2, 4, kNone, kNotText, SetRop2) \
  EVENT(META_SETRELABS, 3, kNone, kNotText, SetRelabs) \
  EVENT(META_SETPOLYFILLMODE, 4, kNone, kNotText, SetPolyFillMode) \
  EVENT(META_SETSTRETCHBLTMODE, 4, kNone, kNotText, SetStretchBltMode) \
  EVENT(META_SETTEXTCHAREXTRA, 4, kNone, kNotText, SetTextCharExtra) \
  EVENT(META_SETTEXTCOLOR, 5, kNone, kNotText, SetTextColor) \
  EVENT(META_SETTEXTJUSTIFICATION, 5, kNone, kNotText, SetTextJustification) \
  EVENT(META_SETWINDOWORG, 5, kNone, kNotText, SetWindowOrg) \
  EVENT(META_SETWINDOWEXT, 5, kNone, kNotText, SetWindowExt) \
  EVENT(META_SETVIEWPORTORG, 5, kNone, kNotText, SetViewportOrg) \
  EVENT(META_SETVIEWPORTEXT, 5, kNone, kNotText, SetViewportExt) \
  EVENT(META_OFFSETWINDOWORG, 5, kNone, kNotText, OffSetWindowOrg) \
  EVENT(META_SCALEWINDOWEXT, 7, kNone, kNotText, ScaleWindowExt) \
  EVENT(META_OFFSETVIEWPORTORG, 5, kNone, kNotText, OffSetViewportOrg) \
  EVENT(META_SCALEVIEWPORTEXT, 7, kNone, kNotText, ScaleViewportExt) \
  EVENT(META_LINETO, 5, kNone, kNotText, LineTo) \
  EVENT(META_MOVETO, 5, kNone, kNotText, MoveTo) \
  EVENT(META_EXCLUDECLIPRECT, 7, kNone, kNotText, ExcludeClipRect) \
  EVENT(META_INTERSECTCLIPRECT, 7, kNone, kNotText, IntersectClipRect) \
  EVENT(META_ARC, 11, kNone, kNotText, Arc) \
  EVENT(META_ELLIPSE, 7, kNone, kNotText, Ellipse) \
  EVENT(META_FLOODFILL, 7, kNone, kNotText, FloodFill) \
  EVENT(META_PIE, 11, kNone, kNotText, Pie) \
  EVENT(META_RECTANGLE, 7, kNone, kNotText, Rectangle) \
  EVENT(META_ROUNDRECT, 9, kNone, kNotText, RoundRect) \
  EVENT(META_PATBLT, 9, kNone, kNotText, PatBlt) \
  EVENT(META_SAVEDC, 3, kNone, kNotText, SaveDC) \
  EVENT(META_SETPIXEL, 7, kNone, kNotText, SetPixel) \
  EVENT(META_OFFSETCLIPRGN, 5, kNone, kNotText, OffSetClipRgn) \
  EVENT(META_TEXTOUT, 6, kNone, kText, TextOut) \
  EVENT(META_BITBLT, 12, kNone, kNotText, BitBlt) \
  EVENT(META_STRETCHBLT, 14, kNone, kNotText, StretchBlt) \
  EVENT(META_POLYGON, 4, kNone, kNotText, Polygon) \
  EVENT(META_POLYLINE, 4, kNone, kNotText, PolyLine) \
  EVENT(META_ESCAPE, 5, kNone, kNotText, Escape) \
  EVENT(META_RESTOREDC, 4, kNone, kNotText, ResToReDC) \
  EVENT(META_FILLREGION, 5, kNone, kNotText, FillRegion) \
  EVENT(META_FRAMEREGION, 7, kNone, kNotText, FrameRegion) \
  EVENT(META_INVERTREGION, 4, kNone, kNotText, InvertRegion) \
  EVENT(META_PAINTREGION, 4, kNone, kNotText, PaintRegion) \
  EVENT(META_SELECTCLIPREGION, 4, kNone, kNotText, SelectClipRegion) \
  EVENT(META_SELECTOBJECT, 4, kNone, kNotText, SelectObject) \
  EVENT(META_SETTEXTALIGN, 4, kNone, kNotText, SetTextAlign) \
  EVENT(META_CHORD, 11, kNone, kNotText, Chord) \
  EVENT(META_SETMAPPERFLAGS, 5, kNone, kNotText, SetMapperFlags) \
  EVENT(META_EXTTEXTOUT, 7, kNone, kText, ExtTextOut) \
  EVENT(META_SETDIBTODEV, 12, kNone, kNotText, SetDIBToDev) \
  EVENT(META_SELECTPALETTE, 4, kNone, kNotText, SelectPalette) \
  EVENT(META_REALIZEPALETTE, 3, kNone, kNotText, RealizePalette) \
  EVENT(META_ANIMATEPALETTE, 5, kNone, kNotText, AnimatePalette) \
  EVENT(META_SETPALENTRIES, 5, kNone, kNotText, SetPalEntries) \
  EVENT(META_POLYPOLYGON, 4, kNone, kNotText, PolyPolygon) \
  EVENT(META_RESIZEPALETTE, 4, kNone, kNotText, ResizePalette) \
  EVENT(META_DIBBITBLT, 12, kNone, kNotText, DIBBitBlt) \
  EVENT(META_DIBSTRETCHBLT, 14, kNone, kNotText, DIBStretchBlt) \
  EVENT(META_DIBCREATEPATTERNBRUSH, 5, kCreates, kNotText, DIBCreatePatternBrush) \
  EVENT(META_STRETCHDIB, 14, kNone, kNotText, StretchDIB) \
  EVENT(META_EXTFLOODFILL, 8, kNone, kNotText, ExtFloodFill) \
  PLAIN(META_SETLAYOUT, 4, kNone, kNotText) \
  EVENT(META_DELETEOBJECT, 4, kNone, kNotText, DeleteObject) \
  EVENT(META_CREATEPALETTE, 5, kCreates, kNotText, CreatePalette) \
  EVENT(META_CREATEPATTERNBRUSH, 19, kCreates, kNotText, CreatePatternBrush) \
  EVENT(META_CREATEPENINDIRECT, 8, kCreates, kNotText, CreatePenIndirect) \
  EVENT(META_CREATEFONTINDIRECT, 12, kCreates, kNotText, CreateFontIndirect) \
  EVENT(META_CREATEBRUSHINDIRECT, 7, kCreates, kNotText, CreateBrushIndirect) \
  EVENT(META_CREATEREGION, 14, kCreates, kNotText, CreateRegion)
