/*
 * Opens font faces and answers for their figures, glyph numbers, advances and outlines, all in
 * font units. OpenFace shares faces by key; each is a LearnedFace that answers from memory and its
 * stored file, and starts a FreeTypeFace only when neither knows the answer. What the font then
 * tells is kept in memory and written back when the face is destroyed or the process exits. One
 * process-wide recursive lock covers the FreeType calls and the learned tables. TheMissingFace
 * offers fixed figures that need no font at all.
 */
#include "platform/gdi/font_faces.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/gdi/cache_files.h"
#include "platform/gdi/face_store.h"
#include "platform/gdi/lru_cache.h"
#include "platform/gdi/symbol_fonts.h"

namespace gdi {

// Recursive because the calls nest: LearnedFace::Advance holds the lock while it calls
// FreeTypeFace::Advance, which takes it again. With a plain mutex the first such call would block
// forever.
std::recursive_mutex& FontMutex() {
  static auto& mutex = *new std::recursive_mutex;
  return mutex;
}

namespace {

// The font system's state lives as long as the process: FreeType, the faces
// and the matches are never torn down, since doing so at exit cost a
// one-file run that drew text about 50 us, for memory the system takes back.
FT_Library Library() {
  // Runs once, on first use. A failed start is remembered as null, so each later Open gives up at
  // once instead of trying again.
  static FT_Library const library = [] {
    FT_Library started = nullptr;
    return FT_Init_FreeType(&started) == 0 ? started : nullptr;
  }();
  return library;
}

// The 8-bit symbol code of a character: U+F0xx as symbol fonts are encoded,
// or the byte itself as text reaches a symbol font through A calls.
std::optional<unsigned> SymbolCode(char32_t c) {
  // U+F061 and 'a' both give 0x61, while U+0100 gives nothing, and callers then treat the
  // character as an ordinary one.
  if (c >= kSymbolBase && c <= kSymbolBase + 0xFF) return unsigned(c - kSymbolBase);
  if (c <= 0xFF) return unsigned(c);
  return std::nullopt;
}

unsigned BigEndian16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

// Keeps letters, digits and hyphens only: "Some Font-Bold" becomes "SomeFont-Bold". The cast
// matters because isalnum is undefined for a negative char. The result can be empty, which the
// constructor of FreeTypeFace deals with.
std::string SanitisedPostScriptName(std::string_view raw) {
  std::string name;
  for (const char c : raw)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') name.push_back(c);
  return name;
}

// A face read live from FreeType. The const queries still change the FT_Face beneath them (its
// selected character map and its one glyph slot), so GlyphIndex, Advance and Outline take the
// lock.
class FreeTypeFace final : public FontFace {
 public:
  // Null when the file cannot be opened, or when the face has only bitmaps or no em size, since
  // every figure here is in units of the em. The caller holds FontMutex, as this function does not
  // take it; LearnedFace::Source is called that way.
  static std::shared_ptr<FreeTypeFace> Open(const std::string& path, int index, CharMapping mapping,
                                            const DingbatFont* dingbats) {
    FT_Library library = Library();
    if (!library) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      FT_Done_Face(face);
      return nullptr;
    }
    return std::shared_ptr<FreeTypeFace>(new FreeTypeFace(face, path, index, mapping, dingbats));
  }
  ~FreeTypeFace() override {
    // FT_Done_Face changes the library's own list of faces, which other faces share, so it needs
    // the lock too.
    std::lock_guard lock(FontMutex());
    FT_Done_Face(face_);
  }

  const std::string& FilePath() const override { return path_; }
  int FaceIndex() const override { return index_; }
  const std::string& FamilyName() const override { return family_; }
  const std::string& PostScriptName() const override { return postScriptName_; }
  int UnitsPerEm() const override { return face_->units_per_EM; }
  int Ascent() const override { return ascent_; }
  int Descent() const override { return descent_; }
  int ExternalLeading() const override { return externalLeading_; }
  int UnderlinePosition() const override { return underlinePosition_; }
  int UnderlineThickness() const override { return underlineThickness_; }
  int StrikeoutPosition() const override { return strikeoutPosition_; }
  int StrikeoutThickness() const override { return strikeoutThickness_; }
  int AverageCharWidth() const override { return averageCharWidth_; }
  int MaxAdvance() const override { return maxAdvance_; }
  int WeightClass() const override { return weightClass_; }
  bool IsFixedPitch() const override { return FT_IS_FIXED_WIDTH(face_); }
  bool IsItalic() const override { return face_->style_flags & FT_STYLE_FLAG_ITALIC; }
  // A face read through a table counts as symbol even when the font file itself has an ordinary
  // Unicode map.
  bool IsSymbol() const override { return symbolEncoded_ || mapping_ != CharMapping::kDirect; }
  int NumGlyphs() const override { return int(face_->num_glyphs); }

