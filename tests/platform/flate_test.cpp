// Image data through the row filters and deflate, whole, streamed and in
// bands on threads, read back by zlib's own inflate.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/gdi/render/flate.h"
#include "support/deflate_threads.h"

using lorvane::test::ThreadsFor;

namespace {

// Samples that change along the row and from row to row, so that the
// filters choose differently and a wrong row above shows.
std::uint8_t Sample(int y, std::size_t i) { return std::uint8_t((i * 13 + std::size_t(y) * 7 + (i * y) / 5) & 255); }

gdi::FilteredRows Rows(int height, std::size_t rowBytes, int bpp) {
  return gdi::FilteredRows(height, rowBytes, bpp, [rowBytes](int y, std::uint8_t* row) {
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = Sample(y, i);
  });
}

// PNG's filters None, Sub and Up as the format defines them, and the one
// whose bytes, read as signed, sum to the least magnitude (the first of equals).
std::vector<std::uint8_t> ReferenceFilter(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& above,
                                          std::size_t bpp) {
  std::vector<std::uint8_t> best;
  std::uint64_t bestScore = UINT64_MAX;
  for (std::uint8_t type = 0; type < 3; ++type) {
    std::vector<std::uint8_t> out{type};
    std::uint64_t score = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::uint8_t left = i >= bpp ? row[i - bpp] : 0;
      const std::uint8_t v = std::uint8_t(row[i] - (type == 1 ? left : type == 2 ? above[i] : 0));
      out.push_back(v);
      score += std::uint64_t(std::abs(int(std::int8_t(v))));
    }
    if (score < bestScore) best = out, bestScore = score;
  }
  return best;
}

// What the rows are through the filters, one after the other.
std::vector<std::uint8_t> Filtered(int height, std::size_t rowBytes, int bpp) {
  std::vector<std::uint8_t> row(rowBytes), above(rowBytes, 0), out;
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < rowBytes; ++i) row[i] = Sample(y, i);
    const std::vector<std::uint8_t> f = ReferenceFilter(row, above, std::size_t(bpp));
    out.insert(out.end(), f.begin(), f.end());
    above = row;
  }
  return out;
}

TEST(PngFilterRow, ChoosesAndWritesTheFilterOfLeastMagnitude) {
  // Rows around the sixteen bytes done at once, every pixel size, bytes
  // near the sign's turn (127, 128, 129) and at the ends.
  std::uint32_t state = 7;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  const std::uint8_t edges[] = {0, 1, 127, 128, 129, 255};
  for (std::size_t n : {0, 1, 3, 15, 16, 17, 31, 33, 48, 100, 481}) {
    for (int bpp = 1; bpp <= 4; ++bpp) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(::testing::Message() << n << " bytes, " << bpp << " a pixel, round " << round);
        std::vector<std::uint8_t> row(n), above(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Smooth runs for some rounds, so that Sub or Up wins.
          const std::uint32_t r = next() >> 8;
          row[i] = round % 4 == 0 ? edges[r % 6] : std::uint8_t(round % 4 == 1 ? i * 3 : r);
          above[i] = round % 4 == 2 ? std::uint8_t(row[i] + (r & 1)) : std::uint8_t(next() >> 12);
        }
        std::vector<std::uint8_t> out(n + 1);
        gdi::PngFilterRow(row.data(), above.data(), n, bpp, out.data());
        EXPECT_EQ(out, ReferenceFilter(row, above, std::size_t(bpp)));
        gdi::PngFilterRow(row.data(), nullptr, n, bpp, out.data());
        EXPECT_EQ(out, ReferenceFilter(row, std::vector<std::uint8_t>(n, 0), std::size_t(bpp))) << "first row";
      }
    }
  }
}

// zlib's uncompress checks the header and the adler32 as well.
std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& packed, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 1);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
  out.resize(size);
  return out;
}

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
