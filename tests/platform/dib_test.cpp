// DecodeDib over the header kinds, bit depths, palettes, compressions and
// malformed inputs. DIBs are built in code, a few pixels each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/objects.h"
#include "support/dib_fixtures.h"

namespace {

using gdi::DecodeDib;
using gdi::Image;

// A packed DIB made of a header, a colour table (or masks) and the bits.
struct DibBuilder {
  // Holds the whole DIB in one run of memory, so the order of the chained calls is the layout:
  // header first, then masks or colour table, then rows. Nothing is aligned or padded here; each
  // caller writes its own row padding.
  std::vector<std::uint8_t> bytes;
  template <class T>
  DibBuilder& Put(const T& v) {
    // Copies the value's memory as it stands, so only plain structs and integers laid out exactly
    // as in the DIB format belong here.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
    return *this;
  }
  // Takes ints so that literals and characters need no cast; just the low 8 bits of each are kept.
  DibBuilder& Bytes(std::initializer_list<int> b) {
    for (int v : b) bytes.push_back(std::uint8_t(v));
    return *this;
  }
  // With clrUsed left at 0, a depth of 8 bits or less implies the full table: two entries at 1
  // bit, 256 at 8 bits. Cases with a shorter table must pass its length, or the rows would be
  // taken for colours.
  DibBuilder& Info(LONG w, LONG h, WORD bpp, DWORD compression = BI_RGB, DWORD clrUsed = 0, DWORD sizeImage = 0) {
    return Put(lorvane::test::InfoHeader(w, h, bpp, compression, clrUsed, sizeImage));
  }
  // Arguments come red first, but RGBQUAD stores blue first: Rgb(255, 0, 0) appends 0, 0, 255, 0.
  DibBuilder& Rgb(BYTE r, BYTE g, BYTE b) { return Put(RGBQUAD{b, g, r, 0}); }
  // Null bits with size 0 select the packed form, where the decoder has to work out from the
  // header and table where the rows begin.
  std::optional<Image> Decode(UINT usage = DIB_RGB_COLORS) const {
    return DecodeDib(bytes.data(), bytes.size(), nullptr, 0, usage);
  }
};

// Decoded pixels are 0xAARRGGBB, so an opaque colour has 0xFF on top.
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                        kBlack = 0xFF000000;

// Rows are stored from the top down with no padding, whatever the DIB's own order: in a 2 x 2
// image, (1, 1) is pixels[3]. There is no range check, so tests assert the image exists first.
std::uint32_t At(const Image& im, int x, int y) { return im.pixels[std::size_t(y) * std::size_t(im.width) + std::size_t(x)]; }

// Each format draws the same 2 x 2 picture: top row red, green; bottom row blue, white.
struct FormatCase {
  const char* name;
  DibBuilder dib;
};

// Other tests lean on this list. The first case must stay a 24-bit DIB with a bare 40-byte header,
// because the DibPixels test splits it there, and no case may carry spare bytes at its end,
// because every shorter prefix is expected to fail.
std::vector<FormatCase> FormatCases() {
  std::vector<FormatCase> cases;
  {
    DibBuilder d;  // 24 bpp, bottom-up: the bottom row comes first, rows padded to 4 bytes
    // Two pixels take 6 bytes, padded to 8. Bytes run blue, green, red, so 255, 0, 0 is the blue
    // pixel at the bottom left.
    d.Info(2, 2, 24).Bytes({255, 0, 0, 255, 255, 255, 0, 0}).Bytes({0, 0, 255, 0, 255, 0, 0, 0});
    cases.push_back({"rgb24_bottom_up", d});
  }
  {
    DibBuilder d;  // 24 bpp, top-down
    d.Info(2, -2, 24).Bytes({0, 0, 255, 0, 255, 0, 0, 0}).Bytes({255, 0, 0, 255, 255, 255, 0, 0});
    cases.push_back({"rgb24_top_down", d});
  }
  {
    DibBuilder d;  // 8 bpp with a four-entry palette
    d.Info(2, 2, 8, BI_RGB, 4).Rgb(255, 0, 0).Rgb(0, 255, 0).Rgb(0, 0, 255).Rgb(255, 255, 255);
    // The bottom row comes first: indices 2 and 3 are blue and white, then two bytes of padding.
    d.Bytes({2, 3, 0, 0}).Bytes({0, 1, 0, 0});
    cases.push_back({"pal8", d});
  }
  {
    DibBuilder d;  // 4 bpp
    d.Info(2, 2, 4, BI_RGB, 4).Rgb(255, 0, 0).Rgb(0, 255, 0).Rgb(0, 0, 255).Rgb(255, 255, 255);
    // The high nibble is the left pixel, so 0x23 gives index 2, then 3.
    d.Bytes({0x23, 0, 0, 0}).Bytes({0x01, 0, 0, 0});
    cases.push_back({"pal4", d});
  }
  {
    DibBuilder d;  // 16 bpp 5-5-5
    // Two 16-bit pixels fill 4 bytes exactly, so these rows need no padding. Blue and white come
    // first as the bottom row.
    d.Info(2, 2, 16).Put(WORD(0x001F)).Put(WORD(0x7FFF)).Put(WORD(0x7C00)).Put(WORD(0x03E0));
    cases.push_back({"rgb555", d});
  }
  {
    DibBuilder d;  // 16 bpp 5-6-5 through BI_BITFIELDS masks after the header
    // The three masks stand where a colour table would, which puts the rows at 40 + 12 = 52. Green
    // has six bits here, so white is 0xFFFF and not 0x7FFF.
    d.Info(2, 2, 16, BI_BITFIELDS).Put(DWORD(0xF800)).Put(DWORD(0x07E0)).Put(DWORD(0x001F));
    d.Put(WORD(0x001F)).Put(WORD(0xFFFF)).Put(WORD(0xF800)).Put(WORD(0x07E0));
    cases.push_back({"bitfields565", d});
  }
  {
    DibBuilder d;  // 32 bpp with a zero alpha byte: opaque
    d.Info(2, 2, 32).Bytes({255, 0, 0, 0, 255, 255, 255, 0}).Bytes({0, 0, 255, 0, 0, 255, 0, 0});
    cases.push_back({"rgb32_no_alpha", d});
  }
  {
    DibBuilder d;  // core header with three-byte palette entries
    d.Put(BITMAPCOREHEADER{12, 2, 2, 1, 8});
    d.Bytes({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255});
    // A core header has no field for the number of colours, so an 8-bit one implies all 256
    // entries. Without this filler the rows would be read as palette; with it they start at 12 +
    // 256 * 3 = 780.
    for (int i = 4; i < 256; ++i) d.Bytes({0, 0, 0});
    d.Bytes({2, 3, 0, 0}).Bytes({0, 1, 0, 0});
    cases.push_back({"core_header", d});
  }
  {
    DibBuilder d;  // V5 header with its own masks (BGRA order bytes)
    std::vector<std::uint8_t> v5(124, 0);
    BITMAPINFOHEADER i{};
    i.biSize = 124;
    i.biWidth = 2;
    i.biHeight = 2;
    i.biPlanes = 1;
    i.biBitCount = 32;
    i.biCompression = BI_BITFIELDS;
    // A V5 header begins with the same 40 bytes as BITMAPINFOHEADER, so the short struct can be
    // laid over its start.
    std::memcpy(v5.data(), &i, sizeof i);
    DWORD masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Red, green, blue and alpha masks are fields of the V5 header itself, from offset 40. None
    // follow the header, and the rows start at 124.
    std::memcpy(v5.data() + 40, masks, sizeof masks);
    d.bytes = v5;
    // All alpha bytes are 255, and the shared test expects hasAlpha to be false: an alpha mask by
    // itself does not make the image count as having alpha.
    d.Bytes({255, 0, 0, 255, 255, 255, 255, 255}).Bytes({0, 0, 255, 255, 0, 255, 0, 255});
    cases.push_back({"v5_bitfields", d});
  }
  return cases;
}

TEST(DecodeDib, EveryFormatGivesTheSamePicture) {
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    std::optional<Image> im = c.dib.Decode();
    ASSERT_TRUE(im);
    ASSERT_EQ(im->width, 2);
    ASSERT_EQ(im->height, 2);
    EXPECT_EQ(At(*im, 0, 0), kRed);
    EXPECT_EQ(At(*im, 1, 0), kGreen);
    EXPECT_EQ(At(*im, 0, 1), kBlue);
    EXPECT_EQ(At(*im, 1, 1), kWhite);
    EXPECT_FALSE(im->hasAlpha);
  }
}