  std::uint32_t GlyphIndex(char32_t c) const override {
    std::lock_guard lock(FontMutex());
    // Each table turns the character into a symbol code first. Where there is no code, or it lies
    // below the table's range, the case breaks out to the plain Lookup at the end. Glyph 0 means
    // none.
    switch (mapping_) {
      case CharMapping::kDirect: break;
      case CharMapping::kSymbolTable:
        if (const auto code = SymbolCode(c); code && *code >= 0x20) {
          // The table can name two Unicode characters for one code; the alternate is tried only
          // when the font lacks the primary, and a zero entry is skipped.
          const SymbolCharacter sc = SymbolFontCharacter(*code);
          for (const char32_t u : {char32_t(sc.primary), char32_t(sc.alternate)})
            if (u != 0)
              if (const auto g = Lookup(u)) return g;
          return 0;
        }
        break;
      case CharMapping::kMtExtraTable:
        if (const auto code = SymbolCode(c); code && *code > 0x20) {
          const char32_t u = MtExtraCharacter(*code);
          // A code the table has no character for takes the glyph of the space.
          return Lookup(u ? u : U' ');
        }
        break;
      case CharMapping::kLatinFold:
        // U+F041 becomes 'A' and is then looked up as plain text.
        if (c >= kSymbolBase && c <= kSymbolBase + 0xFF) c -= kSymbolBase;
        break;
      case CharMapping::kDingbatTable:
        if (const auto code = SymbolCode(c); code && *code >= 0x20) {
          const char32_t u = dingbats_->Character(*code);
          // Returns without falling through to Lookup(c): for a code the table leaves out, that
          // could find the Latin letter with the same code and draw it in place of a dingbat.
          if (u == 0) return 0;
          if (const auto g = Lookup(u)) return g;
          const char32_t alternate = DingbatAlternate(u);
          return alternate ? Lookup(alternate) : 0;
        }
        break;
    }
    return Lookup(c);
  }

  int Advance(std::uint32_t glyph) const override {
    std::lock_guard lock(FontMutex());
    // Must come before the table is indexed, as the table has exactly one entry per glyph. The
    // table itself is made on the first call that passes this test.
    if (glyph >= std::uint32_t(face_->num_glyphs)) return 0;
    if (advances_.empty()) advances_.assign(std::size_t(face_->num_glyphs), kUnknownAdvance);
    int& advance = advances_[glyph];
    if (advance == kUnknownAdvance) {
      FT_Fixed units = 0;
      // FT_LOAD_NO_SCALE makes FreeType answer in font units, so no size need be set on the face.
      // A failure is stored as 0 and not asked again.
      advance = FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &units) == 0 ? int(units) : 0;
    }
    return advance;
  }

  Path Outline(std::uint32_t glyph) const override {
    std::lock_guard lock(FontMutex());
    // The path is returned by value, so a caller's copy outlives its eviction from the cache.
    if (const Path* cached = outlines_.Find(glyph)) return *cached;
    return outlines_.Insert(glyph, LoadOutline(glyph));
  }

 private:
  // Marks an advance not yet asked for. Zero cannot serve, because a glyph may truly have no
  // advance.
  static constexpr int kUnknownAdvance = -0x7FFFFFFF;
  static constexpr std::size_t kOutlineCacheSize = 1024;

