// Conversion between WMF and EMF: the drawing survives both ways, 8-bit text
// becomes UTF-16 text records, and an EMF comes back whole from its WMF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/convert.h"
#include "platform/gdi/damage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/emf/emf_recorder.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/owned.h"
#include "platform/gdi/render/renderer.h"
#include "platform/gdi/wmf/wmf_store.h"
#include "support/corpus.h"
#include "support/metafile_bits.h"
#include "support/recording_device.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvane::test::DeviceCall;
using lorvane::test::RecordingDevice;

using lorvane::test::EmfBits;
using lorvane::test::WmfBits;

// Asks twice, first with no buffer for the byte count, then with one of exactly that size. A
// refused conversion gives a count of 0 and so an empty result, which callers test for. The same
// reference DC and map mode go into both calls, since the size is meant for that pair. The EMF
// stays the caller's to delete.
Bytes ToWmf(HENHMETAFILE emf) {
  HDC screen = GetDC(nullptr);
  UINT size = GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, screen);
  Bytes b(size);
  if (size) {
    EXPECT_EQ(GetWinMetaFileBits(emf, size, b.data(), MM_ANISOTROPIC, screen), size);
  }
  ReleaseDC(nullptr, screen);
  return b;
}

// The extents are hundredths of a millimetre, as METAFILEPICT takes them for MM_ANISOTROPIC, so
// 5000 x 3000 suggests a picture of 50 x 30 mm. The result is null when the bits are refused;
// otherwise the caller deletes it.
HENHMETAFILE ToEmf(const Bytes& wmf, LONG xExt, LONG yExt) {
  HDC screen = GetDC(nullptr);
  METAFILEPICT mfp{MM_ANISOTROPIC, xExt, yExt, 0};
  HENHMETAFILE emf = SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), screen, &mfp);
  ReleaseDC(nullptr, screen);
  return emf;
}

std::shared_ptr<gdi::ScratchFile> TemporaryScratch() {
  return lorvane::test::ScratchIn(std::filesystem::temp_directory_path().string());
}

// Spooled: recorded into a scratch file in the temporary folder, not into memory.
HENHMETAFILE RecordEmf(const RECT& frame, const std::function<void(HDC)>& draw, bool spooled = false) {
  // The screen DC is just the reference for the recording's resolution, so it can go as soon as
  // the recording DC exists.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  if (spooled) {
    // Spooling is switched on before the first drawing call, so the whole drawing is recorded
    // under it. A scratch file that could not be made fails the test here but still lets the
    // recording run.
    auto scratch = TemporaryScratch();
    EXPECT_TRUE(scratch && gdi::SpoolEnhMetaFileRecording(dc, scratch));
  }
  draw(dc);
  // Closing ends the recording DC and turns it into a metafile handle, which the caller has to
  // delete.
  return CloseEnhMetaFile(dc);
}

// With no file name the WMF is recorded in memory. The caller gets the handle and deletes it with
// DeleteMetaFile.
HMETAFILE RecordWmf(const std::function<void(HDC)>& draw) {
  HDC dc = CreateMetaFileA(nullptr);
  draw(dc);
  return CloseMetaFile(dc);
}

// What a picture draws, on a renderer over a recording device.
struct Drawing {
  // Declared ahead of the DC because the DC is made over it: members are built in this order and
  // destroyed in reverse, so the device outlives the DC that draws on it.
  RecordingDevice device;
  const gdi::Owned<HDC> dc{gdi::CreateDrawingDC(device)};
  // Union of what was painted, in device pixels.
  RECTL Box() const {
    // Starts inside out, so the first painted path sets all four edges. If nothing was painted the
    // box stays inside out, and two such boxes would compare as equal.
    RECTL box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const DeviceCall& c : device.calls) {
      if (c.kind != DeviceCall::kFill && c.kind != DeviceCall::kStroke) continue;
      double l, t, r, b;  // curves flattened: control points are not drawn
      // A path without bounds adds nothing to the union.
      if (!c.path.Flattened().Bounds(l, t, r, b)) continue;
      // Rounds outward so that partly covered pixels count: a path from 10.2 to 19.5 gives 10 to
      // 20.
      box = {std::min(box.left, LONG(std::floor(l))), std::min(box.top, LONG(std::floor(t))),
             std::max(box.right, LONG(std::ceil(r))), std::max(box.bottom, LONG(std::ceil(b)))};
    }
    return box;
  }
};

// Lists the record types in file order. A handle that does not resolve gives an empty list rather
// than a failure, so callers check the handle first.
std::vector<DWORD> EmfTypes(HENHMETAFILE emf) {
  std::vector<DWORD> types;
  auto object = gdi::LookupEnhMetaFile(emf);
  if (!object) return types;
  gdi::ForEachEmfRecord(object->bytes, [&](const gdi::EmfRecord& r) {
    DWORD type;
    // The type is the first DWORD of a record; it is copied out so that the byte buffer needs no
    // particular alignment.
    std::memcpy(&type, r.Data(), 4);
    types.push_back(type);
    return true;
  });
  return types;
}

