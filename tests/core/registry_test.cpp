// The settings store: typed values in one readable file, atomic rewrites,
// missing values as the registry reads them, damaged files read as far as they go.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/vcl/vcl.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "\\Software\\Tamsel\\Lorvane";

class RegistryTest : public ::testing::Test {
 protected:
  std::string FileText() const { return lorvane::test::ReadText(file_); }
  void WriteFile(const std::string& text) const {
    fs::create_directories(fs::path(file_).parent_path());
    lorvane::test::WriteText(file_, text);
  }
  const lorvane::test::TestFolder folder_;
  // Two folders deep, both created on the first write.
  std::string file_ = folder_.Sub("config/sub/settings.ini");
};

TEST_F(RegistryTest, MissingKeyIsNotCreatedByOpeningWithoutCreate) {
  registry::TRegistry reg(file_);
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_THROW(reg.WriteString("X", "y"), vcl::ERegistryException);  // no key open
  EXPECT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_TRUE(registry::TRegistry(file_).OpenKey(kKey, false));
  EXPECT_TRUE(registry::TRegistry(file_).OpenKey("\\software\\TAMSEL", false));  // a parent exists too
}

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheFile) {
  const std::string tex = "\\setlength{\\unitlength}{1mm}\r\n\\put(0,0){50% = \\#wf}\r\n";
  {
    registry::TRegistry reg(file_);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("TexWmfCode", tex);
    reg.WriteString("Name=With=Equals", "v");
    reg.WriteString("Empty", "");
    reg.WriteInteger("SaveOnClipboardChange", 1);
    reg.WriteInteger("Negative", -2147483647 - 1);
    reg.WriteString("OutputFormat", "TexWmf");
    reg.WriteString("OutputFormat", "Eps");  // replaced, not added
  }
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("TexWmfCode"), tex);
  EXPECT_EQ(reg.ReadString("Name=With=Equals"), "v");
  EXPECT_TRUE(reg.ValueExists("Empty"));
  EXPECT_EQ(reg.ReadString("Empty"), "");
  EXPECT_EQ(reg.ReadInteger("SaveOnClipboardChange"), 1);
  EXPECT_EQ(reg.ReadInteger("Negative"), -2147483647 - 1);
  EXPECT_EQ(reg.ReadString("outputformat"), "Eps");  // names ignore letter case
  // Readable by a person: one value a line, backslashes as typed.
  const std::string text = FileText();
  EXPECT_NE(text.find("[Software\\Tamsel\\Lorvane]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TexWmfCode=string:\\setlength{\\unitlength}{1mm}%0D%0A\\put(0,0){50%25 = \\#wf}%0D%0A\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SaveOnClipboardChange=integer:1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("OutputFormat=string:TexWmf"), std::string::npos);
}

TEST_F(RegistryTest, MissingAndMistypedValues) {
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("Text", "5");
  reg.WriteInteger("Number", 5);
  EXPECT_EQ(reg.ReadString("Absent"), "");
  EXPECT_FALSE(reg.ValueExists("Absent"));
  EXPECT_THROW(reg.ReadInteger("Absent"), vcl::ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Text"), vcl::ERegistryException);
  EXPECT_THROW(reg.ReadString("Number"), vcl::ERegistryException);
  EXPECT_TRUE(reg.DeleteValue("Text"));
  EXPECT_FALSE(reg.ValueExists("Text"));
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestKept) {
  WriteFile(
      "Orphan=string:before any section\r\n"
      "[Software\\Tamsel\\Lorvane]\r\n"
      "FileIn=string:/home/u/*.?mf\r\n"
      "no equals sign here\r\n"
      "Bad=float:1.5\r\n"
      "Big=integer:99999999999\r\n"
      "Junk=integer:12abc\r\n"
      "SilentAutoSaves=integer:1\r\n"
      "Percent=string:100% sure %zz\r\n"
      "[unterminated section\r\n"
      "Lost=string:belongs to no readable key\r\n"
      "[Software\\Tamsel\\Lorvane]\r\n"
      "FileOut=string:/tmp\r\n"
      "\xff\xfe\x00garbage");
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("FileIn"), "/home/u/*.?mf");
  EXPECT_EQ(reg.ReadInteger("SilentAutoSaves"), 1);
  EXPECT_EQ(reg.ReadString("FileOut"), "/tmp");  // a repeated section adds to the same key
  EXPECT_EQ(reg.ReadString("Percent"), "100% sure %zz");
  for (const char* name : {"Orphan", "Bad", "Big", "Junk", "Lost"}) EXPECT_FALSE(reg.ValueExists(name)) << name;
  // A write keeps everything readable.
  reg.WriteInteger("FileOutElsewhere", 0);
  EXPECT_EQ(registry::TRegistry(file_).OpenKey(kKey, false), true);
  registry::TRegistry again(file_);
  ASSERT_TRUE(again.OpenKey(kKey, false));
  EXPECT_EQ(again.ReadString("FileIn"), "/home/u/*.?mf");
  EXPECT_EQ(again.ReadInteger("FileOutElsewhere"), 0);
}

TEST_F(RegistryTest, AValueOnADamagedLineFailsToReadAndTheFileCanBeKeptAside) {
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("FileIn", "/pics/*.emf");
  reg.WriteString("TexWmfCode", "first line\r\nsecond line");
  EXPECT_FALSE(reg.Damaged());
  const std::string whole = FileText();
  WriteFile(whole.substr(0, whole.size() - 5));  // the last line cut short
  const std::string cut = FileText();
  EXPECT_TRUE(reg.Damaged());
  EXPECT_EQ(reg.ReadString("FileIn"), "/pics/*.emf");
  EXPECT_THROW(reg.ReadString("TexWmfCode"), vcl::ERegistryException) << "not half of itself";

  WriteFile(cut + "\nJunk=integer:12abc\n");
  EXPECT_THROW(reg.ReadInteger("Junk"), vcl::ERegistryException);
  EXPECT_EQ(reg.ReadString("Missing"), "") << "a value that is only missing still reads as empty";

  const std::string copy = reg.KeepDamagedCopy();
  EXPECT_EQ(copy, file_ + ".bad");
  EXPECT_EQ(lorvane::test::ReadText(copy), FileText());
}

TEST_F(RegistryTest, AFailedWriteLeavesTheOldFileWhole) {
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("FileIn", "kept");
  const std::string before = FileText();
  // A full disk, simulated by a file-size limit, makes the write fail midway.
  {
    const lorvane::test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Holds());
    EXPECT_THROW(reg.WriteString("FileIn", std::string(64 * 1024, 'x')), vcl::ERegistryException);
  }
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(reg.ReadString("FileIn"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file_).parent_path()), fs::directory_iterator{}), 1)
      << "no temporary file is left";
}

