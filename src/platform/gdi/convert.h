// Conversion between the two metafile forms (GetWinMetaFileBits,
// SetWinMetaFileBits). A WMF made from an EMF carries the EMF in comment
// records, with a checksum of the WMF's own records, so that the way back
// gives the EMF itself while the WMF is unchanged, and the WMF's records once
// it has been edited.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gdi/wintypes.h"

namespace gdi {

// The EMF embedded in a normalized WMF, when its comments are whole and the
// checksum still matches the WMF's records; nothing otherwise.
std::optional<std::vector<std::uint8_t>> EmbeddedEmf(const std::vector<std::uint8_t>& wmf);

// GetWinMetaFileBits and SetMetaFileBitsEx in one: the WMF is made once and
// held as made, not copied out and in again. Null when it cannot be made.
HMETAFILE ConvertToMetaFile(HENHMETAFILE emf, int mapMode, HDC ref);

}  // namespace gdi
