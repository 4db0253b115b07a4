// TRealMetafile as a container: loading, saving, form conversion, copying and
// the status text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/realmeta_fixtures.h"
#include "support/files.h"
#include "support/test_folder.h"
#include "utils/RealMeta.h"

namespace fs = std::filesystem;
using namespace lorvane::test;

namespace {

Bytes SaveBytes(TRealMetafile& m) {
  vcl::TMemoryStream s;
  EXPECT_TRUE(m.SaveToStream(s));
  return s.Bytes();
}

Bytes SimpleWmf() { return WmfBuilder().Record(META_SETMAPMODE, {MM_ANISOTROPIC}).Build(); }

class RealMetaTest : public testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
  fs::path TempPath(const std::string& name) const { return folder_ / name; }

  const lorvane::test::TestFolder folder_;
};

}  // namespace

// ---- Loading ------------------------------------------------------------------

TEST_F(RealMetaTest, EmfSizeComesFromTheFrame) {
  struct Case { RECTL frame; std::int32_t width, height; };
  const Case cases[] = {
      {{0, 0, 2000, 1000}, 2000, 1000},
      {{100, 50, 2100, 1050}, 2000, 1000},
      {{0, 1000, 2000, 0}, 2000, 1000},  // swapped corners are the same frame
      {{2000, 0, 0, 1000}, 2000, 1000},
      {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, INT32_MAX, INT32_MAX},  // saturates
  };
  for (const Case& c : cases) {
    TRealMetafile m;
    ASSERT_TRUE(LoadBytes(m, EmfBuilder(c.frame).Build()));
    EXPECT_TRUE(m.GetEnhanced());
    EXPECT_EQ(m.GetState(), 1);
    EXPECT_NE(m.GetEnhMetafile(), nullptr);
    EXPECT_EQ(m.GetWinMetafile(), nullptr);
    EXPECT_EQ(m.GetMMWidth(), c.width);
    EXPECT_EQ(m.GetMMHeight(), c.height);
  }
}

TEST_F(RealMetaTest, PlaceableSizeIsTruncatedHundredths) {
  struct Case { SHORT left, top, right, bottom; WORD inch; std::int32_t width, height; };
  const Case cases[] = {
      {0, 0, 1440, 720, 1440, 2540, 1270},
      {0, 0, 1000, 500, 254, 10000, 5000},
      {0, 0, 5669, 2834, 1440, 9999, 4998},   // remainders dropped
      {10, 20, 1010, 520, 1000, 2540, 1270},  // the origin is subtracted
      {-100, -50, 100, 50, 1440, 352, 176},
      {100, 100, 0, 0, 1440, 176, 176},       // swapped corners are the same box
  };
  for (const Case& c : cases) {
    TRealMetafile m;
    ASSERT_TRUE(LoadBytes(m, Placeable(SimpleWmf(), c.left, c.top, c.right, c.bottom, c.inch)));
    EXPECT_FALSE(m.GetEnhanced());
    EXPECT_NE(m.GetWinMetafile(), nullptr);
    EXPECT_EQ(m.GetEnhMetafile(), nullptr);
    EXPECT_EQ(m.GetMMWidth(), c.width) << c.right << "/" << c.inch;
    EXPECT_EQ(m.GetMMHeight(), c.height) << c.bottom << "/" << c.inch;
  }
}

TEST_F(RealMetaTest, RefusedContentLeavesTheInstanceEmpty) {
  Bytes emf = EmfBuilder().Build();
  Bytes exactly100(emf.begin(), emf.begin() + 100);  // an EMF needs more than 100 bytes
  Bytes placeable = Placeable(SimpleWmf(), 0, 0, 100, 100, 1440);
  Bytes exactly22(placeable.begin(), placeable.begin() + 22);
  Bytes emfTooLong = emf;
  const DWORD tooLong = DWORD(emf.size() + 4);
  std::memcpy(emfTooLong.data() + 48, &tooLong, 4);
  Bytes emfTooShort = emf;
  const DWORD tooShort = 99;
  std::memcpy(emfTooShort.data() + 48, &tooShort, 4);
  Bytes emfBadSignature = emf;
  emfBadSignature[40] ^= 0xFF;
  Bytes garbageEmf = emf;
  std::memset(garbageEmf.data() + 108, 0xEE, garbageEmf.size() - 108);  // records past the header are junk

  const struct { const char* name; Bytes bytes; } cases[] = {
      {"plain WMF", SimpleWmf()},
      {"empty", {}},
      {"exactly 100 bytes of EMF", exactly100},
      {"exactly 22 bytes of placeable header", exactly22},
      {"placeable header with one data byte", Bytes(placeable.begin(), placeable.begin() + 23)},
      {"placeable with zero Inch", Placeable(SimpleWmf(), 0, 0, 100, 100, 0)},
      {"placeable with broken WMF", Placeable(Bytes(40, 0xAB), 0, 0, 100, 100, 1440)},
      {"nBytes beyond the stream", emfTooLong},
      {"nBytes below the header", emfTooShort},
      {"EMF signature wrong", emfBadSignature},
      {"EMF records refused", garbageEmf},
  };
  for (const auto& c : cases) {
    TRealMetafile m;
    ASSERT_TRUE(LoadBytes(m, EmfBuilder().Build()));
    EXPECT_FALSE(LoadBytes(m, c.bytes)) << c.name;
    EXPECT_EQ(m.GetState(), 0) << c.name;
    EXPECT_EQ(m.GetEnhMetafile(), nullptr) << c.name;
    EXPECT_EQ(m.GetStatus(), "") << c.name;
  }
}

