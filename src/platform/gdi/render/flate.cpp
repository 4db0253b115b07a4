#include "platform/gdi/render/flate.h"

#include <libdeflate.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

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

PngRowFilter::PngRowFilter(std::size_t rowBytes, int bytesPerPixel, const std::uint8_t* above)
    : bpp_(bytesPerPixel), prev_(rowBytes, 0), candidates_{} {
  if (above) std::memcpy(prev_.data(), above, rowBytes);
  for (auto& c : candidates_) c.resize(rowBytes + 1);
}

const std::vector<std::uint8_t>& PngRowFilter::Filter(const std::vector<std::uint8_t>& row) {
  const std::size_t n = row.size(), lead = std::min(n, std::size_t(bpp_));
  const std::uint8_t* in = row.data();
  const std::uint8_t* above = prev_.data();
  std::uint8_t* sub = candidates_[1].data() + 1;
  std::uint8_t* up = candidates_[2].data() + 1;
  candidates_[0][0] = 0, candidates_[1][0] = 1, candidates_[2][0] = 2;
  std::memcpy(candidates_[0].data() + 1, in, n);
  // Plain loops over bytes, so that the compiler can do many at a time.
  std::uint64_t scores[3] = {0, 0, 0};
  auto magnitude = [](std::uint8_t v) { return std::uint32_t(v < 128 ? v : 256 - v); };
  for (std::size_t i = 0; i < lead; ++i) sub[i] = in[i];
  for (std::size_t i = lead; i < n; ++i) sub[i] = std::uint8_t(in[i] - in[i - lead]);
  for (std::size_t i = 0; i < n; ++i) up[i] = std::uint8_t(in[i] - above[i]);
  for (std::size_t i = 0; i < n; ++i) scores[0] += magnitude(in[i]);
  for (std::size_t i = 0; i < n; ++i) scores[1] += magnitude(sub[i]);
  for (std::size_t i = 0; i < n; ++i) scores[2] += magnitude(up[i]);
  std::size_t best = 0;  // the first of equals
  for (std::size_t type = 1; type < 3; ++type)
    if (scores[type] < scores[best]) best = type;
  std::memcpy(prev_.data(), in, n);
  return candidates_[best];
}

FilteredRows::FilteredRows(int height, std::size_t rowBytes, int bytesPerPixel, RowMaker makeRow)
    : height_(std::max(height, 0)), rowBytes_(rowBytes), bytesPerPixel_(bytesPerPixel), makeRow_(std::move(makeRow)) {}

void FilteredRows::ForEach(const std::function<void(const std::uint8_t*, std::size_t)>& put) const {
  std::vector<std::uint8_t> row(rowBytes_);
  PngRowFilter predictor(rowBytes_, bytesPerPixel_);
  for (int y = 0; y < height_; ++y) {
    makeRow_(y, row.data());
    const std::vector<std::uint8_t>& filtered = predictor.Filter(row);
    put(filtered.data(), filtered.size());
  }
}

std::optional<std::vector<std::uint8_t>> FilteredRows::DeflateWhole(libdeflate_compressor* compressor,
                                                                   std::size_t limit) const {
  const std::size_t filteredSize = (rowBytes_ + 1) * std::size_t(height_);
  if (filteredSize > limit || InBands()) return std::nullopt;
  std::vector<std::uint8_t> data;
  data.reserve(filteredSize);
  ForEach([&](const std::uint8_t* p, std::size_t n) { data.insert(data.end(), p, p + n); });
  std::vector<std::uint8_t> packed = Deflate(data, compressor);
  if (packed.empty() && !data.empty()) return std::nullopt;
  return packed;
}

void FilteredRows::DeflateStreamed(int level, const DeflateStream::Sink& sink) const {
  if (InBands()) return DeflateBands(level, sink);
  DeflateStream out(sink, level);
  ForEach([&](const std::uint8_t* p, std::size_t n) { out.Write(p, n); });
  out.Finish();
}

// ---- Bands --------------------------------------------------------------------------------

namespace {

// More than four threads gained nothing measurable, even for a 27 MB image.
std::atomic<int> deflateThreads{int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u))};

// One band of rows: its samples, the row above it, and once deflated, its
// raw deflate data ending on a byte boundary (in a block that is not the
// last, unless the band is), with the adler32 of its filtered bytes.
struct Band {
  std::vector<std::uint8_t> above, rows;
  std::size_t rowBytes = 0;
  int bytesPerPixel = 1, level = 1;
  bool last = false;

  std::vector<std::uint8_t> packed;
  uLong adler = 0;
  std::size_t filteredSize = 0;
  std::exception_ptr error;
  bool done = false;

  void Deflate();
};

