#include "platform/gdi/render/type3_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/gdi/render/page_text.h"

namespace gdi {

std::pair<const Type3Fonts::Font*, int> Type3Fonts::Code(const std::shared_ptr<const FontFace>& face, bool bold,
                                                         std::uint32_t glyph, char32_t c) {
  Face& f = faces_[{face.get(), bold}];
  auto it = f.codes.find(glyph);
  if (it == f.codes.end()) {
    if (f.fonts.empty() || made_[f.fonts.back()].glyphs.size() == kGlyphsPerFont) {
      f.fonts.push_back(made_.size());
      made_.push_back({prefix_ + std::to_string(made_.size() + 1), face, bold, {}, {}});
    }
    Font& font = made_[f.fonts.back()];
    font.glyphs.push_back(glyph);
    font.chars.push_back(c);
    it = f.codes.emplace(glyph, std::pair{f.fonts.back(), int(font.glyphs.size() - 1)}).first;
  }
  return {&made_[it->second.first], it->second.second};
}

Type3Glyph MakeType3Glyph(const FontFace& face, std::uint32_t glyph, bool bold, int decimals) {
  const int upem = face.UnitsPerEm() > 0 ? face.UnitsPerEm() : 1000;
  const double scale = Type3Fonts::kEm / upem;
  Type3Glyph g;
  g.advance = face.Advance(glyph) * scale;
  Path outline = face.Outline(glyph);
  outline.Transform(Matrix{scale, 0, 0, scale, 0, 0});
  double l = 0, b = 0, r = 0, t = 0;
  g.inked = outline.Bounds(l, b, r, t);  // y up: "top" is the lower value
  if (!g.inked) return g;
  if (bold) {
    const double half = Type3Fonts::kBoldStroke / 2;
    l -= half, b -= half, r += half, t += half;
  }
  g.left = std::floor(l), g.bottom = std::floor(b), g.right = std::ceil(r), g.top = std::ceil(t);
  const auto& pts = outline.points();
  std::size_t pi = 0;
  for (Path::Verb v : outline.verbs()) {
    const int count = Path::PointsOf(v);
    if (pi + count > pts.size()) break;
    for (int i = 0; i < count; ++i) {
      AppendNumber(g.outline, pts[pi + i].x, decimals);
      g.outline += ' ';
      AppendNumber(g.outline, pts[pi + i].y, decimals);
      g.outline += ' ';
    }
    pi += count;
    g.outline += v == Path::kMove ? "m\n" : v == Path::kLine ? "l\n" : v == Path::kCubic ? "c\n" : "h\n";
  }
  return g;
}

std::vector<char32_t> CharactersOfGlyphs(const std::u16string& text, std::size_t glyphs) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    chars.push_back(c);
  }
  if (chars.size() != glyphs) chars.assign(glyphs, 0);
  return chars;
}

std::string GlyphName(char32_t c, std::uint32_t glyph) {
  bool usable = c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  if (!usable) return "g" + std::to_string(glyph);
  char buf[16];
  std::snprintf(buf, sizeof buf, c <= 0xFFFF ? "uni%04X" : "u%05X", unsigned(c));
  return buf;
}

}  // namespace gdi
