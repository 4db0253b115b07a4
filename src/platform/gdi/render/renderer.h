// The renderer: a DC sink that turns GDI calls into device-space geometry
// with complete GDI semantics (pens, brushes, paths, clipping, text, bitmaps)
// and hands it to a Device. Printer DCs and the EMF recorder's bounds use it.
//
// Paint reaching the device is already resolved for the DC's ROP2 mode (see
// ResolveRop2); the rop2 argument of the device calls is the DC's mode, for
// information only.
#pragma once

#include <optional>

#include "platform/gdi/compact_path.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/render/device.h"

namespace gdi {

// The colour a pen or brush of colour `pen` leaves under `rop2`, or nothing
// when the mode leaves the page unchanged. COPYPEN, NOTCOPYPEN, BLACK, WHITE
// and NOP are exact. A vector page cannot read back what lies under a shape,
// so the modes that combine with it (XORPEN, MERGEPEN, MASKPEN, NOTXORPEN,
// ...) are computed as if over a white page, and a result equal to that white
// page paints nothing rather than covering earlier drawing.
std::optional<COLORREF> ResolveRop2(int rop2, COLORREF pen);

// The area a stroke covers, as a path to fill with WINDING: one positively
// oriented piece per segment, join and cap. `devicePath` is in device units;
// dashes are applied when `withDashes` is set. A cosmetic stroke (width 0)
// gives a path one device pixel wide.
Path StrokeOutline(const Path& devicePath, const Stroke& stroke, bool withDashes = true);

// Device pixels per pixel of the 96 dpi reference screen: hatch spacing,
// pattern tiles and cosmetic dashes are scaled by it to keep their size.
double ReferenceScale(const DC& dc);

// A registered drawing DC whose renderer draws onto `device`, which must
// outlive it; deleted with DeleteDC. It starts with `state` when one is given
// (a probe that continues another DC's drawing), else with a fresh DC's.
HDC CreateDrawingDC(Device& device, const DeviceCaps& caps = ScreenCaps());
HDC CreateDrawingDC(Device& device, const DeviceCaps& caps, DcState state);

class Renderer : public DcSink {
 public:
  explicit Renderer(Device& device) : device_(device) {}
  Device* PaintDevice() override { return &device_; }

  // Overrides of DcSink's path, clip-path, drawing and raster calls: each
  // draws (or extends the open path) and updates the DC's current position
  // where GDI does. Subclasses (printer DCs, the EMF recorder) call these.
  void OnMoveToEx(DC&, int x, int y) override;

  bool OnSelectClipPath(DC&, int mode) override;
  bool OnBeginPath(DC&) override;
  bool OnEndPath(DC&) override;
  bool OnCloseFigure(DC&) override;
  bool OnAbortPath(DC&) override;
  bool OnFillPath(DC&) override;
  bool OnStrokePath(DC&) override;
  bool OnStrokeAndFillPath(DC&) override;
  bool OnFlattenPath(DC&) override;
  bool OnWidenPath(DC&) override;
  int OnGetPath(DC&, POINT* pts, BYTE* types, int count) override;

  bool OnLineTo(DC&, int x, int y) override;
  bool OnPolyline(DC&, const POINT* pts, int count) override;
  bool OnPolylineTo(DC&, const POINT* pts, DWORD count) override;
  bool OnPolyPolyline(DC&, const POINT* pts, const DWORD* counts, DWORD polys) override;
  bool OnPolygon(DC&, const POINT* pts, int count) override;
  bool OnPolyPolygon(DC&, const POINT* pts, const INT* counts, int polys) override;
  bool OnPolyBezier(DC&, const POINT* pts, DWORD count) override;
  bool OnPolyBezierTo(DC&, const POINT* pts, DWORD count) override;
  bool OnPolyDraw(DC&, const POINT* pts, const BYTE* types, int count) override;
  bool OnRectangle(DC&, const RECTL& r) override;
  bool OnRoundRect(DC&, const RECTL& r, int width, int height) override;
  bool OnEllipse(DC&, const RECTL& r) override;
  bool OnArc(DC&, ArcKind kind, const RECTL& box, POINTL start, POINTL end) override;
  bool OnAngleArc(DC&, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) override;
  bool OnSetPixel(DC&, int x, int y, COLORREF c) override;
  bool OnExtFloodFill(DC&, int x, int y, COLORREF c, UINT type) override;
  bool OnFillRgn(DC&, const Region& rgn, const GdiObject& brush) override;
  bool OnFrameRgn(DC&, const Region& rgn, const GdiObject& brush, int width, int height) override;
  bool OnInvertRgn(DC&, const Region& rgn) override;
  bool OnPaintRgn(DC&, const Region& rgn) override;

