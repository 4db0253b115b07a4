// One table of DIB headers through every player that carries a DIB, and the
// decoders: every header kind and colour usage, colour counts over the bit
// depth, masks, and parts past their record. Each record lies in a buffer of
// its own size, so a read past it is a heap overflow for AddressSanitizer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/owned.h"
#include "platform/gdi/wmf/wmf_store.h"
#include "support/dib_fixtures.h"
#include "support/metafile_bits.h"
#include "support/recording_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;
using lorvane::test::RendererDc;

template <class T>
void Append(Bytes& out, const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

Bytes Info(LONG w, LONG h, WORD bpp, DWORD compression = BI_RGB, DWORD clrUsed = 0, DWORD sizeImage = 0,
           DWORD headerSize = sizeof(BITMAPINFOHEADER), std::vector<DWORD> headerMasks = {}) {
  BITMAPINFOHEADER i = lorvane::test::InfoHeader(w, h, bpp, compression, clrUsed, sizeImage);
  i.biSize = headerSize;
  Bytes out(headerSize, 0);
  std::memcpy(out.data(), &i, sizeof i);
  for (std::size_t k = 0; k < headerMasks.size(); ++k) std::memcpy(out.data() + 40 + 4 * k, &headerMasks[k], 4);
  return out;
}

Bytes Core(WORD w, WORD h, WORD bpp) {
  Bytes out;
  Append(out, BITMAPCOREHEADER{sizeof(BITMAPCOREHEADER), w, h, 1, bpp});
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Table(std::size_t entries, std::size_t entrySize) {
  Bytes out(entries * entrySize);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 7);
  return out;
}

Bytes Masks(std::vector<DWORD> masks) {
  Bytes out;
  for (DWORD m : masks) Append(out, m);
  return out;
}

Bytes Rows(std::size_t bytes) { return Bytes(bytes, 0x5A); }

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

struct DibCase {
  std::string name;
  Bytes info, bits;
  UINT usage = DIB_RGB_COLORS;
  bool draws = true;
  // The case means something only with header and bits apart, as EMF
  // records keep them: packed, its bits would stand in for what is missing.
  bool apartOnly = false;
};

void PrintTo(const DibCase& c, std::ostream* os) { *os << c.name; }

// 2 x 2 pixels throughout: 24 bits take 8 bytes a row, 16 bits 4, 8 bits and less 4.
Bytes Png() {
  const std::uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  return lorvane::test::EncodePng(2, 2, rgba);
}

std::vector<DibCase> DibCases() {
  const Bytes rle = {2, 1, 0, 0, 2, 2, 0, 1};
  const Bytes png = Png();
  return {
      {"info 8 bits full table", Info(2, 2, 8) + Table(256, 4), Rows(8)},
      {"info 8 bits clrUsed over the depth", Info(2, 2, 8, BI_RGB, 300) + Table(256, 4), Rows(8)},
      {"info 1 bit clrUsed over the depth", Info(2, 2, 1, BI_RGB, 200) + Table(2, 4), Rows(8)},
      {"info 4 bits three colours", Info(2, 2, 4, BI_RGB, 3) + Table(3, 4), Rows(8)},
      {"info 8 bits palette indices", Info(2, 2, 8) + Table(256, 2), Rows(8), DIB_PAL_COLORS},
      {"core 8 bits RGB triples", Core(2, 2, 8) + Table(256, 3), Rows(8)},
      // The player once checked 12 + 256 * 2 = 524 bytes and the drawing call copied 12 + 256 * 3.
      {"core 8 bits palette indices", Core(2, 2, 8) + Table(256, 2), Rows(8), DIB_PAL_COLORS},
      {"core 24 bits", Core(2, 2, 24), Rows(16)},
      {"info 16 bits bit fields", Info(2, 2, 16, BI_BITFIELDS) + Masks({0xF800, 0x07E0, 0x001F}), Rows(8)},
      {"info 32 bits alpha bit fields",
       Info(2, 2, 32, gdi::BI_ALPHABITFIELDS) + Masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}), Rows(16)},
      {"v4 32 bits masks in the header", Info(2, 2, 32, BI_BITFIELDS, 0, 0, 108, {0xFF0000, 0xFF00, 0xFF, 0}),
       Rows(16)},
      {"v5 16 bits", Info(2, -2, 16, BI_RGB, 0, 0, 124), Rows(8)},
      {"info 24 bits optional table", Info(2, 2, 24, BI_RGB, 16) + Table(16, 4), Rows(16)},
      {"info RLE8", Info(2, 2, 8, BI_RLE8, 0, DWORD(rle.size())) + Table(256, 4), rle},
      {"info embedded PNG", Info(2, -2, 0, BI_PNG, 0, DWORD(png.size())), png},
      // Refused by every player and decoder alike.
      {"rows past the record", Info(2, 2, 24), Rows(12), DIB_RGB_COLORS, false},
      {"optional table over 256 colours", Info(2, 2, 24, BI_RGB, 300) + Table(300, 4), Rows(16), DIB_RGB_COLORS,
       false},
      {"RLE bits past the record", Info(2, 2, 8, BI_RLE8, 0, 100) + Table(256, 4), rle, DIB_RGB_COLORS, false},
      {"PNG past the record", Info(2, -2, 0, BI_PNG, 0, DWORD(png.size() + 8)), png, DIB_RGB_COLORS, false},
      {"RLE4 at 8 bits", Info(2, 2, 8, BI_RLE4, 0, DWORD(rle.size())) + Table(256, 4), rle, DIB_RGB_COLORS, false},
      {"bit fields at 24 bits", Info(2, 2, 24, BI_BITFIELDS) + Masks({1, 2, 4}), Rows(16), DIB_RGB_COLORS, false},
      {"unknown compression", Info(2, 2, 24, 7), Rows(16), DIB_RGB_COLORS, false},
      {"unknown usage", Info(2, 2, 24), Rows(16), 2, false},
      {"masks past the header's span", Info(2, 2, 16, BI_BITFIELDS), Rows(8), DIB_RGB_COLORS, false, true},
      {"header past its span", Cut(Info(2, 2, 24), 20), Rows(16), DIB_RGB_COLORS, false, true},
  };
}

