// The EPS generator on the spooler: printer list and default printer, the
// print job into a file, the bounding box and the EPS rewriting rules.
#include "utils/EpsGen.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/test_folder.h"
#include "support/test_printers.h"

namespace {

namespace fs = std::filesystem;

using lorvane::test::FileNames;
using lorvane::test::ReadText;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A printed file through the rewriter, 64 KiB at a time as the spooler hands
// over the printed bytes; like the EPS output, the file is replaced only when
// the EPS is complete.
void RewriteFile(const std::string& fileName, const EpsBoundingBox& box) {
  vcl::TFileStream in(fileName, vcl::TFileStream::fmOpenRead);
  vcl::TSafeFileStream out(fileName);
  TEpsRewriter rewriter(out, box);
  std::vector<char> buffer(std::size_t(1) << 16);
  for (std::int64_t n; (n = in.Read(buffer.data(), std::int64_t(buffer.size()))) > 0;)
    rewriter.Put(buffer.data(), std::size_t(n));
  rewriter.Finish();
  out.Commit();
}

// Each test gets its own printers configuration and output folder.
class EpsGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePrinters(
        "[Letter300]\ndriver = postscript\nresolution = 300\npaper = letter\noffset = 75,75\ndefault = yes\n"
        "[Plain Text]\ndriver = text\n");
  }
  void UsePrinters(const char* config) { lorvane::test::UsePrinters(env_, folder_.Path(), config); }
  std::string Out(const std::string& name) const { return folder_.Sub(name); }
  void WriteLines(const std::string& name, const std::vector<std::string>& lines, const char* eol = "\n") {
    std::ofstream out(Out(name), std::ios::binary);
    for (const auto& l : lines) out << l << eol;
  }
  // The files written, without the printers' configuration.
  std::vector<std::string> Names() const { return FileNames(folder_.Path(), {"printers.conf"}); }

  const lorvane::test::TestFolder folder_;
  lorvane::test::ScopedEnv env_;
};

TEST_F(EpsGenTest, ListsEveryLocalPrinterInTheSpoolersOrder) {
  UsePrinters("[Zeta PS]\n[Alpha]\ndriver = text\n[Mid]\n");
  TEpsGenerator gen(nullptr);
  const vcl::TStringList& list = gen.GetPrinterList();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "Zeta PS");
  EXPECT_EQ(list[1], "Alpha");  // not PostScript, listed all the same
  EXPECT_EQ(list[2], "Mid");
  EXPECT_EQ(gen.GetPrinterIndex(), 0);
  EXPECT_EQ(static_cast<TEpsPrinterDevice*>(list.Objects(2))->Name, "Mid");
}

TEST_F(EpsGenTest, NoPrintersFailsTheConstructor) {
  UsePrinters("; a spooler without printers\n");
  try {
    TEpsGenerator gen(nullptr);
    FAIL() << "constructed without printers";
  } catch (const vcl::EPrinter& e) {
    EXPECT_STREQ(e.what(), "Unable to begin to enum printers");
  }
}

TEST_F(EpsGenTest, DefaultPrinterIsMatchedCaseSensitively) {
  UsePrinters("[laser]\n[Laser]\ndefault = yes\n[LASER]\n");
  TEpsGenerator gen(nullptr);
  gen.SetPrinterIndex(-1);
  TEpsPrinterDevice* device = gen.GetPrinterDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device, gen.GetPrinterList().Objects(1));
  gen.SetPrinterIndex(2);
  EXPECT_EQ(gen.GetPrinterDevice()->Name, "LASER");
}

