// LibreOffice as a real reader of the WMF and EMF files lorvane-convert writes:
// the picture it draws from our file must be the one it draws from the input.
// Every picture of a test goes through one soffice call (each call costs
// seconds); the tests skip when soffice is absent.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "support/corpus.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using lorvane::test::kConvert;
using lorvane::test::Quote;

// Runs a shell command with its output in `log`; true on exit status 0.
bool RunShell(const std::string& command, const fs::path& log) {
  const int raw = std::system((command + " >" + Quote(log.string()) + " 2>&1 </dev/null").c_str());
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// A picture as LibreOffice drew it: RGB on white (transparent parts become
// white, as on a page).
struct Image {
  int width = 0, height = 0;
  std::vector<png_byte> rgb;

  int At(int x, int y, int channel) const { return rgb[(std::size_t(y) * width + x) * 3 + channel]; }
  bool Inked(int x, int y) const { return std::min({At(x, y, 0), At(x, y, 1), At(x, y, 2)}) < 235; }
};

Image ReadPng(const fs::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(png));
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return image;
  }
  image.width = int(png.width);
  image.height = int(png.height);
  image.rgb = std::move(pixels);
  return image;
}

// The smallest box holding every inked pixel, as fractions of the page.
struct Box {
  double left = 1, top = 1, right = 0, bottom = 0;
  bool Empty() const { return right < left; }
};

Box InkedBox(const Image& image) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.Inked(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  return {double(left) / image.width, double(top) / image.height, double(right + 1) / image.width,
          double(bottom + 1) / image.height};
}

// How far apart two drawings of a picture are: the inked boxes' largest edge
// shift (fraction of the page) and the mean colour difference (0..255) of
// both images shrunk to one coarse grid over the union of the inked boxes,
// so that anti-aliasing and a pixel of rounding do not count but a missing,
// moved, recoloured or rescaled part does.
struct Difference {
  bool comparable = false;
  std::string why;
  double boxShift = 0, meanColour = 0;
};

constexpr int kGrid = 48;  // cells across the inked area

// The mean colour of each grid cell over `area`, cells of the page's fractions.
std::vector<double> Shrink(const Image& image, const Box& area) {
  std::vector<double> sums(kGrid * kGrid * 3, 0.0), counts(kGrid * kGrid, 0.0);
  const int x0 = int(area.left * image.width), x1 = int(std::ceil(area.right * image.width));
  const int y0 = int(area.top * image.height), y1 = int(std::ceil(area.bottom * image.height));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int cx = std::min(kGrid - 1, (x - x0) * kGrid / std::max(1, x1 - x0));
      const int cy = std::min(kGrid - 1, (y - y0) * kGrid / std::max(1, y1 - y0));
      const int cell = cy * kGrid + cx;
      for (int c = 0; c < 3; ++c) sums[cell * 3 + c] += image.At(x, y, c);
      counts[cell] += 1;
    }
  for (int cell = 0; cell < kGrid * kGrid; ++cell)
    for (int c = 0; c < 3; ++c) sums[cell * 3 + c] = counts[cell] ? sums[cell * 3 + c] / counts[cell] : 255.0;
  return sums;
}

Difference Compare(const Image& expected, const Image& actual) {
  Difference d;
  if (expected.rgb.empty() || actual.rgb.empty()) {
    d.why = expected.rgb.empty() ? "no drawing of the input" : "no drawing of our file";
    return d;
  }
  if (std::abs(expected.width - actual.width) > expected.width / 50 ||
      std::abs(expected.height - actual.height) > expected.height / 50) {
    d.why = "page " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + " instead of " +
            std::to_string(expected.width) + "x" + std::to_string(expected.height);
    return d;
  }
  const Box a = InkedBox(expected), b = InkedBox(actual);
  if (a.Empty() || b.Empty()) {
    d.why = a.Empty() ? "the input draws nothing" : "our file draws nothing";
    return d;
  }
  d.comparable = true;
  d.boxShift = std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                         std::abs(a.bottom - b.bottom)});
  const Box area{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
  const std::vector<double> p = Shrink(expected, area), q = Shrink(actual, area);
  double total = 0;
  for (std::size_t i = 0; i < p.size(); ++i) total += std::abs(p[i] - q[i]);
  d.meanColour = total / double(p.size());
  return d;
}