TEST(ReadDibRows, RowsAreThePixelsDecodeDibGives) {
  std::vector<FormatCase> cases = FormatCases();
  // These two are added here because they do not show the shared 2 x 2 picture. This one mixes
  // alpha 128 with alpha 0, so hasAlpha must agree as well as the pixels.
  cases.push_back({"rgb32_alpha", DibBuilder().Info(2, 1, 32).Bytes({0, 0, 255, 128, 0, 0, 0, 0})});
  // Nine pixels at 1 bit cross a byte boundary: the ninth is the top bit of the second byte, set
  // in the bottom row (0x80) and clear in the top one.
  cases.push_back({"mono", DibBuilder().Info(9, 2, 1, BI_RGB, 2).Rgb(0, 0, 0).Rgb(255, 255, 255)
                                 .Bytes({0xA5, 0x80, 0, 0}).Bytes({0x5A, 0x00, 0, 0})});
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Image> decoded = c.dib.Decode();
    const std::unique_ptr<gdi::ImageRows> rows = gdi::ReadDibRows(c.dib.bytes.data(), c.dib.bytes.size(), nullptr, 0);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->hasAlpha, decoded->hasAlpha);
    ASSERT_EQ(rows->width, decoded->width);
    ASSERT_EQ(rows->height, decoded->height);
    // Rows read in any order, one at a time.
    std::vector<std::uint32_t> row(std::size_t(rows->width));
    // Going from the last row to the first shows that Read does not depend on the row read before.
    // Here y counts from the top, as in the decoded image, even for bottom-up DIBs.
    for (int y = rows->height - 1; y >= 0; --y) {
      rows->Read(y, row.data());
      EXPECT_TRUE(std::equal(row.begin(), row.end(), decoded->pixels.begin() + std::ptrdiff_t(y * rows->width)))
          << "row " << y;
    }
    // Runs after the backward pass, so the reader must still be able to give the whole picture
    // again.
    EXPECT_EQ(gdi::ReadAllRows(*rows).pixels, decoded->pixels);
  }
}

