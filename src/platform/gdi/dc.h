// Device contexts: the state every GDI call reads and changes, and the sink
// that gives a DC its kind. The API functions (gdi.h) validate their handles
// and arguments, update the state, then tell the sink what happened:
//   - a recording DC's sink appends records (EMF or WMF recorder),
//   - a drawing DC's sink is a renderer that turns calls into device geometry,
//   - a memory DC only holds a bitmap for blits.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/geometry.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/objects.h"

namespace gdi {

struct DeviceCaps {
  int horzRes = 1920, vertRes = 1080;     // HORZRES, VERTRES: pixels of the drawable area
  int horzSize = 508, vertSize = 286;     // HORZSIZE, VERTSIZE: millimetres
  int logPixelsX = 96, logPixelsY = 96;
  int physicalWidth = 1920, physicalHeight = 1080;  // printers: the sheet, in device units
  int physicalOffsetX = 0, physicalOffsetY = 0;
  int technology = DT_RASDISPLAY;
  int bitsPixel = 32;
  // Micrometre size of the area, for recorders' headers (more precise than mm).
  int horzSizeUm() const { return horzSize * 1000; }
  int vertSizeUm() const { return vertSize * 1000; }
};
DeviceCaps ScreenCaps();

struct DcState {
  int mapMode = MM_TEXT;
  POINTL windowOrg{0, 0};
  SIZEL windowExt{1, 1};
  POINTL viewportOrg{0, 0};
  SIZEL viewportExt{1, 1};
  int graphicsMode = GM_COMPATIBLE;
  Matrix world;
  // Maps this DC's device space into the real device: identity, except while
  // an EMF is played onto a rectangle (EnumEnhMetaFile, PlayEnhMetaFile).
  Matrix playbackBase;

  UINT textAlign = TA_LEFT | TA_TOP | TA_NOUPDATECP;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  int rop2 = R2_COPYPEN;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  int arcDirection = AD_COUNTERCLOCKWISE;
  float miterLimit = 10.0f;
  POINTL curPos{0, 0};
  POINTL brushOrg{0, 0};
  DWORD mapperFlags = 0;
  int textCharExtra = 0;
  int breakExtra = 0, breakCount = 0;
  DWORD layout = 0;
  int icmMode = 0;
  int relAbs = 1;
  COLORADJUSTMENT colorAdjustment{};

  ObjectRef pen, brush, font, palette, bitmap;  // bitmap: memory DCs only
  std::optional<Region> clip;     // real device space; none: unclipped
  std::optional<Region> metaRgn;  // real device space; none: no meta region
};

class DcSink;
class Device;
namespace emfplus { class Player; }

// What BeginPlayback pushes and EndPlayback restores, and the EMF+ player
// of the picture playing (made at its first EMF+ comment).
struct PlaybackFrame {
  DcState state;
  std::vector<DcState> saved;
  bool inPath = false;
  std::shared_ptr<emfplus::Player> emfPlus;
};

struct DC {
  DWORD objectType = OBJ_DC;  // OBJ_DC, OBJ_MEMDC, OBJ_METADC, OBJ_ENHMETADC
  DeviceCaps caps;
  DcState state;
  std::vector<DcState> saved;  // SaveDC stack
  std::unique_ptr<DcSink> sink;
  bool isScreen = false;
  bool inPath = false;  // between BeginPath and EndPath

  Matrix PageTransform() const;    // window to viewport, with the fixed map modes resolved from caps
  Matrix WorldToDevice() const;    // world, page, then playbackBase
  PointF ToDevice(PointF logical) const { return WorldToDevice().Map(logical); }
  // The clip the drawing calls must honour: clip intersected with metaRgn.
  const Region* EffectiveClip() const;
  std::optional<Region> effectiveClipCache;  // maintained by the clip calls
  std::vector<PlaybackFrame> playbacks;      // one per EMF playback in progress