// Limits for "the same picture": a box edge may move by 2% of the page, the
// coarse colours may differ by 4% on average.
constexpr double kMaxBoxShift = 0.02, kMaxMeanColour = 0.04 * 255;

bool SamePicture(const Difference& d) {
  return d.comparable && d.boxShift <= kMaxBoxShift && d.meanColour <= kMaxMeanColour;
}

std::string Describe(const Difference& d) {
  if (!d.comparable) return d.why;
  return "inked box moved by " + std::to_string(d.boxShift * 100) + "% of the page, mean colour difference " +
         std::to_string(d.meanColour) + " of 255";
}

// A scratch folder where pictures are written as WMF and EMF by
// lorvane-convert and drawn to PNG by LibreOffice, all in one soffice call.
class LibreOfficeReadsOurFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lorvane::test::HaveTool("soffice")) GTEST_SKIP() << "soffice absent";
    ASSERT_TRUE(fs::exists(kConvert)) << "build lorvane-convert first: " << kConvert;
    for (const char* sub : {"in", "wmf", "emf", "lo", "png"}) fs::create_directories(folder_ / sub);
    env_.Set("LORVANE_SETTINGS", folder_.Sub("settings.ini"));
  }

  // Adds a picture under a name unique in this test; returns that name.
  std::string Add(const fs::path& file, const std::string& name) {
    const std::string ext = file.extension().string();
    fs::create_symlink(fs::absolute(file), folder_ / "in" / (name + ext));
    fs::create_symlink(fs::absolute(file), folder_ / "lo" / ("input_" + name + ext));
    names_.push_back(name);
    return name;
  }

  // Writes every picture as WMF and as EMF, then has LibreOffice draw the
  // inputs and our files.
  void ConvertAndDraw() {
    for (const char* format : {"wmf", "emf"}) {
      ASSERT_TRUE(RunShell(Quote(kConvert) + " --format " + format + " --output-dir " + Quote(folder_.Sub(format)) +
                          " " + Quote(folder_.Sub("in")) + "/*",
                      folder_ / (std::string(format) + ".log")))
          << "lorvane-convert --format " << format << " failed; see " << (folder_ / (std::string(format) + ".log"));
      for (const std::string& name : names_) {
        const fs::path ours = folder_ / format / (name + "." + format);
        if (fs::exists(ours))
          fs::copy_file(ours, folder_ / "lo" / (std::string("our") + format + "_" + name + "." + format));
      }
    }
    // A profile of its own, so a running LibreOffice neither blocks nor
    // answers the call.
    const std::string soffice = "timeout 600 soffice -env:UserInstallation=file://" + folder_.Sub("profile") +
                                " --headless --convert-to png --outdir " + Quote(folder_.Sub("png")) + " " +
                                Quote(folder_.Sub("lo")) + "/*";
    ASSERT_TRUE(RunShell(soffice, folder_ / "soffice.log")) << "soffice failed; see " << (folder_ / "soffice.log");
  }

  Image Drawing(const std::string& prefix, const std::string& name) const {
    return ReadPng(folder_ / "png" / (prefix + "_" + name + ".png"));
  }

  // Our WMF and EMF of `name` against the input, as LibreOffice draws them.
  void ExpectSameAsInput(const std::string& name) {
    const Image input = Drawing("input", name);
    if (input.rgb.empty()) {
      std::printf("[ NOTE ] %s: LibreOffice draws no picture of the input; not compared\n", name.c_str());
      return;
    }
    // Where LibreOffice's own drawing of the input is not the picture, the
    // comparison says nothing about our file (both looked at by eye).
    struct Unreliable {
      const char* name;
      const char* format;
      const char* why;
    };
    static const Unreliable kUnreliable[] = {
        {"drawn-gradient-mesh-experimental-emf", "wmf",
         "LibreOffice leaves out most of the input's last, clipped mesh; our WMF shows all of it"},
        {"drawn-flowsample-emf", "wmf",
         "LibreOffice fills the text outlines of a WMF without smoothing, so they look bolder than the EMF's paths"},
    };
    for (const char* format : {"wmf", "emf"}) {
      const Unreliable* skip = nullptr;
      for (const Unreliable& u : kUnreliable)
        if (name == u.name && std::string(format) == u.format) skip = &u;
      if (skip) {
        std::printf("[ NOTE ] %s as %s not compared: %s\n", name.c_str(), format, skip->why);
        continue;
      }
      const Difference d = Compare(input, Drawing(std::string("our") + format, name));
      EXPECT_TRUE(SamePicture(d)) << name << " as " << format << ": " << Describe(d) << " (drawings kept in "
                                  << folder_.Sub("png") << ")";
    }
  }

  const lorvane::test::TestFolder folder_{lorvane::test::TestFolder::Keep::kWhenFailed};
  lorvane::test::ScopedEnv env_;
  std::vector<std::string> names_;
};

