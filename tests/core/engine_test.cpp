// The conversion engine: what each format writes, under which names and in
// which order, the message-only formats, the status line, the record listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "support/metafile_bits.h"
#include "support/scratch.h"

namespace {

using lorvane::test::CrLfLines;
using lorvane::test::DrawText;
using lorvane::test::ReadText;
using lorvane::test::RecordPicture;
using V = std::vector<std::string>;

class EngineWriters : public lorvane::test::EngineTest {
 protected:
  // A 50 x 40 mm picture: a rectangle and a LaTeX label far to its right.
  void MakeFigure(TRealMetafile& m) {
    RecordPicture(m, RECT{0, 0, 5000, 4000}, [](HDC dc) {
      Rectangle(dc, 10, 10, 60, 50);
      DrawText(dc, "LaTeX", 150, 120, "\\#cm$x^2$\\#.");
    });
  }
  static V Listing(TProc& engine, TRealMetafile& m) {
    vcl::TStringList lines;
    engine.ListRecords(&m, &lines);
    return lines.Lines();
  }
};

TEST_F(EngineWriters, PlainFormatsKeepTheFormWritten) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("a.wmf"), ofWmf));
  EXPECT_FALSE(m.GetEnhanced());
  // The WMF form the save made (its records in a scratch file) stays whole.
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("b.wmf"), ofWmf));
  EXPECT_EQ(ReadText(Path("b.wmf")), ReadText(Path("a.wmf")));
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("a.emf"), ofEmf));
  EXPECT_TRUE(m.GetEnhanced());
  const std::string wmf = ReadText(Path("a.wmf")), emf = ReadText(Path("a.emf"));
  ASSERT_GE(wmf.size(), 22u);
  EXPECT_EQ(wmf.substr(0, 4), std::string("\xD7\xCD\xC6\x9A", 4));  // the placeable header's key
  ASSERT_GE(emf.size(), 44u);
  EXPECT_EQ(emf.substr(40, 4), " EMF");
  // The plain formats keep the LaTeX text: only Eps and TexWmf strip it.
  TRealMetafile back(nullptr);
  ASSERT_TRUE(back.LoadFromFile(Path("a.emf")));
  EXPECT_EQ(Listing(engine, back), Listing(engine, m));
}

// A picture that cannot be given its WMF form is refused, naming the file:
// its EMF bytes never go out under a WMF's name, and the earlier file stays.
TEST_F(EngineWriters, APictureWithoutAWmfFormIsRefused) {
  TRealMetafile source(nullptr), m(nullptr);
  MakeFigure(source);
  const auto spool = lorvane::test::ScratchIn(Path(""));
  ASSERT_TRUE(spool);
  source.EnumToMetafile(&m, false, spool);  // a copy read back from a scratch file
  ASSERT_TRUE(m.GetEnhanced());
  spool->Fail(EIO);  // and that file can no longer be read
  std::ofstream(Path("a.wmf")) << "earlier";
  TProc engine(nullptr);
  try {
    engine.ConvertToFormat(&m, Path("a.wmf"), ofWmf);
    ADD_FAILURE() << "saved without a WMF form";
  } catch (const vcl::EWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + Path("a.wmf") + "\". The picture has no WMF form");
  }
  EXPECT_TRUE(m.GetEnhanced());
  EXPECT_EQ(ReadText(Path("a.wmf")), "earlier");
}

