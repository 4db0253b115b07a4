// The corpus figures saved both as WMF and as EMF: their TeX labels land in
// the same places, whichever form the figure came in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "support/corpus.h"

using namespace lorvane::test;

namespace {

namespace fs = std::filesystem;

struct Put {
  double x = 0, y = 0;
};

// The labels of a TeX file: the text of each \put's box and where it stands.
std::map<std::string, Put> Labels(const std::string& tex) {
  std::map<std::string, Put> labels;
  std::size_t at = 0;
  while ((at = tex.find("\\put(", at)) != std::string::npos) {
    const std::size_t end = tex.find('\n', at);
    const std::string line = tex.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at += 5;
    Put p;
    if (std::sscanf(line.c_str(), "\\put(%lf,%lf)", &p.x, &p.y) != 2) continue;
    const std::size_t box = line.find("\\makebox");
    if (box == std::string::npos) continue;  // the picture itself
    const std::size_t text = line.find("]{", box);
    const std::size_t open = text != std::string::npos ? text + 2 : line.find("){", box) + 2;
    labels[line.substr(open, line.rfind("}}") - open)] = p;
  }
  return labels;
}

class LatexCorpus : public EngineTest {};

TEST_F(LatexCorpus, LabelsFromWmfAndFromEmfLandTogether) {
  LORVANE_REQUIRE_CORPUS();
  // The EMF carries its writer's advances (LibreOffice laid the text out in
  // its own stand-in for the missing "LaTeX" face). The WMF's text records
  // carry none, but LibreOffice embeds the EMF in the WMF: measured in
  // Arial's metrics instead, a centred label would move by up to 2 mm.
  constexpr double kAcross = 1.0, kUpDown = 1.0;
  int compared = 0;
  for (const fs::path& emf : CorpusFiles("latex", {".emf"})) {
    fs::path wmf = emf;
    wmf.replace_extension(".wmf");
    if (!fs::exists(wmf)) continue;
    SCOPED_TRACE(emf.stem().string());
    std::map<std::string, Put> from[2];
    int i = 0;
    for (const fs::path& input : {emf, wmf}) {
      TRealMetafile picture(nullptr);
      ASSERT_TRUE(picture.LoadFromFile(input.string()));
      TProc engine(nullptr);
      const std::string tex = Path(input.filename().string() + ".tex");
      ASSERT_TRUE(engine.ConvertToFormat(&picture, tex, ofTexWmf));
      from[i++] = Labels(ReadText(tex));
    }
    ASSERT_FALSE(from[0].empty());
    ASSERT_EQ(from[0].size(), from[1].size());
    for (const auto& [text, put] : from[0]) {
      SCOPED_TRACE(text);
      ASSERT_EQ(from[1].count(text), 1u);
      const Put& other = from[1].at(text);
      EXPECT_NEAR(put.x, other.x, kAcross);
      EXPECT_NEAR(put.y, other.y, kUpDown);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