// Collects the strings of the EMR_EXTTEXTOUTW records in file order. Records of other types, and
// text records too short for their own fields or string, are passed over and the walk goes on.
std::vector<std::u16string> EmfWideTexts(HENHMETAFILE emf) {
  std::vector<std::u16string> texts;
  auto object = gdi::LookupEnhMetaFile(emf);
  if (!object) return texts;
  gdi::ForEachEmfRecord(object->bytes, [&](const gdi::EmfRecord& r) {
    EMREXTTEXTOUTW rec;
    // Copies no more than the record holds, as many records are shorter than this structure. The
    // type sits in the first bytes; the text fields are trusted only after the size test that
    // follows.
    std::memcpy(&rec, r.Data(), std::min(sizeof rec, std::size_t(r.Size())));
    if (rec.emr.iType != EMR_EXTTEXTOUTW || std::size_t(r.Size()) < sizeof rec) return true;
    // The offset counts from the start of the record and the length is in UTF-16 units, hence two
    // bytes for each. Three characters at offset 76 need a record of at least 82 bytes.
    std::size_t at = rec.emrtext.offString, n = rec.emrtext.nChars;
    if (at + 2 * n > std::size_t(r.Size())) return true;
    std::u16string s(n, u'\0');
    std::memcpy(s.data(), r.Data() + at, 2 * n);
    texts.push_back(s);
    return true;
  });
  return texts;
}

// Gives the function numbers in file order, so a test can ask both what a WMF contains and what
// comes first.
std::vector<WORD> WmfFunctions(const Bytes& wmf) {
  std::vector<WORD> out;
  gdi::ForEachWmfRecord(wmf, [&](const gdi::WmfRecordView& r) {
    out.push_back(r.Function());
    return true;
  });
  return out;
}

// A WMF with every record of a kind left out, as an editor would leave it.
Bytes Without(const Bytes& wmf, WORD function) {
  // The header is copied unchanged, so after a record is dropped its size still describes the
  // longer WMF. The test that uses this also passes the result through NormalizeWmf.
  Bytes out(wmf.begin(), wmf.begin() + sizeof(METAHEADER));
  gdi::ForEachWmfRecord(wmf, [&](const gdi::WmfRecordView& r) {
    // Record sizes are counted in 16-bit words, so the byte range is twice as long.
    if (r.Function() != function) out.insert(out.end(), r.Record(), r.Record() + r.Words() * 2);
    return true;
  });
  return out;
}

// Compares edge by edge, so a failure names the side that is off. A difference equal to the
// tolerance still passes.
void ExpectNear(const RECTL& a, const RECTL& b, int tolerance) {
  EXPECT_NEAR(a.left, b.left, tolerance);
  EXPECT_NEAR(a.top, b.top, tolerance);
  EXPECT_NEAR(a.right, b.right, tolerance);
  EXPECT_NEAR(a.bottom, b.bottom, tolerance);
}

// ---- WMF to EMF -------------------------------------------------------------------------

TEST(WmfToEmf, EightBitTextArrivesAsWideText) {
  HMETAFILE wmf = RecordWmf([](HDC d) {
    LOGFONTA lf{};
    lf.lfHeight = -20;
    // The font's character set decides how the 8-bit strings are read: under ANSI_CHARSET byte E9
    // is U+00E9 and C0 is U+00C0, the characters expected below.
    lf.lfCharSet = ANSI_CHARSET;
    std::strcpy(lf.lfFaceName, "Arial");
    SelectObject(d, CreateFontIndirectA(&lf));
    TextOutA(d, 10, 10, "caf\xE9", 4);
    // One advance per character, so the second string takes the ExtTextOut route with spacing
    // while the first goes through TextOut.
    INT dx[] = {10, 10, 10};
    ExtTextOutA(d, 10, 40, 0, nullptr, "\xC0la", 3, dx);
  });
  HENHMETAFILE emf = ToEmf(WmfBits(wmf), 5000, 3000);
  ASSERT_NE(emf, nullptr);
  std::vector<DWORD> types = EmfTypes(emf);
  EXPECT_EQ(std::count(types.begin(), types.end(), EMR_EXTTEXTOUTA), 0);
  // Comparing the whole list also fixes the order and shows that neither string was split or
  // recorded twice.
  EXPECT_EQ(EmfWideTexts(emf), (std::vector<std::u16string>{u"caf\u00e9", u"\u00c0la"}));
  DeleteEnhMetaFile(emf);
  DeleteMetaFile(wmf);
}

TEST(WmfToEmf, FrameComesFromTheSuggestedSize) {
  HMETAFILE wmf = RecordWmf([](HDC d) {
    SetMapMode(d, MM_ANISOTROPIC);
    // The window has the 2:1 shape of the 8000 x 4000 size suggested below, and the rectangle
    // covers it exactly. Its edges therefore show where the window ended up in the frame.
    SetWindowExtEx(d, 1000, 500, nullptr);
    Rectangle(d, 0, 0, 1000, 500);
  });
  HENHMETAFILE emf = ToEmf(WmfBits(wmf), 8000, 4000);
  ASSERT_NE(emf, nullptr);
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(emf, sizeof h, &h);
  // The frame must follow the METAFILEPICT extents, give or take one hundredth of a millimetre for
  // rounding through device units.
  ExpectNear(h.rclFrame, RECTL{0, 0, 8000, 4000}, 1);
  // The window maps onto the whole frame: the rectangle fills it.
  Drawing drawn;
  RECT target{0, 0, 800, 400};
  PlayEnhMetaFile(drawn.dc.get(), emf, &target);
  ExpectNear(drawn.Box(), RECTL{0, 0, 800, 400}, 8);  // 1%: whole pixels on the way
  DeleteEnhMetaFile(emf);
  DeleteMetaFile(wmf);
}

