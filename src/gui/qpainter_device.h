// A device that paints with QPainter: every preview of a picture (the
// clipboard page, the files page, the engine window) draws through it, at
// screen quality and antialiased.
#pragma once

#include <QPainter>

#include "platform/gdi/render/device.h"

namespace lorvane::gui {

class QPainterDevice : public gdi::Device {
 public:
  explicit QPainterDevice(QPainter& painter) : painter_(painter) {}

  void FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                int rop2) override;
  void StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) override;
  void DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) override;
  void FillShading(const gdi::Shading& shading, const gdi::Region* clip) override;

 private:
  // Sets clip, raster operation and antialiasing for one call; restores on destruction.
  class Scope;
  QPainter& painter_;
};

}  // namespace lorvane::gui
