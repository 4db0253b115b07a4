#include "platform/gdi/render/flate.h"

#include <libdeflate.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

namespace gdi {

std::vector<std::uint8_t> Deflate(const std::uint8_t* data, std::size_t size, libdeflate_compressor* compressor) {
  if (!compressor) return {};
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, size));
  out.resize(libdeflate_zlib_compress(compressor, data, size, out.data(), out.size()));
  return out;
}

DeflateStream::DeflateStream(Sink sink, int level) : sink_(std::move(sink)) { deflateInit(&z_, level); }
DeflateStream::~DeflateStream() { deflateEnd(&z_); }

void DeflateStream::Write(const std::uint8_t* p, std::size_t n) {
  // zlib takes 32-bit lengths; rows are far shorter, but stay safe.
  while (n > 0) {
    std::size_t part = std::min<std::size_t>(n, 1u << 30);
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = uInt(part);
    Pump(Z_NO_FLUSH);
    p += part;
    n -= part;
  }
}

void DeflateStream::Finish() {
  z_.next_in = nullptr;
  z_.avail_in = 0;
  Pump(Z_FINISH);
}

void DeflateStream::Pump(int flush) {
  std::uint8_t buf[16384];
  int rc;
  do {
    z_.next_out = buf;
    z_.avail_out = sizeof buf;
    rc = deflate(&z_, flush);
    if (sizeof buf - z_.avail_out > 0) sink_(buf, sizeof buf - z_.avail_out);
  } while (z_.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
}

libdeflate_compressor* ThisThreadsCompressor(int level) {
  struct Kept {
    libdeflate_compressor* compressor = nullptr;
    int level = -1;
    ~Kept() { libdeflate_free_compressor(compressor); }
  };
  thread_local Kept kept;
  if (kept.level != level || !kept.compressor) {
    libdeflate_free_compressor(kept.compressor);
    kept.compressor = libdeflate_alloc_compressor(level);
    kept.level = level;
  }
  return kept.compressor;
}

namespace {

// A filtered byte's magnitude as a signed difference: v or 256 - v.
inline std::uint32_t Magnitude(std::uint8_t v) { return std::min<std::uint32_t>(v, std::uint8_t(-v)); }

// The sums of magnitudes of the row unfiltered, through Sub and through Up
// (Up only with a row above).
void FilterScores(const std::uint8_t* in, const std::uint8_t* above, std::size_t n, std::size_t bpp,
                  std::uint64_t scores[3]) {
  std::size_t i = 0;
  for (; i < std::min(n, bpp); ++i) {
    scores[0] += Magnitude(in[i]);
    scores[1] += Magnitude(in[i]);
    if (above) scores[2] += Magnitude(std::uint8_t(in[i] - above[i]));
  }
#ifdef __SSE2__
  // Sixteen bytes at a time: the magnitude is the unsigned minimum of v and
  // -v, and SAD against zero sums them into two 64-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  __m128i none = zero, sub = zero, up = zero;
  auto magnitudes = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - bpp));
    none = _mm_add_epi64(none, magnitudes(v));
    sub = _mm_add_epi64(sub, magnitudes(_mm_sub_epi8(v, left)));
    if (above) {
      const __m128i over = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
      up = _mm_add_epi64(up, magnitudes(_mm_sub_epi8(v, over)));
    }
  }
  auto total = [](__m128i lanes) {
    return std::uint64_t(_mm_cvtsi128_si64(lanes)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
  };
  scores[0] += total(none), scores[1] += total(sub), scores[2] += total(up);
#endif
  for (; i < n; ++i) {
    scores[0] += Magnitude(in[i]);
    scores[1] += Magnitude(std::uint8_t(in[i] - in[i - bpp]));
    if (above) scores[2] += Magnitude(std::uint8_t(in[i] - above[i]));
  }
}

}  // namespace

void PngFilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes, int bytesPerPixel,
                  std::uint8_t* out) {
  const std::size_t n = rowBytes, bpp = std::size_t(std::max(bytesPerPixel, 1)), lead = std::min(n, bpp);
  if (n == 0) {  // no samples, perhaps no row to point at
    *out = 0;
    return;
  }
  std::uint64_t scores[3] = {0, 0, 0};
  FilterScores(row, above, n, bpp, scores);
  // The first of equals; without a row above, Up is the row itself.
  std::uint8_t best = scores[1] < scores[0] ? 1 : 0;
  if (above && scores[2] < scores[best]) best = 2;
  *out++ = best;
  // Plain loops over bytes, so that the compiler can do many at a time.
  switch (best) {
    case 0:
      std::memcpy(out, row, n);
      break;
    case 1:
      std::memcpy(out, row, lead);
      for (std::size_t i = lead; i < n; ++i) out[i] = std::uint8_t(row[i] - row[i - bpp]);
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(row[i] - above[i]);
  }
}

FilteredRows::FilteredRows(int height, std::size_t rowBytes, int bytesPerPixel, RowMaker makeRow)
    : height_(std::max(height, 0)), rowBytes_(rowBytes), bytesPerPixel_(bytesPerPixel), makeRow_(std::move(makeRow)) {}

void FilteredRows::FilterRow(int y, std::uint8_t* rows, std::uint8_t* out) const {
  std::uint8_t* row = rows + (y % 2) * rowBytes_;
  makeRow_(y, row);
  PngFilterRow(row, y ? rows + ((y - 1) % 2) * rowBytes_ : nullptr, rowBytes_, bytesPerPixel_, out);
}

void FilteredRows::ForEach(const std::function<void(const std::uint8_t*, std::size_t)>& put) const {
  std::vector<std::uint8_t> rows(2 * rowBytes_), filtered(rowBytes_ + 1);
  for (int y = 0; y < height_; ++y) {
    FilterRow(y, rows.data(), filtered.data());
    put(filtered.data(), filtered.size());
  }
}

bool FilteredRows::AlwaysWhole(int height, std::size_t rowBytes, std::size_t limit) {
  return std::size_t(std::max(height, 0)) <= limit / (rowBytes + 1) && !EnoughForBands(height, rowBytes);
}

std::optional<std::vector<std::uint8_t>> FilteredRows::DeflateWhole(libdeflate_compressor* compressor,
                                                                   std::size_t limit) const {
  if (std::size_t(height_) > limit / (rowBytes_ + 1) || InBands()) return std::nullopt;
  std::vector<std::uint8_t> data((rowBytes_ + 1) * std::size_t(height_));
  std::vector<std::uint8_t> rows(2 * rowBytes_);
  for (int y = 0; y < height_; ++y) FilterRow(y, rows.data(), data.data() + std::size_t(y) * (rowBytes_ + 1));
  std::vector<std::uint8_t> packed = Deflate(data, compressor);
  if (packed.empty() && !data.empty()) return std::nullopt;
  return packed;
}

bool DeflatesLater(int height, std::size_t rowBytes) {
  return DeflateThreads() > 1 && !OnDeflateThread() && std::size_t(std::max(height, 0)) * rowBytes >= kSmallestJobBytes &&
         FilteredRows::AlwaysWhole(height, rowBytes, kWholeImageBytes);
}

void FilteredRows::DeflateStreamed(int level, const DeflateStream::Sink& sink) const {
  if (InBands()) return DeflateBands(level, sink);
  DeflateStream out(sink, level);
  ForEach([&](const std::uint8_t* p, std::size_t n) { out.Write(p, n); });
  out.Finish();
}

// ---- Bands --------------------------------------------------------------------------------

namespace {

// One band of rows: its samples, the row above it, and once deflated, its
// raw deflate data ending on a byte boundary (in a block that is not the
// last, unless the band is), with the adler32 of its filtered bytes.
struct Band final : ThreadJob {
  std::vector<std::uint8_t> above, rows;
  std::size_t rowBytes = 0;
  int bytesPerPixel = 1, level = 1;
  bool last = false;

  std::vector<std::uint8_t> packed;
  uLong adler = 0;
  std::size_t filteredSize = 0;

