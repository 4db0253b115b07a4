// Printing through the whole road: GDI calls on a printer DC, the renderer,
// the PostScript driver, the job's file, and Ghostscript's raster of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/postscript_raster.h"
#include "platform/spooler/winspool.h"
#include "support/scoped_env.h"
#include "support/corpus.h"
#include "support/test_printers.h"

using namespace lorvane::test;

namespace {

// A 300 dpi letter printer with 75-pixel offsets, rendered at 100 dpi:
// device pixel (x, y) is raster pixel ((75 + x) / 3, (75 + y) / 3).
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVANE_REQUIRE_GHOSTSCRIPT();
    dir_ = ScratchDir();
    UsePrinters(env_, dir_, "[Test PS]\nresolution = 300\npaper = letter\noffset = 75,75\n");
    output_ = (dir_ / "print.ps").string();
    dc_ = CreateDCA(nullptr, "Test PS", nullptr, nullptr);
    ASSERT_NE(dc_, nullptr);
    DOCINFOA info{20, output_.c_str(), output_.c_str(), "Metafile", 0};
    ASSERT_GT(StartDocA(dc_, &info), 0);
    ASSERT_GT(StartPage(dc_), 0);
  }
  void TearDown() override {
    if (dc_) DeleteDC(dc_);
  }
  std::string Finish() {
    EndPage(dc_);
    EndDoc(dc_);
    DeleteDC(dc_);
    dc_ = nullptr;
    return ReadText(output_);
  }
  Raster Render() {
    Finish();
    GsResult r = RunGhostscript(output_, 100);
    EXPECT_EQ(r.exitCode, 0) << r.messages;
    EXPECT_EQ(r.pages.size(), 1u);
    return r.pages.empty() ? Raster{} : r.pages.front();
  }
  static Rgb At(const Raster& r, int x, int y) { return r.At((75 + x) / 3, (75 + y) / 3); }
  // Painted run through device pixel (x, y), in raster pixels.
  static int Run(const Raster& r, int x, int y, bool alongX) {
    int rx = (75 + x) / 3, ry = (75 + y) / 3, n = 0;
    if (r.At(rx, ry).IsWhite()) return 0;
    for (int d : {-1, 1})
      for (int k = d < 0 ? 0 : 1; k < 300; ++k) {
        Rgb c = alongX ? r.At(rx + d * k, ry) : r.At(rx, ry + d * k);
        if (c.r < 0 || c.IsWhite()) break;
        ++n;
      }
    return n;
  }
  void Select(HGDIOBJ obj) { SelectObject(dc_, obj); }

  std::filesystem::path dir_;
  ScopedEnv env_;
  std::string output_;
  HDC dc_ = nullptr;
};

TEST_F(PrintTest, ShapesPensAndBrushesAtPhysicalSize) {
  Select(GetStockObject(NULL_PEN));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  Select(red);
  Rectangle(dc_, 300, 300, 900, 600);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  Select(green);
  Ellipse(dc_, 1200, 300, 1800, 900);

  HPEN wide = CreatePen(PS_SOLID, 30, RGB(0, 0, 255));
  Select(wide);
  POINT line[] = {{300, 1200}, {1500, 1200}};
  Polyline(dc_, line, 2);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN dashed = ExtCreatePen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT, 12, &lb, 0, nullptr);
  Select(dashed);
  POINT dashLine[] = {{300, 1500}, {1500, 1500}};
  Polyline(dc_, dashLine, 2);
  Raster r = Render();

  EXPECT_TRUE(At(r, 600, 450).Near(255, 0, 0)) << At(r, 600, 450);
  EXPECT_TRUE(At(r, 300 + 6, 300 + 6).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 300 - 6, 450).IsWhite());
  EXPECT_TRUE(At(r, 900 + 6, 450).IsWhite());
  EXPECT_TRUE(At(r, 1500, 600).Near(0, 160, 0)) << At(r, 1500, 600);
  EXPECT_TRUE(At(r, 1230, 330).IsWhite()) << "the ellipse's box corner";
  EXPECT_NEAR(Run(r, 900, 1200, false), 10, 1) << "30 device pixels wide";
  // Geometric dashes: 3 widths on, 1 off: 36 / 12 device pixels, so 25
  // dashes over the 1200-pixel line.
  int dashes = 0;
  for (int x = 300; x < 1500; x += 3) dashes += !At(r, x, 1500).IsWhite() && At(r, x - 3, 1500).IsWhite();
  EXPECT_NEAR(dashes, 25, 1);
  EXPECT_TRUE(At(r, 300 + 18, 1500).Near(0, 0, 0));
  EXPECT_TRUE(At(r, 300 + 42, 1500).IsWhite());
}