  FreeTypeFace(FT_Face face, std::string path, int index, CharMapping mapping, const DingbatFont* dingbats)
      : face_(face),
        path_(std::move(path)),
        index_(index),
        mapping_(dingbats ? CharMapping::kDingbatTable : mapping),
        dingbats_(dingbats) {
    // The maps must be chosen before the metrics are read: ReadMetrics averages letter widths, and
    // finds the letters through Lookup.
    SelectCharMaps();
    ReadMetrics();
    family_ = face_->family_name ? face_->family_name : "";
    const char* ps = FT_Get_Postscript_Name(face_);
    // Falls back from the PostScript name to the family name, and when nothing usable is left
    // after sanitising, to a name made from the index, such as "Font2" for face 2.
    postScriptName_ = SanitisedPostScriptName(ps ? ps : family_);
    if (postScriptName_.empty()) postScriptName_ = "Font" + std::to_string(index_);
  }

  // A Unicode map beyond the Basic Multilingual Plane (the pictographs of
  // Wingdings' and Webdings' stand-ins live there).
  static bool FullRepertoire(FT_CharMap map) {
    // These are the Windows full Unicode encoding (3, 10) and the Unicode platform's full
    // encodings (0, 4) and (0, 6).
    return (map->platform_id == 3 && map->encoding_id == 10) ||
           (map->platform_id == 0 && (map->encoding_id == 4 || map->encoding_id == 6));
  }

  void SelectCharMaps() {
    // The first symbol map wins. The first Unicode map holds until a full one appears: with maps
    // (0, 3), (3, 1) and (3, 10), the first is taken, the second passed over and the third
    // replaces it.
    for (int i = 0; i < face_->num_charmaps; ++i) {
      FT_CharMap map = face_->charmaps[i];
      if (map->encoding == FT_ENCODING_MS_SYMBOL && !symbolMap_) symbolMap_ = map;
      if (map->encoding == FT_ENCODING_UNICODE && (!unicodeMap_ || FullRepertoire(map))) unicodeMap_ = map;
    }
    // With neither kind of map, the first one present is read by byte codes.
    if (!unicodeMap_ && !symbolMap_ && face_->num_charmaps > 0) byteMap_ = face_->charmaps[0];
    // Some symbol fonts (Type 1 heritage) put the Symbol encoding's codes in
    // their Unicode map: the glyph at 'a' is alpha.
    if (unicodeMap_ && !symbolMap_ && FT_HAS_GLYPH_NAMES(face_)) {
      FT_Set_Charmap(face_, unicodeMap_);
      const FT_UInt g = FT_Get_Char_Index(face_, 'a');
      if (g != 0 && detail::NamedAlpha(face_, g)) {
        // Moved rather than shared: with unicodeMap_ null, Lookup reads this map by symbol codes
        // only, and symbolEncoded_ becomes true below.
        byteMap_ = unicodeMap_;
        unicodeMap_ = nullptr;
      }
    }
    symbolEncoded_ = symbolMap_ || byteMap_;
  }

  // Glyph of a character in the face's own maps; symbol maps take the code
  // both as U+F0xx and as the byte.
  std::uint32_t Lookup(char32_t c) const {
    // Symbol maps go first: 'a' is tried as U+F061, then as 0x61, and only then in the Unicode
    // map. FT_Get_Char_Index reads whichever map is selected, so UseCharMap must come before each
    // search.
    for (FT_CharMap map : {symbolMap_, byteMap_}) {
      if (!map) continue;
      UseCharMap(map);
      if (const auto code = SymbolCode(c)) {
        if (const auto g = FT_Get_Char_Index(face_, kSymbolBase + *code)) return g;
        if (const auto g = FT_Get_Char_Index(face_, *code)) return g;
      }
    }
    if (!unicodeMap_) return 0;
    UseCharMap(unicodeMap_);
    return FT_Get_Char_Index(face_, c);
  }

  // Selecting a map costs FreeType a search of its modules by name: done
  // for every glyph looked up, that was 2-3 % of converting a picture that
  // is mostly text.
  void UseCharMap(FT_CharMap map) const {
    if (face_->charmap != map) FT_Set_Charmap(face_, map);
  }

