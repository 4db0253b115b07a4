// EMF+ pictures through the whole road: the EMF player hands the comments to
// the EMF+ player, which draws on a printer DC; the PostScript driver's page
// is rasterised by Ghostscript and sampled. Each case builds a picture whose
// pixels are known: one per brush, pen and transform kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/gdi.h"
#include "platform/postscript_raster.h"
#include "platform/spooler/winspool.h"
#include "support/scoped_env.h"
#include "support/emfplus_builder.h"
#include "support/test_printers.h"

using namespace lorvane::test;
using gdi::emfplus::ObjectType;
namespace rec = gdi::emfplus::record;

namespace {

constexpr std::uint16_t kColor = 0x8000;  // the brush field holds a colour

// A 300 dpi A5 printer rendered at 300 dpi: one picture pixel is one device
// pixel is one raster pixel.
class EmfPlusPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVANE_REQUIRE_GHOSTSCRIPT();
    dir_ = ScratchDir();
    UsePrinters(env_, dir_, "[Test PS]\nresolution = 300\npaper = a5\noffset = 0,0\n");
  }

  Raster Print(PlusPicture& picture) {
    const std::string output = (dir_ / "print.ps").string();
    HDC dc = CreateDCA(nullptr, "Test PS", nullptr, nullptr);
    EXPECT_NE(dc, nullptr);
    if (!dc) return {};
    DOCINFOA info{20, output.c_str(), output.c_str(), "Metafile", 0};
    StartDocA(dc, &info);
    StartPage(dc);
    const PlusBytes bytes = picture.Emf();
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    EXPECT_NE(emf, nullptr);
    const RECT rect{0, 0, kSize, kSize};
    PlayEnhMetaFile(dc, emf, &rect);
    DeleteEnhMetaFile(emf);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    GsResult r = RunGhostscript(output, 300);
    EXPECT_EQ(r.exitCode, 0) << r.messages;
    return r.pages.empty() ? Raster{} : r.pages.front();
  }
  static constexpr int kSize = 600;
  std::filesystem::path dir_;
  ScopedEnv env_;
};

PlusBytes Rects(std::uint32_t brush, std::initializer_list<std::array<float, 4>> rects) {
  PlusData d;
  d.U32(brush).U32(std::uint32_t(rects.size()));
  for (const auto& r : rects) d.Floats({r[0], r[1], r[2], r[3]});
  return d.bytes;
}
PlusBytes Lines(std::initializer_list<std::pair<float, float>> pts) {
  PlusData d;
  d.U32(std::uint32_t(pts.size()));
  for (auto [x, y] : pts) d.F(x).F(y);
  return d.bytes;
}
PlusBytes MatrixData(float m11, float m12, float m21, float m22, float dx, float dy) {
  return PlusData().Floats({m11, m12, m21, m22, dx, dy}).bytes;
}

TEST_F(EmfPlusPrint, SolidColoursAndTheirAlphaOverWhite) {
  PlusPicture p(kSize, kSize);
  p.Record(rec::kFillRects, kColor, Rects(0xFFFF0000, {{50, 50, 100, 100}}));
  p.Record(rec::kFillRects, kColor, Rects(0x80FF0000, {{250, 50, 100, 100}}));
  p.Record(rec::kFillRects, kColor, Rects(0x00000000, {{400, 50, 100, 100}}));
  p.Object(1, ObjectType::kBrush, SolidBrushObject(0xFF0000FF));
  p.Record(rec::kFillEllipse, 0, PlusData().U32(1).Floats({50, 250, 200, 100}).bytes);
  Raster r = Print(p);
  EXPECT_TRUE(r.At(100, 100).Near(255, 0, 0, 10)) << r.At(100, 100);
  EXPECT_TRUE(r.At(300, 100).Near(255, 127, 127, 10)) << "half alpha over white: " << r.At(300, 100);
  EXPECT_TRUE(r.At(450, 100).IsWhite()) << "alpha 0 paints nothing";
  EXPECT_TRUE(r.At(150, 300).Near(0, 0, 255, 10)) << r.At(150, 300);
  EXPECT_TRUE(r.At(55, 255).IsWhite()) << "outside the ellipse, inside its box";
}