TEST_F(PrintTest, PolygonFillModesAndHatches) {
  // A five-pointed star: its centre is inside twice wound, once by parity.
  POINT star[5];
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star[i] = {LONG(600 + 300 * std::cos(a)), LONG(600 + 300 * std::sin(a))};
  }
  Select(GetStockObject(NULL_PEN));
  Select(GetStockObject(BLACK_BRUSH));
  SetPolyFillMode(dc_, ALTERNATE);
  Polygon(dc_, star, 5);
  for (POINT& p : star) p.x += 900;
  SetPolyFillMode(dc_, WINDING);
  Polygon(dc_, star, 5);

  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
  Select(hatch);
  SetBkMode(dc_, TRANSPARENT);
  Rectangle(dc_, 300, 1200, 1200, 1800);
  Raster r = Render();

  EXPECT_TRUE(At(r, 600, 600).IsWhite()) << "ALTERNATE: the centre is a hole";
  EXPECT_FALSE(At(r, 600, 400).IsWhite()) << "a point of the star";
  EXPECT_FALSE(At(r, 1500, 600).IsWhite()) << "WINDING: the centre is filled";
  // Cross hatch: lines every 8 screen pixels = 25 device pixels, blue on
  // white; x = 714 lies between two vertical lines.
  int blue = 0, white = 0;
  for (int y = 1230; y < 1770; y += 3) {
    Rgb c = At(r, 714, y);
    if (c.IsWhite()) ++white;
    else if (c.b > 150 && c.r < 200) ++blue;
  }
  EXPECT_GT(blue, 10);
  EXPECT_GT(white, blue) << "hatch lines are thin and sparse";
}

TEST_F(PrintTest, TextBitmapsAndClipping) {
  LOGFONTA lf{};
  lf.lfHeight = -150;  // a 150-pixel em: half an inch
  std::strcpy(lf.lfFaceName, "Arial");
  HFONT font = CreateFontIndirectA(&lf);
  Select(font);
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, RGB(0, 0, 0));
  TextOutA(dc_, 300, 300, "HI", 2);

  // A 2 x 2 bottom-up 24-bit DIB stretched over 600 x 600 pixels.
  struct {
    BITMAPINFOHEADER h;
  } bmi{{40, 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}};
  const BYTE bits[] = {0, 0, 255, 0, 255, 0, 0, 0,      // bottom row: red, green (+ padding)
                       255, 0, 0, 0, 0, 0, 0, 0};       // top row: blue, black
  StretchDIBits(dc_, 1200, 300, 600, 600, 0, 0, 2, 2, bits, reinterpret_cast<const BITMAPINFO*>(&bmi),
                DIB_RGB_COLORS, SRCCOPY);

  IntersectClipRect(dc_, 300, 1200, 600, 1500);
  Select(GetStockObject(NULL_PEN));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  Select(red);
  Rectangle(dc_, 0, 1000, 1200, 1800);
  SelectClipRgn(dc_, nullptr);
  Rectangle(dc_, 900, 1650, 1200, 1800);
  Raster r = Render();

  // "H": cap height about 0.72 em = 107 device pixels below the top of the cell.
  int stemX = 300 + 20;  // inside the left stem of H at 150 px em (stem ~ 20 px wide from ~16)
  int stem = 0;
  for (int x = 300; x < 360; x += 3) stem = std::max(stem, Run(r, x, 300 + 100, false));
  EXPECT_NEAR(stem, 36, 4) << "cap height in raster pixels";
  EXPECT_TRUE(At(r, stemX, 300 + 10).IsWhite()) << "above the cap height";
  EXPECT_TRUE(At(r, 700, 380).IsWhite()) << "the text ends";

  EXPECT_TRUE(At(r, 1350, 450).Near(0, 0, 255)) << At(r, 1350, 450);
  EXPECT_TRUE(At(r, 1650, 450).Near(0, 0, 0));
  EXPECT_TRUE(At(r, 1350, 750).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 1650, 750).Near(0, 255, 0));

  EXPECT_TRUE(At(r, 450, 1350).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 450, 1100).IsWhite()) << "clipped";
  EXPECT_TRUE(At(r, 800, 1350).IsWhite()) << "clipped";
  EXPECT_TRUE(At(r, 1050, 1700).Near(255, 0, 0)) << "the clip is gone";
}

