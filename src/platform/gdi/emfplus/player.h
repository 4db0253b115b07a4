// The EMF+ player: draws the GDI+ records of a picture's comments on the
// device of the DC the picture plays on, with GDI+ semantics (world and page
// transforms, containers, clipping, brushes with alpha and gradients, pens
// with caps and dashes, text, images). One player lives per playback of a
// picture (see PlaybackFrame); the EMF player hands it each EMF+ comment and
// asks it which GDI records to skip.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/render/device.h"
#include "platform/gdi/emfplus/objects.h"

namespace gdi::emfplus {

// Process-wide choice of what an EMF+ picture shows: its EMF+ drawing (the
// default, as the programs that write such pictures show them) or its GDI copy.
void SetDrawGdiCopy(bool gdiCopy);
bool DrawsGdiCopy();

// Hooks of the EMF player. PlayComment deals with an EMF+ comment played on
// `hdc` and returns true: drawn on a drawing DC, recorded retargeted on an
// EMF recording, drawn as GDI calls on a WMF recording; false leaves it to
// GDI (no EMF+, the GDI copy chosen, a dual picture going into a WMF).
// SkipsGdiRecord says whether a GDI record of an EMF+ picture is part of the
// GDI copy GDI+ skips: every record but those following an EmfPlusGetDC.
bool PlayComment(HDC hdc, std::span<const std::uint8_t> data);
bool SkipsGdiRecord(DC& dc, DWORD type);

// EMF+ records drawn on this thread that could not be read (cut short, of
// an unknown kind, naming a missing object) since the last call; the count
// is reset. Copies made by recordings do not count.
std::size_t TakeUnreadRecords();

// Whether the GDI record playing on `hdc` (a drawing or a recording DC)
// belongs to a GDI copy that the picture's EMF+ drawing replaces.
bool InReplacedGdiCopy(HDC hdc);

// A string of an EMF+ comment about to be copied into a recording: its
// characters, its font's family and where its glyphs land in the picture's
// device pixels. The component takes LaTeX labels out this way.
struct CopiedString {
  std::u16string text, family;
  RECTL box{};
};
// Returns true to leave the string out of the copy.
using StringFilter = std::function<bool(const CopiedString&)>;
// Asks `filter` about every string copied on this thread while it lives.
class ScopedStringFilter {
 public:
  explicit ScopedStringFilter(StringFilter filter);
  ~ScopedStringFilter();
  ScopedStringFilter(const ScopedStringFilter&) = delete;
  ScopedStringFilter& operator=(const ScopedStringFilter&) = delete;

 private:
  StringFilter filter_;
  const StringFilter* previous_;
};

class GdiCallDevice;

class Player {
 public:
  enum class Mode {
    kDraw,      // on the device of a drawing DC
    kRecord,    // onto an EMF recording: into its bounds only, the comments retargeted
    kGdiCalls,  // onto a WMF recording, as GDI calls (EMF+-only pictures; a dual one keeps its GDI copy)
  };
  // `device` is the DC's paint device (the bounds of a recording); none for kGdiCalls.
  Player(HDC hdc, DC& dc, Device* device, Mode mode);
  ~Player();

  // False for a record that could not be read or names a missing object.
  bool Play(const Record& rec);
  // A comment's records drawn (kDraw, kGdiCalls); false when it is left to GDI.
  bool DrawComment(std::span<const std::uint8_t> comment);
  // After the EMF+ header: GDI records play only after an EmfPlusGetDC.
  bool GdiMuted() const { return !recording_ && !(gdiCalls_ && dual_) && headerSeen_ && !gdiActive_; }
  void BeginComment() { gdiActive_ = false; }
  bool Recording() const { return recording_; }
  bool ReplacesGdiCopy() const { return headerSeen_ && !gdiActive_ && !DrawsGdiCopy(); }
  // Plays a comment's records and returns the comment a recording must hold
  // instead: its coordinates moved from the picture's device space into the
  // recording's (the playback's base), by world transforms set at the top
  // level, since GDI+ has no device transform of its own.
  std::vector<std::uint8_t> PlayAndRetarget(std::span<const std::uint8_t> comment);

