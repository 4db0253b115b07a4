// Recording WMF: a DC sink that appends META records for every call.
//
// Two ways of recording share one sink:
//   - plain (CreateMetaFileA): the calls' logical coordinates as given, state
//     calls as state records, objects created into the lowest free slot when
//     first selected and deleted when the program deletes them;
//   - converting (GetWinMetaFileBits): every coordinate mapped through the
//     DC's full world-to-device transform into the output space, so world
//     transforms, paths and Beziers become plain 16-bit geometry; attributes,
//     objects and the clip are brought up to date before each drawing call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/gdi/compact_path.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/wmf/wmf_format.h"

namespace gdi {

// Takes each record of a streaming WmfWriter as it ends: whole, or for a
// record with a large part (an image), its first piece and then the rest in
// pieces, so that such a record is never held whole. The first piece holds
// the record's size, function and every parameter before the large part.
class WmfRecordSink {
 public:
  virtual ~WmfRecordSink() = default;
  virtual void Record(std::span<const std::uint8_t> record) = 0;
  // The next bytes of the record Record began.
  virtual void RecordPiece(std::span<const std::uint8_t> piece) = 0;
};

// Appends records to a WMF buffer; parameters in the order they are stored.
// With a sink, each record goes to it as it ends and the writer holds only
// the record being built, so a picture is never held whole.
class WmfWriter {
 public:
  explicit WmfWriter(WmfRecordSink* sink = nullptr);
  void Begin(WORD function);
  void Word(WORD v);
  void Short(double v);  // rounded and held to the 16-bit range
  void Dword(DWORD v);
  void Points(std::span<const PointF> points);  // x then y of each, as Short
  void Points(std::span<const POINTS> points);
  void Bytes(const void* data, std::size_t size);  // padded to a whole word
  // The record's last part, `size` bytes padded to a whole word, handed by
  // `write` to the output it is given, in order and in parts of any
  // size; a part beyond `size` is cut and a shortfall left zero. With a
  // sink the record goes on in pieces as it comes, not held whole.
  void Tail(std::size_t size, const std::function<void(const WmfByteOutput&)>& write);
  void End();
  void Record(WORD function, std::initializer_list<double> shorts);  // a record of 16-bit values
  void RecordDword(WORD function, DWORD value);  // a record of one 32-bit value
  // Appends META_EOF and fills in the header; the writer is empty afterwards.
  // Nothing with a sink.
  std::vector<std::uint8_t> Finish(WORD objectSlots);
  // With a sink: writes META_EOF to it and gives the header of the records
  // it took.
  METAHEADER FinishStreamed(WORD objectSlots);
  bool Streaming() const { return sink_ != nullptr; }

 private:
  METAHEADER Header(WORD objectSlots) const;
  std::uint8_t* Grow(std::size_t size);
  void TailPart(const std::uint8_t* data, std::size_t size);
  void SendPiece();

  // What a sink is sent at a time of a record written in pieces.
  static constexpr std::size_t kPieceBytes = std::size_t(64) << 10;

  WmfRecordSink* sink_;
  std::vector<std::uint8_t> out_;
  std::size_t recordStart_ = 0;
  std::size_t streamedBytes_ = 0;  // the header's and the records the sink took
  DWORD maxRecord_ = 0;
  std::size_t tailLeft_ = 0;  // of the Tail being written
  bool pieced_ = false;       // the record's first piece is gone to the sink
  DWORD piecedWords_ = 0;     // the size of a record that Tail may send in pieces
};

SHORT ClampToShort(double v);

class WmfRecorder : public DcSink {
 public:
  WmfRecorder() = default;
  // Converting: `deviceToOutput` maps the DC's real device space (after any playback
  // base) into the units written; with `sink`, records go to it as they end.
  explicit WmfRecorder(const Matrix& deviceToOutput, WmfRecordSink* sink = nullptr)
      : converting_(true), output_(deviceToOutput), w_(sink) {}

  WmfWriter& Writer() { return w_; }
  // The finished records; the recorder must not be used afterwards.
  std::vector<std::uint8_t> Finish();
  // With a sink: META_EOF written to it, and the header of the records.
  METAHEADER FinishStreamed();

  // State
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
  void OnSetTextAlign(DC&, UINT) override;
  void OnSetBkMode(DC&, int) override;
  void OnSetBkColor(DC&, COLORREF) override;
  void OnSetTextColor(DC&, COLORREF) override;
  void OnSetROP2(DC&, int) override;
  void OnSetPolyFillMode(DC&, int) override;
  void OnSetStretchBltMode(DC&, int) override;
  void OnSetMapperFlags(DC&, DWORD) override;
  void OnSetTextCharacterExtra(DC&, int) override;
  void OnSetTextJustification(DC&, int, int) override;
  void OnSetLayout(DC&, DWORD) override;
  void OnSetRelAbs(DC&, int) override;
  void OnMoveToEx(DC&, int, int) override;

  // Objects
  void OnSelectObject(DC&, HGDIOBJ, const GdiObject&) override;
  void OnObjectDeleted(DC&, HGDIOBJ) override;
  void OnSelectPalette(DC&, HPALETTE, const GdiObject&) override;
  void OnRealizePalette(DC&) override;
  void OnSetPaletteEntries(DC&, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) override;
  void OnResizePalette(DC&, HPALETTE, UINT) override;
  void OnAnimatePalette(DC&, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) override;

  // Clipping
  void OnExtSelectClipRgn(DC&, const Region* rgn, int mode) override;
  void OnIntersectClipRect(DC&, const RECTL&) override;
  void OnExcludeClipRect(DC&, const RECTL&) override;
  void OnOffsetClipRgn(DC&, int, int) override;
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
  int OnGetPath(DC&, POINT*, BYTE*, int) override;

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

