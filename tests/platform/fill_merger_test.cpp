// Opaque text backgrounds written cell by cell reach the device as one fill
// per row, and the page still shows what the calls drew one by one.
#include "platform/gdi/render/fill_merger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/gdi/gdi.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;
using lorvane::test::RendererDc;

// Draws cells and shapes through a device context whose output passes through a FillMerger into a
// RecordingDevice, then compares the recorded calls with what merging may and may not change. The
// three are chained, dc_ into merger_ into device_, so each is declared after the one it writes
// to. The merger holds calls back, so a test has to call Flush, or draw something that cannot
// join, before it reads the record.
class FillMergerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LOGFONTA lf{};
    lf.lfHeight = -20;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Sans");
    font_ = CreateFontIndirectA(&lf);
    SelectObject(dc_, font_);
    SetBkColor(dc_, RGB(255, 255, 200));
  }
  void TearDown() override {
    // A stock font takes the place of font_ first, because a GDI object must not be deleted while
    // it is selected.
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    DeleteObject(font_);
  }
  // One character in its cell, as table writers put text: the cell filled
  // with the background colour, the text clipped to it.
  void Cell(int left, int top, int width, const char* text, UINT options = ETO_OPAQUE | ETO_CLIPPED) {
    // The right and bottom edges are exclusive: Cell(10, 10, 20) covers x 10 to 29, so a cell at
    // 30 touches it with neither gap nor overlap.
    const RECT cell{left, top, left + width, top + 30};
    ExtTextOutA(dc_, left + 2, top + 2, options, &cell, text, UINT(std::strlen(text)), nullptr);
  }
  std::vector<DeviceCall::Kind> Kinds() const {
    std::vector<DeviceCall::Kind> kinds;
    for (const DeviceCall& c : device_.calls) kinds.push_back(c.kind);
    return kinds;
  }

  RecordingDevice device_;
  gdi::FillMerger merger_{device_};
  RendererDc dc_{merger_};
  HFONT font_ = nullptr;
};

using K = DeviceCall::Kind;

TEST_F(FillMergerTest, CellsOfARowBecomeOneFillBeforeTheirText) {
  SetTextAlign(dc_, TA_TOP | TA_LEFT);
  // The cells start at 10, 30, 50 and 70, and the last ends at 90, the right edge expected of the
  // joined fill.
  for (int i = 0; i < 4; ++i) Cell(10 + 20 * i, 10, 20, "x");
  EXPECT_TRUE(device_.calls.empty());  // held until the row ends
  merger_.Flush();
  // Text may move behind later fills only because each piece is clipped to its own cell, where no
  // other cell's fill reaches.
  ASSERT_EQ(Kinds(), (std::vector<K>{K::kFill, K::kGlyphs, K::kGlyphs, K::kGlyphs, K::kGlyphs}));
  EXPECT_EQ(device_.calls[0].PathBox().left, 10);
  EXPECT_EQ(device_.calls[0].PathBox().right, 90);
  EXPECT_EQ(device_.calls[0].fill.color, RGB(255, 255, 200));
  // The glyphs keep their own clips (each its cell) and their order.
  EXPECT_EQ(device_.calls[1].clip->Box().left, 10);
  EXPECT_EQ(device_.calls[4].clip->Box().left, 70);
  // Cells in a column join as well.
  device_.Clear();
  // The tops are 50, 80 and 110 and each cell is 30 high, so the column ends at 140.
  for (int i = 0; i < 3; ++i) Cell(10, 50 + 30 * i, 20, "x");
  merger_.Flush();
  ASSERT_EQ(device_.Count(K::kFill), 1u);
  EXPECT_EQ(device_.calls[0].PathBox().bottom, 50 + 90);
}

