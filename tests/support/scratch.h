// A scratch file for a test that spools a recording or a picture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/gdi/scratch_file.h"

namespace lorvane::test {

// A new scratch file in `folder`; the test fails, saying why, when none can
// be made there.
inline std::shared_ptr<gdi::ScratchFile> ScratchIn(const std::string& folder) {
  int error = 0;
  auto scratch = gdi::ScratchFile::Create(folder, &error);
  EXPECT_TRUE(scratch) << folder << ": " << std::strerror(error);
  return scratch;
}

}  // namespace lorvane::test
