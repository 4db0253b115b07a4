// An image's samples through the row filters and deflate, as the PostScript
// driver and the PDF device write them: on the calling thread, and in bands
// on worker threads. Reports the filtered bytes per second and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <libdeflate.h>

#include "platform/gdi/render/flate.h"

namespace {

// Smooth shading with grain, as a photograph has (RGB samples).
void PhotoRow(int y, int width, int height, std::uint8_t* row) {
  std::uint32_t state = 12345u + std::uint32_t(y) * 7919u;
  for (int x = 0; x < width; ++x) {
    state = state * 1664525u + 1013904223u;
    const int grain = int((state >> 8) % 24u) - 12;
    const double u = double(x) / width, v = double(y) / height;
    *row++ = std::uint8_t(std::clamp(int(128 + 100 * std::sin(6 * u)) + grain, 0, 255));
    *row++ = std::uint8_t(std::clamp(int(128 + 100 * std::cos(5 * v)) + grain, 0, 255));
    *row++ = std::uint8_t(std::clamp(int(255 * u * v) + grain, 0, 255));
  }
}

void BM_Deflate(benchmark::State& state) {
  const int side = int(state.range(0)), threads = int(state.range(1));
  gdi::SetDeflateThreads(threads);
  const std::size_t rowBytes = std::size_t(side) * 3;
  // Made before, so that only the filters and deflate are timed.
  std::vector<std::uint8_t> image(rowBytes * std::size_t(side));
  for (int y = 0; y < side; ++y) PhotoRow(y, side, side, image.data() + rowBytes * std::size_t(y));
  const gdi::FilteredRows rows(side, rowBytes, 3, [&](int y, std::uint8_t* row) {
    std::memcpy(row, image.data() + rowBytes * std::size_t(y), rowBytes);
  });
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::size_t packed = 0;
  for (auto _ : state) {
    // As the devices do: whole up to 1 MiB unless the image goes in bands.
    if (auto whole = rows.DeflateWhole(compressor, std::size_t(1) << 20)) {
      packed = whole->size();
    } else {
      packed = 0;
      rows.DeflateStreamed(1, [&](const std::uint8_t*, std::size_t n) { packed += n; });
    }
  }
  libdeflate_free_compressor(compressor);
  const double filtered = double((rowBytes + 1) * std::size_t(side));
  state.SetBytesProcessed(std::int64_t(filtered) * state.iterations());
  state.counters["ratio"] = double(packed) / filtered;
}

}  // namespace

// Sides from the large benchmark picture's photographs (160) to a scan.
BENCHMARK(BM_Deflate)
    ->ArgsProduct({{160, 400, 1000, 3000}, {1, 2, 4, 8}})
    ->ArgNames({"side", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
