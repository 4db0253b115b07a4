// TRealMetafile on the clipboard, and drawing it at natural size or stretched.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/realmeta_fixtures.h"
#include "platform/clipboard/clipboard.h"
#include "utils/RealMeta.h"

using namespace lorvane::test;
using clipboard::ClipFormat;

namespace {

// WMF parameters are stored last argument first, so the window is 1000 wide and 500 high. The
// rectangle then spans 100..900 of 1000 across and 100..400 of 500 down, that is 10 % to 90 % and
// 20 % to 80 %. The drawing tests compute their expected bounds from these fractions, so a change
// here has to be carried over to them.
Bytes SimpleWmf() {
  return WmfBuilder()
      .Record(META_SETWINDOWORG, {0, 0})
      .Record(META_SETWINDOWEXT, {500, 1000})  // y, x
      .Record(META_RECTANGLE, {400, 900, 100, 100})  // bottom, right, top, left
      .Build();
}

// The memory backend holds a format as flat bytes, so the picture is a METAFILEPICT followed
// directly by the WMF bits. The handle member is 0 because the bits behind the header take its
// place.
ClipFormat Pict(LONG mm, LONG x, LONG y, const Bytes& wmf = SimpleWmf()) {
  ClipFormat f{CF_METAFILEPICT, {}};
  Append(f.bytes, METAFILEPICT{mm, x, y, 0});
  f.bytes.insert(f.bytes.end(), wmf.begin(), wmf.end());
  return f;
}

// The frame is in 0.01 mm, so the default is a picture of 20 x 10 mm.
ClipFormat Emf(RECTL frame = {0, 0, 2000, 1000}) { return ClipFormat{CF_ENHMETAFILE, EmfBuilder(frame).Build()}; }

class ClipboardMetafileTest : public testing::Test {
 protected:
  void SetUp() override { backend_ = &clipboard::UseMemoryBackend(); }
  // The clipboard is closed again after every operation.
  void TearDown() override {
    // Opening succeeds only while nobody holds the clipboard, so a load or save that forgot to
    // close it fails its own test here. The close after it hands the next test a free clipboard.
    EXPECT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
  }
  clipboard::MemoryBackend* backend_ = nullptr;
};

}  // namespace

TEST_F(ClipboardMetafileTest, PictureSizeFromMappingModeAndExtents) {
  // Expected sizes are in 0.01 mm. MM_TEXT goes through the screen: 96 * 50800 / 1920 = 2540
  // across, but 96 * 28600 / 1080 = 2542.2 down, which is why equal extents give unequal results.
  // The fixed modes scale by their unit, for example 0.01 inch = 25.4. With two negative isotropic
  // extents the longer side becomes 1000 and the other follows the ratio: -4, -3 gives 1000, 750.
  // Modes 0 and 9 are no mapping modes and fall back to the 1000 square.
  struct Case { LONG mm, x, y; std::int32_t width, height; };
  const Case cases[] = {
      {MM_TEXT, 96, 96, 2540, 2542},    // screen of 508 x 286 mm, 1920 x 1080 pixels
      {MM_TEXT, 1920, 1080, 50800, 28600},
      {MM_LOMETRIC, 500, 300, 5000, 3000},
      {MM_HIMETRIC, 1234, -567, 1234, -567},
      {MM_LOENGLISH, 100, 50, 2540, 1270},
      {MM_LOENGLISH, 3, 1, 76, 25},     // 76.2 and 25.4, rounded
      {MM_HIENGLISH, 1000, 500, 2540, 1270},
      {MM_HIENGLISH, 1, 3, 3, 8},       // 2.54 and 7.62
      {MM_TWIPS, 1440, 720, 2540, 1270},
      {MM_ISOTROPIC, 1000, 500, 2540, 1270},
      {MM_ISOTROPIC, 10, -5, 25, -13},  // one positive extent: both scaled, floor(v + 0.5)
      {MM_ISOTROPIC, -4, -3, 1000, 750},  // an aspect ratio only
      {MM_ISOTROPIC, -3, -4, 750, 1000},
      {MM_ISOTROPIC, -4, 0, 1000, 0},
      {MM_ISOTROPIC, 0, 0, 1000, 1000},   // no ratio at all: the default square
      {MM_ANISOTROPIC, 0, 0, 1000, 1000},
      {MM_ANISOTROPIC, -2000, 1500, -2000, 1500},  // as they are
      {MM_ANISOTROPIC, 0, 7, 0, 7},
      {0, 500, 500, 1000, 1000},
      {9, 500, 500, 1000, 1000},
      {MM_LOMETRIC, 2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1},  // clamped, not wrapped
  };
  for (const Case& c : cases) {
    // Each case gets a refilled clipboard and a new instance, so no size can be left over from the
    // case before.
    backend_->Fill({Pict(c.mm, c.x, c.y)});
    TRealMetafile m;
    ASSERT_TRUE(m.LoadFromClipboard()) << c.mm;
    EXPECT_FALSE(m.GetEnhanced());
    EXPECT_NE(m.GetWinMetafile(), nullptr);
    EXPECT_EQ(m.GetMMWidth(), c.width) << "mm " << c.mm << " x " << c.x;
    EXPECT_EQ(m.GetMMHeight(), c.height) << "mm " << c.mm << " y " << c.y;
  }
}