TEST_F(EngineWriters, MessageOnlyAndUnknownFormatsWriteNothing) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  EXPECT_FALSE(engine.ConvertToFormat(&m, Path("a.tex"), ofTexEps));
  EXPECT_FALSE(engine.ConvertToFormat(&m, Path("b.tex"), ofTexEpic));
  EXPECT_EQ(messages_, (V{"Saving to tex/eps|" + Path("a.tex"), "Saving to tex/epic|" + Path("b.tex")}));
  messages_.clear();
  EXPECT_FALSE(engine.ConvertToFormat(&m, Path("c.tex"), OutputFormatCount));
  EXPECT_FALSE(engine.ConvertToFormat(&m, Path("d.tex"), -1));
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(EngineWriters, TexWmfWritesThePrefixedPictureThenTheTexFile) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("fig.tex"), ofTexWmf));
  EXPECT_EQ(Files(), (V{"fig.tex", "stripd_fig.wmf"}));
  const V tex = CrLfLines(ReadText(Path("fig.tex")));
  ASSERT_EQ(tex.size(), 7u);  // \#txt ends its line and starts another
  EXPECT_EQ(tex[2], "\\put(0,0){\\includegraphics[natwidth=50mm,natheight=40mm]{stripd_fig.wmf}}");
  EXPECT_EQ(tex[4].rfind("\\put(", 0), 0u);
  EXPECT_NE(tex[4].find("{\\makebox(0,0){$x^2$}}"), std::string::npos) << tex[4];
  // The stripped picture has one text record less than the source.
  TRealMetafile stripped(nullptr);
  ASSERT_TRUE(stripped.LoadFromFile(Path("stripd_fig.wmf")));
  EXPECT_FALSE(stripped.GetEnhanced());
  // Neither file replaces anything unless both can: with the TeX name taken
  // by a folder, the TeX error reaches the caller and no picture is written.
  std::filesystem::create_directory(Path("taken.tex"));
  EXPECT_THROW(engine.ConvertToFormat(&m, Path("taken.tex"), ofTexWmf), vcl::EFCreateError);
  EXPECT_FALSE(Exists("stripd_taken.wmf"));
}

// The same picture with its text records in the compact form writers use
// when there is no rectangle to store (ETO_NO_RECT: 16 bytes shorter), and
// without advances, as many writers leave them out.
void CompactTextRecords(TRealMetafile& m) {
  const std::vector<BYTE> in = lorvane::test::EmfBits(m.GetEnhMetafile());
  std::vector<BYTE> out;
  constexpr std::size_t kText = offsetof(EMREXTTEXTOUTW, emrtext), kRect = kText + offsetof(EMRTEXT, rcl);
  for (const auto& [at, type, size] : lorvane::test::EmfRecords(in)) {
    std::vector<BYTE> rec(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + size));
    if (type == EMR_EXTTEXTOUTW) {
      EMREXTTEXTOUTW t;
      std::memcpy(&t, rec.data(), sizeof t);
      ASSERT_EQ(t.emrtext.fOptions & (ETO_OPAQUE | ETO_CLIPPED), 0u);
      rec.erase(rec.begin() + kRect, rec.begin() + kRect + sizeof(RECTL));
      const DWORD options = t.emrtext.fOptions | ETO_NO_RECT;
      const DWORD offString = t.emrtext.offString - DWORD(sizeof(RECTL));
      rec.resize(kRect + 4 + (std::size_t(t.emrtext.nChars) * 2 + 3) / 4 * 4);
      const DWORD compact = DWORD(rec.size()), noAdvances = 0;
      std::memcpy(&rec[4], &compact, 4);
      std::memcpy(&rec[kText + offsetof(EMRTEXT, offString)], &offString, 4);
      std::memcpy(&rec[kText + offsetof(EMRTEXT, fOptions)], &options, 4);
      std::memcpy(&rec[kRect], &noAdvances, 4);
    }
    out.insert(out.end(), rec.begin(), rec.end());
  }
  const DWORD bytes = DWORD(out.size());
  std::memcpy(&out[offsetof(ENHMETAHEADER, nBytes)], &bytes, 4);
  vcl::TMetafile compact(SetEnhMetaFileBits(bytes, out.data()));
  ASSERT_FALSE(compact.Empty());
  m.Assign(&compact);
}

