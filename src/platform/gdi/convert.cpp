#include "platform/gdi/convert.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/emf_store.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/wmf_recorder.h"
#include "platform/gdi/wmf_store.h"

namespace gdi {
namespace {

// The comment records that carry an EMF: our signature, then where this
// chunk sits in the EMF, then the chunk.
constexpr DWORD kEmbedSignature = 0x4D45564C;  // "LVEM"
constexpr DWORD kEmbedVersion = 1;
#pragma pack(push, 1)
struct EmbeddedChunkHeader {
  DWORD signature, version;
  DWORD recordsChecksum;  // of every record of the WMF but these comments and META_EOF
  DWORD emfChecksum, emfBytes;
  DWORD offset, bytes;
};
#pragma pack(pop)
constexpr std::size_t kChunkBytes = 0x8000;
static_assert(kChunkBytes + sizeof(EmbeddedChunkHeader) <= 0xFFFF, "a comment's byte count is 16-bit");

DWORD Crc(DWORD crc, const std::uint8_t* data, std::size_t size) {
  while (size) {
    uInt piece = uInt(std::min<std::size_t>(size, 1u << 30));
    crc = DWORD(crc32(crc, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

// The chunk header of one of our comment records, or nothing for any other record.
std::optional<EmbeddedChunkHeader> ChunkOf(const WmfRecordView& r) {
  if (r.Function() != META_ESCAPE || r.Word(0) != MFCOMMENT) return std::nullopt;
  std::size_t count = r.Word(1);
  if (count < sizeof(EmbeddedChunkHeader) || !r.HasParamBytes(4, count)) return std::nullopt;
  EmbeddedChunkHeader h;
  std::memcpy(&h, r.Params() + 4, sizeof h);
  if (h.signature != kEmbedSignature || h.version != kEmbedVersion || h.bytes != count - sizeof h)
    return std::nullopt;
  return h;
}

DWORD RecordsChecksum(const std::vector<std::uint8_t>& wmf) {
  DWORD crc = DWORD(crc32(0, nullptr, 0));
  ForEachWmfRecord(wmf, [&](const WmfRecordView& r) {
    if (r.Function() != META_EOF && !ChunkOf(r)) crc = Crc(crc, r.Record(), std::size_t(r.Words()) * 2);
    return true;
  });
  return crc;
}

DeviceCaps CapsOf(HDC ref) {
  const DC* dc = LookupDC(ref);
  return dc ? dc->caps : ScreenCaps();
}

// Hundredths of a millimetre per logical unit of a fixed map mode; 0 for the others.
double HimetricPerUnit(int mapMode) {
  switch (mapMode) {
    case MM_HIMETRIC: return 1;
    case MM_LOMETRIC: return 10;
    case MM_LOENGLISH: return 25.4;
    case MM_HIENGLISH: return 2.54;
    case MM_TWIPS: return 2540.0 / 1440;
    default: return 0;
  }
}

// The WMF's records written with the EMF behind them in comments.
void AppendEmbeddedEmf(std::vector<std::uint8_t>& wmf, const std::vector<std::uint8_t>& emf) {
  DWORD recordsCrc = RecordsChecksum(wmf);
  DWORD emfCrc = Crc(DWORD(crc32(0, nullptr, 0)), emf.data(), emf.size());
  wmf.resize(wmf.size() - 6);  // META_EOF goes back on at the end
  std::size_t chunks = (emf.size() + kChunkBytes - 1) / kChunkBytes;
  wmf.reserve(wmf.size() + emf.size() + chunks * (10 + sizeof(EmbeddedChunkHeader) + 1) + 6);
  METAHEADER header;
  std::memcpy(&header, wmf.data(), sizeof header);
  for (std::size_t offset = 0; offset < emf.size(); offset += kChunkBytes) {
    std::size_t bytes = std::min(kChunkBytes, emf.size() - offset);
    EmbeddedChunkHeader h{kEmbedSignature, kEmbedVersion, recordsCrc, emfCrc, DWORD(emf.size()), DWORD(offset),
                          DWORD(bytes)};
    std::size_t count = sizeof h + bytes;
    DWORD words = DWORD(3 + 2 + (count + 1) / 2);
    WORD function = META_ESCAPE, escape = MFCOMMENT, byteCount = WORD(count);
    auto put = [&](const void* p, std::size_t n) {
      const auto* b = static_cast<const std::uint8_t*>(p);
      wmf.insert(wmf.end(), b, b + n);
    };
    put(&words, 4);
    put(&function, 2);
    put(&escape, 2);
    put(&byteCount, 2);
    put(&h, sizeof h);
    put(emf.data() + offset, bytes);
    if (count % 2) wmf.push_back(0);
    header.mtMaxRecord = std::max(header.mtMaxRecord, words);
  }
  static constexpr std::uint8_t kEof[6] = {3, 0, 0, 0, 0, 0};
  wmf.insert(wmf.end(), std::begin(kEof), std::end(kEof));
  header.mtSize = DWORD(wmf.size() / 2);
  std::memcpy(wmf.data(), &header, sizeof header);
}

std::optional<std::vector<std::uint8_t>> EmfToWmf(HENHMETAFILE handle, const EnhMetaFileObject& emf, int mapMode,
                                                 const DeviceCaps& caps) {
  const RECTL& frame = emf.header.rclFrame;
  double frameW = std::max(1.0, std::fabs(double(frame.right) - frame.left));
  double frameH = std::max(1.0, std::fabs(double(frame.bottom) - frame.top));
  double pxPerHimetricX = caps.horzRes / (caps.horzSize * 100.0), pxPerHimetricY = caps.vertRes / (caps.vertSize * 100.0);
  double widthPx = frameW * pxPerHimetricX, heightPx = frameH * pxPerHimetricY;

  // Output units per device pixel. An anisotropic picture gets the finest
  // units that leave 16-bit room for drawing beyond its frame.
  constexpr double kFrameUnits = 10000;
  Matrix output;
  bool windowed = mapMode == MM_ANISOTROPIC || mapMode == MM_ISOTROPIC;
  if (double perUnit = HimetricPerUnit(mapMode); perUnit > 0) {
    output = {1 / (pxPerHimetricX * perUnit), 0, 0, -1 / (pxPerHimetricY * perUnit), 0, 0};  // y grows upward
  } else if (windowed) {
    double s = kFrameUnits / std::max(widthPx, heightPx);
    output = {s, 0, 0, s, 0, 0};
  } else {
    mapMode = MM_TEXT;
  }

  auto recorder = std::make_unique<WmfRecorder>(output);
  WmfWriter& w = recorder->Writer();
  w.Record(META_SETMAPMODE, {double(mapMode)});
  if (windowed) {
    w.Record(META_SETWINDOWORG, {0, 0});
    w.Record(META_SETWINDOWEXT, {std::round(heightPx * output.m22), std::round(widthPx * output.m11)});
  }
  HDC hdc = CreateWmfRecordingDC(std::move(recorder), caps);
  if (!hdc) return std::nullopt;
  // Logical units of hundredths of a millimetre give the frame its exact place.
  SetMapMode(hdc, MM_ANISOTROPIC);
  SetWindowExtEx(hdc, caps.horzSize * 100, caps.vertSize * 100, nullptr);
  SetViewportExtEx(hdc, caps.horzRes, caps.vertRes, nullptr);
  RECT rect{0, 0, LONG(frameW), LONG(frameH)};
  PlayEnhMetaFile(hdc, handle, &rect);
  auto wmf = CloseWmfRecordingDC(hdc);
  if (wmf) AppendEmbeddedEmf(*wmf, emf.bytes);
  return wmf;
}

// The last conversion, kept between the size query and the copy that follows it.
struct ConversionCache {
  HENHMETAFILE emf = nullptr;
  INT mapMode = 0;
  HDC ref = nullptr;
  std::vector<std::uint8_t> wmf;
};
ConversionCache& LastConversion() {
  static ConversionCache cache;
  return cache;
}

// A WMF's window extent from its first SETWINDOWEXT record.
std::optional<SIZE> WindowExtentOf(const std::vector<std::uint8_t>& wmf) {
  std::optional<SIZE> ext;
  ForEachWmfRecord(wmf, [&](const WmfRecordView& r) {
    if (r.Function() == META_SETWINDOWEXT && r.ParamWords() >= 2) ext = SIZE{r.Short(1), r.Short(0)};
    return !ext;
  });
  return ext;
}

HENHMETAFILE WmfToEmf(const std::vector<std::uint8_t>& wmf, HDC ref, const METAFILEPICT* mfp) {
  DeviceCaps caps = CapsOf(ref);
  std::optional<SIZE> window = WindowExtentOf(wmf);
  double pxPerHimetricX = caps.horzRes / (caps.horzSize * 100.0), pxPerHimetricY = caps.vertRes / (caps.vertSize * 100.0);

  std::optional<RECT> frame;
  bool suggested = mfp && (mfp->mm == MM_ANISOTROPIC || mfp->mm == MM_ISOTROPIC) && mfp->xExt > 0 && mfp->yExt > 0;
  if (suggested) {
    frame = RECT{0, 0, mfp->xExt, mfp->yExt};
  } else if (window && window->cx && window->cy) {
    // The window in the picture's units: those of its mode, or pixels.
    double perUnit = mfp ? HimetricPerUnit(mfp->mm) : 0;
    double ux = perUnit > 0 ? perUnit : 1 / pxPerHimetricX, uy = perUnit > 0 ? perUnit : 1 / pxPerHimetricY;
    frame = RECT{0, 0, LONG(std::lround(std::abs(window->cx) * ux)), LONG(std::lround(std::abs(window->cy) * uy))};
  }

  HDC hdc = CreateEnhMetaFileA(ref, nullptr, frame ? &*frame : nullptr, nullptr);
  if (!hdc) return nullptr;
  if (frame) {
    int vx = int(std::lround(frame->right * pxPerHimetricX)), vy = int(std::lround(frame->bottom * pxPerHimetricY));
    SetMapMode(hdc, MM_ANISOTROPIC);
    if (window && window->cx && window->cy) SetWindowExtEx(hdc, window->cx, window->cy, nullptr);
    else SetWindowExtEx(hdc, std::max(vx, 1), std::max(vy, 1), nullptr);
    SetViewportExtEx(hdc, std::max(vx, 1), std::max(vy, 1), nullptr);
  }
  HMETAFILE handle = RegisterMetaFile(wmf);
  PlayMetaFile(hdc, handle);
  DeleteMetaFile(handle);
  return CloseEnhMetaFile(hdc);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedEmf(const std::vector<std::uint8_t>& wmf) {
  std::vector<std::uint8_t> emf;
  std::optional<EmbeddedChunkHeader> first;
  bool whole = true;
  ForEachWmfRecord(wmf, [&](const WmfRecordView& r) {
    auto chunk = ChunkOf(r);
    if (!chunk) return true;
    if (!first) {
      first = chunk;
      if (chunk->emfBytes > wmf.size()) return whole = false;  // cannot be inside this WMF
      emf.reserve(chunk->emfBytes);
    }
    if (chunk->emfBytes != first->emfBytes || chunk->emfChecksum != first->emfChecksum ||
        chunk->recordsChecksum != first->recordsChecksum || chunk->offset != emf.size() ||
        chunk->bytes > chunk->emfBytes - emf.size())
      return whole = false;
    const std::uint8_t* data = r.Params() + 4 + sizeof(EmbeddedChunkHeader);
    emf.insert(emf.end(), data, data + chunk->bytes);
    return true;
  });
  if (!first || !whole || emf.size() != first->emfBytes) return std::nullopt;
  if (Crc(DWORD(crc32(0, nullptr, 0)), emf.data(), emf.size()) != first->emfChecksum) return std::nullopt;
  if (RecordsChecksum(wmf) != first->recordsChecksum) return std::nullopt;  // edited since it was made
  return emf;
}

}  // namespace gdi

HMETAFILE gdi::ConvertToMetaFile(HENHMETAFILE emf, int mapMode, HDC ref) {
  auto object = LookupEnhMetaFile(emf);
  if (!object) return nullptr;
  auto wmf = EmfToWmf(emf, *object, mapMode, CapsOf(ref));
  return wmf ? AdoptMetaFileBits(std::move(*wmf)) : nullptr;
}

UINT GetWinMetaFileBits(HENHMETAFILE emf, UINT size, BYTE* data, INT mapMode, HDC ref) {
  auto object = gdi::LookupEnhMetaFile(emf);
  if (!object) return 0;
  gdi::ConversionCache& cache = gdi::LastConversion();
  if (cache.emf != emf || cache.mapMode != mapMode || cache.ref != ref || cache.wmf.empty()) {
    cache = {};
    auto wmf = gdi::EmfToWmf(emf, *object, mapMode, gdi::CapsOf(ref));
    if (!wmf || wmf->size() > 0xFFFFFFFFu) return 0;
    cache = {emf, mapMode, ref, std::move(*wmf)};
  }
  UINT needed = UINT(cache.wmf.size());
  if (!data) return needed;
  if (size < needed) return 0;
  std::memcpy(data, cache.wmf.data(), needed);
  cache = {};  // the usual query-then-copy pair is done
  return needed;
}

HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* data, HDC ref, const METAFILEPICT* mfp) {
  auto wmf = gdi::NormalizeWmf(data, size);
  if (!wmf) return nullptr;
  if (auto emf = gdi::EmbeddedEmf(*wmf)) {
    if (HENHMETAFILE embedded = gdi::AdoptEnhMetaFileBits(std::move(*emf))) return embedded;
  }
  return gdi::WmfToEmf(*wmf, ref, mfp);
}
