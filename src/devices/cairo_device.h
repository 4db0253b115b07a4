// A device that draws the renderer's output with cairo onto one page of a
// PDF, an SVG or a PNG image, written into a stream.
//
// Device units are pixels of `deviceDpi`; the page is the picture's physical
// size exactly (a PDF's MediaBox keeps its fractions, an SVG's viewBox is in
// millimetres, a PNG has the pixels of `pngDpi` on a transparent ground).
//
// Text stays text: glyph runs become fonts cairo embeds as subsets, with
// the characters of the run so that text can be searched and copied (a face
// cairo cannot load is drawn as outlines). Clips are the regions' rectangles,
// hatches and pattern brushes repeating patterns, gradients meshes, and a
// JPEG that a bitmap embedded goes into a PDF as it is. Paint is what the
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

enum class CairoFormat { kPdf, kSvg, kPng };

struct CairoPage {
  double widthMm = 0, heightMm = 0;  // the page
  int deviceDpi = 600;               // device units per inch
  int pngDpi = 150;                  // image pixels per inch (kPng)
};

class CairoDevice final : public gdi::Device {
 public:
  // The document goes to `out` (which must outlive the device), PDF and SVG
  // as they are drawn, a PNG when it is finished. CairoError when the page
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
