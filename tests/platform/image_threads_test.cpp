// Images encoded on the compressing threads while drawing goes on: the
// PostScript driver and the PDF device write the same bytes as with every
// image done on the drawing thread, in the order drawn, with what waits for
// the threads bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/pdf_device.h"
#include "platform/gdi/render/flate.h"
#include "platform/gdi/render/worker_threads.h"
#include "platform/spooler/postscript_device.h"
#include "support/deflate_threads.h"
#include "support/device_fixtures.h"

using namespace lorvane::test;
using gdi::Matrix;

namespace {

// ---- Values made later ------------------------------------------------------------------

// An input that counts how many of its kind are alive.
struct CountedInput {
  static inline std::atomic<int> alive{0}, most{0};
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t(1) << 20);
  CountedInput() { Note(); }
  CountedInput(const CountedInput& other) : bytes(other.bytes) { Note(); }
  ~CountedInput() { --alive; }
  static void Note() {
    const int now = ++alive;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
  }
};

TEST_F(ThreadsFor, ValuesAreTheirOwnWhateverTheOrderThreadsFinishAndInputsGoWhenUsed) {
  gdi::SetDeflateThreads(4);
  CountedInput::alive = CountedInput::most = 0;
  constexpr std::size_t kInput = std::size_t(1) << 20;
  std::vector<gdi::Later<int>> values;
  for (int i = 0; i < 40; ++i) {
    auto input = std::make_shared<CountedInput>();
    values.emplace_back(
        [i, input] {
          // Later jobs often finish first.
          std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 3000 : 200));
          return i * int(input->bytes.size() / kInput);
        },
        kInput);
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(values[std::size_t(i)].Get(), i);
  EXPECT_EQ(CountedInput::alive, 0) << "each input let go once its value was made";
  // The bound's worth waiting, and the one being handed over.
  EXPECT_LE(CountedInput::most, int(gdi::kHeldJobBytes / kInput) + 1);
}

TEST_F(ThreadsFor, WhatMakingAValueThrewComesOutOfGetAndTheNextValuesAreMade) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    gdi::SetDeflateThreads(threads);
    // Enough input to be handed over.
    gdi::Later<int> failing([]() -> int { throw std::runtime_error("no memory for the image"); },
                            gdi::kSmallestJobBytes);
    gdi::Later<int> next([] { return 7; }, gdi::kSmallestJobBytes);
    EXPECT_THROW(failing.Get(), std::runtime_error);
    EXPECT_THROW(failing.Get(), std::runtime_error) << "every time it is asked for";
    EXPECT_EQ(next.Get(), 7);
  }
}

// ---- The devices -----------------------------------------------------------------------------

gdi::Image Photo(int width, int height, int seed) {
  gdi::Image image = VariedImage(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] ^= std::uint32_t(seed * 2654435761u + i * 40503u) & 0x070707;
  return image;
}

gdi::Image Gray(int width, int height) {
  gdi::Image image = VariedImage(width, height);
  for (std::uint32_t& p : image.pixels) p = 0xFF000000u | (p & 0xFF) * 0x010101u;
  return image;
}

gdi::Image WithAlpha(gdi::Image image, std::uint32_t (*alphaOf)(std::size_t)) {
  image.hasAlpha = true;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (image.pixels[i] & 0xFFFFFF) | alphaOf(i) << 24;
  return image;
}

// What a picture's images can be: each way of writing one, in sizes that
// go whole. (Larger ones go in bands only where there are threads, by
// design: see the PostScript driver's test of the order of images.)
std::vector<gdi::Image> Images() {
  return {
      Photo(160, 120, 1),
      Gray(90, 40),
      WithAlpha(Photo(64, 48, 2), [](std::size_t i) { return std::uint32_t(i % 5 ? 255 : 0); }),  // masked
      WithAlpha(Photo(64, 48, 3), [](std::size_t i) { return std::uint32_t(i % 256); }),           // blended
      WithAlpha(Photo(30, 30, 4), [](std::size_t) { return 0u; }),                                 // invisible
      Photo(1, 1, 5),
      JpegImage(16, 8, 0x20, 0xC0, 0x40),
      Photo(200, 300, 6),  // 180 KB of samples: the largest to go whole
      Gray(800, 300),      // whole as gray, in bands had it colours: drawn here
  };
}