  void Run() override;
};

void Band::Run() {
  const std::size_t count = rows.size() / rowBytes;
  std::vector<std::uint8_t> filtered(count * (rowBytes + 1));
  for (std::size_t y = 0; y < count; ++y) {
    const std::uint8_t* row = rows.data() + y * rowBytes;
    const std::uint8_t* over = y ? row - rowBytes : above.empty() ? nullptr : above.data();
    PngFilterRow(row, over, rowBytes, bytesPerPixel, filtered.data() + y * (rowBytes + 1));
  }
  filteredSize = filtered.size();
  adler = adler32_z(adler32_z(0, nullptr, 0), filtered.data(), filtered.size());

  // Each worker keeps its stream, so that zlib's tables are made once.
  struct RawDeflate {
    z_stream z{};
    int level = -1;
    ~RawDeflate() {
      if (level >= 0) deflateEnd(&z);
    }
  };
  thread_local RawDeflate raw;
  if (raw.level != level) {
    if (raw.level >= 0) deflateEnd(&raw.z);
    raw.z = z_stream{};
    raw.level = -1;
    if (deflateInit2(&raw.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    raw.level = level;
  } else {
    deflateReset(&raw.z);
  }
  z_stream& z = raw.z;
  // Room for the whole band and the flush's empty stored block.
  packed.resize(deflateBound(&z, uLong(filtered.size())) + 16);
  z.next_in = filtered.data();
  z.avail_in = uInt(filtered.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  int rc;
  do {
    if (z.total_out == packed.size()) packed.resize(packed.size() * 2);
    z.next_out = packed.data() + z.total_out;
    z.avail_out = uInt(packed.size() - z.total_out);
    rc = deflate(&z, flush);
  } while (z.avail_out == 0 || (last && rc == Z_OK));
  packed.resize(z.total_out);
}

std::size_t RowsPerBand(std::size_t rowBytes) {
  return std::max<std::size_t>(1, (kDeflateBandBytes + rowBytes) / (rowBytes + 1));
}

}  // namespace

bool FilteredRows::EnoughForBands(int height, std::size_t rowBytes) {
  // Fewer bands lose more to handing them over, and to zlib being slower
  // than libdeflate, than the threads win.
  constexpr std::size_t kFewestBands = 4;
  // A band is handed to zlib in one call, whose lengths are 32-bit.
  constexpr std::size_t kLongestRow = std::size_t(1) << 30;
  return rowBytes > 0 && rowBytes <= kLongestRow &&
         std::size_t(std::max(height, 0)) >= kFewestBands * RowsPerBand(rowBytes);
}

bool FilteredRows::InBands() const {
  // On a worker, an image is its own: it never waits for the others.
  return DeflateThreads() > 1 && !OnDeflateThread() && EnoughForBands(height_, rowBytes_);
}

void FilteredRows::DeflateBands(int level, const DeflateStream::Sink& sink) const {
  const int threads = DeflateThreads();
  const std::size_t perBand = RowsPerBand(rowBytes_);

  // The zlib header: deflate with a 32 KiB window, the level in FLEVEL.
  const std::uint8_t cmf = 0x78;
  std::uint8_t flg = std::uint8_t((level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6);
  flg = std::uint8_t(flg + 31 - (cmf * 256 + flg) % 31);
  const std::uint8_t header[2] = {cmf, flg};
  sink(header, 2);

  // While the oldest bands are deflated, the next one's rows are made; at
  // most one band more than there are threads is held. A band left behind
  // by an error is the threads' to finish and let go.
  std::deque<std::shared_ptr<Band>> pending;
  uLong adler = adler32_z(0, nullptr, 0);
  auto retireOldest = [&] {
    Band& band = *pending.front();
    WaitForJob(band);
    sink(band.packed.data(), band.packed.size());
    adler = adler32_combine(adler, band.adler, z_off_t(band.filteredSize));
    pending.pop_front();
  };
  std::vector<std::uint8_t> above;
  for (std::size_t first = 0; first < std::size_t(height_); first += perBand) {
    auto band = std::make_shared<Band>();
    const std::size_t count = std::min(perBand, std::size_t(height_) - first);
    band->rows.resize(count * rowBytes_);
    for (std::size_t y = 0; y < count; ++y) makeRow_(int(first + y), band->rows.data() + y * rowBytes_);
    band->above = std::move(above);
    above.assign(band->rows.end() - std::ptrdiff_t(rowBytes_), band->rows.end());
    band->rowBytes = rowBytes_;
    band->bytesPerPixel = bytesPerPixel_;
    band->level = level;
    band->last = first + count == std::size_t(height_);
    StartJob(band, band->rows.size());
    pending.push_back(std::move(band));
    if (pending.size() > std::size_t(threads)) retireOldest();
  }
  while (!pending.empty()) retireOldest();

  const std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
                                   std::uint8_t(adler)};
  sink(trailer, 4);
}

}  // namespace gdi