TEST_F(EpsGenTest, BoundingBoxOfTheDrawnRectangleOnTheSheet) {
  TEpsGenerator gen(nullptr);
  gen.SetFileName(Out("box.eps"));
  gen.BeginDocument();
  ASSERT_NE(gen.GetCanvas(), nullptr);
  gen.FinishEps(RECT{0, 0, 1200, 600});
  EXPECT_EQ(gen.GetCanvas(), nullptr);
  const std::string text = ReadText(Out("box.eps"));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(lines[5], "%%BoundingBox: 18 630 306 774");
  EXPECT_EQ(lines[6], "%%HiResBoundingBox: 18 630 306 774");
  for (std::size_t i = 22; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("%%BeginSetup", 0), 0u) << i;
  // Every line ends in CR LF.
  std::size_t lf = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ++lf;
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  EXPECT_EQ(lf, lines.size());
  // The job is over: ending again does nothing and keeps the file.
  EXPECT_FALSE(gen.EndDocument());
  EXPECT_TRUE(fs::exists(Out("box.eps")));
}

// Only the finished EPS is ever in the folder.
TEST_F(EpsGenTest, FailuresAndWhatTheyLeave) {
  TEpsGenerator gen(nullptr);
  EXPECT_FALSE(gen.EndDocument());
  try {
    gen.FinishEps(RECT{0, 0, 10, 10});
    FAIL();
  } catch (const vcl::EPrinter& e) {
    EXPECT_STREQ(e.what(), "Failed to generate a document");
  }
  // A file that cannot be written: the message names it and says why.
  gen.SetFileName(Out("no/such/dir/x.eps"));
  try {
    gen.BeginDocument();
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + Out("no/such/dir/x.eps") + "\". No such file or directory");
  }
  EXPECT_EQ(gen.GetCanvas(), nullptr);
  // A printer that writes no PostScript: an earlier EPS stays as it was, and
  // nothing is left beside it.
  std::ofstream(Out("text.eps"), std::ios::binary) << "earlier picture";
  gen.SetPrinterIndex(1);
  gen.SetFileName(Out("text.eps"));
  gen.BeginDocument();
  try {
    gen.FinishEps(RECT{0, 0, 10, 10});
    FAIL();
  } catch (const vcl::EPrinter& e) {
    EXPECT_STREQ(e.what(), "Not a postscript file!");
  }
  EXPECT_EQ(ReadText(Out("text.eps")), "earlier picture");
  EXPECT_EQ(Names(), std::vector<std::string>{"text.eps"});
  // Without an earlier file there is none afterwards.
  gen.SetFileName(Out("none.eps"));
  gen.BeginDocument();
  EXPECT_THROW(gen.FinishEps(RECT{0, 0, 10, 10}), vcl::EPrinter);
  EXPECT_FALSE(fs::exists(Out("none.eps")));
}

// The disk fills (a file-size limit in a child process) while a large page is
// written: the EPS fails naming itself and the reason, and the earlier file
// stays as it was.
TEST_F(EpsGenTest, ADiskThatFillsWhileAPageIsWrittenGivesNoEps) {
  std::ofstream(Out("big.eps"), std::ios::binary) << "earlier picture";
  const std::optional<int> code = lorvane::test::ExitCodeUnderFileSizeLimit(1 << 20, [&] {
    TEpsGenerator gen(nullptr);
    gen.SetFileName(Out("big.eps"));
    gen.BeginDocument();
    HDC dc = gen.GetCanvas()->Handle();
    for (int i = 0; i < 100000; ++i) Rectangle(dc, i % 997, i % 991, i % 997 + 3 + i % 89, i % 991 + 5);
    try {
      gen.FinishEps(RECT{0, 0, 1100, 1100});
    } catch (const vcl::EWriteError& e) {
      return e.Message() == "Cannot write file \"" + Out("big.eps") + "\". File too large" ? 3 : 4;
    }
    return 0;
  });
  ASSERT_TRUE(code) << "the child did not exit";
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(ReadText(Out("big.eps")), "earlier picture");
  EXPECT_EQ(Names(), std::vector<std::string>{"big.eps"});
}

