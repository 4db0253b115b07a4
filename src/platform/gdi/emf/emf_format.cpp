#include "platform/gdi/emf/emf_format.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "platform/gdi/emf/emf_player.h"

namespace gdi {
namespace {

namespace p = emf_play;

constexpr bool kText = true, kNotText = false;

#define LORVANE_EMF_KIND(type, minSize, decoder, text, event, structure) \
  {type, #type, minSize, p::decoder, text, p::ReadsOnlyFixedPart(#decoder)},
#define LORVANE_EMF_PLAIN_KIND(type, minSize, decoder, text) \
  {type, #type, minSize, p::decoder, text, p::ReadsOnlyFixedPart(#decoder)},
constexpr EmfRecordKind kKinds[] = {LORVANE_EMF_RECORD_KINDS(LORVANE_EMF_KIND, LORVANE_EMF_PLAIN_KIND)};
#undef LORVANE_EMF_KIND
#undef LORVANE_EMF_PLAIN_KIND

// A misspelt name in the list of fixed-part decoders would go unnoticed: its
// records would only be decoded in the search for damage.
#define LORVANE_EMF_DECODER(type, minSize, decoder, ...) #decoder,
constexpr std::string_view kDecoderNames[] = {LORVANE_EMF_RECORD_KINDS(LORVANE_EMF_DECODER, LORVANE_EMF_DECODER)};
#undef LORVANE_EMF_DECODER
static_assert(std::ranges::all_of(p::kFixedPartDecoders, [](std::string_view name) {
  return std::ranges::find(kDecoderNames, name) != std::end(kDecoderNames);
}));

constexpr DWORD kMaxType = [] {
  DWORD most = 0;
  for (const EmfRecordKind& k : kKinds) most = std::max(most, k.type);
  return most;
}();

// Direct lookup by type; built once from the rows above.
const std::array<const EmfRecordKind*, kMaxType + 1>& KindsByType() {
  static const auto table = [] {
    std::array<const EmfRecordKind*, kMaxType + 1> t{};
    for (const EmfRecordKind& k : kKinds) t[k.type] = &k;
    return t;
  }();
  return table;
}

}  // namespace

const EmfRecordKind* FindEmfRecordKind(DWORD type) { return type <= kMaxType ? KindsByType()[type] : nullptr; }

std::span<const EmfRecordKind> EmfRecordKinds() { return kKinds; }

}  // namespace gdi