TEST(ReadDibRows, CompressedDibsAreLeftToDecodeDib) {
  const DibBuilder rle = DibBuilder().Info(2, 1, 8, BI_RLE8, 1).Rgb(255, 0, 0).Bytes({2, 0, 0, 1});
  // Proves the DIB itself decodes, so the refusal below comes from its compression and not from
  // bad data.
  ASSERT_TRUE(rle.Decode());
  EXPECT_FALSE(gdi::ReadDibRows(rle.bytes.data(), rle.bytes.size(), nullptr, 0));
}

TEST(DibPixels, UncompressedDibsAreReadInPlaceOthersDecodedAtOnce) {
  // The header apart from the bits, as StretchDIBits receives them.
  const auto split = [](const DibBuilder& d, std::size_t infoSize) {
    return std::pair{std::vector<std::uint8_t>(d.bytes.begin(), d.bytes.begin() + std::ptrdiff_t(infoSize)),
                     std::vector<std::uint8_t>(d.bytes.begin() + std::ptrdiff_t(infoSize), d.bytes.end())};
  };
  const DibBuilder rgb = FormatCases().front().dib;  // 24 bits, bottom-up
  auto [info, bits] = split(rgb, sizeof(BITMAPINFOHEADER));
  std::unique_ptr<gdi::DibPixels> pixels = gdi::DibPixels::Read(info, bits.data(), bits.size(), DIB_RGB_COLORS);
  ASSERT_TRUE(pixels);
  EXPECT_TRUE(pixels->Rows());
  EXPECT_EQ(pixels->width(), 2);
  EXPECT_EQ(pixels->height(), 2);
  EXPECT_EQ(pixels->Decoded().pixels, rgb.Decode()->pixels);

  const DibBuilder rle = DibBuilder().Info(2, 1, 8, BI_RLE8, 1).Rgb(255, 0, 0).Bytes({2, 0, 0, 1});
  // The info part includes the single palette entry, hence 4 bytes more than the header.
  auto [rleInfo, rleBits] = split(rle, sizeof(BITMAPINFOHEADER) + 4);
  pixels = gdi::DibPixels::Read(rleInfo, rleBits.data(), rleBits.size(), DIB_RGB_COLORS);
  ASSERT_TRUE(pixels);
  EXPECT_FALSE(pixels->Rows());
  EXPECT_EQ(pixels->Decoded().pixels, rle.Decode()->pixels);

  // Leaves 15 of the 16 bytes two rows need. By now pixels has been reassigned, so no live reader
  // depends on this buffer as it shrinks.
  bits.pop_back();  // one byte short of the rows
  EXPECT_FALSE(gdi::DibPixels::Read(info, bits.data(), bits.size(), DIB_RGB_COLORS));
}

