// A metafile handle's bytes, as GetEnhMetaFileBits and GetMetaFileBitsEx
// give them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace lorvane::test {

// Empty for a handle that holds nothing (a deleted one); the test fails
// when the bytes handed over are fewer than the size given first.
inline std::vector<std::uint8_t> EmfBits(HENHMETAFILE emf) {
  std::vector<std::uint8_t> b(GetEnhMetaFileBits(emf, 0, nullptr));
  if (!b.empty()) EXPECT_EQ(GetEnhMetaFileBits(emf, UINT(b.size()), b.data()), b.size());
  return b;
}

inline std::vector<std::uint8_t> WmfBits(HMETAFILE wmf) {
  std::vector<std::uint8_t> b(GetMetaFileBitsEx(wmf, 0, nullptr));
  if (!b.empty()) EXPECT_EQ(GetMetaFileBitsEx(wmf, UINT(b.size()), b.data()), b.size());
  return b;
}

}  // namespace lorvane::test