// The order on the clipboard decides, not a preference for the enhanced form: the first two cases
// hold the same two formats and differ only in order. Text and a registered format in front of the
// picture are passed over.
TEST_F(ClipboardMetafileTest, TheFirstPictureFormatListedWins) {
  struct Case { std::vector<ClipFormat> formats; bool enhanced; };
  const Case cases[] = {
      {{Emf(), Pict(MM_HIMETRIC, 1, 1)}, true},
      {{Pict(MM_HIMETRIC, 1, 1), Emf()}, false},
      {{ClipFormat{CF_TEXT, {'a'}}, Emf()}, true},
      {{ClipFormat{CF_TEXT, {'a'}}, ClipFormat{0xC123, {}}, Pict(MM_HIMETRIC, 1, 1)}, false},
  };
  for (const Case& c : cases) {
    backend_->Fill(c.formats);
    TRealMetafile m;
    ASSERT_TRUE(m.LoadFromClipboard());
    EXPECT_EQ(m.GetEnhanced(), c.enhanced);
    // State 1 means a picture is held. Elsewhere in these tests 0 stands for an empty instance and
    // 2 for one that is walking its records.
    EXPECT_EQ(m.GetState(), 1);
  }
}

TEST_F(ClipboardMetafileTest, EmfSizeIsItsFrameWithAPositiveHeight) {
  // Top and bottom are swapped in this frame, so bottom minus top is -1000, yet the height has to
  // come out as 1000.
  backend_->Fill({Emf(RECTL{0, 1000, 2000, 0})});
  TRealMetafile m;
  ASSERT_TRUE(m.LoadFromClipboard());
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_EQ(m.GetMMWidth(), 2000);
  EXPECT_EQ(m.GetMMHeight(), 1000);
}

TEST_F(ClipboardMetafileTest, NothingUsableLeavesTheInstanceEmpty) {
  const std::vector<std::vector<ClipFormat>> cases = {
      {},
      {ClipFormat{CF_TEXT, {'a'}}},
      {Pict(MM_HIMETRIC, 1, 1, Bytes(30, 0xAB))},  // the WMF cannot be read
      {ClipFormat{CF_ENHMETAFILE, Bytes(200, 0xCD)}},
  };
  for (const auto& formats : cases) {
    TRealMetafile m;
    vcl::TMemoryStream s(EmfBuilder().Build());
    // The instance is filled first, so state 0 below proves that a failed load drops the old
    // picture. A new instance would have been empty anyway.
    ASSERT_TRUE(m.LoadFromStream(s));
    backend_->Fill(formats);
    EXPECT_FALSE(m.LoadFromClipboard());
    EXPECT_EQ(m.GetState(), 0);
    EXPECT_TRUE(OpenClipboard(nullptr)) << "the clipboard was left open";
    CloseClipboard();
  }
}

TEST_F(ClipboardMetafileTest, ClipboardHeldElsewhere) {
  backend_->Fill({Emf()});
  TRealMetafile m;
  vcl::TMemoryStream s(EmfBuilder().Build());
  ASSERT_TRUE(m.LoadFromStream(s));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The save has to be tried before the load: the failed load empties the instance, and a save
  // after it would return false for that reason alone. The test itself holds the clipboard open
  // meanwhile.
  EXPECT_FALSE(m.SaveToClipboard());
  EXPECT_FALSE(m.LoadFromClipboard());
  EXPECT_EQ(m.GetState(), 0);
  CloseClipboard();
  // The refused save has not emptied the clipboard, so the picture put there at the start is still
  // held.
  EXPECT_EQ(backend_->Held().size(), 1u);
}

