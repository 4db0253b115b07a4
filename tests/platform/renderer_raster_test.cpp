// Bitmaps, raster operations and gradients through the renderer.
#include <gtest/gtest.h>

#include "platform/gdi/objects.h"
#include "platform/gdi/render/renderer.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;
using lorvane::test::RendererDc;

// A bottom-up 24-bit DIB of w x h pixels whose rows, from the top, are
// `rows` (one colour per row).
struct TestDib {
  BITMAPINFO info{};
  std::vector<std::uint8_t> bits, packed;
  gdi::Image image;
  TestDib(int w, std::vector<COLORREF> rows) {
    int h = int(rows.size());
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    int stride = (w * 3 + 3) / 4 * 4;
    bits.assign(std::size_t(stride * h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        COLORREF c = rows[std::size_t(h - 1 - y)];
        std::uint8_t* p = &bits[std::size_t(y * stride + 3 * x)];
        p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
      }
  }
};

gdi::PointF Map(const gdi::Matrix& m, double x, double y) { return m.Map({x, y}); }

class RendererRaster : public ::testing::Test {
 protected:
  RecordingDevice device;
  RendererDc dc{device};
};

TEST_F(RendererRaster, StretchDIBitsPlacesAndMirrorsTheImage) {
  TestDib dib(2, {RGB(255, 0, 0), RGB(0, 0, 255)});
  struct Case {
    const char* name;
    int x, y, w, h;
    gdi::PointF topLeftPixelGoesTo;
  };
  for (Case c : {Case{"upright", 10, 20, 100, 50, {10, 20}}, Case{"mirrored in x", 110, 20, -100, 50, {110, 20}},
                 Case{"mirrored in y", 10, 70, 100, -50, {10, 70}}}) {
    SCOPED_TRACE(c.name);
    device.Clear();
    StretchDIBits(dc, c.x, c.y, c.w, c.h, 0, 0, 2, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY);
    auto images = device.Of(DeviceCall::kImage);
    ASSERT_EQ(images.size(), 1u);
    const gdi::Matrix& m = images[0]->imageToDevice;
    gdi::PointF a = Map(m, 0, 0), b = Map(m, 2, 2);
    EXPECT_NEAR(a.x, c.topLeftPixelGoesTo.x, 1e-9);
    EXPECT_NEAR(a.y, c.topLeftPixelGoesTo.y, 1e-9);
    EXPECT_NEAR(b.x, c.x + c.w, 1e-9);
    EXPECT_NEAR(b.y, c.y + c.h, 1e-9);
    EXPECT_EQ(images[0]->image.pixels[0], 0xFFFF0000u);  // the top row stays on top of the image
  }
}

TEST_F(RendererRaster, ABitmapLeftInItsDibIsCopiedRowByRowWithoutDecodingIt) {
  // 4 x 2, 32 bits, top-down, every alpha byte 0x80: a blit draws it opaque.
  const std::uint32_t kG = 0xFF00FF00, kB = 0xFF0000FF, kR = 0xFFFF0000;
  std::vector<std::uint32_t> bits = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (std::uint32_t& p : bits) p |= 0x80000000u;
  BITMAPINFOHEADER header{sizeof header, 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const auto* info = reinterpret_cast<const std::uint8_t*>(&header);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bits.data());
  HBITMAP bitmap = gdi::NewBitmap(gdi::ReadDibRows(info, sizeof header, data, bits.size() * 4));
  ASSERT_TRUE(bitmap);
  HDC memory = CreateCompatibleDC(dc);
  SelectObject(memory, bitmap);
  const gdi::BitmapObject& object = gdi::LookupObject(bitmap, OBJ_BITMAP)->bitmap;

  ASSERT_TRUE(BitBlt(dc, 10, 20, 2, 2, memory, 1, 0, SRCCOPY));
  auto images = device.Of(DeviceCall::kImage);
  ASSERT_EQ(images.size(), 1u);
  const gdi::Image& drawn = images[0]->image;
  ASSERT_EQ(drawn.width, 2);
  ASSERT_EQ(drawn.height, 2);
  EXPECT_EQ(drawn.pixels, (std::vector<std::uint32_t>{kG, kB, kR, kG}));
  EXPECT_FALSE(drawn.hasAlpha);
  const gdi::PointF corner = Map(images[0]->imageToDevice, 0, 0);
  EXPECT_NEAR(corner.x, 10, 1e-9);
  EXPECT_NEAR(corner.y, 20, 1e-9);
  EXPECT_TRUE(object.Deferred()) << "a plain copy reads the rows in place";

  // Any other operation works on the decoded pixels, with the same result.
  device.Clear();
  ASSERT_TRUE(BitBlt(dc, 10, 20, 2, 2, memory, 1, 0, NOTSRCCOPY));
  images = device.Of(DeviceCall::kImage);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->image.pixels,
            (std::vector<std::uint32_t>{~kG | 0xFF000000u, ~kB | 0xFF000000u, ~kR | 0xFF000000u, ~kG | 0xFF000000u}));
  EXPECT_FALSE(object.Deferred());
  DeleteDC(memory);
  DeleteObject(bitmap);
}

