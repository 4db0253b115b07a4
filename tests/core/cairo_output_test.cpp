// Pdf, TexPdf, Svg and Png through the whole road: a picture recorded in
// code, the engine, the renderer, the PDF device (Pdf, TexPdf) or the cairo device (Svg, Png), the file,
// and what poppler and cairo read back from it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/engine_test_env.h"
#include "f_hen.h"
#include "support/png_image.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using lorvane::test::CommandOutput;
using lorvane::test::DrawText;
using lorvane::test::HaveTool;
using lorvane::test::PngImage;
using lorvane::test::ReadText;
using lorvane::test::RecordPicture;
using V = std::vector<std::string>;


class CairoOutputTest : public lorvane::test::EngineTest {
 protected:
  // 80.37 x 40 mm: plain text top left, LaTeX text bottom left, a red box
  // right. The reference screen has 1920 pixels for 508 mm.
  void MakeFigure(TRealMetafile& m) {
    RecordPicture(m, RECT{0, 0, 8037, 4000}, [](HDC dc) {
      DrawText(dc, "Liberation Sans", 10, 10, "Plain text", 24);
      DrawText(dc, "LaTeX", 10, 90, "$x$\\#.", 24);
      SelectObject(dc, GetStockObject(NULL_PEN));
      HGDIOBJ red = CreateSolidBrush(RGB(255, 0, 0));
      SelectObject(dc, red);
      Rectangle(dc, 200, 20, 290, 130);  // 52.9 - 76.7 mm across, 5.3 - 34.4 mm down
      SelectObject(dc, GetStockObject(WHITE_BRUSH));
      DeleteObject(red);
    });
  }
  std::vector<std::uint8_t> Bytes(const std::string& name) {
    const std::string text = ReadText(Path(name));
    return {text.begin(), text.end()};
  }
};

TEST_F(CairoOutputTest, PngAtItsResolutionOnATransparentGround) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  engine.PngResolution = 254;  // 10 pixels a millimetre
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.png"), ofPng));
  const std::optional<PngImage> png = lorvane::test::DecodePng(Bytes("fig.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 804);  // 80.37 mm, rounded up
  EXPECT_EQ(png->height, 400);
  EXPECT_EQ(png->At(650, 200), 0xFFFF0000u) << "inside the box";
  EXPECT_EQ(png->At(520, 200), 0u) << "left of the box: the ground shows";
  EXPECT_EQ(png->At(780, 200), 0u) << "right of the box";
  int latexInk = 0, plainInk = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) (y < 150 ? plainInk : latexInk) += PngImage::Alpha(png->At(x, y)) > 0;
  EXPECT_GT(plainInk, 500) << "the plain text is drawn";
  EXPECT_EQ(latexInk, 0) << "the LaTeX text is not, as in an EPS";
  EXPECT_EQ(Files(), V{"fig.png"});
}

TEST_F(CairoOutputTest, PdfIsOnePageOfThePicturesSizeWithTextThatCanBeCopied) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.pdf"), ofPdf));
  EXPECT_EQ(Files(), V{"fig.pdf"});
  const std::string pdf = ReadText(Path("fig.pdf"));
  // 80.37 x 40 mm, not rounded to points.
  EXPECT_NE(pdf.find("/MediaBox [0 0 227.8205 113.3858]"), std::string::npos);
  if (!HaveTool("pdftotext") || !HaveTool("pdffonts") || !HaveTool("pdftoppm"))
    GTEST_SKIP() << "poppler-utils not installed";
  const std::string text = CommandOutput("pdftotext -q " + Path("fig.pdf") + " -");
  EXPECT_NE(text.find("Plain text"), std::string::npos) << text;
  EXPECT_EQ(text.find("$x$"), std::string::npos) << text;
  const std::string fonts = CommandOutput("pdffonts " + Path("fig.pdf"));
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Type 3            Custom           yes yes yes"), std::string::npos) << fonts;
  // At 254 dpi a pixel is 0.1 mm.
  ASSERT_EQ(std::system(("pdftoppm -r 254 -png -singlefile " + Path("fig.pdf") + " " + Path("page")).c_str()), 0);
  const std::optional<PngImage> page = lorvane::test::DecodePng(Bytes("page.png"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 804);
  EXPECT_EQ(page->At(650, 200), 0xFFFF0000u);
  EXPECT_EQ(page->At(520, 200), 0xFFFFFFFFu);
}