TEST_F(ClipboardMetafileTest, SaveOffersOnlyTheFormHeld) {
  TRealMetafile wmf;
  // At 1440 units per inch the box of 1440 x 720 is 1 x 0.5 inch, or 2540 x 1270 in 0.01 mm. These
  // are the extents expected in the METAFILEPICT below.
  vcl::TMemoryStream s(Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440));
  ASSERT_TRUE(wmf.LoadFromStream(s));
  // The text is there to be replaced: one held format after the save shows that the earlier
  // contents were cleared and that no enhanced form was added beside the WMF.
  backend_->Fill({ClipFormat{CF_TEXT, {'a'}}});
  ASSERT_TRUE(wmf.SaveToClipboard());
  ASSERT_EQ(backend_->Held().size(), 1u);
  const ClipFormat& held = backend_->Held()[0];
  EXPECT_EQ(held.format, CF_METAFILEPICT);
  METAFILEPICT mfp;
  ASSERT_GT(held.bytes.size(), sizeof mfp);
  std::memcpy(&mfp, held.bytes.data(), sizeof mfp);
  EXPECT_EQ(mfp.mm, MM_ANISOTROPIC);
  EXPECT_EQ(mfp.xExt, 2540);
  EXPECT_EQ(mfp.yExt, 1270);
  // Behind the header come the bare WMF bits, without the placeable header the picture was loaded
  // with. The size travels in xExt and yExt instead.
  EXPECT_EQ(Bytes(held.bytes.begin() + sizeof mfp, held.bytes.end()), SimpleWmf());

  TRealMetafile back;
  ASSERT_TRUE(back.LoadFromClipboard());
  EXPECT_FALSE(back.GetEnhanced());
  EXPECT_EQ(back.GetMMWidth(), 2540);
  EXPECT_EQ(back.GetMMHeight(), 1270);
}

TEST_F(ClipboardMetafileTest, EmfRoundTrip) {
  const Bytes emf = EmfBuilder(RECTL{0, 0, 3000, 1500}).Build();
  TRealMetafile m;
  vcl::TMemoryStream s(emf);
  ASSERT_TRUE(m.LoadFromStream(s));
  ASSERT_TRUE(m.SaveToClipboard());
  ASSERT_EQ(backend_->Held().size(), 1u);
  EXPECT_EQ(backend_->Held()[0].format, CF_ENHMETAFILE);
  EXPECT_EQ(backend_->Held()[0].bytes, emf);
  // Cleared so that the size checked below can come only from the clipboard.
  m.Clear();
  ASSERT_TRUE(m.LoadFromClipboard());
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_EQ(m.GetMMWidth(), 3000);
  EXPECT_EQ(m.GetMMHeight(), 1500);
}

TEST_F(ClipboardMetafileTest, EmptyInstanceLeavesTheClipboardAlone) {
  backend_->Fill({ClipFormat{CF_TEXT, {'a'}}});
  TRealMetafile m;
  // An instance without a picture has to give up before it empties the clipboard, or the user's
  // text would be lost for nothing.
  EXPECT_FALSE(m.SaveToClipboard());
  ASSERT_EQ(backend_->Held().size(), 1u);
  EXPECT_EQ(backend_->Held()[0].format, CF_TEXT);
}

// ---- Drawing ------------------------------------------------------------------

namespace {

// What a drawing does, as the records and bounds an EMF recorder keeps of it.
Bytes Recorded(const std::function<void(vcl::TCanvas&)>& draw) {
  // The screen serves only as the reference device for resolution and size, so it can be released
  // as soon as the recording DC exists.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateEnhMetaFileA(screen, nullptr, nullptr, nullptr);
  ReleaseDC(nullptr, screen);
  vcl::TCanvas canvas(dc);
  draw(canvas);
  // Closing turns the recording DC into a metafile handle, which this function owns. The bits have
  // to be taken before that handle is deleted.
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  const Bytes bytes = EmfBits(emf);
  DeleteEnhMetaFile(emf);
  return bytes;
}

RECTL Bounds(const Bytes& emf) {
  ENHMETAHEADER h{};
  // Input shorter than a header is copied as far as it goes, and the rest stays zero.
  std::memcpy(&h, emf.data(), std::min(emf.size(), sizeof h));
  return h.rclBounds;
}

}  // namespace

