// Recording EMF: a DC sink that appends one record per API call and keeps
// the device bounds of what is drawn, through the renderer over a bounds
// device. CreateEnhMetaFileA makes the DC; CloseEnhMetaFile finishes it.
//
// When a picture is played onto the recording DC (EnumEnhMetaFile), the
// picture's own page and world records are not copied: inside a saved state,
// the recorder writes the composite mapping in its own device units (the
// picture's page with the playback base as an anisotropic page, the
// picture's world transform as the world transform; the whole composite as
// the world transform when the base rotates), so coordinates, pen widths and
// fonts stay as the picture has them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/emf/emf_format.h"
#include "platform/gdi/render/renderer.h"
#include "platform/gdi/scratch_file.h"

namespace gdi {

// One record being built: the fixed part first, then variable parts; Finish
// pads it to a whole number of dwords and fills in nSize. Most records fit
// the writer's own room and are written without an allocation.
class EmfRecordWriter {
 public:
  explicit EmfRecordWriter(DWORD type);
  template <class T>
  void Put(const T& value) { Bytes(&value, sizeof value); }
  void Bytes(const void* data, std::size_t size);
  // Room for `size` bytes, zeroed, to be filled before the next write: a
  // large part is written into the record in place.
  std::uint8_t* Grow(std::size_t size);
  void Align();
  std::size_t Size() const { return size_; }
  template <class T>
  void PutAt(std::size_t offset, const T& value) { std::memcpy(Data() + offset, &value, sizeof value); }
  // The whole record; valid while the writer lives and is not written to.
  std::span<const std::uint8_t> Finish();

 private:
  std::uint8_t* Data() { return large_.empty() ? small_.data() : large_.data(); }
  std::array<std::uint8_t, 64> small_;
  std::vector<std::uint8_t> large_;  // the record, once it outgrows small_
  std::size_t size_ = 0;
};

// One axis of a page mapping as window and viewport values.
struct EmfPageAxis {
  LONG windowOrg = 0, windowExt = 1, viewportOrg = 0, viewportExt = 1;
};

// The base-from-member holder: the renderer needs its device constructed first.
struct EmfRecorderBounds {
  BoundsDevice boundsDevice;
};

// The frame (0.01 mm) of a recording made without one: its bounds through
// its reference device's size; all zero when nothing was drawn.
RECTL FrameOfDrawing(const ENHMETAHEADER& header);

class EmfRecorder : private EmfRecorderBounds, public Renderer {
 public:
  // `frame` in 0.01 mm, or none to take it from the bounds of the drawing.
  EmfRecorder(const DeviceCaps& reference, std::optional<RECTL> frame, std::u16string description);

  // The finished EMF (header, records, EMR_EOF); the recorder is spent.
  std::vector<std::uint8_t> Finish();
  // Room for a recording of about `bytes`, so that a large one is not moved
  // (and held twice) each time it outgrows its buffer. Pages not written
  // cost no memory.
  void Reserve(std::size_t bytes) { body_.reserve(bytes); }
  // Records go to `spool` instead of memory, from the first one on.
  void SpoolTo(std::shared_ptr<ScratchFile> spool);
  bool Spooled() const { return spool_ != nullptr; }
  // Finish for a spooled recording: the file, its header written (its
  // error tells whether every write went through); the recorder is spent.
  std::shared_ptr<ScratchFile> FinishSpooled();

  // State
  void OnBeginPicture(DC& dc) override;
  void OnEndPicture(DC& dc) override;
  void OnSaveDC(DC&) override;
  void OnRestoreDC(DC&, int level) override;
  void OnSetMapMode(DC&, int) override;
  void OnSetWindowOrgEx(DC&, int, int) override;
  void OnSetWindowExtEx(DC&, int, int) override;
  void OnSetViewportOrgEx(DC&, int, int) override;
  void OnSetViewportExtEx(DC&, int, int) override;
  void OnOffsetWindowOrgEx(DC&, int, int) override;
  void OnOffsetViewportOrgEx(DC&, int, int) override;
  void OnScaleWindowExtEx(DC&, int, int, int, int) override;
  void OnScaleViewportExtEx(DC&, int, int, int, int) override;
  void OnSetWorldTransform(DC&, const XFORM&) override;
  void OnModifyWorldTransform(DC&, const XFORM&, DWORD) override;
  void OnSetTextAlign(DC&, UINT) override;
  void OnSetBkMode(DC&, int) override;
  void OnSetBkColor(DC&, COLORREF) override;
  void OnSetTextColor(DC&, COLORREF) override;
  void OnSetROP2(DC&, int) override;
  void OnSetPolyFillMode(DC&, int) override;
  void OnSetStretchBltMode(DC&, int) override;
  void OnSetArcDirection(DC&, int) override;
  void OnSetMiterLimit(DC&, FLOAT) override;
  void OnSetBrushOrgEx(DC&, int, int) override;
  void OnSetMapperFlags(DC&, DWORD) override;
  void OnSetTextJustification(DC&, int, int) override;
  void OnSetICMMode(DC&, int) override;
  void OnSetLayout(DC&, DWORD) override;
  void OnSetColorAdjustment(DC&, const COLORADJUSTMENT&) override;
  void OnMoveToEx(DC&, int, int) override;

