// GDI's six hatch brushes as the page writers (PostScript, PDF, cairo)
// draw them: which way each style's lines run, and the lines of one cell.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "platform/gdi/wintypes.h"

namespace gdi {

// GDI repeats a hatch as a cell of 8 x 8 pixels from the brush origin. Its
// lines are a pixel wide and run through the centres of pixels, every line
// through the centre of the cell's pixel (0, 0). Cell units are the cell's
// pixels, y down.
inline constexpr int kHatchCell = 8;
inline constexpr double kHatchLineWidth = 1;
inline constexpr double kHatchPixelCentre = 0.5;

// Falling: "\" (HS_FDIAGONAL); rising: "/" (HS_BDIAGONAL).
enum class HatchDirection { kHorizontal, kVertical, kFalling, kRising };
inline constexpr std::array kHatchDirections{HatchDirection::kHorizontal, HatchDirection::kVertical,
                                             HatchDirection::kFalling, HatchDirection::kRising};

// A line of a cell, a unit wide, from (x0, y0) to (x1, y1).
struct HatchSegment {
  double x0, y0, x1, y1;
};

namespace hatch_detail {
constexpr unsigned Bit(HatchDirection d) { return 1u << unsigned(d); }

// The directions of HS_HORIZONTAL ... HS_DIAGCROSS.
inline constexpr unsigned kStyleDirections[] = {
    Bit(HatchDirection::kHorizontal),
    Bit(HatchDirection::kVertical),
    Bit(HatchDirection::kFalling),
    Bit(HatchDirection::kRising),
    Bit(HatchDirection::kHorizontal) | Bit(HatchDirection::kVertical),
    Bit(HatchDirection::kFalling) | Bit(HatchDirection::kRising),
};

// Lines along an axis span the cell. Diagonals reach past its edges, and
// those of the neighbouring cells that cross it are drawn too, so that the
// bands join across the seams. (The first and last rising lines miss the
// cell; they stay so that the documents written keep their bytes.)
inline constexpr HatchSegment kHorizontal[] = {{0, kHatchPixelCentre, kHatchCell, kHatchPixelCentre}};
inline constexpr HatchSegment kVertical[] = {{kHatchPixelCentre, 0, kHatchPixelCentre, kHatchCell}};
inline constexpr HatchSegment kFalling[] = {{-8.5, -0.5, 1.5, 9.5}, {-0.5, -0.5, 9.5, 9.5}, {7.5, -0.5, 17.5, 9.5}};
inline constexpr HatchSegment kRising[] = {{-1, -6, 9, -16}, {-1, 2, 9, -8}, {-1, 10, 9, 0}, {-1, 18, 9, 8}};
}  // namespace hatch_detail

// A style a writer can draw: one out of range is taken as the nearest.
constexpr int HatchStyleIn(int style) { return std::clamp(style, HS_HORIZONTAL, HS_DIAGCROSS); }

constexpr bool HatchRuns(int style, HatchDirection d) {
  return (hatch_detail::kStyleDirections[HatchStyleIn(style)] & hatch_detail::Bit(d)) != 0;
}

constexpr std::span<const HatchSegment> HatchSegments(HatchDirection d) {
  switch (d) {
    case HatchDirection::kHorizontal: return hatch_detail::kHorizontal;
    case HatchDirection::kVertical: return hatch_detail::kVertical;
    case HatchDirection::kFalling: return hatch_detail::kFalling;
    case HatchDirection::kRising: return hatch_detail::kRising;
  }
  return {};
}

// A rectangle in cell units.
struct HatchBand {
  double x, y, width, height;
};

// One cell of a style as a writer draws it: the lines along the axes as the
// bands they cover, filled on the pixel grid, then the diagonals, stroked a
// unit wide with butt ends.
struct HatchCell {
  std::vector<HatchBand> bands;
  std::vector<HatchSegment> diagonals;
};

inline HatchCell HatchCellOf(int style) {
  HatchCell cell;
  for (HatchDirection d : kHatchDirections) {
    if (!HatchRuns(style, d)) continue;
    for (const HatchSegment& s : HatchSegments(d)) {
      if (d == HatchDirection::kFalling || d == HatchDirection::kRising) {
        cell.diagonals.push_back(s);
        continue;
      }
      const double across = kHatchLineWidth / 2;
      const double dx = d == HatchDirection::kVertical ? across : 0, dy = d == HatchDirection::kHorizontal ? across : 0;
      cell.bands.push_back({std::min(s.x0, s.x1) - dx, std::min(s.y0, s.y1) - dy, std::abs(s.x1 - s.x0) + 2 * dx,
                            std::abs(s.y1 - s.y0) + 2 * dy});
    }
  }
  return cell;
}

}  // namespace gdi
