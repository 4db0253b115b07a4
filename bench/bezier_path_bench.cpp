// One path of 40,000 POLYBEZIERTO16 records (a legal 6.4 MB EMF, as an
// engraving or a font outline export gives): converting it must stay linear
// in the path. `bezier_path_bench --write FILE` writes the picture for the
// whole-process figures of bezier_path.sh; without it, the in-process times
// of TexWmf and Eps on it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "f_hen.h"
#include "platform/gdi/gdi.h"
#include "utils/RealMeta.h"

namespace {

constexpr int kRecords = 40000;
constexpr int kCurvesPerRecord = 11;

std::vector<BYTE> BezierPathEmf() {
  const RECT frame{0, 0, 20000, 20000};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  BeginPath(dc);
  MoveToEx(dc, 100, 400, nullptr);
  std::vector<POINT> points(std::size_t(kCurvesPerRecord) * 3);
  int step = 0;
  for (int r = 0; r < kRecords; ++r) {
    for (POINT& p : points) {
      const double t = ++step * 0.002;
      p = POINT{LONG(400 + 300 * std::cos(t) + (step % 7)), LONG(400 + 300 * std::sin(t * 1.1) + (step % 5))};
    }
    PolyBezierTo(dc, points.data(), DWORD(points.size()));
  }
  CloseFigure(dc);
  EndPath(dc);
  StrokePath(dc);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  std::vector<BYTE> bytes(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, UINT(bytes.size()), bytes.data());
  DeleteEnhMetaFile(emf);
  return bytes;
}

const std::string& PictureFile() {
  static const std::string file = [] {
    const auto path = std::filesystem::temp_directory_path() / "lorvane-bezier-path.emf";
    const std::vector<BYTE> bytes = BezierPathEmf();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }();
  return file;
}

void Convert(benchmark::State& state, TOutputFormat format, const char* extension) {
  const std::string out = std::filesystem::temp_directory_path() / (std::string("lorvane-bezier-path.") + extension);
  for (auto _ : state) {
    TRealMetafile picture(nullptr);
    picture.LoadFromFile(PictureFile());
    TProc engine(nullptr);
    engine.ConvertToFormat(&picture, out, format);
  }
}

void TexWmf(benchmark::State& state) { Convert(state, ofTexWmf, "tex"); }
void Eps(benchmark::State& state) { Convert(state, ofEps, "eps"); }
BENCHMARK(TexWmf)->Unit(benchmark::kMillisecond);
BENCHMARK(Eps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    const std::vector<BYTE> bytes = BezierPathEmf();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