  // Objects
  void OnSelectObject(DC&, HGDIOBJ, const GdiObject&) override;
  void OnObjectDeleted(DC&, HGDIOBJ) override;
  void OnSelectPalette(DC&, HPALETTE, const GdiObject&) override;
  void OnRealizePalette(DC&) override;
  void OnSetPaletteEntries(DC&, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) override;
  void OnResizePalette(DC&, HPALETTE, UINT) override;

  // Clipping
  void OnExtSelectClipRgn(DC&, const Region* rgn, int mode) override;
  void OnIntersectClipRect(DC&, const RECTL&) override;
  void OnExcludeClipRect(DC&, const RECTL&) override;
  void OnOffsetClipRgn(DC&, int, int) override;
  void OnSetMetaRgn(DC&) override;
  bool OnSelectClipPath(DC&, int) override;

  // Paths
  bool OnBeginPath(DC&) override;
  bool OnEndPath(DC&) override;
  bool OnCloseFigure(DC&) override;
  bool OnAbortPath(DC&) override;
  bool OnFillPath(DC&) override;
  bool OnStrokePath(DC&) override;
  bool OnStrokeAndFillPath(DC&) override;
  bool OnFlattenPath(DC&) override;
  bool OnWidenPath(DC&) override;

  // Drawing
  bool OnLineTo(DC&, int, int) override;
  bool OnPolyline(DC&, const POINT*, int) override;
  bool OnPolylineTo(DC&, const POINT*, DWORD) override;
  bool OnPolyPolyline(DC&, const POINT*, const DWORD*, DWORD) override;
  bool OnPolygon(DC&, const POINT*, int) override;
  bool OnPolyPolygon(DC&, const POINT*, const INT*, int) override;
  bool OnPolyBezier(DC&, const POINT*, DWORD) override;
  bool OnPolyBezierTo(DC&, const POINT*, DWORD) override;
  bool OnPolyDraw(DC&, const POINT*, const BYTE*, int) override;
  bool OnRectangle(DC&, const RECTL&) override;
  bool OnRoundRect(DC&, const RECTL&, int, int) override;
  bool OnEllipse(DC&, const RECTL&) override;
  bool OnArc(DC&, ArcKind, const RECTL&, POINTL start, POINTL end) override;
  bool OnAngleArc(DC&, int, int, DWORD, FLOAT, FLOAT) override;
  bool OnSetPixel(DC&, int, int, COLORREF) override;
  bool OnExtFloodFill(DC&, int, int, COLORREF, UINT) override;
  bool OnFillRgn(DC&, const Region&, const GdiObject& brush) override;
  bool OnFrameRgn(DC&, const Region&, const GdiObject& brush, int, int) override;
  bool OnInvertRgn(DC&, const Region&) override;
  bool OnPaintRgn(DC&, const Region&) override;

  bool OnExtTextOut(DC&, const TextCall&) override;
  bool OnPolyTextOut(DC&, const std::vector<TextCall>&, bool ansi) override;

  bool OnStretchDIBits(DC&, int, int, int, int, int, int, int, int, const DibParts& dib, const DibPixels&,
                       UINT usage, DWORD rop) override;
  bool OnSetDIBitsToDevice(DC&, int, int, DWORD, DWORD, int, int, UINT, UINT, const DibParts& dib, const DibPixels&,
                           UINT usage) override;
  bool OnBitBlt(DC&, int, int, int, int, const BlitSource&, int, int, DWORD rop) override;
  bool OnStretchBlt(DC&, int, int, int, int, const BlitSource&, int, int, int, int, DWORD rop) override;
  bool OnMaskBlt(DC&, int, int, int, int, const BlitSource&, int, int, const BitmapObject* mask, int, int,
                 DWORD rop) override;
  bool OnPlgBlt(DC&, const POINT*, const BlitSource&, int, int, int, int, const BitmapObject* mask, int,
                int) override;
  bool OnPatBlt(DC&, int, int, int, int, DWORD rop) override;
  bool OnAlphaBlend(DC&, int, int, int, int, const BlitSource&, int, int, int, int, BLENDFUNCTION) override;
  bool OnTransparentBlt(DC&, int, int, int, int, const BlitSource&, int, int, int, int, UINT) override;
  bool OnGradientFill(DC&, const TRIVERTEX*, ULONG, const void*, ULONG, ULONG) override;
  bool OnGdiComment(DC&, UINT, const BYTE*) override;

