// Font matching and metrics: logical fonts are matched to installed fonts
// through fontconfig and measured with FreeType. Nothing is initialised until
// the first call, so programs that draw no text pay nothing for fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/geometry.h"
#include "platform/gdi/wintypes.h"

struct FT_FaceRec_;  // FreeType's face

namespace gdi {

// One scalable face of an installed font file. Thread-compatible; faces are
// cached and shared.
class FontFace {
 public:
  virtual ~FontFace() = default;
  virtual const std::string& FilePath() const = 0;
  virtual int FaceIndex() const = 0;
  virtual const std::string& FamilyName() const = 0;
  virtual const std::string& PostScriptName() const = 0;  // sanitised: [A-Za-z0-9-] only
  virtual int UnitsPerEm() const = 0;
  // Windows metrics in font units: ascent and descent of the cell (both positive).
  virtual int Ascent() const = 0;
  virtual int Descent() const = 0;
  virtual int ExternalLeading() const = 0;
  virtual int UnderlinePosition() const = 0;   // below the baseline: positive
  virtual int UnderlineThickness() const = 0;
  virtual int StrikeoutPosition() const = 0;   // above the baseline: positive
  virtual int StrikeoutThickness() const = 0;
  virtual int AverageCharWidth() const = 0;
  virtual bool IsSymbol() const = 0;  // a symbol-encoded font (characters mapped at U+F0xx)
  virtual int NumGlyphs() const = 0;
  virtual std::uint32_t GlyphIndex(char32_t c) const = 0;  // 0 when missing
  virtual int Advance(std::uint32_t glyph) const = 0;      // font units
  virtual Path Outline(std::uint32_t glyph) const = 0;     // font units, y up
  virtual int MaxAdvance() const { return AverageCharWidth(); }  // widest advance, font units
  virtual int WeightClass() const { return FW_NORMAL; }            // 100..900, as lfWeight
  virtual bool IsFixedPitch() const { return false; }
  virtual bool IsItalic() const { return false; }
};

// A logical font resolved against the installed fonts; lengths in the logical
// units of the LOGFONT (the DC's logical units before any transform).
struct ResolvedFont {
  std::shared_ptr<const FontFace> face;
  double emSize = 0;      // the em height: -lfHeight, or lfHeight scaled from the cell
  double widthScale = 1;  // horizontal stretch asked by lfWidth
  double ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0;
  double averageCharWidth = 0;
  bool synthesizeBold = false, synthesizeItalic = false;
  // Scale from font units to logical units (horizontal scale = scale * widthScale).
  double Scale() const;
};
ResolvedFont ResolveFont(const LOGFONTW& lf);
// Face names compare as fontconfig compares families: case and blanks aside.
bool SameFamily(std::string_view a, std::string_view b);
// The LOGFONT's face name in UTF-8, up to its terminator (or the buffer's end).
std::string FaceName(const LOGFONTW& lf);

// Glyphs and advances (logical units) of a counted string; with glyphIndices
// the string already holds glyph indices (ETO_GLYPH_INDEX).
struct TextLayout {
  std::vector<std::uint32_t> glyphs;
  std::vector<double> advances;
  double width = 0;
};
TextLayout LayoutText(const ResolvedFont& font, std::u16string_view text, bool glyphIndices = false);

namespace detail {
// Whether this process has looked for fonts: started fontconfig or read the
// stored font matches (the lazy start).
bool FontSystemStarted();
// Whether the face names the glyph "alpha", as the font layer reads names.
bool NamedAlpha(FT_FaceRec_* face, unsigned glyph);
}  // namespace detail

}  // namespace gdi
