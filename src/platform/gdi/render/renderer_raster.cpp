// Bitmaps, blits, pattern fills and gradients. A page that is never read back
// cannot combine with what lies beneath, so raster operations are taken as
// over a white page, with these refinements:
//   - SRCAND leaves white source pixels out (S & D = D there);
//   - SRCPAINT and SRCINVERT leave black source pixels out (S | D = S ^ D = D
//     there) and draw the others as they are, which is exact over the black
//     of a mask drawn first, as sprites are drawn;
//   - DSTINVERT and InvertRgn are left out: an inversion is most often one of
//     a pair that restores the picture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/render/renderer.h"

namespace gdi {
namespace {

constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

BYTE RopTable(DWORD rop) { return BYTE((rop >> 16) & 0xFF); }
bool UsesSource(DWORD rop) { BYTE t = RopTable(rop); return ((t >> 2) & 0x33) != (t & 0x33); }
bool UsesPattern(DWORD rop) { BYTE t = RopTable(rop); return ((t >> 4) & 0x0F) != (t & 0x0F); }
bool UsesDestination(DWORD rop) { BYTE t = RopTable(rop); return ((t >> 1) & 0x55) != (t & 0x55); }

// The ternary operation on 24-bit colours (any layout: it works bit by bit).
std::uint32_t EvaluateRop(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  BYTE t = RopTable(rop);
  std::uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (t & (1 << i))
      r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & kRgbMask;
}

std::uint32_t ArgbOf(COLORREF c) {
  return (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
COLORREF ColorRefOf(std::uint32_t argb) {
  return RGB(BYTE((argb >> 16) & 0xFF), BYTE((argb >> 8) & 0xFF), BYTE(argb & 0xFF));
}

// Applies a source raster operation to the pixels; pixels that leave the page
// unchanged become transparent.
void ApplySourceRop(Image& image, DWORD rop, COLORREF brushColor) {
  bool transparency = false;
  const std::uint32_t pattern = ArgbOf(brushColor);
  for (std::uint32_t& px : image.pixels) {
    std::uint32_t alpha = px & 0xFF000000, s = px & kRgbMask;
    switch (rop) {
      case SRCCOPY: continue;
      case NOTSRCCOPY: px = alpha | (~s & kRgbMask); continue;
      case SRCAND:
        if (s == kRgbMask) px = 0, transparency = true;
        continue;
      case SRCPAINT:
      case SRCINVERT:
        if (s == 0) px = 0, transparency = true;
        continue;
      default: {
        std::uint32_t r = EvaluateRop(rop, pattern, s, kRgbMask);
        if (r == kRgbMask && UsesDestination(rop))
          px = 0, transparency = true;
        else
          px = alpha | r;
      }
    }
  }
  if (transparency) image.hasAlpha = true;
  if (transparency) image.encoded.clear(), image.encodedKind = 0;
}

Path DeviceRectPath(const DC& dc, double x, double y, double w, double h) {
  Matrix m = dc.WorldToDevice();
  Path p;
  p.MoveTo(m.Map({x, y}));
  p.LineTo(m.Map({x + w, y}));
  p.LineTo(m.Map({x + w, y + h}));
  p.LineTo(m.Map({x, y + h}));
  p.Close();
  return p;
}

}  // namespace

// ---- Images -----------------------------------------------------------------------

std::optional<Renderer::RasterPart> Renderer::PartToDraw(const DC& dc, const RasterSource& src, int width,
                                                        int height) const {
  // Clamped in floating point first: a file's source rectangle may lie
  // anywhere, far beyond what an int holds.
  auto pixel = [](double v, int limit) { return v != v ? 0 : int(std::clamp(v, 0.0, double(limit))); };
  RasterPart part{pixel(std::floor(std::min(src.left, src.right) + 1e-6), width),
                  pixel(std::floor(std::min(src.top, src.bottom) + 1e-6), height),
                  pixel(std::ceil(std::max(src.left, src.right) - 1e-6), width),
                  pixel(std::ceil(std::max(src.top, src.bottom) - 1e-6), height), Matrix{}};
  if (part.left >= part.right || part.top >= part.bottom) return std::nullopt;
  part.toDevice =
      Matrix{1, 0, 0, 1, double(part.left), double(part.top)}.Then(src.pixelToLogical).Then(dc.WorldToDevice());
  return part;
}

namespace {

// Blits take the fourth byte of 32-bit pixels as padding, whatever it
// holds; only blends read it. An embedded PNG keeps its transparency.
bool BlitDropsAlpha(bool keepAlpha, bool hasAlpha, DWORD encodedKind) {
  return !keepAlpha && hasAlpha && encodedKind != BI_PNG;
}

// A rectangle of another image's rows, opaque where a blit drops the alpha.
class PartRows final : public ImageRows {
 public:
  PartRows(const ImageRows& source, int left, int top, int right, int bottom, bool dropAlpha)
      : source_(source),
        left_(left),
        top_(top),
        dropAlpha_(dropAlpha),
        row_(right - left == source.width ? 0 : std::size_t(source.width)) {
    width = right - left;
    height = bottom - top;
    hasAlpha = source.hasAlpha && !dropAlpha;
    monochrome = source.monochrome;
    if (width == source.width && height == source.height) encoded = source.encoded, encodedKind = source.encodedKind;
  }
  void Read(int y, std::uint32_t* out) const override {
    const std::uint32_t opaque = dropAlpha_ ? 0xFF000000u : 0;
    // A part as wide as the source is read straight into place.
    if (width == source_.width) {
      source_.Read(top_ + y, out);
      if (opaque)
        for (int x = 0; x < width; ++x) out[x] |= opaque;
      return;
    }
    source_.Read(top_ + y, row_.data());
    for (int x = 0; x < width; ++x) out[x] = row_[std::size_t(left_ + x)] | opaque;
  }

 private:
  const ImageRows& source_;
  int left_, top_;
  bool dropAlpha_;
  mutable std::vector<std::uint32_t> row_;
};

}  // namespace

void Renderer::DrawRasterRows(DC& dc, const ImageRows& rows, const RasterSource& src) {
  const std::optional<RasterPart> box = PartToDraw(dc, src, rows.width, rows.height);
  if (!box) return;
  const PartRows part(rows, box->left, box->top, box->right, box->bottom,
                      BlitDropsAlpha(src.keepAlpha, rows.hasAlpha, rows.encodedKind));
  device_.DrawImageRows(part, box->toDevice, dc.EffectiveClip());
}

void Renderer::DrawRasterImage(DC& dc, const Image& image, const RasterSource& src, DWORD rop) {
  const std::optional<RasterPart> box = PartToDraw(dc, src, image.width, image.height);
  if (!box) return;
  const int l = box->left, t = box->top, r = box->right, b = box->bottom;
  const bool whole = box->Whole(image.width, image.height);
  const bool dropsAlpha = BlitDropsAlpha(src.keepAlpha, image.hasAlpha, image.encodedKind);
  if (whole && !dropsAlpha && rop == SRCCOPY && !src.mask) {
    device_.DrawImage(image, box->toDevice, dc.EffectiveClip());  // no copy of a large bitmap
    return;
  }
  Image part;
  if (whole) {
    part = image;
  } else {
    part.width = r - l;
    part.height = b - t;
    part.hasAlpha = image.hasAlpha;
    part.monochrome = image.monochrome;
    part.pixels.resize(std::size_t(part.width) * std::size_t(part.height));
    for (int y = t; y < b; ++y)
      std::copy_n(image.pixels.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(image.width) + std::size_t(l)),
                  part.width, part.pixels.begin() + std::ptrdiff_t(std::size_t(y - t) * std::size_t(part.width)));
  }
  if (dropsAlpha) {
    for (std::uint32_t& px : part.pixels) px |= 0xFF000000u;
    part.hasAlpha = false;
  }
  const GdiObject* brush = dc.state.brush.get();
  ApplySourceRop(part, rop, brush ? brush->brush.logbrush.lbColor : RGB(255, 255, 255));
  if (src.mask) {
    // Mask pixels that are black keep the page as it was.
    const Image& mask = *src.mask;
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x) {
        long mx = long(x) + l + src.maskDx, my = long(y) + t + src.maskDy;
        bool shown = mx >= 0 && my >= 0 && mx < mask.width && my < mask.height &&
                     (mask.pixels[std::size_t(my) * std::size_t(mask.width) + std::size_t(mx)] & kRgbMask) != 0;
        if (!shown) part.pixels[std::size_t(y) * std::size_t(part.width) + std::size_t(x)] = 0;
      }
    part.hasAlpha = true;
    part.encoded.clear();
    part.encodedKind = 0;
  }
  if (!whole) part.encoded.clear(), part.encodedKind = 0;
  device_.DrawImage(part, box->toDevice, dc.EffectiveClip());
}

bool Renderer::PatternRop(DC& dc, const Path& devicePath, DWORD rop) {
  const Region* clip = dc.EffectiveClip();
  switch (rop) {
    case BLACKNESS: FillDeviceRect(dc, devicePath, RGB(0, 0, 0), clip); return true;
    case WHITENESS: FillDeviceRect(dc, devicePath, RGB(255, 255, 255), clip); return true;
    case PATCOPY: FillDevicePath(dc, devicePath, WINDING, dc.state.brush.get(), R2_COPYPEN); return true;
    default: break;
  }
  if (!UsesPattern(rop)) {
    // DSTINVERT and the like: see the note at the top.
    if (UsesDestination(rop)) return true;
    FillDeviceRect(dc, devicePath, ColorRefOf(EvaluateRop(rop, 0, 0, kRgbMask)), clip);
    return true;
  }
  const GdiObject* brush = dc.state.brush.get();
  if (brush && brush->brush.logbrush.lbStyle == BS_SOLID) {
    std::uint32_t r = EvaluateRop(rop, ArgbOf(brush->brush.logbrush.lbColor), 0, kRgbMask);
    if (r != kRgbMask || !UsesDestination(rop)) FillDeviceRect(dc, devicePath, ColorRefOf(r), clip);
    return true;
  }
  FillDevicePath(dc, devicePath, WINDING, brush, R2_COPYPEN);
  return true;
}

std::optional<Renderer::RasterSource> Renderer::BlitRaster(double x, double y, double w, double h,
                                                          const Matrix& sourceXform, double xs, double ys, double ws,
                                                          double hs) const {
  if (ws == 0 || hs == 0) return std::nullopt;
  Matrix sourceInverse;
  if (!sourceXform.Invert(sourceInverse)) return std::nullopt;
  // Bitmap pixel -> source logical -> destination logical.
  const double fx = w / ws, fy = h / hs;
  RasterSource src;
  src.pixelToLogical = sourceInverse.Then(Matrix{fx, 0, 0, fy, x - xs * fx, y - ys * fy});
  PointF a = sourceXform.Map({xs, ys}), b = sourceXform.Map({xs + ws, ys + hs});
  src.left = a.x, src.top = a.y, src.right = b.x, src.bottom = b.y;
  return src;
}

bool Renderer::DrawBlit(DC& dc, double x, double y, double w, double h, const Image* image,
                        const Matrix& sourceXform, double xs, double ys, double ws, double hs, DWORD rop,
                        const Image* mask, double xMask, double yMask, bool keepAlpha) {
  if (!UsesSource(rop)) return PatternRop(dc, DeviceRectPath(dc, x, y, w, h), rop);
  if (!image) return false;
  std::optional<RasterSource> src = BlitRaster(x, y, w, h, sourceXform, xs, ys, ws, hs);
  if (!src) return false;
  src->mask = mask;
  // The mask lines up with the destination, i.e. with the source origin.
  src->maskDx = std::lround(xMask - std::min(src->left, src->right));
  src->maskDy = std::lround(yMask - std::min(src->top, src->bottom));
  src->keepAlpha = keepAlpha;
  DrawRasterImage(dc, *image, *src, rop);
  return true;
}

bool Renderer::BlitBitmap(DC& dc, double x, double y, double w, double h, const BlitSource& source, double xs,
                          double ys, double ws, double hs, DWORD rop) {
  const BitmapObject* bitmap = source.bitmap;
  if (!bitmap || !bitmap->Deferred() || rop != SRCCOPY)
    return DrawBlit(dc, x, y, w, h, bitmap ? &bitmap->Pixels() : nullptr, source.xform, xs, ys, ws, hs, rop);
  const std::optional<RasterSource> src = BlitRaster(x, y, w, h, source.xform, xs, ys, ws, hs);
  if (!src) return false;
  DrawRasterRows(dc, *bitmap->rows, *src);
  return true;
}

bool Renderer::OnStretchDIBits(DC& dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                               int hSrc, const DibParts& dib, const DibPixels& pixels, UINT,
                               DWORD rop) {
  if (!UsesSource(rop)) return PatternRop(dc, DeviceRectPath(dc, xDest, yDest, wDest, hDest), rop);
  if (wSrc == 0 || hSrc == 0) return false;
  // A bottom-up DIB counts source rows from its lower-left corner.
  double top = dib.topDown ? ySrc : double(pixels.height()) - ySrc - hSrc;
  const double fx = double(wDest) / wSrc, fy = double(hDest) / hSrc;
  RasterSource src;
  src.pixelToLogical = Matrix{fx, 0, 0, fy, xDest - xSrc * fx, yDest - top * fy};
  src.left = xSrc, src.right = double(xSrc) + wSrc, src.top = top, src.bottom = top + hSrc;
  if (rop == SRCCOPY && pixels.Rows())
    DrawRasterRows(dc, *pixels.Rows(), src);
  else
    DrawRasterImage(dc, pixels.Decoded(), src, rop);
  return true;
}

// The extents are taken in logical units like StretchDIBits' (1:1), so that a
// picture printed at a finer resolution keeps the image's size.
bool Renderer::OnSetDIBitsToDevice(DC& dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                                   UINT startScan, UINT scanLines, const DibParts& dib, const DibPixels& pixels,
                                   UINT usage) {
  if (w == 0 || h == 0) return true;
  // When only a band of scan lines was decoded, source rows count from the band.
  if (!dib.topDown && scanLines == UINT(pixels.height()) && startScan > 0) ySrc -= int(startScan);
  return OnStretchDIBits(dc, xDest, yDest, int(w), int(h), xSrc, ySrc, int(w), int(h), dib, pixels, usage, SRCCOPY);
}

bool Renderer::OnBitBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, DWORD rop) {
  return BlitBitmap(dc, x, y, w, h, src, xSrc, ySrc, w, h, rop);
}