 private:
  struct State {
    Matrix world, containerBase;
    int pageUnit = kUnitDisplay;
    double pageScale = 1;
    std::optional<Region> clip;  // device space; none: only the picture's own clip
  };
  struct Saved {
    std::uint32_t index;
    State state;
    bool container = false;
  };

  void PlayRecord(const Record& rec, Reader& in);
  void Unread() { unread_ = true; }
  Matrix WorldToDevice() const;
  Matrix PageScale() const;  // page units to EMF+ device pixels
  Matrix PageToDevice() const;  // page units (after the world transform) to device
  double WorldUnitsPer(int unit) const;  // world units in one `unit` (page and world transform ignored for world)
  const Region* Clip();
  void SetClip(std::optional<Region> clip);
  std::optional<Region> DeviceRegion(const RegionNode& node, const Matrix& m) const;
  void CombineClip(int mode, const Region& area);

  // Paint of a brush id (or a colour, with the S flag); none for a missing object.
  std::optional<Brush> BrushOf(const Record& rec, std::uint32_t id) const;
  const Pen* PenOf(std::uint32_t id) const;

  // Fills with brush `id` or strokes with pen `id`, as the record's kind says.
  void Paint(const Record& rec, bool fill, std::uint32_t id, const Path& world, int fillMode);
  void FillWorld(const Path& world, int fillMode, const Brush& brush);
  void FillDevice(const Path& device, int fillMode, const Brush& brush);
  void FillGradient(const Path& device, int fillMode, const Brush& brush);
  void FillStripes(const Path& device, int fillMode, const Brush& brush, const Path& stripes);
  void StrokeWorld(const Path& world, const Pen& pen);
  void DrawCaps(const Path& world, const Pen& pen, const Matrix& toDevice);
  std::optional<CopiedString> Copied(const Record& rec);
  void DrawString(const Record& rec);
  void DrawDriverString(const Record& rec);
  void DrawImage(const Record& rec);
  void DrawBitmap(const Image& bitmap, const RectF& src, const PointF dest[3], const ImageAttributes* attributes);
  void DrawMetafile(const ImageObject& image, const RectF& src, const PointF dest[3]);
  void SetTSGraphics(Reader& in);
  void SetTSClip(const Record& rec, Reader& in);
  void Glyphs(const Font& font, const Brush& brush, const std::u16string& text, const std::vector<PointF>& origins,
              bool glyphIndices, const Matrix& extra, std::vector<std::uint32_t> glyphs = {});

  HDC hdc_;
  DC& dc_;
  Device* target_;         // the DC's device; a bounds device while a string is measured
  bool recording_;
  std::unique_ptr<GdiCallDevice> gdiCalls_;
  bool dual_ = false;       // the first header's flag: the picture has a GDI copy
  bool measuring_ = false;
  mutable bool unread_ = false;  // the record being played could not be read whole  // in the picture's device pixels, unclipped
  double dpiX_ = 96, dpiY_ = 96;
  bool headerSeen_ = false, gdiActive_ = false;
  ObjectTable objects_;
  std::optional<ImageEffect> effect_;  // for the next image drawn
  // What EmfPlusStrokeFillPath strokes and fills with: the last pen and brush used.
  mutable std::optional<Brush> lastBrush_;
  mutable std::optional<std::uint32_t> lastPen_;
  State state_;
  std::vector<Saved> saved_;  // Save and BeginContainer, in order
  // EMF+ pictures nested in this one (see the header record), outermost first.
  struct Nested {
    State state;
    std::vector<Saved> saved;
    double dpiX, dpiY;
    std::optional<Matrix> base;
  };
  static constexpr std::size_t kMaxNesting = 16;
  std::vector<Nested> nested_;
  std::optional<Matrix> base_;  // a nested picture's device space to the device; none: the playback's
  std::optional<Region> baseClip_;   // what the picture may paint: the playback's visible region
  std::optional<Region> clipCache_;
  bool clipCacheValid_ = false;
};

}  // namespace gdi::emfplus
