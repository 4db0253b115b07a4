// Enhanced metafiles: the checked store, the record player and the recorder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi/damage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/emf/emf_format.h"
#include "platform/gdi/emf/emf_player.h"
#include "platform/gdi/emf/emf_recorder.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/render/renderer.h"
#include "support/dib_fixtures.h"
#include "support/files.h"
#include "support/metafile_bits.h"
#include "support/recording_device.h"
#include "support/test_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvane::test::SmallDib;

// ---- Helpers -----------------------------------------------------------------

using lorvane::test::EmfBits;

// The struct starts zeroed, so fields beyond what GetEnhMetaFileHeader copies, such as the
// micrometre size missing from an 88-byte header, read as zero. A refused or stale handle likewise
// gives an all-zero header as long as the call leaves the buffer alone.
ENHMETAHEADER HeaderOf(HENHMETAFILE emf) {
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(emf, sizeof h, &h);
  return h;
}

// Holds one record as an owned copy of its bytes, including the 8-byte type and size head, so
// offsets passed to Dword are offsets within the record. It stays usable after the picture it came
// from is deleted.
struct Record {
  DWORD type = 0;
  Bytes bytes;
  template <class T>
  T As() const {
    // Copying with memcpy rather than casting avoids any demand on the alignment of the bytes. A
    // record shorter than T fills just the front and leaves the rest zero; a default-made Record
    // therefore reads as a T full of zeros.
    T out{};
    std::memcpy(&out, bytes.data(), std::min(sizeof out, bytes.size()));
    return out;
  }
  DWORD Dword(std::size_t at) const {
    // Reads past the end give 0 instead of touching foreign memory, so a test that looks for a
    // field in too short a record fails on the value rather than crashing.
    DWORD v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

std::vector<Record> RecordsOf(const Bytes& emf) {
  // Each entry of EmfRecords names a position and a size in the picture; the bytes in that span
  // are copied out, so the result does not refer to the vector passed in. The handle overload
  // below relies on this, since its byte vector is a temporary.
  std::vector<Record> out;
  for (const auto& r : lorvane::test::EmfRecords(emf))
    out.push_back({r.type, Bytes(emf.begin() + long(r.at), emf.begin() + long(r.at + r.size))});
  return out;
}
std::vector<Record> RecordsOf(HENHMETAFILE emf) { return RecordsOf(EmfBits(emf)); }

std::vector<DWORD> TypesOf(const std::vector<Record>& records) {
  std::vector<DWORD> t;
  for (const Record& r : records) t.push_back(r.type);
  return t;
}

// The records between the header and EMR_EOF.
std::vector<Record> Body(HENHMETAFILE emf) {
  // Needs at least the header and one closing record: with fewer than two records the two
  // iterators would cross. A recording in which nothing was drawn has exactly those two and gives
  // an empty body, which is how tests check that a call left no record.
  auto all = RecordsOf(emf);
  return std::vector<Record>(all.begin() + 1, all.end() - 1);
}

// Runs a drawing on a fresh recording DC and returns the finished picture, which the caller must
// delete. The DC ends with CloseEnhMetaFile, so the callback must not keep it, and objects it
// created are its own to delete. Without a frame the recorder derives one from the drawn bounds.
HENHMETAFILE Record_(const std::function<void(HDC)>& draw, const RECT* frame = nullptr) {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, frame, nullptr);
  draw(dc);
  return CloseEnhMetaFile(dc);
}

// Plays every record into another recording DC without mapping it (the
// callback walk of a null target), as a copy record for record.
int PlayIntoDcProc(HDC, HANDLETABLE* table, const ENHMETARECORD* record, int handles, LPARAM data) {
  // The DC handed in by the walk is ignored because the enumeration runs with a null target; the
  // real destination travels in `data`. The table is the walk's own, so a create record fills a
  // slot that later select and delete records of the same walk find again.
  PlayEnhMetaFileRecord(reinterpret_cast<HDC>(data), table, record, UINT(handles));
  return 1;
}
// Makes a copy with no rectangle mapping in between, so coordinates are not rescaled on the way.
// That is what lets the recorder tests compare original and copy byte for byte; PlayEnhMetaFile
// onto a rectangle would add mapping of its own.
HENHMETAFILE Replay(HENHMETAFILE emf) {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  EnumEnhMetaFile(nullptr, emf, PlayIntoDcProc, reinterpret_cast<LPARAM>(dc), nullptr);
  return CloseEnhMetaFile(dc);
}

// A hand-made EMF: a header of `headerSize` bytes, then the given records.
Bytes MakeEmf(const std::vector<Bytes>& records, DWORD headerSize = 108, bool eof = true) {
  // The fields describe a 1920 x 1080 screen of 508 x 286 mm, so one pixel is about 26.46
  // hundredths of a millimetre and the 100 pixels of the bounds give the frame's 2645. Four
  // handles means slot 0 plus three usable ones, which the slot tests depend on.
  ENHMETAHEADER h{};
  h.iType = EMR_HEADER;
  h.nSize = headerSize;
  h.rclBounds = {0, 0, 99, 99};
  h.rclFrame = {0, 0, 2645, 2645};
  h.dSignature = ENHMETA_SIGNATURE;
  h.nVersion = 0x10000;
  h.nHandles = 4;
  h.szlDevice = {1920, 1080};
  h.szlMillimeters = {508, 286};
  h.szlMicrometers = {508000, 286000};
  Bytes out(headerSize, 0);
  // Copies no more than the header asked for: 88 bytes drop the optional fields from cbPixelFormat
  // on, 108 bytes take the whole struct. A larger size leaves zeros after the struct.
  std::memcpy(out.data(), &h, std::min<std::size_t>(headerSize, sizeof h));
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  // The header counts as a record too, hence the extra one; the closing record adds another below.
  DWORD count = DWORD(records.size()) + 1;
  if (eof) {
    // The last field of the closing record repeats its size, 20, so that a reader can find the
    // record from the end of the data.
    EMREOF e{{EMR_EOF, 20}, 0, 16, 20};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
    out.insert(out.end(), p, p + 20);
    ++count;
  }
  // The total and the record count are known last, so they are patched into nBytes at offset 48
  // and nRecords at offset 52. Bytes a test appends afterwards are therefore not covered by
  // nBytes, which several tolerance cases use.
  const DWORD total = DWORD(out.size());
  std::memcpy(out.data() + 48, &total, 4);
  std::memcpy(out.data() + 52, &count, 4);
  return out;
}

// A record of `type` from dwords; nSize is filled in.
Bytes Rec(DWORD type, std::vector<DWORD> params) {
  // Eight bytes of type and size, then four per parameter: SETBKMODE with one parameter takes 12
  // bytes, SAVEDC with none takes 8. The result is dword-sized by construction, so a test wanting
  // a crooked size has to overwrite it.
  Bytes out(8 + params.size() * 4);
  const DWORD size = DWORD(out.size());
  std::memcpy(out.data(), &type, 4);
  std::memcpy(out.data() + 4, &size, 4);
  if (!params.empty()) std::memcpy(out.data() + 8, params.data(), params.size() * 4);
  return out;
}

template <class T>
Bytes RecOf(const T& fixed) {
  // Unlike Rec, this copies the size field as the struct has it. Either the caller sets it, or the
  // result goes through Concat, which writes the final size.
  Bytes out(sizeof fixed);
  std::memcpy(out.data(), &fixed, sizeof fixed);
  return out;
}

// ---- Store -------------------------------------------------------------------

TEST(EmfStore, BytesRoundTripAndSizeQuery) {
  HENHMETAFILE emf = Record_([](HDC dc) { Rectangle(dc, 0, 0, 10, 10); });
  // A null buffer asks for the size, which then has to match exactly what the second call copies.
  // One byte less must yield 0 rather than a cut picture, since a cut picture would be refused on
  // loading.
  const UINT size = GetEnhMetaFileBits(emf, 0, nullptr);
  Bytes bits(size);
  EXPECT_EQ(GetEnhMetaFileBits(emf, size, bits.data()), size);
  EXPECT_EQ(GetEnhMetaFileBits(emf, size - 1, bits.data()), 0u) << "a short buffer copies nothing";
  HENHMETAFILE again = SetEnhMetaFileBits(size, bits.data());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(EmfBits(again), bits);
  DeleteEnhMetaFile(again);
  DeleteEnhMetaFile(emf);
}

// One way to break a good picture. `spoil` changes the bytes in place and may also shorten them;
// the name becomes the test's suffix.
struct Refusal {
  const char* name;
  std::function<void(Bytes&)> spoil;
};

// Lets the test framework print a case by its name instead of dumping the bytes of the struct; the
// other PrintTo functions do the same for their case types.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class EmfRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(EmfRefusals, BadDataGivesNoHandle) {
  // Starts from a picture that would load, so the one change made by `spoil` is what causes the
  // refusal. Both ways in are tried, the copying one and the adopting one, because they must agree
  // on what counts as a picture.
  Bytes emf = MakeEmf({Rec(EMR_SETBKMODE, {TRANSPARENT}), Rec(EMR_SAVEDC, {})});
  GetParam().spoil(emf);
  EXPECT_EQ(SetEnhMetaFileBits(UINT(emf.size()), emf.data()), nullptr);
  EXPECT_EQ(gdi::AdoptEnhMetaFileBits(emf), nullptr);
}

// Overwrites four bytes at any offset without a bounds check; the caller must keep `at + 4` within
// the vector.
void SetDword(Bytes& b, std::size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }

// The picture being spoiled has 148 bytes: header up to 108, SETBKMODE at 108, SAVEDC at 120, EOF
// at 128. So 108 + 4 is the first record's size field and 108 + 12 + 4 the second's. The last case
// cuts at 140, leaving 12 of EOF's 20 bytes, while nBytes claims 400. A size of 0 matters because
// a walk that advances by it would never end.
INSTANTIATE_TEST_SUITE_P(
    Table, EmfRefusals,
    testing::Values(
        Refusal{"TruncatedHeader", [](Bytes& b) { b.resize(80); }},
        Refusal{"NotAHeaderRecord", [](Bytes& b) { SetDword(b, 0, EMR_EOF); }},
        Refusal{"BadSignature", [](Bytes& b) { SetDword(b, 40, 0x464D4521); }},
        Refusal{"HeaderSizeUnder88", [](Bytes& b) { SetDword(b, 4, 84); }},
        Refusal{"HeaderSizePastEnd", [](Bytes& b) { SetDword(b, 4, DWORD(b.size() + 4)); }},
        Refusal{"HeaderSizeNotDwords", [](Bytes& b) { SetDword(b, 4, 110); }},
        Refusal{"RecordSizeNotDwords", [](Bytes& b) { SetDword(b, 108 + 4, 13); }},
        Refusal{"ZeroSizeRecord", [](Bytes& b) { SetDword(b, 108 + 4, 0); }},
        Refusal{"RecordUnderEightBytes", [](Bytes& b) { SetDword(b, 108 + 4, 4); }},
        Refusal{"RecordPastEnd", [](Bytes& b) { SetDword(b, 108 + 12 + 4, 0x7FFFFFF0); }},
        Refusal{"HugeRecordSize", [](Bytes& b) { SetDword(b, 108 + 4, 0xFFFFFFFC); }},
        Refusal{"ChainCutInTheMiddle", [](Bytes& b) { b.resize(108 + 12 + 8 + 12); SetDword(b, 48, 400); }}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(EmfStore, NullOrEmptyDataIsRefused) {
  // No data at all, and then 87 bytes of a good picture: one less than the 88 of the smallest
  // header, so the size has to be checked before the header's fields are read.
  EXPECT_EQ(SetEnhMetaFileBits(0, nullptr), nullptr);
  Bytes emf = MakeEmf({});
  EXPECT_EQ(SetEnhMetaFileBits(87, emf.data()), nullptr);
}

// The counterpart of Refusal: input that departs from the format but still holds a whole picture.
// `types` lists the records expected after loading, including an EOF the input may lack.
struct Tolerance {
  const char* name;
  std::function<Bytes()> make;
  std::vector<DWORD> types;  // what the stored picture holds
};

void PrintTo(const Tolerance& t, std::ostream* os) { *os << t.name; }

class EmfTolerances : public testing::TestWithParam<Tolerance> {};

TEST_P(EmfTolerances, WholePictureIsKeptAndNormalized) {
  Bytes input = GetParam().make();
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(input.size()), input.data());
  ASSERT_NE(emf, nullptr);
  // The comparison uses the stored bytes, not the input. Whatever nBytes and nRecords said on the
  // way in, they must afterwards match what is stored, and the record list must end with EOF. Code
  // that walks a loaded picture can rely on that.
  const Bytes stored = EmfBits(emf);
  EXPECT_EQ(TypesOf(RecordsOf(stored)), GetParam().types);
  const ENHMETAHEADER h = HeaderOf(emf);
  EXPECT_EQ(h.nBytes, stored.size());
  EXPECT_EQ(h.nRecords, GetParam().types.size());
  DeleteEnhMetaFile(emf);
  // Bytes handed over are normalized in place to the very same picture.
  HENHMETAFILE adopted = gdi::AdoptEnhMetaFileBits(input);
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(EmfBits(adopted), stored);
  DeleteEnhMetaFile(adopted);
}

const std::vector<DWORD> kBkModeSaveEof{EMR_HEADER, EMR_SETBKMODE, EMR_SAVEDC, EMR_EOF};

INSTANTIATE_TEST_SUITE_P(
    Table, EmfTolerances,
    testing::Values(
        Tolerance{"TrailingBytesAfterEof",
                  [] {
                    // MakeEmf set nBytes before the 37 extra bytes were added, so the EOF record
                    // lies before the data ends. The odd number also leaves the data's length
                    // uneven in dwords, and that alone must not cause a refusal.
                    Bytes b = MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})});
                    b.insert(b.end(), 37, 0xEE);
                    return b;
                  },
                  kBkModeSaveEof},
        Tolerance{"NBytesLargerThanTheData",
                  [] {
                    Bytes b = MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})});
                    // nBytes claims 4244 bytes where 148 exist. The chain up to EOF is complete,
                    // so the real length counts and the header's claim is corrected.
                    SetDword(b, 48, DWORD(b.size() + 4096));
                    return b;
                  },
                  kBkModeSaveEof},
        Tolerance{"MissingEofAtEndOfData",
                  [] { return MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})}, 108, false); },
                  kBkModeSaveEof},
        Tolerance{"MissingEofWithShortTail",
                  [] {
                    // Four bytes remain after the last whole record, too few for the 8-byte head
                    // of another. They are dropped and an EOF takes their place, unlike the cut
                    // chain in the refusal table, whose last record has a readable head with a
                    // size that does not fit.
                    Bytes b = MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})}, 108, false);
                    b.insert(b.end(), {0, 0, 0, 0});
                    return b;
                  },
                  kBkModeSaveEof},
        Tolerance{"JunkAfterNBytesWithoutEof",
                  [] {
                    // nBytes still says 128, the end of SAVEDC, and the 12 bytes after it are no
                    // record. Read as one, their second dword would be a size far past the end, so
                    // the walk has to stop at nBytes here and close the picture with an EOF.
                    Bytes b = MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})}, 108, false);
                    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
                    return b;
                  },
                  kBkModeSaveEof},
        Tolerance{"HeaderOf88Bytes",
                  [] { return MakeEmf({Rec(EMR_SETBKMODE, {1}), Rec(EMR_SAVEDC, {})}, 88); }, kBkModeSaveEof}),
    [](const testing::TestParamInfo<Tolerance>& info) { return std::string(info.param.name); });

