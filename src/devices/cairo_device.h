// A device that draws the renderer's output with cairo onto an SVG or a PNG
// image, written into a stream (PDFs have a device of their own).
//
// Device units are pixels of `deviceDpi`; the page is the picture's physical
// size exactly (an SVG's viewBox is in millimetres, a PNG has the pixels of
// `pngDpi` on a transparent ground).
//
// Text stays text where cairo allows: glyph runs use the faces' fonts, with
// the characters of the run (a face cairo cannot load is drawn as outlines).
// Clips are the regions' rectangles, hatches and pattern brushes repeating
// patterns, gradients meshes. Paint is what the
// renderer resolved (raster operations included, see gdi::ResolveRop2);
// opacity is true alpha.
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/render/device.h"
#include "platform/vcl/vcl.h"

namespace devices {

// What cairo itself could not do; errors of the stream pass as they are.
class CairoError : public vcl::EWriteError {
 public:
  using EWriteError::EWriteError;
};

enum class CairoFormat { kSvg, kPng };

struct CairoPage {
  double widthMm = 0, heightMm = 0;  // the page
  int deviceDpi = 600;               // device units per inch
  int pngDpi = 150;                  // image pixels per inch (kPng)
};

class CairoDevice final : public gdi::Device {
 public:
  // The document goes to `out` (which must outlive the device), an SVG
  // as it is drawn, a PNG when it is finished. CairoError when the page
  // cannot be made (a PNG too large for cairo's images, for example).
  CairoDevice(CairoFormat format, const CairoPage& page, vcl::TStream& out);
  ~CairoDevice() override;
  CairoDevice(const CairoDevice&) = delete;
  CairoDevice& operator=(const CairoDevice&) = delete;

  // The page in whole device units, rounded up: the drawable area of a DC.
  int DeviceWidth() const;
  int DeviceHeight() const;

  // Completes the document: the stream's own error when writing failed,
  // CairoError with cairo's reason when cairo failed.
  void Finish();

  void FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                int rop2) override;
  void StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) override;
  void DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) override;
  void FillShading(const gdi::Shading& shading, const gdi::Region* clip) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devices
