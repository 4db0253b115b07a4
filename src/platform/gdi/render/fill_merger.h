// A device in front of another that joins abutting rectangle fills of one
// plain colour and clip into one fill. Text written cell by cell with opaque
// backgrounds (ETO_OPAQUE, OPAQUE background mode) otherwise reaches a vector
// device as a rectangle per cell, each followed by its glyphs.
//
// While a row of rectangles is held, the glyph runs drawn after it are held
// too and come out after the joined fill, in their order. A rectangle joins
// only when none of those glyphs' ink lies in it, so the page shows what the
// calls drew one by one. Anything else first lets out what is held; so does
// Flush, which the owner calls when the page ends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gdi/render/device.h"

namespace gdi {

class FillMerger : public Device {
 public:
  explicit FillMerger(Device& target) : target_(target) {}

  // Passes on what is held.
  void Flush();

  void FillPath(const Path& path, int fillMode, const Fill& fill, const Region* clip, int rop2) override;
  void StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) override;
  void FillStrokePath(const Path& path, int fillMode, const Fill& fill, const Stroke& stroke, const Region* clip,
                      int rop2) override;
  void DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke, const Region* clip,
                      int rop2) override;
  void DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) override;
  void DrawImageRows(const ImageRows& rows, const Matrix& imageToDevice, const Region* clip) override;
  void DrawGlyphs(const GlyphRun& run, const Region* clip) override;
  void FillShading(const Shading& shading, const Region* clip) override;

 private:
  struct Box {
    double left, top, right, bottom;
  };
  struct HeldRun {
    GlyphRun run;
    std::optional<Region> clip;
  };

  static std::optional<Box> AxisAlignedRect(const Path& path);
  // `a` and `b` joined, when their union is a rectangle.
  static std::optional<Box> Union(const Box& a, const Box& b);
  bool InkMeets(const Box& box);
  Box GlyphBox(const GlyphRun& run, std::size_t i);

  Device& target_;
  bool holding_ = false;
  bool joined_ = false;  // the row is more than its first rectangle
  Path first_;           // the first rectangle as it came: alone, it goes out unchanged
  Box row_{};
  COLORREF color_ = 0;
  int fillMode_ = 0;
  std::optional<Region> clip_;
  std::vector<HeldRun> runs_;
  // Outline boxes in font units, per face and glyph: cell after cell reuses them.
  std::map<std::pair<std::shared_ptr<const FontFace>, std::uint32_t>, std::optional<Box>> glyphBoxes_;
};

}  // namespace gdi
