// Font matches kept across runs: what a file gives back, and what makes it
// hold nothing (a changed fontconfig file or environment, damage).
#include "platform/gdi/font_match_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using gdi::FontFileMatch;
using gdi::FontMatchCache;

// Checks that stored font matches are believed only while everything fontconfig reads stays as it
// was. The fixture builds a small fontconfig setup in a test folder and points FONTCONFIG_FILE at
// it. Tests store through one FontMatchCache and ask another on the same path, so the answer has
// to come from the file. Find tells three results apart: no value for an unknown request, an empty
// inner value for a request known to have no match, and a match.
class FontMatchCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "fonts/sub");
    fs::create_directories(folder_ / "fccache");
    // Configuration files linked into conf.d, as distributions install them.
    fs::create_directories(folder_ / "avail");
    fs::create_directories(folder_ / "conf.d");
    for (const char* name : {"10-a.conf", "20-b.conf", "30-c.conf"}) std::ofstream(folder_ / "avail" / name) << "<fontconfig/>\n";
    // One link is relative and the next absolute, so both kinds of target have to be followed. The
    // third file stays unlinked until a later case needs it.
    fs::create_symlink("../avail/10-a.conf", folder_ / "conf.d/10-a.conf");
    fs::create_symlink(folder_ / "avail/20-b.conf", folder_ / "conf.d/20-b.conf");
    std::ofstream(folder_ / "fonts.conf") << "<fontconfig><dir>" << folder_.Sub("fonts") << "</dir><cachedir>"
                                   << folder_.Sub("fccache") << "</cachedir><include>conf.d</include></fontconfig>\n";
    env_.Set("FONTCONFIG_FILE", folder_.Sub("fonts.conf"));
  }
  // SetUp makes no folder named cache, so the first store has to create it.
  std::string File() const { return folder_.Sub("cache/font-matches"); }
  std::string Text() const { return lorvane::test::ReadText(File()); }

  // Declared before env_ and so destroyed after it: the environment object goes while the folder
  // it names still exists.
  const lorvane::test::TestFolder folder_;
  lorvane::test::ScopedEnv env_;
};

// The tab, backslash and newline are characters the file's own lines and escapes are made of, so
// they come back intact only if they are escaped.
const FontFileMatch kMatch{"/fonts/A\tB\\c.ttf", 2, {"Face One", "Face\nTwo"}};

TEST_F(FontMatchCacheTest, MatchesComeBackAsTheyWereStored) {
  // Built in pieces because a plain C string would end at the NUL. The request is 10 characters
  // long: 5, the NUL and 4.
  const std::string request = std::string("Arial") + '\0' + "400r";  // requests hold NULs
  {
    FontMatchCache cache(File());
    EXPECT_FALSE(cache.Find(request).has_value());
    cache.Remember(request, kMatch);
    cache.Remember("Nothing", std::nullopt);
  }
  FontMatchCache again(File());
  const auto found = again.Find(request);
  // The first test is for a remembered answer, the second for a match inside it.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, kMatch.path);
  EXPECT_EQ((*found)->index, 2);
  EXPECT_EQ((*found)->families, kMatch.families);
  const auto none = again.Find("Nothing");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The text before the NUL is a different request, so keys must be compared over their full
  // length.
  EXPECT_FALSE(again.Find("Arial").has_value());
}

TEST_F(FontMatchCacheTest, AnyChangeToWhatFontconfigReadsDiscardsTheFile) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The cases share one folder and run in order: the font removed is the one added just before,
  // and the cache file replaced is the one written just before.
  const Case cases[] = {
      {"a font added in a sub-folder", [&] { std::ofstream(folder_ / "fonts/sub/new.ttf") << "x"; }},
      {"a font removed", [&] { fs::remove(folder_ / "fonts/sub/new.ttf"); }},
      {"the configuration edited", [&] { std::ofstream(folder_ / "fonts.conf", std::ios::app) << "<!-- -->\n"; }},
      {"a linked configuration edited", [&] { std::ofstream(folder_ / "avail/10-a.conf", std::ios::app) << "<!-- -->\n"; }},
      {"a link to a configuration led elsewhere", [&] {
         fs::remove(folder_ / "conf.d/20-b.conf");
         // The link keeps its name and both targets stay unedited, so the change shows only in
         // where the link leads.
         fs::create_symlink(folder_ / "avail/30-c.conf", folder_ / "conf.d/20-b.conf");
       }},
      {"a configuration linked in", [&] { fs::create_symlink("../avail/30-c.conf", folder_ / "conf.d/30-c.conf"); }},
      {"a font cache written", [&] { std::ofstream(folder_ / "fccache/x.cache-9") << "x"; }},
      {"a font cache replaced as fontconfig does", [&] {
         std::ofstream(folder_ / "fccache/x.cache-9.NEW") << "y";
         fs::rename(folder_ / "fccache/x.cache-9.NEW", folder_ / "fccache/x.cache-9");
       }},
      {"the cache folder removed", [&] { fs::remove_all(folder_ / "fccache"); }},
      {"the locale changed", [&] { env_.Set("LC_ALL", "C.UTF-8"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontMatchCache(File()).Remember("Arial", kMatch);
    // Shows that the file was accepted before the change, so that the miss afterwards can only
    // come from the change. It also shows that storing works again after the previous case spoiled
    // the file.
    ASSERT_TRUE(FontMatchCache(File()).Find("Arial").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // file times move by the kernel's clock tick
    c.change();
    EXPECT_FALSE(FontMatchCache(File()).Find("Arial").has_value());
  }
}

TEST_F(FontMatchCacheTest, ADamagedFileHoldsNothing) {
  FontMatchCache(File()).Remember("Arial", kMatch);
  const std::string good = Text();
  // The first line with its newline: find gives the newline's position, and one more makes it a
  // length.
  const std::string heading = good.substr(0, good.find('\n') + 1);
  // Several texts keep the good Arial line and add one bad line after it. Arial must still be
  // missed, so a single bad line discards the whole file, not just itself.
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
    lorvane::test::WriteText(File(), text);
    FontMatchCache cache(File());
    EXPECT_FALSE(cache.Find("Arial").has_value());
    cache.Remember("Arial", kMatch);  // rewritten whole
    // A damaged file must not block later use: the cache that rejected it can still store, and a
    // new one reads the result.
    EXPECT_TRUE(FontMatchCache(File()).Find("Arial").has_value());
  }
}

}  // namespace