TEST_F(RealMetaTest, LoadStartsAtTheStreamPositionAndStopsAtNBytes) {
  Bytes emf = EmfBuilder().Build();
  Bytes data = {'j', 'u', 'n', 'k'};
  data.insert(data.end(), emf.begin(), emf.end());
  data.insert(data.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  vcl::TMemoryStream s(data);
  s.Seek(4);
  TRealMetafile m;
  ASSERT_TRUE(m.LoadFromStream(s));
  EXPECT_EQ(s.Position(), std::int64_t(4 + emf.size()));
}

TEST_F(RealMetaTest, LoadFromFile) {
  TRealMetafile m;
  const fs::path good = TempPath("good.emf"), bad = TempPath("bad.emf");
  WriteFileBytes(good, EmfBuilder().Build());
  WriteFileBytes(bad, SimpleWmf());
  EXPECT_TRUE(m.LoadFromFile(good.string()));
  EXPECT_FALSE(m.LoadFromFile(bad.string()));
  EXPECT_EQ(m.GetState(), 0);
  // Opening errors reach the caller.
  EXPECT_THROW(m.LoadFromFile(TempPath("missing.emf").string()), vcl::EFOpenError);
}

// ---- Saving -------------------------------------------------------------------

TEST_F(RealMetaTest, WmfIsSavedWithAFreshPlaceableHeader) {
  TRealMetafile m;
  const Bytes wmf = SimpleWmf();
  ASSERT_TRUE(LoadBytes(m, Placeable(wmf, 0, 0, 1000, 500, 254)));  // 10000 x 5000
  ASSERT_EQ(m.GetMMWidth(), 10000);
  const Bytes saved = SaveBytes(m);
  ASSERT_EQ(saved.size(), 22 + wmf.size());
  METAPLACEABLE h;
  std::memcpy(&h, saved.data(), sizeof h);
  EXPECT_EQ(h.Key, META_PLACEABLE_KEY);
  EXPECT_EQ(h.HWmf, 0);
  EXPECT_EQ(h.Left, 0);
  EXPECT_EQ(h.Top, 0);
  EXPECT_EQ(h.Right, 5669);
  EXPECT_EQ(h.Bottom, 2834);
  EXPECT_EQ(h.Inch, 1440);
  EXPECT_EQ(h.Reserved, 0u);
  EXPECT_EQ(h.Checksum, 0x4F86);
  EXPECT_EQ(TRealMetafile::PlaceableChecksum(h), 0x4F86);
  EXPECT_EQ(Bytes(saved.begin() + 22, saved.end()), wmf);

  TRealMetafile back;
  ASSERT_TRUE(LoadBytes(back, saved));
  EXPECT_EQ(back.GetMMWidth(), 9999);
  EXPECT_EQ(back.GetMMHeight(), 4998);
}

TEST_F(RealMetaTest, SetMMWidthChangesOnlyAWmfHeader) {
  TRealMetafile wmf;
  ASSERT_TRUE(LoadBytes(wmf, Placeable(SimpleWmf(), 0, 0, 1440, 1440, 1440)));
  wmf.SetMMWidth(5080);
  wmf.SetMMHeight(-2540);
  EXPECT_EQ(wmf.GetMMWidth(), 5080);
  METAPLACEABLE h;
  std::memcpy(&h, SaveBytes(wmf).data(), sizeof h);
  EXPECT_EQ(h.Right, 2880);
  EXPECT_EQ(h.Bottom, -1440);

  TRealMetafile emf;
  ASSERT_TRUE(LoadBytes(emf, EmfBuilder().Build()));
  emf.SetMMWidth(1);
  emf.SetMMHeight(1);
  EXPECT_EQ(emf.GetMMWidth(), 2000);
  EXPECT_EQ(emf.GetMMHeight(), 1000);

  TRealMetafile empty;
  empty.SetMMWidth(1);
  EXPECT_EQ(empty.GetMMWidth(), 0);
}

TEST_F(RealMetaTest, EmfIsSavedAsItsBytes) {
  const Bytes emf = EmfBuilder().Dwords(EMR_SETMAPMODE, {MM_HIMETRIC}).Build();
  TRealMetafile m;
  ASSERT_TRUE(LoadBytes(m, emf));
  EXPECT_EQ(SaveBytes(m), emf);
}

TEST_F(RealMetaTest, EmptyInstanceSavesNothingAndTouchesNoFile) {
  TRealMetafile m;
  vcl::TMemoryStream s;
  EXPECT_FALSE(m.SaveToStream(s));
  EXPECT_EQ(s.Size(), 0);

  const fs::path existing = TempPath("keep.wmf");
  WriteFileBytes(existing, {1, 2, 3});
  EXPECT_FALSE(m.SaveToFile(existing.string()));
  EXPECT_EQ(ReadText(existing), std::string("\1\2\3"));

  const fs::path absent = TempPath("never-created.wmf");
  fs::remove(absent);
  EXPECT_FALSE(m.SaveToFile(absent.string()));
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(RealMetaTest, SaveToFileWritesAndReportsCreateErrors) {
  TRealMetafile m;
  ASSERT_TRUE(LoadBytes(m, EmfBuilder().Build()));
  const fs::path p = TempPath("out.emf");
  EXPECT_TRUE(m.SaveToFile(p.string()));
  TRealMetafile back;
  EXPECT_TRUE(back.LoadFromFile(p.string()));
  EXPECT_THROW(m.SaveToFile(TempPath("no-such-dir").string() + "/x.emf"), vcl::EFCreateError);
}

// ---- Status, copying, conversion ---------------------------------------------

TEST_F(RealMetaTest, StatusText) {
  TRealMetafile m;
  EXPECT_EQ(m.GetStatus(), "");
  ASSERT_TRUE(LoadBytes(m, EmfBuilder(RECTL{0, 0, 12345, 6780}).Build()));
  EXPECT_EQ(m.GetStatus(), "EMF: 123.45mm x 67.80mm");
  ASSERT_TRUE(LoadBytes(m, Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440)));
  EXPECT_EQ(m.GetStatus(), "WMF: 25.40mm x 12.70mm");
}

TEST_F(RealMetaTest, AssignDuplicatesTheHandle) {
  for (bool enhanced : {true, false}) {
    TRealMetafile source, copy;
    ASSERT_TRUE(LoadBytes(source, enhanced ? EmfBuilder().Build() : Placeable(SimpleWmf(), 0, 0, 1440, 720, 1440)));
    copy.Assign(&source);
    EXPECT_EQ(copy.GetState(), 1);
    EXPECT_EQ(copy.GetEnhanced(), enhanced);
    EXPECT_EQ(copy.GetMMWidth(), source.GetMMWidth());
    EXPECT_EQ(copy.GetMMHeight(), source.GetMMHeight());
    const Bytes before = SaveBytes(source);
    source.Clear();
    EXPECT_EQ(SaveBytes(copy), before) << "the copy survives the source";
  }
}

TEST_F(RealMetaTest, AssignFromEmptyOrForeignSourcesGivesAnEmptyCopy) {
  TRealMetafile empty, copy;
  ASSERT_TRUE(LoadBytes(copy, EmfBuilder().Build()));
  copy.Assign(&empty);
  EXPECT_EQ(copy.GetState(), 0);
  EXPECT_EQ(copy.GetEnhMetafile(), nullptr);

  ASSERT_TRUE(LoadBytes(copy, EmfBuilder().Build()));
  vcl::TPersistent other;
  copy.Assign(&other);
  EXPECT_EQ(copy.GetState(), 0);

  ASSERT_TRUE(LoadBytes(copy, EmfBuilder().Build()));
  copy.Assign(&copy);  // assigning to itself keeps the picture
  EXPECT_EQ(copy.GetState(), 1);
}

TEST_F(RealMetaTest, AssignFromThePlatformPicture) {
  const Bytes bytes = EmfBuilder(RECTL{0, 1000, 2000, 0}).Build();
  vcl::TMetafile picture(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()));
  TRealMetafile m;
  m.Assign(&picture);
  EXPECT_EQ(m.GetState(), 1);
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_EQ(m.GetMMWidth(), 2000);
  EXPECT_EQ(m.GetMMHeight(), -1000);  // not made positive here
  EXPECT_NE(m.GetEnhMetafile(), picture.GetHandle());
}