bool Renderer::OnStretchBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, int wSrc,
                            int hSrc, DWORD rop) {
  return BlitBitmap(dc, x, y, w, h, src, xSrc, ySrc, wSrc, hSrc, rop);
}

bool Renderer::OnMaskBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                         const BitmapObject* mask, int xMask, int yMask, DWORD rop) {
  // rop holds two operations: the low three bytes where the mask is 1, the
  // high byte (as a table) where it is 0. A background that keeps the page is
  // a mask of transparency; any other is approximated by the foreground.
  const DWORD foreground = rop & 0x00FFFFFF;
  const bool keepsBackground = ((rop >> 24) & 0xFF) == 0xAA;
  const Image* maskImage = mask && keepsBackground ? &mask->Pixels() : nullptr;
  return DrawBlit(dc, x, y, w, h, src.bitmap ? &src.bitmap->Pixels() : nullptr, src.xform, xSrc, ySrc, w, h,
                  foreground, maskImage, xMask, yMask);
}

bool Renderer::OnPlgBlt(DC& dc, const POINT* pts, const BlitSource& src, int xSrc, int ySrc, int w, int h,
                        const BitmapObject* mask, int xMask, int yMask) {
  if (!src.bitmap || w == 0 || h == 0) return false;
  Matrix sourceInverse;
  if (!src.xform.Invert(sourceInverse)) return false;
  // pts: where the source's upper-left, upper-right and lower-left corners go.
  PointF p0{double(pts[0].x), double(pts[0].y)};
  PointF e1{double(pts[1].x) - p0.x, double(pts[1].y) - p0.y}, e2{double(pts[2].x) - p0.x, double(pts[2].y) - p0.y};
  Matrix toDest{e1.x / w, e1.y / w, e2.x / h, e2.y / h, 0, 0};
  toDest.dx = p0.x - xSrc * toDest.m11 - ySrc * toDest.m21;
  toDest.dy = p0.y - xSrc * toDest.m12 - ySrc * toDest.m22;
  RasterSource s;
  s.pixelToLogical = sourceInverse.Then(toDest);
  PointF a = src.xform.Map({double(xSrc), double(ySrc)}), b = src.xform.Map({double(xSrc) + w, double(ySrc) + h});
  s.left = a.x, s.top = a.y, s.right = b.x, s.bottom = b.y;
  if (mask) {
    s.mask = &mask->Pixels();
    s.maskDx = std::lround(xMask - std::min(a.x, b.x));
    s.maskDy = std::lround(yMask - std::min(a.y, b.y));
  }
  DrawRasterImage(dc, src.bitmap->Pixels(), s, SRCCOPY);
  return true;
}

