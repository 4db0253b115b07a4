// The BITMAPINFOHEADER that DIB tests build their cases from.
#pragma once

#include "platform/gdi/wintypes.h"

namespace lorvane::test {

inline BITMAPINFOHEADER InfoHeader(LONG width, LONG height, WORD bitCount, DWORD compression = BI_RGB,
                                   DWORD clrUsed = 0, DWORD sizeImage = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = compression;
  h.biClrUsed = clrUsed;
  h.biSizeImage = sizeImage;
  return h;
}

}  // namespace lorvane::test