TEST_F(PrintTest, TextStaysTextThatCanBeExtracted) {
  LOGFONTA lf{};
  lf.lfHeight = -60;
  std::strcpy(lf.lfFaceName, "Times New Roman");
  Select(CreateFontIndirectA(&lf));
  TextOutA(dc_, 300, 300, "Hello, world", 12);
  lf.lfWeight = FW_BOLD;
  Select(CreateFontIndirectA(&lf));
  TextOutA(dc_, 300, 600, "Bold words", 10);
  std::string ps = Finish();
  EXPECT_NE(ps.find("/FontType 3"), std::string::npos);
  std::string text = dir_.string() + "/text.txt";
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -sOutputFile='" + text + "' '" + output_ +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string extracted = ReadText(text);
  EXPECT_NE(extracted.find("Hello, world"), std::string::npos) << extracted;
  EXPECT_NE(extracted.find("Bold words"), std::string::npos) << extracted;
}

// A listing written a character at a time with an opaque cell each: the
// cells of a line reach the page as one fill, and it shows the same.
TEST_F(PrintTest, OpaqueTextCellsOfALineAreFilledTogether) {
  LOGFONTA lf{};
  lf.lfHeight = -40;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Mono");
  HFONT font = CreateFontIndirectA(&lf);
  Select(font);
  SetBkColor(dc_, RGB(255, 255, 0));
  SetTextColor(dc_, RGB(0, 0, 255));
  constexpr int kRows = 12, kColumns = 30, kWidth = 24, kHeight = 48;
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      const RECT cell{300 + column * kWidth, 300 + row * kHeight, 300 + (column + 1) * kWidth,
                      300 + (row + 1) * kHeight};
      const char c = char('a' + (row + column) % 26);
      ExtTextOutA(dc_, cell.left, cell.top, ETO_OPAQUE | ETO_CLIPPED, &cell, &c, 1, nullptr);
    }
  Select(GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  const std::string text = Finish();
  std::size_t fills = 0;
  for (const std::string& line : SplitLines(text)) fills += line == "f" || line.ends_with(" f");
  EXPECT_EQ(fills, std::size_t(kRows)) << "one fill per line";
  GsResult r = RunGhostscript(output_, 100);
  ASSERT_EQ(r.pages.size(), 1u) << r.messages;
  const Raster& page = r.pages.front();
  // Yellow from the first cell's corner to the last one's; text on it.
  EXPECT_TRUE(At(page, 302, 302).Near(255, 255, 0)) << At(page, 302, 302);
  EXPECT_TRUE(At(page, 300 + kColumns * kWidth - 3, 300 + kRows * kHeight - 3).Near(255, 255, 0));
  EXPECT_TRUE(At(page, 300 + kColumns * kWidth + 3, 302).IsWhite());
  int blue = 0;
  for (int y = 300; y < 300 + kRows * kHeight; y += 3)
    for (int x = 300; x < 300 + kColumns * kWidth; x += 3) blue += At(page, x, y).Near(0, 0, 255, 80);
  EXPECT_GT(blue, 200) << "the letters are drawn over the cells";
}

