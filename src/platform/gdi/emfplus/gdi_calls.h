// A device that hands what the EMF+ player draws back to GDI as calls on a
// DC that records them (a WMF recording, which cannot hold EMF+): shapes as
// polygons, strokes as their outlines, text as glyph outlines, shadings as
// flat triangles, images as StretchDIBits. Clipping is left out: a WMF
// clips by rectangles only.
#pragma once

#include <map>
#include <utility>

#include "platform/gdi/dc.h"
#include "platform/gdi/render/device.h"

namespace gdi::emfplus {

class GdiCallDevice : public Device {
 public:
  GdiCallDevice(HDC hdc, DC& dc) : hdc_(hdc), dc_(dc) {}

  // Between these, calls are made in sixteenths of the picture's device
  // pixels, whatever mapping the picture's GDI records left.
  void Begin();
  void End();

  void FillPath(const Path& path, int fillMode, const Fill& fill, const Region* clip, int rop2) override;
  void StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) override;
  void DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) override;
  void DrawGlyphs(const GlyphRun& run, const Region* clip) override;
  void FillShading(const Shading& shading, const Region* clip) override;

 private:
  void Polygons(const Path& devicePath, int fillMode, HBRUSH brush);
  // Brushes live until End: a recording may write a shape after later calls.
  HBRUSH Brush(COLORREF color, int hatch);  // hatch < 0: solid
  POINT Logical(PointF device) const;

  HDC hdc_;
  DC& dc_;
  Matrix toLogical_;
  int saved_ = 0;
  std::map<std::pair<COLORREF, int>, HBRUSH> brushes_;
  HBRUSH selected_ = nullptr;
  int fillMode_ = -1;
};

}  // namespace gdi::emfplus
