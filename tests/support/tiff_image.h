// A small TIFF for tests of EMF+ images, written by libtiff itself.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace lorvane::test {

// A 2 x 2 TIFF of red, green, blue and half-transparent white (written in
// `dir`, returned as its bytes; empty when libtiff cannot write it).
inline std::vector<std::uint8_t> TiffFile(const std::filesystem::path& dir) {
  const std::string path = (dir / "image.tif").string();
  TIFF* out = TIFFOpen(path.c_str(), "w");
  if (!out) return {};
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &extra);
  std::uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 255, 255, 255, 128}};
  for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(out, rows[y], y, 0);
  TIFFClose(out);
  return ReadFileBytes(path);
}

}  // namespace lorvane::test