bool Renderer::OnPatBlt(DC& dc, int x, int y, int w, int h, DWORD rop) {
  return PatternRop(dc, DeviceRectPath(dc, x, y, w, h), rop);
}

bool Renderer::OnAlphaBlend(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc, int wSrc,
                            int hSrc, BLENDFUNCTION blend) {
  if (!src.bitmap) return false;
  Image image = src.bitmap->Pixels();
  image.encoded.clear();
  image.encodedKind = 0;
  const std::uint32_t constant = blend.SourceConstantAlpha;
  const bool perPixel = blend.AlphaFormat & AC_SRC_ALPHA;
  bool translucent = false;
  for (std::uint32_t& px : image.pixels) {
    std::uint32_t a = perPixel ? px >> 24 : 255;
    std::uint32_t rgb = px & kRgbMask;
    if (perPixel && a > 0 && a < 255) {
      // The source is premultiplied; devices take straight colour.
      auto channel = [&](int shift) { return std::min<std::uint32_t>(255, ((rgb >> shift) & 0xFF) * 255 / a) << shift; };
      rgb = channel(16) | channel(8) | channel(0);
    }
    a = a * constant / 255;
    translucent |= a != 255;
    px = (a << 24) | rgb;
  }
  image.hasAlpha = translucent;
  return DrawBlit(dc, x, y, w, h, &image, src.xform, xSrc, ySrc, wSrc, hSrc, SRCCOPY, nullptr, 0, 0, true);
}

