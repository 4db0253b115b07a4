// The EMF record kinds (rows in emf_kinds.h) as the platform looks them up,
// and a bounded view of one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "platform/gdi/emf/emf_kinds.h"
#include "platform/gdi/emf/emf_records.h"

namespace gdi {

// One record whose nSize bytes are known to be readable. Every read of a
// variable part goes through Has/HasArray first; Fixed<T> copies the fixed
// part and leaves bytes beyond the record zero.
class EmfRecord {
 public:
  EmfRecord(const std::uint8_t* data, DWORD size) : data_(data), size_(size) {}
  explicit EmfRecord(const ENHMETARECORD* record)
      : data_(reinterpret_cast<const std::uint8_t*>(record)), size_(ReadDword(data_ + 4)) {}

  DWORD Type() const { return ReadDword(data_); }
  DWORD Size() const { return size_; }
  const std::uint8_t* Data() const { return data_; }
  const std::uint8_t* At(std::size_t offset) const { return data_ + offset; }

  // For the parts the record says it holds: one that reaches past its end
  // marks the record as damaged (Overran). Optional parts are asked of Size().
  bool Has(std::uint64_t offset, std::uint64_t count) const { return Holds(offset, count) || Overrun(); }
  bool HasArray(std::uint64_t offset, std::uint64_t count, std::uint64_t elementSize) const {
    return (offset <= size_ && (elementSize == 0 || count <= (size_ - offset) / elementSize)) || Overrun();
  }
  // For a record whose parts contradict each other (counts that do not add
  // up, an index past its own array): marks it as damaged, gives false.
  bool Contradicts() const { return Overrun(); }
  bool Overran() const { return overran_; }
  DWORD Dword(std::size_t offset) const { return Holds(offset, 4) ? ReadDword(data_ + offset) : 0; }

  template <class T>
  T Fixed() const {
    T out{};
    std::memcpy(&out, data_, sizeof(T) < size_ ? sizeof(T) : size_);
    return out;
  }

 private:
  static DWORD ReadDword(const std::uint8_t* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
  }
  bool Holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
  bool Overrun() const {
    overran_ = true;
    return false;
  }
  const std::uint8_t* data_;
  DWORD size_;
  mutable bool overran_ = false;
};

struct EmfPlayback;  // the player's state for one record (emf_player.h)
using EmfPlayRecord = bool (*)(EmfPlayback&, const EmfRecord&);

struct EmfRecordKind {
  DWORD type;
  std::string_view name;  // the record's name in the format, "EMR_POLYBEZIER"
  DWORD minSize;          // smallest valid nSize: the fixed part
  EmfPlayRecord play;     // decodes the record into API calls; null: nothing to play
  bool text;              // draws characters
  bool fixedOnly;         // `play` reads nothing past the fixed part
};

// Null for a type that is not in the table.
const EmfRecordKind* FindEmfRecordKind(DWORD type);
// Every kind, in type order.
std::span<const EmfRecordKind> EmfRecordKinds();

constexpr DWORD kEmfRecordHeaderSize = 8;

}  // namespace gdi