TEST(WmfToEmf, RefusesWhatIsNoWmf) {
  // Repeated 0x41 bytes read as the word 0x4141, which is not a valid metafile type. The bits
  // alone must cause the refusal, since a null DC and a null METAFILEPICT are acceptable
  // arguments.
  Bytes junk(64, 0x41);
  EXPECT_EQ(SetWinMetaFileBits(UINT(junk.size()), junk.data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(SetWinMetaFileBits(0, nullptr, nullptr, nullptr), nullptr);
}

// ---- EMF to WMF and back ----------------------------------------------------------------

// 1000 x 800 pixels of the screen, in hundredths of a millimetre.
const RECT kSampleFrame{0, 0, 26458, 21167};

// Mixes shapes a WMF can hold directly with a turned ellipse, a Bezier curve and a filled path,
// for which it has no records. The conversion has to work those out as simpler shapes. The
// coordinates stay inside 1000 x 800.
void DrawSample(HDC d) {
  SetGraphicsMode(d, GM_ADVANCED);
  HBRUSH brush = CreateSolidBrush(RGB(200, 30, 30));
  SelectObject(d, brush);
  Rectangle(d, 100, 100, 900, 500);
  // A turn by 30 degrees (cosine 0.866, sine 0.5) that also moves the origin to (400, 300). The
  // ellipse's right end (100, 0) lands at about (486.6, 350), so the ellipse is no longer parallel
  // to the axes.
  XFORM turn{0.8660254f, 0.5f, -0.5f, 0.8660254f, 400, 300};
  SetWorldTransform(d, &turn);
  Ellipse(d, -100, -50, 100, 50);
  // Back to the identity, otherwise the curve, the path and the label would be turned and moved as
  // well.
  ModifyWorldTransform(d, nullptr, MWT_IDENTITY);
  // Four points make one cubic curve: a start, two control points and an end.
  POINT curve[] = {{100, 600}, {300, 400}, {500, 800}, {700, 600}};
  PolyBezier(d, curve, 4);
  BeginPath(d);
  MoveToEx(d, 800, 600, nullptr);
  LineTo(d, 950, 700);
  LineTo(d, 800, 750);
  CloseFigure(d);
  EndPath(d);
  FillPath(d);
  // The face name is set but the character set stays 0, which is ANSI_CHARSET; the label is plain
  // ASCII.
  LOGFONTA lf{};
  lf.lfHeight = -40;
  std::strcpy(lf.lfFaceName, "Arial");
  SelectObject(d, CreateFontIndirectA(&lf));
  TextOutA(d, 120, 120, "Label", 5);
}

TEST(EmfToWmf, TheWmfDrawsWhatTheEmfDraws) {
  HENHMETAFILE emf = RecordEmf(kSampleFrame, DrawSample);
  ASSERT_NE(emf, nullptr);
  Bytes bits = ToWmf(emf);
  ASSERT_FALSE(bits.empty());
  std::vector<WORD> functions = WmfFunctions(bits);
  // The map mode has to come first because it governs how the window records and coordinates after
  // it are read.
  EXPECT_EQ(functions.front(), META_SETMAPMODE);
  EXPECT_NE(std::find(functions.begin(), functions.end(), META_EXTTEXTOUT), functions.end());
  EXPECT_NE(std::find(functions.begin(), functions.end(), META_POLYGON), functions.end())
      << "the turned ellipse and the path become polygons";

  // Both drawn at the same size: the boxes of what they paint agree.
  Drawing fromEmf, fromWmf;
  RECT target{0, 0, 1000, 800};
  PlayEnhMetaFile(fromEmf.dc.get(), emf, &target);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(bits.size()), bits.data());
  ASSERT_NE(wmf, nullptr);
  // Unlike an EMF, a WMF is not played into a target rectangle. The player sets an anisotropic
  // mode and a viewport, and the window set by the WMF then scales onto those 1000 x 800 pixels.
  SetMapMode(fromWmf.dc.get(), MM_ANISOTROPIC);
  SetViewportExtEx(fromWmf.dc.get(), 1000, 800, nullptr);
  PlayMetaFile(fromWmf.dc.get(), wmf);
  ExpectNear(fromWmf.Box(), fromEmf.Box(), 3);
  // Guards the box comparison: two pictures that painted nothing would have equal boxes and pass.
  EXPECT_GE(fromWmf.device.calls.size(), 4u);
  DeleteMetaFile(wmf);
  DeleteEnhMetaFile(emf);
}

// Byte equality is possible because the WMF carries the EMF inside its comments. A picture rebuilt
// from the WMF's drawing records would look alike but have other records.
TEST(EmfToWmf, TheWayBackGivesTheEmfItself) {
  HENHMETAFILE emf = RecordEmf(kSampleFrame, DrawSample);
  Bytes bits = ToWmf(emf);
  HENHMETAFILE back = ToEmf(bits, kSampleFrame.right, kSampleFrame.bottom);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EmfBits(back), EmfBits(emf));
  DeleteEnhMetaFile(back);
  DeleteEnhMetaFile(emf);
}

