// Signed integers as zigzag varints: small magnitudes of either sign take
// one byte, and no value more than ten. Compact paths and the PostScript
// driver's path code hold their coordinates' differences this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gdi {

constexpr std::size_t kMaxVarintBytes = 10;

// Writes the varint at `out`; returns its end.
inline char* PutVarint(char* out, long long v) {
  auto zigzag = (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
  for (; zigzag >= 0x80; zigzag >>= 7) *out++ = char(0x80 | (zigzag & 0x7F));
  *out++ = char(zigzag);
  return out;
}

inline void PutVarint(std::string& out, long long v) {
  char bytes[kMaxVarintBytes];
  out.append(bytes, PutVarint(bytes, v));
}

// Reads the varint at `at` and moves past it; false when `in` ends first.
inline bool ReadVarint(std::string_view in, std::size_t& at, long long& v) {
  std::uint64_t zigzag = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at == in.size()) return false;
    const auto byte = std::uint8_t(in[at++]);
    zigzag |= std::uint64_t(byte & 0x7F) << shift;
    if (byte < 0x80) {
      v = (long long)(zigzag >> 1) ^ -(long long)(zigzag & 1);
      return true;
    }
  }
  return false;
}

}  // namespace gdi
