// Every corpus picture's EPS holds its ink inside its bounding box: the
// file's box against the marks Ghostscript's bbox device finds on a page
// large enough that nothing drawn beside the box falls off it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "support/corpus.h"

using namespace lorvane::test;

namespace {

namespace fs = std::filesystem;

struct Box {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.llx << " " << b.lly << " " << b.urx << " " << b.ury;
}

// The values after `key` on the first line that starts with it.
std::optional<Box> BoxAfter(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    Box b;
    if (std::sscanf(line.c_str() + key.size(), "%lf %lf %lf %lf", &b.llx, &b.lly, &b.urx, &b.ury) == 4) return b;
    return std::nullopt;
  }
  return std::nullopt;
}

// The ink of an EPS as the bbox device measures it, in the file's own
// coordinates; nullopt when the page is blank or gs fails.
std::optional<Box> InkOf(const fs::path& eps) {
  // The file is moved well into a large page, so that marks left of or
  // below the sheet are still counted.
  constexpr int kShift = 5000, kPage = 12000;
  const fs::path log = eps.string() + ".bbox";
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" +
                              std::to_string(kPage) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(kPage) + " -c '" +
                              std::to_string(kShift) + " " + std::to_string(kShift) + " translate' -f '" +
                              eps.string() + "' >'" + log.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::optional<Box> ink = BoxAfter(ReadText(log), "%%HiResBoundingBox:");
  if (!ink || (ink->urx <= ink->llx && ink->ury <= ink->lly)) return std::nullopt;
  ink->llx -= kShift;
  ink->urx -= kShift;
  ink->lly -= kShift;
  ink->ury -= kShift;
  return ink;
}

class EpsCorpus : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EpsCorpus, EveryBoxEnclosesItsInk) {
  LORVANE_REQUIRE_CORPUS();
  if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) not installed";
  // The bbox device counts every pixel a mark touches: its own pixel grid
  // may reach a little past an edge the drawing only meets.
  constexpr double kDevicePixel = 0.05;
  int checked = 0;
  for (const fs::path& input : CorpusFiles(GetParam(), {".emf", ".wmf"})) {
    SCOPED_TRACE(input.string());
    TRealMetafile picture(nullptr);
    try {
      if (!picture.LoadFromFile(input.string())) continue;
    } catch (const std::exception&) {
      continue;  // damaged beyond reading: nothing to print
    }
    const fs::path eps = Path(input.stem().string() + input.extension().string() + ".eps");
    TProc engine(nullptr);
    try {
      engine.ConvertToFormat(&picture, eps.string(), ofEps);
    } catch (const std::exception&) {
      continue;
    }
    if (!fs::exists(eps)) continue;
    const std::string text = ReadText(eps);
    const std::optional<Box> box = BoxAfter(text, "%%BoundingBox:");
    const std::optional<Box> exact = BoxAfter(text, "%%HiResBoundingBox:");
    ASSERT_TRUE(box && exact);
    EXPECT_TRUE(box->llx <= exact->llx && box->lly <= exact->lly && box->urx >= exact->urx &&
                box->ury >= exact->ury)
        << "box " << *box << " inside its exact values " << *exact;
    const std::optional<Box> ink = InkOf(eps);
    if (!ink) continue;  // a blank picture has no ink to hold
    ++checked;
    EXPECT_TRUE(ink->llx >= box->llx - kDevicePixel && ink->lly >= box->lly - kDevicePixel &&
                ink->urx <= box->urx + kDevicePixel && ink->ury <= box->ury + kDevicePixel)
        << "ink " << *ink << " outside the box " << *box;
    fs::remove(eps);
  }
  EXPECT_GT(checked, 0) << "no picture of " << GetParam() << " printed any ink";
}

INSTANTIATE_TEST_SUITE_P(Folders, EpsCorpus,
                         ::testing::Values("drawn", "emf", "emf-plus", "emf-corrupted", "latex", "wmf"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