TEST_F(EpsGenTest, NamesNearTheLimitAndLinksAreWrittenInPlace) {
  TEpsGenerator gen(nullptr);
  // A name of 250 bytes: the longest a folder entry takes is 255.
  const std::string longName = std::string(246, 'n') + ".eps";
  gen.SetFileName(Out(longName));
  gen.BeginDocument();
  gen.FinishEps(RECT{0, 0, 100, 100});
  EXPECT_EQ(Lines(ReadText(Out(longName))).at(0), "%!PS-Adobe-3.0 EPSF-3.0");
  // A link keeps pointing at the file it named, which now holds the EPS.
  std::ofstream(Out("real.eps"), std::ios::binary) << "old";
  fs::create_symlink("real.eps", Out("link.eps"));
  gen.SetFileName(Out("link.eps"));
  gen.BeginDocument();
  gen.FinishEps(RECT{0, 0, 100, 100});
  EXPECT_TRUE(fs::is_symlink(Out("link.eps")));
  EXPECT_EQ(fs::read_symlink(Out("link.eps")), "real.eps");
  EXPECT_EQ(Lines(ReadText(Out("real.eps"))).at(0), "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.eps", longName, "real.eps"}));
}

TEST_F(EpsGenTest, ChangingThePrinterDiscardsTheOpenDocument) {
  std::ofstream(Out("open.eps"), std::ios::binary) << "earlier picture";
  TEpsGenerator gen(nullptr);
  gen.SetFileName(Out("open.eps"));
  gen.BeginDocument();
  gen.SetPrinterIndex(0);
  EXPECT_EQ(ReadText(Out("open.eps")), "earlier picture");
  EXPECT_EQ(gen.GetCanvas(), nullptr);
  gen.BeginDocument();
  {
    TEpsGenerator other(nullptr);  // an unrelated generator's end does not touch it
  }
  gen.FinishEps(RECT{0, 0, 10, 10});
  EXPECT_EQ(Lines(ReadText(Out("open.eps"))).at(0), "%!PS-Adobe-3.0 EPSF-3.0");
}

