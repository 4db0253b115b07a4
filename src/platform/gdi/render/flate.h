// Deflate for page descriptions' /FlateDecode data: whole with libdeflate,
// or streamed through zlib, and the PNG row filters of /Predictor 15.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// PNG row filters (/Predictor 15): each row carries its filter type first.
// The filter with the smallest sum of magnitudes usually compresses best.
class PngRowFilter {
 public:
  PngRowFilter(std::size_t rowBytes, int bytesPerPixel);
  // The filtered row, type byte first; `row` becomes the previous row.
  const std::vector<std::uint8_t>& Filter(const std::vector<std::uint8_t>& row);

 private:
  int bpp_;
  std::vector<std::uint8_t> prev_;
  std::vector<std::uint8_t> candidates_[3];
};

}  // namespace gdi