TEST(EmfToWmf, AnEditedWmfConvertsFromItsRecords) {
  HENHMETAFILE emf = RecordEmf(kSampleFrame, DrawSample);
  Bytes bits = ToWmf(emf);
  // Takes out the label while the comments with the embedded EMF stay in place. The embedded copy
  // no longer describes the drawing and must not be used.
  Bytes edited = Without(bits, META_EXTTEXTOUT);
  ASSERT_LT(edited.size(), bits.size());
  auto normalized = gdi::NormalizeWmf(edited.data(), edited.size());
  ASSERT_TRUE(normalized);
  EXPECT_FALSE(gdi::EmbeddedEmf(*normalized)) << "the checksum no longer matches";
  // The control: the untouched WMF does yield its EMF, so the failure above comes from the edit
  // and not from the lookup.
  EXPECT_TRUE(gdi::EmbeddedEmf(*gdi::NormalizeWmf(bits.data(), bits.size())));

  HENHMETAFILE back = ToEmf(edited, kSampleFrame.right, kSampleFrame.bottom);
  ASSERT_NE(back, nullptr);
  // Had the embedded EMF been used, these bytes would be equal and the label would be back.
  EXPECT_NE(EmfBits(back), EmfBits(emf));
  EXPECT_TRUE(EmfWideTexts(back).empty()) << "the removed text stays removed";
  std::vector<DWORD> types = EmfTypes(back);
  // A header and an end record alone would also have no text, so this asks for enough records to
  // show that the rest of the drawing was converted.
  EXPECT_GT(types.size(), 5u);
  DeleteEnhMetaFile(back);
  DeleteEnhMetaFile(emf);
}

TEST(EmfToWmf, SizeQueryAndShortBuffer) {
  HENHMETAFILE emf = RecordEmf(RECT{0, 0, 1000, 1000}, [](HDC d) { Rectangle(d, 1, 1, 20, 20); });
  // A null buffer makes this a size query. It also works here without a reference DC.
  UINT size = GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, nullptr);
  ASSERT_GT(size, 0u);
  // One 16-bit word short. The call must return 0 rather than report a partial copy.
  Bytes small(size - 2);
  EXPECT_EQ(GetWinMetaFileBits(emf, size - 2, small.data(), MM_ANISOTROPIC, nullptr), 0u);
  Bytes whole(size);
  EXPECT_EQ(GetWinMetaFileBits(emf, size, whole.data(), MM_ANISOTROPIC, nullptr), size);
  // The full copy has to be a WMF that the API itself accepts, not just the right number of bytes.
  EXPECT_NE(SetMetaFileBitsEx(size, whole.data()), nullptr);
  EXPECT_EQ(GetWinMetaFileBits(nullptr, 0, nullptr, MM_ANISOTROPIC, nullptr), 0u);
  DeleteEnhMetaFile(emf);
}