// Text in symbol fonts that are not installed shows their symbols, drawn
// from a Unicode face, not the Latin letters of the same codes.
TEST_F(PrintTest, SymbolFontsThatAreMissingDrawTheirSymbols) {
  const char16_t* const faces[] = {u"Wingdings", u"Wingdings 2", u"Wingdings 3", u"Webdings", u"Symbol", u"Arial"};
  const std::u16string codes = u"\uF0FC\uF04A\uF050\uF061\uF070";
  int line = 0;
  for (const char16_t* face : faces) {
    LOGFONTW lf{};
    lf.lfHeight = -100;
    lf.lfCharSet = std::u16string_view(face) == u"Arial" ? ANSI_CHARSET : SYMBOL_CHARSET;
    std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::char_traits<char16_t>::length(face));
    HFONT font = CreateFontIndirectW(&lf);
    Select(font);
    // Arial reads the codes as the Latin letters they share.
    const std::u16string text = lf.lfCharSet == ANSI_CHARSET ? u"\u00FCJPap" : codes;
    ExtTextOutW(dc_, 300, 300 + 150 * line++, 0, nullptr, text.data(), UINT(text.size()), nullptr);
    Select(GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  const Raster page = Render();
  // Each line as a row of inked cells, to compare their shapes.
  auto ink = [&](int line) {
    std::vector<bool> cells;
    for (int y = 300 + 150 * line; y < 300 + 150 * line + 120; y += 6)
      for (int x = 300; x < 1200; x += 6) cells.push_back(!At(page, x, y).IsWhite());
    return cells;
  };
  const std::vector<bool> latin = ink(5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::vector<bool> symbols = ink(i);
    int inked = 0, different = 0;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      inked += symbols[k];
      different += symbols[k] != latin[k];
    }
    EXPECT_GT(inked, 100) << "the symbols are drawn";
    EXPECT_GT(different, 200) << "and are not the Latin letters";
  }
}

TEST_F(PrintTest, TheEpsRewritingOfThePrintedFileStillDraws) {
  Select(GetStockObject(NULL_PEN));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  Select(blue);
  Rectangle(dc_, 0, 0, 1200, 600);
  std::string ps = Finish();
  std::vector<std::string> lines = SplitLines(ps);
  ASSERT_GT(lines.size(), 23u);
  EXPECT_EQ(lines[0].rfind("%!PS-Adobe", 0), 0u);
  EXPECT_EQ(lines[5].rfind("%%BoundingBox", 0), 0u);
  // The box of device pixels (0, 0)-(1200, 600) at 300 dpi with offsets 75, H = 3300.
  std::string eps = RewriteAsEps(ps, "18 630 306 774");
  ASSERT_EQ(eps.find("setpagedevice"), std::string::npos) << "the setup section is gone";
  std::filesystem::path epsFile = dir_ / "print.eps";
  WriteText(epsFile, eps);
  GsResult r = RunGhostscript(epsFile, 72, "-dEPSCrop");
  ASSERT_EQ(r.exitCode, 0) << r.messages;
  ASSERT_EQ(r.pages.size(), 1u);
  const Raster& page = r.pages.front();
  EXPECT_EQ(page.width, 288);
  EXPECT_EQ(page.height, 144);
  for (auto [x, y] : {std::pair{1, 1}, {286, 1}, {1, 142}, {286, 142}, {144, 72}})
    EXPECT_TRUE(page.At(x, y).Near(0, 0, 255)) << x << "," << y << " " << page.At(x, y);
}

TEST_F(PrintTest, HostileTextAndFaceNamesCannotBreakTheOutput) {
  LOGFONTA lf{};
  lf.lfHeight = -100;
  std::strcpy(lf.lfFaceName, "Evil/%Face) (");
  Select(CreateFontIndirectA(&lf));
  const char text[] = ") showpage (\n%%EOF\n\\";
  TextOutA(dc_, 300, 300, text, int(sizeof text - 1));
  std::string ps = Finish();
  EXPECT_EQ(ps.find("showpage ("), std::string::npos);
  GsResult r = RunGhostscript(output_, 36);
  EXPECT_EQ(r.exitCode, 0) << r.messages;
  EXPECT_TRUE(r.messages.empty()) << r.messages;
  EXPECT_EQ(r.pages.size(), 1u);
}

