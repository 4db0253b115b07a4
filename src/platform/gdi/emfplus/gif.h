// GIF images of EMF+ bitmaps: the first frame of a GIF file decoded onto
// its logical screen, the transparent colour (if any) clear, every size and
// code checked against the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/gdi/objects.h"

namespace gdi::emfplus {

bool IsGif(std::span<const std::uint8_t> data);
// Nothing for a file that is not a GIF or holds no readable frame; a frame
// cut short keeps the rows it has (the rest transparent).
std::optional<Image> DecodeGif(std::span<const std::uint8_t> data);

}  // namespace gdi::emfplus