  void ReadMetrics() {
    const int upem = face_->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xFFFF; its other fields then mean nothing.
    if (os2 && os2->version == 0xFFFF) os2 = nullptr;
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
    // The font's descender is negative below the baseline, so it is negated: -500 becomes a
    // descent of 500. Formats without an hhea table, such as Type 1, use FreeType's general
    // figures.
    const int lineAscent = hhea ? hhea->Ascender : face_->ascender;
    const int lineDescent = hhea ? -hhea->Descender : -face_->descender;
    const int lineGap = hhea ? hhea->Line_Gap : std::max(0, face_->height - (lineAscent + lineDescent));

    // GDI measures the cell by the Windows ascent and descent.
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      ascent_ = os2->usWinAscent;
      descent_ = os2->usWinDescent;
    } else {
      ascent_ = lineAscent;
      descent_ = lineDescent;
    }
    // Last resort for a face with no usable height. Taking the descent as the remainder makes the
    // two fill the em exactly: 2048 gives 1638 and 410.
    if (ascent_ + descent_ <= 0) {
      ascent_ = upem * 4 / 5;
      descent_ = upem - ascent_;
    }
    // Takes from the line gap whatever the Windows cell already adds. With a gap of 100, a line of
    // 2150 and a cell of 2200, 50 is left, and the line spacing stays 2250. A cell larger than
    // line and gap together leaves 0.
    externalLeading_ = std::max(0, lineGap - ((ascent_ + descent_) - (lineAscent + lineDescent)));

    underlineThickness_ = face_->underline_thickness > 0 ? face_->underline_thickness : std::max(1, upem / 20);
    // FreeType measures upwards from the baseline and this figure downwards, so -150 becomes 150.
    // Zero is read as not given and becomes a tenth of the em.
    underlinePosition_ = face_->underline_position != 0 ? -face_->underline_position : upem / 10;
    strikeoutPosition_ = os2 && os2->yStrikeoutPosition > 0 ? os2->yStrikeoutPosition : upem * 26 / 100;
    // Borrows the underline's thickness, so that must be set first.
    strikeoutThickness_ = os2 && os2->yStrikeoutSize > 0 ? os2->yStrikeoutSize : underlineThickness_;
    // Weights outside 1 to 1000 are not believed; the bold flag then decides between the two usual
    // values.
    weightClass_ = os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000
                       ? os2->usWeightClass
                       : ((face_->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL);

    // The average is set before the maximum advance, which falls back to it.
    if (const auto weighted = WeightedLowercaseAdvance())
      averageCharWidth_ = *weighted;
    else
      averageCharWidth_ = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : MeanLowercaseAdvance();
    maxAdvance_ = face_->max_advance_width > 0 ? face_->max_advance_width : averageCharWidth_;
  }