TEST_F(ClipboardMetafileTest, StretchDrawOfAWmfIgnoresTheCornerOrder) {
  TRealMetafile m;
  vcl::TMemoryStream s(Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440));
  ASSERT_TRUE(m.LoadFromStream(s));
  // The target is 200 x 100 at (10, 20), so the rectangle runs from 10 + 0.1 * 200 = 30 to 10 +
  // 0.9 * 200 = 190 across, and from 20 + 0.2 * 100 = 40 to 20 + 0.8 * 100 = 100 down.
  const Bytes inOrder = Recorded([&](vcl::TCanvas& c) { m.StretchDraw(&c, RECT{10, 20, 210, 120}); });
  const RECTL b = Bounds(inOrder);
  // The picture's rectangle (100..900 of 1000, 100..400 of 500) in the 200 x 100 target.
  EXPECT_NEAR(b.left, 30, 1);
  EXPECT_NEAR(b.top, 40, 1);
  EXPECT_NEAR(b.right, 190, 1);
  EXPECT_NEAR(b.bottom, 100, 1);
  const RECT reversed[] = {{210, 20, 10, 120}, {10, 120, 210, 20}, {210, 120, 10, 20}};
  for (const RECT& r : reversed) {
    // The whole recordings are compared byte for byte, so swapped corners must neither mirror the
    // picture nor change the mapping calls it is drawn with.
    EXPECT_EQ(Recorded([&](vcl::TCanvas& c) { m.StretchDraw(&c, r); }), inOrder) << r.left << "," << r.top;
  }
}

TEST_F(ClipboardMetafileTest, DrawingLeavesTheCanvasMappingAsItWas) {
  TRealMetafile wmf, emf;
  vcl::TMemoryStream ws(Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440));
  ASSERT_TRUE(wmf.LoadFromStream(ws));
  vcl::TMemoryStream es(EmfBuilder().Struct(EMR_RECTANGLE, EMRRECTANGLE{{}, {0, 0, 50, 20}}).Build());
  ASSERT_TRUE(emf.LoadFromStream(es));
  HDC dc = CreateCompatibleDC(nullptr);
  vcl::TCanvas canvas(dc);
  // A mapping unlike the default, so that a drawing which merely resets to MM_TEXT and origin 0 is
  // caught. In MM_LOMETRIC y grows upwards, hence the negative y values below.
  SetMapMode(dc, MM_LOMETRIC);
  SetViewportOrgEx(dc, 7, 9, nullptr);
  for (TRealMetafile* m : {&wmf, &emf}) {
    m->Draw(&canvas, 10, -10);
    m->StretchDraw(&canvas, RECT{0, 0, 100, -100});
    EXPECT_EQ(GetMapMode(dc), MM_LOMETRIC);
    POINT org{};
    GetViewportOrgEx(dc, &org);
    EXPECT_EQ(org.x, 7);
    EXPECT_EQ(org.y, 9);
  }
  DeleteDC(dc);
}

TEST_F(ClipboardMetafileTest, DrawPlacesThePictureAtItsPhysicalSize) {
  TRealMetafile m;
  vcl::TMemoryStream s(Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440));  // 25.4 x 12.7 mm
  ASSERT_TRUE(m.LoadFromStream(s));
  const Bytes drawn = Recorded([&](vcl::TCanvas& c) { m.Draw(&c, 100, 50); });
  HDC screen = GetDC(nullptr);
  // Pixels per millimetre of the recorder's reference device. On a screen of 1920 pixels and 508
  // mm this is 3.78, so the picture is 96 pixels wide and its rectangle runs from 109.6 to 186.4.
  const double pxPerMmX = double(GetDeviceCaps(screen, HORZRES)) / GetDeviceCaps(screen, HORZSIZE);
  ReleaseDC(nullptr, screen);
  const RECTL b = Bounds(drawn);
  // The rectangle covers 10 % to 90 % of the picture's width.
  EXPECT_NEAR(b.left, 100 + 0.1 * 25.4 * pxPerMmX, 1.5);
  EXPECT_NEAR(b.right, 100 + 0.9 * 25.4 * pxPerMmX, 1.5);
  EXPECT_NEAR(b.top, 50 + 0.2 * 12.7 * pxPerMmX, 1.5);

  TRealMetafile empty;
  const Bytes nothing = Recorded([&](vcl::TCanvas& c) {
    empty.Draw(&c, 0, 0);
    empty.StretchDraw(&c, RECT{0, 0, 10, 10});
  });
  // An untouched recording still has its header and end record, so drawing nothing means equality
  // with that, not zero bytes.
  EXPECT_EQ(Recorded([](vcl::TCanvas&) {}), nothing);
}