TEST_F(EmfPlusPrint, HatchTextureAndGradientBrushes) {
  PlusPicture p(kSize, kSize);
  p.Object(1, ObjectType::kBrush, HatchBrushObject(0 /* horizontal */, 0xFF000000, 0xFFFFFF00));
  p.Record(rec::kFillRects, 0, Rects(1, {{20, 20, 160, 160}}));
  // A 16-pixel tile, red left half and blue right half.
  std::vector<std::uint32_t> tile(16 * 16);
  for (int i = 0; i < 256; ++i) tile[i] = (i % 16) < 8 ? 0xFFFF0000 : 0xFF0000FF;
  p.Object(2, ObjectType::kBrush, TextureBrushObject(16, 16, tile));
  p.Record(rec::kFillRects, 0, Rects(2, {{208, 16, 160, 160}}));
  p.Object(3, ObjectType::kBrush, LinearGradientObject(20, 0, 400, 10, 0xFFFF0000, 0xFF0000FF));
  p.Record(rec::kFillRects, 0, Rects(3, {{20, 220, 400, 100}}));
  p.Object(4, ObjectType::kBrush,
           PathGradientObject(500, 500, 0xFFFFFFFF, 0xFF000000, {{400, 400}, {600, 400}, {600, 600}, {400, 600}}));
  p.Record(rec::kFillRects, 0, Rects(4, {{400, 400, 200, 200}}));
  Raster r = Print(p);

  // Hatch: lines of the foreground every eight pixels over the yellow background.
  int dark = 0, yellow = 0;
  for (int y = 30; y < 170; ++y) {
    dark += r.At(100, y).Near(0, 0, 0, 60);
    yellow += r.At(100, y).Near(255, 255, 0, 60);
  }
  EXPECT_NEAR(dark, 140 / 8, 3);
  EXPECT_GT(yellow, 100);
  // Texture: the tile repeats from the picture's origin.
  EXPECT_TRUE(r.At(208 + 4, 100).Near(255, 0, 0, 30)) << r.At(212, 100);
  EXPECT_TRUE(r.At(208 + 12, 100).Near(0, 0, 255, 30)) << r.At(220, 100);
  EXPECT_TRUE(r.At(208 + 20, 100).Near(255, 0, 0, 30)) << r.At(228, 100);
  // Linear gradient: red at its start, halfway purple, blue at its end.
  EXPECT_TRUE(r.At(24, 270).Near(255, 0, 0, 20)) << r.At(24, 270);
  EXPECT_TRUE(r.At(220, 270).Near(128, 0, 128, 20)) << r.At(220, 270);
  EXPECT_TRUE(r.At(416, 270).Near(0, 0, 255, 20)) << r.At(416, 270);
  // Path gradient: white at the centre, dark at the boundary.
  EXPECT_TRUE(r.At(500, 500).Near(255, 255, 255, 25)) << r.At(500, 500);
  EXPECT_TRUE(r.At(405, 500).Near(0, 0, 0, 30)) << r.At(405, 500);
  EXPECT_TRUE(r.At(450, 500).Near(128, 128, 128, 30)) << r.At(450, 500);
}

TEST_F(EmfPlusPrint, PenWidthsDashesCapsAndArrows) {
  PlusPicture p(kSize, kSize);
  const PlusBytes black = SolidBrushObject(0xFF000000);
  p.Object(1, ObjectType::kPen, PenObject(10, black));
  p.Record(rec::kDrawLines, 1, Lines({{50, 50}, {450, 50}}));
  PenOptions dashed;
  dashed.flags = 0x20;
  dashed.dashStyle = 1;  // 3 on, 1 off, in widths
  p.Object(2, ObjectType::kPen, PenObject(10, black, dashed));
  p.Record(rec::kDrawLines, 2, Lines({{50, 150}, {450, 150}}));
  PenOptions round;
  round.flags = 0x06;
  round.startCap = round.endCap = 2;
  p.Object(3, ObjectType::kPen, PenObject(20, black, round));
  p.Record(rec::kDrawLines, 3, Lines({{50, 250}, {300, 250}}));
  PenOptions arrow;
  arrow.flags = 0x1004;
  arrow.endCap = 0xFF;
  arrow.customEndCap = ArrowCapObject(4, 4);
  p.Object(4, ObjectType::kPen, PenObject(10, black, arrow));
  p.Record(rec::kDrawLines, 4, Lines({{50, 400}, {400, 400}}));
  PenOptions compound;
  compound.flags = 0x400;
  compound.compound = {0, 0.25f, 0.75f, 1};  // two 6-pixel lines, 12 apart
  p.Object(5, ObjectType::kPen, PenObject(24, black, compound));
  p.Record(rec::kDrawLines, 5, Lines({{50, 520}, {400, 520}}));
  Raster r = Print(p);

  int width = 0;
  for (int y = 30; y < 70; ++y) width += !r.At(250, y).IsWhite();
  EXPECT_NEAR(width, 10, 1);
  EXPECT_TRUE(r.At(453, 50).IsWhite()) << "flat caps end at the end point";
  int dashes = 0;
  for (int x = 51; x < 450; ++x) dashes += !r.At(x, 150).IsWhite() && r.At(x - 1, 150).IsWhite();
  EXPECT_NEAR(dashes, 10, 1) << "40-pixel periods over 400 pixels";
  EXPECT_FALSE(r.At(308, 250).IsWhite()) << "a round cap reaches past the end";
  EXPECT_TRUE(r.At(312, 250).IsWhite());
  // The arrow: 4 widths across and long, its tip at the end point.
  EXPECT_FALSE(r.At(375, 410).IsWhite()) << "beside the line, inside the arrow head";
  EXPECT_TRUE(r.At(330, 410).IsWhite()) << "beside the line, behind the head";
  EXPECT_TRUE(r.At(200, 520).IsWhite()) << "between the compound line's bands";
  EXPECT_TRUE(r.At(200, 510).Near(0, 0, 0, 30)) << r.At(200, 510);
  EXPECT_TRUE(r.At(200, 530).Near(0, 0, 0, 30)) << r.At(200, 530);
  EXPECT_TRUE(r.At(200, 505).IsWhite() && r.At(200, 535).IsWhite()) << "the compound line is 24 pixels wide";
}

