// EMF+ pictures against GDI pictures of the same drawing: the same filled
// and outlined polygons, once as GDI records and once as EMF+ records in
// comments (an EMF+-only picture), played onto a PostScript page. The
// figure to compare is bytes per second of input: EMF+ should convert at
// the rate GDI does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/render/renderer.h"
#include "platform/spooler/postscript_device.h"

namespace {

constexpr int kShapes = 4000, kCorners = 16;

std::vector<POINT> Shape(int i) {
  std::vector<POINT> pts;
  const double cx = 40 + (i % 60) * 12, cy = 40 + (i / 60) * 9;
  for (int k = 0; k < kCorners; ++k) {
    const double a = k * 2 * 3.14159265 / kCorners, r = 5 + (k % 2) * 3;
    pts.push_back({LONG(std::lround(cx + r * std::cos(a))), LONG(std::lround(cy + r * std::sin(a)))});
  }
  return pts;
}

std::vector<BYTE> Bits(HENHMETAFILE emf) {
  std::vector<BYTE> bytes(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, UINT(bytes.size()), bytes.data());
  DeleteEnhMetaFile(emf);
  return bytes;
}

std::vector<BYTE> GdiPicture() {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
  SelectObject(dc, pen);
  for (int i = 0; i < kShapes; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(i % 256, 128, 255 - i % 256));
    HGDIOBJ old = SelectObject(dc, brush);
    const auto pts = Shape(i);
    Polygon(dc, pts.data(), int(pts.size()));
    SelectObject(dc, old);
    DeleteObject(brush);
  }
  DeleteObject(pen);
  return Bits(CloseEnhMetaFile(dc));
}

struct PlusWriter {
  std::vector<BYTE> bytes{0x45, 0x4D, 0x46, 0x2B};  // "EMF+"
  void Record(std::uint16_t type, std::uint16_t flags, const std::vector<std::uint32_t>& data) {
    const std::uint32_t dataSize = std::uint32_t(data.size() * 4), size = 12 + dataSize;
    auto put = [&](const void* p, std::size_t n) {
      bytes.insert(bytes.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
    };
    put(&type, 2), put(&flags, 2), put(&size, 4), put(&dataSize, 4);
    put(data.data(), dataSize);
  }
};

std::uint32_t Float(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

// Polygons filled with a colour and outlined by a pen, in 16-bit points.
std::vector<BYTE> EmfPlusPicture() {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  PlusWriter header;
  header.Record(0x4001, 0, {0xDBC01002, 0, 96, 96});
  // Pen 0: two pixels wide, a black solid brush.
  header.Record(0x4008, 0x0200, {0xDBC01002, 0, 0, 2, Float(2), 0xDBC01002, 0, 0xFF000000});
  GdiComment(dc, UINT(header.bytes.size()), header.bytes.data());
  for (int i = 0; i < kShapes; ++i) {
    PlusWriter w;
    std::vector<std::uint32_t> points;
    for (const POINT& p : Shape(i)) points.push_back(std::uint32_t(std::uint16_t(p.x)) | std::uint32_t(p.y) << 16);
    std::vector<std::uint32_t> fill{0xFF000000u | std::uint32_t(i % 256) << 16 | 128 << 8 | std::uint32_t(255 - i % 256),
                                    kCorners};
    fill.insert(fill.end(), points.begin(), points.end());
    w.Record(0x400C, 0xC000, fill);  // FillPolygon: colour, 16-bit points
    std::vector<std::uint32_t> lines{kCorners};
    lines.insert(lines.end(), points.begin(), points.end());
    w.Record(0x400D, 0x6000, lines);  // DrawLines with pen 0, closed, 16-bit points
    GdiComment(dc, UINT(w.bytes.size()), w.bytes.data());
  }
  PlusWriter end;
  end.Record(0x4002, 0, {});
  GdiComment(dc, UINT(end.bytes.size()), end.bytes.data());
  return Bits(CloseEnhMetaFile(dc));
}

void BM_PrintPicture(benchmark::State& state, std::vector<BYTE> (*make)()) {
  const std::vector<BYTE> bytes = make();
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  if (!emf) return state.SkipWithError("picture not made");
  for (auto _ : state) {
    spooler::PostScriptDevice device(spooler::PageGeometry{300, 2480, 3508, 0, 0}, "bench", "now");
    device.StartPage();
    auto owned = std::make_unique<gdi::DC>();
    owned->sink = std::make_unique<gdi::Renderer>(device);
    HDC dc = gdi::RegisterDC(std::move(owned));
    const RECT page{0, 0, 2400, 1800};
    PlayEnhMetaFile(dc, emf, &page);
    DeleteDC(dc);
    device.EndPage();
  }
  DeleteEnhMetaFile(emf);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.counters["input_kb"] = double(bytes.size()) / 1024;
}
BENCHMARK_CAPTURE(BM_PrintPicture, gdi, GdiPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintPicture, emfplus, EmfPlusPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