  // The average width Windows' fonts carry: lowercase letters and the space,
  // weighted by how often they occur in English text. Newer fonts store the
  // mean of all their glyphs instead, which makes the metric-compatible
  // substitutes of Arial or Times a third wider than the fonts they stand
  // for, and a picture's font widths were measured against the old value.
  std::optional<int> WeightedLowercaseAdvance() const {
    // Weights for 'a' to 'z' in order. They add up to 834, and with the space's 166 to 1000, hence
    // the division below: a face whose letters and space are all 600 wide gives 600.
    static constexpr int kWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6,  35, 20,
                                         56, 56, 17, 4,  49, 56,  71, 31, 10, 18, 3,  18, 2};
    static constexpr int kSpaceWeight = 166;
    if (symbolEncoded_) return std::nullopt;  // its letters are other characters
    const auto space = Lookup(' ');
    if (!space) return std::nullopt;
    long long total = static_cast<long long>(Advance(space)) * kSpaceWeight;
    for (int i = 0; i < 26; ++i) {
      const auto g = Lookup(char32_t('a' + i));
      // One missing letter gives up the whole average, as the remaining weights would no longer
      // add up to 1000 and the result would come out too narrow.
      if (!g) return std::nullopt;
      total += static_cast<long long>(Advance(g)) * kWeights[i];
    }
    const int average = int(total / 1000);
    return average > 0 ? std::optional<int>(average) : std::nullopt;
  }

  // The plain mean of those letters the face has, rounded down, or half the em when it has none.
  // It serves when neither the weighted average nor the OS/2 table gives a width.
  int MeanLowercaseAdvance() const {
    int total = 0, count = 0;
    for (char32_t c = 'a'; c <= 'z'; ++c)
      if (const auto g = Lookup(c)) total += Advance(g), ++count;
    return count ? total / count : face_->units_per_EM / 2;
  }

  // An unreadable, out-of-range or non-outline glyph gives an empty path, the same as a blank one.
  // The caller holds the lock, since the next glyph loaded overwrites the slot this reads.
  Path LoadOutline(std::uint32_t glyph) const {
    Path path;
    if (glyph >= std::uint32_t(face_->num_glyphs)) return path;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return path;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return path;

    // FreeType walks the outline through plain C callbacks, so this state reaches them as the user
    // pointer. `current` is kept because a curve callback is not told its start point.
    struct Builder {
      Path& path;
      PointF current;
      bool open = false;
      static PointF At(const FT_Vector* v) { return {double(v->x), double(v->y)}; }
      static Builder& Of(void* user) { return *static_cast<Builder*>(user); }
    } builder{path, {}, false};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
      Builder& b = Builder::Of(user);
      // FreeType announces only where a contour starts. Each new start therefore closes the one
      // before, and the last is closed after the walk.
      if (b.open) b.path.Close();
      b.current = Builder::At(to);
      b.path.MoveTo(b.current);
      b.open = true;
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      Builder& b = Builder::Of(user);
      b.current = Builder::At(to);
      b.path.LineTo(b.current);
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
      // A quadratic is the cubic with controls 2/3 of the way to its control point.
      Builder& b = Builder::Of(user);
      // From (0, 0) with control (30, 60) to (60, 0), the cubic's controls are (20, 40) and (40,
      // 40). The start point is read from `current`, so that may be replaced only afterwards.
      const PointF c = Builder::At(control), end = Builder::At(to);
      const PointF c1{b.current.x + 2.0 / 3.0 * (c.x - b.current.x), b.current.y + 2.0 / 3.0 * (c.y - b.current.y)};
      const PointF c2{end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)};
      b.path.CubicTo(c1, c2, end);
      b.current = end;
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
      Builder& b = Builder::Of(user);
      b.current = Builder::At(to);
      b.path.CubicTo(Builder::At(c1), Builder::At(c2), b.current);
      return 0;
    };
    // A walk that fails midway returns a fresh empty path, not the contours gathered so far.
    if (FT_Outline_Decompose(&face_->glyph->outline, &funcs, &builder) != 0) return Path();
    if (builder.open) path.Close();
    return path;
  }

  // Owned, and released in the destructor. The character maps below point into it and live no
  // longer than it does.
  FT_Face face_;
  std::string path_;
  int index_;
  CharMapping mapping_;
  const DingbatFont* dingbats_;  // kDingbatTable: the font whose codes are read
  FT_CharMap unicodeMap_ = nullptr, symbolMap_ = nullptr, byteMap_ = nullptr;
  bool symbolEncoded_ = false;
  std::string family_, postScriptName_;
  int ascent_ = 0, descent_ = 0, externalLeading_ = 0;
  int underlinePosition_ = 0, underlineThickness_ = 0, strikeoutPosition_ = 0, strikeoutThickness_ = 0;
  int averageCharWidth_ = 0, maxAdvance_ = 0, weightClass_ = FW_NORMAL;
  mutable std::vector<int> advances_;
  mutable LruCache<std::uint32_t, Path> outlines_{kOutlineCacheSize};
};

// Stands in without a font: a 1000-unit em with one blank glyph, 500 wide, answering for each
// character. The heights and line positions follow the same proportions ReadMetrics falls back to,
// such as 800 above and 200 below the baseline.
class MissingFace final : public FontFace {
 public:
  const std::string& FilePath() const override { return empty_; }
  int FaceIndex() const override { return 0; }
  const std::string& FamilyName() const override { return empty_; }
  const std::string& PostScriptName() const override { return postScriptName_; }
  int UnitsPerEm() const override { return 1000; }
  int Ascent() const override { return 800; }
  int Descent() const override { return 200; }
  int ExternalLeading() const override { return 0; }
  int UnderlinePosition() const override { return 100; }
  int UnderlineThickness() const override { return 50; }
  int StrikeoutPosition() const override { return 260; }
  int StrikeoutThickness() const override { return 50; }
  int AverageCharWidth() const override { return 500; }
  bool IsSymbol() const override { return false; }
  int NumGlyphs() const override { return 1; }
  std::uint32_t GlyphIndex(char32_t) const override { return 0; }
  int Advance(std::uint32_t) const override { return 500; }
  Path Outline(std::uint32_t) const override { return Path(); }

 private:
  std::string empty_;
  std::string postScriptName_ = "MissingFont";
};