TEST(EmfStore, HeaderCopiesAtMostItsOwnSize) {
  Bytes b = MakeEmf({}, 88);
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  ASSERT_NE(emf, nullptr);
  // A call without a buffer returns the header's own size, 88 here, not the size of the full
  // struct.
  EXPECT_EQ(GetEnhMetaFileHeader(emf, 0, nullptr), 88u);
  ENHMETAHEADER h;
  // The fill pattern separates bytes that were written from bytes left alone. With the full struct
  // size the missing optional fields are cleared to zero, so a caller that does not look at the
  // returned size never reads its own leftovers.
  std::memset(&h, 0xAB, sizeof h);
  EXPECT_EQ(GetEnhMetaFileHeader(emf, sizeof h, &h), 88u);
  EXPECT_EQ(h.rclFrame.right, 2645);
  EXPECT_EQ(h.cbPixelFormat, 0u) << "fields a short header lacks read as zero";
  EXPECT_EQ(h.szlMicrometers.cx, 0);

  // With 40 bytes the copy ends just before dSignature, which sits at offset 40, so the pattern
  // there must survive.
  std::memset(&h, 0xAB, sizeof h);
  EXPECT_EQ(GetEnhMetaFileHeader(emf, 40, &h), 40u);
  EXPECT_EQ(h.dSignature, 0xABABABABu) << "nothing past the caller's size is written";
  DeleteEnhMetaFile(emf);
}

TEST(EmfStore, CopiesAreIndependentAndFilesHoldTheBytes) {
  HENHMETAFILE emf = Record_([](HDC dc) { Ellipse(dc, 0, 0, 30, 20); });
  const Bytes bits = EmfBits(emf);
  // A null name copies to memory, a path also writes a file. Both copies are checked after the
  // source is deleted, which would expose a copy that merely shared the source's bytes. A path
  // that cannot be written must give no handle.
  HENHMETAFILE memory = CopyEnhMetaFileA(emf, nullptr);
  const lorvane::test::TestFolder folder;
  const auto path = folder / "copy.emf";
  HENHMETAFILE disk = CopyEnhMetaFileA(emf, path.string().c_str());
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(DeleteEnhMetaFile(emf));
  EXPECT_FALSE(DeleteEnhMetaFile(emf)) << "a deleted handle is stale";
  EXPECT_EQ(GetEnhMetaFileBits(emf, 0, nullptr), 0u);
  EXPECT_EQ(EmfBits(memory), bits);
  EXPECT_EQ(lorvane::test::ReadFileBytes(path), bits);
  EXPECT_EQ(CopyEnhMetaFileA(memory, "/nonexistent-dir/x.emf"), nullptr);
  DeleteEnhMetaFile(memory);
  DeleteEnhMetaFile(disk);
}

// ---- Player: malformed records -------------------------------------------------

struct Malformed {
  const char* name;
  std::function<Bytes()> make;
  // The record's own fault, not the walk's state (a missing object, a
  // table too small): a picture holding it is damaged.
  bool damaged = true;
};
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

class EmfMalformedRecords : public testing::TestWithParam<Malformed> {};

// Joins the parts into one record and writes the total length into the size field of the first
// part, so the result is consistent however the parts were built. The first part must hold at
// least the 8-byte head. The faults of the table thus lie in counts and offsets, not in the record
// size.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  const DWORD size = DWORD(out.size());
  std::memcpy(out.data() + 4, &size, 4);
  return out;
}
Bytes Dwords(std::vector<DWORD> v) {
  Bytes out(v.size() * 4);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}
const std::vector<DWORD> kBounds{0, 0, 10, 10};
Bytes WithBounds(DWORD type, std::vector<DWORD> rest) {
  // Puts a bounds rectangle of 0,0 - 10,10 in front of the given dwords, where many drawing
  // records keep theirs. The numbers in a case therefore begin with the first field after the
  // bounds, usually a count.
  std::vector<DWORD> all = kBounds;
  all.insert(all.end(), rest.begin(), rest.end());
  return Rec(type, all);
}
Bytes TextRecord(DWORD chars, DWORD offString, DWORD offDx, std::size_t payload) {
  // The fixed part takes 76 bytes, so an offset of 76 points at the start of the payload. Example:
  // 2 characters at 76 end at 80; advances at 80 need 8 bytes up to 88, but with a payload of 8
  // the record ends at 84, so the advances do not fit.
  EMREXTTEXTOUTW t{};
  t.emr = {EMR_EXTTEXTOUTW, 0};
  t.iGraphicsMode = GM_COMPATIBLE;
  t.emrtext.nChars = chars;
  t.emrtext.offString = offString;
  t.emrtext.offDx = offDx;
  return Concat({RecOf(t), Bytes(payload, 0x41)});
}
Bytes StretchDibRecord(DWORD cbBits, DWORD offBitsDelta = 0) {
  // The layout is 80 bytes of fixed part, 40 of bitmap header, then the bits at 120. With 16 bytes
  // of bits the record ends at 136; a delta of 64 moves the stated offset to 184 and so past the
  // end, although the bits themselves are present.
  const Bytes dib = SmallDib();
  EMRSTRETCHDIBITS r{};
  r.emr = {EMR_STRETCHDIBITS, 0};
  r.cxSrc = r.cySrc = r.cxDest = r.cyDest = 2;
  r.offBmiSrc = sizeof r;
  r.cbBmiSrc = sizeof(BITMAPINFOHEADER);
  r.offBitsSrc = sizeof r + sizeof(BITMAPINFOHEADER) + offBitsDelta;
  r.cbBitsSrc = cbBits;
  r.dwRop = SRCCOPY;
  return Concat({RecOf(r), Bytes(dib.begin(), dib.begin() + sizeof(BITMAPINFOHEADER) + cbBits)});
}
Bytes RegionRecord(DWORD type, DWORD count, DWORD cb) {
  // The data holds a 32-byte region header and one rectangle of 16 bytes, 48 in all, whatever
  // `count` and `cb` claim. A count of 1000 with `cb` 48 contradicts the region's own size; one
  // rectangle with `cb` 4000 contradicts the record's. The clip record has no bounds, hence the
  // two heads.
  RGNDATAHEADER h{sizeof h, RDH_RECTANGLES, count, count * 16, {0, 0, 5, 5}};
  Bytes head = type == EMR_EXTSELECTCLIPRGN ? Rec(type, {cb, RGN_COPY}) : WithBounds(type, {cb, 0x80000000u | BLACK_BRUSH});
  return Concat({head, RecOf(h), Dwords({0, 0, 5, 5})});
}
Bytes GradientRecord(DWORD vertices, DWORD meshIndex) {
  // Two vertices of 16 bytes are really there, followed by one mesh entry of two indices. Index 7
  // points past both vertices. A vertex count of 0x10000000 times 16 is 2 to the 32nd, which wraps
  // to 0 in 32 bits, so a size check done in 32 bits would let it pass.
  return Concat({WithBounds(EMR_GRADIENTFILL, {vertices, 1, GRADIENT_FILL_RECT_H}), Bytes(32, 0),
                 Dwords({0, meshIndex})});
}

TEST_P(EmfMalformedRecords, AreRefusedAndLeaveNoTrace) {
  // The target is a recording, so a record that was partly carried out before being refused would
  // show up in its body. The table starts empty with four slots, the number MakeEmf also writes
  // into its header, so slot faults mean the same in both tests.
  const Bytes record = GetParam().make();
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  HGDIOBJ slots[4] = {};
  auto* table = reinterpret_cast<HANDLETABLE*>(slots);
  EXPECT_FALSE(PlayEnhMetaFileRecord(dc, table, reinterpret_cast<const ENHMETARECORD*>(record.data()), 4));
  for (HGDIOBJ h : slots) EXPECT_EQ(h, nullptr);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  EXPECT_TRUE(Body(emf).empty()) << "nothing was recorded";
  DeleteEnhMetaFile(emf);
}

// The check a loaded picture gets names the damaged record where it lies.
TEST_P(EmfMalformedRecords, AreDamageWhenTheFaultIsTheirOwn) {
  // Here the record is wrapped in a whole picture and no target is involved. Loading checks just
  // the chain, so most faults get through it and are left for FindDamage to report.
  const Bytes record = GetParam().make(), bytes = MakeEmf({record});
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  if (!emf) {  // a record chain that does not fit refuses the whole file
    EXPECT_TRUE(GetParam().damaged);
    return;
  }
  const gdi::PictureDamage damage = gdi::FindDamage(emf);
  // The picture ends with a proper EOF, so a missing end must not be reported along with the
  // record. Faults that depend on the handle table, such as selecting an empty slot, must give an
  // empty list.
  EXPECT_FALSE(damage.endMissing);
  ASSERT_EQ(damage.records.size(), GetParam().damaged ? 1u : 0u);
  if (GetParam().damaged) {
    // The wanted type is read from the record's own first dword. The single record directly
    // follows the 108-byte header, which fixes the expected offset. A type with no table entry,
    // such as 9999, has an empty kind name.
    const DWORD type = Record{0, record}.Dword(0);
    const gdi::EmfRecordKind* kind = gdi::FindEmfRecordKind(type);
    EXPECT_EQ(damage.records[0].offset, 108u);
    EXPECT_EQ(damage.records[0].type, type);
    EXPECT_EQ(damage.records[0].kind, kind ? kind->name : std::string_view());
  }
  DeleteEnhMetaFile(emf);
}

