// The EMF+ pictures of the corpus: each draws its diagram from its EMF+
// records; a dual picture's EMF+ drawing and GDI copy agree in size, place
// and colours; and the picture without its GDI copy draws the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi/emf/emf_records.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/emfplus/records.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/render/renderer.h"
#include "support/corpus.h"
#include "support/metafile_bits.h"
#include "support/recording_device.h"

namespace {

using namespace lorvane::test;
namespace plus = gdi::emfplus;
using Bytes = std::vector<unsigned char>;

std::vector<std::filesystem::path> EmfPlusFiles() {
  std::vector<std::filesystem::path> out;
  for (const char* folder : {"emf-plus", "emf", "latex"})
    for (const auto& file : CorpusFiles(folder, {".emf"})) {
      const Bytes b = ReadFileBytes(file);
      const std::string text(b.begin(), b.end());
      if (text.find("EMF+") != std::string::npos) out.push_back(file);
    }
  return out;
}

using Walk = lorvane::test::EmfRecordSpan;
using lorvane::test::EmfRecords;

std::span<const std::uint8_t> CommentData(const Bytes& b, const Walk& w) {
  if (w.type != EMR_GDICOMMENT || w.size < 16) return {};
  return {b.data() + w.at + 12, w.size - 12};
}

// The picture as a GDI+-only writer would have made it: the GDI records
// GDI+ skips dropped (all but those after an EmfPlusGetDC), the header's
// dual flag cleared, the EMF header's counts made right.
Bytes WithoutGdiCopy(const Bytes& b) {
  Bytes out;
  bool afterGetDc = false;
  DWORD records = 0;
  for (const Walk& w : EmfRecords(b)) {
    const auto comment = CommentData(b, w);
    bool keep = w.type == EMR_HEADER || w.type == EMR_EOF || afterGetDc;
    if (plus::IsEmfPlusComment(comment)) {
      keep = true;
      afterGetDc = false;
      plus::ForEachRecord(comment, [&](const plus::Record& r) {
        afterGetDc = r.type == plus::record::kGetDC;
        return true;
      });
    }
    if (!keep) continue;
    const std::size_t start = out.size();
    out.insert(out.end(), b.begin() + std::ptrdiff_t(w.at), b.begin() + std::ptrdiff_t(w.at + w.size));
    if (plus::IsEmfPlusComment(comment)) {
      // The EMF+ header's flags: bit 0 says "dual".
      std::uint16_t type;
      std::memcpy(&type, &out[start + 16], 2);
      if (type == plus::record::kHeader) out[start + 18] &= ~1;
    }
    ++records;
  }
  const DWORD bytes = DWORD(out.size());
  std::memcpy(&out[offsetof(ENHMETAHEADER, nBytes)], &bytes, 4);
  std::memcpy(&out[offsetof(ENHMETAHEADER, nRecords)], &records, 4);
  return out;
}

struct Drawn {
  RECTL box{0, 0, 0, 0};
  bool empty = true;
  std::set<COLORREF> colours;  // opaque solid paint, rounded to 32 levels
  std::size_t calls = 0;
};

Drawn Draw(const Bytes& bytes) {
  Drawn d;
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  EXPECT_NE(emf, nullptr);
  if (!emf) return d;
  RecordingDevice device;
  {
    RendererDc dc(device, 96);
    const RECT page{0, 0, 800, 600};
    PlayEnhMetaFile(dc.hdc(), emf, &page);
  }
  DeleteEnhMetaFile(emf);
  gdi::BoundsDevice bounds;
  auto round = [](COLORREF c) { return c & 0xE0E0E0; };
  for (const DeviceCall& call : device.calls) {
    const gdi::Region* clip = call.clip ? &*call.clip : nullptr;
    switch (call.kind) {
      case DeviceCall::kFill:
        bounds.FillPath(call.path, call.fillMode, call.fill, clip, call.rop2);
        if (call.fill.kind == gdi::Fill::kSolid && call.fill.alpha == 255) d.colours.insert(round(call.fill.color));
        break;
      case DeviceCall::kStroke:
        bounds.StrokePath(call.path, call.stroke, clip, call.rop2);
        if (call.stroke.alpha == 255) d.colours.insert(round(call.stroke.color));
        break;
      case DeviceCall::kImage: bounds.DrawImage(call.image, call.imageToDevice, clip); break;
      case DeviceCall::kGlyphs: bounds.DrawGlyphs(call.run, clip); break;
      case DeviceCall::kShading: bounds.FillShading(call.shading, clip); break;
    }
  }
  d.calls = device.calls.size();
  d.empty = bounds.Empty();
  if (!d.empty) d.box = bounds.Bounds();
  return d;
}

std::string Box(const RECTL& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

bool Near(const RECTL& a, const RECTL& b, int tolerance) {
  return std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
         std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance;
}

constexpr int kSlack = 16;  // 2 % of the 800-pixel page

class EmfPlusCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVANE_REQUIRE_CORPUS();
    files_ = EmfPlusFiles();
    if (files_.empty()) GTEST_SKIP() << "no EMF+ pictures in the corpus";
  }
  void TearDown() override { plus::SetDrawGdiCopy(false); }
  std::vector<std::filesystem::path> files_;
};

