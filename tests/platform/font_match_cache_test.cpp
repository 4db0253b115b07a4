// Font matches kept across runs: what a file gives back, and what makes it
// hold nothing (a changed fontconfig file or environment, damage).
#include "platform/gdi/font_match_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using gdi::FontFileMatch;
using gdi::FontMatchCache;

class FontMatchCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lorvane-fontcache-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "fonts/sub");
    fs::create_directories(dir_ / "fccache");
    // Configuration files linked into conf.d, as distributions install them.
    fs::create_directories(dir_ / "avail");
    fs::create_directories(dir_ / "conf.d");
    for (const char* name : {"10-a.conf", "20-b.conf", "30-c.conf"}) std::ofstream(dir_ / "avail" / name) << "<fontconfig/>\n";
    fs::create_symlink("../avail/10-a.conf", dir_ / "conf.d/10-a.conf");
    fs::create_symlink(dir_ / "avail/20-b.conf", dir_ / "conf.d/20-b.conf");
    std::ofstream(dir_ / "fonts.conf") << "<fontconfig><dir>" << (dir_ / "fonts").string() << "</dir><cachedir>"
                                       << (dir_ / "fccache").string() << "</cachedir><include>conf.d</include></fontconfig>\n";
    if (const char* old = getenv("FONTCONFIG_FILE")) old_ = old;
    setenv("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) unsetenv("FONTCONFIG_FILE");
    else setenv("FONTCONFIG_FILE", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string File() const { return (dir_ / "cache/font-matches").string(); }
  std::string Text() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string old_;
};

const FontFileMatch kMatch{"/fonts/A\tB\\c.ttf", 2, {"Face One", "Face\nTwo"}};

TEST_F(FontMatchCacheTest, MatchesComeBackAsTheyWereStored) {
  const std::string request = std::string("Arial") + '\0' + "400r";  // requests hold NULs
  {
    FontMatchCache cache(File());
    EXPECT_FALSE(cache.Find(request).has_value());
    cache.Remember(request, kMatch);
    cache.Remember("Nothing", std::nullopt);
  }
  FontMatchCache again(File());
  const auto found = again.Find(request);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, kMatch.path);
  EXPECT_EQ((*found)->index, 2);
  EXPECT_EQ((*found)->families, kMatch.families);
  const auto none = again.Find("Nothing");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(again.Find("Arial").has_value());
}

TEST_F(FontMatchCacheTest, AnyChangeToWhatFontconfigReadsDiscardsTheFile) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a font added in a sub-folder", [&] { std::ofstream(dir_ / "fonts/sub/new.ttf") << "x"; }},
      {"a font removed", [&] { fs::remove(dir_ / "fonts/sub/new.ttf"); }},
      {"the configuration edited", [&] { std::ofstream(dir_ / "fonts.conf", std::ios::app) << "<!-- -->\n"; }},
      {"a linked configuration edited", [&] { std::ofstream(dir_ / "avail/10-a.conf", std::ios::app) << "<!-- -->\n"; }},
      {"a link to a configuration led elsewhere", [&] {
         fs::remove(dir_ / "conf.d/20-b.conf");
         fs::create_symlink(dir_ / "avail/30-c.conf", dir_ / "conf.d/20-b.conf");
       }},
      {"a configuration linked in", [&] { fs::create_symlink("../avail/30-c.conf", dir_ / "conf.d/30-c.conf"); }},
      {"a font cache written", [&] { std::ofstream(dir_ / "fccache/x.cache-9") << "x"; }},
      {"a font cache replaced as fontconfig does", [&] {
         std::ofstream(dir_ / "fccache/x.cache-9.NEW") << "y";
         fs::rename(dir_ / "fccache/x.cache-9.NEW", dir_ / "fccache/x.cache-9");
       }},
      {"the cache folder removed", [&] { fs::remove_all(dir_ / "fccache"); }},
      {"the locale changed", [&] { setenv("LC_ALL", "C.UTF-8", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontMatchCache(File()).Remember("Arial", kMatch);
    ASSERT_TRUE(FontMatchCache(File()).Find("Arial").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // file times move by the kernel's clock tick
    c.change();
    EXPECT_FALSE(FontMatchCache(File()).Find("Arial").has_value());
  }
  unsetenv("LC_ALL");
}

TEST_F(FontMatchCacheTest, ADamagedFileHoldsNothing) {
  FontMatchCache(File()).Remember("Arial", kMatch);
  const std::string good = Text();
  const std::string heading = good.substr(0, good.find('\n') + 1);
  const std::string damaged[] = {
      "",
      "not a cache\n",
      good.substr(0, good.size() / 2) + "\tjunk\n",
      good + "match\tArial\n",                       // a match without its file
      good + "match\tB\t/f.ttf\tseven\n",           // an index that is no number
      good + "none\tbad\\qescape\n",
      heading + "match\tArial\t/f.ttf\t0\n",        // no files listed to check
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
    FontMatchCache cache(File());
    EXPECT_FALSE(cache.Find("Arial").has_value());
    cache.Remember("Arial", kMatch);  // rewritten whole
    EXPECT_TRUE(FontMatchCache(File()).Find("Arial").has_value());
  }
}

}  // namespace
