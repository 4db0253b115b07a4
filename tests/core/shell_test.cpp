// The shell layer: desktop folder from the XDG user dirs, wildcard matching.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filenames.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME into a fresh folder for one test.
class FakeHome : public ::testing::Test {
 protected:
  // Creates .config up front because the stream in WriteUserDirs makes no folders and would fail
  // without a word. With XDG_CONFIG_HOME unset, the lookup has to find its file through HOME.
  void SetUp() override {
    fs::create_directories(folder_.Path() / ".config");
    env_.Set("HOME", Home());
    env_.Unset("XDG_CONFIG_HOME");
  }
  // Each call replaces the earlier text, and the temporary stream closes at the end of the
  // statement, so the file is complete before the next lookup.
  void WriteUserDirs(const std::string& text) { std::ofstream(folder_ / ".config/user-dirs.dirs") << text; }
  std::string Home() const { return folder_.Path().string(); }

 private:
  const lorvane::test::TestFolder folder_;
  lorvane::test::ScopedEnv env_;
};

TEST_F(FakeHome, DesktopFromUserDirsThenDesktopThenHome) {
  EXPECT_EQ(shell::DesktopFolder(), Home());  // nothing configured, no ~/Desktop
  fs::create_directory(Home() + "/Desktop");
  EXPECT_EQ(shell::DesktopFolder(), Home() + "/Desktop");
  fs::create_directory(Home() + "/Schreibtisch");
  // The entry wins over the ~/Desktop that still exists. Comment lines and other keys are passed
  // over, $HOME is expanded and the trailing slash is dropped.
  WriteUserDirs("# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
  EXPECT_EQ(shell::DesktopFolder(), Home() + "/Schreibtisch");
  EXPECT_EQ(SHGetSpecialFolderLocationString(0), Home() + "/Schreibtisch");
}

TEST_F(FakeHome, UnusableUserDirsEntriesFallBack) {
  fs::create_directory(Home() + "/Desktop");
  // ~/Desktop exists here, so a rejected entry must end there and not at the home folder.
  for (const char* text : {"XDG_DESKTOP_DIR=\"$HOME/missing\"\n",  // configured but absent
                           "XDG_DESKTOP_DIR=relative/path\n",     // not quoted
                           "XDG_DESKTOP_DIR=\"relative\"\n",      // neither absolute nor $HOME
                           "# XDG_DESKTOP_DIR=\"/tmp\"\n"}) {
    WriteUserDirs(text);
    EXPECT_EQ(shell::DesktopFolder(), Home() + "/Desktop") << text;
  }
}

TEST(Shell, UnknownSpecialFolderIsEmpty) { EXPECT_EQ(SHGetSpecialFolderLocationString(42), ""); }

TEST(Shell, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "?" takes exactly one character, so "*.?mf" refuses "a.mf". The pattern must cover the whole
  // name, which rules out "a.wmf.bak". Letter case is ignored, and a leading dot needs no special
  // pattern.
  const Case cases[] = {
      {"*.?mf", "a.wmf", true},     {"*.?mf", "A.EMF", true},   {"*.?mf", "a.mf", false},
      {"*.?mf", "a.wmf.bak", false}, {"fig?", "fig1", true},     {"fig?", "fig", false},
      {"*", ".hidden", true},       {"a*b*c", "aXbYc", true},   {"a*b*c", "aXbY", false},
      {"**", "", true},             {"", "x", false},           {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

}  // namespace
