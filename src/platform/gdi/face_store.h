// What FreeType told of a face, and of the glyphs runs asked of it, kept in a
// file of the face's own for the next run. A run that draws only text drawn
// before then starts no FreeType and opens no font file: those cost a run
// that converts one small picture more than drawing its text. A face's file
// holds while the font file's size, time and inode, the program and the
// FreeType library are as they were when it was written; outlines are read
// from it as they are asked, so a large file costs a run only what it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gdi/geometry.h"

namespace gdi {

class FontFace;

// Which face: the font file, the face in it, and how characters reach its
// glyphs (the font layer's mapping, and the symbol font whose codes are read).
struct FaceIdentity {
  std::string path;
  int index = 0;
  int mapping = 0;
  std::string dingbats;
  // All of it as one text: the key faces are shared by, and what names the
  // file a face is kept in.
  std::string Key() const;
};

// A face's own figures, as FontFace gives them.
struct FaceMetrics {
  std::string family, postScriptName;
  std::int32_t unitsPerEm = 0, ascent = 0, descent = 0, externalLeading = 0, underlinePosition = 0,
               underlineThickness = 0, strikeoutPosition = 0, strikeoutThickness = 0, averageCharWidth = 0,
               maxAdvance = 0, weightClass = 0, numGlyphs = 0;
  bool symbol = false, italic = false, fixedPitch = false;
  static FaceMetrics Of(const FontFace& face);
};

// Everything known of a face, to be written.
struct FaceKnowledge {
  FaceMetrics metrics;
  std::vector<std::pair<char32_t, std::uint32_t>> glyphs;  // character, its glyph (0: none)
  std::vector<std::pair<std::uint32_t, std::int32_t>> advances;
  std::vector<std::pair<std::uint32_t, Path>> outlines;
};

// A face's file, open for reading outlines as they are asked.
class StoredFace {
 public:
  // The face's file when it was written for this face, this program and
  // library, and the font file as `fontSignature` finds it now; null when it
  // is absent, stale or damaged (its outlines are checked as they are read).
  static std::unique_ptr<StoredFace> Open(const std::string& file, const FaceIdentity& face,
                                          std::string_view fontSignature);
  ~StoredFace();
  StoredFace(const StoredFace&) = delete;
  StoredFace& operator=(const StoredFace&) = delete;

  const FaceMetrics& Metrics() const { return metrics_; }
  const std::vector<std::pair<char32_t, std::uint32_t>>& Glyphs() const { return glyphs_; }
  const std::vector<std::pair<std::uint32_t, std::int32_t>>& Advances() const { return advances_; }
  // The glyphs whose outlines the file holds, in ascending order.
  std::vector<std::uint32_t> OutlineGlyphs() const;
  // A glyph's outline as stored; nullopt when the file holds none for it or
  // it cannot be read whole and undamaged.
  std::optional<Path> Outline(std::uint32_t glyph) const;

 private:
  struct OutlineEntry {
    std::uint32_t glyph, verbs, points;
    std::uint64_t offset, hash;
  };
  StoredFace(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_;
  std::uint64_t size_;
  FaceMetrics metrics_;
  std::vector<std::pair<char32_t, std::uint32_t>> glyphs_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> advances_;
  std::vector<OutlineEntry> outlines_;  // by glyph
};

// Writes `knowledge` as the face's file, under a temporary name renamed into
// place; false when it could not be written (nothing is then changed).
bool StoreFace(const std::string& file, const FaceIdentity& face, std::string_view fontSignature,
               const FaceKnowledge& knowledge);

// Where a face is kept: a file in this program's folder of faces under the
// cache folder; empty when there is no cache folder.
std::string StoredFaceFile(const FaceIdentity& face);

}  // namespace gdi