TEST_F(CairoOutputTest, SvgViewBoxIsThePicturesSizeInMillimetres) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.svg"), ofSvg));
  const std::string svg = ReadText(Path("fig.svg"));
  EXPECT_NE(svg.find("width=\"80.37mm\" height=\"40mm\" viewBox=\"0 0 80.37 40\""), std::string::npos)
      << svg.substr(0, 400);
  EXPECT_NE(svg.find("fill:rgb(100%,0%,0%)"), std::string::npos) << "the box";
}

// Text written cell by cell on an opaque ground, as tables are: the row's
// cells reach the page as one fill, as on the PostScript printer.
TEST_F(CairoOutputTest, OpaqueTextCellsOfARowAreOneFill) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  RecordPicture(m, RECT{0, 0, 8037, 4000}, [](HDC dc) {
    LOGFONTA lf{};
    lf.lfHeight = -20;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Sans");
    HGDIOBJ font = SelectObject(dc, CreateFontIndirectA(&lf));
    SetBkColor(dc, RGB(0, 255, 0));
    for (int i = 0; i < 12; ++i) {
      const RECT cell{10 + 20 * i, 10, 30 + 20 * i, 40};
      ExtTextOutA(dc, cell.left + 2, cell.top + 2, ETO_OPAQUE | ETO_CLIPPED, &cell, "x", 1, nullptr);
    }
    DeleteObject(SelectObject(dc, font));
  });
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("cells.svg"), ofSvg));
  const std::string svg = ReadText(Path("cells.svg"));
  std::size_t grounds = 0;
  for (std::size_t at = svg.find("fill:rgb(0%,100%,0%)"); at != std::string::npos;
       at = svg.find("fill:rgb(0%,100%,0%)", at + 1))
    ++grounds;
  EXPECT_EQ(grounds, 1u) << svg;
}

TEST_F(CairoOutputTest, TexPdfPutsTheLabelsOverTheStrippedPdf) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.tex"), ofTexPdf));
  EXPECT_EQ(Files(), (V{"fig.tex", "stripd_fig.pdf"}));
  const V lines = lorvane::test::CrLfLines(ReadText(Path("fig.tex")));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\\setlength{\\unitlength}{1mm}");
  EXPECT_EQ(lines[1], "\\begin{picture}(80.370,40)(0,0)");
  EXPECT_EQ(lines[2], "\\put(0,0){\\includegraphics[width=80.370mm,height=40mm]{stripd_fig.pdf}}");
  EXPECT_NE(ReadText(Path("fig.tex")).find("{\\makebox(0,0)[bl]{$x$}}"), std::string::npos);
  EXPECT_EQ(lines.back(), "\\end{picture}");
  if (HaveTool("pdftotext")) {
    const std::string text = CommandOutput("pdftotext -q " + Path("stripd_fig.pdf") + " -");
    EXPECT_NE(text.find("Plain text"), std::string::npos);
    EXPECT_EQ(text.find("$x$"), std::string::npos);
  }
  // The template is the engine's to change, as TexWmf's is.
  engine.TexPdfSource.Clear();
  engine.TexPdfSource.Add("\\#fn \\#wf");
  ASSERT_TRUE(engine.ConvertToFormat(&m, Path("fig.tex"), ofTexPdf));
  EXPECT_EQ(ReadText(Path("fig.tex")), "stripd_fig 80.370\r\n");
}

TEST_F(CairoOutputTest, AFailedWriteLeavesNothingBehind) {
  TProc engine(nullptr);
  TRealMetafile m(nullptr);
  MakeFigure(m);
  EXPECT_THROW(engine.ConvertToFormat(&m, Path("no/such/folder/fig.pdf"), ofPdf), vcl::EFCreateError);
  // A page no PNG can hold: a clear error naming the file, and no file.
  engine.PngResolution = 4800;
  RecordPicture(m, RECT{0, 0, 500000, 1000}, [](HDC dc) { Rectangle(dc, 0, 0, 10, 10); });
  try {
    engine.ConvertToFormat(&m, Path("wide.png"), ofPng);
    ADD_FAILURE() << "no error";
  } catch (const vcl::EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot write file \"" + Path("wide.png") + "\". the picture is too large"),
              std::string::npos)
        << e.what();
  }
  // TeX over a picture that cannot be written: neither file.
  fs::create_directories(Path("stripd_t.pdf"));
  EXPECT_THROW(engine.ConvertToFormat(&m, Path("t.tex"), ofTexPdf), vcl::EFCreateError);
  EXPECT_EQ(Files(), V{"stripd_t.pdf"});
}

}  // namespace
