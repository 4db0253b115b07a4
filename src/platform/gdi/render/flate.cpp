#include "platform/gdi/render/flate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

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

PngRowFilter::PngRowFilter(std::size_t rowBytes, int bytesPerPixel)
    : bpp_(bytesPerPixel), prev_(rowBytes, 0), candidates_{} {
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
  if (filteredSize > limit) return std::nullopt;
  std::vector<std::uint8_t> data;
  data.reserve(filteredSize);
  ForEach([&](const std::uint8_t* p, std::size_t n) { data.insert(data.end(), p, p + n); });
  std::vector<std::uint8_t> packed = Deflate(data, compressor);
  if (packed.empty() && !data.empty()) return std::nullopt;
  return packed;
}

void FilteredRows::DeflateStreamed(int level, const DeflateStream::Sink& sink) const {
  DeflateStream out(sink, level);
  ForEach([&](const std::uint8_t* p, std::size_t n) { out.Write(p, n); });
  out.Finish();
}

}  // namespace gdi