void Band::Deflate() {
  const std::size_t count = rows.size() / rowBytes;
  PngRowFilter predictor(rowBytes, bytesPerPixel, above.empty() ? nullptr : above.data());
  std::vector<std::uint8_t> row(rowBytes), filtered;
  filtered.reserve(count * (rowBytes + 1));
  for (std::size_t y = 0; y < count; ++y) {
    std::memcpy(row.data(), rows.data() + y * rowBytes, rowBytes);
    const std::vector<std::uint8_t>& f = predictor.Filter(row);
    filtered.insert(filtered.end(), f.begin(), f.end());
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

// Threads that deflate bands, started at the first band a process makes;
// a process made by fork after that starts its own.
class BandWorkers {
 public:
  static BandWorkers& ForThisProcess(int threads) {
    static std::mutex guard;
    static BandWorkers* workers = nullptr;  // left to the process's end: threads wait in it
    std::lock_guard lock(guard);
    if (!workers || workers->pid_ != ::getpid()) workers = new BandWorkers(threads);
    return *workers;
  }

  void Submit(Band* band) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(band);
    }
    work_.notify_one();
  }

  void Wait(Band* band) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return band->done; });
  }

 private:
  explicit BandWorkers(int threads) : pid_(::getpid()) {
    for (int i = 0; i < threads; ++i) std::thread([this] { Serve(); }).detach();
  }

  void Serve() {
    for (;;) {
      Band* band;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        band = queue_.front();
        queue_.pop_front();
      }
      try {
        band->Deflate();
      } catch (...) {
        band->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        band->done = true;
      }
      finished_.notify_all();
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<Band*> queue_;
};

std::size_t RowsPerBand(std::size_t rowBytes) {
  return std::max<std::size_t>(1, (kDeflateBandBytes + rowBytes) / (rowBytes + 1));
}

}  // namespace

void SetDeflateThreads(int threads) { deflateThreads = std::max(threads, 1); }
int DeflateThreads() { return deflateThreads; }

bool FilteredRows::InBands() const {
  // Fewer bands lose more to handing them over, and to zlib being slower
  // than libdeflate, than the threads win.
  constexpr std::size_t kFewestBands = 4;
  // A band is handed to zlib in one call, whose lengths are 32-bit.
  constexpr std::size_t kLongestRow = std::size_t(1) << 30;
  return DeflateThreads() > 1 && rowBytes_ > 0 && rowBytes_ <= kLongestRow &&
         std::size_t(height_) >= kFewestBands * RowsPerBand(rowBytes_);
}

void FilteredRows::DeflateBands(int level, const DeflateStream::Sink& sink) const {
  const int threads = DeflateThreads();
  BandWorkers& workers = BandWorkers::ForThisProcess(threads);
  const std::size_t perBand = RowsPerBand(rowBytes_);

  // The zlib header: deflate with a 32 KiB window, the level in FLEVEL.
  const std::uint8_t cmf = 0x78;
  std::uint8_t flg = std::uint8_t((level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6);
  flg = std::uint8_t(flg + 31 - (cmf * 256 + flg) % 31);
  const std::uint8_t header[2] = {cmf, flg};
  sink(header, 2);

  // While the oldest bands are deflated, the next one's rows are made; at
  // most one band more than there are threads is held.
  std::deque<std::unique_ptr<Band>> pending;
  uLong adler = adler32_z(0, nullptr, 0);
  std::exception_ptr error;
  auto retireOldest = [&] {
    Band& band = *pending.front();
    workers.Wait(&band);
    if (band.error && !error) error = band.error;
    if (!error) {
      sink(band.packed.data(), band.packed.size());
      adler = adler32_combine(adler, band.adler, z_off_t(band.filteredSize));
    }
    pending.pop_front();
  };
  std::vector<std::uint8_t> above;
  try {
    for (std::size_t first = 0; first < std::size_t(height_); first += perBand) {
      auto band = std::make_unique<Band>();
      const std::size_t count = std::min(perBand, std::size_t(height_) - first);
      band->rows.resize(count * rowBytes_);
      for (std::size_t y = 0; y < count; ++y) makeRow_(int(first + y), band->rows.data() + y * rowBytes_);
      band->above = std::move(above);
      above.assign(band->rows.end() - std::ptrdiff_t(rowBytes_), band->rows.end());
      band->rowBytes = rowBytes_;
      band->bytesPerPixel = bytesPerPixel_;
      band->level = level;
      band->last = first + count == std::size_t(height_);
      workers.Submit(band.get());
      pending.push_back(std::move(band));
      if (pending.size() > std::size_t(threads)) retireOldest();
    }
    while (!pending.empty()) retireOldest();
  } catch (...) {
    // The workers may still hold the bands given them.
    for (const auto& band : pending) workers.Wait(band.get());
    throw;
  }
  if (error) std::rethrow_exception(error);

  const std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
                                   std::uint8_t(adler)};
  sink(trailer, 4);
}

}  // namespace gdi
