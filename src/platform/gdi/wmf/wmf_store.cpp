/*
 * Turns raw WMF bytes into metafile handles and back. Incoming bytes are walked record by record,
 * cut after META_EOF or given one, and their header counts are corrected before the result is put
 * in a process-wide handle table. Registration itself checks nothing, so bytes have to pass
 * through that step first. Objects are shared by reference count, which lets copies and running
 * readers outlive a deleted handle. Reading back goes piece by piece, because a picture may be
 * held in memory, in a spool file, or with further records embedded before its end.
 */
#include "platform/gdi/wmf/wmf_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/gdi/handles.h"

namespace gdi {
namespace {

// Built on the first call, so it does not depend on the order in which other files' statics are
// initialised.
HandleTable<MetaFileObject>& MetaFiles() {
  static HandleTable<MetaFileObject> table(kTagMetaFile);
  return table;
}

constexpr WORD kHeaderWords = sizeof(METAHEADER) / 2;
constexpr std::size_t kSpoolPieceBytes = std::size_t(1) << 20;  // what a spooled WMF is read in

}  // namespace

namespace {

// Where a WMF's records end (META_EOF, or the end of the data) and what its
// header needs; nothing when the data is no WMF or a record does not fit.
struct WmfChain {
  METAHEADER header;
  // A byte offset from the start of the data, just past the last record counted, whereas maxRecord
  // is in words.
  std::size_t end;
  DWORD maxRecord;
  bool sawEof;
};

// Hops from record to record by their sizes and changes nothing. An 18-byte header, a 5-word
// record and a 3-word META_EOF give end 34, maxRecord 5 and sawEof true. A bare header also
// passes, with end 18 and sawEof false.
std::optional<WmfChain> MeasureWmf(const std::uint8_t* data, std::size_t size) {
  if (!data || size < sizeof(METAHEADER)) return std::nullopt;
  METAHEADER header;
  std::memcpy(&header, data, sizeof header);
  if ((header.mtType != 1 && header.mtType != 2) || header.mtHeaderSize != kHeaderWords ||
      (header.mtVersion != 0x100 && header.mtVersion != 0x300))
    return std::nullopt;

  std::size_t at = sizeof(METAHEADER);
  DWORD maxRecord = 0;
  bool sawEof = false;
  while (at < size) {
    if (size - at < 6) return std::nullopt;  // a record cut short
    DWORD words;
    std::memcpy(&words, data + at, 4);
    // The lower bound keeps the walk moving, since a size of zero would loop forever. The upper
    // bound halves the bytes left instead of doubling words, which could wrap in 32 bits.
    if (words < kWmfRecordHeaderWords || words > (size - at) / 2) return std::nullopt;
    maxRecord = std::max(maxRecord, words);
    WORD function;
    std::memcpy(&function, data + at + 4, 2);
    at += std::size_t(words) * 2;
    if (function == META_EOF) {
      sawEof = true;
      break;  // whatever follows is not part of the picture
    }
  }
  return WmfChain{header, at, maxRecord, sawEof};
}

// `bytes` cut to the chain and completed; false when too large for a WMF.
bool FinishWmf(std::vector<std::uint8_t>& bytes, WmfChain chain) {
  // Drops whatever followed META_EOF, so the end record can be appended directly behind the last
  // record.
  bytes.resize(chain.end);
  if (!chain.sawEof) {
    bytes.insert(bytes.end(), std::begin(kWmfEofRecord), std::end(kWmfEofRecord));
    chain.maxRecord = std::max<DWORD>(chain.maxRecord, kWmfRecordHeaderWords);
  }
  // mtSize is a 32-bit count of words, so a longer picture could not state its size.
  if (bytes.size() / 2 > 0xFFFFFFFFu) return false;
  // The header is kept as the writer made it, except where it is wrong in a
  // way a player would trip over: the size, and counts too small for the
  // records.
  METAHEADER& header = chain.header;
  header.mtSize = DWORD(bytes.size() / 2);
  header.mtMaxRecord = std::max(header.mtMaxRecord, chain.maxRecord);
  // Stored twice: the slot count walks the whole buffer, which by then should carry the corrected
  // size, and the second copy adds the count it found. Both counts are only ever raised, so a
  // larger value from the writer stays.
  std::memcpy(bytes.data(), &header, sizeof header);
  header.mtNoObjects = std::max(header.mtNoObjects, CountWmfObjectSlots(bytes));
  std::memcpy(bytes.data(), &header, sizeof header);
  return true;
}

}  // namespace

// Works on a copy, so the caller's data stays as it was. endSupplied is written only on success
// and tells whether META_EOF had to be added.
std::optional<std::vector<std::uint8_t>> NormalizeWmf(const std::uint8_t* data, std::size_t size, bool* endSupplied) {
  const std::optional<WmfChain> chain = MeasureWmf(data, size);
  if (!chain) return std::nullopt;
  std::vector<std::uint8_t> out(data, data + chain->end);
  if (!FinishWmf(out, *chain)) return std::nullopt;
  if (endSupplied) *endSupplied = !chain->sawEof;
  return out;
}

// Completes the caller's buffer in place instead of copying it. The chain holds offsets, not
// pointers, so it stays valid when the vector reallocates.
HMETAFILE AdoptMetaFileBits(std::vector<std::uint8_t> bytes) {
  const std::optional<WmfChain> chain = MeasureWmf(bytes.data(), bytes.size());
  if (!chain || !FinishWmf(bytes, *chain)) return nullptr;
  // FinishWmf took its own copy of the chain, so sawEof still describes the bytes as they came in.
  return RegisterMetaFile(std::move(bytes), !chain->sawEof);
}

WORD CountWmfObjectSlots(const std::vector<std::uint8_t>& wmf) {
  WmfObjectSlotCounter slots;
  ForEachWmfRecord(wmf, [&](const WmfRecordView& r) {
    slots.Add(r);
    return true;
  });
  return slots.Peak();
}

// Replays how a player hands out slots: a create takes the lowest free one and a delete frees it.
// Create, create, delete 0, create uses slots 0, 1 and 0 again, so the peak is 2.
void WmfObjectSlotCounter::Add(const WmfRecordView& r) {
  const WmfRecordKind* kind = FindWmfRecordKind(r.Function());
  if (kind && kind->objects == WmfObjectEffect::kCreates) {
    auto slot = std::find(used_.begin(), used_.end(), false);
    if (slot != used_.end()) *slot = true;
    else if (used_.size() < 0xFFFF) used_.push_back(true);
    else return;
    // used_ never shrinks here, so its size is the highest number of slots needed so far.
    peak_ = std::max(peak_, used_.size());
  } else if (r.Function() == META_DELETEOBJECT && r.ParamWords() >= 1) {
    WORD index = r.Word(0);
    if (index < used_.size()) used_[index] = false;
  }
}

// Only the first origin and the first extent count; later records that move the window are
// ignored.
void WmfRecordsWindow::Add(const WmfRecordView& r) {
  const WORD function = r.Function();
  if ((function == META_SETWINDOWORG || function == META_SETWINDOWEXT) && r.HasParamBytes(0, 4)) {
    const POINTL p{r.Short(1), r.Short(0)};  // the parameters come y first
    if (function == META_SETWINDOWORG && !origin_) origin_ = p;
    if (function == META_SETWINDOWEXT && !extent_) extent_ = p;
  }
}

// Needs an extent with both sides non-zero; a missing origin counts as 0,0. Negative extents are
// put in order: origin 10,20 with extent 100,-50 gives left 10, top -30, right 110, bottom 20.
std::optional<RECTL> WmfRecordsWindow::Window() const {
  if (!extent_ || extent_->x == 0 || extent_->y == 0) return std::nullopt;
  const POINTL o = origin_.value_or(POINTL{0, 0});
  return RECTL{std::min(o.x, o.x + extent_->x), std::min(o.y, o.y + extent_->y), std::max(o.x, o.x + extent_->x),
               std::max(o.y, o.y + extent_->y)};
}

bool MetaFileObject::ForEachPiece(const WmfPieceVisit& visit) const {
  // The held bytes from `from` to `to`, read a piece at a time when spooled.
  const auto held = [&](std::uint64_t from, std::uint64_t to) {
    if (!spool) return visit(bytes.data() + from, std::size_t(to - from));
    return spool->ForEachPiece(from, to, kSpoolPieceBytes, visit);
  };
  const std::uint64_t size = HeldSize();
  if (!embedded) return held(0, size);
  // With embedded records, the held bytes must end in META_EOF: they are split just before it and
  // the embedded records go in between, so the end record still comes last. A visitor that returns
  // false stops the whole chain.
  const std::uint64_t eof = size - sizeof kWmfEofRecord;
  return held(0, eof) &&
         embedded->ForEach([&](std::span<const std::uint8_t> record) { return visit(record.data(), record.size()); }) &&
         held(eof, size);
}

bool ForEachSpooledWmfRecord(const ScratchFile& spool, const std::function<bool(const WmfRecordView&)>& visit) {
  const std::uint64_t end = spool.Size();
  ScratchWindow window(spool);
  // Fewer than 6 bytes left ends the walk quietly, while a size that does not fit marks the spool
  // as failed. False is also returned when the visitor stops, so it does not by itself mean an
  // error.
  for (std::uint64_t at = sizeof(METAHEADER); at + 6 <= end;) {
    const std::uint8_t* head = window.View(at, 6);
    if (!head) return false;
    DWORD words;
    std::memcpy(&words, head, 4);
    if (words < kWmfRecordHeaderWords || words > (end - at) / 2) {
      spool.Fail(EILSEQ);
      return false;
    }
    const std::uint8_t* record = window.View(at, std::size_t(words) * 2);
    if (!record) return false;
    const WmfRecordView view(record, words);
    if (!visit(view)) return false;
    // Checked after the visit, so the visitor sees META_EOF too.
    if (view.Function() == META_EOF) break;
    at += std::uint64_t(words) * 2;
  }
  return true;
}

// Expects bytes already completed by FinishWmf; they are stored as given.
HMETAFILE RegisterMetaFile(std::vector<std::uint8_t> normalizedBytes, bool endSupplied) {
  auto object = std::make_shared<MetaFileObject>();
  object->bytes = std::move(normalizedBytes);
  object->endSupplied = endSupplied;
  return RegisterMetaFile(std::move(object));
}

HMETAFILE RegisterMetaFile(std::shared_ptr<MetaFileObject> object) {
  return DwordToHandle<HMETAFILE>(MetaFiles().Add(std::move(object)));
}

// The returned pointer shares ownership, so the object stays usable even if its handle is deleted
// meanwhile.
std::shared_ptr<const MetaFileObject> LookupMetaFile(HMETAFILE wmf) {
  return MetaFiles().Get(HandleToDword(wmf));
}

}  // namespace gdi

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data) {
  bool endSupplied = false;
  auto bytes = gdi::NormalizeWmf(data, size, &endSupplied);
  return bytes ? gdi::RegisterMetaFile(std::move(*bytes), endSupplied) : nullptr;
}

