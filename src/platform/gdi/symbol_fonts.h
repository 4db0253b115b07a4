// What the codes of symbol fonts stand for in Unicode, one table per font:
// Symbol, MathType's MT Extra, and the picture fonts Windows ships (Wingdings,
// Wingdings 2 and 3, Webdings). Text set in one of them draws its characters
// from an installed Unicode face when the font itself is missing.
#pragma once

#include <array>
#include <string_view>

namespace gdi {

// A Symbol code's character: the usual code point first, then one a Unicode
// font is more likely to carry (0: none).
struct SymbolCharacter {
  char16_t primary, alternate;
};
SymbolCharacter SymbolFontCharacter(unsigned code);  // {0, 0} outside 0x20..0xFF and for unused codes

// MT Extra's spacing characters; 0 for its other codes (accent pieces, arrows
// over vectors and bracket parts, placed by the equation around their own glyph
// boxes, which no Unicode face reproduces).
char32_t MtExtraCharacter(unsigned code);

// A picture font: its codes 0x20..0xFF as the published Unicode equivalents.
struct DingbatFont {
  const char* name;
  std::array<char32_t, 0xE0> characters;  // codes 0x20..0xFF; 0: no equivalent
  // The character of a symbol code, 0 when it has none.
  char32_t Character(unsigned code) const { return code >= 0x20 && code <= 0xFF ? characters[code - 0x20] : 0; }
};

// Wingdings, Wingdings 2, Wingdings 3 or Webdings by face name (compared as
// font families are: case and blanks aside); null for any other face.
const DingbatFont* FindDingbatFont(std::string_view faceName);

// A character of the same meaning for the few picture-font symbols the usual
// stand-in faces lack (Wingdings' om, from the Devanagari script, and its
// window, new in Unicode 15); 0 for any other character.
char32_t DingbatAlternate(char32_t character);

}  // namespace gdi
