// A metafile handle's bytes, as GetEnhMetaFileBits and GetMetaFileBitsEx
// give them, and the records in an EMF's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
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

// A whole record in an EMF's bytes: where it starts, its type and its size.
struct EmfRecordSpan {
  std::size_t at;
  DWORD type, size;
};

// The records of an EMF's bytes in order, up to the first whose size is less
// than a record's header or runs past the end.
inline std::vector<EmfRecordSpan> EmfRecords(std::span<const std::uint8_t> emf) {
  std::vector<EmfRecordSpan> out;
  for (std::size_t at = 0; at + 8 <= emf.size();) {
    DWORD type, size;
    std::memcpy(&type, emf.data() + at, 4);
    std::memcpy(&size, emf.data() + at + 4, 4);
    if (size < 8 || size > emf.size() - at) break;
    out.push_back({at, type, size});
    at += size;
  }
  return out;
}

}  // namespace lorvane::test