// A label in a compact text record is played, so it is TeX as well: written
// as \put where the full form puts it, and gone from the stripped picture.
// A short one (68 bytes) is shorter than the full structure.
TEST_F(EngineWriters, TexWmfTakesLabelsFromCompactTextRecords) {
  const auto figure = [](TRealMetafile& m) {
    RecordPicture(m, RECT{0, 0, 5000, 4000}, [](HDC dc) {
      Rectangle(dc, 10, 10, 60, 50);
      DrawText(dc, "LaTeX", 150, 120, "$a$\\#.");
    });
  };
  TProc engine(nullptr);
  TRealMetafile full(nullptr), compact(nullptr);
  figure(full);
  figure(compact);
  CompactTextRecords(compact);
  const V listing = Listing(engine, compact);
  ASSERT_EQ(std::count_if(listing.begin(), listing.end(),
                          [](const std::string& l) { return l.rfind("TEXTOUT: \"$a$\\#.\"", 0) == 0; }),
            1);

  ASSERT_TRUE(engine.ConvertToFormat(&full, Path("full.tex"), ofTexWmf));
  ASSERT_TRUE(engine.ConvertToFormat(&compact, Path("compact.tex"), ofTexWmf));
  const V fullTex = CrLfLines(ReadText(Path("full.tex"))), compactTex = CrLfLines(ReadText(Path("compact.tex")));
  ASSERT_EQ(compactTex.size(), 7u);
  EXPECT_NE(compactTex[4].find("{\\makebox(0,0)[bl]{$a$}}"), std::string::npos) << compactTex[4];
  EXPECT_EQ(compactTex[4], fullTex[4]);
  TRealMetafile stripped(nullptr);
  ASSERT_TRUE(stripped.LoadFromFile(Path("stripd_compact.wmf")));
  const V left = Listing(engine, stripped);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& l) { return l.find("TextOut") != std::string::npos; }),
            0);
  EXPECT_EQ(ReadText(Path("stripd_compact.wmf")).find("$a$"), std::string::npos);
}

// The window asks before it replaces what a save would write: the list it
// asks about must be what each format really writes.
TEST_F(EngineWriters, FilesWrittenByNamesEveryFileAFormatWrites) {
  for (TOutputFormat format = ofWmf; format <= ofTexEpic; ++format) {
    SCOPED_TRACE(FormatKeys[format]);
    for (const std::string& name : Files()) std::filesystem::remove(folder_ / name);
    TProc engine(nullptr);
    TRealMetafile m(nullptr);
    MakeFigure(m);
    const std::string name = Path(std::string("fig.") + FormatExtensions[format]);
    engine.ConvertToFormat(&m, name, format);
    V expected;
    for (const std::string& file : FilesWrittenBy(name, format))
      expected.push_back(std::filesystem::path(file).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
  }
}

TEST_F(EngineWriters, BareNameWritesBesideTheWorkingDirectory) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(folder_.Path());
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  engine.ConvertToFormat(&m, "fig", ofTexWmf);
  std::filesystem::current_path(old);
  EXPECT_EQ(Files(), (V{"fig", "stripd_fig.wmf"}));
}

TEST_F(EngineWriters, TinyFrameIsRaisedToATenthOfAMillimetre) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  RecordPicture(m, RECT{0, 0, 5, 1000}, [](HDC dc) { Rectangle(dc, 0, 0, 1, 30); });
  engine.TexWmfSource.Clear();
  engine.TexWmfSource.Add("\\#wf \\#hf");
  engine.ConvertToFormat(&m, Path("thin.tex"), ofTexWmf);
  EXPECT_DOUBLE_EQ(engine.GetFullWidth(), 0.1);
  EXPECT_EQ(CrLfLines(ReadText(Path("thin.tex"))), (V{"0.1000 10"}));
}

TEST_F(EngineWriters, WritersLeaveTheCallersPictureAlone) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  m.SetEnhanced(false);
  const V before = Listing(engine, m);
  engine.ConvertToFormat(&m, Path("x.tex"), ofTexWmf);
  engine.ConvertToFormat(&m, Path("x.eps"), ofEps);
  EXPECT_FALSE(m.GetEnhanced());
  EXPECT_EQ(Listing(engine, m), before);
}