 private:
  // The last WorldToDevice with every input it was made from: drawing calls
  // ask for it several times a record, and compared inputs need no setter
  // to remember to drop it.
  struct DeviceMapMemo {
    DeviceCaps caps;
    int mapMode = 0;
    POINTL windowOrg{}, viewportOrg{};
    SIZEL windowExt{}, viewportExt{};
    Matrix world, playbackBase, worldToDevice;
    bool valid = false;
  };
  mutable DeviceMapMemo deviceMap_;
};

// Recomputes effectiveClipCache after state.clip or state.metaRgn changed.
void RefreshEffectiveClip(DC& dc);

// Sets the DC's clip from a region in the DC's own device units (mapped by
// playbackBase into real device space) combined by `mode` (RGN_AND, ...,
// RGN_COPY; a null region with RGN_COPY removes the clip back to the meta
// region). Returns the region kind of the new clip, ERROR on failure.
int CombineClipRegion(DC& dc, const Region* rgn, int mode);

// EMF playback onto a rectangle: pushes the DC's state, maps the DC's own
// device space through `base` (playbackBase := base), resets every attribute
// to its default, and makes the current clip the meta region, so that the
// picture's records cannot escape it. SaveDC levels of the picture stay
// inside the playback. EndPlayback restores the state pushed.
void BeginPlayback(DC& dc, const Matrix& base);
void EndPlayback(DC& dc);

HDC RegisterDC(std::unique_ptr<DC> dc);
DC* LookupDC(HDC hdc);  // null for null, stale or unknown handles
std::shared_ptr<DC> UnregisterDC(HDC hdc);  // the DC, no longer registered; null for an unknown handle
// Every live DC, for object deletion notices.
void ForEachLiveDC(void (*visit)(DC&, void*), void* context);

// A blit source as the sink sees it: the bitmap of a memory DC.
struct BlitSource {
  const BitmapObject* bitmap = nullptr;  // null for raster operations without a source
  Matrix xform;                          // source DC's world-to-device transform
  COLORREF bkColor = RGB(255, 255, 255);
  // For a recorder of packed DIBs: the rows `bitmap` is read from, when it
  // was not packed for the call and is to be written from them.
  const ImageRows* unpackedRows = nullptr;
};

// A DIB as a drawing call was given it: the header with its colour table,
// and the bits, where the caller keeps them (valid for the call only).
struct DibParts {
  std::span<const std::uint8_t> info, bits;
  bool topDown = false;  // rows stored top row first (a header with a negative height)
  bool empty() const { return info.empty(); }
  // Header, colours and bits in one block, as packed DIBs and WMF records hold them.
  std::vector<std::uint8_t> Packed() const;
};

// Text as the sink sees it: UTF-16 for drawing, the original 8-bit form
// when the call was an A call.
struct TextCall {
  int x = 0, y = 0;
  UINT options = 0;
  std::optional<RECTL> rect;
  std::u16string text;            // characters (or glyph indices with ETO_GLYPH_INDEX)
  std::optional<std::string> ansi;  // set for A calls
  std::vector<INT> dx;            // empty, count entries, or 2*count with ETO_PDY
};

enum class ArcKind { kArc, kArcTo, kChord, kPie };

// Every call a DC can be told of. Defaults do nothing and succeed. Arguments
// are in the DC's logical units as given to the API; the DC's state has
// already been updated when a state call arrives.
class DcSink {
 public:
  virtual ~DcSink() = default;
  // The device a drawing DC paints on; null for DCs that record or hold bitmaps.
  virtual Device* PaintDevice() { return nullptr; }

