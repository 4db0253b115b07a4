// TIFF images of EMF+ bitmaps: the first page through libtiff, read from
// memory, its messages kept off the console and its allocations bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/gdi/objects.h"

namespace gdi::emfplus {

bool IsTiff(std::span<const std::uint8_t> data);
// Nothing for a file libtiff cannot read or one over the pixel limit.
std::optional<Image> DecodeTiff(std::span<const std::uint8_t> data);

}  // namespace gdi::emfplus
