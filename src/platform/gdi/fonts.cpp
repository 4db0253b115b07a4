#include "platform/gdi/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/gdi/codepage.h"
#include "platform/gdi/font_faces.h"
#include "platform/gdi/font_match_cache.h"
#include "platform/gdi/lru_cache.h"
#include "platform/gdi/symbol_fonts.h"

namespace gdi {
namespace {

// Set once fonts are looked for: fontconfig started, or our stored matches read.
std::atomic<bool> g_fontSystemStarted{false};

FcConfig* Fontconfig() {
  static FcConfig* const config = [] {
    g_fontSystemStarted = true;
    return FcInitLoadConfigAndFonts();
  }();
  return config;
}

// ---- Matching ----------------------------------------------------------------

struct FontRequest {
  std::string name;  // UTF-8, without a vertical-writing '@'
  int weight = FW_NORMAL;
  bool italic = false;
  const char* generic = "sans-serif";
  const char* lang = nullptr;
};

using MatchedFile = FontFileMatch;

const char* GenericFamily(BYTE pitchAndFamily) {
  const BYTE family = pitchAndFamily & 0xF0, pitch = pitchAndFamily & 0x03;
  if (family == FF_ROMAN) return "serif";
  if (family == FF_MODERN || pitch == FIXED_PITCH) return "monospace";
  return "sans-serif";
}

// Fonts of these character sets cover scripts Latin fonts may lack.
const char* LanguageOfCharset(BYTE charset) {
  switch (charset) {
    case SHIFTJIS_CHARSET: return "ja";
    case HANGEUL_CHARSET:
    case JOHAB_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    case HEBREW_CHARSET: return "he";
    case ARABIC_CHARSET: return "ar";
    case THAI_CHARSET: return "th";
    case GREEK_CHARSET: return "el";
    case RUSSIAN_CHARSET: return "ru";
    case VIETNAMESE_CHARSET: return "vi";
    default: return nullptr;
  }
}

// Metric-compatible stand-ins for the common Windows and PostScript faces.
const char* MetricSubstitute(std::string_view name) {
  static constexpr std::pair<const char*, const char*> kSubstitutes[] = {
      {"Arial", "Liberation Sans"},           {"Helvetica", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"}, {"Times", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},     {"Courier", "Liberation Mono"},
  };
  for (const auto& [windows, substitute] : kSubstitutes)
    if (SameFamily(name, windows)) return substitute;
  return nullptr;
}

std::optional<MatchedFile> Match(const std::vector<std::string>& families, const FontRequest& request) {
  FcConfig* config = Fontconfig();
  if (!config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  for (const std::string& family : families)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(request.weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (request.lang) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(request.lang));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!font) return std::nullopt;

  std::optional<MatchedFile> matched;
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file) {
    matched.emplace();
    matched->path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(font, FC_INDEX, 0, &matched->index);
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i)
      matched->families.emplace_back(reinterpret_cast<const char*>(family));
  }
  FcPatternDestroy(font);
  return matched;
}

bool HasFamily(const MatchedFile& file, std::string_view family) {
  return std::any_of(file.families.begin(), file.families.end(),
                     [&](const std::string& f) { return SameFamily(f, family); });
}

// A face nobody has heard of: Windows' font mapper takes what the pitch and
// family ask for, Times New Roman, Courier New or Arial, so the text is
// measured as its writer saw it. Their metric stand-ins, when installed.
std::optional<MatchedFile> WindowsMapperChoice(const FontRequest& request) {
  const std::string_view generic = request.generic;
  const char* face = generic == "serif" ? "Times New Roman" : generic == "monospace" ? "Courier New" : "Arial";
  const char* substitute = MetricSubstitute(face);
  if (auto stand = Match({substitute}, request); stand && HasFamily(*stand, substitute)) return stand;
  return std::nullopt;
}

// The installed font for a request: the named face itself, else its metric
// substitute, else what fontconfig's aliases give for the name (Carlito for
// Calibri), else the face Windows' mapper would take, else the generic family.
std::optional<MatchedFile> MatchInstalled(const FontRequest& request) {
  if (!request.name.empty()) {
    if (auto exact = Match({request.name}, request); exact && HasFamily(*exact, request.name)) return exact;
    if (const char* substitute = MetricSubstitute(request.name))
      if (auto stand = Match({substitute}, request); stand && HasFamily(*stand, substitute)) return stand;
    auto aliased = Match({request.name, request.generic}, request);
    auto generic = Match({request.generic}, request);
    const bool nameCounted = aliased && (!generic || aliased->path != generic->path || aliased->index != generic->index);
    if (nameCounted) return aliased;
    // For text of other scripts the character set decides, and fontconfig's
    // choice for the language stands.
    if (!request.lang)
      if (auto mapped = WindowsMapperChoice(request)) return mapped;
    return aliased;
  }
  return Match({request.generic}, request);
}

// Matching asks fontconfig, which is slow next to drawing; pictures use few
// faces in many sizes, and the size plays no part in the match.
std::optional<MatchedFile> MatchRequest(const FontRequest& request) {
  static auto& matches = *new LruCache<std::string, std::optional<MatchedFile>>(128);
  std::string key = request.name;
  key += '\0';
  key += std::to_string(request.weight) + (request.italic ? "i" : "r") + request.generic + '\0';
  if (request.lang) key += request.lang;
  if (const std::optional<MatchedFile>* found = matches.Find(key)) return *found;
  // Earlier runs' matches spare a run that draws text fontconfig's start.
  static FontMatchCache& stored = []() -> FontMatchCache& {
    g_fontSystemStarted = true;
    return *new FontMatchCache(FontMatchCacheFile());
  }();
  if (auto known = stored.Find(key)) return matches.Insert(key, std::move(*known));
  std::optional<MatchedFile> match = MatchInstalled(request);
  stored.Remember(key, match);
  return matches.Insert(key, std::move(match));
}

struct ChosenFace {
  std::shared_ptr<const FontFace> face;
  std::optional<MatchedFile> file;
};

ChosenFace OpenMatch(std::optional<MatchedFile> file, CharMapping mapping = CharMapping::kDirect,
                     const DingbatFont* dingbats = nullptr) {
  if (!file) return {};
  auto face = OpenFace(file->path, file->index, mapping, dingbats);
  if (!face) return {};
  return {std::move(face), std::move(file)};
}

bool CoversSymbolCharacters(const FontFace& face) {
  for (const char32_t c : {U'\u03B1', U'\u2200', U'\u222B', U'\u2202'})
    if (face.GlyphIndex(c) == 0) return false;
  return true;
}

// A symbol request that found no symbol-encoded face: the Symbol font's codes
// go through its encoding into a Unicode face that has those characters; other
// symbol fonts (Wingdings...) have no stand-in, their codes are read as Latin-1.
ChosenFace SymbolStandIn(ChosenFace chosen, const FontRequest& request) {
  if (!request.name.empty() && !SameFamily(request.name, "Symbol"))
    return OpenMatch(std::move(chosen.file), CharMapping::kLatinFold);
  if (!CoversSymbolCharacters(*chosen.face)) {
    FontRequest unicode = request;
    unicode.name = "DejaVu Sans";
    if (auto alternative = OpenMatch(MatchRequest(unicode)); alternative.face &&
                                                             CoversSymbolCharacters(*alternative.face))
      chosen = std::move(alternative);
  }
  return OpenMatch(std::move(chosen.file), CharMapping::kSymbolTable);
}

// MT Extra, when it is not installed: its codes go through its encoding into
// a Unicode face that has its characters.
ChosenFace MtExtraStandIn(ChosenFace chosen, const FontRequest& request) {
  const auto covers = [](const FontFace& face) { return face.GlyphIndex(U'\u22EF') != 0; };
  if (!covers(*chosen.face)) {
    FontRequest unicode = request;
    unicode.name = "DejaVu Sans";
    if (auto alternative = OpenMatch(MatchRequest(unicode)); alternative.face && covers(*alternative.face))
      chosen = std::move(alternative);
  }
  return OpenMatch(std::move(chosen.file), CharMapping::kMtExtraTable);
}

// Wingdings or Webdings, when it is not installed: its codes go through its
// table into the installed face that has most of its symbols.
ChosenFace DingbatStandIn(const DingbatFont& dingbats, const FontRequest& request) {
  ChosenFace best;
  int bestCovered = 0;
  for (const char* candidate : {"Symbola", "Noto Sans Symbols2", "DejaVu Sans"}) {
    FontRequest unicode = request;
    unicode.name = candidate;
    std::optional<MatchedFile> file = MatchRequest(unicode);
    if (!file || !HasFamily(*file, candidate)) continue;
    ChosenFace open = OpenMatch(std::move(file));
    if (!open.face) continue;
    int covered = 0;
    for (const char32_t c : dingbats.characters) covered += c != 0 && open.face->GlyphIndex(c) != 0;
    if (covered > bestCovered) {
      bestCovered = covered;
      best = std::move(open);
    }
  }
  if (!best.face) return {};
  return OpenMatch(std::move(best.file), CharMapping::kDingbatTable, &dingbats);
}

FontRequest RequestOf(const LOGFONTW& lf) {
  FontRequest request;
  request.name = FaceName(lf);
  if (!request.name.empty() && request.name.front() == '@') request.name.erase(0, 1);
  while (!request.name.empty() && request.name.back() == ' ') request.name.pop_back();
  while (!request.name.empty() && request.name.front() == ' ') request.name.erase(0, 1);
  request.weight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : int(std::clamp<LONG>(lf.lfWeight, 1, 1000));
  request.italic = lf.lfItalic != 0;
  request.generic = GenericFamily(lf.lfPitchAndFamily);
  request.lang = LanguageOfCharset(lf.lfCharSet);
  return request;
}

ResolvedFont Resolve(const LOGFONTW& lf) {
  const FontRequest request = RequestOf(lf);
  ChosenFace chosen = OpenMatch(MatchRequest(request));
  if (!chosen.face) {  // a broken or unscalable file: any face of the generic family
    FontRequest generic = request;
    generic.name.clear();
    chosen = OpenMatch(MatchRequest(generic));
  }
  const bool symbolRequest = lf.lfCharSet == SYMBOL_CHARSET || SameFamily(request.name, "Symbol");
  const bool mtExtraRequest = SameFamily(request.name, "MT Extra");
  const DingbatFont* dingbats = FindDingbatFont(request.name);
  if (chosen.face && dingbats && !SameFamily(chosen.face->FamilyName(), dingbats->name)) {
    if (auto standIn = DingbatStandIn(*dingbats, request); standIn.face) chosen = std::move(standIn);
  } else if (chosen.face && mtExtraRequest && !SameFamily(chosen.face->FamilyName(), "MT Extra")) {
    if (auto standIn = MtExtraStandIn(chosen, request); standIn.face) chosen = std::move(standIn);
  } else if (chosen.face && symbolRequest && !chosen.face->IsSymbol()) {
    if (auto standIn = SymbolStandIn(chosen, request); standIn.face) chosen = std::move(standIn);
  }

  ResolvedFont font;
  if (chosen.face) {
    font.face = chosen.face;
    font.synthesizeBold = request.weight >= 600 && chosen.face->WeightClass() < 600;
    font.synthesizeItalic = request.italic && !chosen.face->IsItalic();
  } else {
    font.face = TheMissingFace();
  }

  const FontFace& face = *font.face;
  const double upem = face.UnitsPerEm();
  const double cell = double(face.Ascent()) + face.Descent();
  constexpr double kDefaultCellHeight = 16;
  const double height = lf.lfHeight == 0 ? kDefaultCellHeight : double(lf.lfHeight);
  font.emSize = height < 0 ? -height : height * upem / cell;
  const double scale = font.emSize / upem;
  if (lf.lfWidth != 0 && face.AverageCharWidth() > 0)
    font.widthScale = std::fabs(double(lf.lfWidth)) / (face.AverageCharWidth() * scale);
  font.ascent = face.Ascent() * scale;
  font.descent = face.Descent() * scale;
  font.internalLeading = std::max(0.0, cell * scale - font.emSize);
  font.externalLeading = face.ExternalLeading() * scale;
  font.averageCharWidth = face.AverageCharWidth() * scale * font.widthScale;
  return font;
}

// Cache key: the LOGFONT's bytes with everything after the face name's end
// cleared, so leftovers in the name buffer do not split entries.
std::string CacheKey(const LOGFONTW& lf) {
  LOGFONTW normal = lf;
  bool ended = false;
  for (WCHAR& c : normal.lfFaceName) {
    if (ended) c = 0;
    ended = ended || c == 0;
  }
  return std::string(reinterpret_cast<const char*>(&normal), sizeof normal);
}

}  // namespace

