// A Device that keeps every call it receives, for tests of the renderer and
// of everything drawn through it. Each call becomes one DeviceCall in order;
// the helpers pick calls of one kind. RendererDc makes a drawing DC that
// renders into any device, for tests that draw through the GDI API.
#pragma once

#include <optional>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/render/device.h"
#include "platform/gdi/owned.h"
#include "platform/gdi/render/renderer.h"

namespace lorvane::test {

struct DeviceCall {
  enum Kind { kFill, kStroke, kImage, kGlyphs, kShading } kind = kFill;
  gdi::Path path;                  // kFill, kStroke
  int fillMode = 0;                // kFill
  gdi::Fill fill;                  // kFill
  gdi::Stroke stroke;              // kStroke
  gdi::Image image;                // kImage
  gdi::Matrix imageToDevice;       // kImage
  gdi::GlyphRun run;               // kGlyphs
  gdi::Shading shading;            // kShading
  std::optional<gdi::Region> clip;  // the clip given, none for unclipped
  int rop2 = 0;                    // kFill, kStroke

  // Bounding box of `path` (control points included); zero when empty.
  RECTL PathBox() const;
};

class RecordingDevice : public gdi::Device {
 public:
  std::vector<DeviceCall> calls;

  std::vector<const DeviceCall*> Of(DeviceCall::Kind kind) const;
  std::size_t Count(DeviceCall::Kind kind) const { return Of(kind).size(); }
  void Clear() { calls.clear(); }

  void FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                int rop2) override;
  void StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) override;
  void DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) override;
  void FillShading(const gdi::Shading& shading, const gdi::Region* clip) override;

 private:
  DeviceCall& Push(DeviceCall::Kind kind, const gdi::Region* clip);
};

// A drawing DC whose renderer draws into `device`, a printer of `dpi` dots
// per inch (device pixels); deleted with the object.
class RendererDc {
 public:
  explicit RendererDc(gdi::Device& device, int dpi = 96) : hdc_(gdi::CreateDrawingDC(device, PrinterCaps(dpi))) {}
  HDC hdc() const { return hdc_.get(); }
  gdi::DC& dc() const { return *gdi::LookupDC(hdc()); }
  operator HDC() const { return hdc(); }

 private:
  static gdi::DeviceCaps PrinterCaps(int dpi);
  gdi::Owned<HDC> hdc_;
};

}  // namespace lorvane::test
