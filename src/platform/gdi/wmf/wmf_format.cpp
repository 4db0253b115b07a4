#include "platform/gdi/wmf/wmf_format.h"

#include <array>
#include <cstdint>

#include "platform/gdi/wmf/wmf_player.h"

namespace gdi {
namespace {

constexpr auto kNone = WmfObjectEffect::kNone;
constexpr auto kCreates = WmfObjectEffect::kCreates;
constexpr bool kText = true, kNotText = false;

namespace p = wmf_play;

#define LORVANE_WMF_KIND(function, minWords, decoder, objects, text, event) \
  WmfRecordKind{function, #function, minWords, p::decoder, objects, text},
#define LORVANE_WMF_PLAIN_KIND(function, minWords, decoder, objects, text) \
  WmfRecordKind{function, #function, minWords, p::decoder, objects, text},
constexpr std::array kKinds = {LORVANE_WMF_RECORD_KINDS(LORVANE_WMF_KIND, LORVANE_WMF_PLAIN_KIND)};
#undef LORVANE_WMF_KIND
#undef LORVANE_WMF_PLAIN_KIND

// A function's low byte names its record (the high byte is its parameter
// count), and every record is looked up while it plays: one row per low
// byte, the whole function checked.
constexpr std::array<std::int16_t, 256> kRowByLowByte = [] {
  std::array<std::int16_t, 256> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    std::int16_t& row = rows[kKinds[i].function & 0xFF];
    if (row != -1) throw "two record kinds share a low byte";  // not a constant: the table does not compile
    row = std::int16_t(i);
  }
  return rows;
}();

}  // namespace

const WmfRecordKind* FindWmfRecordKind(WORD function) {
  const std::int16_t row = kRowByLowByte[function & 0xFF];
  return row >= 0 && kKinds[std::size_t(row)].function == function ? &kKinds[std::size_t(row)] : nullptr;
}

const WmfRecordKind* WmfRecordKinds(std::size_t& count) {
  count = kKinds.size();
  return kKinds.data();
}

}  // namespace gdi
