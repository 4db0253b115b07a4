// lorvane-convert end to end: options, formats, batches with bad files, the
// settings it shares with the window, the record listing, the EPS as
// Ghostscript draws it, LaTeX over the EPS, and the whole corpus.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "platform/registry/registry.h"
#include "support/corpus.h"
#include "support/emfplus_builder.h"
#include "support/metafile_bits.h"
#include "support/tiff_image.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using lorvane::test::DrawText;
using lorvane::test::FileNames;
using lorvane::test::ReadText;
using lorvane::test::RecordPicture;
using V = std::vector<std::string>;

using lorvane::test::HaveTool;
using lorvane::test::kConvert;
using lorvane::test::Quote;

const fs::path kExamples = fs::path(LORVANE_SOURCE_DIR) / "examples";

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out, err;
};

class CliTest : public lorvane::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    settings_ = Path("settings.ini");
    env_.Set("LORVANE_SETTINGS", settings_);
    fs::create_directories(Path("in"));
  }
  // Runs the converter with arguments already quoted for the shell, and
  // `env` ("NAME=value ...") in its environment.
  RunResult Convert(const std::string& args, const std::string& env = "") {
    const std::string cmd = env + " " + Quote(kConvert) + " " + args + " >" + Quote(Path("stdout")) + " 2>" +
                            Quote(Path("stderr")) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(Path("stdout"));
    r.err = ReadText(Path("stderr"));
    return r;
  }
  std::string CopyExample(const std::string& name, const std::string& as = "") {
    const std::string target = Path("in/" + (as.empty() ? name : as));
    fs::copy_file(kExamples / name, target, fs::copy_options::overwrite_existing);
    return target;
  }
  V InFiles() const { return FileNames(folder_ / "in"); }
  // A fontconfig of the one font folder fonts/, its cache in fccache/.
  void WriteFontsConf() const {
    std::ofstream(Path("fonts.conf")) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << Path("fonts")
                                      << "</dir>\n  <cachedir>" << Path("fccache") << "</cachedir>\n</fontconfig>\n";
  }
  void Store(const std::function<void(registry::TRegistry&)>& write) {
    registry::TRegistry reg(settings_);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tamsel\\Lorvane", true));
    write(reg);
  }
  std::string settings_;
};