TEST(DecodeDib, BitsMayComeApartFromTheHeader) {
  DibBuilder header;
  header.Info(2, 1, 24);
  std::vector<std::uint8_t> bits = {0, 0, 255, 255, 0, 0, 0, 0};
  std::optional<Image> im = DecodeDib(header.bytes.data(), header.bytes.size(), bits.data(), bits.size());
  ASSERT_TRUE(im);
  EXPECT_EQ(At(*im, 0, 0), kRed);
  EXPECT_EQ(At(*im, 1, 0), kBlue);
}

TEST(DecodeDib, MonochromeUsesItsPaletteAndSaysSo) {
  DibBuilder d;
  // The leftmost pixel is the highest bit, so 101 picks entries 1, 0, 1: white, black, white.
  d.Info(3, 1, 1).Rgb(0, 0, 0).Rgb(255, 255, 255).Bytes({0b10100000, 0, 0, 0});
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->monochrome);
  EXPECT_EQ(At(*im, 0, 0), kWhite);
  EXPECT_EQ(At(*im, 1, 0), kBlack);
  EXPECT_EQ(At(*im, 2, 0), kWhite);
}

TEST(DecodeDib, PaletteIndicesUseTheDefaultPalette) {
  DibBuilder d;  // DIB_PAL_COLORS: WORD indices; 13 is red, 19 white in the default palette
  // Each table entry is a 2-byte index, not a 4-byte colour, so the rows start at 40 + 4 = 44.
  // Bits 01 pick entry 0, then entry 1, which lead to palette colours 13 and 19.
  d.Info(2, 1, 1, BI_RGB, 2).Put(WORD(13)).Put(WORD(19)).Bytes({0b01000000, 0, 0, 0});
  std::optional<Image> im = d.Decode(DIB_PAL_COLORS);
  ASSERT_TRUE(im);
  EXPECT_EQ(At(*im, 0, 0), kRed);
  EXPECT_EQ(At(*im, 1, 0), kWhite);
}

TEST(DecodeDib, IndicesBeyondAShortPaletteAreBlackNotOutOfBounds) {
  DibBuilder d;
  // The table has one colour, so index 200 has no entry; the pixel is expected to be opaque black.
  d.Info(2, 1, 8, BI_RGB, 1).Rgb(255, 0, 0).Bytes({0, 200, 0, 0});
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  EXPECT_EQ(At(*im, 0, 0), kRed);
  EXPECT_EQ(At(*im, 1, 0), kBlack);
}

TEST(DecodeDib, ThirtyTwoBitAlphaCountsOnlyWhenSomePixelHasIt) {
  DibBuilder d;
  d.Info(2, 1, 32).Bytes({0, 0, 255, 128, 0, 0, 0, 0});
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  EXPECT_TRUE(im->hasAlpha);
  // Red stays 0xFF beside alpha 0x80: colours are not premultiplied.
  EXPECT_EQ(At(*im, 0, 0), 0x80FF0000u);
  // Once one pixel has alpha, a zero alpha byte means transparent, unlike in rgb32_no_alpha, where
  // all are zero and the image is opaque.
  EXPECT_EQ(At(*im, 1, 0) >> 24, 0u);
}