// Written as it is converted, the WMF form is byte for byte the file that
// converting the picture and saving it gives, and the picture stays as it is.
TEST_F(RealMetaTest, WmfFormIsWhatConvertingAndSavingWrite) {
  const Bytes emf = EmfBuilder(RECTL{0, 0, 2540, 1270})
                        .Struct(EMR_RECTANGLE, EMRRECTANGLE{{}, {100, 100, 2000, 1000}})
                        .Struct(EMR_ELLIPSE, EMRELLIPSE{{}, {300, 200, 900, 700}})
                        .Build();
  TRealMetafile m;
  ASSERT_TRUE(LoadBytes(m, emf));
  const HENHMETAFILE before = m.GetEnhMetafile();
  vcl::TMemoryStream streamed;
  const BYTE lead[3] = {7, 7, 7};  // written from the stream's position on
  streamed.Write(lead, sizeof lead);
  ASSERT_TRUE(m.SaveWmfFormToStream(streamed));
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_EQ(m.GetEnhMetafile(), before);
  EXPECT_EQ(streamed.Position(), streamed.Size()) << "the stream is left at the end";

  TRealMetafile converted;
  converted.Assign(&m);
  const HENHMETAFILE replaced = converted.GetEnhMetafile();
  converted.SetEnhanced(false);
  ASSERT_FALSE(converted.GetEnhanced());
  EXPECT_EQ(GetEnhMetaFileBits(replaced, 0, nullptr), 0u) << "the EMF it was is released";
  EXPECT_NE(GetEnhMetaFileBits(m.GetEnhMetafile(), 0, nullptr), 0u);
  Bytes expected(lead, lead + sizeof lead);
  const Bytes saved = SaveBytes(converted);
  expected.insert(expected.end(), saved.begin(), saved.end());
  EXPECT_EQ(streamed.Bytes(), expected);

  // A WMF picture is saved as it is; an empty one writes nothing.
  vcl::TMemoryStream wmf;
  ASSERT_TRUE(converted.SaveWmfFormToStream(wmf));
  EXPECT_EQ(wmf.Bytes(), saved);
  TRealMetafile empty;
  vcl::TMemoryStream none;
  EXPECT_FALSE(empty.SaveWmfFormToStream(none));
  EXPECT_EQ(none.Size(), 0);
}