TEST_F(EmfPlusCorpus, EveryPictureDrawsItsDiagramInsideThePage) {
  for (const auto& file : files_) {
    SCOPED_TRACE(file.string());
    const Drawn d = Draw(ReadFileBytes(file));
    ASSERT_FALSE(d.empty);
    // Most of the page is covered, and little beyond it (pictures draw
    // a few pixels past their own frame).
    EXPECT_GE(d.box.left, -kSlack);
    EXPECT_GE(d.box.top, -kSlack);
    EXPECT_LE(d.box.right, 800 + kSlack);
    EXPECT_LE(d.box.bottom, 600 + kSlack);
    EXPECT_GT((d.box.right - d.box.left) * (d.box.bottom - d.box.top), 800 * 600 / 4) << Box(d.box);
  }
}

TEST_F(EmfPlusCorpus, DualPicturesDrawTheirEmfPlusRecordsAndGdiCopyAlike) {
  for (const auto& file : files_) {
    SCOPED_TRACE(file.string());
    const Bytes bytes = ReadFileBytes(file);
    const Drawn plusDrawing = Draw(bytes);
    plus::SetDrawGdiCopy(true);
    const Drawn gdiCopy = Draw(bytes);
    plus::SetDrawGdiCopy(false);
    ASSERT_FALSE(gdiCopy.empty);
    // Same size and place, to 2 % of the page.
    EXPECT_TRUE(Near(plusDrawing.box, gdiCopy.box, kSlack)) << Box(plusDrawing.box) << " against " << Box(gdiCopy.box);
    // The EMF+ drawing's opaque colours are the GDI copy's.
    std::size_t shared = 0;
    for (COLORREF c : plusDrawing.colours) shared += gdiCopy.colours.count(c);
    EXPECT_GE(shared * 10, plusDrawing.colours.size() * 8) << shared << " of " << plusDrawing.colours.size();
  }
}

TEST_F(EmfPlusCorpus, WithoutItsGdiCopyAPictureDrawsTheSame) {
  for (const auto& file : files_) {
    SCOPED_TRACE(file.string());
    const Bytes dual = ReadFileBytes(file);
    const Bytes plusOnly = WithoutGdiCopy(dual);
    ASSERT_LE(plusOnly.size(), dual.size());
    const Drawn a = Draw(dual), b = Draw(plusOnly);
    EXPECT_FALSE(b.empty);
    EXPECT_EQ(a.calls, b.calls);
    EXPECT_TRUE(Near(a.box, b.box, 0)) << Box(a.box) << " against " << Box(b.box);
  }
}

}  // namespace
