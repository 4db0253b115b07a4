// The double-byte Windows code pages (932, 936, 949, 950 and Johab, 1361) as
// iconv reads and writes them, made into tables when the project is built
// (src/generators/double_byte_tables.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gdi/wintypes.h"

namespace gdi {

struct DoubleByteCodePage {
  static constexpr char16_t kNoCharacter = 0xFFFF;

  UINT codePage;
  unsigned firstTrail, lastTrail;  // the trail bytes any lead byte takes
  const char16_t* singles;         // by byte: its character, or kNoCharacter
  const std::uint8_t* leadRows;    // by byte: its row in `pairs` plus one, 0 for no lead byte
  const char16_t* pairs;           // rows of lastTrail - firstTrail + 1; kNoCharacter where none
  const char16_t* encoded;         // the characters iconv writes, in order
  const std::uint16_t* encodings;  // their bytes: one, or lead << 8 | trail
  std::size_t encodedCount;
  char32_t silentFirst, silentLast;  // characters written as no bytes at all; none when both 0

  // The character of a lead byte and a trail byte, or kNoCharacter.
  char16_t Pair(unsigned char lead, unsigned char trail) const {
    const unsigned row = leadRows[lead];
    if (row == 0 || trail < firstTrail || trail > lastTrail) return kNoCharacter;
    return pairs[(row - 1) * (lastTrail - firstTrail + 1) + (trail - firstTrail)];
  }

  // The bytes of a character, appended; false when the page lacks it.
  bool Append(char32_t c, std::string& out) const {
    if (silentLast != 0 && c >= silentFirst && c <= silentLast) return true;
    const char16_t* end = encoded + encodedCount;
    const char16_t* at = c > 0xFFFF ? end : std::lower_bound(encoded, end, char16_t(c));
    if (at == end || *at != c) return false;
    const std::uint16_t bytes = encodings[at - encoded];
    if (bytes > 0xFF) out.push_back(char(bytes >> 8));
    out.push_back(char(bytes & 0xFF));
    return true;
  }
};

// The table of a double-byte code page; nullptr for any other.
const DoubleByteCodePage* FindDoubleByteCodePage(UINT codePage);

}  // namespace gdi
