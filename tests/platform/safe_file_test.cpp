// Files written through a temporary file beside the target: a failure at any
// step leaves what was there before, and nothing else behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "platform/vcl/vcl.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;

namespace {

using lorvane::test::ReadText;
using lorvane::test::WriteText;

class SafeFileStreamTest : public ::testing::Test {
 protected:
  // Names in the folder other than the ones given.
  std::vector<std::string> Others(std::initializer_list<std::string> known) const {
    return lorvane::test::FileNames(folder_.Path(), known);
  }

  const lorvane::test::TestFolder folder_;
};

// Whether the folder's file system has files without a name (O_TMPFILE):
// there a temporary shows in the folder only while it is renamed.
bool HasUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(SafeFileStreamTest, TheTargetChangesOnlyWhenCommitted) {
  const fs::path target = folder_ / "fig.eps";
  WriteText(target, "earlier");
  {
    vcl::TSafeFileStream file(target.string());
    file.Write("new", 3);
    EXPECT_EQ(ReadText(target), "earlier");
    EXPECT_EQ(Others({"fig.eps"}).size(), HasUnnamedFiles(folder_.Path()) ? 0u : 1u);
    file.Commit();
  }
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

// A writer killed before its commit (no destructor runs) leaves the earlier
// file and, where files can be unnamed, nothing beside it.
TEST_F(SafeFileStreamTest, AWriterKilledWhileWritingLeavesNoTemporary) {
  if (!HasUnnamedFiles(folder_.Path())) GTEST_SKIP() << "no unnamed files on this file system";
  const fs::path target = folder_ / "fig.eps";
  WriteText(target, "earlier");
  ASSERT_TRUE(lorvane::test::ExitCodeInChild([&] {
    auto* file = new vcl::TSafeFileStream(target.string());
    file->Write("half", 4);
    return 0;
  }));
  EXPECT_EQ(ReadText(target), "earlier");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

TEST_F(SafeFileStreamTest, AnAbandonedWriteLeavesTheEarlierFileAndNoTemporary) {
  const fs::path target = folder_ / "fig.eps";
  WriteText(target, "earlier");
  try {
    vcl::TSafeFileStream file(target.string());
    file.Write("half", 4);
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadText(target), "earlier");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

TEST_F(SafeFileStreamTest, ALinkKeepsPointingAtTheReplacedFile) {
  fs::create_directories(folder_ / "real");
  const fs::path real = folder_ / "real" / "fig.wmf";
  WriteText(real, "earlier");
  const fs::path link = folder_ / "fig.wmf";
  fs::create_symlink(real, link);
  vcl::SaveBytesToFile(link.string(), "new", 3);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(real), "new");
}

TEST_F(SafeFileStreamTest, TheLongestLegalNameCanBeWritten) {
  const fs::path target = folder_ / (std::string(251, 'n') + ".eps");  // 255 bytes
  vcl::SaveBytesToFile(target.string(), "x", 1);
  EXPECT_EQ(ReadText(target), "x");
}

TEST_F(SafeFileStreamTest, AReplacedFileKeepsItsPermissions) {
  const fs::path target = folder_ / "fig.tex";
  WriteText(target, "earlier");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  vcl::SaveBytesToFile(target.string(), "new", 3);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SafeFileStreamTest, ErrorsNameTheTargetAndTheReason) {
  const std::string missingFolder = (folder_ / "missing" / "fig.eps").string();
  try {
    vcl::TSafeFileStream file(missingFolder);
    FAIL() << "created a file in a missing folder";
  } catch (const vcl::EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find(missingFolder), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_THROW(vcl::TSafeFileStream file(folder_.Path().string()), vcl::EFCreateError);
}

// A full disk, simulated by a file-size limit in a child process: the write
// fails with a message naming the file, and the earlier file stays whole;
// written behind, the failure is the job's.
TEST_F(SafeFileStreamTest, AFullDiskLeavesTheEarlierFileWhole) {
  const fs::path target = folder_ / "big.eps";
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind" : "in place");
    WriteText(target, "earlier");
    const std::optional<int> code = lorvane::test::ExitCodeUnderFileSizeLimit(4096, [&] {
      std::string failure;
      try {
        std::optional<vcl::TWriteBehind> writeBehind;
        if (behind) writeBehind.emplace().BeginJob();
        {
          vcl::TSafeFileStream file(target.string());
          const std::string block(1024, 'x');
          for (int i = 0; i < 1024; ++i) file.Write(block.data(), std::int64_t(block.size()));
          file.Commit();
        }
        if (behind) failure = writeBehind->EndJob().Wait();
      } catch (const vcl::EWriteError& e) {
        failure = e.what();
      }
      if (failure.empty()) return 0;
      return failure.find(target.string()) != std::string::npos && failure.find("File too large") != std::string::npos
                 ? 3
                 : 4;
    });
    ASSERT_TRUE(code) << "the child did not exit";
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(ReadText(target), "earlier");
    EXPECT_TRUE(Others({"big.eps"}).empty());
  }
}

// ---- Written behind ----------------------------------------------------------------

// Pieces larger than one hand-over, and a header written over its placeholder
// at the end, as the WMF save does: the same bytes as written in place.
TEST_F(SafeFileStreamTest, AFileWrittenBehindHasEveryByteOnceItsJobIsDone) {
  std::string body(700 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  const fs::path target = folder_ / "fig.wmf";
  auto writeBehind = std::make_unique<vcl::TWriteBehind>();
  for (int round = 0; round < 3; ++round) {  // the later rounds take the spare temporary
    WriteText(target, "earlier");
    writeBehind->BeginJob();
    {
      vcl::TSafeFileStream file(target.string());
      file.Write("HEAD", 4);
      for (std::size_t at = 0; at < body.size(); at += 100000)
        file.Write(body.data() + at, std::int64_t(std::min<std::size_t>(100000, body.size() - at)));
      EXPECT_EQ(file.Position(), std::int64_t(body.size() + 4));
      const std::int64_t end = file.Position();
      file.Seek(0);
      file.Write("head", 4);
      file.Seek(end);
      file.Write("!", 1);
      EXPECT_EQ(file.Size(), std::int64_t(body.size() + 5));
      file.Commit();
    }
    EXPECT_EQ(writeBehind->EndJob().Wait(), "");
    EXPECT_EQ(ReadText(target), "head" + body + "!");
  }
  writeBehind.reset();
  EXPECT_TRUE(Others({"fig.wmf"}).empty()) << "the spare temporary goes with the write-behind";
}

// A picture and its TeX file in one job: when the picture cannot be put in
// place, the TeX file is not either, and both earlier files stay.
TEST_F(SafeFileStreamTest, AJobThatFailsDropsItsLaterFiles) {
  const fs::path picture = folder_ / "stripd_fig.wmf", tex = folder_ / "fig.tex", other = folder_ / "other.eps";
  WriteText(tex, "earlier tex");
  auto writeBehind = std::make_unique<vcl::TWriteBehind>();
  writeBehind->BeginJob();
  {
    vcl::TSafeFileStream pictureFile(picture.string());
    vcl::TSafeFileStream texFile(tex.string());
    pictureFile.Write("picture", 7);
    texFile.Write("tex", 3);
    // A folder where the picture goes: its rename cannot replace it.
    fs::create_directories(picture / "taken");
    pictureFile.Commit();
    texFile.Commit();
  }
  const std::string failure = writeBehind->EndJob().Wait();
  EXPECT_EQ(failure.rfind("Cannot write file \"" + picture.string() + "\". ", 0), 0u) << failure;
  EXPECT_EQ(ReadText(tex), "earlier tex");
  EXPECT_TRUE(fs::is_directory(picture / "taken"));
  // The next job is not touched by that failure.
  writeBehind->BeginJob();
  vcl::SaveBytesToFile(other.string(), "in place", 8);
  EXPECT_EQ(ReadText(other), "in place") << "SaveBytesToFile's caller learns at once that the file is there";
  {
    vcl::TSafeFileStream file(other.string());
    file.Write("behind", 6);
    file.Commit();
  }
  EXPECT_EQ(writeBehind->EndJob().Wait(), "");
  EXPECT_EQ(ReadText(other), "behind");
  writeBehind.reset();
  EXPECT_TRUE(Others({"stripd_fig.wmf", "fig.tex", "other.eps"}).empty());
}

}  // namespace
