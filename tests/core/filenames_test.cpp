// File-name helpers: "/" is the only delimiter; "\" and ":" are ordinary.
#include "filenames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/vcl.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* input;
  const char* expected;  // nullptr: a range error
};

TEST(FileNames, ExtractFilePathWithoutSlash) {
  const Case cases[] = {
      {"/docs/clip.wmf", "/docs"},
      {"/clip.wmf", "/"},                      // the root stays a directory
      {"//server/share/pic.wmf", "//server/share"},
      {"docs/sub/pic", "docs/sub"},
      {"C:\\Docs\\clip.wmf", nullptr},         // backslashes are no delimiters here
      {"C:clip.wmf", nullptr},
      {"clip.wmf", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.expected)
      EXPECT_EQ(ExtractFilePathWithoutSlash(c.input), c.expected);
    else
      EXPECT_THROW(ExtractFilePathWithoutSlash(c.input), vcl::ERangeError);
  }
}

TEST(FileNames, ExtractFilePrefix) {
  const Case cases[] = {
      {"/docs/clip12.wmf", "clip"},  {"/docs/fig2a.tex", "fig2a"}, {"/docs/clip", "clip"},
      {"/docs/archive.tar.gz", "archive.tar"}, {"clip.wmf", "clip"}, {"clip007.wmf", "clip"},
      {"/old.files/pic3", "pic"},     {"/docs/12.wmf", nullptr},    {"/docs/", nullptr},
      {"2000.wmf", nullptr},          {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.expected)
      EXPECT_EQ(ExtractFilePrefix(c.input), c.expected);
    else
      EXPECT_THROW(ExtractFilePrefix(c.input), vcl::ERangeError);
  }
}

TEST(FileNames, SuggestExtAddsOnlyAMissingExtension) {
  const Case cases[] = {
      {"/x/pic", "/x/pic.eps"},
      {"/x/pic.wmf", "/x/pic.wmf"},
      {"/x.y/pic", "/x.y/pic.eps"},  // the only dot is in a directory name
      {"pic.", "pic."},
      {"/x/pic.tar\\gz", "/x/pic.tar\\gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(SuggestExt(c.input, "eps"), c.expected) << c.input;
}

TEST(FileNames, PrefixAndExtensionChanges) {
  EXPECT_EQ(PrefixFileName("/x/pic.wmf", "stripd_"), "/x/stripd_pic.wmf");
  EXPECT_EQ(PrefixFileName("fig", "stripd_"), "stripd_fig");
  EXPECT_EQ(PrefixFileName("a\\b.wmf", "stripd_"), "stripd_a\\b.wmf");
  EXPECT_EQ(ChangeFileExt("/pics/figure", ".tex"), "/pics/figure.tex");
  EXPECT_EQ(ChangeFileExt("/pics.d/a.b.wmf", ".eps"), "/pics.d/a.b.eps");
  EXPECT_EQ(ExtractFileExt("/x/pic."), ".");
  EXPECT_EQ(ExtractFileExt("/x.y/pic"), "");
}

TEST(FileNames, ExtractFirstListedFile) {
  const Case cases[] = {
      {"\"/p/a.wmf\" \"/p/b.emf\" ", "/p/a.wmf"},
      {"\"/p/no closing", "/p/no closing"},
      {"/p/*.?mf", "/p/*.?mf"},
      {"", ""},
      {"\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractFirstListedFile(c.input), c.expected) << c.input;
}

TEST(FileNames, GetFreeFileNameFillsTheFirstGap) {
  const lorvane::test::TestFolder folder;
  const std::string dir = folder.Path().string();
  EXPECT_EQ(GetFreeFileName(dir, "clip", ".tex"), dir + "/clip.tex");
  lorvane::test::WriteText(folder / "clip.tex", "x");
  lorvane::test::WriteText(folder / "clip1.tex", "x");
  EXPECT_EQ(GetFreeFileName(dir, "clip", ".tex"), dir + "/clip2.tex");
  fs::remove(dir + "/clip.tex");
  EXPECT_EQ(GetFreeFileName(dir, "clip", ".tex"), dir + "/clip.tex");
  // A folder of the candidate's name is no file and does not take the name.
  fs::create_directory(dir + "/clip.tex");
  EXPECT_EQ(GetFreeFileName(dir, "clip", ".tex"), dir + "/clip.tex");
}

TEST(FileNames, ExpandInputListQuotedForms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ExpandInputList("\"/p/a.wmf\" \"/p/b.emf\" "), (V{"/p/a.wmf", "/p/b.emf"}));
  // An unquoted name after a quoted one loses its first character.
  EXPECT_EQ(ExpandInputList("\"a.wmf\" b.wmf"), (V{"a.wmf", ".wmf"}));
  EXPECT_EQ(ExpandInputList("\"\" \"x\""), (V{"", "x"}));
  EXPECT_EQ(ExpandInputList("\"with space.wmf\""), (V{"with space.wmf"}));
}

TEST(FileNames, ExpandInputListWildcardsInSortedOrder) {
  const lorvane::test::TestFolder folder;
  const std::string dir = folder.Path().string();
  for (const char* name : {"b.wmf", "a.emf", "C.WMF", "notes.txt", "x.wmfz"})
    lorvane::test::WriteText(folder / name, "x");
  fs::create_directory(dir + "/folder.emf");
  const std::vector<std::string> expected = {dir + "/C.WMF", dir + "/a.emf",
                                             dir + "/b.wmf", dir + "/folder.emf"};
  EXPECT_EQ(ExpandInputList(dir + "/*.?mf"), expected);
  EXPECT_TRUE(ExpandInputList(dir + "/*.pdf").empty());
  // Without wildcards: the one existing name, or nothing.
  EXPECT_EQ(ExpandInputList(dir + "/b.wmf"), std::vector<std::string>{dir + "/b.wmf"});
  EXPECT_TRUE(ExpandInputList(dir + "/missing.wmf").empty());
}

}  // namespace