// ---- EMF records ----------------------------------------------------------------

std::size_t Padded(std::size_t n) { return (n + 3) / 4 * 4; }

// A record of `Fixed` with the DIB after it; `place` fills the DIB's offsets and sizes.
template <class Fixed, class Place>
Bytes EmfRecordWithDib(DWORD type, Fixed fixed, const DibCase& c, Place place) {
  const DWORD offBmi = sizeof(Fixed), offBits = DWORD(offBmi + Padded(c.info.size()));
  fixed.emr = {type, DWORD(offBits + Padded(c.bits.size()))};
  place(fixed, offBmi, DWORD(c.info.size()), offBits, DWORD(c.bits.size()));
  Bytes out(fixed.emr.nSize, 0);
  std::memcpy(out.data(), &fixed, sizeof fixed);
  std::memcpy(out.data() + offBmi, c.info.data(), c.info.size());
  std::memcpy(out.data() + offBits, c.bits.data(), c.bits.size());
  return out;
}

template <class Blit>
void PlaceSource(Blit& f, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits) {
  f.offBmiSrc = offBmi, f.cbBmiSrc = cbBmi, f.offBitsSrc = offBits, f.cbBitsSrc = cbBits;
}

Bytes StretchDIBitsRecord(const DibCase& c) {
  EMRSTRETCHDIBITS f{};
  f.xDest = 10, f.yDest = 10, f.cxDest = 20, f.cyDest = 20, f.cxSrc = 2, f.cySrc = 2;
  f.iUsageSrc = c.usage;
  f.dwRop = SRCCOPY;
  return EmfRecordWithDib(EMR_STRETCHDIBITS, f, c, PlaceSource<EMRSTRETCHDIBITS>);
}

Bytes SetDIBitsToDeviceRecord(const DibCase& c) {
  EMRSETDIBITSTODEVICE f{};
  f.xDest = 10, f.yDest = 10, f.cxSrc = 2, f.cySrc = 2, f.cScans = 2;
  f.iUsageSrc = c.usage;
  return EmfRecordWithDib(EMR_SETDIBITSTODEVICE, f, c, PlaceSource<EMRSETDIBITSTODEVICE>);
}

template <class Blit>
Blit BlitFixed(const DibCase& c) {
  Blit f{};
  f.xDest = 10, f.yDest = 10, f.cxDest = 2, f.cyDest = 2;
  f.dwRop = SRCCOPY;
  f.xformSrc = {1, 0, 0, 1, 0, 0};
  f.iUsageSrc = c.usage;
  return f;
}

Bytes BitBltRecord(const DibCase& c) {
  return EmfRecordWithDib(EMR_BITBLT, BlitFixed<EMRBITBLT>(c), c, PlaceSource<EMRBITBLT>);
}

Bytes StretchBltRecord(const DibCase& c) {
  EMRSTRETCHBLT f = BlitFixed<EMRSTRETCHBLT>(c);
  f.cxSrc = 2, f.cySrc = 2;
  return EmfRecordWithDib(EMR_STRETCHBLT, f, c, PlaceSource<EMRSTRETCHBLT>);
}