// Some counts are chosen to slip through 32-bit arithmetic. Polygon lengths 0xFFFFFFFF and 3 add
// up to 2 after wrapping, the very total the record states; 0x40000000 lengths of 4 bytes wrap to
// 0. Other cases are short by little: a comment claims 400 bytes and has 4, a palette claims 64
// entries and has one.
INSTANTIATE_TEST_SUITE_P(
    Table, EmfMalformedRecords,
    testing::Values(
        Malformed{"PolylinePointsPastRecord", [] { return WithBounds(EMR_POLYLINE, {1000, 1, 2, 3, 4}); }},
        Malformed{"Polyline16HugeCount", [] { return WithBounds(EMR_POLYLINE16, {0xFFFFFFFF, 0}); }},
        Malformed{"PolyPolylineCountsDisagree", [] { return WithBounds(EMR_POLYPOLYLINE, {2, 3, 1, 1, 0, 0, 1, 1, 2, 2}); }},
        Malformed{"PolyPolylineCountsOverflow",
                  [] { return WithBounds(EMR_POLYPOLYLINE16, {2, 2, 0xFFFFFFFF, 3, 0, 0}); }},
        Malformed{"PolyPolygonHugePolyCount", [] { return WithBounds(EMR_POLYPOLYGON16, {0x40000000, 1, 1}); }},
        Malformed{"PolyDrawTypesMissing", [] { return WithBounds(EMR_POLYDRAW, {2, 0, 0, 5, 5}); }},
        Malformed{"TextStringPastRecord", [] { return TextRecord(100, 76, 0, 8); }},
        Malformed{"TextStringOffsetHuge", [] { return TextRecord(1, 0xFFFFFFF0, 0, 4); }},
        Malformed{"TextDxPastRecord", [] { return TextRecord(2, 76, 80, 8); }},
        Malformed{"PolyTextHugeCount",
                  [] { return WithBounds(EMR_POLYTEXTOUTW, {GM_COMPATIBLE, 0, 0, 0x7FFFFFFF}); }},
        Malformed{"SmallTextCharsPastRecord",
                  [] { return Rec(EMR_SMALLTEXTOUT, {0, 0, 50, ETO_NO_RECT, GM_COMPATIBLE, 0, 0, 0x410041}); }},
        Malformed{"DibBitsPastRecord", [] { return StretchDibRecord(16, 64); }},
        Malformed{"DibHeaderAsksForMoreBits", [] { return StretchDibRecord(8); }, false},
        Malformed{"RegionRectsPastData", [] { return RegionRecord(EMR_FILLRGN, 1000, 48); }},
        Malformed{"RegionSizePastRecord", [] { return RegionRecord(EMR_PAINTRGN, 1, 4000); }},
        Malformed{"ClipRegionRectsPastData", [] { return RegionRecord(EMR_EXTSELECTCLIPRGN, 9, 48); }},
        Malformed{"GradientMeshIndexOutOfRange", [] { return GradientRecord(2, 7); }},
        Malformed{"GradientHugeVertexCount", [] { return GradientRecord(0x10000000, 1); }},
        Malformed{"PaletteEntriesPastRecord", [] { return Rec(EMR_CREATEPALETTE, {1, 0x00400300, 0}); }},
        Malformed{"PenStyleEntriesPastRecord",
                  [] { return Rec(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, PS_USERSTYLE, 1, 0, 0, 0, 0xFFFF}); }},
        Malformed{"CommentPastRecord", [] { return Rec(EMR_GDICOMMENT, {400, 1}); }},
        Malformed{"RectangleBelowMinimumSize", [] { return Rec(EMR_RECTANGLE, {0, 0}); }},
        Malformed{"RecordSizeNotDwords", [] {
                    // The record is 16 bytes long; changing the low byte of its size makes it 14.
                    // Played alone it must be refused, and inside a picture it breaks the chain,
                    // so the damage test takes its early way out.
                    Bytes b = Rec(EMR_SETBKMODE, {1, 0});
                    b[4] = 14;
                    return b;
                  }},
        Malformed{"CreateIntoSlotZero", [] { return Rec(EMR_CREATEPEN, {0, PS_SOLID, 1, 0, 0}); }, false},
        Malformed{"CreateBeyondTable", [] { return Rec(EMR_CREATEPEN, {4, PS_SOLID, 1, 0, 0}); }, false},
        Malformed{"BrushIndirectWithPatternStyle", [] { return Rec(EMR_CREATEBRUSHINDIRECT, {1, BS_DIBPATTERNPT, 0, 0}); }, false},
        Malformed{"SelectEmptySlot", [] { return Rec(EMR_SELECTOBJECT, {2}); }, false},
        Malformed{"SelectBeyondTable", [] { return Rec(EMR_SELECTOBJECT, {70000}); }, false},
        Malformed{"DeleteEmptySlot", [] { return Rec(EMR_DELETEOBJECT, {3}); }, false},
        Malformed{"UnknownType", [] { return Rec(9999, {1, 2}); }}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// The search for damage skips the decoders that read only their fixed part:
// run without a target on records of any content and length from that part
// up, none of them may find a record damaged.
TEST(EmfDamage, DecodersOfTheFixedPartNeverFindARecordDamaged) {
  // The count guards against an empty test: if no kind were marked fixedOnly, the loops would pass
  // without having checked anything.
  int checked = 0;
  for (const gdi::EmfRecordKind& kind : gdi::EmfRecordKinds()) {
    if (!kind.fixedOnly) continue;
    ++checked;
    for (DWORD extra : {0u, 4u, 12u, 64u})
      for (std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0x7F), std::uint8_t(0xFF)}) {
        // Starts at the smallest size the kind allows and adds up to 64 bytes. The fills give
        // zero, large positive and all-ones values for counts and indices. Type and size are
        // written over the fill, so the record stays well formed and the contents are the
        // variable.
        Bytes bytes(kind.minSize + extra, fill);
        const DWORD size = DWORD(bytes.size());
        std::memcpy(bytes.data(), &kind.type, 4);
        std::memcpy(bytes.data() + 4, &size, 4);
        const gdi::EmfRecord record(bytes.data(), size);
        // A playback without a target has nothing to draw on, so running the decoder merely shows
        // whether it reads beyond the record. A decoder that takes a count from the record and
        // follows it would overrun here and must not be marked fixedOnly, or the damage search
        // would skip real faults.
        gdi::EmfPlayback check;
        kind.play(check, record);
        EXPECT_FALSE(record.Overran()) << kind.name << ", " << size << " bytes of " << int(fill);
      }
  }
  EXPECT_GT(checked, 0);
}

// ---- Player: objects and walks -------------------------------------------------

TEST(EmfPlayer, CreateRecordsFillTheirSlotReplacingWhatWasThere) {
  // Plays single records against a table owned by the test, so the slots can be inspected between
  // steps. Three slots make indices 1 and 2 usable; index 0 is reserved.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  HGDIOBJ slots[3] = {};
  auto* table = reinterpret_cast<HANDLETABLE*>(slots);
  auto play = [&](const Bytes& r) {
    return PlayEnhMetaFileRecord(dc, table, reinterpret_cast<const ENHMETARECORD*>(r.data()), 3);
  };
  // The parameters are the slot, the style, the width as a point (3, 0) and the colour. The values
  // read back from the object show that each went to its own field.
  ASSERT_TRUE(play(Rec(EMR_CREATEPEN, {2, PS_DASH, 3, 0, RGB(1, 2, 3)})));
  HGDIOBJ first = slots[2];
  ASSERT_EQ(GetObjectType(first), OBJ_PEN);
  LOGPEN lp{};
  GetObjectA(first, sizeof lp, &lp);
  EXPECT_EQ(lp.lopnStyle, PS_DASH);
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));

  // The same slot now gets a brush while it still holds the pen. The player owns what lies in the
  // table, so it has to delete the pen first, or the handle would be lost with nobody left to free
  // it.
  ASSERT_TRUE(play(Rec(EMR_CREATEBRUSHINDIRECT, {2, BS_SOLID, RGB(9, 9, 9), 0})));
  EXPECT_EQ(GetObjectType(first), 0u) << "the replaced pen was deleted";
  EXPECT_EQ(GetObjectType(slots[2]), OBJ_BRUSH);
  EXPECT_TRUE(play(Rec(EMR_SELECTOBJECT, {2})));
  // The high bit marks the number as a stock object, so it is looked up by number and not in the
  // table. The brush chosen one step earlier must stay selected, as pens and brushes are separate
  // selections.
  EXPECT_TRUE(play(Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | NULL_PEN})));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(NULL_PEN));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), slots[2]);

  // The handle is kept aside because the slot is cleared by the delete. The brush is still the
  // DC's current one at this moment, and the slot must be emptied and the handle die all the same.
  HGDIOBJ brush = slots[2];
  EXPECT_TRUE(play(Rec(EMR_DELETEOBJECT, {2})));
  EXPECT_EQ(slots[2], nullptr);
  EXPECT_EQ(GetObjectType(brush), 0u);
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));
}

TEST(EmfPlayer, FontRecordsOfEveryLengthKeepTheirFace) {
  // The shortest size, 104 bytes, is the 12 bytes before the LOGFONTW and the 92 of the LOGFONTW
  // itself; the second is the full struct and the third is longer still. A decoder that insisted
  // on one length would lose the font of pictures written with another.
  for (std::size_t size : {std::size_t(104), sizeof(EMREXTCREATEFONTINDIRECTW), std::size_t(368)}) {
    Bytes r(size, 0);
    EMREXTCREATEFONTINDIRECTW f{};
    f.emr = {EMR_EXTCREATEFONTINDIRECTW, DWORD(size)};
    f.ihFont = 1;
    f.elfw.elfLogFont.lfHeight = -20;
    std::u16string face = u"Arial";
    // The struct was zeroed, so the five copied letters are followed by a terminator. The face is
    // read back through the narrow LOGFONTA, which also covers the conversion of the name.
    std::copy(face.begin(), face.end(), f.elfw.elfLogFont.lfFaceName);
    std::memcpy(r.data(), &f, std::min(size, sizeof f));
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    HGDIOBJ slots[2] = {};
    ASSERT_TRUE(PlayEnhMetaFileRecord(dc, reinterpret_cast<HANDLETABLE*>(slots),
                                      reinterpret_cast<const ENHMETARECORD*>(r.data()), 2))
        << size;
    LOGFONTA lf{};
    GetObjectA(slots[1], sizeof lf, &lf);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    EXPECT_EQ(lf.lfHeight, -20);
    DeleteObject(slots[1]);
    DeleteEnhMetaFile(CloseEnhMetaFile(dc));
  }
}

// What LoggingProc remembers of one walk. `stopAt` is the number of the call that ends the walk;
// its default of -1 never equals the call count, which begins at 1, so such a walk runs to the
// end.
struct WalkLog {
  int calls = 0;
  int stopAt = -1;
  std::vector<DWORD> types;
  std::vector<HGDIOBJ> created;
  int handles = 0;
};
int LoggingProc(HDC hdc, HANDLETABLE* table, const ENHMETARECORD* record, int handles, LPARAM data) {
  auto* log = reinterpret_cast<WalkLog*>(data);
  log->types.push_back(record->iType);
  log->handles = handles;
  // The record is played before the table is read, so an object it creates is seen in this same
  // call. Slot 0 is skipped because it belongs to the walk. An object that lives through several
  // records is logged once per record, so `created` can hold the same handle many times.
  PlayEnhMetaFileRecord(hdc, table, record, UINT(handles));
  for (int i = 1; i < handles; ++i)
    if (table->objectHandle[i]) log->created.push_back(table->objectHandle[i]);
  // The comparison gives 0 on the call numbered `stopAt` and 1 otherwise. That last record has
  // already been logged and played, so with 3 the log holds three records, not two.
  return ++log->calls != log->stopAt;
}

HENHMETAFILE PenAndLines() {
  // The old pen is selected back before the new one is deleted, so the recording contains create,
  // select, drawing, select and delete records for the walk to visit.
  return Record_([](HDC dc) {
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(10, 20, 30));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, 5, 5, nullptr);
    LineTo(dc, 50, 5);
    LineTo(dc, 50, 40);
    SelectObject(dc, old);
    DeleteObject(pen);
  });
}