bool Renderer::OnTransparentBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                                int wSrc, int hSrc, UINT transparent) {
  if (!src.bitmap) return false;
  Image image = src.bitmap->Pixels();
  image.encoded.clear();
  image.encodedKind = 0;
  const std::uint32_t key = ArgbOf(transparent);
  bool keyed = false;
  for (std::uint32_t& px : image.pixels) {
    if ((px & kRgbMask) == key) {
      px = 0;
      keyed = true;
    } else {
      px |= 0xFF000000u;  // the other pixels are drawn as a blit draws them
    }
  }
  image.hasAlpha = keyed;
  return DrawBlit(dc, x, y, w, h, &image, src.xform, xSrc, ySrc, wSrc, hSrc, SRCCOPY, nullptr, 0, 0, true);
}

bool Renderer::OnGradientFill(DC& dc, const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh,
                              ULONG mode) {
  if (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V && mode != GRADIENT_FILL_TRIANGLE) return false;
  const Matrix m = dc.WorldToDevice();
  auto vertex = [&](ULONG i) {
    const TRIVERTEX& v = vertices[i];
    ShadingVertex s;
    s.p = m.Map({double(v.x), double(v.y)});
    s.r = std::min(1.0, v.Red / 65280.0);
    s.g = std::min(1.0, v.Green / 65280.0);
    s.b = std::min(1.0, v.Blue / 65280.0);
    return s;
  };
  Shading shading;
  if (mode == GRADIENT_FILL_TRIANGLE) {
    const auto* tri = static_cast<const GRADIENT_TRIANGLE*>(mesh);
    for (ULONG i = 0; i < nMesh; ++i) {
      if (tri[i].Vertex1 >= nVertices || tri[i].Vertex2 >= nVertices || tri[i].Vertex3 >= nVertices) continue;
      for (ULONG v : {tri[i].Vertex1, tri[i].Vertex2, tri[i].Vertex3}) shading.vertices.push_back(vertex(v));
    }
  } else {
    const bool horizontal = mode == GRADIENT_FILL_RECT_H;
    const bool axisAligned = std::abs(m.m12) < 1e-12 && std::abs(m.m21) < 1e-12;
    shading.kind = axisAligned ? (horizontal ? Shading::kAxialH : Shading::kAxialV) : Shading::kTriangles;
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG i = 0; i < nMesh; ++i) {
      if (rects[i].UpperLeft >= nVertices || rects[i].LowerRight >= nVertices) continue;
      const TRIVERTEX& a = vertices[rects[i].UpperLeft];
      const TRIVERTEX& b = vertices[rects[i].LowerRight];
      ShadingVertex va = vertex(rects[i].UpperLeft), vb = vertex(rects[i].LowerRight);
      if (axisAligned) {
        shading.vertices.push_back(va);
        shading.vertices.push_back(vb);
        continue;
      }
      // Under rotation: two triangles whose corners carry the gradient's ends.
      ShadingVertex c1 = horizontal ? vb : va, c2 = horizontal ? va : vb;
      c1.p = m.Map({double(b.x), double(a.y)});
      c2.p = m.Map({double(a.x), double(b.y)});
      for (const ShadingVertex& v : {va, c1, vb, va, vb, c2}) shading.vertices.push_back(v);
    }
  }
  if (!shading.vertices.empty()) device_.FillShading(shading, dc.EffectiveClip());
  return true;
}

}  // namespace gdi
