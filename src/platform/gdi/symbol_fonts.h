// The symbol fonts Windows ships whose codes are pictures: what their codes
// 0x20..0xFF show, as the published Unicode equivalents, so that text set in
// one of them draws its symbols from an installed Unicode face when the font
// itself is missing.
#pragma once

#include <array>
#include <string_view>

namespace gdi {

struct DingbatFont {
  const char* name;
  std::array<char32_t, 0xE0> characters;  // codes 0x20..0xFF; 0: no equivalent
  // The character of a symbol code, 0 when it has none.
  char32_t Character(unsigned code) const { return code >= 0x20 && code <= 0xFF ? characters[code - 0x20] : 0; }
};

// Wingdings, Wingdings 2, Wingdings 3 or Webdings by face name (compared as
// font families are: case and blanks aside); null for any other face.
const DingbatFont* FindDingbatFont(std::string_view faceName);

}  // namespace gdi