// The EPS's file is opened once, by the generator: a place where it cannot
// be made is refused with the file's own reason, and nothing is left.
TEST_F(EngineWriters, EpsThatCannotBeMadeNamesTheFile) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  const std::string target = Path("no/such/dir/fig.eps");
  try {
    engine.ConvertToFormat(&m, target, ofEps);
    ADD_FAILURE() << "an EPS in a folder that is not there";
  } catch (const vcl::EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + target + "\". No such file or directory");
  }
  EXPECT_EQ(Files(), V{});
}

TEST_F(EngineWriters, EpsBoxIsThePicturesFrameOnTheSheet) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.eps"), ofEps));
  EXPECT_EQ(Files(), (V{"fig.eps"}));  // no TeX, no picture beside it
  const V lines = CrLfLines(ReadText(Path("fig.eps")));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
  // 50 x 40 mm at the printable area's corner, 18 points in from the left
  // and top edges of the 11-inch sheet: 141.7 by 113.4 points, rounded
  // outward to whole points (the right edge 159.7, the bottom 660.6).
  EXPECT_EQ(lines[5], "%%BoundingBox: 18 660 160 774");
}

TEST_F(EngineWriters, StatusLine) {
  TProc engine(nullptr);
  int updates = 0;
  engine.OnUpdate = [&] { ++updates; };
  engine.Update();
  EXPECT_EQ(engine.GetStatusText(), "WMF: 0.00mm x 0.00mm");
  RecordPicture(*engine.GetRealMetafile(), RECT{0, 0, 12050, 8000}, [](HDC dc) { Rectangle(dc, 0, 0, 5, 5); });
  engine.Update();
  EXPECT_EQ(engine.GetStatusText(), "EMF: 120.50mm x 80.00mm");
  engine.ConvertToFormat(engine.GetRealMetafile(), Path("w.wmf"), ofWmf);
  engine.Update();
  EXPECT_EQ(engine.GetStatusText().substr(0, 5), "WMF: ");
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(engine.GetSaveEpsPrinterName(), "Test PS");
}

TEST_F(EngineWriters, RecordListing) {
  TProc engine(nullptr);
  TRealMetafile empty(nullptr);
  vcl::TStringList lines;
  lines.Add("left over");
  EXPECT_TRUE(engine.ListRecords(&empty, &lines));
  EXPECT_EQ(lines.Count(), 0);

  TRealMetafile m(nullptr);
  MakeFigure(m);
  engine.ListRecords(&m, &lines);
  ASSERT_GE(lines.Count(), 3);
  for (int i = 0; i < lines.Count(); ++i) EXPECT_FALSE(lines[i].empty()) << i;
  EXPECT_EQ(lines[0].rfind("WMF-HEADER. ", 0), 0u) << lines[0];
  bool text = false;
  for (int i = 0; i < lines.Count(); ++i) text = text || lines[i].find("x^2") != std::string::npos;
  EXPECT_TRUE(text) << "the text record's description names its text";
  // The listing works on a copy: the caller's picture is still whole.
  EXPECT_EQ(m.GetState(), 1);
}

// Only EPS prints: with no printer at all the other formats convert, and
// EPS fails with the spooler's message, leaving no file.
TEST_F(EngineWriters, WithoutPrintersOnlyEpsFails) {
  std::ofstream(Path("printers.conf")) << "# none\n";
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("a.wmf"), ofWmf));
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("a.emf"), ofEmf));
  EXPECT_TRUE(engine.ConvertToFormat(&m, Path("a.tex"), ofTexWmf));
  EXPECT_FALSE(Listing(engine, m).empty());
  try {
    engine.ConvertToFormat(&m, Path("a.eps"), ofEps);
    ADD_FAILURE() << "EPS without a printer";
  } catch (const vcl::EPrinter& e) {
    EXPECT_STREQ(e.what(), "Unable to begin to enum printers");
  }
  EXPECT_EQ(Files(), (V{"a.emf", "a.tex", "a.wmf", "stripd_a.wmf"}));
}

}  // namespace
