// The faces behind ResolveFont, for the font layer itself: a font file's
// face read by FreeType and answered, run after run, from what runs kept of
// it (face_store.h); the stand-in when no font can be opened.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gdi/fonts.h"

namespace gdi {

struct DingbatFont;

// Symbol-encoded fonts put their 8-bit codes at U+F000 + code.
constexpr char32_t kSymbolBase = 0xF000;

// One lock for FreeType (faces share the glyph slot they load into) and the
// caches; recursive because resolving a font asks faces about their glyphs.
// Never destroyed, since faces learned are written when the process ends.
std::recursive_mutex& FontMutex();

// How a face turns characters into glyphs beyond its own character map.
enum class CharMapping : std::uint8_t {
  kDirect,       // the face's own map (symbol-encoded faces accept U+F0xx)
  kSymbolTable,  // symbol codes through the Symbol encoding into a Unicode face
  kLatinFold,    // symbol codes U+F0xx read as U+00xx (a symbol request without a symbol face)
  kMtExtraTable, // MT Extra's codes through its encoding into a Unicode face
  kDingbatTable, // a Wingdings or Webdings code through its table into a Unicode face
};

// The face `index` of a font file, its characters mapped as asked; faces are
// shared and kept. Null when the face can be neither opened nor found kept.
std::shared_ptr<const FontFace> OpenFace(const std::string& path, int index, CharMapping mapping,
                                         const DingbatFont* dingbats = nullptr);

// Stands in when no installed font can be opened: text keeps its metrics and
// advances but draws nothing.
std::shared_ptr<const FontFace> TheMissingFace();

}  // namespace gdi
