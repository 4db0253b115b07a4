// Every real-world EMF of the corpus loads, walks and plays without fault;
// the deliberately broken ones are refused or played safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/owned.h"
#include "platform/gdi/render/renderer.h"
#include "support/corpus.h"
#include "support/metafile_bits.h"

namespace {

using lorvane::test::CorpusFiles;
using lorvane::test::EmfBits;
using lorvane::test::ReadFileBytes;

struct Drawing {
  gdi::BoundsDevice device;
  const gdi::Owned<HDC> dc{gdi::CreateDrawingDC(device)};
};

std::string Box(const RECTL& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

int CountProc(HDC, HANDLETABLE*, const ENHMETARECORD*, int, LPARAM data) {
  ++*reinterpret_cast<int*>(data);
  return 1;
}

// Loads, walks, copies through a recording and draws one file; false when
// the bytes were refused.
bool Exercise(const std::vector<unsigned char>& bytes, std::string& problem) {
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  if (!emf) return false;
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(emf, sizeof h, &h);
  int records = 0;
  EnumEnhMetaFile(nullptr, emf, CountProc, reinterpret_cast<LPARAM>(&records), nullptr);
  if (DWORD(records) != h.nRecords) problem = "walk saw " + std::to_string(records) + " records";

  // The copy the program makes of a picture: its frame kept, drawn in MM_HIMETRIC.
  const RECT frame{h.rclFrame.left, h.rclFrame.top, h.rclFrame.right, h.rclFrame.bottom};
  HDC rec = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  SetMapMode(rec, MM_HIMETRIC);
  const RECT rect{h.rclFrame.left, -h.rclFrame.top, h.rclFrame.right, -h.rclFrame.bottom};
  PlayEnhMetaFile(rec, emf, &rect);
  HENHMETAFILE copy = CloseEnhMetaFile(rec);
  if (!copy) problem = "copy did not close";
  // The copy is itself a valid picture.
  const std::vector<BYTE> copyBytes = EmfBits(copy);
  HENHMETAFILE reloaded = SetEnhMetaFileBits(UINT(copyBytes.size()), copyBytes.data());
  if (!reloaded) problem = "copy is not a valid EMF";

  // Drawn at the same place, the picture and its copy cover the same pixels.
  const RECT page{0, 0, 800, 600};
  Drawing original, drawnCopy;
  PlayEnhMetaFile(original.dc.get(), emf, &page);
  PlayEnhMetaFile(drawnCopy.dc.get(), reloaded, &page);
  if (original.device.Empty() != drawnCopy.device.Empty()) {
    problem = "the copy draws nothing or something else";
  } else if (!original.device.Empty()) {
    const RECTL a = original.device.Bounds(), b = drawnCopy.device.Bounds();
    if (std::abs(a.left - b.left) > 2 || std::abs(a.top - b.top) > 2 || std::abs(a.right - b.right) > 2 ||
        std::abs(a.bottom - b.bottom) > 2)
      problem = "copy drawn at " + Box(b) + ", picture at " + Box(a);
  }

  DeleteEnhMetaFile(reloaded);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(emf);
  return true;
}

void ExerciseFolder(const std::string& folder, bool mayBeRefused) {
  const auto files = CorpusFiles(folder, {".emf"});
  if (files.empty()) GTEST_SKIP() << "no files in " << folder;
  int refused = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string problem;
    const bool loaded = Exercise(ReadFileBytes(file), problem);
    if (!loaded) ++refused;
    if (!mayBeRefused) {
      EXPECT_TRUE(loaded) << "refused";
      EXPECT_EQ(problem, "");
    }
  }
  testing::Test::RecordProperty("refused", refused);
}

TEST(EmfCorpus, PlainFiles) {
  LORVANE_REQUIRE_CORPUS();
  ExerciseFolder("emf", false);
}

TEST(EmfCorpus, EmfPlusFiles) {
  LORVANE_REQUIRE_CORPUS();
  ExerciseFolder("emf-plus", false);
}

TEST(EmfCorpus, DrawnFiles) {
  LORVANE_REQUIRE_CORPUS();
  ExerciseFolder("drawn", false);
}

TEST(EmfCorpus, LatexFiles) {
  LORVANE_REQUIRE_CORPUS();
  ExerciseFolder("latex", false);
}

TEST(EmfCorpus, CorruptedFilesAreRefusedOrPlayedSafely) {
  LORVANE_REQUIRE_CORPUS();
  ExerciseFolder("emf-corrupted", true);
}

}  // namespace