// A face answered from what runs learned of it: its stored file first, the
// font itself only for what no run asked before. What the font tells is kept,
// and written for the next run when the face goes or the process ends.
class LearnedFace final : public FontFace {
 public:
  // Null when the face is neither stored nor can be opened.
  static std::shared_ptr<const LearnedFace> Open(FaceIdentity identity, const DingbatFont* dingbats) {
    std::lock_guard lock(FontMutex());
    // Taken before the font is read. If the font file changes in between, the stored file carries
    // the old signature and is found stale next time, rather than passing old figures off as new.
    const std::string signature(cache::Signature(identity.path.c_str()).View());
    // Must be worked out before the identity is moved into the face; from then on the face's own
    // members are used.
    std::string file = StoredFaceFile(identity);
    std::shared_ptr<LearnedFace> face(new LearnedFace(std::move(identity), dingbats, signature, std::move(file)));
    if (auto stored = StoredFace::Open(face->file_, face->identity_, signature)) {
      face->metrics_ = stored->Metrics();
      face->glyphs_.insert(stored->Glyphs().begin(), stored->Glyphs().end());
      face->advances_.insert(stored->Advances().begin(), stored->Advances().end());
      face->stored_ = std::move(stored);
    } else if (const FontFace* source = face->Source()) {
      face->metrics_ = FaceMetrics::Of(*source);
      // The metrics alone are worth storing, so the face counts as having learned even if no glyph
      // is ever asked for.
      face->learned_ = true;
    } else {
      return nullptr;
    }
    // Registered only once it is usable. A face that failed to open has nothing to keep, and its
    // destructor's erase finds nothing.
    LiveFaces().insert(face.get());
    return face;
  }
  ~LearnedFace() override {
    std::lock_guard lock(FontMutex());
    // Writing comes first, while the tables and the stored file are still there. The face leaves
    // the set under the same lock, so KeepAll cannot meet a half-destroyed one.
    Keep();
    LiveFaces().erase(this);
  }

  // Writes what this run learned, when it learned anything.
  void Keep() const {
    if (!learned_) return;
    // Cleared before writing, so a failed write is not repeated until something new is learned.
    // The caller holds the lock.
    learned_ = false;
    FaceKnowledge knowledge;
    knowledge.metrics = metrics_;
    knowledge.glyphs.assign(glyphs_.begin(), glyphs_.end());
    // Hash maps have no fixed order; sorting gives the file ascending characters and glyphs.
    std::sort(knowledge.glyphs.begin(), knowledge.glyphs.end());
    knowledge.advances.assign(advances_.begin(), advances_.end());
    std::sort(knowledge.advances.begin(), knowledge.advances.end());
    std::vector<std::uint32_t> outlined;
    for (const auto& [glyph, path] : outlines_) outlined.push_back(glyph);
    // The file is written whole, so outlines stored earlier but not asked for in this run must be
    // carried over or they would be lost. Glyphs in both lists are reduced to one below, which
    // needs them sorted.
    if (stored_)
      for (const std::uint32_t glyph : stored_->OutlineGlyphs()) outlined.push_back(glyph);
    std::sort(outlined.begin(), outlined.end());
    outlined.erase(std::unique(outlined.begin(), outlined.end()), outlined.end());
    // The lowest glyph numbers stay: of 1200 outlines, the 176 with the highest numbers are
    // dropped.
    if (outlined.size() > kKeptOutlines) outlined.resize(kKeptOutlines);
    for (const std::uint32_t glyph : outlined) {
      // The copy in memory is used before the file is read. A glyph not in memory can only have
      // come from stored_, so that is not null in the other branch; an outline that no longer
      // reads properly is left out.
      if (const auto it = outlines_.find(glyph); it != outlines_.end())
        knowledge.outlines.emplace_back(glyph, it->second);
      else if (auto path = stored_->Outline(glyph))
        knowledge.outlines.emplace_back(glyph, std::move(*path));
    }
    StoreFace(file_, identity_, signature_, knowledge);
  }

  // Every face still in use keeps what it learned (at the process's end).
  static void KeepAll() {
    std::lock_guard lock(FontMutex());
    // Keep does not touch the set, so walking it here stays valid.
    for (const LearnedFace* face : LiveFaces()) face->Keep();
  }