TEST(EmfPlayer, WalkVisitsEveryRecordInOrderAndStopsOnZero) {
  // The expected order comes from the stored bytes, independently of the walk. The handle count
  // given to the callback has to be the header's, because the callback uses it as the limit when
  // it reads the table.
  HENHMETAFILE emf = PenAndLines();
  const auto types = TypesOf(RecordsOf(emf));
  WalkLog all;
  EXPECT_TRUE(EnumEnhMetaFile(nullptr, emf, LoggingProc, reinterpret_cast<LPARAM>(&all), nullptr));
  EXPECT_EQ(all.types, types);
  EXPECT_EQ(all.handles, HeaderOf(emf).nHandles);

  WalkLog stopped;
  // A walk that was stopped reports false although nothing failed. A missing callback is an error
  // as well and must be reported the same way rather than be called.
  stopped.stopAt = 3;
  EXPECT_FALSE(EnumEnhMetaFile(nullptr, emf, LoggingProc, reinterpret_cast<LPARAM>(&stopped), nullptr));
  EXPECT_EQ(stopped.types, std::vector<DWORD>(types.begin(), types.begin() + 3));
  EXPECT_FALSE(EnumEnhMetaFile(nullptr, emf, nullptr, 0, nullptr));
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, ObjectsOfAWalkAreDeletedWhenItEnds) {
  // The picture leaves its pen alive: only the walk's clean-up deletes it.
  HENHMETAFILE emf = Record_([](HDC dc) {
    // The pen is never deleted inside the recording, so the picture has a create record without a
    // matching delete.
    SelectObject(dc, CreatePen(PS_SOLID, 2, 0));
    LineTo(dc, 10, 10);
  });
  HDC target = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  WalkLog log;
  RECT rect{0, 0, 100, 100};
  EnumEnhMetaFile(target, emf, LoggingProc, reinterpret_cast<LPARAM>(&log), &rect);
  ASSERT_FALSE(log.created.empty());
  // The logged handles are looked up after the walk has returned; a type of 0 means the handle no
  // longer names an object. The check before this loop keeps it from passing with nothing logged.
  for (HGDIOBJ h : log.created) EXPECT_EQ(GetObjectType(h), 0u);
  DeleteEnhMetaFile(CloseEnhMetaFile(target));
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, FrameMapsOntoTheRectangleThroughTheReferenceDevice) {
  // 2540 hundredths of a millimetre are 96 pixels of the reference screen,
  // when its height is taken from the micrometres (285.75 mm), not the 286 mm.
  Bytes b = MakeEmf({});
  // Offsets 24 to 36 are the frame's left, top, right and bottom in hundredths of a millimetre.
  // Left is 2.54 mm or 9.6 pixels, top 5.08 mm or 19.2; the frame measures 96 x 48 pixels.
  SetDword(b, 24, 254), SetDword(b, 28, 508), SetDword(b, 32, 254 + 2540), SetDword(b, 36, 508 + 1270);
  // Offset 104 is the height in micrometres. With 285.75 mm for 1080 pixels a pixel is as high as
  // it is wide; with 286 mm the 12.7 mm of the frame would be about 47.96 pixels, far outside the
  // tolerance used below.
  SetDword(b, 104, 285750);
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  // The rectangle is 192 x 48, so the matrix has to scale by 2 across and by 1 down. Testing both
  // corners checks scale and offset together: 9.6 must land on 100 and 9.6 + 96 on 292.
  const gdi::Matrix m = gdi::EmfFrameToRect(*gdi::LookupEnhMetaFile(emf), RECT{100, 200, 292, 248});
  const gdi::PointF topLeft = m.Map({9.6, 19.2}), bottomRight = m.Map({9.6 + 96, 19.2 + 48});
  EXPECT_NEAR(topLeft.x, 100, 1e-9);
  EXPECT_NEAR(topLeft.y, 200, 1e-9);
  EXPECT_NEAR(bottomRight.x, 292, 1e-9);
  EXPECT_NEAR(bottomRight.y, 248, 1e-9);
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, AFrameOverTheWholeIntegerRangeMapsWithoutOverflow) {
  Bytes b = MakeEmf({});
  // The frame's width is INT32_MAX - INT32_MIN = 4294967295, which does not fit a 32-bit signed
  // number. Subtracting before widening would give -1, and the scale would turn negative or
  // useless.
  SetDword(b, 24, DWORD(INT32_MIN)), SetDword(b, 28, DWORD(INT32_MIN));
  SetDword(b, 32, DWORD(INT32_MAX)), SetDword(b, 36, DWORD(INT32_MAX));
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  ASSERT_NE(emf, nullptr);
  const RECT whole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const gdi::Matrix m = gdi::EmfFrameToRect(*gdi::LookupEnhMetaFile(emf), whole);
  // Finite and positive factors mean that no difference overflowed or came out as zero. Playing
  // the picture afterwards takes the same frame through the ordinary drawing path.
  EXPECT_TRUE(std::isfinite(m.m11) && std::isfinite(m.m22) && std::isfinite(m.dx) && std::isfinite(m.dy));
  EXPECT_GT(m.m11, 0);
  EXPECT_GT(m.m22, 0);
  lorvane::test::RecordingDevice device;
  lorvane::test::RendererDc dc(device);
  const RECT rect{0, 0, 100, 100};
  EXPECT_TRUE(PlayEnhMetaFile(dc, emf, &rect));
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, ADescriptionRightAfterTheBaseHeaderIsNoMicrometreSize) {
  // Some writers put the description at offset 88; its characters then lie
  // where the optional micrometre size would be, and must not scale the frame.
  Bytes b = MakeEmf({}, 88 + 16);
  SetDword(b, 24, 0), SetDword(b, 28, 0), SetDword(b, 32, 2540), SetDword(b, 36, 2540);
  SetDword(b, 64, 8), SetDword(b, 68, 88);  // nDescription, offDescription
  SetDword(b, 100, 0x00420041), SetDword(b, 104, 0x00440043);  // "ABCD" in UTF-16
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  ASSERT_NE(emf, nullptr);
  const gdi::Matrix m = gdi::EmfFrameToRect(*gdi::LookupEnhMetaFile(emf), RECT{0, 0, 96, 96});
  // One inch of frame is 25.4 * 1920 / 508 = 96 pixels across and 25.4 * 1080 / 286, about 95.9,
  // down. The tolerance of half a pixel is far below what a wrong device size would cause.
  const gdi::PointF bottomRight = m.Map({25.4 * 1920 / 508, 25.4 * 1080 / 286});  // the frame in pixels
  EXPECT_NEAR(bottomRight.x, 96, 0.5) << "the frame is 96 pixels wide at 1920 pixels over 508 mm";
  EXPECT_NEAR(bottomRight.y, 96, 0.5);
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, FixedMapModesOfAPicturePlayAtItsSizeOnAPrinter) {
  // 100 x 50 mm drawn in MM_LOMETRIC on the screen, played at its physical
  // size on a 600 dpi printer: 2362 x 1181 printer pixels, not rescaled by
  // the printer's resolution a second time.
  const RECT frame{0, 0, 10000, 5000};
  HENHMETAFILE emf = Record_(
      [](HDC dc) {
        // Units are tenths of a millimetre with y growing upward, so 1000 x -500 is 100 x 50 mm
        // downward from the origin, the same size as the frame. The null pen leaves the fill as
        // the one thing drawn, which the test later counts.
        SetMapMode(dc, MM_LOMETRIC);
        SelectObject(dc, GetStockObject(NULL_PEN));
        Rectangle(dc, 0, 0, 1000, -500);
      },
      &frame);
  lorvane::test::RecordingDevice device;
  // At 600 dots per inch, 100 mm are 100 / 25.4 * 600 = 2362 pixels and 50 mm are 1181. Marking
  // the DC as a printer makes the test cover the case in which a fixed map mode could take up the
  // printer's resolution once more.
  lorvane::test::RendererDc printer(device, 600);
  printer.dc().caps.technology = DT_RASPRINTER;
  RECT rect{0, 0, 2362, 1181};
  ASSERT_TRUE(PlayEnhMetaFile(printer, emf, &rect));
  ASSERT_EQ(device.Count(lorvane::test::DeviceCall::kFill), 1u);
  const RECTL box = device.Of(lorvane::test::DeviceCall::kFill)[0]->PathBox();
  // Twelve pixels are about half a percent of the width, room for rounding and for the screen's
  // slightly uneven millimetre size. A second scaling from 96 to 600 dpi would miss by a factor of
  // about six.
  EXPECT_NEAR(box.right - box.left, 2362, 12);
  EXPECT_NEAR(box.bottom - box.top, 1181, 12);
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, PlayingOntoARectangleScalesTheDrawing) {
  // A 100 x 50 pixel picture whose frame is exactly its drawing.
  const RECT frame{0, 0, 2645, 1323};
  HENHMETAFILE emf = Record_(
      [](HDC dc) {
        SelectObject(dc, GetStockObject(NULL_PEN));
        Rectangle(dc, 0, 0, 101, 51);
      },
      &frame);
  // The outer recording serves as a measuring device: its header bounds tell where the played
  // picture landed. They are inclusive pixels, hence the slightly wider tolerance on the right and
  // bottom.
  HENHMETAFILE twice = Record_([&](HDC dc) {
    RECT rect{10, 10, 10 + 200, 10 + 100};
    EXPECT_TRUE(PlayEnhMetaFile(dc, emf, &rect));
  });
  const RECTL b = HeaderOf(twice).rclBounds;
  EXPECT_NEAR(b.left, 10, 1);
  EXPECT_NEAR(b.top, 10, 1);
  EXPECT_NEAR(b.right, 210, 2);
  EXPECT_NEAR(b.bottom, 110, 2);
  DeleteEnhMetaFile(twice);
  DeleteEnhMetaFile(emf);
}

TEST(EmfPlayer, EmfPlusCommentsPassAndTheirGdiFallbackPlays) {
  // The comment carries 8 bytes of data: the identifier and one more dword. It is followed by an
  // ordinary rectangle, as in files that hold both kinds of drawing.
  const Bytes plus = Concat({Rec(EMR_GDICOMMENT, {8, 0x2B464D45 /* "EMF+" */, 0x00004001})});
  Bytes b = MakeEmf({plus, RecOf(EMRRECTANGLE{{EMR_RECTANGLE, 24}, {1, 1, 20, 20}})});
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  HENHMETAFILE copy = Replay(emf);
  const auto body = Body(copy);
  // Both records must come through, in order. The comment has to be identical to the byte, or a
  // reader of the copy could no longer make use of it, and the rectangle must not be dropped
  // because a comment of this kind came before it.
  ASSERT_EQ(TypesOf(body), (std::vector<DWORD>{EMR_GDICOMMENT, EMR_RECTANGLE}));
  EXPECT_EQ(body[0].bytes, plus);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(emf);
}

// ---- Recorder: every kind of call, and its copy --------------------------------

struct Recording {
  const char* name;
  std::function<void(HDC)> draw;
  std::vector<DWORD> types;  // the body of the recording
};
void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

class EmfRecordKinds : public testing::TestWithParam<Recording> {};

// The recording holds the expected records, and playing it into a new
// recorder gives the same records byte for byte.
TEST_P(EmfRecordKinds, AreRecordedAndSurviveACopy) {
  // The first comparison tests the recorder against the list, the second tests player and recorder
  // together. If the type lists differ the test stops there, since the loop indexes both bodies by
  // the same number.
  HENHMETAFILE emf = Record_(GetParam().draw);
  ASSERT_NE(emf, nullptr);
  const auto body = Body(emf);
  EXPECT_EQ(TypesOf(body), GetParam().types);
  HENHMETAFILE copy = Replay(emf);
  const auto copied = Body(copy);
  ASSERT_EQ(TypesOf(copied), TypesOf(body));
  for (std::size_t i = 0; i < body.size(); ++i) EXPECT_EQ(copied[i].bytes, body[i].bytes) << "record " << i;
  // The replay contains the same records, so the bounds measured while recording it must reach
  // equally far; the bytes of the body alone would not show a difference in the header.
  EXPECT_EQ(HeaderOf(copy).rclBounds.right, HeaderOf(emf).rclBounds.right);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(emf);
}

// Both arrays have the same shape, but 70000 exceeds the 16-bit limit of 32767. It sits in the
// second point, so a call using two or more points of kLarge needs the 32-bit record, while kSmall
// fits the compact one.
const POINT kSmall[4] = {{10, 10}, {40, 12}, {30, 40}, {5, 30}};
const POINT kLarge[4] = {{10, 10}, {70000, 12}, {30, 40}, {5, 30}};

