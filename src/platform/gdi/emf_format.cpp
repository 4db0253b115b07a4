/*
 * Holds the table of known EMF record kinds and measures bitmaps embedded in records. The table is
 * expanded at compile time from one shared list, and an index by type is built from it on the
 * first lookup. Measuring is separate from the table: it reads a bitmap header of either form,
 * rejects sizes it cannot accept, and works out how many bytes the header with its colours and the
 * pixel bits take.
 */
#include "platform/gdi/emf_format.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/gdi/emf_player.h"
#include "platform/gdi/objects.h"

namespace gdi {
namespace {

namespace p = emf_play;

constexpr bool kText = true, kNotText = false;

// Both row forms fill the same fields; the event and structure arguments are dropped here. #type
// makes the name from the constant itself.
#define LORVANE_EMF_KIND(type, minSize, decoder, text, event, structure) {type, #type, minSize, p::decoder, text},
#define LORVANE_EMF_PLAIN_KIND(type, minSize, decoder, text) {type, #type, minSize, p::decoder, text},
constexpr EmfRecordKind kKinds[] = {LORVANE_EMF_RECORD_KINDS(LORVANE_EMF_KIND, LORVANE_EMF_PLAIN_KIND)};
#undef LORVANE_EMF_KIND
#undef LORVANE_EMF_PLAIN_KIND

// Taken from the rows, so a new highest type widens the index by itself.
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

// The range test comes first because `type` may be any value from a file. Gaps in the numbering
// give null too, as their slots start out zero.
const EmfRecordKind* FindEmfRecordKind(DWORD type) { return type <= kMaxType ? KindsByType()[type] : nullptr; }

std::span<const EmfRecordKind> EmfRecordKinds() { return kKinds; }

std::optional<DibMeasure> MeasureEmfDib(const std::uint8_t* info, std::size_t size, UINT usage, DWORD scanLines) {
  if (!info || size < 4) return std::nullopt;
  DWORD headerSize;
  std::memcpy(&headerSize, info, 4);
  DibMeasure m;
  DWORD colorsUsed = 0;
  // Palette indices take 2 bytes and RGBQUAD entries 4; the core header below uses 3-byte
  // RGBTRIPLE entries.
  std::size_t entrySize = usage == DIB_PAL_COLORS ? 2 : 4;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    if (size < sizeof(BITMAPCOREHEADER)) return std::nullopt;
    BITMAPCOREHEADER h;
    std::memcpy(&h, info, sizeof h);
    m.width = h.bcWidth;
    m.height = h.bcHeight;
    m.bitCount = h.bcBitCount;
    if (usage != DIB_PAL_COLORS) entrySize = 3;
  } else {
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > size) return std::nullopt;
    BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof h);
    m.width = h.biWidth;
    m.height = h.biHeight;
    m.bitCount = h.biBitCount;
    m.compression = h.biCompression;
    colorsUsed = h.biClrUsed;
    if (m.compression != BI_RGB && m.compression != BI_BITFIELDS) m.bitsSize = h.biSizeImage;
  }
  // A negative height means rows stored top down. The lowest LONG has no positive counterpart and
  // is refused.
  if (m.width <= 0 || m.height == 0 || m.height == std::numeric_limits<LONG>::min()) return std::nullopt;
  switch (m.bitCount) {
    case 0:
      if (m.compression != BI_JPEG && m.compression != BI_PNG) return std::nullopt;
      break;
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  std::uint64_t rows = std::uint64_t(m.height < 0 ? -std::int64_t(m.height) : m.height);
  if (std::uint64_t(m.width) * rows > kMaxImagePixels) return std::nullopt;

  std::uint64_t colors = colorsUsed;
  if (m.bitCount <= 8 && m.bitCount > 0) {
    std::uint64_t full = std::uint64_t(1) << m.bitCount;
    // Zero means a full table, and larger counts are cut to it: 8 bits give 256 colours.
    if (colors == 0 || colors > full) colors = full;
  } else if (colors > 256) {
    return std::nullopt;  // an optimisation palette never needs more
  }
  std::uint64_t infoSize = headerSize + colors * entrySize;
  // A plain 40-byte header is followed by three DWORD masks; longer headers contain them.
  if (m.compression == BI_BITFIELDS && headerSize == sizeof(BITMAPINFOHEADER)) infoSize += 12;
  if (infoSize > size) return std::nullopt;
  m.infoSize = std::size_t(infoSize);

  if (m.compression == BI_RGB || m.compression == BI_BITFIELDS) {
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
    std::uint64_t stride = (std::uint64_t(m.width) * m.bitCount + 31) / 32 * 4;
    if (scanLines != 0 && scanLines < rows) rows = scanLines;
    m.bitsSize = std::size_t(stride * rows);
  }
  return m;
}

}  // namespace gdi
