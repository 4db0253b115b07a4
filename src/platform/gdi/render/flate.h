// Deflate for page descriptions' /FlateDecode data: whole with libdeflate,
// or streamed through zlib, and the PNG row filters of /Predictor 15.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/gdi/objects.h"
#include "platform/gdi/render/worker_threads.h"

struct libdeflate_compressor;

namespace gdi {

// zlib-format data (as /FlateDecode reads it), made whole; empty when out of memory.
std::vector<std::uint8_t> Deflate(const std::uint8_t* data, std::size_t size, libdeflate_compressor* compressor);
inline std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data, libdeflate_compressor* compressor) {
  return Deflate(data.data(), data.size(), compressor);
}

// zlib-format data made as the input comes, handed to `sink` in pieces.
class DeflateStream {
 public:
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
  DeflateStream(Sink sink, int level);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  void Write(const std::uint8_t* p, std::size_t n);
  void Finish();

 private:
  void Pump(int flush);
  z_stream z_{};
  Sink sink_;
};

// A worker's own compressor at `level`, made on its first use there; null
// when out of memory.
libdeflate_compressor* ThisThreadsCompressor(int level);

// The filtered bytes of a band (at least one row); an image of four bands
// or more goes in bands when threads are allowed (SetDeflateThreads).
inline constexpr std::size_t kDeflateBandBytes = std::size_t(64) << 10;

// PNG row filters (/Predictor 15): writes `row` filtered at `out`, its
// filter type first (rowBytes + 1 bytes), by the filter of the smallest sum
// of magnitudes, which usually compresses best. `above` is the row before,
// null for the first.
void PngFilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes, int bytesPerPixel,
                  std::uint8_t* out);

// The samples of an image's rows through the PNG row filters, deflated:
// whole by libdeflate while the filtered data stay within a bound (so that
// their length is known before they are written), else streamed through
// zlib a row at a time, so that a large image is never held twice. An image
// large enough for threads to pay is streamed in bands of rows, each
// filtered and deflated on a worker thread as the next band's rows are
// made, and joined into one zlib stream.
class FilteredRows {
 public:
  // `makeRow(y, row)` writes row y's `rowBytes` samples, `bytesPerPixel` a pixel.
  using RowMaker = std::function<void(int y, std::uint8_t* row)>;
  FilteredRows(int height, std::size_t rowBytes, int bytesPerPixel, RowMaker makeRow);
  // Whether DeflateWhole takes rows of this size whatever the threads:
  // their filtered data within `limit` bytes, and too few for bands.
  static bool AlwaysWhole(int height, std::size_t rowBytes, std::size_t limit);
  // Nothing when the rows do not go whole, or when memory is short.
  std::optional<std::vector<std::uint8_t>> DeflateWhole(libdeflate_compressor* compressor, std::size_t limit) const;
  void DeflateStreamed(int level, const DeflateStream::Sink& sink) const;

 private:
  static bool EnoughForBands(int height, std::size_t rowBytes);
  bool InBands() const;
  // Makes row y in `rows` (room for two), beside the row above it, which the
  // filters read, and writes it filtered at `out` (rowBytes + 1 bytes).
  void FilterRow(int y, std::uint8_t* rows, std::uint8_t* out) const;
  void DeflateBands(int level, const DeflateStream::Sink& sink) const;
  void ForEach(const std::function<void(const std::uint8_t*, std::size_t)>& put) const;
  int height_;
  std::size_t rowBytes_;
  int bytesPerPixel_;
  RowMaker makeRow_;
};

// Images up to this much filtered data are deflated whole, by libdeflate;
// larger ones stream through zlib, so that they are never held twice.
inline constexpr std::size_t kWholeImageBytes = std::size_t(1) << 20;

// Whether an image of such rows is deflated on a worker while drawing goes
// on: when there is a worker to hand it to, it is worth handing over, and
// it always goes whole, so that its bytes are the ones the drawing thread
// would make.
bool DeflatesLater(int height, std::size_t rowBytes);

// A value made on a worker from an image's pixels, copied since rows may be
// read only while they are drawn; the copy counts against what may wait.
template <class T>
Later<T> FromPixels(Image pixels, std::function<T(const ImageRows&)> make) {
  pixels.encoded.clear();  // an embedded image passes through on the drawing thread
  const std::size_t held = pixels.pixels.size() * sizeof(std::uint32_t);
  return Later<T>([pixels = std::move(pixels), make = std::move(make)] { return make(PixelRows(pixels)); }, held);
}

}  // namespace gdi