// Every image of Images() drawn between two fills, then 150 photographs:
// more than may wait for the threads at once.
template <class Device>
void DrawImages(Device& device) {
  int at = 0;
  for (const gdi::Image& image : Images()) {
    device.FillPath(RectPath(at, 0, at + 5, 5), WINDING, Solid(RGB(at % 256, 0, 0)), nullptr, R2_COPYPEN);
    device.DrawImage(image, Matrix{0.5, 0, 0, 0.5, double(at), 10}, nullptr);
    at += 20;
  }
  for (int i = 0; i < 150; ++i) {
    device.DrawImage(Photo(160, 120, 100 + i), Matrix{0.2, 0, 0, 0.2, double(i % 10 * 40), double(300 + i / 10 * 30)},
                     nullptr);
    device.FillPath(RectPath(i, 800, i + 1, 801), WINDING, Solid(RGB(0, i, 0)), nullptr, R2_COPYPEN);
  }
}

std::string PostScriptOf(int threads) {
  gdi::SetDeflateThreads(threads);
  // Page text set aside every 16 KiB and deflated past 64 KiB of it, so
  // that images land in pieces set aside, deflated and not, and in the last.
  spooler::PostScriptDevice device({300, 2400, 3600, 0, 0}, "images", "today", 16 << 10, 64 << 10);
  device.StartPage();
  DrawImages(device);
  device.EndPage();
  device.StartPage();
  device.DrawImage(Photo(160, 120, 9), Matrix{}, nullptr);
  return device.Document();
}

std::string PdfOf(int threads) {
  gdi::SetDeflateThreads(threads);
  vcl::TMemoryStream out;
  devices::PdfDevice device({200, 300, 300}, out);
  DrawImages(device);
  device.Finish();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

::testing::AssertionResult SameBytes(const std::string& serial, const std::string& threaded) {
  if (serial == threaded) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(serial.begin(), serial.end(), threaded.begin(), threaded.end()).first;
  return ::testing::AssertionFailure() << "they differ from byte " << at - serial.begin();
}

TEST_F(ThreadsFor, ThePostScriptOfImagesOnThreadsIsTheOneMadeOnTheDrawingThread) {
  const std::string threaded = PostScriptOf(4);
  EXPECT_TRUE(SameBytes(PostScriptOf(1), threaded));
  // Every visible image is there: the invisible one writes nothing.
  EXPECT_EQ(Count(threaded, "} Im\n"), Images().size() - 1 + 150 + 1);
}

TEST_F(ThreadsFor, ThePdfOfImagesOnThreadsIsTheOneMadeOnTheDrawingThread) {
  const std::string threaded = PdfOf(4);
  EXPECT_TRUE(SameBytes(PdfOf(1), threaded));
  EXPECT_EQ(Count(threaded, "/Subtype /Image"), Images().size() - 1 + 150 + 2) << "with two soft masks";
}

// Rows that fail as they are read fail the drawing call, not the document
// later: they are read only while they are drawn.
class FailingRows final : public gdi::ImageRows {
 public:
  explicit FailingRows(int failAt) : failAt_(failAt) { width = 160, height = 120; }
  void Read(int y, std::uint32_t* out) const override {
    if (y == failAt_) throw std::runtime_error("unreadable row");
    std::fill(out, out + width, 0xFF336699u);
  }

 private:
  int failAt_;
};

TEST_F(ThreadsFor, ARowThatCannotBeReadFailsItsDrawingCall) {
  gdi::SetDeflateThreads(4);
  spooler::PostScriptDevice postscript({300, 2400, 3600, 0, 0}, "images", "today");
  postscript.StartPage();
  EXPECT_THROW(postscript.DrawImageRows(FailingRows(60), Matrix{}, nullptr), std::runtime_error);
  vcl::TMemoryStream out;
  devices::PdfDevice pdf({200, 300, 300}, out);
  EXPECT_THROW(pdf.DrawImageRows(FailingRows(60), Matrix{}, nullptr), std::runtime_error);
}

}  // namespace