TEST_F(CliTest, UsageAndExitStatus) {
  RunResult r = Convert("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: lorvane-convert [options] FILE|PATTERN..."), std::string::npos);
  r = Convert("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("lorvane-convert ", 0), 0u);
  for (const char* bad : {"", "--bogus x.wmf", "--format Pdf2 x.wmf", "--format", "--printer 'No Such' x.wmf",
                          "--output-dir /dev/null/dir x.wmf", "--jobs 0 x.wmf", "-jmany x.wmf",
                          "--resolution 0 x.wmf", "-r 72dpi x.wmf"}) {
    r = Convert(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_FALSE(r.err.empty()) << bad;
  }
  r = Convert("--list-printers");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Test PS (default)\n");
}

TEST_F(CliTest, EveryFormatWritesItsFiles) {
  struct Case {
    const char* format;
    V written;  // beside the inputs, besides the inputs themselves
    const char* refused;  // the input that is its own output, not converted
  };
  const Case cases[] = {
      {"Wmf", {"plot.wmf"}, "blocks.wmf"},
      {"emf", {"blocks.emf"}, "plot.emf"},
      {"EPS", {"blocks.eps", "plot.eps"}, nullptr},
      {"texwmf", {"blocks.tex", "plot.tex", "stripd_blocks.wmf", "stripd_plot.wmf"}, nullptr},
      {"PDF", {"blocks.pdf", "plot.pdf"}, nullptr},
      {"texPdf", {"blocks.tex", "plot.tex", "stripd_blocks.pdf", "stripd_plot.pdf"}, nullptr},
      {"svg", {"blocks.svg", "plot.svg"}, nullptr},
      {"Png", {"blocks.png", "plot.png"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(Path("in"));
    fs::create_directories(Path("in"));
    const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
    const std::string before = ReadText(c.refused ? Path(std::string("in/") + c.refused) : a);
    const RunResult r = Convert(std::string("--format ") + c.format + " " + Quote(a) + " " + Quote(b));
    if (c.refused) {
      const std::string input = Path(std::string("in/") + c.refused);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, input + ": not converted: its output \"" + input + "\" would replace the input \"" + input +
                           "\"\n");
      EXPECT_EQ(ReadText(input), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");  // no terminal: no progress lines
    }
    V expected = c.written;
    expected.push_back("blocks.wmf");
    expected.push_back("plot.emf");
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(InFiles(), expected);
  }
}

TEST_F(CliTest, MessageOnlyFormatsReportAndFail) {
  const std::string a = CopyExample("plot.emf");
  const RunResult r = Convert("--format TexEpic " + Quote(a));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Saving to tex/epic: " + Path("in/plot.tex")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(a + ": TexEpic writes no file"), std::string::npos) << r.err;
  EXPECT_EQ(InFiles(), V{"plot.emf"});
}

TEST_F(CliTest, AnEmfPlusOnlyPictureIsReportedOnlyWhenItsGdiCopyIsAskedFor) {
  // An EMF+ header comment (type 0x4001) with and without the "dual" flag:
  // only the first also carries a GDI drawing.
  auto write = [&](const std::string& name, WORD flags) {
    TRealMetafile picture(nullptr);
    RecordPicture(picture, RECT{0, 0, 2000, 1000}, [&](HDC dc) {
      BYTE header[4 + 28] = {};
      const DWORD signature = 0x2B464D45, size = 28, dataSize = 16;
      const WORD type = 0x4001;
      std::memcpy(header, &signature, 4);
      std::memcpy(header + 4, &type, 2);
      std::memcpy(header + 6, &flags, 2);
      std::memcpy(header + 8, &size, 4);
      std::memcpy(header + 12, &dataSize, 4);
      GdiComment(dc, sizeof header, header);
      if (flags & 1) Rectangle(dc, 10, 10, 60, 30);
    });
    ASSERT_TRUE(picture.SaveToFile(Path("in/" + name)));
  };
  write("dual.emf", 1);
  write("plus.emf", 0);
  const std::string inputs = Quote(Path("in/dual.emf")) + " " + Quote(Path("in/plus.emf"));
  // Drawn from its EMF+ records, the picture needs no GDI copy.
  const RunResult drawn = Convert("-f eps " + inputs);
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");
  // Its GDI copy shows nothing, and says so; asked for by option or by setting.
  const RunResult gdi = Convert("--gdi -f eps " + inputs);
  EXPECT_EQ(gdi.status, 1);
  EXPECT_EQ(gdi.err.find(Path("in/dual.emf")), std::string::npos) << gdi.err;
  EXPECT_NE(gdi.err.find(Path("in/plus.emf") + ": holds only GDI+ (EMF+) drawing"), std::string::npos) << gdi.err;
  Store([](registry::TRegistry& reg) { reg.WriteInteger("DrawGdiCopy", 1); });
  const RunResult setting = Convert("-f eps " + inputs);
  EXPECT_EQ(setting.status, 1);
  EXPECT_NE(setting.err.find(Path("in/plus.emf") + ": holds only GDI+ (EMF+) drawing"), std::string::npos)
      << setting.err;
  EXPECT_TRUE(Exists("in/dual.eps"));
  EXPECT_TRUE(Exists("in/plus.eps"));
}

TEST_F(CliTest, EmfPlusRecordsThatCannotBeReadAreAWarningNamingTheFile) {
  // An EMF+ header, then a DrawLines record naming a pen that was never defined.
  TRealMetafile picture(nullptr);
  RecordPicture(picture, RECT{0, 0, 2000, 1000}, [&](HDC dc) {
    const DWORD records[] = {0x2B464D45, 0x00014001, 28, 16, 0xDBC01002, 0, 96, 96,
                             0x0005400D, 32, 20, 2, 0, 0, 0x42C80000 /* 100.0 */, 0};
    GdiComment(dc, sizeof records, reinterpret_cast<const BYTE*>(records));
    Rectangle(dc, 10, 10, 60, 30);
  });
  ASSERT_TRUE(picture.SaveToFile(Path("in/broken.emf")));
  const RunResult r = Convert("-f eps " + Quote(Path("in/broken.emf")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(Path("in/broken.emf") + ": warning: 1 EMF+ record(s) could not be read"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Exists("in/broken.eps"));
}

TEST_F(CliTest, OneBadFileDoesNotStopTheBatch) {
  const std::string good1 = CopyExample("plot.emf", "a.emf");
  std::ofstream(Path("in/b.wmf")) << "this is no metafile";
  const std::string good2 = CopyExample("blocks.wmf", "c.wmf");
  fs::create_directory(Path("in/d.emf"));  // a folder that the pattern matches
  const RunResult r = Convert("-f eps " + Quote(Path("in/*.?mf")) + " " + Quote(Path("in/missing.wmf")) + " " +
                        Quote(Path("in/none*.emf")));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Exists("in/a.eps"));
  EXPECT_TRUE(Exists("in/c.eps"));
  EXPECT_FALSE(Exists("in/b.eps"));
  // Each failure names its file and what is wrong, one line each.
  const V lines = [&] {
    V l;
    std::istringstream in(r.err);
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
  }();
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0], Path("in/none*.emf") + ": no file matches");
  EXPECT_EQ(lines[1].rfind(Path("in/b.wmf") + ": not a picture", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(Path("in/d.emf") + ": Cannot open file", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind(Path("in/missing.wmf") + ": Cannot open file", 0), 0u) << lines[3];
}

V Lines(const std::string& text) {
  V lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The offset of the first record of `type` in an EMF's bytes.
std::size_t FirstEmfRecord(const std::string& emf, DWORD type) {
  for (const auto& r : lorvane::test::EmfRecords({reinterpret_cast<const std::uint8_t*>(emf.data()), emf.size()}))
    if (r.type == type) return r.at;
  return std::string::npos;
}

// A text record whose string offset lies far past it (as in a corrupted
// file), and a WMF cut at a record boundary before its end: both convert,
// each with one warning naming the file and what is left out, in input
// order however many workers run; --strict refuses them and writes nothing.
TEST_F(CliTest, DamagedInputIsConvertedWithAWarningOrRefusedWhenStrict) {
  std::string emf = ReadText(CopyExample("plot.emf", "a.emf"));
  const std::size_t text = FirstEmfRecord(emf, EMR_EXTTEXTOUTW);
  ASSERT_NE(text, std::string::npos);
  const DWORD farOffset = 2919235660u;
  std::memcpy(&emf[text + offsetof(EMREXTTEXTOUTW, emrtext) + offsetof(EMRTEXT, offString)], &farOffset, 4);
  std::ofstream(Path("in/a.emf"), std::ios::binary) << emf;
  CopyExample("blocks.wmf", "b.wmf");
  const std::string wmf = ReadText(kExamples / "blocks.wmf");
  std::ofstream(Path("in/c.wmf"), std::ios::binary) << wmf.substr(0, 700);  // the escape and META_EOF cut off
  const std::string inputs = Quote(Path("in/a.emf")) + " " + Quote(Path("in/b.wmf")) + " " + Quote(Path("in/c.wmf"));
  const V warnings = {"lorvane-convert: " + Path("in/a.emf") + ": warning: 1 damaged record skipped (EMR_EXTTEXTOUTW at offset " +
                          std::to_string(text) + ")",
                      "lorvane-convert: " + Path("in/c.wmf") + ": warning: the file ends before its end record"};
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = Path(std::string("out") + jobs);
    fs::create_directories(out);
    const RunResult r = Convert(std::string("-f wmf -j ") + jobs + " -o " + Quote(out) + " " + inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), warnings);
    for (const char* name : {"a.wmf", "b.wmf", "c.wmf"}) EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  }
  const std::string strictOut = Path("strict");
  fs::create_directories(strictOut);
  const RunResult strict = Convert("--strict -f wmf -j 2 -o " + Quote(strictOut) + " " + inputs);
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(Lines(strict.err),
            (V{warnings[0], Path("in/a.emf") + ": damaged picture not converted (--strict)", warnings[1],
               Path("in/c.wmf") + ": damaged picture not converted (--strict)"}));
  EXPECT_FALSE(fs::exists(strictOut + "/a.wmf"));
  EXPECT_TRUE(fs::exists(strictOut + "/b.wmf"));
  EXPECT_FALSE(fs::exists(strictOut + "/c.wmf"));
  const RunResult listed = Convert("--describe " + Quote(Path("in/c.wmf")));
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(Lines(listed.err), V{warnings[1]});
  EXPECT_EQ(Convert("--strict --describe " + Quote(Path("in/c.wmf"))).status, 1);
  EXPECT_NE(Convert("--help").out.find("--strict"), std::string::npos);
}

TEST_F(CliTest, ConvertingSideBySideGivesWhatOneAtATimeGives) {
  // Good and bad inputs, and two (a.emf, a.wmf) that write the same files:
  // the later one's must win, as in a serial run.
  CopyExample("plot.emf", "a.emf");
  CopyExample("blocks.wmf", "a.wmf");
  for (const char* name : {"b.emf", "d.emf", "f.emf"}) CopyExample("plot.emf", name);
  for (const char* name : {"c.wmf", "e.wmf"}) CopyExample("blocks.wmf", name);
  std::ofstream(Path("in/bad.wmf")) << "this is no metafile";
  const auto run = [&](const std::string& jobs, const std::string& inputs) {
    const std::string out = Path("out" + jobs);
    fs::create_directories(out);
    return std::pair{Convert("-f texwmf -j " + jobs + " -o " + Quote(out) + " " + inputs), out};
  };
  const std::string all = Quote(Path("in/*.?mf"));
  const auto [serial, serialDir] = run("1", all);
  const auto [parallel, parallelDir] = run("4", all);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(std::count(serial.err.begin(), serial.err.end(), '\n'), 1) << serial.err;
  V files;
  for (const auto& e : fs::directory_iterator(serialDir)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 12u);  // a-f: NAME.tex and stripd_NAME.wmf
  for (const std::string& f : files) EXPECT_EQ(ReadText(parallelDir + "/" + f), ReadText(serialDir + "/" + f)) << f;
  const auto [alone, aloneDir] = run("2", Quote(Path("in/a.wmf")));
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(ReadText(parallelDir + "/stripd_a.wmf"), ReadText(aloneDir + "/stripd_a.wmf"));
}

// ---- Files written and files kept ------------------------------------------------

// Whatever the options, no output replaces an input of the same run: that
// input is refused with both names, and the rest of the batch goes on.
TEST_F(CliTest, AnInputIsNeverWrittenOver) {
  struct Case {
    const char* name;
    V examples;  // "as=example" copied into in/
    std::string args;
    std::map<std::string, std::string> refused;  // input -> the input its output would replace
    V written;                                    // new files in in/
  };
  const std::string in = Path("in");
  const Case cases[] = {
      {"in place", {"x.wmf=blocks.wmf"}, "-f Wmf " + Quote(in + "/x.wmf"), {{"x.wmf", "x.wmf"}}, {}},
      {"one input over another",
       {"a.wmf=blocks.wmf", "a.emf=plot.emf", "b.emf=plot.emf"},
       "-f Wmf " + Quote(in + "/*.?mf"),
       {{"a.emf", "a.wmf"}, {"a.wmf", "a.wmf"}},
       {"b.wmf"}},
      {"the stripped picture", {"c.emf=plot.emf", "stripd_c.wmf=blocks.wmf"}, "-f TexWmf -n " + Quote(in + "/*.?mf"),
       {{"c.emf", "stripd_c.wmf"}}, {"stripd_c.tex", "stripd_stripd_c.wmf"}},
      {"through a link", {"d.emf=plot.emf", "e.wmf=blocks.wmf"}, "-f Wmf -j4 " + Quote(in + "/d.emf") + " " +
       Quote(in + "/e.wmf") + " -o " + Quote(Path("out")),
       {{"d.emf", "e.wmf"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("in"));
    fs::remove_all(Path("out"));
    fs::create_directories(Path("in"));
    fs::create_directories(Path("out"));
    fs::create_symlink(Path("in/e.wmf"), Path("out/d.wmf"));
    std::map<std::string, std::string> before;
    for (const std::string& spec : c.examples) {
      const auto eq = spec.find('=');
      CopyExample(spec.substr(eq + 1), spec.substr(0, eq));
      before[spec.substr(0, eq)] = ReadText(Path("in/" + spec.substr(0, eq)));
    }
    const RunResult r = Convert(c.args);
    EXPECT_EQ(r.status, 1);
    std::string expected;
    for (const auto& [input, other] : c.refused) {
      const std::string output = std::string(c.name) == "through a link" ? Path("out/d.wmf") : Path("in/" + other);
      expected += Path("in/" + input) + ": not converted: its output \"" + output + "\" would replace the input \"" +
                  Path("in/" + other) + "\"\n";
    }
    EXPECT_EQ(r.err, expected);
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadText(Path("in/" + name)), bytes) << name;
    V files = InFiles();
    for (const auto& [name, bytes] : before) std::erase(files, name);
    EXPECT_EQ(files, c.written);
  }
}

// Other existing files are replaced, as a re-run expects; --no-clobber keeps
// every one of them and says so.
TEST_F(CliTest, NoClobberKeepsEveryExistingFile) {
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  std::ofstream(Path("in/stripd_plot.wmf")) << "earlier picture";
  const RunResult kept = Convert("--no-clobber -f TexWmf " + Quote(a) + " " + Quote(b));
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, a + ": skipped: \"" + Path("in/stripd_plot.wmf") + "\" exists (--no-clobber keeps it)\n");
  EXPECT_EQ(ReadText(Path("in/stripd_plot.wmf")), "earlier picture");
  EXPECT_EQ(InFiles(), (V{"blocks.tex", "blocks.wmf", "plot.emf", "stripd_blocks.wmf", "stripd_plot.wmf"}));
  const std::string blocksTex = ReadText(Path("in/blocks.tex"));
  EXPECT_EQ(Convert("-n -f TexWmf " + Quote(b)).status, 1);
  EXPECT_EQ(ReadText(Path("in/blocks.tex")), blocksTex);
  const RunResult replaced = Convert("-f TexWmf " + Quote(a) + " " + Quote(b));
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(ReadText(Path("in/stripd_plot.wmf")), "earlier picture");
  EXPECT_EQ(InFiles(), (V{"blocks.tex", "blocks.wmf", "plot.emf", "plot.tex", "stripd_blocks.wmf", "stripd_plot.wmf"}));
  const RunResult help = Convert("--help");
  EXPECT_NE(help.out.find("-n, --no-clobber"), std::string::npos);
}

// A full disk, simulated by a file-size limit: every failed write is
// reported with its file and reason, those of the stripped picture and of a
// WMF form's scratch file included, also midway through a record, and the earlier files stay as they were,
// with nothing beside them.
TEST_F(CliTest, AFailedWriteIsReportedAndLeavesTheEarlierFiles) {
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  std::ofstream(Path("in/plot.tex")) << "earlier tex";
  std::ofstream(Path("in/stripd_plot.wmf")) << "earlier picture";
  std::ofstream(Path("in/blocks.emf")) << "earlier emf";
  std::ofstream(Path("in/plot.wmf")) << "earlier wmf";
  const auto limited = [&](const std::string& args) {
    const std::string cmd = "trap '' XFSZ; ulimit -f 1; " + Quote(kConvert) + " " + args + " 2>" + Quote(Path("stderr"));
    const int raw = std::system(("sh -c " + Quote(cmd)).c_str());
    return std::pair{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(Path("stderr"))};
  };
  auto [status, err] = limited("-f TexWmf " + Quote(a));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, a + ": Cannot write file \"" + Path("in/stripd_plot.wmf") + "\". File too large\n");
  std::tie(status, err) = limited("-f Emf " + Quote(b));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, b + ": Cannot write file \"" + Path("in/blocks.emf") + "\". File too large\n");
  std::tie(status, err) = limited("-f Wmf " + Quote(a));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, a + ": Cannot write file \"" + Path("in/plot.wmf") + "\". File too large\n");
  // A bitmap past a megabyte: its WMF form goes to a scratch file, which fails first.
  TRealMetafile big(nullptr);
  lorvane::test::RecordPicture(big, RECT{0, 0, 20000, 12000}, [](HDC dc) {
    constexpr int kWidth = 800, kHeight = 500;
    const BITMAPINFOHEADER info{sizeof info, kWidth, kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const std::vector<BYTE> bits(std::size_t(kWidth) * 3 * kHeight, 0x5A);
    StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, bits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  });
  const std::string c = Path("in/big.emf");
  ASSERT_TRUE(big.SaveToFile(c));
  std::ofstream(Path("in/big.wmf")) << "earlier big";
  std::tie(status, err) = limited("-f Wmf " + Quote(c));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, c + ": Cannot write file \"" + Path("in/big.wmf") + "\". File too large\n");
  EXPECT_EQ(ReadText(Path("in/big.wmf")), "earlier big");
  // A WMF's stripped copy is held in memory, and its picture's file fails
  // midway through the bitmap's record, which goes to it as it is made.
  big.SetEnhanced(false);
  ASSERT_FALSE(big.GetEnhanced());
  const std::string d = Path("in/scan.wmf");
  ASSERT_TRUE(big.SaveToFile(d));
  std::tie(status, err) = limited("-f TexWmf " + Quote(d));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, d + ": Cannot write file \"" + Path("in/stripd_scan.wmf") + "\". File too large\n");
  EXPECT_EQ(ReadText(Path("in/plot.tex")), "earlier tex");
  EXPECT_EQ(ReadText(Path("in/stripd_plot.wmf")), "earlier picture");
  EXPECT_EQ(ReadText(Path("in/blocks.emf")), "earlier emf");
  EXPECT_EQ(ReadText(Path("in/plot.wmf")), "earlier wmf");
  EXPECT_EQ(InFiles(), (V{"big.emf", "big.wmf", "blocks.emf", "blocks.wmf", "plot.emf", "plot.tex", "plot.wmf",
                          "scan.wmf", "stripd_plot.wmf"}));
}

