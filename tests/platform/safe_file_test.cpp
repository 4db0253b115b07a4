// Files written through a temporary file beside the target: a failure at any
// step leaves what was there before, and nothing else behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/vcl/vcl.h"

namespace fs = std::filesystem;

namespace {

class SafeFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lorvane-safe-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // Names in the folder other than the ones given.
  std::vector<std::string> Others(std::initializer_list<std::string> known) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
  }

  fs::path dir_;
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
  const fs::path target = dir_ / "fig.eps";
  Put(target, "earlier");
  {
    vcl::TSafeFileStream file(target.string());
    file.Write("new", 3);
    EXPECT_EQ(Read(target), "earlier");
    EXPECT_EQ(Others({"fig.eps"}).size(), HasUnnamedFiles(dir_) ? 0u : 1u);
    file.Commit();
  }
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

// A writer killed before its commit (no destructor runs) leaves the earlier
// file and, where files can be unnamed, nothing beside it.
TEST_F(SafeFileStreamTest, AWriterKilledWhileWritingLeavesNoTemporary) {
  if (!HasUnnamedFiles(dir_)) GTEST_SKIP() << "no unnamed files on this file system";
  const fs::path target = dir_ / "fig.eps";
  Put(target, "earlier");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* file = new vcl::TSafeFileStream(target.string());
    file->Write("half", 4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(Read(target), "earlier");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

TEST_F(SafeFileStreamTest, AnAbandonedWriteLeavesTheEarlierFileAndNoTemporary) {
  const fs::path target = dir_ / "fig.eps";
  Put(target, "earlier");
  try {
    vcl::TSafeFileStream file(target.string());
    file.Write("half", 4);
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Read(target), "earlier");
  EXPECT_TRUE(Others({"fig.eps"}).empty());
}

TEST_F(SafeFileStreamTest, ALinkKeepsPointingAtTheReplacedFile) {
  fs::create_directories(dir_ / "real");
  const fs::path real = dir_ / "real" / "fig.wmf";
  Put(real, "earlier");
  const fs::path link = dir_ / "fig.wmf";
  fs::create_symlink(real, link);
  vcl::SaveBytesToFile(link.string(), "new", 3);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), "new");
}

TEST_F(SafeFileStreamTest, TheLongestLegalNameCanBeWritten) {
  const fs::path target = dir_ / (std::string(251, 'n') + ".eps");  // 255 bytes
  vcl::SaveBytesToFile(target.string(), "x", 1);
  EXPECT_EQ(Read(target), "x");
}

TEST_F(SafeFileStreamTest, AReplacedFileKeepsItsPermissions) {
  const fs::path target = dir_ / "fig.tex";
  Put(target, "earlier");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  vcl::SaveBytesToFile(target.string(), "new", 3);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SafeFileStreamTest, ErrorsNameTheTargetAndTheReason) {
  const std::string missingFolder = (dir_ / "missing" / "fig.eps").string();
  try {
    vcl::TSafeFileStream file(missingFolder);
    FAIL() << "created a file in a missing folder";
  } catch (const vcl::EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find(missingFolder), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_THROW(vcl::TSafeFileStream file(dir_.string()), vcl::EFCreateError);
}

// A full disk, simulated by a file-size limit in a child process: the write
// fails with a message naming the file, and the earlier file stays whole;
// written behind, the failure is the job's.
TEST_F(SafeFileStreamTest, AFullDiskLeavesTheEarlierFileWhole) {
  const fs::path target = dir_ / "big.eps";
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind" : "in place");
    Put(target, "earlier");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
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
      if (failure.empty()) _exit(0);
      _exit(failure.find(target.string()) != std::string::npos && failure.find("File too large") != std::string::npos
                ? 3
                : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(Read(target), "earlier");
    EXPECT_TRUE(Others({"big.eps"}).empty());
  }
}

// ---- Written behind ----------------------------------------------------------------

// Pieces larger than one hand-over, and a header written over its placeholder
// at the end, as the WMF save does: the same bytes as written in place.
TEST_F(SafeFileStreamTest, AFileWrittenBehindHasEveryByteOnceItsJobIsDone) {
  std::string body(700 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  const fs::path target = dir_ / "fig.wmf";
  auto writeBehind = std::make_unique<vcl::TWriteBehind>();
  for (int round = 0; round < 3; ++round) {  // the later rounds take the spare temporary
    Put(target, "earlier");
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
    EXPECT_EQ(Read(target), "head" + body + "!");
  }
  writeBehind.reset();
  EXPECT_TRUE(Others({"fig.wmf"}).empty()) << "the spare temporary goes with the write-behind";
}

// A picture and its TeX file in one job: when the picture cannot be put in
// place, the TeX file is not either, and both earlier files stay.
TEST_F(SafeFileStreamTest, AJobThatFailsDropsItsLaterFiles) {
  const fs::path picture = dir_ / "stripd_fig.wmf", tex = dir_ / "fig.tex", other = dir_ / "other.eps";
  Put(tex, "earlier tex");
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
  EXPECT_EQ(Read(tex), "earlier tex");
  EXPECT_TRUE(fs::is_directory(picture / "taken"));
  // The next job is not touched by that failure.
  writeBehind->BeginJob();
  vcl::SaveBytesToFile(other.string(), "in place", 8);
  EXPECT_EQ(Read(other), "in place") << "SaveBytesToFile's caller learns at once that the file is there";
  {
    vcl::TSafeFileStream file(other.string());
    file.Write("behind", 6);
    file.Commit();
  }
  EXPECT_EQ(writeBehind->EndJob().Wait(), "");
  EXPECT_EQ(Read(other), "behind");
  writeBehind.reset();
  EXPECT_TRUE(Others({"stripd_fig.wmf", "fig.tex", "other.eps"}).empty());
}

}  // namespace