  const std::string& FilePath() const override { return identity_.path; }
  int FaceIndex() const override { return identity_.index; }
  const std::string& FamilyName() const override { return metrics_.family; }
  const std::string& PostScriptName() const override { return metrics_.postScriptName; }
  int UnitsPerEm() const override { return metrics_.unitsPerEm; }
  int Ascent() const override { return metrics_.ascent; }
  int Descent() const override { return metrics_.descent; }
  int ExternalLeading() const override { return metrics_.externalLeading; }
  int UnderlinePosition() const override { return metrics_.underlinePosition; }
  int UnderlineThickness() const override { return metrics_.underlineThickness; }
  int StrikeoutPosition() const override { return metrics_.strikeoutPosition; }
  int StrikeoutThickness() const override { return metrics_.strikeoutThickness; }
  int AverageCharWidth() const override { return metrics_.averageCharWidth; }
  int MaxAdvance() const override { return metrics_.maxAdvance; }
  int WeightClass() const override { return metrics_.weightClass; }
  bool IsFixedPitch() const override { return metrics_.fixedPitch; }
  bool IsItalic() const override { return metrics_.italic; }
  bool IsSymbol() const override { return metrics_.symbol; }
  int NumGlyphs() const override { return metrics_.numGlyphs; }

  std::uint32_t GlyphIndex(char32_t c) const override {
    std::lock_guard lock(FontMutex());
    // A stored 0 is an answer too: a character known to have no glyph does not open the font
    // again.
    if (const auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
    const FontFace* source = Source();
    if (!source) return 0;
    const std::uint32_t glyph = source->GlyphIndex(c);
    // Beyond the limit answers stay right, but each further character goes to the font again.
    // Entries loaded from the stored file count towards it.
    if (glyphs_.size() < kKeptCharacters) glyphs_.emplace(c, glyph), learned_ = true;
    return glyph;
  }

  int Advance(std::uint32_t glyph) const override {
    std::lock_guard lock(FontMutex());
    // Keeps a bad glyph number from opening the font. The count is signed, and without max a
    // negative one would turn into a huge unsigned limit: -1 would become 4294967295.
    if (glyph >= std::uint32_t(std::max(0, metrics_.numGlyphs))) return 0;
    if (const auto it = advances_.find(glyph); it != advances_.end()) return it->second;
    const FontFace* source = Source();
    if (!source) return 0;
    const int advance = source->Advance(glyph);
    if (advances_.size() < kKeptCharacters) advances_.emplace(glyph, advance), learned_ = true;
    return advance;
  }

  Path Outline(std::uint32_t glyph) const override {
    std::lock_guard lock(FontMutex());
    if (const auto it = outlines_.find(glyph); it != outlines_.end()) return it->second;
    // Decides whether this outline may be kept in memory. With no room it is still returned, but
    // not remembered here, nor marked as learned.
    const bool room = outlines_.size() < kKeptOutlines;
    // An outline from the file is kept in memory without setting learned_, as writing it back
    // would add nothing. One the file lacks or cannot give undamaged is taken from the font
    // instead.
    if (stored_)
      if (auto path = stored_->Outline(glyph)) return room ? outlines_.emplace(glyph, std::move(*path)).first->second : *path;
    const FontFace* source = Source();
    if (!source) return Path();
    if (!room) return source->Outline(glyph);
    learned_ = true;
    return outlines_.emplace(glyph, source->Outline(glyph)).first->second;
  }

 private:
  // What is kept of one face: a picture's text asks for far fewer.
  static constexpr std::size_t kKeptCharacters = 8192, kKeptOutlines = 1024;

  LearnedFace(FaceIdentity identity, const DingbatFont* dingbats, std::string signature, std::string file)
      : identity_(std::move(identity)), dingbats_(dingbats), signature_(std::move(signature)), file_(std::move(file)) {
    // A static local, so the exit handler is registered once, by the first face made. It is needed
    // because OpenFace's cache is never destroyed, and the faces in it never reach their
    // destructors.
    [[maybe_unused]] static const int keptAtExit = std::atexit([] { KeepAll(); });
  }

  static std::set<const LearnedFace*>& LiveFaces() {
    // Never freed, so it is still there when the exit handler walks it. It holds plain pointers
    // and keeps no face alive.
    static auto& faces = *new std::set<const LearnedFace*>;
    return faces;
  }

  // The font itself, opened when first needed; null when it cannot be.
  const FontFace* Source() const {
    // Tried once only: after a failure source_ stays null and later calls return that without
    // touching the disk. The caller holds the lock, which FreeTypeFace::Open relies on.
    if (!sourceOpened_) {
      sourceOpened_ = true;
      source_ = FreeTypeFace::Open(identity_.path, identity_.index, CharMapping(identity_.mapping), dingbats_);
    }
    return source_.get();
  }

  const FaceIdentity identity_;
  // Not owned. It may be handed to FreeType's face long after Open, so it must outlive this one.
  const DingbatFont* const dingbats_;
  const std::string signature_;  // the font file's, taken before it was read
  const std::string file_;       // where the face is kept
  // Set in Open before the face is handed out and not changed afterwards, so the plain getters
  // read it without the lock.
  FaceMetrics metrics_;
  std::unique_ptr<StoredFace> stored_;
  mutable std::shared_ptr<const FreeTypeFace> source_;
  mutable bool sourceOpened_ = false;
  mutable bool learned_ = false;  // something not in the stored file
  mutable std::unordered_map<char32_t, std::uint32_t> glyphs_;
  mutable std::unordered_map<std::uint32_t, int> advances_;
  mutable std::unordered_map<std::uint32_t, Path> outlines_;
};

}  // namespace

