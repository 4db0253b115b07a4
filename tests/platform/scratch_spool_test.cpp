// A recording spooled to an unnamed scratch file instead of memory: the
// picture it gives is the one recorded in memory, byte for byte and record
// for record, and the file is never seen in its folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/emf/emf_recorder.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/scratch_file.h"
#include "support/file_size_limit.h"
#include "support/metafile_bits.h"
#include "support/scratch.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvane::test::EmfBits;

class SpoolTest : public ::testing::Test {
 protected:
  bool FolderEmpty() const { return fs::is_empty(folder_.Path()); }
  std::shared_ptr<gdi::ScratchFile> Scratch() const { return lorvane::test::ScratchIn(folder_.Path().string()); }

  const lorvane::test::TestFolder folder_;
};

// Small records around records larger than the reading window, so that
// records end at, cross and outgrow its edges.
void DrawLargeAndSmall(HDC d) {
  constexpr int kWidth = 301, kHeight = 250;  // 226 kB of bits
  BITMAPINFOHEADER info{sizeof info, kWidth, kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  Bytes bits(gdi::RowStride(kWidth, 24) * kHeight);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::uint8_t(i * 13 + i / 997);
  for (int i = 0; i < 2000; ++i) {
    MoveToEx(d, i % 300, 7, nullptr);
    LineTo(d, 11, i % 200);
    if (i % 700 == 0)
      StretchDIBits(d, i / 10, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits.data(),
                    reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  }
}

HENHMETAFILE Record(const std::function<void(HDC)>& draw, std::shared_ptr<gdi::ScratchFile> spool) {
  HDC screen = GetDC(nullptr);
  const RECT frame{0, 0, 8000, 6000};
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, "Lorvane\0spool test\0");
  ReleaseDC(nullptr, screen);
  if (spool) {
    EXPECT_TRUE(gdi::SpoolEnhMetaFileRecording(dc, std::move(spool)));
  }
  draw(dc);
  return CloseEnhMetaFile(dc);
}

// Every record a walk visits, joined.
Bytes WalkedRecords(HENHMETAFILE emf) {
  Bytes joined;
  const auto take = [](HDC, HANDLETABLE*, const ENHMETARECORD* r, int, LPARAM data) {
    auto* out = reinterpret_cast<Bytes*>(data);
    const auto* p = reinterpret_cast<const std::uint8_t*>(r);
    out->insert(out->end(), p, p + r->nSize);
    return 1;
  };
  EXPECT_TRUE(EnumEnhMetaFile(nullptr, emf, take, reinterpret_cast<LPARAM>(&joined), nullptr));
  return joined;
}

TEST_F(SpoolTest, AScratchFileHoldsWhatWasWrittenUnderNoName) {
  auto scratch = Scratch();
  ASSERT_TRUE(scratch);
  Bytes expected;
  const auto append = [&](std::size_t size, std::uint8_t seed) {
    Bytes piece(size);
    for (std::size_t i = 0; i < size; ++i) piece[i] = std::uint8_t(seed + i * 31);
    scratch->Append(piece.data(), piece.size());
    expected.insert(expected.end(), piece.begin(), piece.end());
  };
  append(100, 1);
  append(70000, 2);  // past the write buffer: straight to the file
  for (int i = 0; i < 300; ++i) append(333, std::uint8_t(i));
  // Over bytes both in the file and still in the buffer.
  const Bytes patch(5000, 0xEE);
  const std::uint64_t at = expected.size() - 60000;
  scratch->WriteAt(at, patch.data(), patch.size());
  std::memcpy(expected.data() + at, patch.data(), patch.size());
  ASSERT_TRUE(scratch->Flush());
  EXPECT_EQ(scratch->Size(), expected.size());
  Bytes back(expected.size());
  ASSERT_TRUE(scratch->ReadAt(0, back.data(), back.size()));
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(FolderEmpty());

  std::uint8_t past[8];
  EXPECT_FALSE(scratch->ReadAt(expected.size() - 4, past, sizeof past));
  EXPECT_EQ(scratch->Error(), EINVAL);
  EXPECT_FALSE(scratch->ReadAt(0, past, 4)) << "the first failure is kept";

  int error = 0;
  EXPECT_FALSE(gdi::ScratchFile::Create(folder_.Sub("missing"), &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(SpoolTest, ASpooledRecordingIsTheRecordingInMemory) {
  HENHMETAFILE inMemory = Record(DrawLargeAndSmall, nullptr);
  HENHMETAFILE spooled = Record(DrawLargeAndSmall, Scratch());
  ASSERT_TRUE(inMemory);
  ASSERT_TRUE(spooled);
  EXPECT_TRUE(gdi::LookupEnhMetaFile(spooled)->spool);
  EXPECT_TRUE(gdi::LookupEnhMetaFile(spooled)->bytes.empty());
  EXPECT_TRUE(FolderEmpty());

  const Bytes bytes = EmfBits(inMemory);
  ASSERT_GT(bytes.size(), 600000u);
  EXPECT_EQ(EmfBits(spooled), bytes);
  EXPECT_EQ(WalkedRecords(spooled), bytes);

  const UINT headerSize = GetEnhMetaFileHeader(inMemory, 0, nullptr);
  ASSERT_GT(headerSize, sizeof(ENHMETAHEADER)) << "the description follows the header";
  EXPECT_EQ(GetEnhMetaFileHeader(spooled, 0, nullptr), headerSize);
  Bytes header(headerSize), spooledHeader(headerSize);
  GetEnhMetaFileHeader(inMemory, headerSize, reinterpret_cast<ENHMETAHEADER*>(header.data()));
  GetEnhMetaFileHeader(spooled, headerSize, reinterpret_cast<ENHMETAHEADER*>(spooledHeader.data()));
  EXPECT_EQ(spooledHeader, header);

  // A copy shares the file, and it lasts as long as a handle holds it.
  HENHMETAFILE copy = CopyEnhMetaFileA(spooled, nullptr);
  DeleteEnhMetaFile(spooled);
  EXPECT_EQ(EmfBits(copy), bytes);
  const fs::path written = folder_ / "copy.emf";
  EXPECT_TRUE(CopyEnhMetaFileA(copy, written.string().c_str()));
  EXPECT_EQ(fs::file_size(written), bytes.size());
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(inMemory);
}

// A full disk, simulated by a file-size limit in a child process: the
// recording gives no picture, and the file's error says why.
TEST_F(SpoolTest, AFailedWriteGivesNoPicture) {
  const std::optional<int> code = lorvane::test::ExitCodeUnderFileSizeLimit(16384, [&] {
    int error = 0;
    auto scratch = gdi::ScratchFile::Create(folder_.Path().string(), &error);
    if (!scratch) return 2;
    HENHMETAFILE emf = Record(DrawLargeAndSmall, scratch);
    return !emf && scratch->Error() == EFBIG ? 3 : 4;
  });
  ASSERT_TRUE(code) << "the child did not exit";
  EXPECT_EQ(*code, 3);
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(SpoolTest, OnlyARecordingWithoutAFileNameIsSpooled) {
  HDC screen = GetDC(nullptr);
  const std::string name = folder_.Sub("named.emf");
  HDC named = CreateEnhMetaFileA(screen, name.c_str(), nullptr, nullptr);
  EXPECT_FALSE(gdi::SpoolEnhMetaFileRecording(named, Scratch()));
  Rectangle(named, 0, 0, 10, 10);
  HENHMETAFILE emf = CloseEnhMetaFile(named);
  ASSERT_TRUE(emf);
  EXPECT_EQ(fs::file_size(name), EmfBits(emf).size());
  DeleteEnhMetaFile(emf);
  EXPECT_FALSE(gdi::SpoolEnhMetaFileRecording(screen, Scratch()));
  ReleaseDC(nullptr, screen);
}

}  // namespace