bool SameFamily(std::string_view a, std::string_view b) {
  auto next = [](std::string_view s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i < s.size() ? std::tolower(static_cast<unsigned char>(s[i++])) : -1;
  };
  std::size_t i = 0, j = 0;
  while (true) {
    const int x = next(a, i), y = next(b, j);
    if (x != y) return false;
    if (x < 0) return true;
  }
}

std::string FaceName(const LOGFONTW& lf) {
  std::u16string name;
  for (std::size_t i = 0; i < std::size_t(LF_FACESIZE) && lf.lfFaceName[i] != 0; ++i) {
    // A name converted as symbol-set text ("Symbol" at U+F053...) is read back as its bytes.
    const char16_t c = lf.lfFaceName[i];
    name.push_back(c >= kSymbolBase + 0x20 && c <= kSymbolBase + 0xFF ? char16_t(c - kSymbolBase) : c);
  }
  return Utf16ToSystem(name);
}

double ResolvedFont::Scale() const { return face && face->UnitsPerEm() > 0 ? emSize / face->UnitsPerEm() : 0; }

ResolvedFont ResolveFont(const LOGFONTW& lf) {
  std::lock_guard lock(FontMutex());
  static auto& resolved = *new LruCache<std::string, ResolvedFont>(256);
  const std::string key = CacheKey(lf);
  if (const ResolvedFont* font = resolved.Find(key)) return *font;
  return resolved.Insert(key, Resolve(lf));
}

TextLayout LayoutText(const ResolvedFont& font, std::u16string_view text, bool glyphIndices) {
  TextLayout layout;
  if (!font.face) return layout;
  const double horizontalScale = font.Scale() * font.widthScale;
  layout.glyphs.reserve(text.size());
  layout.advances.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::uint32_t glyph = glyphIndices ? text[pos++] : font.face->GlyphIndex(NextCodePoint(text, pos));
    const double advance = font.face->Advance(glyph) * horizontalScale;
    layout.glyphs.push_back(glyph);
    layout.advances.push_back(advance);
    layout.width += advance;
  }
  return layout;
}

namespace detail {
bool FontSystemStarted() { return g_fontSystemStarted; }
}  // namespace detail

}  // namespace gdi
