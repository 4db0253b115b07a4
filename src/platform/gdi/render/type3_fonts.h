// Fonts made of glyph outlines (PostScript and PDF Type 3 fonts), as the
// page descriptions embed them: each face used becomes fonts of at most 256
// glyphs, assigned codes as the glyphs are first shown, and each glyph a
// procedure of its outline in a 1000-unit em. Glyph names come from the
// characters, so that text can be extracted.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gdi/fonts.h"

namespace gdi {

class Type3Fonts {
 public:
  static constexpr std::size_t kGlyphsPerFont = 256;
  // Outline coordinates are written in a 1000-unit em, as Type 1 fonts are.
  static constexpr double kEm = 1000;
  // Emboldening: the outline stroked as well as filled, 1/32 em wide.
  static constexpr double kBoldStroke = kEm / 32;

  struct Font {
    std::string name;                   // prefix and number, in the order fonts are made
    std::shared_ptr<const FontFace> face;
    bool bold = false;
    std::vector<std::uint32_t> glyphs;  // by code
    std::vector<char32_t> chars;        // by code; 0 when unknown
  };

  explicit Type3Fonts(std::string namePrefix) : prefix_(std::move(namePrefix)) {}

  // The font and code of a glyph, assigned on first use. `c` is the
  // character the glyph shows, 0 when unknown.
  std::pair<const Font*, int> Code(const std::shared_ptr<const FontFace>& face, bool bold, std::uint32_t glyph,
                                   char32_t c);

  // Every font made, in the order of their names: the same picture gives
  // the same file in every run.
  const std::deque<Font>& Made() const { return made_; }

 private:
  struct Face {
    std::vector<std::size_t> fonts;  // indexes into made_
    std::unordered_map<std::uint32_t, std::pair<std::size_t, int>> codes;  // glyph -> font, code
  };
  std::string prefix_;
  std::map<std::pair<const FontFace*, bool>, Face> faces_;
  std::deque<Font> made_;  // stable addresses: callers hold pointers to them
};

// One glyph of a font as a procedure: its advance and ink box in the
// 1000-unit em (y up), and its outline as m/l/c/h operators ("x y m\n"),
// which both page descriptions read alike, with `decimals` (0 or 1) digits.
struct Type3Glyph {
  double advance = 0;
  double left = 0, bottom = 0, right = 0, top = 0;  // whole units; all 0 when blank
  bool inked = false;
  std::string outline;
};
Type3Glyph MakeType3Glyph(const FontFace& face, std::uint32_t glyph, bool bold, int decimals = 1);

// The characters of a run, surrogate pairs joined; when they do not match
// the glyphs one to one, `glyphs` zeros (unknown).
std::vector<char32_t> CharactersOfGlyphs(const std::u16string& text, std::size_t glyphs);

// "uniXXXX" (or "uXXXXX") names are what text extraction maps back to
// characters; glyphs of unknown meaning get "g<index>".
std::string GlyphName(char32_t c, std::uint32_t glyph);

}  // namespace gdi
