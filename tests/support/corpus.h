// Access to the real-world metafile corpus that sits beside the checkout.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"  // ReadFileBytes, which the corpus tests read pictures with

namespace lorvane::test {

// The corpus folder, or empty when it is absent (LORVANE_CORPUS overrides).
std::filesystem::path CorpusDir();
// Files of one corpus subfolder with one of the given extensions, sorted.
std::vector<std::filesystem::path> CorpusFiles(const std::string& subfolder, const std::vector<std::string>& exts);

}  // namespace lorvane::test

// Skips the current test when the corpus is absent.
#define LORVANE_REQUIRE_CORPUS()                                                    \
  do {                                                                              \
    if (::lorvane::test::CorpusDir().empty()) GTEST_SKIP() << "corpus folder absent"; \
  } while (0)