// However long the file's name, the temporary file beside it fits.
TEST_F(RegistryTest, ALongFileNameIsWritten) {
  file_ = (folder_ / (std::string(250, 'n') + ".ini")).string();
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("FileIn", "long");
  registry::TRegistry again(file_);
  ASSERT_TRUE(again.OpenKey(kKey, false));
  EXPECT_EQ(again.ReadString("FileIn"), "long");
}

// The file is parsed once: a change that leaves its stamp (size, time,
// inode) as it was is not seen, any real change is, and so are the writes
// of another instance at once.
TEST_F(RegistryTest, TheFileIsParsedOncePerChange) {
  WriteFile("[Software\\Tamsel\\Lorvane]\nFileIn=string:first\n");
  registry::TRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("FileIn"), "first");
  const auto stamp = fs::last_write_time(file_);
  {
    std::fstream same(file_, std::ios::in | std::ios::out | std::ios::binary);
    same.seekp(std::streamoff(FileText().find("first")));
    same << "again";  // same size, in place
  }
  fs::last_write_time(file_, stamp);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reg.ReadString("FileIn"), "first");
  fs::last_write_time(file_, stamp + std::chrono::seconds(1));
  EXPECT_EQ(reg.ReadString("FileIn"), "again");
  registry::TRegistry other(file_);
  ASSERT_TRUE(other.OpenKey(kKey, false));
  other.WriteString("FileIn", "written");
  EXPECT_EQ(reg.ReadString("FileIn"), "written");
}

// Only a regular file of a few MB is settings: a FIFO, a device or a huge
// file is refused at once, named in Damage, and never written over.
TEST_F(RegistryTest, WhatIsNoSettingsFileIsRefusedAndKept) {
  const std::string fifo = folder_.Sub("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder_.Sub("huge.ini");
  {
    std::ofstream out(huge, std::ios::binary);
    out << "[Software\\Tamsel\\Lorvane]\nFileIn=string:";
    out << std::string(5 << 20, 'x') << '\n';
  }
  const auto hugeSize = fs::file_size(huge);
  for (const std::string& file : {fifo, std::string("/dev/zero"), huge}) {
    SCOPED_TRACE(file);
    registry::TRegistry reg(file);
    EXPECT_NE(reg.Refusal().find(file), std::string::npos) << reg.Refusal();
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    EXPECT_EQ(reg.ReadString("FileIn"), "");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::file_size(huge), hugeSize);
  EXPECT_NE(registry::TRegistry(huge).Refusal().find("more than 4 MB"), std::string::npos);
  EXPECT_EQ(registry::TRegistry(file_).Refusal(), "");  // absent: no damage, only defaults
}

TEST_F(RegistryTest, SettingsFileFollowsTheEnvironment) {
  lorvane::test::ScopedEnv env;
  env.Set("LORVANE_SETTINGS", file_);
  EXPECT_EQ(registry::SettingsFile(), file_);
  env.Unset("LORVANE_SETTINGS");
  env.Set("XDG_CONFIG_HOME", "/xdg/config");
  EXPECT_EQ(registry::SettingsFile(), "/xdg/config/lorvane/settings.ini");
}

}  // namespace