// cairo and libtiff are opened when first needed: without them an SVG or
// PNG cannot be written, and says why; a TIFF image in an EMF+ picture is
// left out as an undecodable one is; nothing else is touched.
TEST_F(CliTest, WithoutCairoOrLibtiffOnlyWhatNeedsThemIsLost) {
  if (HaveTool("ldd")) {
    ASSERT_EQ(std::system(("ldd " + Quote(kConvert) + " >" + Quote(Path("ldd"))).c_str()), 0);
    const std::string linked = ReadText(Path("ldd"));
    for (const char* library : {"libcairo", "libtiff", "libpixman"})
      EXPECT_EQ(linked.find(library), std::string::npos) << library << " is linked:\n" << linked;
  }
  const std::string blocks = CopyExample("blocks.wmf");
  const std::string noLibraries = "LORVANE_LIBRARY_DIR=" + Quote(Path("no-libraries"));
  for (const char* format : {"svg", "png"}) {
    SCOPED_TRACE(format);
    const RunResult r = Convert(std::string("-f ") + format + " " + Quote(blocks), noLibraries);
    EXPECT_EQ(r.status, 1);
    const std::string output = Path(std::string("in/blocks.") + format);
    EXPECT_EQ(r.err.rfind(blocks + ": Cannot write file \"" + output + "\". libcairo.so.", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" cannot be loaded: " + Path("no-libraries") +
                         "/libcairo.so.2: cannot open shared object file: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(InFiles(), V{"blocks.wmf"}) << "no output, no temporary file";
  }
  EXPECT_EQ(Convert("-f eps " + Quote(blocks), noLibraries).status, 0);

  // The same picture with its TIFF whole and cut short.
  const lorvane::test::PlusBytes tiff = lorvane::test::TiffFile(folder_.Path());
  ASSERT_FALSE(tiff.empty());
  auto write = [&](const std::string& name, const lorvane::test::PlusBytes& image) {
    using lorvane::test::PlusData;
    lorvane::test::PlusPicture p(200, 100);
    p.Object(1, gdi::emfplus::ObjectType::kImage, lorvane::test::CompressedImageObject(image));
    p.Record(gdi::emfplus::record::kDrawImage, 1,
             PlusData().U32(0).U32(2).Floats({0, 0, 2, 2}).Floats({10, 10, 100, 50}).bytes);
    const lorvane::test::PlusBytes emf = p.Emf();
    lorvane::test::WriteFileBytes(Path("in/" + name), emf);
  };
  write("tiff.emf", tiff);
  write("cut.emf", lorvane::test::PlusBytes(tiff.begin(), tiff.begin() + 20));
  const std::string whole = Quote(Path("in/tiff.emf")), cut = Quote(Path("in/cut.emf"));
  const RunResult drawn = Convert("-f eps " + whole);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.err, "");
  const RunResult undecodable = Convert("-f eps " + cut);
  EXPECT_EQ(undecodable.status, 0);
  // The image object, and the record that draws it.
  const std::string leftOut = ": warning: 2 EMF+ record(s) could not be read and were left out of the drawing\n";
  EXPECT_EQ(undecodable.err, "lorvane-convert: " + Path("in/cut.emf") + leftOut);
  const RunResult withoutLibtiff = Convert("-f eps " + whole, noLibraries);
  EXPECT_EQ(withoutLibtiff.status, 0);
  EXPECT_EQ(withoutLibtiff.err, "lorvane-convert: " + Path("in/tiff.emf") + leftOut);
  EXPECT_TRUE(Exists("in/tiff.eps"));
}

// Only EPS prints: with no printer configured the other formats and the
// record listing work, and EPS fails with the spooler's message.
TEST_F(CliTest, OnlyEpsNeedsAPrinter) {
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  std::ofstream(Path("none.conf")) << "# no printers\n";
  const std::string env = "LORVANE_PRINTERS=" + Quote(Path("none.conf"));
  for (const std::string& args : {"-f Wmf " + Quote(a), "-f Emf " + Quote(b), "-f TexWmf " + Quote(b),
                                  "--describe " + Quote(b)}) {
    SCOPED_TRACE(args);
    const RunResult r = Convert(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const RunResult eps = Convert("-f Eps " + Quote(b), env);
  EXPECT_EQ(eps.status, 1);
  EXPECT_EQ(eps.err, "lorvane-convert: Unable to begin to enum printers\n");
  EXPECT_FALSE(Exists("in/blocks.eps"));
}

// Pictures and settings are read from regular files only: a FIFO or a
// device is refused at once instead of blocking or filling memory.
TEST_F(CliTest, OnlyRegularFilesAreRead) {
  const std::string a = CopyExample("plot.emf");
  const std::string fifo = Path("in/pipe.wmf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("settings.fifo").c_str(), 0600), 0);
  const RunResult r = Convert("-f TexWmf " + Quote(fifo) + " /dev/zero " + Quote(a));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fifo + ": Cannot open file \"" + fifo + "\". Not a regular file\n/dev/zero: Cannot open file "
                   "\"/dev/zero\". Not a regular file\n");
  EXPECT_TRUE(Exists("in/plot.tex"));
  const RunResult settings = Convert("-f Wmf " + Quote(a), "LORVANE_SETTINGS=" + Quote(Path("settings.fifo")));
  EXPECT_EQ(settings.status, 0);
  EXPECT_EQ(settings.err, "lorvane-convert: settings not read, defaults used: Cannot open file \"" +
                              Path("settings.fifo") + "\". Not a regular file\n");
}

// A frame with swapped corners is the same frame: the TeX file and the EPS
// get the picture's size; a picture of no size is refused.
TEST_F(CliTest, SwappedFramesAreTakenInOrder) {
  TRealMetafile m(nullptr);
  RecordPicture(m, RECT{0, 0, 5000, 4000}, [](HDC dc) { Rectangle(dc, 10, 10, 60, 50); });
  ASSERT_TRUE(m.SaveToFile(Path("in/fig.emf")));
  std::string bytes = ReadText(Path("in/fig.emf"));
  const auto setFrame = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    const std::int32_t frame[4] = {l, t, r, b};
    std::memcpy(bytes.data() + 24, frame, sizeof frame);
    std::ofstream(Path("in/fig.emf"), std::ios::binary) << bytes;
  };
  setFrame(5000, 4000, 0, 0);
  RunResult r = Convert("-f TexWmf " + Quote(Path("in/fig.emf")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadText(Path("in/fig.tex")).find("natwidth=50mm,natheight=40mm"), std::string::npos)
      << ReadText(Path("in/fig.tex"));
  r = Convert("-f Eps " + Quote(Path("in/fig.emf")));
  EXPECT_EQ(r.status, 0) << r.err;
  int box[4] = {};
  std::sscanf(lorvane::test::CrLfLines(ReadText(Path("in/fig.eps")))[5].c_str(), "%%%%BoundingBox: %d %d %d %d", &box[0],
              &box[1], &box[2], &box[3]);
  EXPECT_GT(box[2], box[0]);
  EXPECT_GT(box[3], box[1]);
  setFrame(3000, 0, 3000, 4000);
  r = Convert("-f Wmf " + Quote(Path("in/fig.emf")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Path("in/fig.emf") + ": \"" + Path("in/fig.emf") + "\": the picture has no size: its width is 0\n");
}

TEST_F(CliTest, ProgressOnlyOnATerminal) {
  if (!HaveTool("script")) GTEST_SKIP() << "no script(1) to give the converter a terminal";
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  const std::string inner = Quote(kConvert) + " -f texwmf " + Quote(a) + " " + Quote(b) + " 2>&1 >/dev/null";
  const std::string cmd = "script -qec " + Quote(inner) + " /dev/null >" + Quote(Path("tty.txt"));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = ReadText(Path("tty.txt"));
  EXPECT_NE(shown.find("[1/2] " + a), std::string::npos) << shown;
  EXPECT_NE(shown.find("[2/2] " + b), std::string::npos) << shown;
}

TEST_F(CliTest, QuotedListsAndOutputDirectory) {
  CopyExample("plot.emf", "a b.emf");
  CopyExample("blocks.wmf");
  const std::string list = "\"" + Path("in/a b.emf") + "\" \"" + Path("in/blocks.wmf") + "\" ";
  // The output folder is made, as mkdir -p makes it.
  const RunResult r = Convert("-f texwmf -o " + Quote(Path("out/deeper")) + " " + Quote(list));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FileNames(folder_ / "out/deeper"),
            (V{"a b.tex", "blocks.tex", "stripd_a b.wmf", "stripd_blocks.wmf"}));
  EXPECT_EQ(InFiles(), (V{"a b.emf", "blocks.wmf"}));
}

TEST_F(CliTest, SettingsOfTheWindowAreTheDefaults) {
  const std::string a = CopyExample("plot.emf");
  Store([](registry::TRegistry& reg) {
    reg.WriteString("OutputFormat", "Eps");
    reg.WriteString("TexWmfCode", "custom \\#fn\r\n\\#wf");
  });
  EXPECT_EQ(Convert(Quote(a)).status, 0);
  EXPECT_TRUE(Exists("in/plot.eps"));
  // The Clipboard page's plain choice is the window's current format.
  Store([](registry::TRegistry& reg) { reg.WriteString("OutputFormatClipboard", "Emf"); });
  fs::remove(Path("in/plot.emf"));
  CopyExample("blocks.wmf");
  EXPECT_EQ(Convert(Quote(Path("in/blocks.wmf"))).status, 0);
  EXPECT_TRUE(Exists("in/blocks.emf"));
  // Options win; the stored template is used.
  EXPECT_EQ(Convert("--format TexWmf " + Quote(Path("in/blocks.wmf"))).status, 0);
  EXPECT_EQ(ReadText(Path("in/blocks.tex")), "custom stripd_blocks\r\n90\r\n");
  // A template file wins over the stored one.
  std::ofstream(Path("t.tex")) << "from file \\#hf\n";
  EXPECT_EQ(Convert("-f TexWmf -t " + Quote(Path("t.tex")) + " " + Quote(Path("in/blocks.wmf"))).status, 0);
  EXPECT_EQ(ReadText(Path("in/blocks.tex")), "from file 40\r\n");
  // TexPdf has its own stored template; a template file is for it too.
  Store([](registry::TRegistry& reg) { reg.WriteString("TexPdfCode", "pdf \\#fn"); });
  EXPECT_EQ(Convert("-f texpdf " + Quote(Path("in/blocks.wmf"))).status, 0);
  EXPECT_EQ(ReadText(Path("in/blocks.tex")), "pdf stripd_blocks\r\n");
  EXPECT_EQ(Convert("-f TEXPDF -t " + Quote(Path("t.tex")) + " " + Quote(Path("in/blocks.wmf"))).status, 0);
  EXPECT_EQ(ReadText(Path("in/blocks.tex")), "from file 40\r\n");
}

TEST_F(CliTest, HelpListsEveryFormatAndOption) {
  const RunResult r = Convert("--help");
  for (const char* word : {"TexEpic, Pdf, TexPdf, Svg", "or Png", "--jobs N", "--resolution DPI", "--template",
                           "stripd_NAME.pdf"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(CliTest, PngResolution) {
  const std::string a = CopyExample("plot.emf");  // 100 x 70 mm
  const auto size = [&](const std::string& options) {
    EXPECT_EQ(Convert("-f png " + options + " " + Quote(a)).status, 0);
    const std::string png = ReadText(Path("in/plot.png"));
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t((unsigned char)png[at]) << 24) | (std::uint32_t((unsigned char)png[at + 1]) << 16) |
             (std::uint32_t((unsigned char)png[at + 2]) << 8) | (unsigned char)png[at + 3];
    };
    return png.size() > 24 ? std::pair{be32(16), be32(20)} : std::pair{0u, 0u};
  };
  EXPECT_EQ(size(""), (std::pair{591u, 414u}));  // 150 dpi
  EXPECT_EQ(size("--resolution 254"), (std::pair{1000u, 700u}));
  EXPECT_EQ(size("-r72"), (std::pair{284u, 199u}));
}

TEST_F(CliTest, BadInputLeavesNoPartialOutput) {
  std::ofstream(Path("in/bad.emf")) << "EMF? no, just some text that is no metafile at all";
  for (const char* format : {"Pdf", "TexPdf", "Svg", "Png"}) {
    SCOPED_TRACE(format);
    const RunResult r = Convert(std::string("-f ") + format + " " + Quote(Path("in/bad.emf")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(Path("in/bad.emf") + ": not a picture", 0), 0u) << r.err;
    EXPECT_EQ(InFiles(), V{"bad.emf"});
  }
}

TEST_F(CliTest, StoredAndChosenPrinters) {
  std::ofstream(Path("printers.conf")) << "[First]\nresolution = 300\npaper = a4\ndefault = yes\n"
                                          "[Offset]\nresolution = 300\npaper = a4\noffset = 300,300\n";
  const std::string a = CopyExample("plot.emf");
  const auto llx = [&] {
    int x = -1, y, r, t;
    std::sscanf(lorvane::test::CrLfLines(ReadText(Path("in/plot.eps")))[5].c_str(), "%%%%BoundingBox: %d %d %d %d",
                &x, &y, &r, &t);
    return x;
  };
  ASSERT_EQ(Convert("-f eps " + Quote(a)).status, 0);
  EXPECT_EQ(llx(), 0);
  Store([](registry::TRegistry& reg) { reg.WriteString("PrinterDriver", "Offset"); });
  ASSERT_EQ(Convert("-f eps " + Quote(a)).status, 0);
  EXPECT_NEAR(llx(), 72, 1);  // 300 device units in, at 300 dpi
  ASSERT_EQ(Convert("-f eps --printer First " + Quote(a)).status, 0);
  EXPECT_EQ(llx(), 0);
}

// A batch's files all print with the printers configured as it starts: the
// configuration is opened once, not at every step of every file's printing.
TEST_F(CliTest, ABatchReadsThePrintersConfigurationOnce) {
  if (!HaveTool("strace") || std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strace that may trace here";
  const std::string config = Path("printers.conf");
  std::ofstream(config) << "[Only]\nresolution = 300\n";
  const std::string files = Quote(CopyExample("plot.emf")) + " " + Quote(CopyExample("plot.emf", "second.emf")) +
                            " " + Quote(CopyExample("plot.emf", "third.emf"));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string trace = Path("trace");
    // A leak check cannot run under ptrace: sanitizer builds leave it out here.
    const RunResult r = Convert("-f eps --jobs " + std::string(jobs) + " " + files,
                                "LORVANE_PRINTERS=" + Quote(config) + " ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"" +
                                    " strace -f -e trace=openat -o " + Quote(trace));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(InFiles(), (V{"plot.emf", "plot.eps", "second.emf", "second.eps", "third.emf", "third.eps"}));
    int opens = 0;
    for (const std::string& line : Lines(ReadText(trace))) opens += line.find(config) != std::string::npos;
    EXPECT_EQ(opens, 1);
  }
}

TEST_F(CliTest, AnEpsThatCannotBeWrittenWholeLeavesTheEarlierOne) {
  // A file size limit stops the EPS part-way: the message names the file and
  // the reason, the earlier EPS stays, and nothing is left beside it.
  TRealMetafile picture(nullptr);
  RecordPicture(picture, RECT{0, 0, 4000, 4000}, [](HDC dc) {
    for (int i = 0; i < 2000; ++i) Rectangle(dc, i % 97, i % 89, 10 + i % 101, 10 + i % 103);
  });
  ASSERT_TRUE(picture.SaveToFile(Path("in/shapes.emf")));
  fs::create_directories(Path("out"));
  std::ofstream(Path("out/shapes.eps")) << "earlier picture";
  const std::string convert = Quote(kConvert) + " --format Eps --output-dir " + Quote(Path("out")) + " " +
                              Quote(Path("in/shapes.emf"));
  const int status = std::system(("bash -c " + Quote("trap '' XFSZ; ulimit -f 16; exec " + convert) + " 2>" +
                                  Quote(Path("stderr")))
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadText(Path("stderr")).find("Cannot write file \"" + Path("out/shapes.eps") + "\". File too large"),
            std::string::npos)
      << ReadText(Path("stderr"));
  EXPECT_EQ(ReadText(Path("out/shapes.eps")), "earlier picture");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1);
}

// With one job a file is finished while the next is drawn: a write that
// fails there is still its own input's error, in input order, and the files
// after it are written.
TEST_F(CliTest, AWriteThatFailsBehindIsItsOwnInputsError) {
  const std::string a = CopyExample("plot.emf", "a.emf"), b = CopyExample("blocks.wmf", "b.wmf"),
                    c = CopyExample("plot.emf", "c.emf");
  std::ofstream(Path("in/a.tex")) << "earlier tex";
  // 512 bytes: b's files fit, a's and c's stripped pictures do not.
  const std::string cmd = "trap '' XFSZ; ulimit -f 1; " + Quote(kConvert) + " -j 1 -f TexWmf " + Quote(a) + " " +
                          Quote(b) + " " + Quote(c) + " 2>" + Quote(Path("stderr"));
  const int raw = std::system(("sh -c " + Quote(cmd)).c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_EQ(ReadText(Path("stderr")), a + ": Cannot write file \"" + Path("in/stripd_a.wmf") + "\". File too large\n" +
                                          c + ": Cannot write file \"" + Path("in/stripd_c.wmf") + "\". File too large\n");
  EXPECT_EQ(ReadText(Path("in/a.tex")), "earlier tex");
  EXPECT_EQ(InFiles(), (V{"a.emf", "a.tex", "b.tex", "b.wmf", "c.emf", "stripd_b.wmf"}));
}

TEST_F(CliTest, FontMatchesKeptAcrossRunsFollowTheFontsInstalled) {
  // A fontconfig of one font folder; the runs keep their matches in a cache
  // folder of their own. Swapping the folder's font must reach the next run.
  const fs::path serif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
  const fs::path sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(serif) || !fs::exists(sans)) GTEST_SKIP() << "needs the Liberation and DejaVu fonts";
  fs::create_directories(Path("fonts/truetype"));
  fs::copy_file(serif, Path("fonts/truetype/a.ttf"));
  WriteFontsConf();
  TRealMetafile picture(nullptr);
  RecordPicture(picture, RECT{0, 0, 4000, 1000}, [](HDC dc) { DrawText(dc, "Arial", 10, 10, "Labels"); });
  ASSERT_TRUE(picture.SaveToFile(Path("in/text.emf")));

  env_.Set("FONTCONFIG_FILE", Path("fonts.conf"));
  env_.Set("XDG_CACHE_HOME", Path("xdg"));
  auto family = [&] {
    EXPECT_EQ(Convert("--format Eps --output-dir " + Quote(Path("out")) + " " + Quote(Path("in/text.emf"))).status, 0);
    const std::string eps = ReadText(Path("out/text.eps"));
    const std::size_t at = eps.find("/FamilyName (");
    return at == std::string::npos ? std::string() : eps.substr(at + 13, eps.find(')', at) - at - 13);
  };
  fs::create_directories(Path("out"));
  EXPECT_EQ(family(), "Liberation Serif");
  EXPECT_TRUE(Exists("xdg/lorvane/font-matches-lorvane-convert"));
  EXPECT_EQ(family(), "Liberation Serif");  // from the stored match
  fs::remove(Path("fonts/truetype/a.ttf"));
  fs::copy_file(sans, Path("fonts/truetype/b.ttf"));
  EXPECT_EQ(family(), "DejaVu Sans");
  fs::remove(Path("fonts/truetype/b.ttf"));
  fs::copy_file(serif, Path("fonts/truetype/c.ttf"));
  EXPECT_EQ(family(), "Liberation Serif");
}

TEST_F(CliTest, FacesKeptAcrossRunsDrawTextWithoutReadingTheFontAgain) {
  // A fontconfig of one font folder, as above. A run keeps what it read of
  // the face; the next run draws from that alone, which shows once the
  // font's bytes are gone under an unchanged name, size and time.
  const fs::path serif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
  if (!fs::exists(serif)) GTEST_SKIP() << "needs the Liberation fonts";
  const std::string font = Path("fonts/truetype/a.ttf");
  fs::create_directories(Path("fonts/truetype"));
  fs::copy_file(serif, font);
  WriteFontsConf();
  for (const auto& [name, text] : {std::pair{"short", "Labels"}, std::pair{"long", "Labels, with more to say"}}) {
    TRealMetafile picture(nullptr);
    RecordPicture(picture, RECT{0, 0, 8000, 1000}, [text = text](HDC dc) { DrawText(dc, "Arial", 10, 10, text); });
    ASSERT_TRUE(picture.SaveToFile(Path(std::string("in/") + name + ".emf")));
  }
  env_.Set("FONTCONFIG_FILE", Path("fonts.conf"));
  env_.Set("XDG_CACHE_HOME", Path("xdg"));
  fs::create_directories(Path("out"));
  // The EPS without the lines that name the file and the time.
  auto eps = [&](const std::string& name) {
    EXPECT_EQ(Convert("--format Eps --output-dir " + Quote(Path("out")) + " " + Quote(Path("in/" + name + ".emf"))).status, 0);
    return std::regex_replace(ReadText(Path("out/" + name + ".eps")), std::regex("%%(Title|CreationDate):[^\n]*\n"), "");
  };
  auto setTime = [&](int seconds) {
    const timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, font.c_str(), times, 0), 0);
  };
  setTime(0);
  const std::string shortEps = eps("short");
  ASSERT_NE(shortEps.find("/FamilyName (Liberation Serif)"), std::string::npos);
  EXPECT_EQ(eps("short"), shortEps);
  setTime(1);  // the kept face is stale: read again, and kept again
  EXPECT_EQ(eps("short"), shortEps);
  const std::string longEps = eps("long");  // more glyphs learned
  {
    const auto size = fs::file_size(font);
    std::ofstream(font, std::ios::binary | std::ios::in | std::ios::out) << std::string(size, '\0');
  }
  setTime(1);
  EXPECT_EQ(eps("short"), shortEps);
  EXPECT_EQ(eps("long"), longEps);
  setTime(2);  // now the font's own bytes count: there is no face to draw with
  EXPECT_EQ(eps("short").find("/FamilyName (Liberation Serif)"), std::string::npos);
}

TEST_F(CliTest, DescribeListsOneRecordALine) {
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  RunResult r = Convert("--describe " + Quote(a));
  EXPECT_EQ(r.status, 0) << r.err;
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  ASSERT_TRUE(m.LoadFromFile(a));
  vcl::TStringList lines;
  engine.ListRecords(&m, &lines);
  EXPECT_EQ(r.out, lines.Text().empty() ? "" : std::regex_replace(lines.Text(), std::regex("\r\n"), "\n"));
  EXPECT_EQ(r.out.rfind("WMF-HEADER. ", 0), 0u);
  EXPECT_EQ(InFiles(), (V{"blocks.wmf", "plot.emf"}));  // nothing written
  r = Convert("--describe " + Quote(a) + " " + Quote(b));
  EXPECT_NE(r.out.find("==> " + b + " <==\n"), std::string::npos);
}

// Ink of a binary PGM image (comments allowed in its header) in a rectangle
// given in fractions of its size; -1 when the image cannot be read.
double Ink(const std::string& pgm, double x0, double y0, double x1, double y1) {
  std::istringstream in(pgm);
  std::string magic;
  in >> magic;
  std::vector<int> numbers;
  while (numbers.size() < 3 && in) {
    in >> std::ws;
    if (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      continue;
    }
    int n = 0;
    in >> n;
    numbers.push_back(n);
  }
  if (magic != "P5" || numbers.size() != 3) return -1;
  const int w = numbers[0], h = numbers[1];
  const std::size_t start = std::size_t(in.tellg()) + 1;
  if (pgm.size() < start + std::size_t(w) * h) return -1;
  double ink = 0;
  int n = 0;
  for (int y = int(y0 * h); y < int(y1 * h); ++y)
    for (int x = int(x0 * w); x < int(x1 * w); ++x, ++n) ink += 255 - (unsigned char)pgm[start + y * w + x];
  return n ? ink / n : 0;
}

TEST_F(CliTest, EpsShowsThePictureWithoutItsLatexText) {
  if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
  // 80 x 40 mm: plain text top left, LaTeX text bottom left, a black box right.
  TRealMetafile m(nullptr);
  RecordPicture(m, RECT{0, 0, 8000, 4000}, [](HDC dc) {
    DrawText(dc, "Liberation Sans", 10, 10, "Plain text", 24);
    DrawText(dc, "LaTeX", 10, 90, "MMMMMMMM\\#.", 24);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Rectangle(dc, 200, 20, 290, 130);
  });
  ASSERT_TRUE(m.SaveToFile(Path("in/fig.emf")));
  ASSERT_EQ(Convert("-f eps " + Quote(Path("in/fig.emf"))).status, 0);
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=pgmraw -sOutputFile=" +
                          Quote(Path("fig.pgm")) + " " + Quote(Path("in/fig.eps"));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string pgm = ReadText(Path("fig.pgm"));
  EXPECT_GT(Ink(pgm, 0.02, 0.05, 0.45, 0.25), 10) << "the plain text is drawn";
  EXPECT_LT(Ink(pgm, 0.02, 0.55, 0.6, 0.9), 0.5) << "the LaTeX text is not";
  EXPECT_GT(Ink(pgm, 0.7, 0.2, 0.9, 0.7), 200) << "the box is drawn";
}

TEST_F(CliTest, LatexTypesetsTheLabelsOverTheEps) {
  if (!HaveTool("latex") || !HaveTool("dvips")) GTEST_SKIP() << "latex or dvips not installed";
  fs::create_directories(Path("doc"));
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  const std::string doc = Quote(Path("doc"));
  ASSERT_EQ(Convert("-f TexWmf -t " + Quote((kExamples / "eps-figure.tex").string()) + " -o " + doc + " " +
                    Quote(a) + " " + Quote(b)).status, 0);
  ASSERT_EQ(Convert("-f Eps -o " + doc + " " + Quote(Path("doc/stripd_plot.wmf")) + " " +
                    Quote(Path("doc/stripd_blocks.wmf"))).status, 0);
  fs::copy_file(kExamples / "examples.tex", Path("doc/examples.tex"));
  const std::string cmd = "cd " + doc + " && latex -interaction=nonstopmode -halt-on-error examples.tex >latex.log 2>&1"
                          " && dvips -q -o examples.ps examples.dvi";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(Path("doc/latex.log"));
  const std::string tex = ReadText(Path("doc/plot.tex"));
  EXPECT_NE(tex.find("\\put(0,0){\\includegraphics[width=100mm,height=70mm]{stripd_plot.eps}}"), std::string::npos)
      << tex;
  EXPECT_NE(tex.find("{\\makebox(0,0){$A$}}"), std::string::npos) << tex;
  EXPECT_GT(fs::file_size(Path("doc/examples.ps")), 1000u);
}

// pdflatex, lualatex and xelatex take TexPdf's files as they are: the
// examples and the corpus's LaTeX pictures, each \input into one document.
TEST_F(CliTest, TexEnginesTypesetTheLabelsOverThePdf) {
  std::vector<std::string> engines;
  for (const char* engine : {"pdflatex", "lualatex", "xelatex"})
    if (HaveTool(engine)) engines.push_back(engine);
  if (engines.empty()) GTEST_SKIP() << "no pdflatex, lualatex or xelatex installed";
  std::vector<std::string> inputs = {CopyExample("plot.emf"), CopyExample("blocks.wmf")};
  // Names unique across extensions: figB.emf and figB.wmf would share their TeX file.
  for (const fs::path& file : lorvane::test::CorpusFiles("latex", {".wmf", ".emf"})) {
    inputs.push_back(Path("in/" + file.stem().string() + "-" + file.extension().string().substr(1) +
                          file.extension().string()));
    fs::copy_file(file, inputs.back());
  }
  fs::create_directories(Path("doc"));
  std::string args;
  for (const std::string& input : inputs) args += " " + Quote(input);
  const RunResult r = Convert("-f TexPdf -o " + Quote(Path("doc")) + args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc = "\\documentclass{article}\n\\usepackage{graphicx}\n\\begin{document}\n";
  for (const std::string& input : inputs) doc += "\\noindent\\input{" + fs::path(input).stem().string() + ".tex}\n\n";
  std::ofstream(Path("doc/doc.tex")) << doc << "\\end{document}\n";
  for (const std::string& engine : engines) {
    SCOPED_TRACE(engine);
    const std::string cmd = "cd " + Quote(Path("doc")) + " && " + engine + " -interaction=nonstopmode -halt-on-error " +
                            "-jobname=doc-" + engine + " doc.tex >" + engine + ".log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(Path("doc/" + engine + ".log"));
    if (!HaveTool("pdftotext")) continue;
    const std::string pdf = Path("doc/doc-" + engine + ".pdf");
    ASSERT_EQ(std::system(("pdftotext -q " + Quote(pdf) + " " + Quote(Path("doc/text.txt"))).c_str()), 0);
    const std::string text = ReadText(Path("doc/text.txt"));
    EXPECT_NE(text.find("growth"), std::string::npos) << "the picture's own text: " << text;
    EXPECT_NE(text.find("A"), std::string::npos) << "a label typeset by TeX: " << text;
  }
}

// Every picture of the corpus converts to every format that writes files; the
// corrupted ones fail with a message naming them or convert with a warning
// naming them, nothing crashes, and only they are warned of.
TEST_F(CliTest, CorpusConvertsThroughTheCommandLine) {
  LORVANE_REQUIRE_CORPUS();
  for (const char* folder : {"wmf", "emf", "emf-plus", "latex", "drawn", "emf-corrupted"}) {
    SCOPED_TRACE(folder);
    const auto inputs = lorvane::test::CorpusFiles(folder, {".wmf", ".emf"});
    if (inputs.empty()) continue;
    const std::string out = Path(std::string("corpus-") + folder);
    fs::create_directories(out);
    const std::string pattern = Quote((lorvane::test::CorpusDir() / folder).string() + "/*.?mf");
    // PNGs at a low resolution: the corpus has pictures metres wide.
    for (const char* format : {"Eps", "TexWmf", "Pdf", "Svg", "Png -r 20", "TexPdf"}) {
      const RunResult r = Convert(std::string("-f ") + format + " -o " + Quote(out) + " " + pattern);
      ASSERT_NE(r.status, -1) << "crashed";
      if (std::string(folder) != "emf-corrupted") {
        EXPECT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        continue;
      }
      // Corrupted files: each message names a corpus file and says why.
      const std::string dir = (lorvane::test::CorpusDir() / folder).string();
      std::istringstream lines(r.err);
      int warnings = 0;
      for (std::string line; std::getline(lines, line);) {
        const bool warning = line.rfind("lorvane-convert: " + dir, 0) == 0 && line.find(": warning: ") != std::string::npos;
        warnings += warning;
        EXPECT_TRUE(warning || (line.find(dir) == 0 && line.find(": ") != std::string::npos)) << line;
      }
      EXPECT_GT(warnings, 0);
    }
  }
}

}  // namespace
