/*
 * Looks up test files on disk, turning a missing folder into an empty result instead of an error.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>

namespace lorvane::test {

std::filesystem::path CorpusDir() {
  std::filesystem::path dir;
  // When set, the variable wins even if its folder is missing; the built-in path is not tried.
  if (const char* env = std::getenv("LORVANE_CORPUS")) dir = env;
  else dir = LORVANE_CORPUS_DIR;
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

std::vector<std::filesystem::path> CorpusFiles(const std::string& subfolder, const std::vector<std::string>& exts) {
  std::vector<std::filesystem::path> out;
  std::filesystem::path root = CorpusDir();
  if (root.empty()) return out;
  // With `ec`, a missing subfolder yields no entries instead of throwing.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root / subfolder, ec)) {
    std::string ext = e.path().extension().string();
    // `exts` must be lower case with the dot: "A.EMF" matches ".emf".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e.is_regular_file() && std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path());
  }
  // Directory iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lorvane::test