std::shared_ptr<const FontFace> OpenFace(const std::string& path, int index, CharMapping mapping,
                                         const DingbatFont* dingbats) {
  // Holds up to 64 faces. One pushed out lives on while a caller still has it, and asking for it
  // again then makes a second face with tables of its own.
  static auto& faces = *new LruCache<std::string, std::shared_ptr<const FontFace>>(64);
  FaceIdentity identity{path, index, int(mapping), dingbats ? dingbats->name : ""};
  // Taken before the identity is moved away, as it is needed again for the insert.
  const std::string key = identity.Key();
  if (const auto* face = faces.Find(key)) return *face;
  std::shared_ptr<const FontFace> face = LearnedFace::Open(std::move(identity), dingbats);
  // A failure is not cached, so the next call for the same face tries the disk again.
  if (!face) return nullptr;
  return faces.Insert(key, std::move(face));
}

std::shared_ptr<const FontFace> TheMissingFace() {
  static const auto face = std::make_shared<const MissingFace>();
  return face;
}

namespace detail {
// Whether a glyph is named "alpha". FreeType reads a TrueType face's whole
// list of names to give one (thousands of strings in a large face); the
// glyph's entry in the 'post' table tells without them when its name is one
// of the standard Macintosh names, none of which is "alpha".
bool NamedAlpha(FT_Face face, unsigned glyph) {
  // Only a definite no is given early. Any failed read, other table version or name of the font's
  // own goes on to FreeType's full lookup below.
  if (std::strcmp(FT_Get_Font_Format(face), "TrueType") == 0) {
    // The 34 bytes are the table's fixed 32 and the glyph count that follows them in version 2.0;
    // the name indexes start right after.
    unsigned char header[34], entry[2];
    FT_ULong headerSize = sizeof header, entrySize = sizeof entry;
    constexpr unsigned kNamesInTable = 2;  // post version 2.0: a name index per glyph
    // Version 2.0 is stored as the two halves 2 and 0. Glyph 68 has its index at byte 34 + 2 * 68
    // = 170. Indexes below 258 are the standard names; 258 and up point into the font's own list,
    // which must then be read.
    if (FT_Load_Sfnt_Table(face, TTAG_post, 0, header, &headerSize) == 0 && BigEndian16(header) == kNamesInTable &&
        BigEndian16(header + 2) == 0 && glyph < BigEndian16(header + 32) &&
        FT_Load_Sfnt_Table(face, TTAG_post, sizeof header + 2 * FT_Long(glyph), entry, &entrySize) == 0 &&
        BigEndian16(entry) < 258)
      return false;
  }
  // Room enough to tell: a longer name is cut to 15 characters and still differs from "alpha".
  char name[16] = "";
  return FT_Get_Glyph_Name(face, glyph, name, sizeof name) == 0 && std::strcmp(name, "alpha") == 0;
}
}  // namespace detail

}  // namespace gdi
