// WMF bytes through every way in: validation, the damage check, enumeration
// into a recorder, playback onto the PostScript driver, and conversion to EMF
// and back; and the EMF a writer embedded in its WMF, which the TeX labels
// are measured on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/convert.h"
#include "platform/gdi/damage.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/render/renderer.h"
#include "platform/gdi/wmf/wmf_store.h"
#include "platform/spooler/postscript_device.h"

namespace {

int PlayInto(HDC dc, HANDLETABLE* table, METARECORD* record, int handles, LPARAM) {
  PlayMetaFileRecord(dc, table, record, UINT(handles));
  return 1;
}

void Exercise(HMETAFILE wmf, const std::uint8_t* data, std::size_t size) {
  HDC recorder = CreateMetaFileA(nullptr);
  EnumMetaFile(recorder, wmf, PlayInto, 0);
  DeleteMetaFile(CloseMetaFile(recorder));

  // Onto a page of the PostScript driver, which reads all it is given.
  spooler::PostScriptDevice page(spooler::PageGeometry{96, 794, 1123, 0, 0}, "fuzz", "now");
  page.StartPage();
  HDC drawing = gdi::CreateDrawingDC(page);
  PlayMetaFile(drawing, wmf);
  DeleteDC(drawing);
  page.EndPage();

  METAFILEPICT mfp{MM_ANISOTROPIC, 2000, 1500, 0};
  HENHMETAFILE emf = SetWinMetaFileBits(UINT(size), data, nullptr, &mfp);
  if (!emf) return;
  UINT bytes = GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, nullptr);
  std::vector<BYTE> back(bytes);
  if (bytes && GetWinMetaFileBits(emf, bytes, back.data(), MM_ANISOTROPIC, nullptr) == bytes)
    DeleteMetaFile(SetMetaFileBitsEx(bytes, back.data()));
  DeleteEnhMetaFile(emf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(size), data);
  if (!wmf) return 0;
  gdi::FindDamage(wmf);
  Exercise(wmf, data, size);
  if (auto picture = gdi::LookupMetaFile(wmf))
    if (auto embedded = gdi::WriterEmbeddedEmf(*picture))
      DeleteEnhMetaFile(SetEnhMetaFileBits(UINT(embedded->size()), embedded->data()));
  DeleteMetaFile(wmf);
  return 0;
}