Bytes DibBrushRecord(const DibCase& c) {
  EMRCREATEDIBPATTERNBRUSHPT f{};
  f.ihBrush = 1;
  f.iUsage = c.usage;
  return EmfRecordWithDib(EMR_CREATEDIBPATTERNBRUSHPT, f, c,
                          [](EMRCREATEDIBPATTERNBRUSHPT& b, DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits) {
                            b.offBmi = offBmi, b.cbBmi = cbBmi, b.offBits = offBits, b.cbBits = cbBits;
                          });
}

// ---- WMF records ----------------------------------------------------------------

// A record of `function` with `words` parameter words, then the packed DIB.
Bytes WmfRecordWithDib(WORD function, std::vector<WORD> words, const DibCase& c) {
  Bytes params;
  for (WORD w : words) Append(params, w);
  params = params + c.info + c.bits;
  if (params.size() % 2) params.push_back(0);
  Bytes out;
  Append(out, DWORD(3 + params.size() / 2));
  Append(out, function);
  return out + params;
}

WORD Lo(DWORD v) { return WORD(v & 0xFFFF); }
WORD Hi(DWORD v) { return WORD(v >> 16); }

// Words in record order: the last drawn coordinate comes first.
Bytes StretchDibRecord16(const DibCase& c) {
  return WmfRecordWithDib(META_STRETCHDIB, {Lo(SRCCOPY), Hi(SRCCOPY), WORD(c.usage), 2, 2, 0, 0, 20, 20, 10, 10}, c);
}
Bytes SetDibToDevRecord16(const DibCase& c) {
  return WmfRecordWithDib(META_SETDIBTODEV, {WORD(c.usage), 2, 0, 0, 0, 2, 2, 10, 10}, c);
}
Bytes DibStretchBltRecord16(const DibCase& c) {
  return WmfRecordWithDib(META_DIBSTRETCHBLT, {Lo(SRCCOPY), Hi(SRCCOPY), 2, 2, 0, 0, 20, 20, 10, 10}, c);
}
Bytes DibBitBltRecord16(const DibCase& c) {
  return WmfRecordWithDib(META_DIBBITBLT, {Lo(SRCCOPY), Hi(SRCCOPY), 0, 0, 2, 2, 10, 10}, c);
}
Bytes DibBrushRecord16(const DibCase& c) {
  return WmfRecordWithDib(META_DIBCREATEPATTERNBRUSH, {BS_DIBPATTERNPT, WORD(c.usage)}, c);
}

struct Player {
  const char* name;
  bool wmf;
  bool rgbOnly;     // the record has no usage field: its DIB has RGB colours
  bool createsBrush;
  Bytes (*record)(const DibCase&);
};

constexpr Player kPlayers[] = {
    {"EMR_STRETCHDIBITS", false, false, false, StretchDIBitsRecord},
    {"EMR_SETDIBITSTODEVICE", false, false, false, SetDIBitsToDeviceRecord},
    {"EMR_BITBLT", false, false, false, BitBltRecord},
    {"EMR_STRETCHBLT", false, false, false, StretchBltRecord},
    {"EMR_CREATEDIBPATTERNBRUSHPT", false, false, true, DibBrushRecord},
    {"META_STRETCHDIB", true, false, false, StretchDibRecord16},
    {"META_SETDIBTODEV", true, false, false, SetDibToDevRecord16},
    {"META_DIBSTRETCHBLT", true, true, false, DibStretchBltRecord16},
    {"META_DIBBITBLT", true, true, false, DibBitBltRecord16},
    {"META_DIBCREATEPATTERNBRUSH", true, false, true, DibBrushRecord16},
};

bool Applies(const Player& p, const DibCase& c) {
  return !(p.wmf && c.apartOnly) && !(p.rgbOnly && c.usage != DIB_RGB_COLORS);
}

// Plays one record, held in a buffer of exactly its size, onto `hdc`.
bool Play(const Player& p, HDC hdc, const Bytes& record, HGDIOBJ (&slots)[2]) {
  const Bytes exact(record);
  auto* table = reinterpret_cast<HANDLETABLE*>(slots);
  if (p.wmf)
    return PlayMetaFileRecord(hdc, table, reinterpret_cast<METARECORD*>(const_cast<std::uint8_t*>(exact.data())), 2);
  return PlayEnhMetaFileRecord(hdc, table, reinterpret_cast<const ENHMETARECORD*>(exact.data()), 2);
}