TEST_F(FillMergerTest, WhatWouldChangeThePageIsNotJoined) {
  SetTextAlign(dc_, TA_TOP | TA_LEFT);
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::vector<K> expected;
  };
  const Case cases[] = {
      {"a glyph reaching into the next cell, which covers it",
       [&] {
         // Without ETO_CLIPPED the x is not confined to its cell. Painting both fills first would
         // leave it showing where the second rectangle should cover it.
         Cell(10, 10, 20, "x", ETO_OPAQUE);
         const RECT next{14, 10, 40, 40};  // over the x drawn before
         ExtTextOutA(dc_, 16, 12, ETO_OPAQUE, &next, "y", 1, nullptr);
       },
       {K::kFill, K::kGlyphs, K::kFill, K::kGlyphs}},
      {"another colour",
       [&] {
         Cell(10, 10, 20, "x");
         SetBkColor(dc_, RGB(200, 255, 255));
         Cell(30, 10, 20, "x");
       },
       {K::kFill, K::kGlyphs, K::kFill, K::kGlyphs}},
      {"another clip",
       [&] {
         Cell(10, 10, 20, "x");
         // The second cell spans 30 to 50 but is now cut at 45, while the first was drawn without
         // that limit, so one fill under one clip cannot stand for both.
         IntersectClipRect(dc_, 0, 0, 45, 100);
         Cell(30, 10, 20, "x");
       },
       {K::kFill, K::kGlyphs, K::kFill, K::kGlyphs}},
      {"a gap between the cells",
       [&] {
         Cell(10, 10, 20, "x");
         // The first cell ends at 30, so a joined fill would also paint the column at x = 30,
         // which neither call touched.
         Cell(31, 10, 20, "x");
       },
       {K::kFill, K::kGlyphs, K::kFill, K::kGlyphs}},
      {"a line drawn between them",
       [&] {
         Cell(10, 10, 20, "x");
         MoveToEx(dc_, 0, 0, nullptr);
         // The diagonal crosses both cells: it must lie over the first background and under the
         // second, so neither fill may move past it.
         LineTo(dc_, 100, 100);
         Cell(30, 10, 20, "x");
       },
       {K::kFill, K::kGlyphs, K::kStroke, K::kFill, K::kGlyphs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Clear();
    // Colour and clip changes made by a case are undone by RestoreDC, so that each case starts
    // from the fixture's state.
    SaveDC(dc_);
    c.draw();
    merger_.Flush();
    RestoreDC(dc_, -1);
    EXPECT_EQ(Kinds(), c.expected);
  }
}

TEST_F(FillMergerTest, ALoneRectangleGoesOutAsItCame) {
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(dc_, brush);
  // With no pen there is no outline, so each shape gives a single fill and no stroke.
  SelectObject(dc_, GetStockObject(NULL_PEN));
  SetPolyFillMode(dc_, ALTERNATE);
  Rectangle(dc_, 10, 10, 50, 30);
  Ellipse(dc_, 60, 10, 90, 30);  // not a rectangle: lets the first out
  ASSERT_EQ(Kinds(), (std::vector<K>{K::kFill, K::kFill}));
  // The same rectangle drawn without a merger serves as the reference.
  RecordingDevice direct;
  RendererDc plain(direct);
  SelectObject(plain, brush);
  SelectObject(plain, GetStockObject(NULL_PEN));
  SetPolyFillMode(plain, ALTERNATE);
  Rectangle(plain, 10, 10, 50, 30);
  ASSERT_EQ(direct.calls.size(), 1u);
  const auto& ours = device_.calls[0].path.points();
  const auto& theirs = direct.calls[0].path.points();
  ASSERT_EQ(ours.size(), theirs.size());
  // Points are compared in order, so the starting corner and the direction must survive as well as
  // the shape.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].x, theirs[i].x);
    EXPECT_EQ(ours[i].y, theirs[i].y);
  }
  EXPECT_EQ(device_.calls[0].fillMode, direct.calls[0].fillMode);
  // The brush is selected in both contexts and has to leave both before it is deleted.
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  SelectObject(plain, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

}  // namespace
