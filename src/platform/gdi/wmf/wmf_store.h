// Metafile handles (HMETAFILE) and the checked bytes behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/scratch_file.h"
#include "platform/gdi/wmf/wmf_format.h"

namespace gdi {

struct EnhMetaFileObject;
using WmfRecordBytesVisit = std::function<bool(std::span<const std::uint8_t> record)>;
using WmfPieceVisit = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// The comment records that carry the EMF a WMF was made from (convert.cpp
// writes them), made from that EMF's own bytes whenever they are read, so
// that the EMF is not held a second time beside it.
class WmfEmbeddedEmf {
 public:
  virtual ~WmfEmbeddedEmf() = default;
  virtual const std::shared_ptr<const EnhMetaFileObject>& Emf() const = 0;
  virtual std::uint64_t Size() const = 0;  // of all the records, in bytes
  // Each record whole, in order; visit returns false to stop. False when
  // stopped or when the EMF cannot be read.
  virtual bool ForEach(const WmfRecordBytesVisit& visit) const = 0;
};

// The records of a normalized WMF in order, META_EOF included. `visit`
// returns false to stop early.
template <class Visit>
void ForEachWmfRecord(const std::vector<std::uint8_t>& wmf, Visit&& visit) {
  std::size_t at = sizeof(METAHEADER);
  while (at + 6 <= wmf.size()) {
    DWORD words;
    std::memcpy(&words, wmf.data() + at, 4);
    WmfRecordView record(wmf.data() + at, words);
    if (!visit(record)) return;
    if (record.Function() == META_EOF) return;
    at += std::size_t(words) * 2;
  }
}

// The records of a WMF in a scratch file, from the first behind its header,
// read through a window; visit returns false to stop. False when stopped, or
// when the file cannot be read or its records do not chain (the file's
// error then says so).
bool ForEachSpooledWmfRecord(const ScratchFile& spool, const std::function<bool(const WmfRecordView&)>& visit);

// A standard WMF (no placeable header) whose header fields agree with its
// records and whose record chain fits and ends with META_EOF. `bytes` holds
// the header and the records and ends with META_EOF, or holds the header
// alone when the whole is in `spool`, a scratch file that a conversion
// recorded it into so that it is not held beside the EMF it was made from.
// The comments of an embedded EMF, when they are made rather than held,
// come before that META_EOF, and the header counts them. Readers go through
// Size, ForEachPiece and ForEachRecord, which serve every form. A WMF never
// changes once its handle is handed on.
struct MetaFileObject {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<ScratchFile> spool;  // whole and no longer written
  std::shared_ptr<const WmfEmbeddedEmf> embedded;
  bool endSupplied = false;  // the data's records ran out before META_EOF, which was appended
  const METAHEADER& Header() const { return *reinterpret_cast<const METAHEADER*>(bytes.data()); }

  std::uint64_t Size() const { return HeldSize() + (embedded ? embedded->Size() : 0); }
  // The bytes in order, in pieces; false when stopped or when some cannot be read.
  bool ForEachPiece(const WmfPieceVisit& visit) const;
  // The records in order, META_EOF included; visit returns false to stop.
  // False when stopped or when some cannot be read.
  template <class Visit>
  bool ForEachRecord(Visit&& visit) const {
    bool going = true;
    const auto each = [&](const WmfRecordView& r) {
      if (embedded && r.Function() == META_EOF) {
        going = embedded->ForEach([&](std::span<const std::uint8_t> record) {
          return bool(visit(WmfRecordView(record.data(), DWORD(record.size() / 2))));
        });
        if (!going) return false;
      }
      return going = bool(visit(r));
    };
    if (spool) return ForEachSpooledWmfRecord(*spool, each) && going;
    ForEachWmfRecord(bytes, each);
    return going;
  }

 private:
  std::uint64_t HeldSize() const { return spool ? spool->Size() : bytes.size(); }
};

// Checks a WMF and returns it with its header recomputed and META_EOF
// appended when the chain ended without one (said in `endSupplied`); nothing
// for data that is not a WMF or whose records do not fit.
std::optional<std::vector<std::uint8_t>> NormalizeWmf(const std::uint8_t* data, std::size_t size,
                                                      bool* endSupplied = nullptr);

// The object table size a WMF needs: creates fill the lowest free slot.
WORD CountWmfObjectSlots(const std::vector<std::uint8_t>& wmf);

// The same count taken record by record, for records that are written on
// as they are made and never held together.
class WmfObjectSlotCounter {
 public:
  void Add(const WmfRecordView& record);
  WORD Peak() const { return WORD(peak_); }

 private:
  std::vector<bool> used_;
  std::size_t peak_ = 0;
};

// The window of a WMF's records: the first window origin and extent they
// set, as a rectangle in their logical units; none without an extent.
// Records are given in order until Done.
class WmfRecordsWindow {
 public:
  void Add(const WmfRecordView& record);
  bool Done() const { return origin_ && extent_; }
  std::optional<RECTL> Window() const;

 private:
  std::optional<POINTL> origin_, extent_;
};

HMETAFILE RegisterMetaFile(std::vector<std::uint8_t> normalizedBytes, bool endSupplied = false);
// Registers `object` as it is: for a maker that must hold the handle before
// it can fill in the bytes, and fills them in before it hands the handle on.
HMETAFILE RegisterMetaFile(std::shared_ptr<MetaFileObject> object);
// SetMetaFileBitsEx for bytes the caller hands over: normalized in place, never copied.
HMETAFILE AdoptMetaFileBits(std::vector<std::uint8_t> bytes);
std::shared_ptr<const MetaFileObject> LookupMetaFile(HMETAFILE wmf);

}  // namespace gdi