TEST_F(EmfPlusPrint, WorldPageAndContainerTransforms) {
  PlusPicture p(kSize, kSize);
  // A quarter turn, then a move: (x, y) lands at (300 - y, 100 + x).
  p.Record(rec::kSetWorldTransform, 0, MatrixData(0, 1, -1, 0, 300, 100));
  p.Record(rec::kFillRects, kColor, Rects(0xFFFF0000, {{0, 0, 100, 20}}));
  // Saved and restored: the turn is gone afterwards.
  p.Record(rec::kSave, 0, PlusData().U32(7).bytes);
  p.Record(rec::kResetWorldTransform, 0, {});
  p.Record(rec::kTranslateWorldTransform, 0, PlusData().F(400).F(0).bytes);
  p.Record(rec::kFillRects, kColor, Rects(0xFF00A000, {{0, 0, 50, 50}}));
  p.Record(rec::kRestore, 0, PlusData().U32(7).bytes);
  p.Record(rec::kResetWorldTransform, 0, {});
  // Page units of millimetres: 10 mm is 37.8 pixels at 96 dpi.
  p.Record(rec::kSetPageTransform, 6, PlusData().F(1).bytes);
  p.Record(rec::kFillRects, kColor, Rects(0xFF0000FF, {{10, 100, 10, 10}}));
  p.Record(rec::kSetPageTransform, 2, PlusData().F(1).bytes);
  // A container mapping 10 x 10 source units onto 100 x 100 pixels at (400, 400).
  p.Record(rec::kBeginContainer, 2, PlusData().Floats({400, 400, 100, 100}).Floats({0, 0, 10, 10}).U32(1).bytes);
  p.Record(rec::kFillRects, kColor, Rects(0xFF000000, {{0, 0, 5, 5}}));
  p.Record(rec::kEndContainer, 0, PlusData().U32(1).bytes);
  Raster r = Print(p);

  EXPECT_TRUE(r.At(290, 150).Near(255, 0, 0, 20)) << r.At(290, 150);
  EXPECT_TRUE(r.At(250, 150).IsWhite());
  EXPECT_TRUE(r.At(50, 10).IsWhite()) << "the untransformed place";
  EXPECT_TRUE(r.At(425, 25).Near(0, 160, 0, 30)) << r.At(425, 25);
  EXPECT_TRUE(r.At(57, 397).Near(0, 0, 255, 20)) << r.At(57, 397);
  EXPECT_TRUE(r.At(30, 397).IsWhite());
  EXPECT_TRUE(r.At(80, 397).IsWhite());
  EXPECT_TRUE(r.At(425, 425).Near(0, 0, 0, 20)) << r.At(425, 425);
  EXPECT_TRUE(r.At(475, 475).IsWhite()) << "five source units are half the container";
}

TEST_F(EmfPlusPrint, ClippingCombinesAndResets) {
  PlusPicture p(kSize, kSize);
  p.Record(rec::kSetClipRect, 0 << 8, PlusData().Floats({100, 100, 200, 200}).bytes);
  p.Record(rec::kSetClipRect, 4 << 8, PlusData().Floats({150, 150, 50, 50}).bytes);  // exclude
  p.Record(rec::kFillRects, kColor, Rects(0xFF000000, {{0, 0, 600, 300}}));
  p.Record(rec::kResetClip, 0, {});
  p.Record(rec::kFillRects, kColor, Rects(0xFF0000FF, {{0, 400, 100, 100}}));
  Raster r = Print(p);
  EXPECT_TRUE(r.At(120, 120).Near(0, 0, 0, 20)) << r.At(120, 120);
  EXPECT_TRUE(r.At(175, 175).IsWhite()) << "the excluded hole";
  EXPECT_TRUE(r.At(50, 50).IsWhite()) << "outside the clip";
  EXPECT_TRUE(r.At(350, 200).IsWhite()) << "outside the clip";
  EXPECT_TRUE(r.At(50, 450).Near(0, 0, 255, 20)) << "after the reset";
}