TEST_F(RealMetaTest, SetEnhancedConvertsBothWaysAndKeepsTheSize) {
  TRealMetafile m;
  ASSERT_TRUE(LoadBytes(m, EmfBuilder(RECTL{0, 0, 2540, 1270})
                               .Struct(EMR_RECTANGLE, EMRRECTANGLE{{}, {100, 100, 2000, 1000}})
                               .Build()));
  m.SetEnhanced(false);
  EXPECT_FALSE(m.GetEnhanced());
  EXPECT_NE(m.GetWinMetafile(), nullptr);
  EXPECT_EQ(m.GetEnhMetafile(), nullptr);
  EXPECT_EQ(m.GetState(), 1);
  EXPECT_EQ(m.GetMMWidth(), 2540);
  EXPECT_EQ(m.GetMMHeight(), 1270);

  m.SetEnhanced(true);
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_NE(m.GetEnhMetafile(), nullptr);
  EXPECT_EQ(m.GetWinMetafile(), nullptr);
  EXPECT_EQ(m.GetMMWidth(), 2540);
  EXPECT_EQ(m.GetMMHeight(), 1270);
  ENHMETAHEADER h{};
  ASSERT_GT(GetEnhMetaFileHeader(m.GetEnhMetafile(), sizeof h, &h), 0u);
  EXPECT_NEAR(h.rclFrame.right - h.rclFrame.left, 2540, 30);

  const HENHMETAFILE before = m.GetEnhMetafile();
  m.SetEnhanced(true);  // already in that form: nothing happens
  EXPECT_EQ(m.GetEnhMetafile(), before);
  TRealMetafile empty;
  empty.SetEnhanced(true);
  EXPECT_EQ(empty.GetState(), 0);
}