TEST(DecodeDib, Rle8RunsAbsoluteRunsDeltaAndEndOfLine) {
  // 4 x 3, bottom-up. Row 0: run of 2 x index 1, absolute {2, 3}. Row 1: end
  // of line at once (left empty). Row 2: delta (1, 0) then one index 1.
  DibBuilder d;
  d.Info(4, 3, 8, BI_RLE8, 4).Rgb(0, 0, 0).Rgb(255, 0, 0).Rgb(0, 255, 0).Rgb(0, 0, 255);
  // The run fills x = 0 and 1, the absolute run x = 2 and 3, and its third index would land at x =
  // 4, outside the row. Three index bytes need one of padding, since the next code must start on
  // an even offset.
  d.Bytes({2, 1, 0, 3, 2, 3, 1, 0});  // run; absolute {2, 3, 1}, padded: the 1 falls off the row
  d.Bytes({0, 0});                    // end of row 0
  d.Bytes({0, 0});                    // row 1 empty
  d.Bytes({0, 2, 1, 0, 1, 1, 0, 1});  // delta right by one, one red, end of bitmap
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  // Bottom row (y = 2 top-down): red red green blue.
  EXPECT_EQ(At(*im, 0, 2), kRed);
  EXPECT_EQ(At(*im, 1, 2), kRed);
  EXPECT_EQ(At(*im, 2, 2), kGreen);
  EXPECT_EQ(At(*im, 3, 2), kBlue);
  // Skipped pixels are transparent.
  EXPECT_TRUE(im->hasAlpha);
  EXPECT_EQ(At(*im, 0, 1) >> 24, 0u);
  EXPECT_EQ(At(*im, 0, 0) >> 24, 0u);
  EXPECT_EQ(At(*im, 1, 0), kRed);
}

TEST(DecodeDib, Rle4AlternatesNibbles) {
  DibBuilder d;
  d.Info(4, 1, 4, BI_RLE4, 2).Rgb(255, 0, 0).Rgb(0, 0, 255);
  // The run's nibbles are used in turn, high one first: 0, 1, 0. The fourth pixel is never written
  // and stays transparent.
  d.Bytes({3, 0x01, 0, 0, 0, 1});  // red blue red; then end of line and of bitmap
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  EXPECT_EQ(At(*im, 0, 0), kRed);
  EXPECT_EQ(At(*im, 1, 0), kBlue);
  EXPECT_EQ(At(*im, 2, 0), kRed);
  EXPECT_EQ(At(*im, 3, 0) >> 24, 0u);
}

TEST(DecodeDib, RleNeverWritesOutsideTheImage) {
  // Runs longer than the row, deltas past the bottom, an absolute run cut short.
  for (std::vector<int> bits : {std::vector<int>{255, 1, 255, 1, 0, 1}, std::vector<int>{0, 2, 200, 200, 5, 1},
                                std::vector<int>{0, 200, 1, 2}}) {
    DibBuilder d;
    d.Info(2, 2, 8, BI_RLE8, 2).Rgb(255, 0, 0).Rgb(0, 0, 255);
    for (int b : bits) d.bytes.push_back(std::uint8_t(b));
    std::optional<Image> im = d.Decode();  // must not crash; a cut run is refused
    // Both outcomes pass: a refusal, or an image that still has its 2 x 2 pixels.
    if (im) EXPECT_EQ(im->pixels.size(), 4u);
  }
}

