// Rasterising PostScript with Ghostscript for tests that check what a
// printed page shows. Tests skip when gs is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/files.h"
#include "support/test_folder.h"

namespace lorvane::test {

inline bool GhostscriptAvailable() {
  static const bool available = std::system("gs --version >/dev/null 2>&1") == 0;
  return available;
}

#define LORVANE_REQUIRE_GHOSTSCRIPT() \
  do {                                \
    if (!::lorvane::test::GhostscriptAvailable()) GTEST_SKIP() << "Ghostscript (gs) not installed"; \
  } while (0)

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool Near(int R, int G, int B, int tolerance = 40) const {
    return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
  }
  bool IsWhite() const { return Near(255, 255, 255, 20); }
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    std::size_t o = (std::size_t(y) * width + x) * 3;
    return {rgb[o], rgb[o + 1], rgb[o + 2]};
  }
};

inline std::optional<Raster> ReadPpm(const std::filesystem::path& p) {
  std::string data = ReadText(p);
  // Header: four tokens (magic, width, height, maxval), '#' comments between them.
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (tokens.size() < 4 && at < data.size()) {
    char ch = data[at];
    if (ch == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(ch))) {
      ++at;
    } else {
      std::size_t start = at;
      while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      tokens.push_back(data.substr(start, at - start));
    }
  }
  ++at;  // the single whitespace after maxval
  if (tokens.size() != 4 || tokens[0] != "P6" || tokens[3] != "255") return std::nullopt;
  Raster r;
  r.width = std::atoi(tokens[1].c_str());
  r.height = std::atoi(tokens[2].c_str());
  std::size_t bytes = std::size_t(r.width) * std::size_t(r.height) * 3;
  if (r.width <= 0 || r.height <= 0 || data.size() < at + bytes) return std::nullopt;
  r.rgb.assign(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + bytes));
  return r;
}

// A passed test's scratch folder goes when it ends (rasters of every corpus
// picture add up to gigabytes); a failed test's stays to be looked at.
class ScratchCleaner : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Passed()) return;
    std::error_code ignored;
    std::filesystem::remove_all(TestFolderPath(info), ignored);
  }
};

// A fresh scratch folder per test.
inline std::filesystem::path ScratchDir() {
  static const bool cleanerAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleaner);
    return true;
  }();
  (void)cleanerAdded;
  std::filesystem::path dir = TestFolderPath(*::testing::UnitTest::GetInstance()->current_test_info());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct GsResult {
  int exitCode = -1;
  std::string messages;           // what gs printed (errors)
  std::vector<Raster> pages;      // one raster per page
};

// Runs gs on `file` at `dpi`; `options` are extra switches (e.g. -dEPSCrop).
inline GsResult RunGhostscript(const std::filesystem::path& file, int dpi, const std::string& options = "") {
  std::filesystem::path outDir = file.parent_path() / (file.filename().string() + ".pages");
  std::filesystem::remove_all(outDir);
  std::filesystem::create_directories(outDir);
  std::filesystem::path log = outDir / "gs.log";
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(dpi) + " " + options +
                    " -sOutputFile='" + (outDir / "page%d.ppm").string() + "' '" + file.string() + "' >'" +
                    log.string() + "' 2>&1";
  GsResult result;
  int status = std::system(cmd.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.messages = ReadText(log);
  for (int i = 1;; ++i) {
    std::filesystem::path page = outDir / ("page" + std::to_string(i) + ".ppm");
    if (!std::filesystem::exists(page)) break;
    if (auto r = ReadPpm(page)) result.pages.push_back(std::move(*r));
  }
  return result;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// What the EPS rewriting does to a printed file: the first line becomes the
// EPS header, line 5 the given bounding box, and the setup section from
// line 22 on (up to the first page) goes.
inline std::string RewriteAsEps(const std::string& ps, const std::string& boundingBox) {
  std::vector<std::string> lines = SplitLines(ps);
  if (lines.size() < 6) return {};
  lines[0] = "%!PS-Adobe-3.0 EPSF-3.0";
  lines[5] = "%%BoundingBox: " + boundingBox;
  std::ptrdiff_t begin = -1, end = -1;
  for (std::size_t i = 22; i < lines.size(); ++i) {
    if (lines[i].rfind("%%BeginSetup", 0) == 0) begin = std::ptrdiff_t(i);
    if (lines[i].rfind("%%EndSetup", 0) == 0) {
      end = std::ptrdiff_t(i);
      break;
    }
    if (lines[i].rfind("%%Page", 0) == 0) break;
  }
  if (begin >= 0 && end >= begin) lines.erase(lines.begin() + begin, lines.begin() + end + 1);
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace lorvane::test