// Records larger than the megabyte pieces a copy is gathered in, and small
// ones between them.
void DrawLargeBitmaps(HDC d) {
  constexpr int kWidth = 701, kHeight = 500;  // rows padded: 2103 bytes to 2104
  BITMAPINFOHEADER info{sizeof info, kWidth, kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // 2104 bytes times 500 rows is 1,052,000, just over the 1,048,576 of a megabyte, so a single
  // bitmap record cannot fit in one piece.
  std::vector<std::uint8_t> bits(gdi::RowStride(kWidth, 24) * kHeight);
  // Multiplying by 7 makes neighbouring bytes differ, and the slow term shifts the pattern every
  // 4099 bytes. Without it the data would repeat every 256 bytes and a misplaced piece could go
  // unnoticed.
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::uint8_t(i * 7 + i / 4099);
  for (int i = 0; i < 3; ++i) {
    StretchDIBits(d, 10 * i, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    // The small record that follows a large one, shifted by a pixel each round so that no two are
    // alike.
    Rectangle(d, i, i, 50 + i, 60 + i);
  }
}

// Written as it is recorded, the WMF goes out a record at a time: the bytes
// are those the size query and the copy give, and its header agrees with its
// records as a metafile handle's must.
TEST(EmfToWmf, WrittenAsItIsRecordedARecordAtATime) {
  const auto manyLines = [](HDC d) {
    // 3000 pairs of calls give many tiny records, the opposite load to the bitmaps.
    for (int i = 0; i < 3000; ++i) {
      MoveToEx(d, i % 700, 10, nullptr);
      LineTo(d, 20, i % 500);
    }
    BeginPath(d);
    MoveToEx(d, 5, 5, nullptr);
    // 400 curves, each starting where the one before ended, form one long path that is stroked as
    // a whole.
    for (int i = 0; i < 400; ++i) {
      const POINT curve[] = {{i, 300}, {i + 40, 900 - i}, {i * 2, 20}};
      PolyBezierTo(d, curve, 3);
    }
    EndPath(d);
    StrokePath(d);
  };
  // The last field says whether the result should report a window. The cases expect one for the
  // two modes with settable extents and none for MM_HIMETRIC and MM_TEXT.
  struct Case { const char* name; std::function<void(HDC)> draw; INT mapMode; bool windowed; };
  const Case cases[] = {
      {"bitmaps past a piece", DrawLargeBitmaps, MM_ANISOTROPIC, true},
      {"sample, anisotropic", DrawSample, MM_ANISOTROPIC, true},
      {"sample, isotropic", DrawSample, MM_ISOTROPIC, true},
      {"sample, himetric", DrawSample, MM_HIMETRIC, false},
      {"sample, text", DrawSample, MM_TEXT, false},
      {"many records", manyLines, MM_ANISOTROPIC, true},
  };
  HDC screen = GetDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HENHMETAFILE emf = RecordEmf(kSampleFrame, c.draw);
    ASSERT_NE(emf, nullptr);
    Bytes streamed;
    std::size_t pieces = 0, largest = 0;
    // The pieces arrive in order and are simply appended. Their number and largest size are kept
    // to show that the output was not gathered into one block first.
    const auto written = gdi::WriteWinMetaFileBits(emf, c.mapMode, screen, [&](const std::uint8_t* p, std::size_t n) {
      streamed.insert(streamed.end(), p, p + n);
      ++pieces;
      largest = std::max(largest, n);
    });
    ASSERT_TRUE(written);
    ASSERT_GE(streamed.size(), sizeof(METAHEADER));
    EXPECT_EQ(std::count(streamed.begin(), streamed.begin() + sizeof(METAHEADER), 0), std::ptrdiff_t(sizeof(METAHEADER)))
        << "the header's place is held open";
    // The total size and the largest record are known only after the last record, so the header
    // comes back with the result and is put in place here. The comparisons below need it there.
    std::memcpy(streamed.data(), &written->header, sizeof written->header);
    // The header counts the largest record in words, hence the factor of two.
    EXPECT_LE(largest, std::size_t(written->header.mtMaxRecord) * 2) << "no piece larger than a record";
    EXPECT_GT(pieces, 10u);

    UINT size = GetWinMetaFileBits(emf, 0, nullptr, c.mapMode, screen);
    Bytes copied(size);
    ASSERT_EQ(GetWinMetaFileBits(emf, size, copied.data(), c.mapMode, screen), size);
    EXPECT_EQ(streamed, copied);
    HENHMETAFILE spooled = RecordEmf(kSampleFrame, c.draw, true);
    Bytes fromSpool(GetWinMetaFileBits(spooled, 0, nullptr, c.mapMode, screen));
    // The spooled recording must give the same byte count as the one in memory before the contents
    // are compared.
    ASSERT_EQ(GetWinMetaFileBits(spooled, UINT(fromSpool.size()), fromSpool.data(), c.mapMode, screen), size);
    EXPECT_EQ(fromSpool, copied) << "the same from the recording spooled to a scratch file";
    DeleteEnhMetaFile(spooled);
    // Normalizing returns the bytes unchanged when the header already fits the records, so
    // equality checks sizes and counts at once.
    EXPECT_EQ(gdi::NormalizeWmf(streamed.data(), streamed.size()), streamed);
    auto embedded = gdi::EmbeddedEmf(streamed);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(*embedded, EmfBits(emf));

    EXPECT_EQ(written->window.has_value(), c.windowed);
    if (written->window) {
      const LONG left = written->window->left, top = written->window->top;  // packed: read, not bound
      const LONG right = written->window->right, bottom = written->window->bottom;
      // The window starts at the origin and has positive extents, so the picture is neither
      // shifted nor mirrored.
      EXPECT_EQ(left, 0);
      EXPECT_EQ(top, 0);
      EXPECT_GT(right, 0);
      EXPECT_GT(bottom, 0);
    }
    DeleteEnhMetaFile(emf);
  }
  ReleaseDC(nullptr, screen);
  EXPECT_FALSE(gdi::WriteWinMetaFileBits(nullptr, MM_ANISOTROPIC, nullptr, [](const std::uint8_t*, std::size_t) {}));
}

// A picture that becomes its WMF holds its EMF once: the comments that embed
// it are made from the EMF's bytes when they are read, and the rest of a WMF
// past a megabyte may go to a scratch file. Every reader sees the WMF that
// GetWinMetaFileBits gives, a copy outlives the handle it was made from, and
// the way back gives the EMF itself.
TEST(EmfToWmf, AReplacedPictureReadsAsItsWholeWmf) {
  // The flags say whether the EMF is recorded into a scratch file, whether one is offered for the
  // WMF, and whether the offer should be taken up. The fourth case offers one that must stay
  // unused.
  struct Case { const char* name; void (*draw)(HDC); bool emfSpooled, offered, wmfSpooled; };
  const Case cases[] = {
      {"sample", DrawSample, false, false, false},
      {"bitmaps in many comments", DrawLargeBitmaps, false, false, false},
      {"bitmaps, the EMF in a scratch file", DrawLargeBitmaps, true, false, false},
      {"sample, too small for the scratch file offered", DrawSample, false, true, false},
      {"bitmaps, both in scratch files", DrawLargeBitmaps, true, true, true},
  };
  HDC screen = GetDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HENHMETAFILE emf = RecordEmf(kSampleFrame, c.draw, c.emfSpooled);
    ASSERT_NE(emf, nullptr);
    // Both are taken before the replacement, because that call uses up the EMF handle.
    const Bytes emfBits = EmfBits(emf), expected = ToWmf(emf);
    ASSERT_GT(expected.size(), sizeof(METAHEADER));
    std::shared_ptr<gdi::ScratchFile> spool;
    // Keeps hold of the file it makes, so a null pointer afterwards means the maker was not
    // called.
    const gdi::ScratchMaker offer = [&] { return spool = TemporaryScratch(); };
    HMETAFILE wmf = gdi::ReplaceWithMetaFile(emf, MM_ANISOTROPIC, screen, c.offered ? offer : nullptr);
    ASSERT_NE(wmf, nullptr);
    EXPECT_EQ(spool != nullptr, c.wmfSpooled);
    // Measures what is really stored for the WMF, in the scratch file if there is one and
    // otherwise in memory.
    const std::uint64_t held = spool ? spool->Size() : gdi::LookupMetaFile(wmf)->bytes.size();
    // The full WMF contains the EMF plus the framing of its comments. Storage that left both out
    // is smaller than the difference; storage with a second copy of the EMF would be larger.
    EXPECT_LT(held, expected.size() - emfBits.size()) << "the EMF is not held again inside its WMF";
    EXPECT_EQ(GetEnhMetaFileBits(emf, 0, nullptr), 0u) << "the EMF's handle is released";
    EXPECT_EQ(WmfBits(wmf), expected);
    EXPECT_EQ(gdi::LookupMetaFile(wmf)->Header().mtSize * 2, expected.size());

    // A walk sees every record, the EMF's comments included, in order.
    Bytes walked(expected.begin(), expected.begin() + sizeof(METAHEADER));
    // The enumeration hands over records without the file header, so the buffer starts with it.
    // The callback captures nothing, as the API takes a plain function pointer, and gets the
    // buffer through the LPARAM. Returning nonzero continues the walk.
    EnumMetaFile(nullptr, wmf, [](HDC, HANDLETABLE*, METARECORD* r, int, LPARAM out) {
      auto* bytes = reinterpret_cast<Bytes*>(out);
      const auto* p = reinterpret_cast<const std::uint8_t*>(r);
      bytes->insert(bytes->end(), p, p + std::size_t(r->rdSize) * 2);
      return 1;
    }, reinterpret_cast<LPARAM>(&walked));
    // The end record, three words long with function 0. The walk is expected to stop before it, so
    // it is added by hand to make the buffers comparable.
    const std::uint8_t eof[6] = {3, 0, 0, 0, 0, 0};
    walked.insert(walked.end(), eof, eof + sizeof eof);
    EXPECT_EQ(walked, expected);
    EXPECT_TRUE(gdi::FindDamage(wmf).records.empty());

    HMETAFILE copy = CopyMetaFileA(wmf, nullptr);
    // Deleted before the copy is read, so a copy that still leaned on the original handle would
    // fail here.
    DeleteMetaFile(wmf);
    EXPECT_EQ(WmfBits(copy), expected);
    const METAFILEPICT pict{MM_ANISOTROPIC, kSampleFrame.right, kSampleFrame.bottom, 0};
    HENHMETAFILE back = gdi::EnhMetaFileOf(copy, screen, &pict);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EmfBits(back), emfBits);
    DeleteMetaFile(copy);
    EXPECT_EQ(EmfBits(back), emfBits) << "the EMF outlives the WMF it was embedded in";
    DeleteEnhMetaFile(back);
  }
  ReleaseDC(nullptr, screen);
}