TEST_F(EmfPlusPrint, PathsStringsAndImages) {
  PlusPicture p(kSize, kSize);
  // A closed triangle path, filled.
  p.Object(1, ObjectType::kPath, PathObject({{50, 50}, {250, 50}, {150, 200}}, {0, 1, 0x81}));
  p.Record(rec::kFillPath, 1 | kColor, PlusData().U32(0xFF008000).bytes);
  p.Object(2, ObjectType::kFont, FontObject(60, 2 /* pixels */, u"DejaVu Sans"));
  PlusData text;
  const std::u16string s = u"HH";
  text.U32(0xFF000000).U32(0xFFFFFFFF).U32(std::uint32_t(s.size())).Floats({300, 50, 250, 100});
  for (char16_t c : s) text.U16(std::uint16_t(c));
  p.Record(rec::kDrawString, 2 | kColor, text.Pad().bytes);
  // Two words that do not fit the box's width side by side: wrapped into
  // two centred lines, the box's middle between them.
  p.Object(4, ObjectType::kStringFormat, StringFormatObject(1, 1));
  PlusData wrapped;
  const std::u16string two = u"HH HH";
  wrapped.U32(0xFF000000).U32(4).U32(std::uint32_t(two.size())).Floats({300, 300, 100, 200});
  for (char16_t c : two) wrapped.U16(std::uint16_t(c));
  p.Record(rec::kDrawString, 2 | kColor, wrapped.Pad().bytes);
  // A 2 x 2 image stretched over 200 x 200 pixels.
  p.Object(3, ObjectType::kImage, BitmapImageObject(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
  p.Record(rec::kDrawImage, 3, PlusData().U32(0).U32(2).Floats({0, 0, 2, 2}).Floats({50, 300, 200, 200}).bytes);
  Raster r = Print(p);
  EXPECT_TRUE(r.At(150, 100).Near(0, 128, 0, 30)) << r.At(150, 100);
  EXPECT_TRUE(r.At(60, 180).IsWhite()) << "outside the triangle";
  int ink = 0;
  for (int y = 50; y < 150; ++y)
    for (int x = 300; x < 550; x += 2) ink += !r.At(x, y).IsWhite();
  EXPECT_GT(ink, 200) << "the string's glyphs";
  auto inkIn = [&](int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += !r.At(x, y).IsWhite();
    return n;
  };
  EXPECT_GT(inkIn(300, 330, 400, 398), 300) << "the first line, above the middle";
  EXPECT_GT(inkIn(300, 402, 400, 470), 300) << "the second line, below it";
  EXPECT_EQ(inkIn(300, 300, 400, 320) + inkIn(300, 480, 400, 500), 0) << "centred across lines";
  int first = 400, last = 300;
  for (int x = 280; x < 420; ++x)
    if (inkIn(x, 330, x + 1, 470)) first = std::min(first, x), last = std::max(last, x);
  EXPECT_NEAR(first - 300, 400 - 1 - last, 3) << "centred along them: ink from " << first << " to " << last;
  EXPECT_TRUE(r.At(100, 350).Near(255, 0, 0, 20)) << r.At(100, 350);
  EXPECT_TRUE(r.At(200, 350).Near(0, 255, 0, 20)) << r.At(200, 350);
  EXPECT_TRUE(r.At(100, 450).Near(0, 0, 255, 20)) << r.At(100, 450);
}

TEST_F(EmfPlusPrint, GdiRecordsAfterGetDcPlayAndTheGdiCopyIsSkipped) {
  // A dual picture: its GDI copy (a black rectangle) is skipped, the GDI
  // records after EmfPlusGetDC (a red one) play.
  PlusPicture p(kSize, kSize, true);
  p.Record(rec::kFillRects, kColor, Rects(0xFF0000FF, {{50, 50, 100, 100}}));
  p.Gdi(EMR_SELECTOBJECT, {0x80000000 | BLACK_BRUSH});
  p.Gdi(EMR_RECTANGLE, {300, 50, 400, 150});
  p.Record(rec::kGetDC, 0, {});
  p.Gdi(EMR_CREATEBRUSHINDIRECT, {1, BS_SOLID, RGB(255, 0, 0), 0});
  p.Gdi(EMR_SELECTOBJECT, {1});
  p.Gdi(EMR_RECTANGLE, {50, 300, 150, 400});
  Raster r = Print(p);
  EXPECT_TRUE(r.At(100, 100).Near(0, 0, 255, 20)) << r.At(100, 100);
  EXPECT_TRUE(r.At(350, 100).IsWhite()) << "the GDI copy";
  EXPECT_TRUE(r.At(100, 350).Near(255, 0, 0, 20)) << r.At(100, 350);

  gdi::emfplus::SetDrawGdiCopy(true);
  Raster gdiCopy = Print(p);
  gdi::emfplus::SetDrawGdiCopy(false);
  EXPECT_TRUE(gdiCopy.At(100, 100).IsWhite()) << "the EMF+ drawing, left to GDI+";
  EXPECT_TRUE(gdiCopy.At(350, 100).Near(0, 0, 0, 20)) << gdiCopy.At(350, 100);
}

}  // namespace

namespace {

// The EmfPlusSerializableObject data of a colour matrix effect: its
// identifier, then 25 floats.
PlusBytes ColorMatrixEffect(const std::array<float, 25>& m) {
  PlusData d;
  d.U32(0x718F2615).U16(0x7933).U16(0x40E3);
  for (std::uint8_t b : {0xA5, 0x11, 0x5F, 0x68, 0xFE, 0x14, 0xDD, 0x74}) d.U8(b);
  d.U32(25 * 4);
  for (float v : m) d.F(v);
  return d.bytes;
}
PlusBytes DrawImageData(std::uint32_t attributes, std::array<float, 4> src, std::array<float, 4> dest) {
  return PlusData().U32(attributes).U32(2).Floats({src[0], src[1], src[2], src[3]})
      .Floats({dest[0], dest[1], dest[2], dest[3]}).bytes;
}

TEST_F(EmfPlusPrint, ImageAttributesWrapAndClampAndColourEffects) {
  PlusPicture p(kSize, kSize);
  // A 2 x 1 image: red, then green.
  p.Object(1, ObjectType::kImage, BitmapImageObject(2, 1, {0xFFFF0000, 0xFF00FF00}));
  // Tiled: a source four images wide repeats the image across 200 pixels.
  p.Object(2, ObjectType::kImageAttributes, ImageAttributesObject(0, 0));
  p.Record(rec::kDrawImage, 1, DrawImageData(2, {0, 0, 8, 1}, {0, 0, 200, 50}));
  // Flipped in x: every other copy mirrored, so the copies meet green to green.
  p.Object(3, ObjectType::kImageAttributes, ImageAttributesObject(1, 0));
  p.Record(rec::kDrawImage, 1, DrawImageData(3, {0, 0, 4, 1}, {0, 100, 200, 50}));
  // Clamped with a blue clamp colour: the source's right half lies beyond the image.
  p.Object(4, ObjectType::kImageAttributes, ImageAttributesObject(4, 0xFF0000FF));
  p.Record(rec::kDrawImage, 1, DrawImageData(4, {0, 0, 4, 1}, {0, 200, 200, 50}));
  // No attributes: the part beyond the image stays unpainted.
  p.Record(rec::kDrawImage, 1, DrawImageData(0xFFFFFFFF, {0, 0, 4, 1}, {0, 300, 200, 50}));
  // A colour matrix that swaps red and blue applies to the next image only.
  p.Record(rec::kSerializableObject, 0,
           ColorMatrixEffect({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  p.Record(rec::kDrawImage, 1, DrawImageData(0xFFFFFFFF, {0, 0, 2, 1}, {300, 0, 200, 50}));
  p.Record(rec::kDrawImage, 1, DrawImageData(0xFFFFFFFF, {0, 0, 2, 1}, {300, 100, 200, 50}));
  Raster r = Print(p);

  for (int x : {12, 112}) EXPECT_TRUE(r.At(x, 25).Near(255, 0, 0, 20)) << "tile start at " << x << ": " << r.At(x, 25);
  for (int x : {37, 187}) EXPECT_TRUE(r.At(x, 25).Near(0, 255, 0, 20)) << "tile end at " << x << ": " << r.At(x, 25);
  EXPECT_TRUE(r.At(25, 125).Near(255, 0, 0, 20)) << r.At(25, 125);
  EXPECT_TRUE(r.At(75, 125).Near(0, 255, 0, 20)) << r.At(75, 125);
  EXPECT_TRUE(r.At(125, 125).Near(0, 255, 0, 20)) << "the mirrored copy starts green: " << r.At(125, 125);
  EXPECT_TRUE(r.At(175, 125).Near(255, 0, 0, 20)) << r.At(175, 125);
  EXPECT_TRUE(r.At(25, 225).Near(255, 0, 0, 20)) << r.At(25, 225);
  EXPECT_TRUE(r.At(150, 225).Near(0, 0, 255, 20)) << "the clamp colour: " << r.At(150, 225);
  EXPECT_TRUE(r.At(75, 325).Near(0, 255, 0, 20)) << r.At(75, 325);
  EXPECT_TRUE(r.At(150, 325).IsWhite()) << r.At(150, 325);
  EXPECT_TRUE(r.At(350, 25).Near(0, 0, 255, 20)) << "red turned blue: " << r.At(350, 25);
  EXPECT_TRUE(r.At(450, 25).Near(0, 255, 0, 20)) << r.At(450, 25);
  EXPECT_TRUE(r.At(350, 125).Near(255, 0, 0, 20)) << "the effect is spent: " << r.At(350, 125);
}

TEST_F(EmfPlusPrint, MetafileImagesDrawTheirSourceRectangleInsideTheClip) {
  // A 200 x 200 picture: red left half, blue right half.
  PlusPicture inner(200, 200);
  inner.Record(rec::kFillRects, kColor, Rects(0xFFFF0000, {{0, 0, 100, 200}}));
  inner.Record(rec::kFillRects, kColor, Rects(0xFF0000FF, {{100, 0, 100, 200}}));
  PlusPicture p(kSize, kSize);
  p.Object(1, ObjectType::kImage, EmfImageObject(inner.Emf()));
  // Its right half onto 200 x 200 pixels at (50, 50): all blue.
  p.Record(rec::kDrawImage, 1, DrawImageData(0xFFFFFFFF, {100, 0, 100, 200}, {50, 50, 200, 200}));
  // The whole picture at (300, 50), clipped to its top half.
  p.Record(rec::kSetClipRect, 0, PlusData().Floats({300, 50, 200, 100}).bytes);
  p.Record(rec::kDrawImage, 1, DrawImageData(0xFFFFFFFF, {0, 0, 200, 200}, {300, 50, 200, 200}));
  Raster r = Print(p);
  EXPECT_TRUE(r.At(60, 150).Near(0, 0, 255, 20)) << "the source's left edge is the picture's middle: " << r.At(60, 150);
  EXPECT_TRUE(r.At(240, 150).Near(0, 0, 255, 20)) << r.At(240, 150);
  int outside = 0;
  for (int x = 0; x < 300; x += 3) outside += !r.At(x, 40).IsWhite() + !r.At(x, 260).IsWhite();
  for (int y = 50; y < 250; y += 3) outside += !r.At(40, y).IsWhite() + !r.At(260, y).IsWhite();
  EXPECT_EQ(outside, 0) << "nothing of the picture outside the destination";
  EXPECT_TRUE(r.At(350, 100).Near(255, 0, 0, 20)) << r.At(350, 100);
  EXPECT_TRUE(r.At(450, 100).Near(0, 0, 255, 20)) << r.At(450, 100);
  EXPECT_TRUE(r.At(350, 200).IsWhite() && r.At(450, 200).IsWhite()) << "below the clip";
}

TEST_F(EmfPlusPrint, StringsAreClippedToTheirLayoutBoxUnlessTheFormatSaysNoClip) {
  PlusPicture p(kSize, kSize);
  p.Object(1, ObjectType::kFont, FontObject(80, 2, u"DejaVu Sans"));
  PlusBytes noClip = StringFormatObject(0, 0);
  const std::uint32_t flags = 0x4000 | 0x1000;  // no clip, no wrap
  std::memcpy(noClip.data() + 4, &flags, 4);
  p.Object(2, ObjectType::kStringFormat, noClip);
  auto text = [](std::uint32_t format, float y) {
    PlusData d;
    const std::u16string s = u"HHHHHH";
    d.U32(0xFF000000).U32(format).U32(std::uint32_t(s.size())).Floats({50, y, 100, 120});
    for (char16_t c : s) d.U16(std::uint16_t(c));
    return d.Pad().bytes;
  };
  // Six wide letters on one line in a 100-pixel box: the default format wraps
  // none of them apart (one word) and clips it at the box's right edge.
  p.Record(rec::kDrawString, 1 | kColor, text(0xFFFFFFFF, 50));
  p.Record(rec::kDrawString, 1 | kColor, text(2, 300));
  Raster r = Print(p);
  auto inkIn = [&](int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += !r.At(x, y).IsWhite();
    return n;
  };
  EXPECT_GT(inkIn(50, 50, 150, 170), 500);
  EXPECT_EQ(inkIn(152, 40, 600, 180), 0) << "clipped at the box";
  EXPECT_GT(inkIn(50, 300, 150, 420), 500);
  EXPECT_GT(inkIn(152, 300, 600, 420), 500) << "drawn past the box";
}

TEST_F(EmfPlusPrint, StrokeFillPathAndTerminalServerState) {
  PlusPicture p(kSize, kSize);
  // The pen and brush last used outline and fill the path, its figure closed.
  p.Object(1, ObjectType::kPen, PenObject(8, SolidBrushObject(0xFF000000)));
  p.Object(2, ObjectType::kBrush, SolidBrushObject(0xFF00A000));
  p.Record(rec::kDrawLines, 1, Lines({{500, 500}, {550, 500}}));
  p.Record(rec::kFillRects, 0, Rects(2, {{500, 550, 10, 10}}));
  p.Object(3, ObjectType::kPath, PathObject({{50, 50}, {250, 50}, {250, 250}, {50, 250}}, {0, 1, 1, 1}));
  p.Record(rec::kStrokeFillPath, 3, {});
  // Terminal-server clip: two rectangles, the second as differences from the first.
  PlusData clip;
  clip.U8(0x80 | 0).U8(0x01).U8(0x2C).U8(0x01).U8(0xF4).U8(0x01).U8(0x90);  // (0, 300, 500, 400)
  clip.U8(0x80 | 50).U8(0x80 | 0).U8(0x80 | 0).U8(0x00).U8(100).Pad();  // (50, 300, 500, 500)
  p.Record(rec::kSetTSClip, 0x8000 | 2, clip.bytes);
  p.Record(rec::kFillRects, kColor, Rects(0xFF0000FF, {{0, 280, 600, 240}}));
  // Terminal-server graphics: the transform goes straight to pixels, whatever page unit was set.
  p.Record(rec::kResetClip, 0, {});
  p.Record(rec::kSetPageTransform, 6, PlusData().F(1).bytes);
  PlusData graphics;
  graphics.U32(0).U32(0).U32(0).Floats({1, 0, 0, 1, 400, 0});
  p.Record(rec::kSetTSGraphics, 0, graphics.bytes);
  p.Record(rec::kFillRects, kColor, Rects(0xFFFF0000, {{0, 50, 50, 50}}));
  Raster r = Print(p);
  EXPECT_TRUE(r.At(425, 75).Near(255, 0, 0, 20)) << r.At(425, 75);
  EXPECT_TRUE(r.At(460, 110).IsWhite()) << "pixels, not millimetres";
  EXPECT_TRUE(r.At(150, 150).Near(0, 160, 0, 30)) << r.At(150, 150);
  EXPECT_TRUE(r.At(50, 150).Near(0, 0, 0, 30)) << "the closing side is stroked: " << r.At(50, 150);
  EXPECT_TRUE(r.At(20, 350).Near(0, 0, 255, 20)) << r.At(20, 350);
  EXPECT_TRUE(r.At(20, 450).IsWhite()) << "outside both clip rectangles";
  EXPECT_TRUE(r.At(100, 450).Near(0, 0, 255, 20)) << r.At(100, 450);
  EXPECT_TRUE(r.At(100, 290).IsWhite() && r.At(550, 350).IsWhite());
}

}  // namespace

namespace {

// A path gradient over the square (400, 400)-(600, 600), white at its centre
// and black at its edge, with the optional parts of `flags` (0x04 preset
// colours, 0x08 blend factors, 0x40 focus scales) from `tail`.
PlusBytes SquareGradient(std::uint32_t flags, const PlusBytes& tail) {
  PlusData d;
  d.U32(kPlusVersion).U32(3).U32(flags).U32(0).U32(0xFFFFFFFF).F(500).F(500).U32(1).U32(0xFF000000);
  d.U32(4).Floats({400, 400, 600, 400, 600, 600, 400, 600});
  return d.Bytes(tail).bytes;
}

TEST_F(EmfPlusPrint, PathGradientFocusScalesBlendFactorsAndPresetColours) {
  struct Case {
    const char* name;
    PlusBytes brush;
    int x;                     // sampled on the middle row, left of the centre
    std::uint8_t r, g, b;
  };
  const Case cases[] = {
      // The centre colour fills the boundary scaled by a half: white from 450, grey halfway to it.
      {"focus: inside", SquareGradient(0x40, PlusData().U32(2).F(0.5f).F(0.5f).bytes), 460, 255, 255, 255},
      {"focus: between", SquareGradient(0x40, PlusData().U32(2).F(0.5f).F(0.5f).bytes), 425, 128, 128, 128},
      // Full centre colour from halfway in.
      {"blend: reached", SquareGradient(0x08, PlusData().U32(3).Floats({0, 0.5f, 1}).Floats({0, 1, 1}).bytes), 460,
       255, 255, 255},
      {"blend: rising", SquareGradient(0x08, PlusData().U32(3).Floats({0, 0.5f, 1}).Floats({0, 1, 1}).bytes), 425,
       128, 128, 128},
      // Preset colours replace the centre and edge colours: red outside, blue at the centre.
      {"preset: edge", SquareGradient(0x04, PlusData().U32(2).Floats({0, 1}).U32(0xFFFF0000).U32(0xFF0000FF).bytes), 403,
       250, 0, 5},
      {"preset: centre", SquareGradient(0x04, PlusData().U32(2).Floats({0, 1}).U32(0xFFFF0000).U32(0xFF0000FF).bytes),
       499, 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlusPicture p(kSize, kSize);
    p.Object(1, ObjectType::kBrush, c.brush);
    p.Record(rec::kFillRects, 0, Rects(1, {{400, 400, 200, 200}}));
    Raster r = Print(p);
    EXPECT_TRUE(r.At(c.x, 500).Near(c.r, c.g, c.b, 25)) << r.At(c.x, 500);
  }
}

}  // namespace

namespace {

TEST_F(EmfPlusPrint, AsymmetricCompoundLinesKeepTheirSide) {
  PlusPicture p(kSize, kSize);
  PenOptions edge;
  edge.flags = 0x400;
  edge.compound = {0, 0.25f};  // a quarter of the width, on the left of the line's direction
  p.Object(1, ObjectType::kPen, PenObject(24, SolidBrushObject(0xFF000000), edge));
  p.Record(rec::kDrawLines, 1, Lines({{50, 100}, {450, 100}}));   // rightward: the band above
  p.Record(rec::kDrawLines, 1, Lines({{450, 200}, {50, 200}}));   // leftward: the band below
  p.Record(rec::kDrawRects, 1, PlusData().U32(1).Floats({100, 300, 200, 200}).bytes);  // clockwise: outside
  Raster r = Print(p);
  EXPECT_TRUE(r.At(250, 91).Near(0, 0, 0, 30)) << r.At(250, 91);
  EXPECT_TRUE(r.At(250, 100).IsWhite() && r.At(250, 109).IsWhite()) << "the centre and the right side stay clear";
  EXPECT_TRUE(r.At(250, 209).Near(0, 0, 0, 30)) << r.At(250, 209);
  EXPECT_TRUE(r.At(250, 191).IsWhite());
  EXPECT_TRUE(r.At(200, 291).Near(0, 0, 0, 30)) << r.At(200, 291);
  EXPECT_TRUE(r.At(91, 400).Near(0, 0, 0, 30)) << r.At(91, 400);
  EXPECT_TRUE(r.At(200, 309).IsWhite() && r.At(291, 400).IsWhite()) << "nothing inside the rectangle";
  EXPECT_TRUE(r.At(309, 400).Near(0, 0, 0, 30)) << r.At(309, 400);
  EXPECT_TRUE(r.At(91, 291).Near(0, 0, 0, 30)) << "the corner mitred: " << r.At(91, 291);
}

}  // namespace

namespace {

TEST_F(EmfPlusPrint, LighterDarkerAndNarrowerHatchesDrawTheirOwnStripes) {
  struct Case {
    const char* name;
    std::uint32_t style;
    bool alongRow;  // sampled along a row (else down a column)
    int stripes;    // over 160 raster pixels, 40 hatch pixels
    int width;      // of each, in raster pixels, across the row or column
  };
  const Case cases[] = {
      {"light vertical: one in four", 24, true, 10, 4},
      {"narrow vertical: one in two", 26, true, 20, 4},
      {"dark horizontal: two in four", 29, false, 10, 8},
      {"light downward diagonal: one in four", 18, true, 10, 4},
      {"wide upward diagonal: three in eight", 23, true, 5, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A quarter-size picture: four raster pixels to a hatch pixel.
    PlusPicture p(kSize / 4, kSize / 4);
    p.Object(1, ObjectType::kBrush, HatchBrushObject(c.style, 0xFF000000, 0xFFFFFF00));
    p.Record(rec::kFillRects, 0, Rects(1, {{5, 5, 50, 50}}));
    Raster r = Print(p);
    int stripes = 0, dark = 0;
    bool inStripe = false;
    for (int i = 40; i < 200; ++i) {
      const auto px = c.alongRow ? r.At(i, 100) : r.At(100, i);
      const bool ink = px.Near(0, 0, 0, 90);
      EXPECT_TRUE(ink || px.Near(255, 255, 0, 90)) << "ink or background: " << px;
      stripes += ink && !inStripe;
      dark += ink;
      inStripe = ink;
    }
    EXPECT_NEAR(stripes, c.stripes, 1);
    // The rasteriser paints every pixel a stripe touches: up to two more each.
    EXPECT_GE(dark, (c.width - 1) * c.stripes);
    EXPECT_LE(dark, (c.width + 2) * c.stripes);
    EXPECT_TRUE(r.At(230, 100).IsWhite() && r.At(100, 230).IsWhite()) << "inside the rectangle only";
  }
}

}  // namespace
