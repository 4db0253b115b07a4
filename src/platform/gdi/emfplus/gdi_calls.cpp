/*
 * Turns fills, strokes, glyph runs, shadings and images into plain GDI calls on one DC. Begin
 * saves the DC and sets up the mapping, and End restores it and frees the brushes, so drawing
 * belongs between the two. Strokes, glyphs and triangles become paths that go through FillPath,
 * which chooses brushes and leaves the call itself to Polygons; images go straight to
 * StretchDIBits. Both routes place their points with Logical, through the matrix Begin computed.
 * The brush cache and the remembered brush and fill mode carry over from one shape to the next.
 */
#include "platform/gdi/emfplus/gdi_calls.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/render/renderer.h"

namespace gdi::emfplus {
namespace {

constexpr int kSubPixels = 16;

}  // namespace

void GdiCallDevice::Begin() {
  saved_ = SaveDC(hdc_);
  // ModifyWorldTransform works only in advanced mode, so this comes first; likewise the extent
  // calls below take effect only once the mode is MM_ANISOTROPIC.
  SetGraphicsMode(hdc_, GM_ADVANCED);
  ModifyWorldTransform(hdc_, nullptr, MWT_IDENTITY);
  SetMapMode(hdc_, MM_ANISOTROPIC);
  SetWindowOrgEx(hdc_, 0, 0, nullptr);
  SetViewportOrgEx(hdc_, 0, 0, nullptr);
  // Sixteen logical units cover one viewport unit, so integer GDI coordinates keep a sixteenth of
  // a pixel: with no other scaling, 2.5 pixels becomes 40.
  SetWindowExtEx(hdc_, kSubPixels, kSubPixels, nullptr);
  SetViewportExtEx(hdc_, 1, 1, nullptr);
  // Polygons are filled and outlined by one call; without the null pen each shape would gain a
  // border.
  SelectObject(hdc_, GetStockObject(NULL_PEN));
  SetBkMode(hdc_, TRANSPARENT);
  // Values no caller passes for a real brush or mode, so the first polygon sets both on the DC.
  selected_ = nullptr;
  fillMode_ = -1;
  // Device (after the playback's mapping) to these logical units.
  if (!dc_.WorldToDevice().Invert(toLogical_)) toLogical_ = Matrix{};
}

void GdiCallDevice::End() {
  if (saved_) RestoreDC(hdc_, saved_);
  saved_ = 0;
  // Deleted once nothing selects them any more.
  for (auto& [key, brush] : brushes_) DeleteObject(brush);
  brushes_.clear();
}

// One handle per colour and hatch pair, owned by the map until End. Solid callers pass -1, so
// equal solid colours share a key.
HBRUSH GdiCallDevice::Brush(COLORREF color, int hatch) {
  auto [it, isNew] = brushes_.try_emplace({color, hatch}, nullptr);
  if (isNew) it->second = hatch < 0 ? CreateSolidBrush(color) : CreateHatchBrush(hatch, color);
  return it->second;
}

POINT GdiCallDevice::Logical(PointF device) const {
  const PointF p = toLogical_.Map(device);
  // Clamping comes before rounding because a value outside LONG could not be converted; NaN and
  // infinities become 0.
  auto clamp = [](double v) { return LONG(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, -1e9, 1e9))); };
  return {clamp(p.x), clamp(p.y)};
}

// Sends the figures together in one PolyPolygon call, so the fill mode applies across them and
// holes stay open. A triangle followed by a quadrilateral gives counts {3, 4} and seven points.
// PolyPolygon closes figures itself, so close verbs add nothing.
void GdiCallDevice::Polygons(const Path& devicePath, int fillMode, HBRUSH brush) {
  const Path flat = devicePath.Flattened(0.25);
  std::vector<POINT> pts;
  std::vector<INT> counts;
  std::size_t pi = 0;
  for (Path::Verb v : flat.verbs()) {
    if (v == Path::kMove) counts.push_back(0);
    if ((v == Path::kMove || v == Path::kLine) && !counts.empty()) {
      pts.push_back(Logical(flat.points()[pi++]));
      ++counts.back();
    } else if (v == Path::kCubic) {
      // Steps over the curve's three points to keep the index in line with the verbs.
      pi += 3;
    }
  }
  if (pts.empty()) return;
  if (brush != selected_) SelectObject(hdc_, brush);
  selected_ = brush;
  if (fillMode != fillMode_) SetPolyFillMode(hdc_, fillMode);
  fillMode_ = fillMode;
  PolyPolygon(hdc_, pts.data(), counts.data(), int(counts.size()));
}

