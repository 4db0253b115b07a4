#include "platform/gdi/convert.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/wmf/wmf_recorder.h"
#include "platform/gdi/wmf/wmf_store.h"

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

// The checksum of a WMF's own records covers every record but our comments and META_EOF.
DWORD AddToRecordsChecksum(DWORD crc, const WmfRecordView& r) {
  if (r.Function() == META_EOF || ChunkOf(r)) return crc;
  return Crc(crc, r.Record(), std::size_t(r.Words()) * 2);
}

DWORD RecordsChecksum(const std::vector<std::uint8_t>& wmf) {
  DWORD crc = DWORD(crc32(0, nullptr, 0));
  ForEachWmfRecord(wmf, [&](const WmfRecordView& r) {
    crc = AddToRecordsChecksum(crc, r);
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

// Takes the converted records as the recorder ends them and writes them on,
// keeping what the header, the placeable box and the embedded EMF need: the
// checksum of the records, the slots their objects take and their window.
// META_EOF is held back: the EMF's comments go before it.
class ConvertedRecords : public WmfRecordSink {
 public:
  explicit ConvertedRecords(const WmfByteOutput& out) : out_(out) {}
  void Record(std::span<const std::uint8_t> record) override {
    const WmfRecordView view(record.data(), DWORD(record.size() / 2));
    slots_.Add(view);
    window_.Add(view);
    recordsCrc_ = AddToRecordsChecksum(recordsCrc_, view);
    if (view.Function() != META_EOF) Write(record.data(), record.size());
  }
  // The rest of an image's record, which the counts above do not look into.
  void RecordPiece(std::span<const std::uint8_t> piece) override {
    recordsCrc_ = Crc(recordsCrc_, piece.data(), piece.size());
    Write(piece.data(), piece.size());
  }
  void Write(const std::uint8_t* data, std::size_t size) {
    out_(data, size);
    written_ += size;
  }
  DWORD RecordsCrc() const { return recordsCrc_; }
  WORD ObjectSlots() const { return slots_.Peak(); }
  std::optional<RECTL> Window() const { return window_.Window(); }
  std::uint64_t Written() const { return written_; }

 private:
  const WmfByteOutput& out_;
  DWORD recordsCrc_ = DWORD(crc32(0, nullptr, 0));
  WmfObjectSlotCounter slots_;
  WmfRecordsWindow window_;
  std::uint64_t written_ = sizeof(METAHEADER);  // its placeholder included
};

// The comments that carry an EMF behind a WMF's records: the EMF in chunks,
// each in a record of its own, made from the EMF's bytes whenever they are
// read.
class EmbeddedEmfComments final : public WmfEmbeddedEmf {
 public:
  // Nothing when the EMF cannot be read whole or is too large for the chunks' counts.
  static std::shared_ptr<const EmbeddedEmfComments> Make(std::shared_ptr<const EnhMetaFileObject> emf,
                                                         DWORD recordsCrc) {
    if (!emf || emf->Size() > 0xFFFFFFFFu) return nullptr;
    DWORD emfCrc = DWORD(crc32(0, nullptr, 0));
    const bool summed = emf->ForEachPiece([&](const std::uint8_t* data, std::size_t size) {
      emfCrc = Crc(emfCrc, data, size);
      return true;
    });
    if (!summed) return nullptr;
    return std::shared_ptr<const EmbeddedEmfComments>(new EmbeddedEmfComments(std::move(emf), recordsCrc, emfCrc));
  }

  const std::shared_ptr<const EnhMetaFileObject>& Emf() const override { return emf_; }
  std::uint64_t Size() const override { return Words() * 2; }
  // What the WMF's header counts of them.
  std::uint64_t Words() const {
    const std::uint64_t size = emf_->Size(), whole = size / kChunkBytes, rest = size % kChunkBytes;
    return whole * RecordWords(kChunkBytes) + (rest ? RecordWords(std::size_t(rest)) : 0);
  }
  DWORD LargestRecordWords() const { return RecordWords(std::size_t(std::min<std::uint64_t>(emf_->Size(), kChunkBytes))); }

  bool ForEach(const WmfRecordBytesVisit& visit) const override {
    std::vector<std::uint8_t> record;
    record.reserve(std::size_t(LargestRecordWords()) * 2);
    std::size_t offset = 0;
    return emf_->ForEachPiece([&](const std::uint8_t* data, std::size_t bytes) {
      const EmbeddedChunkHeader h{kEmbedSignature, kEmbedVersion, recordsCrc_,   emfCrc_,
                                  DWORD(emf_->Size()), DWORD(offset), DWORD(bytes)};
      const DWORD words = RecordWords(bytes);
      const WORD function = META_ESCAPE, escape = MFCOMMENT, byteCount = WORD(sizeof h + bytes);
      record.clear();
      const auto put = [&](const void* p, std::size_t n) {
        record.insert(record.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
      };
      put(&words, 4);
      put(&function, 2);
      put(&escape, 2);
      put(&byteCount, 2);
      put(&h, sizeof h);
      put(data, bytes);
      record.resize(std::size_t(words) * 2);  // an odd chunk is padded to the word
      offset += bytes;
      return visit(record);
    }, kChunkBytes);
  }

 private:
  EmbeddedEmfComments(std::shared_ptr<const EnhMetaFileObject> emf, DWORD recordsCrc, DWORD emfCrc)
      : emf_(std::move(emf)), recordsCrc_(recordsCrc), emfCrc_(emfCrc) {}
  // The record of a chunk of `bytes`: its header, the escape's function and
  // byte count, our chunk header and the chunk, to the word.
  static DWORD RecordWords(std::size_t bytes) { return DWORD(3 + 2 + (sizeof(EmbeddedChunkHeader) + bytes + 1) / 2); }

  std::shared_ptr<const EnhMetaFileObject> emf_;
  DWORD recordsCrc_, emfCrc_;
};

// The converted records of an EMF, written to `out` behind a placeholder for
// the header as they are recorded, without META_EOF and the EMF's comments.
struct RecordedWmf {
  METAHEADER header;  // counting META_EOF
  std::optional<RECTL> window;
  DWORD recordsCrc;
  std::uint64_t written;  // the placeholder and the records
};

std::optional<RecordedWmf> RecordWmf(HENHMETAFILE handle, const EnhMetaFileObject& emf, int mapMode,
                                     const DeviceCaps& caps, const WmfByteOutput& out) {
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

  const METAHEADER placeholder{};
  out(reinterpret_cast<const std::uint8_t*>(&placeholder), sizeof placeholder);
  ConvertedRecords records(out);
  auto recorder = std::make_unique<WmfRecorder>(output, &records);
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
  // A spooled EMF that cannot be read to its end gives no WMF.
  const bool played = PlayEnhMetaFile(hdc, handle, &rect);
  std::optional<METAHEADER> header = CloseStreamingWmfRecordingDC(hdc);
  if (!played || !header) return std::nullopt;
  // What a player expects of the header: room for every object the records make.
  header->mtNoObjects = std::max(header->mtNoObjects, records.ObjectSlots());
  return RecordedWmf{*header, records.Window(), records.RecordsCrc(), records.Written()};
}

// The header of the recorded WMF with the EMF's comments behind its records;
// false when the whole is past what a header can count.
bool CountComments(RecordedWmf& wmf, const EmbeddedEmfComments& comments) {
  if ((wmf.written + comments.Size() + sizeof kWmfEofRecord) / 2 > 0xFFFFFFFFu) return false;
  wmf.header.mtSize += DWORD(comments.Words());
  wmf.header.mtMaxRecord = std::max(wmf.header.mtMaxRecord, comments.LargestRecordWords());
  return true;
}

// The whole WMF form of `emf` written to `out`: its records, the EMF's comments and META_EOF.
std::optional<WrittenWmf> EmfToWmf(HENHMETAFILE handle, std::shared_ptr<const EnhMetaFileObject> emf, int mapMode,
                                   const DeviceCaps& caps, const WmfByteOutput& out) {
  std::optional<RecordedWmf> wmf = RecordWmf(handle, *emf, mapMode, caps, out);
  if (!wmf) return std::nullopt;
  const auto comments = EmbeddedEmfComments::Make(std::move(emf), wmf->recordsCrc);
  if (!comments || !CountComments(*wmf, *comments)) return std::nullopt;
  const bool whole = comments->ForEach([&](std::span<const std::uint8_t> record) {
    out(record.data(), record.size());
    return true;
  });
  if (!whole) return std::nullopt;
  out(kWmfEofRecord, sizeof kWmfEofRecord);
  return WrittenWmf{wmf->header, wmf->window};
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

HENHMETAFILE WmfToEmf(std::vector<std::uint8_t> wmf, HDC ref, const METAFILEPICT* mfp) {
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
  HMETAFILE handle = RegisterMetaFile(std::move(wmf));  // played from, not copied
  PlayMetaFile(hdc, handle);
  DeleteMetaFile(handle);
  return CloseEnhMetaFile(hdc);
}

}  // namespace

std::optional<WrittenWmf> WriteWinMetaFileBits(HENHMETAFILE emf, INT mapMode, HDC ref, const WmfByteOutput& out) {
  auto object = LookupEnhMetaFile(emf);
  if (!object) return std::nullopt;
  return EmfToWmf(emf, std::move(object), mapMode, CapsOf(ref), out);
}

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

std::optional<std::vector<std::uint8_t>> WriterEmbeddedEmf(const MetaFileObject& wmf) {
#pragma pack(push, 1)
  struct Piece {
    DWORD identifier, type, version;
    WORD checksum;
    DWORD flags, records, bytes, remaining, emfBytes;
  };
#pragma pack(pop)
  constexpr DWORD kIdentifier = 0x43464D57;  // "WMFC"
  constexpr DWORD kEnhancedMetafile = 1, kVersion = 0x00010000;
  std::vector<std::uint8_t> emf;
  std::optional<Piece> first;
  DWORD pieces = 0;
  bool whole = true;
  const bool read = wmf.ForEachRecord([&](const WmfRecordView& r) {
    if (r.Function() != META_ESCAPE || r.Word(0) != MFCOMMENT) return true;
    const std::size_t count = r.Word(1);
    if (count < sizeof(Piece) || !r.HasParamBytes(4, count)) return true;
    Piece p;
    std::memcpy(&p, r.Params() + 4, sizeof p);
    if (p.identifier != kIdentifier || p.type != kEnhancedMetafile) return true;
    if (!first) {
      first = p;
      if (p.emfBytes > wmf.Size()) return whole = false;  // cannot be inside this WMF
      emf.reserve(p.emfBytes);
    }
    // Each piece says where it ends: what remains after it is the rest of the EMF.
    const bool fits = p.version == kVersion && p.bytes == count - sizeof p && p.emfBytes == first->emfBytes &&
                      p.records == first->records && p.bytes <= p.emfBytes - emf.size() &&
                      p.remaining == p.emfBytes - emf.size() - p.bytes;
    if (!fits) return whole = false;
    const std::uint8_t* data = r.Params() + 4 + sizeof p;
    emf.insert(emf.end(), data, data + p.bytes);
    ++pieces;
    return true;
  });
  if (!read || !first || !whole || emf.size() != first->emfBytes || pieces != first->records) return std::nullopt;
  return emf;
}

}  // namespace gdi

namespace {

// Bytes gathered in pieces and joined into one block at the end: a block
// that grew as they came would be moved, and held twice, each time it
// outgrew its room. Each piece is freed once it is copied.
class PiecedBytes {
 public:
  void Append(const std::uint8_t* data, std::size_t size) {
    if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < size) {
      pieces_.emplace_back();
      pieces_.back().reserve(std::max(kPieceBytes, size));
    }
    pieces_.back().insert(pieces_.back().end(), data, data + size);
    size_ += size;
  }
  std::size_t Size() const { return size_; }
  // Hands each piece to `take` in order, freeing it once taken.
  template <class Take>
  void Drain(Take&& take) {
    for (std::vector<std::uint8_t>& piece : pieces_) {
      take(piece.data(), piece.size());
      std::vector<std::uint8_t>().swap(piece);
    }
    pieces_.clear();
    size_ = 0;
  }
  std::vector<std::uint8_t> Join() {
    std::vector<std::uint8_t> whole;
    whole.reserve(size_);
    Drain([&](const std::uint8_t* data, std::size_t size) { whole.insert(whole.end(), data, data + size); });
    return whole;
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::size_t size_ = 0;
};

// The WMF form of an EMF in one block, its header agreeing with its records.
std::optional<std::vector<std::uint8_t>> WinMetaFileBytes(HENHMETAFILE emf, INT mapMode, HDC ref) {
  PiecedBytes pieces;
  const auto written = gdi::WriteWinMetaFileBits(
      emf, mapMode, ref, [&](const std::uint8_t* bytes, std::size_t count) { pieces.Append(bytes, count); });
  if (!written || pieces.Size() > 0xFFFFFFFFu) return std::nullopt;
  std::vector<std::uint8_t> wmf = pieces.Join();
  std::memcpy(wmf.data(), &written->header, sizeof written->header);
  return wmf;
}

}  // namespace

HMETAFILE gdi::ReplaceWithMetaFile(HENHMETAFILE emf, int mapMode, HDC ref, const ScratchMaker& makeSpool) {
  auto source = LookupEnhMetaFile(emf);
  if (!source) return nullptr;
  // Held in memory while small: a scratch file costs more time than a few
  // records' memory.
  constexpr std::size_t kHeldBytes = std::size_t(1) << 20;
  PiecedBytes pieces;
  std::shared_ptr<ScratchFile> spool;
  bool refused = false;  // no scratch file could be made
  const WmfByteOutput out = [&](const std::uint8_t* bytes, std::size_t count) {
    if (!spool && !refused && makeSpool && pieces.Size() + count > kHeldBytes) {
      spool = makeSpool();
      refused = !spool;
      if (spool) pieces.Drain([&](const std::uint8_t* data, std::size_t size) { spool->Append(data, size); });
    }
    if (spool) spool->Append(bytes, count);
    else if (!refused) pieces.Append(bytes, count);
  };
  std::optional<RecordedWmf> wmf = RecordWmf(emf, *source, mapMode, CapsOf(ref), out);
  if (!wmf || refused) return nullptr;
  // The EMF stays behind its comments, which are made from it when they are
  // read: the WMF holds its own records only.
  auto comments = EmbeddedEmfComments::Make(std::move(source), wmf->recordsCrc);
  if (!comments || !CountComments(*wmf, *comments)) return nullptr;
  out(kWmfEofRecord, sizeof kWmfEofRecord);
  if (spool) {
    spool->WriteAt(0, &wmf->header, sizeof wmf->header);
    if (!spool->Flush()) return nullptr;
  }
  // The handle first, so that nothing is left to fail once the EMF's handle
  // is gone; its handle goes before the pieces are joined.
  auto object = std::make_shared<MetaFileObject>();
  object->embedded = std::move(comments);
  object->spool = std::move(spool);
  const HMETAFILE handle = RegisterMetaFile(object);
  if (!handle) return nullptr;
  DeleteEnhMetaFile(emf);
  if (object->spool) object->bytes.resize(sizeof wmf->header);
  else object->bytes = pieces.Join();  // recorded into the bytes the handle keeps
  std::memcpy(object->bytes.data(), &wmf->header, sizeof wmf->header);
  return handle;
}

HENHMETAFILE gdi::EnhMetaFileOf(HMETAFILE wmf, HDC ref, const METAFILEPICT* mfp) {
  const auto object = LookupMetaFile(wmf);
  if (!object) return nullptr;
  // A picture never changes once made, so the EMF a WMF was made from is
  // shared, not copied out of its comments. (Only such a WMF is spooled.)
  if (object->embedded) return RegisterEnhMetaFile(object->embedded->Emf());
  return SetWinMetaFileBits(UINT(object->bytes.size()), object->bytes.data(), ref, mfp);
}

UINT GetWinMetaFileBits(HENHMETAFILE emf, UINT size, BYTE* data, INT mapMode, HDC ref) {
  gdi::ConversionCache& cache = gdi::LastConversion();
  if (cache.emf != emf || cache.mapMode != mapMode || cache.ref != ref || cache.wmf.empty()) {
    cache = {};
    auto wmf = WinMetaFileBytes(emf, mapMode, ref);
    if (!wmf) return 0;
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
  return gdi::WmfToEmf(std::move(*wmf), ref, mfp);
}