TEST_F(LibreOfficeReadsOurFiles, CorpusPicturesLookAsTheirInputs) {
  LORVANE_REQUIRE_CORPUS();
  for (const char* folder : {"latex", "drawn"})
    for (const fs::path& file : lorvane::test::CorpusFiles(folder, {".wmf", ".emf"}))
      Add(file, std::string(folder) + "-" + file.stem().string() + "-" + file.extension().string().substr(1));
  ASSERT_FALSE(names_.empty());
  ConvertAndDraw();
  for (const std::string& name : names_) ExpectSameAsInput(name);
}

// Shapes in distinct colours and a line of text, recorded as an EMF of a
// 120 x 80 mm frame; `shift` moves the square, to make a different picture.
void RecordShapes(const fs::path& file, int shift) {
  const RECT frame{0, 0, 12000, 8000};
  HDC screen = GetDC(nullptr);
  HDC dc = CreateEnhMetaFileA(screen, file.c_str(), &frame, nullptr);
  ReleaseDC(nullptr, screen);
  ASSERT_NE(dc, nullptr);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1200, 800, nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, HORZRES) * 120 / GetDeviceCaps(dc, HORZSIZE),
                   GetDeviceCaps(dc, VERTRES) * 80 / GetDeviceCaps(dc, VERTSIZE), nullptr);
  const auto withBrush = [&](COLORREF colour, const std::function<void()>& draw) {
    HGDIOBJ brush = CreateSolidBrush(colour), old = SelectObject(dc, brush);
    draw();
    SelectObject(dc, old);
    DeleteObject(brush);
  };
  HGDIOBJ pen = CreatePen(PS_SOLID, 8, RGB(0, 0, 0)), oldPen = SelectObject(dc, pen);
  withBrush(RGB(220, 30, 30), [&] { Rectangle(dc, 50 + shift, 50, 450 + shift, 450); });
  withBrush(RGB(30, 160, 40), [&] { Ellipse(dc, 550, 80, 1150, 420); });
  const POINT triangle[] = {{100, 750}, {600, 500}, {1100, 750}};
  withBrush(RGB(40, 60, 200), [&] { Polygon(dc, triangle, 3); });
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  LOGFONTA lf{};
  lf.lfHeight = -60;
  lf.lfWeight = 700;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Arial");
  HGDIOBJ font = CreateFontIndirectA(&lf), oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, 600, 440, "Lorvane 1.0", 11);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));
}

TEST_F(LibreOfficeReadsOurFiles, PictureRecordedInCodeLooksAsItsInput) {
  RecordShapes(folder_ / "shapes.emf", 0);
  RecordShapes(folder_ / "shapes-moved.emf", 600);
  Add(folder_ / "shapes.emf", "shapes");
  Add(folder_ / "shapes-moved.emf", "moved");
  ConvertAndDraw();
  // The comparison must tell a moved square from the same picture, or a pass
  // below would mean nothing.
  const Difference moved = Compare(Drawing("input", "shapes"), Drawing("input", "moved"));
  ASSERT_TRUE(moved.comparable) << Describe(moved);
  EXPECT_FALSE(SamePicture(moved)) << "a moved square passes as the same picture: " << Describe(moved);
  ExpectSameAsInput("shapes");
  ExpectSameAsInput("moved");
}

}  // namespace