  // State
  virtual void OnSaveDC(DC&) {}
  virtual void OnRestoreDC(DC&, int /*level*/) {}
  virtual void OnSetMapMode(DC&, int) {}
  virtual void OnSetWindowOrgEx(DC&, int, int) {}
  virtual void OnSetWindowExtEx(DC&, int, int) {}
  virtual void OnSetViewportOrgEx(DC&, int, int) {}
  virtual void OnSetViewportExtEx(DC&, int, int) {}
  virtual void OnOffsetWindowOrgEx(DC&, int, int) {}
  virtual void OnOffsetViewportOrgEx(DC&, int, int) {}
  virtual void OnScaleWindowExtEx(DC&, int, int, int, int) {}
  virtual void OnScaleViewportExtEx(DC&, int, int, int, int) {}
  virtual void OnSetGraphicsMode(DC&, int) {}
  virtual void OnSetWorldTransform(DC&, const XFORM&) {}
  virtual void OnModifyWorldTransform(DC&, const XFORM&, DWORD) {}
  virtual void OnSetTextAlign(DC&, UINT) {}
  virtual void OnSetBkMode(DC&, int) {}
  virtual void OnSetBkColor(DC&, COLORREF) {}
  virtual void OnSetTextColor(DC&, COLORREF) {}
  virtual void OnSetROP2(DC&, int) {}
  virtual void OnSetPolyFillMode(DC&, int) {}
  virtual void OnSetStretchBltMode(DC&, int) {}
  virtual void OnSetArcDirection(DC&, int) {}
  virtual void OnSetMiterLimit(DC&, FLOAT) {}
  virtual void OnSetBrushOrgEx(DC&, int, int) {}
  virtual void OnSetMapperFlags(DC&, DWORD) {}
  virtual void OnSetTextCharacterExtra(DC&, int) {}
  virtual void OnSetTextJustification(DC&, int, int) {}
  virtual void OnSetICMMode(DC&, int) {}
  virtual void OnSetLayout(DC&, DWORD) {}
  virtual void OnSetColorAdjustment(DC&, const COLORADJUSTMENT&) {}
  virtual void OnSetRelAbs(DC&, int) {}
  virtual void OnMoveToEx(DC&, int, int) {}
  // A picture starts playing onto the DC, whose state has just been reset
  // for it (BeginPlayback), and ends, before the objects of its walk go.
  virtual void OnBeginPicture(DC&) {}
  virtual void OnEndPicture(DC&) {}

  // Objects. OnSelectObject comes after the state holds the new object.
  virtual void OnSelectObject(DC&, HGDIOBJ, const GdiObject&) {}
  virtual void OnObjectDeleted(DC&, HGDIOBJ) {}
  virtual void OnSelectPalette(DC&, HPALETTE, const GdiObject&) {}
  virtual void OnRealizePalette(DC&) {}
  virtual void OnSetPaletteEntries(DC&, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) {}
  virtual void OnResizePalette(DC&, HPALETTE, UINT) {}
  virtual void OnAnimatePalette(DC&, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) {}

  // Clipping; regions in the DC's own device units (before playbackBase).
  virtual void OnExtSelectClipRgn(DC&, const Region*, int) {}
  virtual void OnIntersectClipRect(DC&, const RECTL&) {}
  virtual void OnExcludeClipRect(DC&, const RECTL&) {}
  virtual void OnOffsetClipRgn(DC&, int, int) {}
  virtual void OnSetMetaRgn(DC&) {}
  virtual bool OnSelectClipPath(DC&, int) { return true; }

  // Paths
  virtual bool OnBeginPath(DC&) { return true; }
  virtual bool OnEndPath(DC&) { return true; }
  virtual bool OnCloseFigure(DC&) { return true; }
  virtual bool OnAbortPath(DC&) { return true; }
  virtual bool OnFillPath(DC&) { return true; }
  virtual bool OnStrokePath(DC&) { return true; }
  virtual bool OnStrokeAndFillPath(DC&) { return true; }
  virtual bool OnFlattenPath(DC&) { return true; }
  virtual bool OnWidenPath(DC&) { return true; }
  // The current path in logical units, for GetPath; recorders and renderers keep it.
  virtual int OnGetPath(DC&, POINT*, BYTE*, int) { return -1; }

