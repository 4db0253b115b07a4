// lorvane-convert end to end: options, formats, batches with bad files, the
// settings it shares with the window, the record listing, the EPS as
// Ghostscript draws it, LaTeX over the EPS, and the whole corpus.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "platform/registry/registry.h"
#include "support/corpus.h"

namespace {

namespace fs = std::filesystem;
using lorvane::test::DrawText;
using lorvane::test::ReadText;
using lorvane::test::RecordPicture;
using V = std::vector<std::string>;

const std::string kConvert = std::string(LORVANE_BINARY_DIR) + "/src/lorvane-convert";
const fs::path kExamples = fs::path(LORVANE_SOURCE_DIR) / "examples";

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out, err;
};

class CliTest : public lorvane::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (const char* old = getenv("LORVANE_SETTINGS")) oldSettings_ = old;
    settings_ = Path("settings.ini");
    setenv("LORVANE_SETTINGS", settings_.c_str(), 1);
    fs::create_directories(Path("in"));
  }
  void TearDown() override {
    if (oldSettings_.empty()) unsetenv("LORVANE_SETTINGS");
    else setenv("LORVANE_SETTINGS", oldSettings_.c_str(), 1);
    EngineTest::TearDown();
  }
  // Runs the converter with arguments already quoted for the shell.
  RunResult Convert(const std::string& args) {
    const std::string cmd = Quote(kConvert) + " " + args + " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr")) +
                            " </dev/null";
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
  V InFiles() const {
    V names;
    for (const auto& e : fs::directory_iterator(dir_ / "in")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Store(const std::function<void(registry::TRegistry&)>& write) {
    registry::TRegistry reg(settings_);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tamsel\\Lorvane", true));
    write(reg);
  }
  std::string settings_, oldSettings_;
};

TEST_F(CliTest, UsageAndExitStatus) {
  RunResult r = Convert("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: lorvane-convert [options] FILE|PATTERN..."), std::string::npos);
  r = Convert("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("lorvane-convert ", 0), 0u);
  for (const char* bad : {"", "--bogus x.wmf", "--format Pdf x.wmf", "--format", "--printer 'No Such' x.wmf",
                          "--output-dir /no/such/dir x.wmf", "--jobs 0 x.wmf", "-jmany x.wmf"}) {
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
  };
  const Case cases[] = {
      {"Wmf", {"blocks.wmf", "plot.wmf"}},  // blocks.wmf is rewritten in place
      {"emf", {"blocks.emf", "plot.emf"}},
      {"EPS", {"blocks.eps", "plot.eps"}},
      {"texwmf", {"blocks.tex", "plot.tex", "stripd_blocks.wmf", "stripd_plot.wmf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(Path("in"));
    fs::create_directories(Path("in"));
    const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
    const RunResult r = Convert(std::string("--format ") + c.format + " " + Quote(a) + " " + Quote(b));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no terminal: no progress lines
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

TEST_F(CliTest, APictureWithOnlyGdiPlusDrawingIsReportedAsNotDrawn) {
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
  const RunResult r = Convert("-f eps " + Quote(Path("in/dual.emf")) + " " + Quote(Path("in/plus.emf")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find(Path("in/dual.emf")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Path("in/plus.emf") + ": holds only GDI+ (EMF+) drawing"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("in/dual.eps"));
  EXPECT_TRUE(Exists("in/plus.eps"));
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

TEST_F(CliTest, ProgressOnlyOnATerminal) {
  if (!HaveTool("script")) GTEST_SKIP() << "no script(1) to give the converter a terminal";
  const std::string a = CopyExample("plot.emf"), b = CopyExample("blocks.wmf");
  const std::string inner = Quote(kConvert) + " -f wmf " + Quote(a) + " " + Quote(b) + " 2>&1 >/dev/null";
  const std::string cmd = "script -qec " + Quote(inner) + " /dev/null >" + Quote(Path("tty.txt"));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = ReadText(Path("tty.txt"));
  EXPECT_NE(shown.find("[1/2] " + a), std::string::npos) << shown;
  EXPECT_NE(shown.find("[2/2] " + b), std::string::npos) << shown;
}

TEST_F(CliTest, QuotedListsAndOutputDirectory) {
  CopyExample("plot.emf", "a b.emf");
  CopyExample("blocks.wmf");
  fs::create_directories(Path("out"));
  const std::string list = "\"" + Path("in/a b.emf") + "\" \"" + Path("in/blocks.wmf") + "\" ";
  const RunResult r = Convert("-f texwmf -o " + Quote(Path("out")) + " " + Quote(list));
  EXPECT_EQ(r.status, 0) << r.err;
  V out;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (V{"a b.tex", "blocks.tex", "stripd_a b.wmf", "stripd_blocks.wmf"}));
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

TEST_F(CliTest, FontMatchesKeptAcrossRunsFollowTheFontsInstalled) {
  // A fontconfig of one font folder; the runs keep their matches in a cache
  // folder of their own. Swapping the folder's font must reach the next run.
  const fs::path serif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
  const fs::path sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(serif) || !fs::exists(sans)) GTEST_SKIP() << "needs the Liberation and DejaVu fonts";
  fs::create_directories(Path("fonts/truetype"));
  fs::copy_file(serif, Path("fonts/truetype/a.ttf"));
  std::ofstream(Path("fonts.conf")) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << Path("fonts")
                                    << "</dir>\n  <cachedir>" << Path("fccache") << "</cachedir>\n</fontconfig>\n";
  TRealMetafile picture(nullptr);
  RecordPicture(picture, RECT{0, 0, 4000, 1000}, [](HDC dc) { DrawText(dc, "Arial", 10, 10, "Labels"); });
  ASSERT_TRUE(picture.SaveToFile(Path("in/text.emf")));

  setenv("FONTCONFIG_FILE", Path("fonts.conf").c_str(), 1);
  const std::string oldCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  setenv("XDG_CACHE_HOME", Path("xdg").c_str(), 1);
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
  unsetenv("FONTCONFIG_FILE");
  if (oldCache.empty()) unsetenv("XDG_CACHE_HOME");
  else setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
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

// Every picture of the corpus converts to EPS and TeX/WMF; the corrupted
// ones fail with a message naming them, and nothing crashes.
TEST_F(CliTest, CorpusConvertsThroughTheCommandLine) {
  LORVANE_REQUIRE_CORPUS();
  for (const char* folder : {"wmf", "emf", "emf-plus", "latex", "drawn", "emf-corrupted"}) {
    SCOPED_TRACE(folder);
    const auto inputs = lorvane::test::CorpusFiles(folder, {".wmf", ".emf"});
    if (inputs.empty()) continue;
    const std::string out = Path(std::string("corpus-") + folder);
    fs::create_directories(out);
    const std::string pattern = Quote((lorvane::test::CorpusDir() / folder).string() + "/*.?mf");
    for (const char* format : {"Eps", "TexWmf"}) {
      const RunResult r = Convert(std::string("-f ") + format + " -o " + Quote(out) + " " + pattern);
      ASSERT_NE(r.status, -1) << "crashed";
      if (std::string(folder) != "emf-corrupted") {
        EXPECT_EQ(r.status, 0) << format << ": " << r.err;
        continue;
      }
      // Corrupted files: each message names a corpus file and says why.
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find((lorvane::test::CorpusDir() / folder).string()) == 0 && line.find(": ") != std::string::npos)
            << line;
    }
  }
}

}  // namespace