TEST(DecodeDib, MalformedInputsAreRefused) {
  struct Case {
    const char* name;
    DibBuilder dib;
  };
  std::vector<Case> cases;
  cases.push_back({"rows cut short", DibBuilder().Info(2, 2, 24).Bytes({1, 2, 3, 4, 5, 6, 7, 8})});
  cases.push_back({"palette cut short", DibBuilder().Info(2, 1, 8, BI_RGB, 4).Rgb(1, 2, 3)});
  cases.push_back({"zero width", DibBuilder().Info(0, 1, 24).Bytes({0, 0, 0, 0})});
  cases.push_back({"negative width", DibBuilder().Info(-2, 1, 24).Bytes({0, 0, 0, 0, 0, 0, 0, 0})});
  cases.push_back({"zero height", DibBuilder().Info(2, 0, 24)});
  cases.push_back({"odd bit count", DibBuilder().Info(1, 1, 7).Bytes({0, 0, 0, 0})});
  // 65536 x 65536 is 2^32 pixels, a product that wraps to 0 in 32 bits, so the size has to be
  // checked in a wider type.
  cases.push_back({"over the pixel budget", DibBuilder().Info(1 << 16, 1 << 16, 1)});
  cases.push_back({"top-down RLE", DibBuilder().Info(2, -2, 8, BI_RLE8, 1).Rgb(0, 0, 0).Bytes({0, 1})});
  cases.push_back({"RLE8 at 4 bpp", DibBuilder().Info(2, 2, 4, BI_RLE8, 1).Rgb(0, 0, 0).Bytes({0, 1})});
  cases.push_back({"bitfields at 24 bpp", DibBuilder().Info(1, 1, 24, BI_BITFIELDS).Put(DWORD(1)).Put(DWORD(2)).Put(DWORD(4))});
  cases.push_back({"masks cut short", DibBuilder().Info(1, 1, 16, BI_BITFIELDS).Put(DWORD(0xF800))});
  // The buffer is exactly as long as the 20 bytes it claims, which leaves the size value itself as
  // the reason to refuse.
  cases.push_back({"unknown header size", DibBuilder().Put(DWORD(20)).Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
  cases.push_back({"header longer than its span", DibBuilder().Put(DWORD(40)).Bytes({1, 0, 0, 0})});
  cases.push_back({"broken JPEG", DibBuilder().Info(1, 1, 0, BI_JPEG).Bytes({0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3})});
  cases.push_back({"broken PNG", DibBuilder().Info(1, 1, 0, BI_PNG).Bytes({0x89, 'P', 'N', 'G', 0, 0})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.dib.Decode());
    EXPECT_FALSE(gdi::ReadDibRows(c.dib.bytes.data(), c.dib.bytes.size(), nullptr, 0));
  }
  EXPECT_FALSE(DecodeDib(nullptr, 0, nullptr, 0));
  EXPECT_FALSE(gdi::ReadDibRows(nullptr, 0, nullptr, 0));
}

TEST(DecodeDib, EveryPrefixOfAValidDibIsSafe) {
  for (const FormatCase& c : FormatCases()) {
    for (std::size_t n = 0; n < c.dib.bytes.size(); ++n) {
      // A copy of just n bytes, rather than a shorter length over the full buffer, puts a read
      // past the cut outside the data.
      std::vector<std::uint8_t> prefix(c.dib.bytes.begin(), c.dib.bytes.begin() + std::ptrdiff_t(n));
      EXPECT_FALSE(DecodeDib(prefix.data(), prefix.size(), nullptr, 0)) << c.name << " cut at " << n;
      EXPECT_FALSE(gdi::ReadDibRows(prefix.data(), prefix.size(), nullptr, 0)) << c.name << " cut at " << n;
    }
  }
}

TEST(DecodeDib, PngIsDecodedAndKeptForPassThrough) {
  // A 2 x 1 PNG: a red pixel and a half-transparent blue one.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  const std::vector<std::uint8_t> encoded = lorvane::test::EncodePng(2, 1, rgba);
  ASSERT_FALSE(encoded.empty());

  DibBuilder d;
  // An embedded PNG has bit count 0, and its length comes from the image size field, so that must
  // be the exact encoded size.
  d.Info(2, 1, 0, BI_PNG, 0, DWORD(encoded.size()));
  d.bytes.insert(d.bytes.end(), encoded.begin(), encoded.end());
  std::optional<Image> im = d.Decode();
  ASSERT_TRUE(im);
  EXPECT_EQ(At(*im, 0, 0), kRed);
  EXPECT_EQ(At(*im, 1, 0), 0x800000FFu);
  EXPECT_TRUE(im->hasAlpha);
  EXPECT_EQ(im->encodedKind, BI_PNG);
  // The kept bytes must equal the input exactly, not a fresh encoding of the pixels.
  EXPECT_EQ(im->encoded, encoded);
}

}  // namespace
