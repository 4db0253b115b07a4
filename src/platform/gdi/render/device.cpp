/*
 * Gathers a path's pieces for devices that take it whole, reads a JPEG's size by stepping from
 * segment to segment up to its frame header, and compares a clip with the one last set.
 */
#include "platform/gdi/render/device.h"

namespace gdi {

void Device::DrawPathPieces(const PathPieces& path, int fillMode, const Fill* fill, const Stroke* stroke,
                            const Region* clip, int rop2) {
  const Path whole = path.Whole();
  if (fill && stroke)
    FillStrokePath(whole, fillMode, *fill, *stroke, clip, rop2);
  else if (fill)
    FillPath(whole, fillMode, *fill, clip, rop2);
  else if (stroke)
    StrokePath(whole, *stroke, clip, rop2);
}

std::optional<JpegFrame> ReadJpegFrame(const std::vector<std::uint8_t>& jpeg) {
  std::size_t i = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return std::nullopt;
    std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // The length counts its own two bytes but not the marker before it, so a segment of length 17
    // ends 19 bytes after i.
    std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (length < 2 || i + 2 + length > jpeg.size()) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame markers but start no frame.
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // A length of 8 reaches i + 9, the last byte read below.
      if (length < 8) return std::nullopt;
      JpegFrame f;
      f.height = (jpeg[i + 5] << 8) | jpeg[i + 6];
      f.width = (jpeg[i + 7] << 8) | jpeg[i + 8];
      f.components = jpeg[i + 9];
      return f;
    }
    i += 2 + length;
  }
  return std::nullopt;
}

bool ClipInForce::Change(const Region* clip) {
  auto same = [&](const std::vector<RECTL>& rects) {
    return rects.size() == rects_.size() &&
           std::equal(rects.begin(), rects.end(), rects_.begin(), [](const RECTL& a, const RECTL& b) {
             return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
           });
  };
  // No clip and an empty region differ: both have no rectangles, so active_ tells them apart.
  if (clip ? (active_ && same(clip->rects())) : !active_) return false;
  active_ = clip != nullptr;
  rects_ = clip ? clip->rects() : std::vector<RECTL>{};
  return true;
}

}  // namespace gdi