// ---- The corpus -------------------------------------------------------------------

// Every valid corpus picture prints into PostScript that Ghostscript renders
// without an error.
class CorpusPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVANE_REQUIRE_CORPUS();
    LORVANE_REQUIRE_GHOSTSCRIPT();
    dir_ = ScratchDir();
    UsePrinters(env_, dir_, "[Corpus PS]\nresolution = 300\npaper = a4\noffset = 50,50\n");
  }

  // Prints with `draw` and renders at 36 dpi; false when the picture was not valid.
  void PrintAndRender(const std::string& name, const std::function<bool(HDC, const RECT&)>& draw) {
    std::string output = (dir_ / "corpus.ps").string();
    HDC dc = CreateDCA(nullptr, "Corpus PS", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOA info{20, output.c_str(), output.c_str(), "Metafile", 0};
    ASSERT_GT(StartDocA(dc, &info), 0);
    StartPage(dc);
    RECT page{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    bool drawn = draw(dc, page);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    if (!drawn) return;
    ++printed_;
    GsResult r = RunGhostscript(output, 36);
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.messages;
    EXPECT_EQ(r.pages.size(), 1u) << name;
  }
  std::filesystem::path dir_;
  ScopedEnv env_;
  int printed_ = 0;
};

// Pictures print at their physical size from the top-left of the printable
// area, as the program draws them.
constexpr int kCorpusDpi = 300;

TEST_F(CorpusPrintTest, EnhancedMetafiles) {
  for (const char* folder : {"emf", "emf-plus", "drawn", "latex"}) {
    for (const auto& file : CorpusFiles(folder, {".emf"})) {
      std::vector<unsigned char> bytes = ReadFileBytes(file);
      HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
      PrintAndRender(file.string(), [&](HDC dc, const RECT&) {
        ENHMETAHEADER header{};
        if (!emf || !GetEnhMetaFileHeader(emf, sizeof header, &header)) return false;
        // rclFrame is in hundredths of a millimetre.
        auto px = [](double hmm) { return LONG(std::clamp(hmm * kCorpusDpi / 2540.0, -1e6, 1e6)); };
        RECT target{0, 0, std::max<LONG>(1, px(double(header.rclFrame.right) - header.rclFrame.left)),
                    std::max<LONG>(1, px(double(header.rclFrame.bottom) - header.rclFrame.top))};
        PlayEnhMetaFile(dc, emf, &target);
        return true;
      });
      if (emf) DeleteEnhMetaFile(emf);
    }
  }
  EXPECT_GT(printed_, 0);
}

TEST_F(CorpusPrintTest, WindowsMetafiles) {
  constexpr std::size_t kPlaceableHeader = 22;
  for (const auto& file : CorpusFiles("wmf", {".wmf"})) {
    std::vector<unsigned char> bytes = ReadFileBytes(file);
    if (bytes.size() <= kPlaceableHeader) continue;
    HMETAFILE wmf = SetMetaFileBitsEx(UINT(bytes.size() - kPlaceableHeader), bytes.data() + kPlaceableHeader);
    // The placeable header: box in logical units at 6, units per inch at 14.
    SHORT box[4];
    WORD inch = 0;
    std::memcpy(box, bytes.data() + 6, sizeof box);
    std::memcpy(&inch, bytes.data() + 14, sizeof inch);
    PrintAndRender(file.string(), [&](HDC dc, const RECT&) {
      if (!wmf || inch == 0) return false;
      int w = box[2] - box[0], h = box[3] - box[1];
      SetMapMode(dc, MM_ANISOTROPIC);
      SetWindowOrgEx(dc, box[0], box[1], nullptr);
      SetWindowExtEx(dc, w ? w : 1, h ? h : 1, nullptr);
      SetViewportExtEx(dc, std::max(1, std::abs(w) * kCorpusDpi / inch), std::max(1, std::abs(h) * kCorpusDpi / inch),
                       nullptr);
      PlayMetaFile(dc, wmf);
      return true;
    });
    if (wmf) DeleteMetaFile(wmf);
  }
  EXPECT_GT(printed_, 0);
}

}  // namespace
