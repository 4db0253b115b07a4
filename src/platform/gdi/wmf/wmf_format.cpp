#include "platform/gdi/wmf/wmf_format.h"

#include <algorithm>
#include <array>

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

}  // namespace

const WmfRecordKind* FindWmfRecordKind(WORD function) {
  auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](const WmfRecordKind& k) { return k.function == function; });
  return it == kKinds.end() ? nullptr : &*it;
}

const WmfRecordKind* WmfRecordKinds(std::size_t& count) {
  count = kKinds.size();
  return kKinds.data();
}

}  // namespace gdi
