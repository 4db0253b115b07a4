// Enhanced metafile handles (HENHMETAFILE) and the checked bytes behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/emf/emf_format.h"
#include "platform/gdi/scratch_file.h"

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

using EmfRecordVisit = std::function<bool(const EmfRecord&)>;
using EmfPieceVisit = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// The same for an EMF in a scratch file, read through a window that holds
// the record being visited (it grows for a record larger than it). False
// also when the file cannot be read or its records do not chain; the file's
// error then says so.
bool ForEachSpooledEmfRecord(const ScratchFile& spool, const EmfRecordVisit& visit);

// An EMF whose record chain fits its bytes and ends with EMR_EOF, and whose
// header's nBytes and nRecords agree with that chain. The bytes are held in
// memory, or in a scratch file that a recording was spooled to so that a
// large copy is not held beside its picture; readers go through Size,
// ForEachPiece and ForEachRecord, which serve both.
struct EnhMetaFileObject {
  std::vector<std::uint8_t> bytes;     // empty when spooled
  std::shared_ptr<ScratchFile> spool;  // whole and no longer written
  ENHMETAHEADER header{};  // the header record; fields beyond its nSize are zero
  bool endSupplied = false;  // the data's records ran out before EMR_EOF, which was appended

  DWORD HeaderSize() const { return header.nSize; }
  bool HasMicrometers() const { return HeaderHasMicrometers(header); }

  std::uint64_t Size() const { return spool ? spool->Size() : bytes.size(); }
  // The bytes in order, in pieces of `pieceBytes` (the last one shorter);
  // visit returns false to stop. False when stopped or when a spooled piece
  // cannot be read.
  static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
  bool ForEachPiece(const EmfPieceVisit& visit, std::size_t pieceBytes = kPieceBytes) const;
  template <class Visit>
  bool ForEachRecord(Visit&& visit) const {
    if (spool) return ForEachSpooledEmfRecord(*spool, visit);
    return ForEachEmfRecord(bytes, visit);
  }
};

// The files GDI writes pictures to (a recording or a copy given a file
// name): the file is replaced only when complete, and false leaves it as it
// was. CanCreatePictureFile tells, without touching it, whether it can be.
bool WritePictureFile(const char* name, const EnhMetaFileObject& emf);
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

// Takes bytes that NormalizeEmf produced (or that a recorder wrote).
HENHMETAFILE RegisterEnhMetaFile(std::vector<std::uint8_t> normalizedBytes, bool endSupplied = false);
// Another handle to a picture already made: it never changes, so handles share it.
HENHMETAFILE RegisterEnhMetaFile(std::shared_ptr<const EnhMetaFileObject> object);
// Takes a scratch file that a recorder flushed whole; null when its header
// cannot be read.
HENHMETAFILE RegisterSpooledEnhMetaFile(std::shared_ptr<ScratchFile> spool);
std::shared_ptr<const EnhMetaFileObject> LookupEnhMetaFile(HENHMETAFILE emf);

}  // namespace gdi
