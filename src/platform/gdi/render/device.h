// What the renderer hands to a device: device-space geometry with the paint
// that GDI semantics gave it. Devices: the PostScript printer driver, the
// PDF device, the cairo device (SVG, PNG), the bounds device of the EMF
// recorder, the QPainter device of the previews.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/fonts.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/objects.h"

namespace gdi {

// What a paint of colour `c` and opacity `alpha` leaves on a white page:
// the colour devices that paint only opaque colours give it.
inline COLORREF OverWhite(COLORREF c, std::uint8_t alpha) {
  if (alpha == 255) return c;
  auto mix = [alpha](unsigned v) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; };
  return RGB(mix(GetRValue(c)), mix(GetGValue(c)), mix(GetBValue(c)));
}

struct Fill {
  enum Kind { kSolid, kHatch, kPattern } kind = kSolid;
  COLORREF color = 0;          // solid colour; hatch line colour
  std::uint8_t alpha = 255;    // opacity of the paint (GDI+ colours); GDI paint is always 255
  int hatch = HS_HORIZONTAL;   // HS_*
  bool opaqueBackground = false;  // hatch and monochrome pattern background (bk mode OPAQUE)
  COLORREF background = 0xFFFFFF;
  std::shared_ptr<const Image> pattern;  // kPattern tile
  Matrix patternToDevice;      // tile pixel grid to device (brush origin applied)
};

struct Stroke {
  double width = 1;          // in pen units; 0 means one device pixel (cosmetic)
  Matrix penToDevice;        // linear part maps pen units to device units (identity: cosmetic pens)
  int cap = PS_ENDCAP_ROUND, join = PS_JOIN_ROUND;
  double miterLimit = 10;
  std::vector<double> dashes;  // pen units, on/off pairs; empty: solid
  double dashOffset = 0;
  COLORREF color = 0;
  std::uint8_t alpha = 255;  // opacity, as for Fill
};

struct GlyphRun {
  std::shared_ptr<const FontFace> face;
  Matrix fontToDevice;   // linear part: font units (y up) to device units, with the em size, stretch, slant and rotation
  std::vector<std::uint32_t> glyphs;
  std::vector<PointF> origins;  // device position of each glyph origin
  std::u16string text;          // the characters, when known (for searchable output); may be empty
  COLORREF color = 0;
  std::uint8_t alpha = 255;  // opacity, as for Fill
  bool synthesizeBold = false;
};

struct ShadingVertex { PointF p; double r = 0, g = 0, b = 0; };  // colour components 0..1
struct Shading {
  enum Kind { kAxialH, kAxialV, kTriangles } kind = kTriangles;
  // kAxialH/V: rectangles as two corner vertices each; kTriangles: three vertices each.
  std::vector<ShadingVertex> vertices;
};

class Device {
 public:
  virtual ~Device() = default;
  // `clip` is null for no clipping; otherwise only its area may be painted.
  virtual void FillPath(const Path& path, int fillMode, const Fill& fill, const Region* clip, int rop2) = 0;
  virtual void StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) = 0;
  // A path filled, then stroked; devices that can write the path once for
  // both override it.
  virtual void FillStrokePath(const Path& path, int fillMode, const Fill& fill, const Stroke& stroke,
                              const Region* clip, int rop2) {
    FillPath(path, fillMode, fill, clip, rop2);
    StrokePath(path, stroke, clip, rop2);
  }
  // A path given in pieces, filled with `fill` and/or stroked with `stroke`
  // as FillPath, StrokePath and FillStrokePath do; devices that write a
  // path as it comes override it, the others get it whole.
  virtual void DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke,
                              const Region* clip, int rop2);
  // The image's pixel grid (0,0)-(width,height) mapped by imageToDevice.
  virtual void DrawImage(const Image& image, const Matrix& imageToDevice, const Region* clip) = 0;
  // The same, read a row at a time; devices that can write rows as they come
  // override it, the others get the image decoded whole.
  virtual void DrawImageRows(const ImageRows& rows, const Matrix& imageToDevice, const Region* clip) {
    DrawImage(ReadAllRows(rows), imageToDevice, clip);
  }
  virtual void DrawGlyphs(const GlyphRun& run, const Region* clip) = 0;
  virtual void FillShading(const Shading& shading, const Region* clip) = 0;
};

// Choices every output device makes alike.

// A cosmetic pen is one pixel of the screen the picture was drawn on: one
// pixel of a 600 dpi sheet would all but vanish.
inline double CosmeticPenWidth(int dpi) { return std::max(1.0, dpi / 96.0); }

// The clip a device has in force, as the renderer last gave it: devices
// set a clip only when it changes.
class ClipInForce {
 public:
  // Whether `clip` (null: none) differs from the clip in force; when it
  // does, it becomes the clip in force.
  bool Change(const Region* clip);
  void Reset() { active_ = false, rects_.clear(); }
  bool Active() const { return active_; }
  const std::vector<RECTL>& Rects() const { return rects_; }

 private:
  bool active_ = false;
  std::vector<RECTL> rects_;
};

// Size and components of a baseline or progressive JPEG, from its frame
// header: a device passes an embedded JPEG through only when they agree
// with the image it stands for.
struct JpegFrame { int width = 0, height = 0, components = 0; };
std::optional<JpegFrame> ReadJpegFrame(const std::vector<std::uint8_t>& jpeg);

}  // namespace gdi