// A scratch file that cannot be made, or written, gives no WMF and leaves
// the picture as it was.
TEST(EmfToWmf, AFailedScratchFileLeavesThePicture) {
  HDC screen = GetDC(nullptr);
  // The large bitmaps matter: a small picture would not ask for a scratch file, and the failures
  // below would not be reached.
  HENHMETAFILE emf = RecordEmf(kSampleFrame, DrawLargeBitmaps);
  const Bytes emfBits = EmfBits(emf);
  // A maker that returns null stands for a file that could not be created.
  EXPECT_EQ(gdi::ReplaceWithMetaFile(emf, MM_ANISOTROPIC, screen, [] { return nullptr; }), nullptr);
  EXPECT_EQ(EmfBits(emf), emfBits);
  std::shared_ptr<gdi::ScratchFile> failed;
  // This maker succeeds but returns a file already marked as out of space, so the failure comes on
  // writing. The outer pointer keeps the file alive for the error check afterwards.
  const auto failing = [&] {
    failed = TemporaryScratch();
    failed->Fail(ENOSPC);
    return failed;
  };
  EXPECT_EQ(gdi::ReplaceWithMetaFile(emf, MM_ANISOTROPIC, screen, failing), nullptr);
  EXPECT_EQ(failed->Error(), ENOSPC);
  EXPECT_EQ(EmfBits(emf), emfBits);
  // The handle still belongs to the test, since neither failed attempt took it over.
  DeleteEnhMetaFile(emf);
  ReleaseDC(nullptr, screen);
}

// The DIB of the first META_STRETCHDIB of a WMF, decoded; none without one.
std::optional<gdi::Image> FirstStretchDib(const Bytes& wmf) {
  // 22 bytes in all. The packed DIB follows directly after these parameters.
  constexpr std::size_t kDibAt = 4 + 2 + 8 * 2;  // rop, usage, eight shorts
  std::optional<gdi::Image> image;
  gdi::ForEachWmfRecord(wmf, [&](const gdi::WmfRecordView& r) {
    // A record with no bytes after the fixed parameters carries no bitmap and is skipped, so the
    // search goes on to the next one.
    if (r.Function() != META_STRETCHDIB || r.ParamBytes() <= kDibAt) return true;
    if (auto dib = gdi::ReadPackedDib({r.Params() + kDibAt, r.ParamBytes() - kDibAt}, DIB_RGB_COLORS))
      image = gdi::DecodeDib(*dib);
    // Stops at the first record that has a DIB, even if that DIB could not be read; the result is
    // then empty.
    return false;
  });
  return image;
}