// With null data it only reports the size needed. A buffer that is too small gets nothing written
// and returns 0.
UINT GetMetaFileBitsEx(HMETAFILE wmf, UINT size, void* data) {
  auto object = gdi::LookupMetaFile(wmf);
  if (!object || object->Size() > 0xFFFFFFFFu) return 0;
  const UINT needed = UINT(object->Size());
  if (!data) return needed;
  if (size < needed) return 0;
  auto* to = static_cast<std::uint8_t*>(data);
  const bool whole = object->ForEachPiece([&](const std::uint8_t* piece, std::size_t bytes) {
    std::memcpy(to, piece, bytes);
    to += bytes;
    return true;
  });
  // If a piece cannot be read the result is 0, though earlier pieces may already be in the
  // caller's buffer.
  return whole ? needed : 0;
}

HMETAFILE CopyMetaFileA(HMETAFILE wmf, const char* fileName) {
  auto object = gdi::LookupMetaFile(wmf);
  if (!object || fileName) return nullptr;  // copies live in memory only
  // A WMF never changes once made, so a copy shares its bytes.
  return gdi::RegisterMetaFile(std::const_pointer_cast<gdi::MetaFileObject>(std::move(object)));
}

// Removes this handle's entry only; the bytes go when the last copy or reader lets go of the
// object.
BOOL DeleteMetaFile(HMETAFILE wmf) {
  return gdi::MetaFiles().Remove(HandleToDword(wmf)) ? TRUE : FALSE;
}
