#include "support/recording_device.h"

#include <cmath>

#include "platform/gdi/render/renderer.h"

namespace lorvane::test {

RECTL DeviceCall::PathBox() const {
  double l, t, r, b;
  if (!path.Bounds(l, t, r, b)) return {0, 0, 0, 0};
  return {LONG(std::lround(l)), LONG(std::lround(t)), LONG(std::lround(r)), LONG(std::lround(b))};
}

std::vector<const DeviceCall*> RecordingDevice::Of(DeviceCall::Kind kind) const {
  std::vector<const DeviceCall*> out;
  for (const DeviceCall& c : calls)
    if (c.kind == kind) out.push_back(&c);
  return out;
}

DeviceCall& RecordingDevice::Push(DeviceCall::Kind kind, const gdi::Region* clip) {
  DeviceCall& c = calls.emplace_back();
  c.kind = kind;
  if (clip) c.clip = *clip;
  return c;
}

void RecordingDevice::FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                               int rop2) {
  DeviceCall& c = Push(DeviceCall::kFill, clip);
  c.path = path;
  c.fillMode = fillMode;
  c.fill = fill;
  c.rop2 = rop2;
}

void RecordingDevice::StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip,
                                 int rop2) {
  DeviceCall& c = Push(DeviceCall::kStroke, clip);
  c.path = path;
  c.stroke = stroke;
  c.rop2 = rop2;
}

void RecordingDevice::DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) {
  DeviceCall& c = Push(DeviceCall::kImage, clip);
  c.image = image;
  c.imageToDevice = imageToDevice;
}

void RecordingDevice::DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) {
  Push(DeviceCall::kGlyphs, clip).run = run;
}

void RecordingDevice::FillShading(const gdi::Shading& shading, const gdi::Region* clip) {
  Push(DeviceCall::kShading, clip).shading = shading;
}

gdi::DeviceCaps RendererDc::PrinterCaps(int dpi) {
  gdi::DeviceCaps caps;
  caps.logPixelsX = caps.logPixelsY = dpi;
  caps.technology = DT_RASPRINTER;
  return caps;
}

}  // namespace lorvane::test