 private:
  struct Scope {
    std::size_t depth;  // save depth right after the scope's own SaveDC
  };

  // The header with the description, padded: the room left before the records.
  std::size_t HeaderBytes() const;
  // Closes the open scopes and writes EMR_EOF: the header record (header
  // and description) that goes into the room left for it.
  std::vector<std::uint8_t> EndRecords();
  void Append(EmfRecordWriter&& record);
  void Put(const std::uint8_t* data, std::size_t size);
  template <class T>
  void EmitFixed(DWORD type, T record);
  void EmitDword(DWORD type, DWORD value);
  void EmitPoint(DWORD type, LONG x, LONG y);
  void EmitParameterless(DWORD type);

  // Called first by every override: inside a playback scope, brings the
  // recorded world transform up to the DC's composite mapping.
  void Prepare(DC& dc);
  void RecordPage(const Matrix& page, const EmfPageAxis& x, const EmfPageAxis& y);
  void RecordWorld(const Matrix& world);
  bool InScope() const { return !scopes_.empty(); }
  void CloseScope();  // restores the recording's state saved when the scope began
  void EmitCurrentState(DC& dc);

  // Draws through the renderer with the bounds device reset, then writes the
  // record with the bounds of that call.
  template <class Render, class Write>
  bool Draw(DC& dc, Render&& render, Write&& write);
  RECTL TakeBounds();

  DWORD ObjectIndex(HGDIOBJ handle, const GdiObject& object);
  void EmitCreate(DWORD index, const GdiObject& object);
  DWORD AllocateIndex();

  void EmitPoly(DWORD type32, DWORD type16, const RECTL& bounds, const POINT* pts, std::size_t count);
  void EmitPolyPoly(DWORD type32, DWORD type16, const RECTL& bounds, const POINT* pts, const DWORD* counts,
                    std::size_t polys);
  void EmitRegionRecord(DC& dc, DWORD type, const RECTL* bounds, const Region& rgn, std::optional<DWORD> brush,
                        std::optional<SIZEL> stroke);
  void EmitText(DC& dc, DWORD type, const RECTL& bounds, const std::vector<TextCall>& calls);
  std::vector<INT> Advances(DC& dc, const TextCall& call) const;

  BoundsDevice& bounds_;
  DeviceCaps reference_;
  std::optional<RECTL> frame_;
  std::u16string description_;
  std::vector<std::uint8_t> body_;  // the header's room, then the records
  std::shared_ptr<ScratchFile> spool_;  // holds what body_ would
  DWORD records_ = 0;
  bool anyBounds_ = false;
  RECTL bounds_union_{0, 0, -1, -1};

  std::unordered_map<HGDIOBJ, DWORD> objectIndex_;
  std::vector<bool> indexUsed_{true};  // index 0 is the metafile's own
  DWORD highestIndex_ = 0;

  bool rendering_ = false;  // inside the renderer's part of a recorded call
  std::size_t depth_ = 0;  // SaveDC depth of the recorded stream
  std::vector<Scope> scopes_;
  // The mapping the recorded stream holds inside a scope; none: not known.
  struct RecordedMapping {
    std::optional<Matrix> page, world;
  };
  RecordedMapping recorded_;
  std::vector<RecordedMapping> savedMappings_;  // one per recorded SaveDC
};

// Reserve on the recorder of a DC made by CreateEnhMetaFileA; ignored for
// any other handle.
void ReserveEnhMetaFileRecording(HDC hdc, std::size_t bytes);
// SpoolTo on the recorder of a DC made by CreateEnhMetaFileA without a file
// name, before anything is drawn: CloseEnhMetaFile then gives a picture held
// by `spool`, or null when a write to it failed (its error says why).
// False, the recording left in memory, for any other handle.
bool SpoolEnhMetaFileRecording(HDC hdc, std::shared_ptr<ScratchFile> spool);

}  // namespace gdi
