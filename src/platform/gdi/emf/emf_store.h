// Enhanced metafile handles (HENHMETAFILE) and the checked bytes behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/emf/emf_format.h"

namespace gdi {

// The micrometre size counts only when the header is long enough for it and
// neither the description nor the pixel format starts inside it: some writers
// put the description right after the 88-byte base header.
inline bool HeaderHasMicrometers(const ENHMETAHEADER& h) {
  constexpr DWORD kEnd = sizeof(ENHMETAHEADER);
  if (h.nSize < kEnd) return false;
  if (h.nDescription > 0 && h.offDescription < kEnd) return false;
  if (h.cbPixelFormat > 0 && h.offPixelFormat < kEnd) return false;
  return h.szlMicrometers.cx > 0 && h.szlMicrometers.cy > 0;
}

// An EMF whose record chain fits its bytes and ends with EMR_EOF, and whose
// header's nBytes and nRecords agree with that chain.
struct EnhMetaFileObject {
  std::vector<std::uint8_t> bytes;
  ENHMETAHEADER header{};  // the header record; fields beyond its nSize are zero
  bool endSupplied = false;  // the data's records ran out before EMR_EOF, which was appended

  DWORD HeaderSize() const { return header.nSize; }
  bool HasMicrometers() const { return HeaderHasMicrometers(header); }
};

// The files GDI writes pictures to (a recording or a copy given a file
// name): the file is replaced only when complete, and false leaves it as it
// was. CanCreatePictureFile tells, without touching it, whether it can be.
bool WritePictureFile(const char* name, const std::vector<std::uint8_t>& bytes);
bool CanCreatePictureFile(const char* name);

// Checks an EMF and returns it normalized, or nothing for data that is not an
// EMF or whose records do not fit. Real files are tolerated where the picture
// is still whole:
//   - bytes after EMR_EOF (or after nBytes) are dropped;
//   - nBytes larger than the data is ignored when the chain ends in EMR_EOF;
//   - a chain without EMR_EOF that ends exactly at nBytes or at the end of the
//     data (a tail shorter than a record header is dropped) gets one appended;
//   - a malformed record after the nBytes boundary is taken as trailing junk.
// A malformed record (nSize under 8, not a multiple of 4, past the end) before
// that point refuses the whole file. `endSupplied` says whether EMR_EOF was
// appended.
std::optional<std::vector<std::uint8_t>> NormalizeEmf(const std::uint8_t* data, std::size_t size,
                                                      bool* endSupplied = nullptr);
// SetEnhMetaFileBits for bytes the caller hands over: normalized in place,
// never copied (a picture read from a file is held once).
HENHMETAFILE AdoptEnhMetaFileBits(std::vector<std::uint8_t> bytes);

// Calls visit(EmfRecord) for each record of a normalized EMF, header and
// EMR_EOF included; visit returns false to stop. Returns false when stopped.
template <class Visit>
bool ForEachEmfRecord(const std::vector<std::uint8_t>& emf, Visit&& visit) {
  std::size_t at = 0;
  while (emf.size() - at >= kEmfRecordHeaderSize) {
    DWORD type, size;
    std::memcpy(&type, emf.data() + at, 4);
    std::memcpy(&size, emf.data() + at + 4, 4);
    if (!visit(EmfRecord(emf.data() + at, size))) return false;
    if (type == EMR_EOF) break;
    at += size;
  }
  return true;
}

// Takes bytes that NormalizeEmf produced (or that a recorder wrote).
HENHMETAFILE RegisterEnhMetaFile(std::vector<std::uint8_t> normalizedBytes, bool endSupplied = false);
std::shared_ptr<const EnhMetaFileObject> LookupEnhMetaFile(HENHMETAFILE emf);

}  // namespace gdi
