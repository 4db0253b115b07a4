// The page the output devices draw: its sides as drawn, and its size in
// whole device units.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

namespace devices {

constexpr double kPointsPerInch = 72, kMmPerInch = 25.4;

// A picture without a size still gets a page: the smallest a frame can give.
inline double PageSideMm(double mm) {
  constexpr double kMinPageMm = 0.01;
  return std::isfinite(mm) ? std::max(mm, kMinPageMm) : kMinPageMm;
}

// A side in whole device units, rounded up.
inline int PageDeviceUnits(double mm, int dpi) {
  return int(std::clamp(std::ceil(mm / kMmPerInch * dpi - 1e-6), 1.0, double(INT_MAX / 2)));
}

}  // namespace devices
