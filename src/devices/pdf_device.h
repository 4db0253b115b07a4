// A device that writes the renderer's output as one page of a PDF, its
// content stream made by our own code (numbers through to_chars, Flate by
// libdeflate) into a stream.
//
// Device units are pixels of `deviceDpi`, y down from the page's top-left
// corner; the MediaBox is the picture's physical size exactly, fractions kept.
//
// Text stays text: each face used becomes Type 3 fonts of the outlines of
// the glyphs shown (as the PostScript driver makes them), with a ToUnicode
// map, so that text can be searched and copied. Clips are the regions'
// rectangles, set only when they change; hatches and pattern brushes are
// tiling patterns, gradients axial and triangle shadings; images are Flate
// data with an alpha soft mask, and a JPEG that a bitmap embedded goes in as
// it is. Opacity is true alpha (ExtGState ca and CA). Paint is what the
// renderer resolved (raster operations included, see gdi::ResolveRop2).
#pragma once

#include <memory>

#include "platform/gdi/render/device.h"
#include "platform/vcl/vcl.h"

namespace devices {

struct PdfPage {
  double widthMm = 0, heightMm = 0;  // the page
  int deviceDpi = 600;               // device units per inch
};

class PdfDevice final : public gdi::Device {
 public:
  // The document goes to `out` (which must outlive the device): images, and
  // the content in pieces of a quarter megabyte, as they are drawn; the rest
  // when it is finished.
  PdfDevice(const PdfPage& page, vcl::TStream& out);
  ~PdfDevice() override;
  PdfDevice(const PdfDevice&) = delete;
  PdfDevice& operator=(const PdfDevice&) = delete;

  // The page in whole device units, rounded up: the drawable area of a DC.
  int DeviceWidth() const;
  int DeviceHeight() const;

  // Completes the document; the stream's own error when writing failed.
  void Finish();

  void FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                int rop2) override;
  void StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) override;
  void FillStrokePath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Stroke& stroke,
                      const gdi::Region* clip, int rop2) override;
  // A long path is written as its pieces come, never held whole.
  void DrawPathPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill* fill, const gdi::Stroke* stroke,
                      const gdi::Region* clip, int rop2) override;
  void DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawImageRows(const gdi::ImageRows& rows, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) override;
  void FillShading(const gdi::Shading& shading, const gdi::Region* clip) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devices