class DibThroughPlayers : public testing::TestWithParam<DibCase> {};

TEST_P(DibThroughPlayers, DrawWhatTheReaderAcceptsAndNothingElse) {
  const DibCase& c = GetParam();
  for (const Player& p : kPlayers) {
    if (!Applies(p, c)) continue;
    SCOPED_TRACE(p.name);
    RecordingDevice device;
    RendererDc dc(device);
    HGDIOBJ slots[2] = {nullptr, nullptr};
    const bool played = Play(p, dc, p.record(c), slots);
    if (p.createsBrush) {
      // The WMF player puts the brush in the first free slot, and a stand-in
      // when it cannot make it; the EMF player fills the slot the record names.
      const gdi::Owned<HBRUSH> brush{slots[0] ? slots[0] : slots[1]};
      LOGBRUSH lb{};
      const bool pattern = brush && GetObjectW(brush.get(), sizeof lb, &lb) && lb.lbStyle == BS_DIBPATTERNPT;
      EXPECT_EQ(pattern, c.draws);
    } else {
      EXPECT_EQ(played, c.draws);
      EXPECT_EQ(device.Count(DeviceCall::kImage) > 0, c.draws);
    }
  }
}

TEST_P(DibThroughPlayers, DecodersAgreeWithTheReader) {
  const DibCase& c = GetParam();
  const std::optional<gdi::Dib> apart = gdi::ReadDib(c.info, c.bits, c.usage);
  EXPECT_EQ(apart.has_value(), c.draws);
  EXPECT_EQ(gdi::DecodeDib(c.info.data(), c.info.size(), c.bits.data(), c.bits.size(), c.usage).has_value(), c.draws);
  if (apart && apart->Uncompressed())
    EXPECT_TRUE(gdi::ReadDibRows(c.info.data(), c.info.size(), c.bits.data(), c.bits.size(), c.usage));
  if (c.apartOnly) return;
  const Bytes packed = c.info + c.bits;
  const std::optional<gdi::Dib> whole = gdi::ReadPackedDib(packed, c.usage);
  EXPECT_EQ(whole.has_value(), c.draws);
  EXPECT_EQ(gdi::DecodeDib(packed.data(), packed.size(), nullptr, 0, c.usage).has_value(), c.draws);
  if (apart && whole) {
    EXPECT_EQ(whole->info.size(), apart->info.size());
    EXPECT_EQ(whole->bits.size(), apart->bits.size());
  }
}

