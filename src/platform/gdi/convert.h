// Conversion between the two metafile forms (GetWinMetaFileBits,
// SetWinMetaFileBits). A WMF made from an EMF carries the EMF in comment
// records, with a checksum of the WMF's own records, so that the way back
// gives the EMF itself while the WMF is unchanged, and the WMF's records once
// it has been edited.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/scratch_file.h"
#include "platform/gdi/wintypes.h"
#include "platform/gdi/wmf/wmf_format.h"

namespace gdi {

struct MetaFileObject;

// What is known of a WMF written as it was made once it is complete.
struct WrittenWmf {
  METAHEADER header;            // to be written over the placeholder
  std::optional<RECTL> window;  // the records' window, for a placeable box
};

// The WMF form of `emf`, as GetWinMetaFileBits gives it, written to `out` as
// it is recorded, so that it is never held whole: the first bytes are a
// placeholder for the header returned. Nothing when `emf` is no picture or
// its WMF form is too large for a WMF header.
std::optional<WrittenWmf> WriteWinMetaFileBits(HENHMETAFILE emf, INT mapMode, HDC ref, const WmfByteOutput& out);

// The EMF embedded in a normalized WMF, when its comments are whole and the
// checksum still matches the WMF's records; nothing otherwise.
std::optional<std::vector<std::uint8_t>> EmbeddedEmf(const std::vector<std::uint8_t>& wmf);

// The EMF another writer (Office, LibreOffice) embedded in a normalized WMF
// as META_ESCAPE_ENHANCED_METAFILE comments, the same picture as it drew it:
// nothing unless the pieces are all there, in order and of one size.
std::optional<std::vector<std::uint8_t>> WriterEmbeddedEmf(const MetaFileObject& wmf);

// GetWinMetaFileBits, DeleteEnhMetaFile and SetMetaFileBitsEx in one, for a
// picture that becomes its WMF: the WMF is made once and held as made, not
// copied out and in again, and the EMF's handle is deleted once the WMF is
// made. The WMF's comments that embed the EMF are made from the EMF's bytes
// whenever they are read, so the EMF is held once, not also inside the WMF.
// With makeSpool, the rest of the WMF goes to the scratch file it makes once
// it outgrows a megabyte, not into memory. Null, with the EMF kept, when the
// WMF cannot be made, or its scratch file made (makeSpool gives null) or
// written (the file's error then says why).
HMETAFILE ReplaceWithMetaFile(HENHMETAFILE emf, int mapMode, HDC ref, const ScratchMaker& makeSpool = nullptr);

// SetWinMetaFileBits for the WMF behind a handle: one that ReplaceWithMetaFile
// made gives back its EMF, shared rather than copied out of the comments.
HENHMETAFILE EnhMetaFileOf(HMETAFILE wmf, HDC ref, const METAFILEPICT* mfp);

}  // namespace gdi
