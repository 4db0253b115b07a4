// EMF bytes from anywhere: loaded, checked for damage, copied through a
// recording, drawn and converted to WMF. EMF+ comments take both of the EMF+
// player's roads: drawn on the page, and moved into the recording's space.
// Any fault, leak of a bound or hang is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/damage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/render/renderer.h"
#include "platform/spooler/postscript_device.h"

namespace {

// Frames far outside any real picture only slow the renderer down.
LONG Tame(LONG v) { return v < -100000 ? -100000 : v > 100000 ? 100000 : v; }

void CopyThroughRecording(HENHMETAFILE emf, const ENHMETAHEADER& h) {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  SetMapMode(dc, MM_HIMETRIC);
  const RECT rect{Tame(h.rclFrame.left), -Tame(h.rclFrame.top), Tame(h.rclFrame.right), -Tame(h.rclFrame.bottom)};
  PlayEnhMetaFile(dc, emf, &rect);
  HENHMETAFILE copy = CloseEnhMetaFile(dc);
  std::vector<BYTE> bytes(GetEnhMetaFileBits(copy, 0, nullptr));
  GetEnhMetaFileBits(copy, UINT(bytes.size()), bytes.data());
  // What the recorder writes must itself be a valid EMF.
  HENHMETAFILE again = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  if (!again) __builtin_trap();
  DeleteEnhMetaFile(again);
  DeleteEnhMetaFile(copy);
}

// Onto a page of the PostScript driver, which reads every pixel, glyph and
// path it is given (the recording above measures them with the bounds device).
void Draw(HENHMETAFILE emf) {
  spooler::PostScriptDevice device(spooler::PageGeometry{96, 794, 1123, 0, 0}, "fuzz", "now");
  device.StartPage();
  HDC dc = gdi::CreateDrawingDC(device);
  const RECT page{0, 0, 640, 480};
  PlayEnhMetaFile(dc, emf, &page);
  DeleteDC(dc);
  device.EndPage();
}

void ConvertToWmf(HENHMETAFILE emf) {
  HDC screen = GetDC(nullptr);
  const UINT size = GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, screen);
  if (size > 0 && size < (1u << 26)) {
    std::vector<BYTE> wmf(size);
    GetWinMetaFileBits(emf, size, wmf.data(), MM_ANISOTROPIC, screen);
  }
  ReleaseDC(nullptr, screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  HENHMETAFILE emf = SetEnhMetaFileBits(UINT(size), data);
  if (!emf) return 0;
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(emf, sizeof h, &h);
  gdi::FindDamage(emf);
  CopyThroughRecording(emf, h);
  Draw(emf);
  ConvertToWmf(emf);
  DeleteEnhMetaFile(emf);
  return 0;
}