  bool OnExtTextOut(DC&, const TextCall& call) override;
  bool OnPolyTextOut(DC&, const std::vector<TextCall>& calls, bool ansi) override;

  bool OnStretchDIBits(DC&, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                       const DibParts& dib, const DibPixels& pixels, UINT usage, DWORD rop) override;
  bool OnSetDIBitsToDevice(DC&, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                           UINT scanLines, const DibParts& dib, const DibPixels& pixels, UINT usage) override;
  bool OnBitBlt(DC&, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, DWORD rop) override;
  bool OnStretchBlt(DC&, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, int wSrc, int hSrc,
                    DWORD rop) override;
  bool OnMaskBlt(DC&, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                 const BitmapObject* mask, int xMask, int yMask, DWORD rop) override;
  bool OnPlgBlt(DC&, const POINT* pts, const BlitSource& src, int xSrc, int ySrc, int w, int h,
                const BitmapObject* mask, int xMask, int yMask) override;
  bool OnPatBlt(DC&, int x, int y, int w, int h, DWORD rop) override;
  bool OnAlphaBlend(DC&, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, int wSrc, int hSrc,
                    BLENDFUNCTION blend) override;
  bool OnTransparentBlt(DC&, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, int wSrc,
                        int hSrc, UINT transparent) override;
  bool OnGradientFill(DC&, const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh,
                      ULONG mode) override;


 protected:
  Device& device() { return device_; }

 private:
  enum class PathState { kNone, kOpen, kClosed };
  struct ShapeFrame;

  // Paint of the DC's pen and brush; nothing for null pens and brushes.
  // `rop2` overrides the DC's mode (raster operations ignore it).
  std::optional<Stroke> PenStroke(const DC& dc) const;
  std::optional<Fill> BrushFill(const DC& dc, const GdiObject* brush, int rop2) const;
  // Draws a finished device path with the DC's brush and/or pen, or adds it
  // to the open path. `continues` joins it to the figure at the current point.
  void Output(DC& dc, const Path& devicePath, bool fill, bool stroke, int fillMode, bool continues = false);
  // An empty path for a call's figure of `points` points: the kept one for
  // a short figure, `own` for a long one, whose room is not held after it.
  Path& FigurePath(std::size_t points, Path& own);
  static constexpr std::size_t kKeptFigurePoints = 4096;
  // The figures of a poly call: long ones reach the device in pieces.
  template <class Count>
  void OutputPoly(DC& dc, const POINT* pts, const Count* counts, std::size_t polys, bool close, bool fill,
                  int fillMode);
  void StrokeDevicePath(DC& dc, const Path& devicePath);
  void FillDevicePath(DC& dc, const Path& devicePath, int fillMode, const GdiObject* brush,
                      std::optional<int> rop2 = std::nullopt);
  void FillStrokeDevicePath(DC& dc, const Path& devicePath, int fillMode);  // brush, then pen
  // Paints a device path, `whole` or in `pieces` (one of them), with `brush`
  // (under `rop2`, else the DC's mode) and/or the DC's pen.
  void Paint(DC& dc, const Path* whole, const PathPieces* pieces, int fillMode, bool fill, bool stroke,
             const GdiObject* brush, std::optional<int> rop2 = std::nullopt);
  void FillDeviceRect(DC& dc, const Path& devicePath, COLORREF color, const Region* clip);
  ShapeFrame Frame(const DC& dc, const RECTL& box, bool insideFrame) const;
  bool InsideFramePen(const DC& dc) const;
  bool TakeClosedPath(DC& dc, Path& out);
  // Paints the closed path with the brush and/or the pen and lets it go; false when there is none.
  bool PaintClosedPath(DC& dc, bool fill, bool stroke);
  int PathFillMode(const DC& dc) const;