  // Raster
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
  struct Figure {
    std::vector<PointF> points;  // output units
    bool closed = false;
  };
  // Objects as the output holds them: one slot each.
  struct OutputObject {
    int slot = -1;
    std::vector<std::uint8_t> record;  // the create record's parameters, for comparison
    ObjectRef source;                  // what it was made from, under the transform `key`
    std::array<double, 5> key{};
  };
  struct Selection { int pen = -1, brush = -1, font = -1, palette = -1; };
  struct Attributes {
    COLORREF textColor = RGB(0, 0, 0), bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE, rop2 = R2_COPYPEN, polyFillMode = ALTERNATE, stretchMode = BLACKONWHITE;
    UINT textAlign = 0;
    int charExtra = 0;
    DWORD mapperFlags = 0, layout = 0;
  };
  enum class Kind { kPen, kBrush, kFont };

  Matrix Mapping(const DC& dc) const;
  bool DrawArcTo(DC& dc, const Matrix& m, Figure f, POINTL last);
  PointF Out(const Matrix& m, double x, double y) const { return converting_ ? m.Map({x, y}) : PointF{x, y}; }
  void WritePoints(const std::vector<PointF>& points);

  // Objects
  int AllocSlot();
  void FreeSlot(int slot);
  void WriteDelete(int slot);
  std::vector<std::uint8_t> CreateRecord(const GdiObject& obj, const DC& dc, WORD& function) const;
  void WriteCreate(WORD function, const std::vector<std::uint8_t>& params);
  int HandleSlot(HGDIOBJ h, const GdiObject& obj, const DC& dc);
  void SelectSlot(int slot);
  void Realize(DC& dc, Kind kind, const ObjectRef& ref, const GdiObject* obj);
  void SyncForDrawing(DC& dc, bool font);
  void RestoreAfterStandIn(DC& dc);
  void FillSolid(DC& dc, const std::vector<Figure>& figures, COLORREF color);

  // Regions
  std::vector<RECTL> MapRects(const std::vector<RECTL>& rects, const Matrix& m) const;
  int WriteRegion(const std::vector<RECTL>& outputRects);
  void SelectClipRects(const std::optional<std::vector<RECTL>>& outputRects);
  Matrix OwnDeviceToOutput(const DC& dc) const;
  Matrix RealDeviceToOutput(const DC& dc) const;
  void SyncClip(DC& dc);
  template <class Draw>
  bool WithRegion(DC& dc, const Region& rgn, Draw&& draw);
  int BrushSlotFor(DC& dc, const GdiObject& brush, bool& temporary);

  // Geometry
  bool Emit(DC& dc, std::vector<Figure> figures, bool fill);
  bool Emit(DC& dc, Figure figure, bool fill);  // moved in: a braced list would copy its points
  void AddToPath(const std::vector<Figure>& figures);
  // The figures of `path`, flattened; all closed when `closeAll`; none
  // holds more than `limit` points (the rest is dropped).
  static std::vector<Figure> FiguresOf(const PathPieces& path, bool closeAll, std::size_t limit = SIZE_MAX);
  // Strokes `path` as polylines, written while it is flattened: a long
  // path is never held flattened whole.
  void StrokeFlattened(DC& dc, const PathPieces& path);
  class PolylineWriter;
  // Ends the path being built (stroked, filled, selected or aborted).
  void DiscardPath();
  std::vector<PointF> EllipsePoints(const Matrix& m, const RECTL& box, double startAngle, double sweep) const;
  bool ArcFigures(DC& dc, ArcKind kind, const RECTL& box, POINTL start, POINTL end);
  template <class PutDibInto>
  bool WriteStretchDib(DC& dc, double x, double y, double w, double h, int xs, int ys, int ws, int hs, UINT usage,
                       DWORD rop, const Matrix& m, PutDibInto&& putDib);
  bool BlitImage(DC& dc, int x, int y, int w, int h, const ImageRows& image, double xs, double ys, double ws,
                 double hs, DWORD rop);
  bool Blit(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, int ws, int hs, DWORD rop);
  bool BlitOpaque(DC& dc, int x, int y, int w, int h, const BlitSource& src, Image flat, int xs, int ys, int ws,
                  int hs);
  bool WriteText(DC& dc, const TextCall& call);
  void MoveOutputTo(PointF p);
  void SetCurrentPosition(DC& dc, POINTL p) { dc.state.curPos = p; outCurKnown_ = false; }

  bool converting_ = false;
  Matrix output_;
  WmfWriter w_;

  std::vector<bool> slotUsed_;
  std::size_t peakSlots_ = 0;
  std::unordered_map<HGDIOBJ, int> handleSlots_;  // plain recording
  Selection sel_;
  std::vector<Selection> savedSel_;
  OutputObject realized_[3];  // converting: pen, brush, font
  std::optional<Attributes> synced_;
  std::optional<std::vector<RECTL>> syncedClip_;  // output units; none: unclipped

  bool inPath_ = false, widened_ = false;
  CompactPath path_;  // output units
  PointF outCur_{};
  bool outCurKnown_ = true;
};

// A DC of the given caps whose sink is `recorder` (OBJ_METADC).
HDC CreateWmfRecordingDC(std::unique_ptr<WmfRecorder> recorder, const DeviceCaps& caps);
// Closes a DC made by CreateMetaFileA or CreateWmfRecordingDC and returns
// its records; nothing for any other handle.
std::optional<std::vector<std::uint8_t>> CloseWmfRecordingDC(HDC hdc);
// Closes a DC made by CreateWmfRecordingDC with a streaming recorder: the
// header of the records its sink took; nothing for any other handle.
std::optional<METAHEADER> CloseStreamingWmfRecordingDC(HDC hdc);

}  // namespace gdi
