// Image data through the row filters and deflate, whole, streamed and in
// bands on threads, read back by zlib's own inflate.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/gdi/render/flate.h"

namespace {

// Samples that change along the row and from row to row, so that the
// filters choose differently and a wrong row above shows.
std::uint8_t Sample(int y, std::size_t i) { return std::uint8_t((i * 13 + std::size_t(y) * 7 + (i * y) / 5) & 255); }

gdi::FilteredRows Rows(int height, std::size_t rowBytes, int bpp) {
  return gdi::FilteredRows(height, rowBytes, bpp, [rowBytes](int y, std::uint8_t* row) {
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = Sample(y, i);
  });
}

// What the rows are through the filters, one after the other.
std::vector<std::uint8_t> Filtered(int height, std::size_t rowBytes, int bpp) {
  gdi::PngRowFilter filter(rowBytes, bpp);
  std::vector<std::uint8_t> row(rowBytes), out;
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = Sample(y, i);
    const std::vector<std::uint8_t>& f = filter.Filter(row);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// zlib's uncompress checks the header and the adler32 as well.
std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& packed, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 1);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
  out.resize(size);
  return out;
}

class ThreadsFor : public ::testing::Test {
 protected:
  void SetUp() override { before_ = gdi::DeflateThreads(); }
  void TearDown() override { gdi::SetDeflateThreads(before_); }
  int before_ = 1;
};

struct BandCase {
  const char* name;
  int height;
  std::size_t rowBytes;
  int bpp;
  bool inBands;
};

// Rows per band: (64 KiB + rowBytes) / (rowBytes + 1); four bands or more go in bands.
const BandCase kBandCases[] = {
    {"empty", 0, 300, 3, false},
    {"one row", 1, 300, 3, false},
    {"a row short of four bands", 4 * 218 - 1, 300, 3, false},
    {"four bands exactly", 4 * 218, 300, 3, true},
    {"a row past four bands", 4 * 218 + 1, 300, 3, true},
    {"a last band of one row", 9 * 218 + 1, 300, 3, true},
    {"rows longer than a band", 5, 70000, 4, true},
    {"one gray column", 4 * 32768 + 3, 1, 1, true},
};

TEST_F(ThreadsFor, BandsJoinIntoOneStreamThatInflatesToTheFilteredRows) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> expected = Filtered(c.height, c.rowBytes, c.bpp);
    const gdi::FilteredRows rows = Rows(c.height, c.rowBytes, c.bpp);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    for (int threads : {1, 3, 4}) {
      SCOPED_TRACE(threads);
      gdi::SetDeflateThreads(threads);
      const std::optional<std::vector<std::uint8_t>> whole = rows.DeflateWhole(compressor, SIZE_MAX);
      EXPECT_EQ(!whole, c.inBands && threads > 1) << "whole only when not in bands";
      if (whole) {
        EXPECT_EQ(Inflated(*whole, expected.size()), expected);
      }
      std::vector<std::uint8_t> packed;
      rows.DeflateStreamed(1, [&](const std::uint8_t* p, std::size_t n) { packed.insert(packed.end(), p, p + n); });
      ASSERT_GE(packed.size(), 6u);
      EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0) << "a sound zlib header";
      EXPECT_EQ(Inflated(packed, expected.size()), expected);
    }
    libdeflate_free_compressor(compressor);
  }
}

TEST_F(ThreadsFor, ARowThatCannotBeMadeStopsTheBandsAndIsReported) {
  gdi::SetDeflateThreads(4);
  const gdi::FilteredRows rows(4000, 300, 3, [](int y, std::uint8_t* row) {
    if (y == 2500) throw std::runtime_error("unreadable row");
    for (int i = 0; i < 300; ++i) row[i] = std::uint8_t(i + y);
  });
  std::size_t written = 0;
  EXPECT_THROW(rows.DeflateStreamed(1, [&](const std::uint8_t*, std::size_t n) { written += n; }),
               std::runtime_error);
  // The bands before it were handed on in order; the workers are free for the next image.
  EXPECT_GT(written, 0u);
  const gdi::FilteredRows next = Rows(2000, 300, 3);
  std::vector<std::uint8_t> packed;
  next.DeflateStreamed(1, [&](const std::uint8_t* p, std::size_t n) { packed.insert(packed.end(), p, p + n); });
  EXPECT_EQ(Inflated(packed, 2000 * 301), Filtered(2000, 300, 3));
}

}  // namespace