// A blit reaches the WMF with its pixels, top row first as drawn, in a row
// width that needs padding: an opaque DIB as it came, one with partial alpha
// over white (a WMF has no transparency), and a memory DC's bitmap.
TEST(EmfToWmf, BlitsCarryTheirPixels) {
  // Three pixels take 9 bytes in a 24-bit row, padded to 12. A reader or writer that forgot the
  // padding would shift the second row.
  constexpr int kWidth = 3, kHeight = 2;
  const std::uint32_t top[kWidth] = {0xFF102030, 0xFF405060, 0xFF708090};
  // One opaque pixel, one red at about half alpha and one fully clear, so blending is tested at
  // both ends and in between.
  const std::uint32_t bottom[kWidth] = {0xFFA0B0C0, 0x80FF0000, 0x00000000};
  const auto dib32 = [&](HDC d) {
    // The negative height makes the DIB top-down, which lets the rows be listed in the order they
    // are seen.
    BITMAPINFOHEADER info{sizeof info, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> bits(top, top + kWidth);
    bits.insert(bits.end(), bottom, bottom + kWidth);
    StretchDIBits(d, 0, 0, 300, 200, 0, 0, kWidth, kHeight, bits.data(), reinterpret_cast<const BITMAPINFO*>(&info),
                  DIB_RGB_COLORS, SRCCOPY);
  };
  const auto memoryBitmap = [&](HDC d) {
    std::vector<std::uint32_t> bits(top, top + kWidth);
    // The memory bitmap is made opaque, so this case tests the pixel route without any blending.
    for (std::uint32_t p : bottom) bits.push_back(p | 0xFF000000u);
    HBITMAP bitmap = CreateBitmap(kWidth, kHeight, 1, 32, bits.data());
    HDC memory = CreateCompatibleDC(d);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(d, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    // The old bitmap goes back first, because a bitmap still selected into a DC cannot be deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
  };
  // Colour 0x80FF0000 over white: red stays 255, green and blue 255 - 128.
  const std::uint32_t overWhite[kWidth] = {0xFFA0B0C0, 0xFFFF7F7F, 0xFFFFFFFF};
  struct Case {
    const char* name;
    std::function<void(HDC)> draw;
    // Null means the bottom row is expected as drawn with its alpha filled in, which suits the
    // memory bitmap.
    const std::uint32_t* bottomRow;
  };
  const Case cases[] = {
      {"32-bit DIB with alpha", dib32, overWhite},
      {"memory DC's bitmap", memoryBitmap, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HENHMETAFILE emf = RecordEmf(RECT{0, 0, 2000, 2000}, c.draw);
    ASSERT_NE(emf, nullptr);
    const std::optional<gdi::Image> image = FirstStretchDib(ToWmf(emf));
    DeleteEnhMetaFile(emf);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, kWidth);
    ASSERT_EQ(image->height, kHeight);
    for (int x = 0; x < kWidth; ++x) {
      // The alpha byte is filled in before comparing, so the check is about colour alone.
      EXPECT_EQ(image->pixels[x] | 0xFF000000u, top[x]) << x;
      const std::uint32_t expected = c.bottomRow ? c.bottomRow[x] : bottom[x] | 0xFF000000u;
      // Pixels are stored row by row from the top, so the second row starts at index kWidth.
      EXPECT_EQ(image->pixels[kWidth + x] | 0xFF000000u, expected) << x;
    }
  }
}

// Images of many pieces' records reach the WMF whole, written straight or
// through a picture that becomes its WMF in a scratch file: a 24-bit DIB as
// it came, byte for byte, and one with partial alpha as a 24-bit DIB over
// white, every row in its place.
TEST(EmfToWmf, ALargeImageComesThroughWhole) {
  constexpr int kWidth = 601, kHeight = 400;  // 24-bit rows padded: 1803 bytes to 1804
  BITMAPINFOHEADER info24{sizeof info24, kWidth, kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // 1804 times 400 is 721,600 bytes. One such image stays under a megabyte, but the two in this
  // picture pass it together.
  Bytes bits24(gdi::RowStride(kWidth, 24) * kHeight);
  for (std::size_t i = 0; i < bits24.size(); ++i) bits24[i] = std::uint8_t(i * 7 + i / 4099);
  // A packed DIB is its header followed by the bits. At 24 bits without compression there is no
  // colour table between them.
  Bytes packed24(reinterpret_cast<const std::uint8_t*>(&info24), reinterpret_cast<const std::uint8_t*>(&info24 + 1));
  packed24.insert(packed24.end(), bits24.begin(), bits24.end());
  // Top-down, every other pixel clear: opaque ones name their row and column.
  BITMAPINFOHEADER info32{sizeof info32, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // The column modulo 256 fills blue and the row fills green, running over into red past 255.
  // Pixel (301, 399) is 0xFF018F2D, so a swapped or shifted row shows up.
  const auto opaque = [](int x, int y) { return 0xFF000000u | std::uint32_t(y) << 8 | std::uint32_t(x % 256); };
  std::vector<std::uint32_t> bits32(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bits32[std::size_t(y) * kWidth + std::size_t(x)] = (x + y) % 2 ? 0 : opaque(x, y);

  HDC screen = GetDC(nullptr);
  const auto draw = [&](HDC d) {
    StretchDIBits(d, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits24.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info24), DIB_RGB_COLORS, SRCCOPY);
    Rectangle(d, 1, 2, 30, 40);
    StretchDIBits(d, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits32.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info32), DIB_RGB_COLORS, SRCCOPY);
  };
  HENHMETAFILE emf = RecordEmf(RECT{0, 0, 20000, 14000}, draw);
  ASSERT_NE(emf, nullptr);
  Bytes written;
  // Written out first, because the replacement further down consumes the EMF.
  const auto header = gdi::WriteWinMetaFileBits(emf, MM_ANISOTROPIC, screen, [&](const std::uint8_t* p, std::size_t n) {
    written.insert(written.end(), p, p + n);
  });
  ASSERT_TRUE(header);
  // The header's place was left open while the records went out, and is filled once they are done.
  std::memcpy(written.data(), &header->header, sizeof header->header);
  std::shared_ptr<gdi::ScratchFile> spool;
  HMETAFILE replaced = gdi::ReplaceWithMetaFile(emf, MM_ANISOTROPIC, screen, [&] { return spool = TemporaryScratch(); });
  ASSERT_NE(replaced, nullptr);
  EXPECT_TRUE(spool) << "past a megabyte";
  const Bytes fromSpool = WmfBits(replaced);
  DeleteMetaFile(replaced);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(fromSpool, written);

  constexpr std::size_t kDibAt = 4 + 2 + 8 * 2;  // rop, usage, eight shorts
  std::vector<Bytes> dibs;
  // Keeps the raw DIB bytes in drawing order, so the first can be compared byte for byte and the
  // second decoded.
  gdi::ForEachWmfRecord(written, [&](const gdi::WmfRecordView& r) {
    if (r.Function() == META_STRETCHDIB && r.ParamBytes() > kDibAt)
      dibs.emplace_back(r.Params() + kDibAt, r.Params() + r.ParamBytes());
    return true;
  });
  ASSERT_EQ(dibs.size(), 2u);
  EXPECT_TRUE(dibs[0] == packed24) << "the 24-bit DIB as it came";
  const std::optional<gdi::Dib> blended = gdi::ReadPackedDib(dibs[1], DIB_RGB_COLORS);
  ASSERT_TRUE(blended);
  EXPECT_EQ(blended->bitCount, 24);
  const std::optional<gdi::Image> decoded = gdi::DecodeDib(*blended);
  ASSERT_TRUE(decoded);
  const gdi::Image& image = *decoded;
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  // Counts mismatches over 240,400 pixels and checks once, so a fault gives one message instead of
  // thousands.
  std::size_t wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t expected = (x + y) % 2 ? 0xFFFFFFFFu : opaque(x, y);  // clear shows white
      wrong += (image.pixels[std::size_t(y) * kWidth + std::size_t(x)] | 0xFF000000u) != expected;
    }
  EXPECT_EQ(wrong, 0u);
}

// ---- The real-world pictures ----------------------------------------------------------

TEST(ConvertCorpus, EveryWmfGoesToEmfAndBack) {
  LORVANE_REQUIRE_CORPUS();
  auto files = lorvane::test::CorpusFiles("wmf", {".wmf"});
  auto drawn = lorvane::test::CorpusFiles("drawn", {".wmf"});
  // Two folders of the corpus are walked as one list.
  files.insert(files.end(), drawn.begin(), drawn.end());
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto file = lorvane::test::ReadFileBytes(path);
    ASSERT_GT(file.size(), 22u);
    // Drops the 22-byte placeable header, which precedes the standard metafile header in these
    // files and is not part of what SetWinMetaFileBits reads.
    Bytes wmf(file.begin() + 22, file.end());
    HENHMETAFILE emf = ToEmf(wmf, 10000, 10000);
    ASSERT_NE(emf, nullptr);
    // The EMF made from a WMF must itself convert again, which tests the generated records as
    // input.
    Bytes again = ToWmf(emf);
    EXPECT_FALSE(again.empty());
    DeleteEnhMetaFile(emf);
  }
}

TEST(ConvertCorpus, EveryEmfGoesToWmfAndBackWhole) {
  LORVANE_REQUIRE_CORPUS();
  auto files = lorvane::test::CorpusFiles("emf", {".emf"});
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto file = lorvane::test::ReadFileBytes(path);
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(file.size()), file.data());
    if (!emf) continue;  // refused as an EMF: nothing to convert
    Bytes wmf = ToWmf(emf);
    ASSERT_FALSE(wmf.empty());
    // The result must also pass as a metafile handle, not just be non-empty.
    ASSERT_NE(SetMetaFileBitsEx(UINT(wmf.size()), wmf.data()), nullptr);
    HENHMETAFILE back = ToEmf(wmf, 10000, 10000);
    ASSERT_NE(back, nullptr);
    // The 10000 x 10000 suggested above must have no effect here: the embedded EMF comes back with
    // its own frame.
    EXPECT_EQ(EmfBits(back), EmfBits(emf));
    DeleteEnhMetaFile(back);
    DeleteEnhMetaFile(emf);
  }
}

}  // namespace