TEST_F(EpsGenTest, DestroyingTheGeneratorLeavesNoUnfinishedFile) {
  {
    TEpsGenerator gen(nullptr);
    gen.SetFileName(Out("left.eps"));
    gen.BeginDocument();
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(EpsGenTest, BoxIsRoundedOutwardAroundItsExactValues) {
  struct Case {
    const char* name;
    RECT rect;  // device units of the printable area
    int offset, sheetHeight, dpi;
    EpsBoundingBox expected;
  };
  const Case cases[] = {
      {"whole points stay", {0, 0, 1200, 600}, 75, 3300, 300, {18, 630, 306, 774, 18, 630, 306, 774}},
      {"ends mid-point: next point up", {0, 0, 1201, 601}, 75, 3300, 300,
       {18, 629, 307, 774, 18, 629.76, 306.24, 774}},
      {"starts mid-point: point below", {1, 1, 1200, 600}, 75, 3300, 300,
       {18, 630, 306, 774, 18.24, 630, 306, 773.76}},
      {"corners given swapped", {1200, 600, 0, 0}, 75, 3300, 300, {18, 630, 306, 774, 18, 630, 306, 774}},
      {"left of the sheet", {-101, 0, 10, 10}, 0, 600, 600, {-13, 70, 2, 72, -12.12, 70.8, 1.2, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EpsBoundingBox box =
        EpsBoundingBox::OfPrintedRect(c.rect, c.offset, c.offset, c.sheetHeight, c.dpi, c.dpi);
    EXPECT_EQ((std::array{box.llx, box.lly, box.urx, box.ury}),
              (std::array{c.expected.llx, c.expected.lly, c.expected.urx, c.expected.ury}));
    EXPECT_NEAR(box.exactLlx, c.expected.exactLlx, 1e-9);
    EXPECT_NEAR(box.exactLly, c.expected.exactLly, 1e-9);
    EXPECT_NEAR(box.exactUrx, c.expected.exactUrx, 1e-9);
    EXPECT_NEAR(box.exactUry, c.expected.exactUry, 1e-9);
  }
  // Through a print job: the box line and the exact one below it.
  TEpsGenerator gen(nullptr);
  gen.SetFileName(Out("mid.eps"));
  gen.BeginDocument();
  gen.FinishEps(RECT{0, 0, 1201, 601});
  const std::vector<std::string> lines = Lines(ReadText(Out("mid.eps")));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[5], "%%BoundingBox: 18 629 307 774");
  EXPECT_EQ(lines[6], "%%HiResBoundingBox: 18 629.76 306.24 774");
}

// Driver output of 30 lines with the given lines put in at their numbers.
std::vector<std::string> Printed(std::initializer_list<std::pair<int, std::string>> at) {
  std::vector<std::string> lines(30);
  lines[0] = "%!PS-Adobe-3.0";
  lines[5] = "%%BoundingBox: 0 0 612 792";
  for (int i = 1; i < 30; ++i)
    if (lines[i].empty()) lines[i] = "% line " + std::to_string(i);
  for (const auto& [n, text] : at) lines[n] = text;
  return lines;
}

TEST_F(EpsGenTest, SetupSectionRemovalRules) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<int> removed;  // line numbers of the input that must be gone
  };
  const Case cases[] = {
      {"section from line 22", Printed({{23, "%%BeginSetup"}, {24, "x"}, {25, "%%EndSetup"}}), {23, 24, 25}},
      {"section at line 22 exactly", Printed({{22, "%%BeginSetup"}, {23, "%%EndSetup"}}), {22, 23}},
      {"only before line 22", Printed({{10, "%%BeginSetup"}, {12, "%%EndSetup"}}), {}},
      {"begin before 22, end after", Printed({{20, "%%BeginSetup"}, {24, "%%EndSetup"}}), {}},
      {"pages before the section", Printed({{22, "%%Pages: 1"}, {23, "%%BeginSetup"}, {24, "%%EndSetup"}}), {}},
      {"no end before the first page", Printed({{23, "%%BeginSetup"}, {25, "%%Page: 1 1"}, {27, "%%EndSetup"}}), {}},
      {"a later begin replaces the earlier",
       Printed({{22, "%%BeginSetup"}, {24, "%%BeginSetup: again"}, {26, "%%EndSetup"}}), {24, 25, 26}},
      {"end without begin", Printed({{23, "%%EndSetup"}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLines("rules.ps", c.lines);
    RewriteFile(Out("rules.ps"), EpsBoundingBox::Whole(1, 2, 3, 4));
    std::vector<std::string> expected = c.lines;
    expected[0] = "%!PS-Adobe-3.0 EPSF-3.0";
    expected[5] = "%%BoundingBox: 1 2 3 4";
    for (auto it = c.removed.rbegin(); it != c.removed.rend(); ++it) expected.erase(expected.begin() + *it);
    expected.insert(expected.begin() + 6, "%%HiResBoundingBox: 1 2 3 4");
    EXPECT_EQ(Lines(ReadText(Out("rules.ps"))), expected);
  }
}

TEST_F(EpsGenTest, RejectsWhatIsNotTheDriversPostScript) {
  const std::vector<std::vector<std::string>> bad = {
      {"\x04%!PS-Adobe-3.0", "a", "b", "c", "d", "%%BoundingBox: 0 0 1 1"},  // control character first
      {"%!PS-Adobe-3.0", "a", "b", "c", "d", "%%Title: x"},                  // no box on line 5
      {"%!PS-Adobe-3.0", "a", "b", "c", "%%BoundingBox: 0 0 1 1"},           // only five lines
      {},
  };
  for (const auto& lines : bad) {
    WriteLines("bad.ps", lines);
    const std::string before = ReadText(Out("bad.ps"));
    try {
      RewriteFile(Out("bad.ps"), EpsBoundingBox::Whole(0, 0, 1, 1));
      ADD_FAILURE() << "accepted " << before;
    } catch (const vcl::EPrinter& e) {
      EXPECT_STREQ(e.what(), "Not a postscript file!");
    }
    EXPECT_EQ(ReadText(Out("bad.ps")), before);
  }
}

TEST_F(EpsGenTest, LineTextIsKeptWhateverTheLineEnds) {
  std::vector<std::string> lines = Printed({{7, "  trailing spaces  "}, {8, "tab\there"}});
  WriteLines("mixed.ps", lines, "\r");  // old Mac line ends
  RewriteFile(Out("mixed.ps"), EpsBoundingBox::Whole(5, 6, 7, 8));
  const std::vector<std::string> out = Lines(ReadText(Out("mixed.ps")));
  ASSERT_EQ(out.size(), lines.size() + 1);  // the exact box comes after the box
  EXPECT_EQ(out[8], "  trailing spaces  ");
  EXPECT_EQ(out[9], "tab\there");
}

TEST_F(EpsGenTest, LinesLongerThanTheReadBufferAndEndsSplitAcrossIt) {
  // The file is read 64 KiB at a time: a CR LF whose CR ends the first block,
  // and a line that spans the second, must come out as they went in.
  std::vector<std::string> lines = Printed({});
  std::size_t offset = 0;
  for (int i = 0; i < 7; ++i) offset += lines[i].size() + 2;
  lines[7] = std::string(65535 - offset, 'a');  // its CR is byte 65535, its LF byte 65536
  lines[8] = std::string(70000, 'b');
  WriteLines("long.ps", lines, "\r\n");
  RewriteFile(Out("long.ps"), EpsBoundingBox::Whole(1, 2, 3, 4));
  std::vector<std::string> expected = lines;
  expected[0] = "%!PS-Adobe-3.0 EPSF-3.0";
  expected[5] = "%%BoundingBox: 1 2 3 4";
  expected.insert(expected.begin() + 6, "%%HiResBoundingBox: 1 2 3 4");
  EXPECT_EQ(Lines(ReadText(Out("long.ps"))), expected);
  // Nothing is left beside it.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder_.Path())) files += e.path().filename().string().rfind("long.ps", 0) == 0;
  EXPECT_EQ(files, 1u);
}

}  // namespace

namespace {

// Every line end (CR LF, LF, CR) made CR LF, as the rewriter must leave them.
std::string WithCrLfEnds(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

}  // namespace

TEST(EpsRewriterBody, EveryLineEndComesOutCrLfWhereverThePiecesBreak) {
  // The body begins after the first page's comment.
  std::string head;
  for (const std::string& line : Printed({{25, "%%Page: 1 1"}})) head += line + "\r\n";
  const std::string expectedHead = [&] {
    std::vector<std::string> lines = Printed({{25, "%%Page: 1 1"}});
    lines[0] = "%!PS-Adobe-3.0 EPSF-3.0";
    lines[5] = "%%BoundingBox: 1 2 3 4";
    lines.insert(lines.begin() + 6, "%%HiResBoundingBox: 1 2 3 4");
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }();
  // Bodies as the driver writes them (CR LF only, lines of every length
  // around a word of eight bytes) and with ends it never writes, anywhere.
  const std::string bodies[] = {
      "1 2 m\r\n3 4 l\r\ns\r\n12345678\r\n1234567\r\n123456789\r\n\r\n\r\nQ\r\n",
      "a\nb\r\nc\rd\r\r\ne\n\nf\r\n",
      "\r\r\r\n\n\n1234567\n12345678\r9\r\n",
      "no end at all",
      "ends in a CR\r",
      std::string(40, 'x') + "\r\n" + std::string(7, 'y') + "\n" + std::string(9, 'z') + "\r\n",
      "1\n2\n3\n4\n\n\n\n5\n67\n" + std::string(20, 'x') + "\n" + std::string(31, 'y') + "\r\n",
  };
  for (std::size_t piece : {std::size_t(1) << 16, std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(8),
                            std::size_t(9), std::size_t(16), std::size_t(33)}) {
    for (const std::string& body : bodies) {
      const std::string printed = head + body;
      vcl::TMemoryStream out;
      {
        TEpsRewriter rewriter(out, EpsBoundingBox::Whole(1, 2, 3, 4));
        for (std::size_t at = 0; at < printed.size(); at += piece)
          rewriter.Put(printed.data() + at, std::min(piece, printed.size() - at));
        rewriter.Finish();
      }
      const std::string written(out.Bytes().begin(), out.Bytes().end());
      EXPECT_EQ(written, expectedHead + WithCrLfEnds(body)) << "pieces of " << piece << ", body " << body;
    }
  }
}