// A copy of the call records no more of the DIB than the record held: what
// the player checked is what the drawing call read.
TEST_P(DibThroughPlayers, ACopyHoldsNoMoreThanTheRecord) {
  const DibCase& c = GetParam();
  if (!c.draws) return;
  for (const Player& p : {kPlayers[0], kPlayers[5]}) {
    SCOPED_TRACE(p.name);
    HDC recording = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    HGDIOBJ slots[2] = {nullptr, nullptr};
    ASSERT_TRUE(Play(p, recording, p.record(c), slots));
    const gdi::Owned<HENHMETAFILE> copy{CloseEnhMetaFile(recording)};
    const Bytes bytes = lorvane::test::EmfBits(copy.get());
    bool found = false;
    for (const auto& r : lorvane::test::EmfRecords(bytes)) {
      if (r.type == EMR_STRETCHDIBITS) {
        EMRSTRETCHDIBITS f;
        ASSERT_GE(r.size, sizeof f);
        std::memcpy(&f, bytes.data() + r.at, sizeof f);
        EXPECT_LE(f.cbBmiSrc, c.info.size());
        EXPECT_LE(f.cbBitsSrc, c.bits.size());
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

// The DIB a WMF recording of EMR_STRETCHDIBITS carries: it must read back
// whole as a packed DIB, and be as wide as the call's.
void ExpectWmfCarriesAPackedDib(const DibCase& c) {
  HDC recording = CreateMetaFileA(nullptr);
  HGDIOBJ slots[2] = {nullptr, nullptr};
  ASSERT_TRUE(Play(kPlayers[0], recording, StretchDIBitsRecord(c), slots));
  const gdi::Owned<HMETAFILE> wmf{CloseMetaFile(recording)};
  const Bytes bytes = lorvane::test::WmfBits(wmf.get());
  constexpr std::size_t kDibAt = 4 + 2 + 8 * 2;  // rop, usage, eight shorts
  bool found = false;
  gdi::ForEachWmfRecord(bytes, [&](const gdi::WmfRecordView& r) {
    if (r.Function() != META_STRETCHDIB) return true;
    found = true;
    EXPECT_GT(r.ParamBytes(), kDibAt);
    if (r.ParamBytes() <= kDibAt) return false;
    const std::optional<gdi::Dib> dib =
        gdi::ReadPackedDib({r.Params() + kDibAt, r.ParamBytes() - kDibAt}, UINT(r.Word(2)));
    EXPECT_TRUE(dib);
    if (dib) EXPECT_EQ(dib->width, gdi::ReadDib(c.info, c.bits, c.usage)->width);
    return false;
  });
  EXPECT_TRUE(found);
}

TEST_P(DibThroughPlayers, AWmfRecordingCarriesADibThatReadsPacked) {
  if (GetParam().draws) ExpectWmfCarriesAPackedDib(GetParam());
}

// A record's colour table may stop short of what its header says; written
// packed as it came, the bits would be read as the rest of the table. Such a
// DIB goes into the WMF as its pixels.
TEST(DibReader, AShortColourTableReachesTheWmfAsPixels) {
  ExpectWmfCarriesAPackedDib({"info 8 bits short table", Info(2, 2, 8) + Table(100, 4), Rows(8)});
}

INSTANTIATE_TEST_SUITE_P(All, DibThroughPlayers, testing::ValuesIn(DibCases()),
                         [](const testing::TestParamInfo<DibCase>& info) {
                           std::string name;
                           for (char ch : info.param.name)
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// SetDIBitsToDevice draws a band of scan lines: its header is made one of
// the band's height, whatever the header's kind.
TEST(DibReader, ABandOfScanLinesPlaysForEveryHeaderKind) {
  const std::vector<DibCase> bands = {
      {"core 24 bits", Core(2, 2, 24), Rows(8)},
      {"core 8 bits", Core(2, 2, 8) + Table(256, 3), Rows(4)},
      {"info 24 bits", Info(2, 2, 24), Rows(8)},
      {"info 16 bits top-down", Info(2, -2, 16), Rows(4)},
  };
  for (const DibCase& c : bands) {
    SCOPED_TRACE(c.name);
    Bytes record = SetDIBitsToDeviceRecord(c);
    const DWORD oneScan = 1;
    std::memcpy(record.data() + offsetof(EMRSETDIBITSTODEVICE, cScans), &oneScan, 4);
    RecordingDevice device;
    RendererDc dc(device);
    HGDIOBJ slots[2] = {nullptr, nullptr};
    EXPECT_TRUE(Play(kPlayers[1], dc, record, slots));
    ASSERT_EQ(device.Count(DeviceCall::kImage), 1u);
    EXPECT_EQ(device.Of(DeviceCall::kImage)[0]->image.height, 1);
  }
}

TEST(DibReader, PartsLieWhereTheHeaderSays) {
  const Bytes info = Core(3, 2, 8) + Table(256, 2);
  const Bytes bits = Rows(8);
  const std::optional<gdi::Dib> dib = gdi::ReadDib(info, bits, DIB_PAL_COLORS);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->kind, gdi::DibHeaderKind::kCore);
  EXPECT_EQ(dib->info.size(), 12u + 512u);
  EXPECT_EQ(dib->entrySize, 2u);
  EXPECT_EQ(dib->Stride(), 4u);
  EXPECT_EQ(dib->bits.size(), 8u);

  // A band of scan lines holds just its rows.
  const std::optional<gdi::Dib> band = gdi::ReadDib(info, Rows(4), DIB_PAL_COLORS, 1);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->rows, 1);
  EXPECT_EQ(band->bits.size(), 4u);

  // A record's table may stop short: its colours are what is there.
  const std::optional<gdi::Dib> shortTable = gdi::ReadDib(Info(2, 2, 8) + Table(100, 4), bits, DIB_RGB_COLORS);
  ASSERT_TRUE(shortTable);
  EXPECT_EQ(shortTable->colorCount, 100u);
  EXPECT_FALSE(gdi::ReadPackedDib(Info(2, 2, 8) + Table(100, 4) + bits, DIB_RGB_COLORS));
}

TEST(DibReader, RowStrideAlignsToTheUnitAsked) {
  EXPECT_EQ(gdi::RowStride(1, 1), 4u);
  EXPECT_EQ(gdi::RowStride(33, 1), 8u);
  EXPECT_EQ(gdi::RowStride(3, 24), 12u);
  EXPECT_EQ(gdi::RowStride(9, 1, 2), 2u);
  EXPECT_EQ(gdi::RowStride(17, 1, 2), 4u);
  EXPECT_EQ(gdi::RowStride(0x7FFFFFFF, 32), std::size_t(0x7FFFFFFF) * 4);
}

}  // namespace
