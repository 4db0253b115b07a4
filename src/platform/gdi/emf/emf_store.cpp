/*
 * Turns raw EMF bytes or a spooled recording into shared picture objects behind handles, and gives
 * them back as bytes, headers or files. Bytes from callers are first measured without being
 * changed, then cut, closed with an end record and given matching header counts, and only then
 * registered. A spooled recording skips that pass and must already be whole. Reading goes through
 * a handle lookup that yields a shared pointer, and byte output goes piece by piece so that memory
 * and scratch files are served alike. The handle table is the one piece of state shared between
 * calls.
 */
#include "platform/gdi/emf/emf_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/gdi/handles.h"
#include "platform/vcl/vcl.h"

namespace gdi {
namespace {

// Built on first use, so a handle can be made during static initialisation elsewhere without
// depending on the order of it.
HandleTable<EnhMetaFileObject>& EnhMetaFiles() {
  static HandleTable<EnhMetaFileObject> table(kTagEnhMetaFile);
  return table;
}

// Copies because p may have any alignment. The bytes are taken in host order, which matches the
// format's little-endian order only on a little-endian machine.
DWORD ReadDword(const std::uint8_t* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

// Adds 20 bytes, the amount MeasureEmfChain keeps free below the 32-bit limit; a larger end record
// would need that limit changed too.
void AppendEof(std::vector<std::uint8_t>& out) {
  EMREOF eof{{EMR_EOF, sizeof(EMREOF)}, 0, 16, sizeof(EMREOF)};
  const auto* p = reinterpret_cast<const std::uint8_t*>(&eof);
  out.insert(out.end(), p, p + sizeof eof);
}

}  // namespace

bool WritePictureFile(const char* name, const EnhMetaFileObject& emf) {
  try {
    const vcl::TWriteInPlace now;  // the result says whether the file is there
    vcl::TSafeFileStream file(name);
    const bool whole = emf.ForEachPiece([&](const std::uint8_t* data, std::size_t size) {
      file.Write(data, std::int64_t(size));
      return true;
    });
    // Leaving before Commit drops the stream, so the old target stays as it was.
    if (!whole) return false;
    file.Commit();
    return true;
  } catch (const vcl::Exception&) {
    return false;
  }
}

bool CanCreatePictureFile(const char* name) {
  try {
    vcl::TSafeFileStream probe(name);  // dropped uncommitted: the target is untouched
    return true;
  } catch (const vcl::Exception&) {
    return false;
  }
}

namespace {

// Where the picture in `data` ends and how many records it holds up to there;
// nothing when it is no EMF (see NormalizeEmf).
struct EmfChain {
  std::size_t end = 0;
  DWORD records = 0;
  bool sawEof = false;
};

// Checks the header, then walks the records by their sizes until EMR_EOF, a malformed record or a
// tail too short for a record. It only reads, so callers can refuse data before copying or cutting
// it.
std::optional<EmfChain> MeasureEmfChain(const std::uint8_t* data, std::size_t size) {
  if (!data || size < ENHMETAHEADER_BASE_SIZE) return std::nullopt;
  const DWORD headerSize = ReadDword(data + 4);
  if (ReadDword(data) != EMR_HEADER || ReadDword(data + 40) != ENHMETA_SIGNATURE ||
      headerSize < ENHMETAHEADER_BASE_SIZE || headerSize % 4 != 0 || headerSize > size)
    return std::nullopt;
  const std::size_t declaredBytes = ReadDword(data + 48);

  std::size_t at = headerSize;
  EmfChain chain;
  chain.records = 1;
  // True from the start when the header record alone fills nBytes. Later it becomes true only if a
  // record ends exactly there; a boundary inside a record does not count.
  bool chainBroken = false, passedDeclaredEnd = at == declaredBytes;
  while (size - at >= kEmfRecordHeaderSize) {
    const DWORD type = ReadDword(data + at), recordSize = ReadDword(data + at + 4);
    // The minimum size keeps the loop moving, and the last test keeps `at` within `size`, so `size
    // - at` cannot wrap.
    if (recordSize < kEmfRecordHeaderSize || recordSize % 4 != 0 || recordSize > size - at) {
      chainBroken = true;
      break;
    }
    at += recordSize;
    ++chain.records;
    if (at == declaredBytes) passedDeclaredEnd = true;
    if (type == EMR_EOF) {
      chain.sawEof = true;
      break;
    }
  }

  chain.end = at;
  // Junk after the declared end may start with bytes that look like records, and these were
  // counted. With nBytes 208, a 12-byte false record at 208 and a broken one at 220, the end goes
  // back from 220 to 208. A chain that merely runs out keeps its records, even those beyond
  // nBytes.
  if (!chain.sawEof && chainBroken) {
    if (!passedDeclaredEnd) return std::nullopt;
    chain.end = declaredBytes;  // what follows the declared end is not the picture
    chain.records = 1;
    // Needs no checks: the first walk accepted these sizes and stopped exactly at declaredBytes on
    // its way.
    for (std::size_t p = headerSize; p < chain.end; p += ReadDword(data + p + 4)) ++chain.records;
  }
  // Room for the EOF record that may be appended.
  if (chain.end > 0xFFFFFFFFu - 20) return std::nullopt;
  return chain;
}

// Cuts `bytes` to the picture, ends it with EMR_EOF and sets the header's counts.
void FinishEmfChain(std::vector<std::uint8_t>& bytes, const EmfChain& chain) {
  // `chain` must have been measured on these same bytes, so this only ever shortens them.
  bytes.resize(chain.end);
  DWORD records = chain.records;
  if (!chain.sawEof) {
    AppendEof(bytes);
    ++records;
  }
  // Fits 32 bits because of the limit in MeasureEmfChain. It is taken after the append so that
  // nBytes covers the end record.
  const DWORD total = DWORD(bytes.size());
  std::memcpy(bytes.data() + 48, &total, 4);
  std::memcpy(bytes.data() + 52, &records, 4);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> NormalizeEmf(const std::uint8_t* data, std::size_t size, bool* endSupplied) {
  const std::optional<EmfChain> chain = MeasureEmfChain(data, size);
  if (!chain) return std::nullopt;
  // Set only on success; for refused data the caller's value stays as it was.
  if (endSupplied) *endSupplied = !chain->sawEof;
  std::vector<std::uint8_t> out(data, data + chain->end);
  FinishEmfChain(out, *chain);
  return out;
}

HENHMETAFILE AdoptEnhMetaFileBits(std::vector<std::uint8_t> bytes) {
  const std::optional<EmfChain> chain = MeasureEmfChain(bytes.data(), bytes.size());
  if (!chain) return nullptr;
  FinishEmfChain(bytes, *chain);
  return RegisterEnhMetaFile(std::move(bytes), !chain->sawEof);
}

HENHMETAFILE RegisterEnhMetaFile(std::vector<std::uint8_t> normalizedBytes, bool endSupplied) {
  auto object = std::make_shared<EnhMetaFileObject>();
  object->endSupplied = endSupplied;
  // Must come before the move, which takes the bytes away. With an 88-byte header, 88 bytes are
  // copied and the last 20 of the structure stay zero.
  std::memcpy(&object->header, normalizedBytes.data(),
              std::min<std::size_t>(sizeof(ENHMETAHEADER), ReadDword(normalizedBytes.data() + 4)));
  object->bytes = std::move(normalizedBytes);
  return DwordToHandle<HENHMETAFILE>(EnhMetaFiles().Add(std::move(object)));
}

HENHMETAFILE RegisterEnhMetaFile(std::shared_ptr<const EnhMetaFileObject> object) {
  if (!object) return nullptr;
  // The cast only fits the table's element type; LookupEnhMetaFile hands the object out as const
  // again, which sharing between handles relies on.
  return DwordToHandle<HENHMETAFILE>(EnhMetaFiles().Add(std::const_pointer_cast<EnhMetaFileObject>(std::move(object))));
}

HENHMETAFILE RegisterSpooledEnhMetaFile(std::shared_ptr<ScratchFile> spool) {
  // Flushes first so that the size and the header read below include what was still buffered. The
  // records are not walked here.
  if (!spool || !spool->Flush() || spool->Size() < ENHMETAHEADER_BASE_SIZE) return nullptr;
  auto object = std::make_shared<EnhMetaFileObject>();
  const std::size_t headerBytes = std::size_t(std::min<std::uint64_t>(sizeof(ENHMETAHEADER), spool->Size()));
  if (!spool->ReadAt(0, &object->header, headerBytes)) return nullptr;
  // As for bytes in memory: what lies beyond the header record is no part of it.
  if (object->header.nSize < headerBytes)
    std::memset(reinterpret_cast<std::uint8_t*>(&object->header) + object->header.nSize, 0,
                headerBytes - object->header.nSize);
  object->spool = std::move(spool);
  return DwordToHandle<HENHMETAFILE>(EnhMetaFiles().Add(std::move(object)));
}

bool EnhMetaFileObject::ForEachPiece(const EmfPieceVisit& visit, std::size_t pieceBytes) const {
  if (!spool) {
    // pieceBytes must not be 0, or `at` would never advance. 2.5 MiB in 1 MiB pieces gives 1, 1
    // and 0.5; empty bytes give no visit and true.
    for (std::size_t at = 0; at < bytes.size(); at += pieceBytes)
      if (!visit(bytes.data() + at, std::min(pieceBytes, bytes.size() - at))) return false;
    return true;
  }
  return spool->ForEachPiece(0, spool->Size(), pieceBytes, visit);
}

bool ForEachSpooledEmfRecord(const ScratchFile& spool, const EmfRecordVisit& visit) {
  const std::uint64_t end = spool.Size();
  ScratchWindow window(spool);
  std::uint64_t at = 0;
  while (end - at >= kEmfRecordHeaderSize) {
    const std::uint8_t* head = window.View(at, kEmfRecordHeaderSize);
    if (!head) return false;
    // Both values are copied out before the next View, which may move or grow the window and leave
    // `head` stale.
    const DWORD type = ReadDword(head), size = ReadDword(head + 4);
    if (size < kEmfRecordHeaderSize || size % 4 != 0 || size > end - at) {
      // Sets an error on the file because false alone could also mean that the visitor stopped.
      spool.Fail(EILSEQ);
      return false;
    }
    const std::uint8_t* record = window.View(at, size);
    if (!record || !visit(EmfRecord(record, size))) return false;
    if (type == EMR_EOF) break;
    at += size;
  }
  return true;
}

// The shared pointer keeps the picture alive for its holder even if the handle is deleted
// meanwhile.
std::shared_ptr<const EnhMetaFileObject> LookupEnhMetaFile(HENHMETAFILE emf) {
  return EnhMetaFiles().Get(HandleToDword(emf));
}

}  // namespace gdi

using gdi::LookupEnhMetaFile;

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data) {
  bool endSupplied = false;
  auto bytes = gdi::NormalizeEmf(data, size, &endSupplied);
  return bytes ? gdi::RegisterEnhMetaFile(std::move(*bytes), endSupplied) : nullptr;
}

// Call with null data to learn the size, then with a buffer at least that large. A smaller buffer
// gives 0 and is not written; a failed spool read also gives 0, but may leave part of the picture
// in it.
UINT GetEnhMetaFileBits(HENHMETAFILE emf, UINT size, BYTE* data) {
  auto object = LookupEnhMetaFile(emf);
  if (!object || object->Size() > 0xFFFFFFFFu) return 0;
  const UINT total = UINT(object->Size());
  if (!data) return total;
  if (size < total) return 0;
  BYTE* to = data;
  const bool whole = object->ForEachPiece([&](const std::uint8_t* piece, std::size_t bytes) {
    std::memcpy(to, piece, bytes);
    to += bytes;
    return true;
  });
  return whole ? total : 0;
}

HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE emf, const char* fileName) {
  auto object = LookupEnhMetaFile(emf);
  if (!object) return nullptr;
  // Writes the file before registering, so a failed write leaves no new handle behind. The new
  // handle refers to the existing picture, not to the file.
  if (fileName && !gdi::WritePictureFile(fileName, *object)) return nullptr;
  return gdi::RegisterEnhMetaFile(std::move(object));
}

BOOL DeleteEnhMetaFile(HENHMETAFILE emf) {
  return gdi::EnhMetaFiles().Remove(HandleToDword(emf)) ? TRUE : FALSE;
}

UINT GetEnhMetaFileHeader(HENHMETAFILE emf, UINT size, ENHMETAHEADER* header) {
  auto object = LookupEnhMetaFile(emf);
  if (!object) return 0;
  const UINT headerSize = object->HeaderSize();
  if (!header) return headerSize;
  // With room for 108 bytes and an 88-byte header, 88 are copied, the other 20 are zeroed below
  // and 88 is returned.
  const UINT copied = std::min(size, headerSize);
  const bool read = object->spool ? object->spool->ReadAt(0, header, copied)
                                  : (std::memcpy(header, object->bytes.data(), copied), true);
  if (!read) return 0;
  // A short header (88 or 100 bytes) leaves the later fields zero, not stale.
  if (copied < size && copied < sizeof(ENHMETAHEADER))
    std::memset(reinterpret_cast<BYTE*>(header) + copied, 0, std::min<UINT>(size, sizeof(ENHMETAHEADER)) - copied);
  return copied;
}