  // Text
  bool DrawText(DC& dc, const TextCall& call);

  // Raster: the part of an image to draw, in pixels (top-down rows), and where
  // its pixel grid lands in destination logical units.
  struct RasterSource {
    double left = 0, top = 0, right = 0, bottom = 0;
    Matrix pixelToLogical;
    const Image* mask = nullptr;  // black mask pixels keep the page
    long maskDx = 0, maskDy = 0;  // mask pixel of image pixel (x, y): (x + maskDx, y + maskDy)
    bool keepAlpha = false;       // the image's alpha counts (blends); blits draw every pixel opaque
  };
  // The source rectangle in whole pixels of a width x height image, and the
  // transform of that part's pixel grid to the device; none when it is empty.
  struct RasterPart {
    int left, top, right, bottom;
    Matrix toDevice;
    bool Whole(int width, int height) const { return left == 0 && top == 0 && right == width && bottom == height; }
  };
  std::optional<RasterPart> PartToDraw(const DC& dc, const RasterSource& src, int width, int height) const;
  void DrawRasterImage(DC& dc, const Image& image, const RasterSource& src, DWORD rop);
  // A plain copy of rows read as they are drawn (no mask, no raster operation).
  void DrawRasterRows(DC& dc, const ImageRows& rows, const RasterSource& src);
  std::optional<RasterSource> BlitRaster(double x, double y, double w, double h, const Matrix& sourceXform, double xs,
                                         double ys, double ws, double hs) const;
  bool DrawBlit(DC& dc, double x, double y, double w, double h, const Image* image, const Matrix& sourceXform,
                double xs, double ys, double ws, double hs, DWORD rop, const Image* mask = nullptr,
                double xMask = 0, double yMask = 0, bool keepAlpha = false);
  // BitBlt and StretchBlt: a bitmap still in its record's bits is copied
  // row by row, without decoding it whole.
  bool BlitBitmap(DC& dc, double x, double y, double w, double h, const BlitSource& src, double xs, double ys,
                  double ws, double hs, DWORD rop);
  bool PatternRop(DC& dc, const Path& devicePath, DWORD rop);
  Path LogicalRegionPath(const DC& dc, const Region& rgn) const;

  Device& device_;
  CompactPath path_;  // device units
  Path figure_;       // the short figures of line and curve calls, kept so that they allocate nothing
  PathState pathState_ = PathState::kNone;
  bool figureBreak_ = true;  // the next continuing call starts a new figure
  bool widened_ = false;     // the held path came from WidenPath
};

// Collects the device-space bounding box of everything drawn, pen widths,
// text extents and images included: what an EMF header's rclBounds holds.
class BoundsDevice : public Device {
 public:
  bool Empty() const { return empty_; }
  RECTL Bounds() const;  // inclusive device pixels; all zero when empty
  void Reset() { empty_ = true; }
  void Add(double left, double top, double right, double bottom);  // clipped by the caller

  void FillPath(const Path& path, int fillMode, const Fill& fill, const Region* clip, int rop2) override;
  void StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) override;
  void DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke,
                      const Region* clip, int rop2) override;
  void DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) override;
  void DrawImageRows(const ImageRows& rows, const Matrix& imageToDevice, const Region* clip) override;
  void DrawGlyphs(const GlyphRun& run, const Region* clip) override;
  void FillShading(const Shading& shading, const Region* clip) override;

 private:
  // Adds a box of pixel centres (see Add), limited to the clip's box.
  void AddClipped(double left, double top, double right, double bottom, const Region* clip);
  void AddImage(int width, int height, const Matrix& imageToDevice, const Region* clip);
  bool empty_ = true;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace gdi