  // Drawing
  virtual bool OnLineTo(DC&, int, int) { return true; }
  virtual bool OnPolyline(DC&, const POINT*, int) { return true; }
  virtual bool OnPolylineTo(DC&, const POINT*, DWORD) { return true; }
  virtual bool OnPolyPolyline(DC&, const POINT*, const DWORD*, DWORD) { return true; }
  virtual bool OnPolygon(DC&, const POINT*, int) { return true; }
  virtual bool OnPolyPolygon(DC&, const POINT*, const INT*, int) { return true; }
  virtual bool OnPolyBezier(DC&, const POINT*, DWORD) { return true; }
  virtual bool OnPolyBezierTo(DC&, const POINT*, DWORD) { return true; }
  virtual bool OnPolyDraw(DC&, const POINT*, const BYTE*, int) { return true; }
  virtual bool OnRectangle(DC&, const RECTL&) { return true; }
  virtual bool OnRoundRect(DC&, const RECTL&, int, int) { return true; }
  virtual bool OnEllipse(DC&, const RECTL&) { return true; }
  virtual bool OnArc(DC&, ArcKind, const RECTL&, POINTL, POINTL) { return true; }
  virtual bool OnAngleArc(DC&, int, int, DWORD, FLOAT, FLOAT) { return true; }
  virtual bool OnSetPixel(DC&, int, int, COLORREF) { return true; }
  virtual bool OnExtFloodFill(DC&, int, int, COLORREF, UINT) { return true; }
  virtual bool OnFillRgn(DC&, const Region&, const GdiObject&) { return true; }
  virtual bool OnFrameRgn(DC&, const Region&, const GdiObject&, int, int) { return true; }
  virtual bool OnInvertRgn(DC&, const Region&) { return true; }
  virtual bool OnPaintRgn(DC&, const Region&) { return true; }

  virtual bool OnExtTextOut(DC&, const TextCall&) { return true; }
  virtual bool OnPolyTextOut(DC&, const std::vector<TextCall>&, bool) { return true; }

  // Raster. `dib` is the DIB as the call gave it, `pixels` what it shows.
  virtual bool OnStretchDIBits(DC&, int, int, int, int, int, int, int, int, const DibParts&, const DibPixels&,
                               UINT, DWORD) { return true; }
  virtual bool OnSetDIBitsToDevice(DC&, int, int, DWORD, DWORD, int, int, UINT, UINT, const DibParts&,
                                   const DibPixels&, UINT) { return true; }
  virtual bool OnBitBlt(DC&, int, int, int, int, const BlitSource&, int, int, DWORD) { return true; }
  virtual bool OnStretchBlt(DC&, int, int, int, int, const BlitSource&, int, int, int, int, DWORD) { return true; }
  virtual bool OnMaskBlt(DC&, int, int, int, int, const BlitSource&, int, int, const BitmapObject*, int, int,
                         DWORD) { return true; }
  virtual bool OnPlgBlt(DC&, const POINT*, const BlitSource&, int, int, int, int, const BitmapObject*, int,
                        int) { return true; }
  virtual bool OnPatBlt(DC&, int, int, int, int, DWORD) { return true; }
  virtual bool OnAlphaBlend(DC&, int, int, int, int, const BlitSource&, int, int, int, int, BLENDFUNCTION) { return true; }
  virtual bool OnTransparentBlt(DC&, int, int, int, int, const BlitSource&, int, int, int, int, UINT) { return true; }
  virtual bool OnGradientFill(DC&, const TRIVERTEX*, ULONG, const void*, ULONG, ULONG) { return true; }
  virtual bool OnGdiComment(DC&, UINT, const BYTE*) { return true; }

  // Printing (printer DCs)
  virtual int OnStartDoc(DC&, const DOCINFOA&) { return 0; }
  virtual int OnStartPage(DC&) { return 0; }
  virtual int OnEndPage(DC&) { return 0; }
  virtual int OnEndDoc(DC&) { return 0; }
  virtual int OnAbortDoc(DC&) { return 0; }
};

// GetPath's answer for a kept path: `path` mapped by `toLogical` into `points`
// and `types`; with count 0 only the number of points, -1 when they do not fit.
int PathPointsOut(const Path& path, const Matrix& toLogical, POINT* points, BYTE* types, int count);

}  // namespace gdi