// A memory DC holding a 4 x 3 bitmap, for blits.
struct SourceBitmap {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap;
  SourceBitmap() {
    std::vector<DWORD> pixels(12);
    // Twelve different greys with full alpha, from black to 0xB0B0B0, so the pixels differ from
    // each other.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | DWORD(i * 0x101010);
    bitmap = CreateBitmap(4, 3, 1, 32, pixels.data());
    SelectObject(dc, bitmap);
  }
  ~SourceBitmap() {
    // The DC goes first because the bitmap is still selected in it; GDI does not delete a bitmap
    // that a DC holds.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

HFONT Arial(int height = -20) {
  // A negative height asks for the size of the letters themselves rather than of the whole cell.
  // The zeroed struct terminates the face name. The caller deletes the font after selecting
  // another one.
  LOGFONTW lf{};
  lf.lfHeight = height;
  std::u16string face = u"Arial";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

HRGN TwoRects() {
  // The first region is both an operand and the result, so one handle is left for the caller and
  // the second can be deleted at once. The two rectangles do not touch, so the region cannot be
  // stored as a single box.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(20, 5, 30, 25);
  CombineRgn(a, a, b, RGN_OR);
  DeleteObject(b);
  return a;
}

// The call is the same for both widths; the coordinates decide the record. Bezier counts follow
// GDI's rule: PolyBezier takes a start point plus three per curve, so 4, while PolyBezierTo begins
// at the current position and takes 3.
INSTANTIATE_TEST_SUITE_P(
    Lines, EmfRecordKinds,
    testing::Values(
        Recording{"Polyline16", [](HDC dc) { Polyline(dc, kSmall, 4); }, {EMR_POLYLINE16}},
        Recording{"Polyline32", [](HDC dc) { Polyline(dc, kLarge, 4); }, {EMR_POLYLINE}},
        Recording{"Polygon16", [](HDC dc) { Polygon(dc, kSmall, 3); }, {EMR_POLYGON16}},
        Recording{"Polygon32", [](HDC dc) { Polygon(dc, kLarge, 3); }, {EMR_POLYGON}},
        Recording{"PolyBezier16", [](HDC dc) { PolyBezier(dc, kSmall, 4); }, {EMR_POLYBEZIER16}},
        Recording{"PolyBezier32", [](HDC dc) { PolyBezier(dc, kLarge, 4); }, {EMR_POLYBEZIER}},
        Recording{"PolyBezierTo16", [](HDC dc) { PolyBezierTo(dc, kSmall, 3); }, {EMR_POLYBEZIERTO16}},
        Recording{"PolylineTo32", [](HDC dc) { PolylineTo(dc, kLarge, 4); }, {EMR_POLYLINETO}},
        Recording{"PolyPolyline16",
                  [](HDC dc) {
                    // Two lines of two points use up the four points of the array; the recorder
                    // has to add the lengths itself, since the call does not pass a total.
                    const DWORD counts[2] = {2, 2};
                    PolyPolyline(dc, kSmall, counts, 2);
                  },
                  {EMR_POLYPOLYLINE16}},
        Recording{"PolyPolygon32",
                  [](HDC dc) {
                    const INT counts[2] = {2, 2};
                    PolyPolygon(dc, kLarge, counts, 2);
                  },
                  {EMR_POLYPOLYGON}},
        Recording{"PolyDraw16",
                  [](HDC dc) {
                    // A type byte accompanies each point. The last one also closes the figure, a
                    // flag that has to survive the copy along with the line type.
                    const BYTE types[4] = {PT_MOVETO, PT_LINETO, PT_LINETO, PT_LINETO | PT_CLOSEFIGURE};
                    PolyDraw(dc, kSmall, types, 4);
                  },
                  {EMR_POLYDRAW16}},
        Recording{"MoveAndLine",
                  [](HDC dc) {
                    MoveToEx(dc, 3, 4, nullptr);
                    LineTo(dc, 30, 40);
                  },
                  {EMR_MOVETOEX, EMR_LINETO}}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

// A shape gives one record each. The region and path cases show what else gets written, such as
// brush records and the brackets around a path.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EmfRecordKinds,
    testing::Values(
        Recording{"Rectangle", [](HDC dc) { Rectangle(dc, 1, 2, 30, 40); }, {EMR_RECTANGLE}},
        Recording{"RoundRect", [](HDC dc) { RoundRect(dc, 1, 2, 30, 40, 6, 8); }, {EMR_ROUNDRECT}},
        Recording{"Ellipse", [](HDC dc) { Ellipse(dc, 1, 2, 30, 40); }, {EMR_ELLIPSE}},
        Recording{"Arc", [](HDC dc) { Arc(dc, 0, 0, 40, 40, 40, 20, 20, 0); }, {EMR_ARC}},
        Recording{"ArcTo", [](HDC dc) { ArcTo(dc, 0, 0, 40, 40, 40, 20, 20, 0); }, {EMR_ARCTO}},
        Recording{"Chord", [](HDC dc) { Chord(dc, 0, 0, 40, 40, 40, 20, 20, 0); }, {EMR_CHORD}},
        Recording{"Pie", [](HDC dc) { Pie(dc, 0, 0, 40, 40, 40, 20, 20, 0); }, {EMR_PIE}},
        Recording{"AngleArc", [](HDC dc) { AngleArc(dc, 20, 20, 10, 30.0f, 120.0f); }, {EMR_ANGLEARC}},
        Recording{"SetPixelV", [](HDC dc) { SetPixelV(dc, 5, 6, RGB(1, 2, 3)); }, {EMR_SETPIXELV}},
        Recording{"ExtFloodFill", [](HDC dc) { ExtFloodFill(dc, 5, 6, RGB(1, 2, 3), FLOODFILLSURFACE); },
                  {EMR_EXTFLOODFILL}},
        Recording{"Regions",
                  [](HDC dc) {
                    // FillRgn takes its brush as an argument, so the create record comes right
                    // before it without any select. The stock brush of FrameRgn needs no create
                    // record. The region leaves no record of its own either: its rectangles are
                    // written into each record that uses it, and deleting it adds nothing.
                    HRGN rgn = TwoRects();
                    HBRUSH brush = CreateSolidBrush(RGB(200, 0, 0));
                    FillRgn(dc, rgn, brush);
                    FrameRgn(dc, rgn, GetStockObject(BLACK_BRUSH), 2, 3);
                    InvertRgn(dc, rgn);
                    PaintRgn(dc, rgn);
                    DeleteObject(brush);
                    DeleteObject(rgn);
                  },
                  {EMR_CREATEBRUSHINDIRECT, EMR_FILLRGN, EMR_FRAMERGN, EMR_INVERTRGN, EMR_PAINTRGN, EMR_DELETEOBJECT}},
        Recording{"Paths",
                  [](HDC dc) {
                    // Filling, stroking and clipping each use up the current path, so a new one is
                    // begun before each of them. FlattenPath and WidenPath change a finished path
                    // and therefore stand between EndPath and FillPath. The drawing calls inside a
                    // path are recorded as usual.
                    BeginPath(dc);
                    MoveToEx(dc, 0, 0, nullptr);
                    LineTo(dc, 40, 0);
                    PolyBezierTo(dc, kSmall, 3);
                    CloseFigure(dc);
                    EndPath(dc);
                    FlattenPath(dc);
                    WidenPath(dc);
                    FillPath(dc);
                    BeginPath(dc);
                    Rectangle(dc, 0, 0, 10, 10);
                    EndPath(dc);
                    StrokePath(dc);
                    BeginPath(dc);
                    Ellipse(dc, 0, 0, 10, 10);
                    EndPath(dc);
                    StrokeAndFillPath(dc);
                    BeginPath(dc);
                    LineTo(dc, 5, 5);
                    AbortPath(dc);
                    BeginPath(dc);
                    Rectangle(dc, 2, 2, 8, 8);
                    EndPath(dc);
                    SelectClipPath(dc, RGN_AND);
                  },
                  {EMR_BEGINPATH, EMR_MOVETOEX, EMR_LINETO, EMR_POLYBEZIERTO16, EMR_CLOSEFIGURE, EMR_ENDPATH,
                   EMR_FLATTENPATH, EMR_WIDENPATH, EMR_FILLPATH, EMR_BEGINPATH, EMR_RECTANGLE, EMR_ENDPATH,
                   EMR_STROKEPATH, EMR_BEGINPATH, EMR_ELLIPSE, EMR_ENDPATH, EMR_STROKEANDFILLPATH, EMR_BEGINPATH,
                   EMR_LINETO, EMR_ABORTPATH, EMR_BEGINPATH, EMR_RECTANGLE, EMR_ENDPATH, EMR_SELECTCLIPPATH}}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

// Calls that change the DC without drawing. The replay only reproduces the bytes if the player
// makes the same kind of call that was recorded, so these cases also tie the two sides together.
INSTANTIATE_TEST_SUITE_P(
    State, EmfRecordKinds,
    testing::Values(
        Recording{"Mapping",
                  [](HDC dc) {
                    // The anisotropic mode comes first because the fixed modes ignore the extents
                    // set afterwards. The offset calls have no record type of their own: they
                    // appear as a second SETWINDOWORGEX and SETVIEWPORTORGEX, while the two scale
                    // calls do have their own.
                    SetMapMode(dc, MM_ANISOTROPIC);
                    SetWindowOrgEx(dc, 1, 2, nullptr);
                    SetWindowExtEx(dc, 100, 200, nullptr);
                    SetViewportOrgEx(dc, 3, 4, nullptr);
                    SetViewportExtEx(dc, 50, 60, nullptr);
                    OffsetWindowOrgEx(dc, 10, 10, nullptr);
                    OffsetViewportOrgEx(dc, 5, 5, nullptr);
                    ScaleWindowExtEx(dc, 2, 1, 3, 1, nullptr);
                    ScaleViewportExtEx(dc, 1, 2, 1, 3, nullptr);
                  },
                  {EMR_SETMAPMODE, EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX, EMR_SETVIEWPORTORGEX,
                   EMR_SETVIEWPORTEXTEX, EMR_SETWINDOWORGEX, EMR_SETVIEWPORTORGEX, EMR_SCALEWINDOWEXTEX,
                   EMR_SCALEVIEWPORTEXTEX}},
        Recording{"WorldTransform",
                  [](HDC dc) {
                    // World transforms need the advanced mode, so it has to be set first. It
                    // leaves no record, as the expected list shows. The identity call passes no
                    // matrix and is still recorded.
                    SetGraphicsMode(dc, GM_ADVANCED);
                    const XFORM xf{2, 0.5f, 0, 1, 10, 20};
                    SetWorldTransform(dc, &xf);
                    ModifyWorldTransform(dc, &xf, MWT_LEFTMULTIPLY);
                    ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
                  },
                  {EMR_SETWORLDTRANSFORM, EMR_MODIFYWORLDTRANSFORM, EMR_MODIFYWORLDTRANSFORM}},
        Recording{"Attributes",
                  [](HDC dc) {
                    // One record per call, in the order of the calls. Values differ from the
                    // defaults, so a recorder that skips calls without effect would still have to
                    // write them.
                    SetTextAlign(dc, TA_BASELINE | TA_CENTER);
                    SetBkMode(dc, TRANSPARENT);
                    SetBkColor(dc, RGB(1, 2, 3));
                    SetTextColor(dc, RGB(4, 5, 6));
                    SetROP2(dc, R2_XORPEN);
                    SetPolyFillMode(dc, WINDING);
                    SetStretchBltMode(dc, HALFTONE);
                    SetArcDirection(dc, AD_CLOCKWISE);
                    SetMiterLimit(dc, 4.0f, nullptr);
                    SetBrushOrgEx(dc, 3, 4, nullptr);
                    SetMapperFlags(dc, 1);
                    SetTextJustification(dc, 12, 3);
                    SetICMMode(dc, 1);
                    SetLayout(dc, LAYOUT_RTL);
                    COLORADJUSTMENT ca{sizeof ca, 0, 0, 10000, 10000, 10000, 0, 10000, 5, 6, 7, 8};
                    SetColorAdjustment(dc, &ca);
                  },
                  {EMR_SETTEXTALIGN, EMR_SETBKMODE, EMR_SETBKCOLOR, EMR_SETTEXTCOLOR, EMR_SETROP2,
                   EMR_SETPOLYFILLMODE, EMR_SETSTRETCHBLTMODE, EMR_SETARCDIRECTION, EMR_SETMITERLIMIT,
                   EMR_SETBRUSHORGEX, EMR_SETMAPPERFLAGS, EMR_SETTEXTJUSTIFICATION, EMR_SETICMMODE, EMR_SETLAYOUT,
                   EMR_SETCOLORADJUSTMENT}},
        Recording{"SaveAndRestore",
                  [](HDC dc) {
                    // RestoreDC(1) names the first saved state and so unwinds two levels with one
                    // record. The stack is then empty, and the next save and restore form a pair
                    // of their own.
                    SaveDC(dc);
                    SaveDC(dc);
                    RestoreDC(dc, 1);
                    SaveDC(dc);
                    RestoreDC(dc, -1);
                  },
                  {EMR_SAVEDC, EMR_SAVEDC, EMR_RESTOREDC, EMR_SAVEDC, EMR_RESTOREDC}},
        Recording{"Clipping",
                  [](HDC dc) {
                    // The region calls both end as EXTSELECTCLIPRGN, including SelectClipRgn with
                    // a null region, which removes the clip region and has no region data to
                    // store.
                    IntersectClipRect(dc, 0, 0, 50, 50);
                    ExcludeClipRect(dc, 10, 10, 20, 20);
                    OffsetClipRgn(dc, 2, 3);
                    SetMetaRgn(dc);
                    HRGN rgn = TwoRects();
                    ExtSelectClipRgn(dc, rgn, RGN_AND);
                    SelectClipRgn(dc, nullptr);
                    DeleteObject(rgn);
                  },
                  {EMR_INTERSECTCLIPRECT, EMR_EXCLUDECLIPRECT, EMR_OFFSETCLIPRGN, EMR_SETMETARGN,
                   EMR_EXTSELECTCLIPRGN, EMR_EXTSELECTCLIPRGN}},
        Recording{"GdiComment",
                  [](HDC dc) {
                    // Five bytes do not fill whole dwords, so the record has to be padded. Since
                    // the test compares complete records, the padding must come out the same in
                    // the copy.
                    const BYTE data[5] = {'h', 'e', 'l', 'l', 'o'};
                    GdiComment(dc, 5, data);
                  },
                  {EMR_GDICOMMENT}}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Objects, EmfRecordKinds,
    testing::Values(
        Recording{"PensAndBrushes",
                  [](HDC dc) {
                    // The order in the list shows that an object is written when first selected,
                    // not when created: the geometric pen is created before the rectangle is drawn
                    // but recorded after it. The stock objects are selected before the deletes, so
                    // none of the three is still in use.
                    HPEN pen = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
                    const DWORD dashes[2] = {5, 3};
                    const LOGBRUSH lb{BS_SOLID, RGB(4, 5, 6), 0};
                    HPEN ext = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, 4, &lb, 2, dashes);
                    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(7, 8, 9));
                    SelectObject(dc, pen);
                    SelectObject(dc, hatch);
                    Rectangle(dc, 0, 0, 20, 20);
                    SelectObject(dc, ext);
                    LineTo(dc, 30, 30);
                    SelectObject(dc, GetStockObject(BLACK_PEN));
                    SelectObject(dc, GetStockObject(WHITE_BRUSH));
                    DeleteObject(pen);
                    DeleteObject(ext);
                    DeleteObject(hatch);
                  },
                  {EMR_CREATEPEN, EMR_SELECTOBJECT, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_RECTANGLE,
                   EMR_EXTCREATEPEN, EMR_SELECTOBJECT, EMR_LINETO, EMR_SELECTOBJECT, EMR_SELECTOBJECT,
                   EMR_DELETEOBJECT, EMR_DELETEOBJECT, EMR_DELETEOBJECT}},
        Recording{"PatternBrushes",
                  [](HDC dc) {
                    // The two brushes take different records, one for a packed DIB and one for a
                    // monochrome bitmap. PatBlt has no record type of its own and appears as
                    // BITBLT. Deleting the bitmap adds no record, since the brush, not the bitmap,
                    // was recorded.
                    const Bytes dib = SmallDib();
                    HBRUSH dibBrush = CreateDIBPatternBrushSized(dib.data(), dib.size(), DIB_RGB_COLORS);
                    const WORD rows[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
                    HBITMAP mono = CreateBitmap(8, 8, 1, 1, rows);
                    HBRUSH monoBrush = CreatePatternBrush(mono);
                    SelectObject(dc, dibBrush);
                    PatBlt(dc, 0, 0, 10, 10, PATCOPY);
                    SelectObject(dc, monoBrush);
                    PatBlt(dc, 0, 0, 10, 10, PATCOPY);
                    SelectObject(dc, GetStockObject(WHITE_BRUSH));
                    DeleteObject(dibBrush);
                    DeleteObject(monoBrush);
                    DeleteObject(mono);
                  },
                  {EMR_CREATEDIBPATTERNBRUSHPT, EMR_SELECTOBJECT, EMR_BITBLT, EMR_CREATEMONOBRUSH, EMR_SELECTOBJECT,
                   EMR_BITBLT, EMR_SELECTOBJECT, EMR_DELETEOBJECT, EMR_DELETEOBJECT}},
        Recording{"Palettes",
                  [](HDC dc) {
                    // LOGPALETTE has room for one entry, so four bytes are added for the second,
                    // which starts at offset 8: four bytes of version and count, then four of the
                    // first entry.
                    std::vector<std::uint8_t> block(sizeof(LOGPALETTE) + 4);
                    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
                    lp->palVersion = 0x300;
                    lp->palNumEntries = 2;
                    lp->palPalEntry[0] = {255, 0, 0, 0};
                    std::memcpy(block.data() + 8, "\x00\xFF\x00\x00", 4);
                    HPALETTE pal = CreatePalette(lp);
                    SelectPalette(dc, pal, FALSE);
                    RealizePalette(dc);
                    const PALETTEENTRY blue{0, 0, 255, 0};
                    // These two calls name the palette and not the DC. They must still reach the
                    // recording, because the palette is selected in it and later drawing would
                    // otherwise use other colours.
                    SetPaletteEntries(pal, 1, 1, &blue);
                    ResizePalette(pal, 4);
                    SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE);
                    DeleteObject(pal);
                  },
                  {EMR_CREATEPALETTE, EMR_SELECTPALETTE, EMR_REALIZEPALETTE, EMR_SETPALETTEENTRIES,
                   EMR_RESIZEPALETTE, EMR_SELECTPALETTE, EMR_DELETEOBJECT}}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TextAndRaster, EmfRecordKinds,
    testing::Values(
        Recording{"Text",
                  [](HDC dc) {
                    // The advances are passed for the first string and left out for the narrow
                    // one, which is recorded as a wide text record too. The second entry of
                    // PolyTextOutW has advances and the first has none, so one record has to
                    // handle both kinds.
                    HFONT font = Arial();
                    SelectObject(dc, font);
                    const INT dx[3] = {10, 12, 14};
                    const RECT clip{0, 0, 50, 30};
                    ExtTextOutW(dc, 5, 6, ETO_CLIPPED | ETO_OPAQUE, &clip, u"abc", 3, dx);
                    TextOutA(dc, 5, 40, "Gr\xfc\xdf", 4);
                    const POLYTEXTW texts[2] = {{1, 2, 2, u"xy", 0, {}, nullptr}, {3, 30, 1, u"z", 0, {}, dx}};
                    PolyTextOutW(dc, texts, 2);
                    SelectObject(dc, GetStockObject(SYSTEM_FONT));
                    DeleteObject(font);
                  },
                  {EMR_EXTCREATEFONTINDIRECTW, EMR_SELECTOBJECT, EMR_EXTTEXTOUTW, EMR_EXTTEXTOUTW, EMR_POLYTEXTOUTW,
                   EMR_SELECTOBJECT, EMR_DELETEOBJECT}},
        Recording{"DibCalls",
                  [](HDC dc) {
                    // The bits follow directly after the 40-byte bitmap header, as there is no
                    // colour table in between.
                    const Bytes dib = SmallDib();
                    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(dib.data());
                    StretchDIBits(dc, 0, 0, 20, 20, 0, 0, 2, 2, dib.data() + 40, bmi, DIB_RGB_COLORS, SRCCOPY);
                    SetDIBitsToDevice(dc, 30, 30, 2, 2, 0, 0, 0, 2, dib.data() + 40, bmi, DIB_RGB_COLORS);
                  },
                  {EMR_STRETCHDIBITS, EMR_SETDIBITSTODEVICE}},
        Recording{"Blits",
                  [](HDC dc) {
                    // The source lives until the end of the lambda, past the last blit that reads
                    // from it. The records carry the pixels with them, so the replay works
                    // although the source is gone by then. PatBlt again appears as BITBLT.
                    SourceBitmap src;
                    BitBlt(dc, 0, 0, 4, 3, src.dc, 0, 0, SRCCOPY);
                    StretchBlt(dc, 10, 10, 8, 6, src.dc, 0, 0, 4, 3, SRCCOPY);
                    PatBlt(dc, 20, 0, 5, 5, BLACKNESS);
                    MaskBlt(dc, 30, 0, 4, 3, src.dc, 0, 0, nullptr, 0, 0, SRCCOPY);
                    const POINT plg[3] = {{40, 0}, {48, 2}, {38, 6}};
                    PlgBlt(dc, plg, src.dc, 0, 0, 4, 3, nullptr, 0, 0);
                    AlphaBlend(dc, 50, 0, 4, 3, src.dc, 0, 0, 4, 3, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
                    TransparentBlt(dc, 60, 0, 8, 6, src.dc, 0, 0, 4, 3, RGB(0, 0, 0));
                  },
                  {EMR_BITBLT, EMR_STRETCHBLT, EMR_BITBLT, EMR_MASKBLT, EMR_PLGBLT, EMR_ALPHABLEND,
                   EMR_TRANSPARENTBLT}},
        Recording{"Gradients",
                  [](HDC dc) {
                    // Colour channels are 16 bits wide, so 0xFF00 is full intensity. The rectangle
                    // uses the first two vertices as opposite corners, the triangle all three.
                    const TRIVERTEX v[3] = {{0, 0, 0xFF00, 0, 0, 0}, {40, 20, 0, 0xFF00, 0, 0}, {0, 40, 0, 0, 0xFF00, 0}};
                    const GRADIENT_RECT rect{0, 1};
                    const GRADIENT_TRIANGLE tri{0, 1, 2};
                    GradientFill(dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V);
                    GradientFill(dc, v, 3, &tri, 1, GRADIENT_FILL_TRIANGLE);
                  },
                  {EMR_GRADIENTFILL, EMR_GRADIENTFILL}}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

// ---- Recorder: header ------------------------------------------------------------

struct BoundsCase {
  const char* name;
  std::function<void(HDC)> draw;
  RECTL expected;  // inclusive device pixels, worked out as GDI covers them
  int tolerance;
};
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class EmfHeaderBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(EmfHeaderBounds, CoverWhatIsDrawn) {
  // No frame is given, so nothing but the drawing itself influences the bounds.
  HENHMETAFILE emf = Record_(GetParam().draw);
  const RECTL b = HeaderOf(emf).rclBounds, e = GetParam().expected;
  const int tol = GetParam().tolerance;
  EXPECT_NEAR(b.left, e.left, tol);
  EXPECT_NEAR(b.top, e.top, tol);
  EXPECT_NEAR(b.right, e.right, tol);
  EXPECT_NEAR(b.bottom, e.bottom, tol);
  DeleteEnhMetaFile(emf);
}

void WithPen(HDC dc, HPEN pen, const std::function<void()>& draw) {
  // The old pen goes back before the new one is deleted, so the delete never meets a pen still in
  // use. The pen passed in belongs to this function and cannot be used by the caller afterwards.
  HGDIOBJ old = SelectObject(dc, pen);
  draw();
  SelectObject(dc, old);
  DeleteObject(pen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmfHeaderBounds,
    testing::Values(
        // The right and bottom edges of a box are outside it.
        BoundsCase{"RectangleThinPen", [](HDC dc) { Rectangle(dc, 10, 20, 110, 70); }, {10, 20, 109, 69}, 0},
        BoundsCase{"EllipseThinPen", [](HDC dc) { Ellipse(dc, 0, 0, 100, 50); }, {0, 0, 99, 49}, 0},
        // A 10-unit round pen reaches 5 beyond the ends and to each side.
        BoundsCase{"LineRoundWidePen",
                   [](HDC dc) {
                     // The line runs from 20 to 80 at y = 20, so half the pen width gives 15 to 85
                     // across and 15 to 25 down. The next case, with flat caps, must differ in the
                     // horizontal extent alone.
                     WithPen(dc, CreatePen(PS_SOLID, 10, 0), [&] {
                       MoveToEx(dc, 20, 20, nullptr);
                       LineTo(dc, 80, 20);
                     });
                   },
                   {15, 15, 85, 25}, 0},
        // Flat caps stop at the ends.
        BoundsCase{"LineFlatWidePen",
                   [](HDC dc) {
                     const LOGBRUSH lb{BS_SOLID, 0, 0};
                     WithPen(dc, ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT, 10, &lb, 0, nullptr), [&] {
                       MoveToEx(dc, 20, 20, nullptr);
                       LineTo(dc, 80, 20);
                     });
                   },
                   {20, 15, 80, 25}, 0},
        BoundsCase{"PolygonThinPen",
                   [](HDC dc) {
                     const POINT pts[3] = {{10, 10}, {50, 10}, {30, 40}};
                     Polygon(dc, pts, 3);
                   },
                   {10, 10, 50, 40}, 0},
        // The curve itself, not its control points: (0,0) (50,100) (100,100) (150,0) peaks at y = 75.
        BoundsCase{"BezierCurve",
                   [](HDC dc) {
                     // At the middle of the curve the two inner points weigh 3/8 each, so y = 2 *
                     // 3/8 * 100 = 75. Bounds taken from the control points would reach 100.
                     const POINT pts[4] = {{0, 0}, {50, 100}, {100, 100}, {150, 0}};
                     PolyBezier(dc, pts, 4);
                   },
                   {0, 0, 150, 75}, 0},
        // The quarter from 3 to 12 o'clock of the circle in (0,0)-(100,100).
        BoundsCase{"QuarterArc", [](HDC dc) { Arc(dc, 0, 0, 100, 100, 100, 50, 50, 0); }, {50, 0, 99, 50}, 1},
        // Blits cover their destination box.
        BoundsCase{"StretchedBitmap",
                   [](HDC dc) {
                     const Bytes dib = SmallDib();
                     // The box starts at 5 and is 40 x 30, so its last pixels are 44 and 34; the 2
                     // x 2 source size must not matter.
                     StretchDIBits(dc, 5, 5, 40, 30, 0, 0, 2, 2, dib.data() + 40,
                                   reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
                   },
                   {5, 5, 44, 34}, 0},
        // Bounds are device pixels: MM_LOMETRIC makes 0.1 mm units, y up.
        BoundsCase{"MappedRectangle",
                   [](HDC dc) {
                     SetMapMode(dc, MM_LOMETRIC);
                     SelectObject(dc, GetStockObject(NULL_PEN));
                     Rectangle(dc, 0, 0, 5080, -2860);  // the whole 508 x 286 mm screen
                   },
                   {0, 0, 1919, 1079}, 1}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(EmfRecorder, TextBoundsAreTheTextCells) {
  HFONT font = Arial(-20);
  SIZE extent{};
  // The extent is measured on the recording DC itself with the same font selected, so both numbers
  // come from one set of metrics.
  HENHMETAFILE emf = Record_([&](HDC dc) {
    SelectObject(dc, font);
    GetTextExtentPoint32W(dc, u"Hello", 5, &extent);
    TextOutW(dc, 10, 10, u"Hello", 5);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
  });
  // Guards the checks below: with an extent near zero the bounds could match without any text
  // having been laid out.
  ASSERT_GT(extent.cx, 30);
  const RECTL b = HeaderOf(emf).rclBounds;
  EXPECT_NEAR(b.left, 10, 1);
  EXPECT_NEAR(b.top, 10, 1);
  EXPECT_NEAR(b.right, 10 + extent.cx - 1, 1);
  EXPECT_NEAR(b.bottom, 10 + extent.cy - 1, 1);

  // GDI always stores the advances: five of them, adding up to the extent.
  const auto body = Body(emf);
  // The first two body records create and select the font, which makes the text the third.
  const Record& text = body[2];
  ASSERT_EQ(text.type, EMR_EXTTEXTOUTW);
  const auto t = text.As<EMREXTTEXTOUTW>();
  ASSERT_EQ(t.emrtext.nChars, 5u);
  ASSERT_NE(t.emrtext.offDx, 0u);
  int sum = 0;
  // TextOutW passed no advances, so these are the ones the recorder worked out. They are signed
  // numbers, hence the cast before adding.
  for (int i = 0; i < 5; ++i) sum += LONG(text.Dword(t.emrtext.offDx + i * 4));
  EXPECT_NEAR(sum, extent.cx, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.bytes.data() + t.emrtext.offString), 5), u"Hello");
  DeleteEnhMetaFile(emf);
  DeleteObject(font);
}

TEST(EmfRecorder, HeaderDescribesTheRecording) {
  HENHMETAFILE emf = nullptr;
  // The literal's own terminator supplies a second zero after the last string, and two zeros in a
  // row end the description. Counted that way it has 7 + 1 + 8 + 1 + 1 = 18 characters.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, "Lorvane\0Figure 1\0");
  HPEN a = CreatePen(PS_SOLID, 1, 0), b = CreatePen(PS_SOLID, 2, 0);
  SelectObject(dc, a);
  SelectObject(dc, b);
  Rectangle(dc, 10, 20, 110, 70);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  emf = CloseEnhMetaFile(dc);
  DeleteObject(a);
  DeleteObject(b);
  const ENHMETAHEADER h = HeaderOf(emf);
  const auto records = RecordsOf(emf);
  EXPECT_EQ(h.nRecords, records.size());
  EXPECT_EQ(h.nBytes, EmfBits(emf).size());
  EXPECT_EQ(records.back().type, EMR_EOF);
  EXPECT_EQ(h.nHandles, 3) << "two pens alive at once, and the reserved index 0";
  EXPECT_EQ(h.szlDevice.cx, 1920);
  EXPECT_EQ(h.szlMillimeters.cy, 286);
  EXPECT_EQ(h.szlMicrometers.cx, 508000);
  // No frame given: the bounds (thin pen, 10,20 - 109,69 with 2-unit pen: 9,19 - 110,70) in 0.01 mm.
  const RECTL bounds = h.rclBounds;
  // One pixel is 50800 / 1920, about 26.46, hundredths of a millimetre across and 28600 / 1080,
  // about 26.48, down. The tolerance covers rounding to whole units.
  EXPECT_NEAR(h.rclFrame.left, bounds.left * 50800.0 / 1920, 1);
  EXPECT_NEAR(h.rclFrame.bottom, bounds.bottom * 28600.0 / 1080, 1);
  const std::u16string expected(u"Lorvane\0Figure 1\0\0", 18);
  ASSERT_EQ(h.nDescription, expected.size());
  // The text lies directly behind the 108 bytes of the fixed header, and the header record's size
  // has to include it, or the first drawing record would be looked for in the middle of the text.
  ASSERT_EQ(h.offDescription, 108u);
  const Bytes bits = EmfBits(emf);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bits.data() + 108), expected.size()), expected);
  DeleteEnhMetaFile(emf);

  // Negative edges and a size unrelated to the short line: a given frame must be stored as it is,
  // without being checked against the bounds.
  const RECT frame{-100, -200, 5000, 3000};
  emf = Record_([](HDC dc2) { LineTo(dc2, 5, 5); }, &frame);
  EXPECT_EQ(HeaderOf(emf).rclFrame.left, -100) << "a given frame is kept";
  EXPECT_EQ(HeaderOf(emf).rclFrame.bottom, 3000);
  DeleteEnhMetaFile(emf);
}

// The stripping of LaTeX text records once, with a frame, and takes the
// drawn frame from the bounds: a given frame must change nothing but itself.
TEST(EmfRecorder, AGivenFrameChangesOnlyTheHeadersFrame) {
  // An empty drawing, a plain box, and a wide-pen path that reaches into negative coordinates. The
  // empty one matters because it has no bounds from which to derive a frame.
  const std::function<void(HDC)> drawings[] = {
      [](HDC) {},
      [](HDC dc) { Rectangle(dc, 10, 20, 110, 70); },
      [](HDC dc) {
        SelectObject(dc, CreatePen(PS_SOLID, 7, 0));
        BeginPath(dc);
        MoveToEx(dc, -40, 30, nullptr);
        const POINT curve[] = {{200, -50}, {300, 400}, {500, 90}};
        PolyBezierTo(dc, curve, 3);
        EndPath(dc);
        StrokePath(dc);
      },
  };
  constexpr std::size_t kFrame = offsetof(ENHMETAHEADER, rclFrame);
  const RECT frame{0, 0, 3000, 2000};
  for (std::size_t i = 0; i < std::size(drawings); ++i) {
    SCOPED_TRACE(i);
    HENHMETAFILE framed = Record_(drawings[i], &frame), measured = Record_(drawings[i]);
    Bytes a = EmfBits(framed), b = EmfBits(measured);
    ASSERT_EQ(a.size(), b.size());
    // Clearing the 16 bytes of the frame on both sides makes the comparison cover the remaining
    // bytes of the pictures, bounds included.
    std::memset(a.data() + kFrame, 0, sizeof(RECTL));
    std::memset(b.data() + kFrame, 0, sizeof(RECTL));
    EXPECT_EQ(a, b);
    // RECTL has no comparison operator, so the edges are put into arrays, which compare and print.
    // FrameOfDrawing has to recover, from the framed picture's header, the very frame the recorder
    // would have chosen by itself.
    const auto corners = [](const RECTL& r) { return std::array<LONG, 4>{r.left, r.top, r.right, r.bottom}; };
    EXPECT_EQ(corners(gdi::FrameOfDrawing(HeaderOf(framed))), corners(HeaderOf(measured).rclFrame));
    DeleteEnhMetaFile(framed);
    DeleteEnhMetaFile(measured);
  }
}

TEST(EmfRecorder, ObjectsTakeTheLowestFreeIndexAndStockObjectsTheirNumber) {
  HENHMETAFILE emf = Record_([](HDC dc) {
    HPEN first = CreatePen(PS_SOLID, 1, RGB(1, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 1, 0));
    SelectObject(dc, first);    // index 1
    SelectObject(dc, brush);    // index 2
    SelectObject(dc, GetStockObject(NULL_PEN));
    DeleteObject(first);        // frees 1
    HPEN second = CreatePen(PS_SOLID, 1, RGB(0, 0, 1));
    SelectObject(dc, second);   // index 1 again
    SelectObject(dc, brush);    // already recorded: no new create
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(second);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  });
  std::vector<std::pair<DWORD, DWORD>> seen;  // type, object index
  // Create, select and delete records all keep the object number in their first parameter, at
  // offset 8, so one read serves for all of them.
  for (const Record& r : Body(emf)) seen.push_back({r.type, r.Dword(8)});
  const DWORD stock = ENHMETA_STOCK_OBJECT;
  // The reuse of index 1 requires the player to work through the records in order: the number
  // names the first pen before the delete and the second one after it. The stock numbers carry the
  // high bit and so cannot collide with an index.
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, DWORD>>{
                      {EMR_CREATEPEN, 1}, {EMR_SELECTOBJECT, 1}, {EMR_CREATEBRUSHINDIRECT, 2},
                      {EMR_SELECTOBJECT, 2}, {EMR_SELECTOBJECT, stock | NULL_PEN}, {EMR_DELETEOBJECT, 1},
                      {EMR_CREATEPEN, 1}, {EMR_SELECTOBJECT, 1}, {EMR_SELECTOBJECT, 2},
                      {EMR_SELECTOBJECT, stock | BLACK_PEN}, {EMR_DELETEOBJECT, 1},
                      {EMR_SELECTOBJECT, stock | WHITE_BRUSH}, {EMR_DELETEOBJECT, 2}}));
  DeleteEnhMetaFile(emf);
}

TEST(EmfRecorder, AFileNameGetsTheBytesAtClose) {
  const lorvane::test::TestFolder folder;
  const auto path = folder / "recorded.emf";
  HDC dc = CreateEnhMetaFileA(nullptr, path.string().c_str(), nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  Ellipse(dc, 0, 0, 10, 10);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  ASSERT_NE(emf, nullptr);
  EXPECT_EQ(lorvane::test::ReadFileBytes(path), EmfBits(emf));
  // A path that cannot be created is reported when the recording is opened, before any drawing is
  // lost.
  EXPECT_EQ(CreateEnhMetaFileA(nullptr, "/nonexistent-dir/x.emf", nullptr, nullptr), nullptr);
  EXPECT_EQ(CloseEnhMetaFile(dc), nullptr) << "a closed recording is gone";
  DeleteEnhMetaFile(emf);
}

// ---- Recorder: a picture played onto a recording --------------------------------

RECTL PlayedBounds(HENHMETAFILE emf, const RECT& rect) {
  // Measures where a picture lands by playing it onto a throwaway recording and reading that
  // recording's bounds. The result is in inclusive device pixels, so a picture filling 0 to 96
  // ends at about 95.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  PlayEnhMetaFile(dc, emf, &rect);
  HENHMETAFILE out = CloseEnhMetaFile(dc);
  const RECTL b = HeaderOf(out).rclBounds;
  DeleteEnhMetaFile(out);
  return b;
}

TEST(EmfRecorder, APicturePlayedOntoAMetricRecordingKeepsItsGeometry) {
  // Recorded at MM_TEXT: wide pens, a font, a transform of its own and saved states.
  HFONT font = Arial(-24);
  HENHMETAFILE picture = Record_([&](HDC dc) {
    WithPen(dc, CreatePen(PS_SOLID, 8, RGB(200, 0, 0)), [&] {
      Rectangle(dc, 40, 30, 300, 200);
      SaveDC(dc);
      SetMapMode(dc, MM_ANISOTROPIC);
      // A window of 100 on a viewport of 200 doubles the coordinates, so 30 to 90 becomes 60 to
      // 180. The saved state around it means the line after the restore is in plain pixels again.
      SetWindowExtEx(dc, 100, 100, nullptr);
      SetViewportExtEx(dc, 200, 200, nullptr);
      Ellipse(dc, 30, 20, 90, 60);  // device 60,40 - 180,120
      RestoreDC(dc, -1);
      MoveToEx(dc, 350, 250, nullptr);
      LineTo(dc, 420, 260);
    });
    SelectObject(dc, font);
    TextOutW(dc, 60, 210, u"Label", 5);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
  });
  const ENHMETAHEADER source = HeaderOf(picture);
  const RECTL frame = source.rclFrame;

  // The copy: a recording in MM_HIMETRIC, the picture mapped onto a rectangle of its frame's size.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  SetMapMode(dc, MM_HIMETRIC);
  // The frame is in hundredths of a millimetre, the unit of MM_HIMETRIC, so its numbers can be
  // used as they are. Just the vertical ones change sign, because y grows upward in that mode.
  const RECT rect{frame.left, -frame.top, frame.right, -frame.bottom};
  ASSERT_TRUE(PlayEnhMetaFile(dc, picture, &rect));
  // If playing had left the picture's mapping or saved states behind, this tiny rectangle would
  // land elsewhere. Placed at the origin, it also pulls the left bound to 0, which is why a second
  // copy without it is made for comparing all four edges.
  Rectangle(dc, 0, 0, 1, -1);  // the recording's own mapping is intact afterwards
  HENHMETAFILE copy = CloseEnhMetaFile(dc);
  const ENHMETAHEADER copied = HeaderOf(copy);
  EXPECT_NEAR(copied.rclBounds.left, 0, 1) << "the recorder's own rectangle at the origin";
  EXPECT_NEAR(copied.rclBounds.right, source.rclBounds.right, 1);
  EXPECT_NEAR(copied.rclBounds.bottom, source.rclBounds.bottom, 1);

  // Without the extra rectangle the copy's bounds and frame are the picture's.
  HDC dc2 = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  SetMapMode(dc2, MM_HIMETRIC);
  PlayEnhMetaFile(dc2, picture, &rect);
  HENHMETAFILE copy2 = CloseEnhMetaFile(dc2);
  const ENHMETAHEADER h2 = HeaderOf(copy2);
  for (auto [got, want] : {std::pair{h2.rclBounds.left, source.rclBounds.left},
                           {h2.rclBounds.top, source.rclBounds.top},
                           {h2.rclBounds.right, source.rclBounds.right},
                           {h2.rclBounds.bottom, source.rclBounds.bottom}})
    EXPECT_NEAR(got, want, 1);
  // The tolerance of 27 hundredths of a millimetre is about one pixel of the reference screen, the
  // step in which bounds, and frames derived from them, can differ.
  EXPECT_NEAR(h2.rclFrame.right - h2.rclFrame.left, frame.right - frame.left, 27);
  EXPECT_NEAR(h2.rclFrame.bottom - h2.rclFrame.top, frame.bottom - frame.top, 27);

  // The copy draws the same: played onto a recording device, each drawing
  // record of the copy has the bounds of the matching record of the picture.
  auto drawingBounds = [](HENHMETAFILE emf) {
    // Playing both pictures onto equal recordings with the same rectangle puts them on common
    // ground. The four numbers after the record's head are collected: a box for rectangle and
    // ellipse, the bounds for text, and for the line its end point with zeros behind it, as As
    // fills in what a short record lacks.
    std::vector<RECTL> out;
    HDC target = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    const RECT r{0, 0, 500, 400};
    PlayEnhMetaFile(target, emf, &r);
    HENHMETAFILE played = CloseEnhMetaFile(target);
    for (const Record& rec : Body(played))
      if (rec.type == EMR_RECTANGLE || rec.type == EMR_ELLIPSE || rec.type == EMR_LINETO ||
          rec.type == EMR_EXTTEXTOUTW)
        out.push_back(rec.As<EMRFILLPATH>().rclBounds);
    DeleteEnhMetaFile(played);
    return out;
  };
  const auto original = drawingBounds(picture), again = drawingBounds(copy2);
  // One rectangle, one ellipse, one line and one text. The exact count keeps the loop from
  // comparing two empty lists.
  ASSERT_EQ(original.size(), 4u);
  ASSERT_EQ(again.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    EXPECT_NEAR(again[i].left, original[i].left, 1) << i;
    EXPECT_NEAR(again[i].top, original[i].top, 1) << i;
    EXPECT_NEAR(again[i].right, original[i].right, 1) << i;
    EXPECT_NEAR(again[i].bottom, original[i].bottom, 1) << i;
  }

  // Coordinates, pen widths and fonts are recorded as the picture has them.
  const auto body = Body(copy2);
  // Returns the first record of a type, or an empty one whose fields read as zero, so a missing
  // record shows up as a wrong value in the checks below.
  auto find = [&](DWORD type) {
    for (const Record& r : body)
      if (r.type == type) return r;
    return Record{};
  };
  EXPECT_EQ(find(EMR_RECTANGLE).As<EMRRECTANGLE>().rclBox.right, 300);
  EXPECT_EQ(find(EMR_ELLIPSE).As<EMRELLIPSE>().rclBox.right, 90);
  EXPECT_EQ(find(EMR_CREATEPEN).As<EMRCREATEPEN>().lopn.lopnWidth.x, 8);
  EXPECT_EQ(find(EMR_EXTCREATEFONTINDIRECTW).As<EMREXTCREATEFONTINDIRECTW>().elfw.elfLogFont.lfHeight, -24);
  // A restore carries a negative number of levels, so adding it lowers the count. The count may
  // not drop below zero at any point, since that would restore a state from before the copy;
  // checking the end alone would miss it.
  int saves = 0;
  for (const Record& r : body) {
    if (r.type == EMR_SAVEDC) ++saves;
    if (r.type == EMR_RESTOREDC) saves += r.As<EMRRESTOREDC>().iRelative;
    EXPECT_GE(saves, 0);
    if (r.type == EMR_SETVIEWPORTEXTEX) {
      // The picture set its viewport to 200 in its own pixels. In the copy the extent has to be
      // combined with the rectangle's mapping, while the window side, and with it the drawing
      // coordinates, stays as it was.
      EXPECT_NE(r.As<EMRSETVIEWPORTEXTEX>().szlExtent.cx, 200) << "the picture's page is not copied as it is";
    }
  }
  EXPECT_EQ(saves, 0) << "saves and restores balance";

  DeleteEnhMetaFile(copy2);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(picture);
  DeleteObject(font);
}

TEST(EmfRecorder, PlaybackOntoARectangleTwiceTheSizeDoublesTheBounds) {
  HENHMETAFILE picture = Record_([](HDC dc) { Rectangle(dc, 0, 0, 101, 51); });
  // The same picture and the same origin with two sizes, so the factor between the results comes
  // from the rectangle alone.
  const RECTL base = PlayedBounds(picture, RECT{0, 0, 100, 50});
  const RECTL twice = PlayedBounds(picture, RECT{0, 0, 200, 100});
  EXPECT_NEAR(base.right, 100, 1);
  EXPECT_NEAR(twice.right, 200, 2);
  EXPECT_NEAR(twice.bottom, 100, 2);
  DeleteEnhMetaFile(picture);
}

TEST(EmfPlayer, FixedMapModesMeanWhatTheyMeantOnThePicturesDevice) {
  // Recorded on a 600 dpi page (203 x 279 mm, 4800 x 6600 pixels): one inch
  // in MM_HIMETRIC is 600 of its pixels, and the frame is that inch.
  Bytes b = MakeEmf({Rec(EMR_SETMAPMODE, {MM_HIMETRIC}), Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | NULL_PEN}),
                     RecOf(EMRRECTANGLE{{EMR_RECTANGLE, 24}, {0, 0, 2541, -2541}})},
                    88);
  // Sets a frame of one inch, then a device of 4800 x 6600 pixels and 203 x 279 mm. An inch is
  // 25.4 * 4800 / 203, about 600.6 pixels. The 88-byte header has no micrometre size, so the whole
  // millimetres are what the scale comes from.
  SetDword(b, 24, 0), SetDword(b, 28, 0), SetDword(b, 32, 2540), SetDword(b, 36, 2540);
  SetDword(b, 72, 4800), SetDword(b, 76, 6600), SetDword(b, 80, 203), SetDword(b, 84, 279);
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(b.size()), b.data());
  ASSERT_NE(emf, nullptr);
  // Had the map mode used the resolution of the recording it is played onto, about 96 pixels to
  // the inch, the drawing would have filled roughly a sixth of the rectangle.
  const RECTL played = PlayedBounds(emf, RECT{0, 0, 96, 96});
  EXPECT_NEAR(played.right, 95, 2) << "the inch fills the rectangle";
  EXPECT_NEAR(played.bottom, 95, 2);
  DeleteEnhMetaFile(emf);
}

TEST(EmfRecorder, APictureLeavingStatesSavedCannotUpsetTheRecording) {
  HENHMETAFILE picture = Record_([](HDC dc) {
    // Two saves without a restore, followed by a change of map mode: the picture ends two levels
    // deep and in a mapping of its own.
    SaveDC(dc);
    SaveDC(dc);
    SetMapMode(dc, MM_LOMETRIC);
    Rectangle(dc, 0, 0, 100, -100);
  });
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  SetMapMode(dc, MM_HIMETRIC);
  RECT rect{0, 0, 1000, -1000};
  PlayEnhMetaFile(dc, picture, &rect);
  // The player has to unwind the picture's two levels itself. If it did not, this call would pop
  // one of them; if it wrote a record with nothing saved, the sum below would end at -1.
  RestoreDC(dc, -1);  // nothing of the recording's own to restore
  HENHMETAFILE copy = CloseEnhMetaFile(dc);
  int saves = 0;
  for (const Record& r : Body(copy)) {
    if (r.type == EMR_SAVEDC) ++saves;
    if (r.type == EMR_RESTOREDC) saves += r.As<EMRRESTOREDC>().iRelative;
  }
  EXPECT_EQ(saves, 0);
  // The copy plays into a recording of its own without fault and with bounds.
  EXPECT_GE(HeaderOf(copy).rclBounds.right, 0);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(picture);
}

// Drawn onto a recording at `rect`, the device box of each text record.
std::vector<RECTL> TextBoxes(HENHMETAFILE emf, const RECT& rect) {
  // The boxes come from the text records of a recording at the given rectangle, not from the
  // picture's own header, so two pictures recorded under different mappings can be compared.
  HDC target = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  PlayEnhMetaFile(target, emf, &rect);
  HENHMETAFILE played = CloseEnhMetaFile(target);
  std::vector<RECTL> out;
  for (const Record& r : Body(played))
    if (r.type == EMR_EXTTEXTOUTW) out.push_back(r.As<EMREXTTEXTOUTW>().rclBounds);
  DeleteEnhMetaFile(played);
  return out;
}

TEST(EmfRecorder, TextOfAnUpwardPictureStaysUprightInTheCopy) {
  // y grows upward in MM_LOMETRIC; compatible-mode text is still drawn upright.
  HFONT font = Arial(-60);
  const RECT frame{0, 0, 5000, 3000};
  HENHMETAFILE picture = Record_(
      [&](HDC dc) {
        SetMapMode(dc, MM_LOMETRIC);
        SelectObject(dc, font);
        TextOutW(dc, 100, -100, u"Upright", 7);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
      },
      &frame);
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  SetMapMode(dc, MM_HIMETRIC);
  // The frame is 50 x 30 mm, in MM_HIMETRIC 5000 x 3000 units, with the lower edge negative. The
  // page of 600 x 360 pixels has the same 5 to 3 shape, so text is not stretched when both
  // pictures are played onto it.
  const RECT rect{0, 0, 5000, -3000};
  PlayEnhMetaFile(dc, picture, &rect);
  HENHMETAFILE copy = CloseEnhMetaFile(dc);
  const RECT page{0, 0, 600, 360};
  const auto original = TextBoxes(picture, page), copied = TextBoxes(copy, page);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_EQ(copied.size(), 1u);
  // If the upward axis were applied to the letters as well, the text would stand on the other side
  // of its reference point, and top and bottom would be off by about its height.
  EXPECT_NEAR(copied[0].top, original[0].top, 1);
  EXPECT_NEAR(copied[0].bottom, original[0].bottom, 1);
  EXPECT_NEAR(copied[0].left, original[0].left, 1);
  EXPECT_NEAR(copied[0].right, original[0].right, 1);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(picture);
  DeleteObject(font);
}

TEST(EmfRecorder, ARotatedRecordingGetsTheWholeMappingAsAWorldTransform) {
  HENHMETAFILE picture = Record_([](HDC dc) { Rectangle(dc, 0, 0, 101, 51); });
  // A quarter turn about the origin, then moved into view.
  const XFORM turn{0, 1, -1, 0, 300, 0};
  const RECT rect{0, 0, 100, 50};
  auto draw = [&](HDC dc) {
    SetGraphicsMode(dc, GM_ADVANCED);
    SetWorldTransform(dc, &turn);
    PlayEnhMetaFile(dc, picture, &rect);
  };
  HENHMETAFILE copy = Record_(draw);
  bool sawWorld = false;
  // A window and a viewport can scale and shift but not turn, so a rotated mapping has to be
  // written as a world transform.
  for (const Record& r : Body(copy)) sawWorld |= r.type == EMR_SETWORLDTRANSFORM;
  EXPECT_TRUE(sawWorld);
  // The copy covers what the rotated picture covers: x 250 - 300, y 0 - 100.
  const RECTL b = HeaderOf(copy).rclBounds;
  EXPECT_NEAR(b.left, 250, 2);
  EXPECT_NEAR(b.right, 300, 2);
  EXPECT_NEAR(b.top, 0, 2);
  EXPECT_NEAR(b.bottom, 100, 2);
  // Played without a rectangle, the copy keeps its own coordinates, so the second generation must
  // report the same place as the first.
  HENHMETAFILE copyOfCopy = Record_([&](HDC dc) { PlayEnhMetaFile(dc, copy, nullptr); });
  EXPECT_NEAR(HeaderOf(copyOfCopy).rclBounds.left, 250, 2) << "the copy draws there too";
  EXPECT_NEAR(HeaderOf(copyOfCopy).rclBounds.bottom, 100, 2);
  DeleteEnhMetaFile(copyOfCopy);
  DeleteEnhMetaFile(copy);
  DeleteEnhMetaFile(picture);
}

// ---- Player: points read in place --------------------------------------------------

// A POLYGON's points are read from the record where it lies; a record at an
// address that does not suit them (as in a buffer of bytes) is read through a
// copy, with the same drawing.
TEST(EmfPlayer, PolygonPointsDrawTheSameWhereverTheRecordLies) {
  // Four dwords of bounds, the count, then 5000 points with x rising by 3 and y running from 0
  // down to -96 and over again. Each point can be told from its number: point 4999 has x = 14997,
  // point 96 has y = -96.
  std::vector<DWORD> params{0, 0, 0, 0, 5000};
  for (DWORD i = 0; i < 5000; ++i) params.push_back(i * 3), params.push_back(DWORD(-LONG(i % 97)));
  const Bytes record = Rec(EMR_POLYGON, params);
  auto draw = [](const std::uint8_t* at) {
    lorvane::test::RecordingDevice device;
    lorvane::test::RendererDc dc{device};
    // No handle table is passed, since a polygon record refers to no object. An empty path is
    // returned when nothing was filled, so the caller's size check reports the failure.
    EXPECT_TRUE(PlayEnhMetaFileRecord(dc, nullptr, reinterpret_cast<const ENHMETARECORD*>(at), 0));
    auto fills = device.Of(lorvane::test::DeviceCall::kFill);
    return fills.empty() ? gdi::Path() : fills[0]->path;
  };
  const gdi::Path aligned = draw(record.data());
  ASSERT_EQ(aligned.points().size(), 5000u);
  EXPECT_EQ(aligned.points()[4999].x, 4999.0 * 3);
  EXPECT_EQ(aligned.points()[96].y, -96.0);
  // One byte in front moves the record to an odd address, where its dwords cannot be read in
  // place.
  Bytes shifted(record.size() + 1);
  std::memcpy(shifted.data() + 1, record.data(), record.size());
  const gdi::Path misaligned = draw(shifted.data() + 1);
  ASSERT_EQ(misaligned.verbs(), aligned.verbs());
  for (std::size_t i = 0; i < aligned.points().size(); ++i) {
    ASSERT_EQ(misaligned.points()[i].x, aligned.points()[i].x);
    ASSERT_EQ(misaligned.points()[i].y, aligned.points()[i].y);
  }
  // A count past the record draws nothing.
  Bytes cut = record;
  // Eight bytes are one point, so 4999 remain while the count still says 5000. The size field is
  // corrected, which leaves the count as the single fault; the record must then be refused as a
  // whole instead of drawing the points that are there.
  cut.resize(cut.size() - 8);
  const DWORD size = DWORD(cut.size());
  std::memcpy(cut.data() + 4, &size, 4);
  lorvane::test::RecordingDevice device;
  lorvane::test::RendererDc dc{device};
  EXPECT_FALSE(PlayEnhMetaFileRecord(dc, nullptr, reinterpret_cast<const ENHMETARECORD*>(cut.data()), 0));
  EXPECT_TRUE(device.calls.empty());
}

}  // namespace
