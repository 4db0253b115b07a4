// The WMF record kinds (rows in wmf_kinds.h) as the platform looks them up,
// and a bounded view of one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/gdi/wmf/wmf_kinds.h"
#include "platform/gdi/wmf/wmf_records.h"

namespace gdi {

// Takes bytes in the order they are written.
using WmfByteOutput = std::function<void(const std::uint8_t* data, std::size_t size)>;

enum class WmfObjectEffect : std::uint8_t {
  kNone,
  kCreates,  // puts a new object into the lowest free slot of the table
};

class WmfPlayback;  // the player's state for one record (wmf_player.cpp)
using WmfPlayRecord = BOOL (*)(WmfPlayback&);

struct WmfRecordKind {
  WORD function;
  std::string_view name;
  DWORD minWords;      // smallest valid rdSize, header (3 words) included
  WmfPlayRecord play;  // decodes the record into API calls; null: nothing to play
  WmfObjectEffect objects;
  bool text;  // draws characters
};

// Null for a function number that is not in the table.
const WmfRecordKind* FindWmfRecordKind(WORD function);
// Every kind, in the order of the table.
const WmfRecordKind* WmfRecordKinds(std::size_t& count);

constexpr DWORD kWmfRecordHeaderWords = 3;
// META_EOF as it ends every WMF: three words, function 0.
inline constexpr std::uint8_t kWmfEofRecord[6] = {3, 0, 0, 0, 0, 0};

// One record inside a buffer already checked to hold rdSize words. Parameter
// reads past the record give 0; callers check the sizes they rely on.
class WmfRecordView {
 public:
  WmfRecordView(const std::uint8_t* record, DWORD words) : data_(record), words_(words) {}
  explicit WmfRecordView(const METARECORD* record)
      : data_(reinterpret_cast<const std::uint8_t*>(record)), words_(ReadSize(record)) {}

  WORD Function() const { return Read16(4); }
  DWORD Words() const { return words_; }
  DWORD ParamWords() const { return words_ > kWmfRecordHeaderWords ? words_ - kWmfRecordHeaderWords : 0; }
  std::size_t ParamBytes() const { return std::size_t(ParamWords()) * 2; }
  const std::uint8_t* Params() const { return data_ + 6; }
  // For the parts the record says it holds: one that reaches past its end
  // marks the record as damaged (Overran). Optional parts are asked of
  // ParamWords().
  bool HasParamBytes(std::size_t offset, std::size_t count) const { return Holds(offset, count) || Overrun(); }
  bool HasParamWords(std::size_t count) const { return ParamWords() >= count || Overrun(); }
  bool Overran() const { return overran_; }
  WORD Word(std::size_t index) const { return Holds(index * 2, 2) ? Read16(6 + index * 2) : 0; }
  SHORT Short(std::size_t index) const { return SHORT(Word(index)); }
  DWORD Dword(std::size_t index) const { return DWORD(Word(index)) | (DWORD(Word(index + 1)) << 16); }
  const std::uint8_t* Record() const { return data_; }

 private:
  static DWORD ReadSize(const METARECORD* r) {
    DWORD v;
    std::memcpy(&v, r, 4);
    return v;
  }
  WORD Read16(std::size_t at) const {
    WORD v;
    std::memcpy(&v, data_ + at, 2);
    return v;
  }
  bool Holds(std::size_t offset, std::size_t count) const { return offset <= ParamBytes() && count <= ParamBytes() - offset; }
  bool Overrun() const {
    overran_ = true;
    return false;
  }
  const std::uint8_t* data_;
  DWORD words_;
  mutable bool overran_ = false;
};

}  // namespace gdi