void GdiCallDevice::FillPath(const Path& path, int fillMode, const Fill& fill, const Region*, int) {
  if (fill.alpha == 0) return;
  COLORREF color = OverWhite(fill.color, fill.alpha);
  if (fill.kind == Fill::kPattern && fill.pattern && !fill.pattern->pixels.empty()) {
    // A tile's first pixel stands for it.
    const std::uint32_t p = fill.pattern->pixels[0];
    // Pixels hold red in bits 16 to 23 but a COLORREF holds it lowest: 0xFF112233 becomes
    // 0x00332211.
    color = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // Hatch brushes leave their gaps unpainted in TRANSPARENT mode, so an opaque background is laid
  // down first as a solid fill.
  if (fill.kind == Fill::kHatch && fill.opaqueBackground) Polygons(path, fillMode, Brush(fill.background, -1));
  Polygons(path, fillMode, Brush(color, fill.kind == Fill::kHatch ? fill.hatch : -1));
}

void GdiCallDevice::StrokePath(const Path& path, const Stroke& stroke, const Region* clip, int rop2) {
  Fill fill;
  fill.color = stroke.color;
  fill.alpha = stroke.alpha;
  FillPath(StrokeOutline(path, stroke), WINDING, fill, clip, rop2);
}

void GdiCallDevice::DrawGlyphs(const GlyphRun& run, const Region* clip) {
  if (!run.face) return;
  Path outlines;
  const std::size_t n = std::min(run.glyphs.size(), run.origins.size());
  for (std::size_t i = 0; i < n; ++i) {
    Path glyph = run.face->Outline(run.glyphs[i]);
    Matrix place = run.fontToDevice;
    // Each glyph keeps the run's scale and turn, but its own origin replaces the matrix's
    // translation.
    place.dx = run.origins[i].x, place.dy = run.origins[i].y;
    glyph.Transform(place);
    outlines.Append(glyph);
  }
  Fill fill;
  fill.color = run.color;
  fill.alpha = run.alpha;
  // One winding fill for the run keeps overlapping glyphs from cancelling each other, as an
  // alternate fill would.
  FillPath(outlines, WINDING, fill, clip, R2_COPYPEN);
}

void GdiCallDevice::FillShading(const Shading& shading, const Region* clip) {
  if (shading.kind != Shading::kTriangles) return;
  for (std::size_t i = 0; i + 2 < shading.vertices.size(); i += 3) {
    const ShadingVertex* v = &shading.vertices[i];
    Path triangle;
    triangle.MoveTo(v[0].p);
    triangle.LineTo(v[1].p);
    triangle.LineTo(v[2].p);
    triangle.Close();
    // The mean of the three corners: reds of 0, 0.5 and 1 give 127.5, rounded to 128.
    auto channel = [&](double ShadingVertex::*c) { return int(std::lround((v[0].*c + v[1].*c + v[2].*c) / 3 * 255)); };
    Fill fill;
    fill.color = RGB(channel(&ShadingVertex::r), channel(&ShadingVertex::g), channel(&ShadingVertex::b));
    FillPath(triangle, WINDING, fill, clip, R2_COPYPEN);
  }
}

void GdiCallDevice::DrawImage(const Image& image, const Matrix& imageToDevice, const Region*) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != std::size_t(image.width) * image.height) return;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = image.width;
  h.biHeight = -image.height;  // top-down, as the pixels are
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  // Onto the box the image's corners span: a turned image loses its turn.
  const POINT a = Logical(imageToDevice.Map({0, 0}));
  const POINT b = Logical(imageToDevice.Map({double(image.width), double(image.height)}));
  StretchDIBits(hdc_, a.x, a.y, b.x - a.x, b.y - a.y, 0, 0, image.width, image.height, image.pixels.data(),
                reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace gdi::emfplus
