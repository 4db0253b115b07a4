#include "platform/gdi/emf/emf_format.h"

#include <algorithm>
#include <array>

#include "platform/gdi/emf/emf_player.h"

namespace gdi {
namespace {

namespace p = emf_play;

constexpr bool kText = true, kNotText = false;

#define LORVANE_EMF_KIND(type, minSize, decoder, text, event, structure) {type, #type, minSize, p::decoder, text},
#define LORVANE_EMF_PLAIN_KIND(type, minSize, decoder, text) {type, #type, minSize, p::decoder, text},
constexpr EmfRecordKind kKinds[] = {LORVANE_EMF_RECORD_KINDS(LORVANE_EMF_KIND, LORVANE_EMF_PLAIN_KIND)};
#undef LORVANE_EMF_KIND
#undef LORVANE_EMF_PLAIN_KIND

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
