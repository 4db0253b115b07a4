// Makes the pictures the whole-process benchmarks convert, with our EMF
// recorder, into the folder it is given:
//   large.emf    tens of MB: hundreds of photograph-like bitmaps among
//                hundreds of thousands of lines, shapes and labels, as a
//                drawing program's export holds them;
//   polygon.emf  one filled and outlined polygon of a million points;
//   scan.emf     one photograph of 3000 x 2000 pixels, as a scanned page.
// The same arguments make the same files.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

// A deterministic noise source, so that every run draws the same pictures.
struct Noise {
  std::uint32_t state = 12345;
  std::uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  int Below(int n) { return int((Next() >> 8) % std::uint32_t(n)); }
};

// A 24-bit bottom-up DIB: smooth shading with grain, as a photograph has.
std::vector<BYTE> Photo(int w, int h, int seed, Noise& noise) {
  const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
  std::vector<BYTE> bits(stride * std::size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &bits[std::size_t(y) * stride + std::size_t(x) * 3];
      const double u = double(x) / w, v = double(y) / h;
      const int grain = noise.Below(24) - 12;
      p[0] = BYTE(std::clamp(int(128 + 100 * std::sin(6 * u + seed)) + grain, 0, 255));
      p[1] = BYTE(std::clamp(int(128 + 100 * std::cos(5 * v + seed * 0.7)) + grain, 0, 255));
      p[2] = BYTE(std::clamp(int(255 * u * v) + grain, 0, 255));
    }
  return bits;
}

// The header of Photo's bits.
BITMAPINFO PhotoInfo(int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  return info;
}

bool Save(HDC dc, const std::string& path) {
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  if (!emf) return false;
  const UINT size = GetEnhMetaFileBits(emf, 0, nullptr);
  std::vector<BYTE> bytes(size);
  GetEnhMetaFileBits(emf, size, bytes.data());
  DeleteEnhMetaFile(emf);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool MakeLarge(const std::string& path) {
  constexpr int kWidth = 20000, kHeight = 14000;  // logical units (0.01 mm)
  const RECT frame{0, 0, kWidth, kHeight};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, "Lorvane benchmark\0large\0");
  if (!dc) return false;
  SetMapMode(dc, MM_HIMETRIC);
  Noise noise;
  LOGFONTW font{};
  font.lfHeight = -120;
  const WCHAR face[] = u"Liberation Sans";
  std::copy(std::begin(face), std::end(face), font.lfFaceName);
  HGDIOBJ oldFont = SelectObject(dc, CreateFontIndirectW(&font));
  constexpr int kPhotos = 300, kPhotoW = 160, kPhotoH = 120;
  constexpr int kShapesPerPhoto = 400;
  for (int i = 0; i < kPhotos; ++i) {
    const std::vector<BYTE> bits = Photo(kPhotoW, kPhotoH, i, noise);
    const BITMAPINFO info = PhotoInfo(kPhotoW, kPhotoH);
    const int x = (i % 20) * 1000, y = -(i / 20) * 900;
    StretchDIBits(dc, x, y, 900, -700, 0, 0, kPhotoW, kPhotoH, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    for (int k = 0; k < kShapesPerPhoto; ++k) {
      HGDIOBJ pen = SelectObject(dc, CreatePen(PS_SOLID, noise.Below(30), RGB(noise.Below(256), 0, 128)));
      POINT line[4];
      for (POINT& p : line) p = {x + noise.Below(1000), y - noise.Below(900)};
      switch (k % 4) {
        case 0: Polyline(dc, line, 4); break;
        case 1: Rectangle(dc, line[0].x, line[0].y, line[0].x + 80, line[0].y - 60); break;
        case 2: Polygon(dc, line, 3); break;
        case 3: {
          const WCHAR label[] = u"label 42";
          ExtTextOutW(dc, line[0].x, line[0].y, 0, nullptr, label, 8, nullptr);
          break;
        }
      }
      DeleteObject(SelectObject(dc, pen));
    }
  }
  DeleteObject(SelectObject(dc, oldFont));
  return Save(dc, path);
}

bool MakePolygon(const std::string& path) {
  constexpr int kPoints = 1000000;
  constexpr double kRadius = 90000;  // beyond 16 bits: the 32-bit record
  const RECT frame{0, 0, 2 * int(kRadius) / 10, 2 * int(kRadius) / 10};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  if (!dc) return false;
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 2 * int(kRadius), 2 * int(kRadius), nullptr);
  SetViewportExtEx(dc, 2000, 2000, nullptr);
  std::vector<POINT> points(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const double a = 2 * M_PI * i / kPoints, r = kRadius * (0.8 + 0.2 * std::sin(a * 997));
    points[std::size_t(i)] = {LONG(kRadius + r * std::cos(a)), LONG(kRadius + r * std::sin(a))};
  }
  HGDIOBJ brush = SelectObject(dc, CreateSolidBrush(RGB(40, 120, 200)));
  Polygon(dc, points.data(), kPoints);
  DeleteObject(SelectObject(dc, brush));
  return Save(dc, path);
}

bool MakeScan(const std::string& path) {
  constexpr int kPhotoW = 3000, kPhotoH = 2000;
  const RECT frame{0, 0, 30000, 20000};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  if (!dc) return false;
  SetMapMode(dc, MM_HIMETRIC);
  Noise noise;
  const std::vector<BYTE> bits = Photo(kPhotoW, kPhotoH, 3, noise);
  const BITMAPINFO info = PhotoInfo(kPhotoW, kPhotoH);
  StretchDIBits(dc, 0, 0, 30000, -20000, 0, 0, kPhotoW, kPhotoH, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  return Save(dc, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!MakeLarge(folder + "/large.emf") || !MakePolygon(folder + "/polygon.emf") ||
      !MakeScan(folder + "/scan.emf")) {
    std::fprintf(stderr, "make_pictures: cannot write the pictures into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