TEST_F(RendererRaster, SourceRectanglesOfBottomUpDibsCountFromTheBottom) {
  TestDib dib(1, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)});
  // The lowest row of the picture: source y 0, height 1.
  StretchDIBits(dc, 0, 0, 10, 10, 0, 0, 1, 1, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY);
  auto images = device.Of(DeviceCall::kImage);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(images[0]->image.height, 1);
  EXPECT_EQ(images[0]->image.pixels[0], 0xFF0000FFu);
  gdi::PointF a = Map(images[0]->imageToDevice, 0, 0), b = Map(images[0]->imageToDevice, 1, 1);
  EXPECT_NEAR(a.y, 0, 1e-9);
  EXPECT_NEAR(b.y, 10, 1e-9);
}

TEST_F(RendererRaster, SourceRopsAreApproximatedOverAWhitePage) {
  TestDib dib(3, {RGB(255, 255, 255)});
  // Three pixels: white, black, red.
  dib.bits[3] = dib.bits[4] = dib.bits[5] = 0;
  dib.bits[6] = 0, dib.bits[7] = 0, dib.bits[8] = 255;
  struct Case {
    DWORD rop;
    std::uint32_t white, black, red;
  };
  for (Case c : {Case{SRCCOPY, 0xFFFFFFFF, 0xFF000000, 0xFFFF0000}, Case{SRCAND, 0, 0xFF000000, 0xFFFF0000},
                 Case{SRCPAINT, 0xFFFFFFFF, 0, 0xFFFF0000}, Case{SRCINVERT, 0xFFFFFFFF, 0, 0xFFFF0000},
                 Case{NOTSRCCOPY, 0xFF000000, 0xFFFFFFFF, 0xFF00FFFF}}) {
    SCOPED_TRACE(c.rop);
    device.Clear();
    StretchDIBits(dc, 0, 0, 3, 1, 0, 0, 3, 1, dib.bits.data(), &dib.info, DIB_RGB_COLORS, c.rop);
    auto images = device.Of(DeviceCall::kImage);
    ASSERT_EQ(images.size(), 1u);
    const auto& px = images[0]->image.pixels;
    EXPECT_EQ(px[0], c.white);
    EXPECT_EQ(px[1], c.black);
    EXPECT_EQ(px[2], c.red);
  }
}

TEST_F(RendererRaster, PatternRopsFillOrLeaveThePage) {
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
  SelectObject(dc, brush);
  SetROP2(dc, R2_NOP);  // raster operations do not care about ROP2
  struct Case {
    DWORD rop;
    std::optional<COLORREF> fill;
  };
  for (Case c : {Case{PATCOPY, RGB(0, 128, 0)}, Case{BLACKNESS, RGB(0, 0, 0)}, Case{WHITENESS, RGB(255, 255, 255)},
                 Case{DSTINVERT, std::nullopt}}) {
    SCOPED_TRACE(c.rop);
    device.Clear();
    EXPECT_TRUE(PatBlt(dc, 5, 5, 20, 10, c.rop));
    auto fills = device.Of(DeviceCall::kFill);
    ASSERT_EQ(fills.size(), c.fill ? 1u : 0u);
    if (c.fill) {
      EXPECT_EQ(fills[0]->fill.color, *c.fill);
      RECTL box = fills[0]->PathBox();
      EXPECT_EQ(box.left, 5);
      EXPECT_EQ(box.right, 25);
    }
  }
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

TEST_F(RendererRaster, GradientRectanglesAndTriangles) {
  TRIVERTEX v[] = {{0, 0, 0xFF00, 0, 0, 0}, {100, 50, 0, 0, 0xFF00, 0}, {0, 50, 0, 0xFF00, 0, 0}};
  GRADIENT_RECT rect{0, 1};
  ASSERT_TRUE(GradientFill(dc, v, 3, &rect, 1, GRADIENT_FILL_RECT_H));
  auto shadings = device.Of(DeviceCall::kShading);
  ASSERT_EQ(shadings.size(), 1u);
  const gdi::Shading& s = shadings[0]->shading;
  EXPECT_EQ(s.kind, gdi::Shading::kAxialH);
  ASSERT_EQ(s.vertices.size(), 2u);
  EXPECT_EQ(s.vertices[0].r, 1.0);
  EXPECT_EQ(s.vertices[1].b, 1.0);
  EXPECT_EQ(s.vertices[1].p.x, 100);

  device.Clear();
  GRADIENT_TRIANGLE tri[] = {{0, 1, 2}, {0, 1, 7}};  // the second names a vertex that is not there
  // The API refuses such a mesh; callers of the renderer itself get the valid part.
  EXPECT_FALSE(GradientFill(dc, v, 3, tri, 2, GRADIENT_FILL_TRIANGLE));
  gdi::Renderer renderer(device);
  EXPECT_TRUE(renderer.OnGradientFill(dc.dc(), v, 3, tri, 2, GRADIENT_FILL_TRIANGLE));
  shadings = device.Of(DeviceCall::kShading);
  ASSERT_EQ(shadings.size(), 1u);
  EXPECT_EQ(shadings[0]->shading.kind, gdi::Shading::kTriangles);
  EXPECT_EQ(shadings[0]->shading.vertices.size(), 3u);
}

TEST_F(RendererRaster, SetPixelCoversOneLogicalUnit) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, 4, 4, nullptr);
  SetPixel(dc, 2, 3, RGB(1, 2, 3));
  auto fills = device.Of(DeviceCall::kFill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]->fill.color, RGB(1, 2, 3));
  RECTL box = fills[0]->PathBox();
  EXPECT_EQ(box.left, 8);
  EXPECT_EQ(box.top, 12);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.bottom, 16);
}

}  // namespace
