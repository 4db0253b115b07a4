// Files written through a temporary file beside the target: a failure at any
// step leaves what was there before, and nothing else behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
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

TEST_F(SafeFileStreamTest, TheTargetChangesOnlyWhenCommitted) {
  const fs::path target = dir_ / "fig.eps";
  Put(target, "earlier");
  {
    vcl::TSafeFileStream file(target.string());
    file.Write("new", 3);
    EXPECT_EQ(Read(target), "earlier");
    EXPECT_EQ(fs::path(file.TempName()).parent_path(), dir_);
    file.Commit();
  }
  EXPECT_EQ(Read(target), "new");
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
// fails with a message naming the file, and the earlier file stays whole.
TEST_F(SafeFileStreamTest, AFullDiskLeavesTheEarlierFileWhole) {
  const fs::path target = dir_ / "big.eps";
  Put(target, "earlier");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      vcl::TSafeFileStream file(target.string());
      const std::string block(1024, 'x');
      for (int i = 0; i < 64; ++i) file.Write(block.data(), std::int64_t(block.size()));
      file.Commit();
    } catch (const vcl::EWriteError& e) {
      const bool named = std::string(e.what()).find(target.string()) != std::string::npos;
      _exit(named ? 3 : 4);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Read(target), "earlier");
  EXPECT_TRUE(Others({"big.eps"}).empty());
}

}  // namespace
