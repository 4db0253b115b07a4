#include "utils/RealMeta.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "platform/gdi/convert.h"
#include "platform/gdi/damage.h"
#include "platform/gdi/emf/emf_recorder.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/wmf/wmf_store.h"

namespace {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

DWORD ReadDword(const BYTE* p, std::size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, 4);
  return v;
}

LONG ReadLong(const BYTE* p, std::size_t at) { return LONG(ReadDword(p, at)); }

// Sums and differences of file coordinates wrap to 32 bits instead of
// overflowing.
std::int32_t Wrap(std::int64_t v) { return std::int32_t(v); }
std::int32_t Extent(LONG from, LONG to) { return Wrap(std::int64_t(to) - from); }

std::int32_t PositiveExtent(LONG from, LONG to) {
  std::int64_t e = std::int64_t(to) - from;
  return std::int32_t(e < 0 ? -e : e);
}

std::int32_t Saturate(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()));
}

std::int32_t RoundToInt32(double v) {
  v = std::floor(v + 0.5);
  if (!(v >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

// A picture of no width or height shows nothing and places nothing.
void RefuseWithoutSize(std::int64_t width, std::int64_t height) {
  if (width == 0 || height == 0)
    throw vcl::EInvalidGraphic(std::string("the picture has no size: its ") + (width == 0 ? "width" : "height") +
                               " is 0");
}

HANDLE AsHandle(HENHMETAFILE h) { return DwordToHandle<HANDLE>(HandleToDword(h)); }

// The damage line of a picture whose metafile bytes start `recordsAt` bytes
// into its file; the first few damaged records are named.
std::string DescribeDamage(const gdi::PictureDamage& damage, std::uint64_t recordsAt, bool enhanced) {
  constexpr std::size_t kNamed = 3;
  std::string line;
  const std::size_t count = damage.records.size();
  if (count > 0) {
    line = std::to_string(count) + (count == 1 ? " damaged record" : " damaged records") + " skipped (";
    for (std::size_t i = 0; i < count && i < kNamed; ++i) {
      const gdi::DamagedRecord& r = damage.records[i];
      if (i > 0) line += ", ";
      if (!r.kind.empty()) {
        line += r.kind;
      } else if (enhanced) {
        line += "record type " + std::to_string(r.type);
      } else {
        char function[8];
        std::snprintf(function, sizeof function, "0x%04X", unsigned(r.type));
        line += std::string("record function ") + function;
      }
      line += " at offset " + std::to_string(recordsAt + r.offset);
    }
    line += count > kNamed ? ", ...)" : ")";
  }
  if (damage.endMissing) line += std::string(line.empty() ? "" : "; ") + "the file ends before its end record";
  return line;
}

// The platform calls a plain function; the client data carries the instance.
// A handler's exception is held here and raised again once the platform's
// enumeration has returned, so that the platform finishes its walk cleanly.
struct WalkCallback {
  TRealMetafile* self;
  std::exception_ptr error;

  void RethrowIfFailed() const {
    if (error) std::rethrow_exception(error);
  }
  static int Enh(HDC dc, HANDLETABLE* table, const ENHMETARECORD* rec, int count, LPARAM data) {
    auto* cb = reinterpret_cast<WalkCallback*>(data);
    try {
      return cb->self->EnumEnhMetafileProc(dc, table, rec, count);
    } catch (...) {
      cb->error = std::current_exception();
      return 0;
    }
  }
  static int Win(HDC dc, HANDLETABLE* table, METARECORD* rec, int count, LPARAM data) {
    auto* cb = reinterpret_cast<WalkCallback*>(data);
    try {
      return cb->self->EnumMetafileProc(dc, table, rec, count);
    } catch (...) {
      cb->error = std::current_exception();
      return 0;
    }
  }
};

// The picture's physical size in the device units of `dc`.
SIZE NaturalDeviceExtent(HDC dc, std::int32_t mmWidth, std::int32_t mmHeight) {
  const int horzSize = GetDeviceCaps(dc, HORZSIZE), vertSize = GetDeviceCaps(dc, VERTSIZE);
  if (horzSize <= 0 || vertSize <= 0) return SIZE{0, 0};
  return SIZE{RoundToInt32(GetDeviceCaps(dc, HORZRES) * (mmWidth * 0.01) / horzSize),
              RoundToInt32(GetDeviceCaps(dc, VERTRES) * (mmHeight * 0.01) / vertSize)};
}

// Plays a WMF into the device rectangle at `origin` of size `extent`: only the
// viewport is set; the picture's window records map its coordinates onto it.
void PlayWinMetafileInViewport(HDC dc, HMETAFILE wmf, POINT origin, SIZE extent) {
  const int oldMode = SetMapMode(dc, MM_ANISOTROPIC);
  POINT oldOrigin{};
  SIZE oldExtent{};
  SetViewportOrgEx(dc, origin.x, origin.y, &oldOrigin);
  SetViewportExtEx(dc, extent.cx, extent.cy, &oldExtent);
  ScopeExit restore([&] {
    SetViewportExtEx(dc, oldExtent.cx, oldExtent.cy, nullptr);
    SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
    SetMapMode(dc, oldMode);
  });
  PlayMetaFile(dc, wmf);
}

// Switches `dc` to MM_HIMETRIC and gives the rectangle, in its new logical
// units, that an EMF of the given size covers with its top-left at (x, y) of
// the old logical units. Returns the old mapping mode.
int EnterHimetric(HDC dc, int x, int y, std::int32_t mmWidth, std::int32_t mmHeight, RECT& play) {
  POINT p{x, y};
  LPtoDP(dc, &p, 1);
  const int oldMode = SetMapMode(dc, MM_HIMETRIC);
  DPtoLP(dc, &p, 1);
  play = RECT{p.x, p.y, Wrap(std::int64_t(p.x) + mmWidth), Wrap(std::int64_t(p.y) - mmHeight)};
  return oldMode;
}

// A Windows program that places a picture clips it to its frame: what the
// records draw outside the frame does not reach the page. The clip becomes
// the meta region, so that no record of the picture can widen it; the DC's
// own state comes back when the scope ends.
class FrameClip {
 public:
  FrameClip(HDC dc, const RECT& device) : dc_(dc), level_(SaveDC(dc)) {
    HRGN frame = CreateRectRgn(std::min(device.left, device.right), std::min(device.top, device.bottom),
                               std::max(device.left, device.right), std::max(device.top, device.bottom));
    ExtSelectClipRgn(dc, frame, RGN_AND);
    DeleteObject(frame);
    SetMetaRgn(dc);
  }
  ~FrameClip() {
    if (level_ > 0) RestoreDC(dc_, level_);
  }
  FrameClip(const FrameClip&) = delete;
  FrameClip& operator=(const FrameClip&) = delete;

 private:
  HDC dc_;
  int level_;
};

}  // namespace

// ---- Construction -----------------------------------------------------------

TRealMetafile::TRealMetafile(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TRealMetafile::~TRealMetafile() {
  if (FEnhMetafile) DeleteEnhMetaFile(FEnhMetafile);
  if (FWinMetafile) DeleteMetaFile(FWinMetafile);
}

// ---- Container --------------------------------------------------------------

// While a walk runs the picture is in use: it is neither cleared nor replaced.
void TRealMetafile::Clear() {
  if (FState == 2) return;
  if (FEnhMetafile) DeleteEnhMetaFile(FEnhMetafile);
  if (FWinMetafile) DeleteMetaFile(FWinMetafile);
  FEnhMetafile = nullptr;
  FWinMetafile = nullptr;
  FDamage.clear();
  FState = 0;
}

void TRealMetafile::TakeEnhMetafile(HENHMETAFILE Handle, bool PositiveHeight) {
  ENHMETAHEADER header{};
  GetEnhMetaFileHeader(Handle, sizeof header, &header);
  FEnhMetafile = Handle;
  FMMWidth = Extent(header.rclFrame.left, header.rclFrame.right);
  FMMHeight = PositiveHeight ? PositiveExtent(header.rclFrame.top, header.rclFrame.bottom)
                             : Extent(header.rclFrame.top, header.rclFrame.bottom);
  FEnhanced = true;
  FState = 1;
}

void TRealMetafile::Assign(const vcl::TPersistent* Source) {
  if (Source == this || FState == 2) return;
  Clear();
  if (const auto* other = dynamic_cast<const TRealMetafile*>(Source)) {
    // A source without a picture gives an empty copy, not one marked as
    // holding a picture with no handle.
    if (other->FState == 0) return;
    if (other->FEnhanced) {
      FEnhMetafile = CopyEnhMetaFileA(other->FEnhMetafile, nullptr);
      if (!FEnhMetafile) return;
    } else {
      FWinMetafile = CopyMetaFileA(other->FWinMetafile, nullptr);
      if (!FWinMetafile) return;
    }
    FEnhanced = other->FEnhanced;
    FMMWidth = other->FMMWidth;
    FMMHeight = other->FMMHeight;
    FDamage = other->FDamage;
    FState = 1;
  } else if (const auto* picture = dynamic_cast<const vcl::TMetafile*>(Source)) {
    if (HENHMETAFILE copy = CopyEnhMetaFileA(picture->GetHandle(), nullptr)) TakeEnhMetafile(copy, false);
  }
}

bool TRealMetafile::LoadFromFile(const std::string& FileName) {
  if (FState == 2) return false;
  vcl::TFileStream stream(FileName, vcl::TFileStream::fmOpenRead);
  try {
    return LoadFromStream(stream);
  } catch (const vcl::EInvalidGraphic& e) {
    Clear();
    throw vcl::EInvalidGraphic("\"" + FileName + "\": " + e.Message());
  } catch (const std::exception&) {
    Clear();
    return false;
  }
}

bool TRealMetafile::LoadFromStream(vcl::TStream& Stream) {
  if (FState == 2) return false;
  Clear();
  const std::int64_t left = Stream.Size() - Stream.Position();
  BYTE probe[100];
  auto peek = [&](std::int64_t count) {
    const std::int64_t got = Stream.Read(probe, count);
    Stream.Seek(Stream.Position() - got);
    return got == count;
  };
  const bool isEmf = left > 100 && peek(100) && ReadDword(probe, 0) == EMR_HEADER &&
                     ReadDword(probe, 40) == ENHMETA_SIGNATURE;
  const bool isPlaceable = !isEmf && left > 22 && peek(22) && ReadDword(probe, 0) == META_PLACEABLE_KEY;
  if (isEmf) return LoadEmfFromStream(Stream, left);
  if (isPlaceable) return LoadPlaceableFromStream(Stream, left);
  return false;
}

bool TRealMetafile::LoadEmfFromStream(vcl::TStream& Stream, std::int64_t Left) {
  BYTE header[100];
  Stream.ReadBuffer(header, sizeof header);
  const DWORD nBytes = ReadDword(header, 48);
  if (nBytes < sizeof header || nBytes > Left) return false;
  // A frame given with swapped corners is the same rectangle: stored in
  // order, so that every size and offset taken from it comes out positive.
  constexpr std::size_t kFrame = 24;
  RECTL frame = {ReadLong(header, kFrame), ReadLong(header, kFrame + 4), ReadLong(header, kFrame + 8),
                 ReadLong(header, kFrame + 12)};
  if (frame.left > frame.right) std::swap(frame.left, frame.right);
  if (frame.top > frame.bottom) std::swap(frame.top, frame.bottom);
  const std::int64_t width = std::int64_t(frame.right) - frame.left, height = std::int64_t(frame.bottom) - frame.top;
  RefuseWithoutSize(width, height);
  std::memcpy(header + kFrame, &frame, sizeof frame);
  std::vector<BYTE> bytes(nBytes);
  std::memcpy(bytes.data(), header, sizeof header);
  Stream.ReadBuffer(bytes.data() + sizeof header, std::int64_t(nBytes - sizeof header));
  HENHMETAFILE emf = gdi::AdoptEnhMetaFileBits(std::move(bytes));
  if (!emf) return false;
  FEnhMetafile = emf;
  FDamage = DescribeDamage(gdi::FindDamage(emf), 0, true);
  FMMWidth = Saturate(width);
  FMMHeight = Saturate(height);
  FEnhanced = true;
  FState = 1;
  return true;
}

bool TRealMetafile::LoadPlaceableFromStream(vcl::TStream& Stream, std::int64_t Left) {
  METAPLACEABLE header;
  Stream.ReadBuffer(&header, sizeof header);
  // A zero unit gives no size: the file is refused rather than guessed at.
  if (header.Inch == 0) return false;
  const std::int64_t dataSize = Left - std::int64_t(sizeof header);
  if (dataSize > std::numeric_limits<UINT>::max()) return false;
  std::vector<BYTE> bytes(static_cast<std::size_t>(dataSize));
  Stream.ReadBuffer(bytes.data(), dataSize);
  // A box with swapped corners is the same box.
  const int width = std::abs(int(header.Right) - int(header.Left)) * 2540 / int(header.Inch);
  const int height = std::abs(int(header.Bottom) - int(header.Top)) * 2540 / int(header.Inch);
  RefuseWithoutSize(width, height);
  HMETAFILE wmf = SetMetaFileBitsEx(UINT(dataSize), bytes.data());
  if (!wmf) return false;
  FWinMetafile = wmf;
  FDamage = DescribeDamage(gdi::FindDamage(wmf), sizeof header, false);
  FMMWidth = width;
  FMMHeight = height;
  FEnhanced = false;
  FState = 1;
  return true;
}

WORD TRealMetafile::PlaceableChecksum(const METAPLACEABLE& Header) {
  BYTE bytes[sizeof Header];
  std::memcpy(bytes, &Header, sizeof Header);
  WORD sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum ^= WORD(bytes[i] | (bytes[i + 1] << 8));
  return sum;
}

bool TRealMetafile::SaveToFile(const std::string& FileName) {
  // An empty instance touches no file. The picture is rendered straight into
  // a safe stream, not into memory first; without Commit (a picture that
  // cannot be rendered, a failed write, which names the file and the reason)
  // what was there stays.
  if (FState != 1) return false;
  vcl::TSafeFileStream file(FileName);
  if (!SaveToStream(file)) return false;
  file.Commit();
  return true;
}

namespace {

// The window of a WMF's records.
std::optional<RECTL> RecordsWindow(const gdi::MetaFileObject& wmf) {
  gdi::WmfRecordsWindow window;
  wmf.ForEachRecord([&](const gdi::WmfRecordView& r) {
    window.Add(r);
    return !window.Done();
  });
  return window.Window();
}

// Readers of placeable files (office suites among them) take the header's box
// as the records' own logical rectangle and Inch as their units per inch. So a
// WMF whose records set their window gets that window as its box, with the
// units per inch that keep the picture's size; the others get the box of the
// size in twips at 1440 per inch.
METAPLACEABLE PlaceableHeaderFor(const std::optional<RECTL>& window, std::int32_t width, std::int32_t height) {
  // 32-bit products as the header format has always been written, without
  // the overflow being undefined.
  auto twips = [](std::int32_t hundredths) {
    return SHORT(std::int32_t(std::int64_t(hundredths) * 1440) / 2540);
  };
  METAPLACEABLE header{META_PLACEABLE_KEY, 0, 0, 0, twips(width), twips(height), 1440, 0, 0};
  auto fits = [](LONG v) { return v >= -32768 && v <= 32767; };
  if (window && width > 0 && fits(window->left) && fits(window->top) && fits(window->right) &&
      fits(window->bottom)) {
    const double inch = std::round(double(window->right - window->left) * 2540.0 / width);
    if (inch >= 1 && inch <= 65535) {
      header.Left = SHORT(window->left);
      header.Top = SHORT(window->top);
      header.Right = SHORT(window->right);
      header.Bottom = SHORT(window->bottom);
      header.Inch = WORD(inch);
    }
  }
  header.Checksum = TRealMetafile::PlaceableChecksum(header);
  return header;
}

}  // namespace

// The stored bytes are written as they are, never copied first.
bool TRealMetafile::SaveToStream(vcl::TStream& Stream) {
  if (FState != 1) return false;
  // Written from the bytes the store holds, not from a copy of them.
  const auto write = [&](const std::uint8_t* data, std::size_t size) {
    Stream.Write(data, std::int64_t(size));
    return true;
  };
  if (FEnhanced) {
    const auto emf = gdi::LookupEnhMetaFile(FEnhMetafile);
    if (!emf || emf->Size() == 0) return false;
    return emf->ForEachPiece(write);
  }
  const auto wmf = gdi::LookupMetaFile(FWinMetafile);
  if (!wmf || wmf->Size() == 0) return false;
  METAPLACEABLE header = PlaceableHeaderFor(RecordsWindow(*wmf), FMMWidth, FMMHeight);
  Stream.Write(&header, sizeof header);
  return wmf->ForEachPiece(write);
}

bool TRealMetafile::SaveWmfFormToStream(vcl::TStream& Stream) {
  if (FState != 1) return false;
  if (!FEnhanced) return SaveToStream(Stream);
  HDC screen = GetDC(nullptr);
  ScopeExit release([&] { ReleaseDC(nullptr, screen); });
  // The headers go over their placeholders once the records are written.
  const std::int64_t start = Stream.Position();
  const METAPLACEABLE placeholder{};
  Stream.Write(&placeholder, sizeof placeholder);
  const auto written = gdi::WriteWinMetaFileBits(FEnhMetafile, MM_ANISOTROPIC, screen,
                                                 [&](const std::uint8_t* data, std::size_t size) {
                                                   Stream.Write(data, std::int64_t(size));
                                                 });
  if (!written) return false;
  const std::int64_t end = Stream.Position();
  Stream.Seek(start);
  const METAPLACEABLE header = PlaceableHeaderFor(written->window, FMMWidth, FMMHeight);
  Stream.Write(&header, sizeof header);
  Stream.Write(&written->header, sizeof written->header);
  Stream.Seek(end);
  return true;
}

// The old handle is deleted only once the new one exists.
void TRealMetafile::SetEnhanced(bool Value, const gdi::ScratchMaker& MakeSpool) {
  if (FState != 1 || Value == FEnhanced) return;
  HDC screen = GetDC(nullptr);
  ScopeExit release([&] { ReleaseDC(nullptr, screen); });
  if (!Value) {
    // Made once, not copied.
    HMETAFILE wmf = gdi::ReplaceWithMetaFile(FEnhMetafile, MM_ANISOTROPIC, screen, MakeSpool);
    if (!wmf) return;
    FEnhMetafile = nullptr;
    FWinMetafile = wmf;
    FEnhanced = false;
    return;
  }
  const METAFILEPICT pict{MM_ANISOTROPIC, FMMWidth, FMMHeight, 0};
  HENHMETAFILE emf = gdi::EnhMetaFileOf(FWinMetafile, screen, &pict);
  if (!emf) return;
  DeleteMetaFile(FWinMetafile);
  FWinMetafile = nullptr;
  FEnhMetafile = emf;
  FEnhanced = true;
}

void TRealMetafile::SetMMWidth(std::int32_t Value) {
  if (FState == 1 && !FEnhanced) FMMWidth = Value;
}

void TRealMetafile::SetMMHeight(std::int32_t Value) {
  if (FState == 1 && !FEnhanced) FMMHeight = Value;
}

std::string TRealMetafile::GetStatus() const {
  if (FState != 1) return std::string();
  return std::string(FEnhanced ? "EMF: " : "WMF: ") + vcl::FormatFloat("0.00", FMMWidth * 0.01) + "mm x " +
         vcl::FormatFloat("0.00", FMMHeight * 0.01) + "mm";
}

// ---- Record walks -----------------------------------------------------------

void TRealMetafile::InitializeEnum() {
  FCurrentPen = LOGPEN{};
  FCurrentBrush = LOGBRUSH{};
  FCurrentFont = LOGFONTA{};
  InternalSelectObject(std::int32_t(ENHMETA_STOCK_OBJECT | NULL_PEN));
  InternalSelectObject(std::int32_t(ENHMETA_STOCK_OBJECT | NULL_BRUSH));
  InternalSelectObject(std::int32_t(ENHMETA_STOCK_OBJECT | SYSTEM_FONT));
  FEnumDC = nullptr;
  FCanvas = nullptr;
  FOwnsCanvas = true;
}

void TRealMetafile::EndEnum() {
  if (FCanvas && FOwnsCanvas) FOwnedCanvas.reset();
  FCanvas = nullptr;
}

void TRealMetafile::Enum() {
  std::unique_ptr<TRealMetafile> scratch(new TRealMetafile(this));
  EnumToMetafile(scratch.get(), false);
}

// A handler that throws ends the walk: the recording is closed and dropped
// (the target stays empty), the walk's state is cleared and the exception
// reaches the caller.
void TRealMetafile::EnumToMetafile(TRealMetafile* Target, bool AutoFrame, std::shared_ptr<gdi::ScratchFile> Spool) {
  if (FState != 1 || !Target || Target == this || Target->FState == 2) return;
  if (!FEnhanced && AutoFrame) return;
  Target->Clear();
  InitializeEnum();
  FState = 2;
  HDC screen = GetDC(nullptr);
  ScopeExit finish([&] {
    if (FEnumDC) {
      if (FEnhanced)
        DeleteEnhMetaFile(CloseEnhMetaFile(FEnumDC));
      else
        DeleteMetaFile(CloseMetaFile(FEnumDC));
      FEnumDC = nullptr;
    }
    ReleaseDC(nullptr, screen);
    EndEnum();
    FState = 1;
  });
  WalkCallback callback{this, nullptr};
  if (FEnhanced) {
    const RECT frame{0, 0, FMMWidth, FMMHeight};
    FEnumDC = CreateEnhMetaFileA(screen, nullptr, AutoFrame ? nullptr : &frame, nullptr);
    // A walk's copy comes out about the size of the picture it copies,
    // with a little room for the state records the recording adds.
    const auto source = gdi::LookupEnhMetaFile(FEnhMetafile);
    if (!(Spool && gdi::SpoolEnhMetaFileRecording(FEnumDC, Spool)) && source)
      gdi::ReserveEnhMetaFileRecording(FEnumDC, std::size_t(source->Size() + source->Size() / 16 + 65536));
    SetMapMode(FEnumDC, MM_HIMETRIC);
    const RECT play{0, 0, FMMWidth, Wrap(-std::int64_t(FMMHeight))};
    EnumEnhMetaFile(FEnumDC, FEnhMetafile, &WalkCallback::Enh, reinterpret_cast<LPARAM>(&callback), &play);
    callback.RethrowIfFailed();
    HENHMETAFILE copy = CloseEnhMetaFile(FEnumDC);
    FEnumDC = nullptr;
    // A recording that cannot be closed leaves the target empty.
    if (copy) Target->TakeEnhMetafile(copy, false);
  } else {
    FEnumDC = CreateMetaFileA(nullptr);
    EnumMetaFile(FEnumDC, FWinMetafile, &WalkCallback::Win, reinterpret_cast<LPARAM>(&callback));
    callback.RethrowIfFailed();
    HMETAFILE copy = CloseMetaFile(FEnumDC);
    FEnumDC = nullptr;
    if (copy) {
      Target->FWinMetafile = copy;
      Target->FEnhanced = false;
      Target->FMMWidth = FMMWidth;
      Target->FMMHeight = FMMHeight;
      Target->FState = 1;
    }
  }
}

void TRealMetafile::EnumIntoCanvas(vcl::TCanvas* Canvas, int X, int Y) {
  if (FState != 1 || !Canvas) return;
  InitializeEnum();
  FState = 2;
  FEnumDC = Canvas->Handle();
  FCanvas = Canvas;
  FOwnsCanvas = false;
  ScopeExit finish([&] {
    FEnumDC = nullptr;
    EndEnum();
    FState = 1;
  });
  HDC dc = Canvas->Handle();
  if (FEnhanced) {
    RECT play{};
    const int oldMode = EnterHimetric(dc, X, Y, FMMWidth, FMMHeight, play);
    bool restored = false;
    ScopeExit restoreMode([&] {
      if (!restored) SetMapMode(dc, oldMode);
    });
    POINT corners[2] = {{play.left, play.top}, {play.right, play.bottom}};
    LPtoDP(dc, corners, 2);
    DrawnDeviceRect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    {
      const FrameClip clip(dc, DrawnDeviceRect);
      WalkCallback callback{this, nullptr};
      EnumEnhMetaFile(dc, FEnhMetafile, &WalkCallback::Enh, reinterpret_cast<LPARAM>(&callback), &play);
      callback.RethrowIfFailed();
    }
    SetMapMode(dc, oldMode);
    restored = true;
    DPtoLP(dc, corners, 2);
    DrawnRect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return;
  }
  POINT origin{X, Y};
  LPtoDP(dc, &origin, 1);
  const SIZE extent = NaturalDeviceExtent(dc, FMMWidth, FMMHeight);
  DrawnDeviceRect = RECT{origin.x, origin.y, origin.x + extent.cx, origin.y + extent.cy};
  {
    const FrameClip clip(dc, DrawnDeviceRect);
    PlayWinMetafileInViewport(dc, FWinMetafile, origin, extent);
  }
  POINT corner{DrawnDeviceRect.right, DrawnDeviceRect.bottom};
  DPtoLP(dc, &corner, 1);
  DrawnRect = RECT{X, Y, corner.x, corner.y};
}

const ENHMETARECORD* TRealMetafile::GetEnhRec() const { return FState == 2 && FEnhanced ? FEnhRec : nullptr; }

METARECORD* TRealMetafile::GetWinRec() const { return FState == 2 && !FEnhanced ? FWinRec : nullptr; }

vcl::TCanvas* TRealMetafile::GetCanvas() {
  if (FState != 2) return nullptr;
  if (FCanvas) return FCanvas;
  if (!FEnumDC) return nullptr;
  FOwnedCanvas = std::make_unique<vcl::TCanvas>(FEnumDC);
  FCanvas = FOwnedCanvas.get();
  return FCanvas;
}

void TRealMetafile::PlayCurrentRecord() {
  if (FState != 2) return;
  if (FEnhanced) {
    if (!FEnhRec) return;
    PlayEnhMetaFileRecord(FEnumDC, FHandleTable, FEnhRec, UINT(FHandleCount));
    if (FEnhRec->iType == EMR_SELECTOBJECT && FEnhRec->nSize >= sizeof(EMRSELECTOBJECT))
      InternalSelectObject(std::int32_t(FEnhRec->dParm[0]));
    return;
  }
  if (!FWinRec) return;
  PlayMetaFileRecord(FEnumDC, FHandleTable, FWinRec, UINT(FHandleCount));
  if (FWinRec->rdFunction == META_SELECTOBJECT && FWinRec->rdSize >= 4) InternalSelectObject(FWinRec->rdParm[0]);
}

HGDIOBJ TRealMetafile::GetObjectHandle(std::int32_t Index) const {
  if (FState != 2 || !FHandleTable || Index < 0 || Index >= FHandleCount) return nullptr;
  const HGDIOBJ* entries = FHandleTable->objectHandle;
  return entries[Index];
}

void TRealMetafile::InternalSelectObject(std::int32_t Index) {
  HGDIOBJ object = Index < 0 ? GetStockObject(int(DWORD(Index) & 0x7FFFFFFF)) : GetObjectHandle(Index);
  if (!object) return;
  switch (GetObjectType(object)) {
    case OBJ_PEN: {
      LOGPEN pen{};
      if (GetObjectA(object, sizeof pen, &pen) > 0) FCurrentPen = pen;
      break;
    }
    case OBJ_BRUSH: {
      LOGBRUSH brush{};
      if (GetObjectA(object, sizeof brush, &brush) > 0) FCurrentBrush = brush;
      break;
    }
    case OBJ_FONT: {
      LOGFONTA font{};
      if (GetObjectA(object, sizeof font, &font) > 0) FCurrentFont = font;
      break;
    }
    default:
      break;
  }
}

// A specific event needs the record's fixed part: the kind's minimum size in
// the platform's table, the size its player asks for, so that every record
// the platform plays reaches its event.
void TRealMetafile::RaiseEmrEvents(const ENHMETARECORD* Rec, TEnumAction& Action) {
  if (OnEmr) OnEmr(this, *Rec, Action);
  if (Action != eaPlay) return;
  const gdi::EmfRecordKind* kind = gdi::FindEmfRecordKind(Rec->iType);
  if (!kind || Rec->nSize < kind->minSize) return;
  switch (Rec->iType) {
#define LORVANE_RAISE_EMR_EVENT(type, minSize, decoder, text, event, structure)                     \
  case type:                                                                                         \
    if (OnEmr##event) OnEmr##event(this, *reinterpret_cast<const structure*>(Rec), Action);          \
    break;
#define LORVANE_NO_EMR_EVENT(type, minSize, decoder, text)
    LORVANE_EMF_RECORD_KINDS(LORVANE_RAISE_EMR_EVENT, LORVANE_NO_EMR_EVENT)
#undef LORVANE_RAISE_EMR_EVENT
#undef LORVANE_NO_EMR_EVENT
    default:
      break;
  }
}

void TRealMetafile::RaiseWmrEvents(METARECORD* Rec, TEnumAction& Action) {
  if (OnWmr) OnWmr(this, *Rec, Action);
  if (Action != eaPlay) return;
  switch (Rec->rdFunction) {
#define LORVANE_RAISE_WMR_EVENT(function, minWords, decoder, objects, text, event) \
  case function:                                                          \
    if (OnWmr##event) OnWmr##event(this, *Rec, Action);                   \
    break;
#define LORVANE_NO_WMR_EVENT(function, minWords, decoder, objects, text)
    LORVANE_WMF_RECORD_KINDS(LORVANE_RAISE_WMR_EVENT, LORVANE_NO_WMR_EVENT)
#undef LORVANE_RAISE_WMR_EVENT
#undef LORVANE_NO_WMR_EVENT
    default:
      break;
  }
}

// One record of either format: the table and the record are known while
// its events run and it plays; the result says whether the walk goes on.
template <class Record>
int TRealMetafile::Dispatch(HANDLETABLE* Table, Record* Rec, int Count, Record*& Current,
                            void (TRealMetafile::*Raise)(Record*, TEnumAction&)) {
  if (!Rec) return 1;
  FHandleTable = Table;
  FHandleCount = Count;
  Current = Rec;
  ScopeExit reset([&] {
    FHandleTable = nullptr;
    FHandleCount = 0;
    Current = nullptr;
  });
  TEnumAction action = eaPlay;
  (this->*Raise)(Rec, action);
  if (action == eaPlay) PlayCurrentRecord();
  return action == eaStop ? 0 : 1;
}

int TRealMetafile::EnumEnhMetafileProc(HDC /*DC*/, HANDLETABLE* Table, const ENHMETARECORD* Rec, int Count) {
  return Dispatch(Table, Rec, Count, FEnhRec, &TRealMetafile::RaiseEmrEvents);
}

int TRealMetafile::EnumMetafileProc(HDC /*DC*/, HANDLETABLE* Table, METARECORD* Rec, int Count) {
  return Dispatch(Table, Rec, Count, FWinRec, &TRealMetafile::RaiseWmrEvents);
}

// ---- Clipboard --------------------------------------------------------------

TRealMetafile::PictSize TRealMetafile::MetafilePictSize(LONG mm, LONG xExt, LONG yExt, HDC screen) {
  const double x = xExt, y = yExt;
  auto scaled = [&](double factor) { return PictSize{RoundToInt32(x * factor), RoundToInt32(y * factor)}; };
  const PictSize fallback{1000, 1000};  // a 10 mm square
  switch (mm) {
    case MM_TEXT: {
      const int horzRes = GetDeviceCaps(screen, HORZRES), vertRes = GetDeviceCaps(screen, VERTRES);
      if (horzRes <= 0 || vertRes <= 0) return fallback;
      return PictSize{RoundToInt32(x * GetDeviceCaps(screen, HORZSIZE) / horzRes * 100),
                      RoundToInt32(y * GetDeviceCaps(screen, VERTSIZE) / vertRes * 100)};
    }
    case MM_LOMETRIC: return scaled(10);
    case MM_HIMETRIC: return scaled(1);
    case MM_LOENGLISH: return scaled(25.4);
    case MM_HIENGLISH: return scaled(2.54);
    case MM_TWIPS: return scaled(2540 * (1.0 / 1440));
    case MM_ISOTROPIC: {
      if (xExt > 0 || yExt > 0) return scaled(2.54);
      // Negative extents give only an aspect ratio; with both 0 there is not
      // even that, and the picture gets the default square.
      const double a = std::fabs(x), b = std::fabs(y), m = std::max(a, b);
      if (m == 0) return fallback;
      return PictSize{RoundToInt32(a / m * 1000), RoundToInt32(b / m * 1000)};
    }
    case MM_ANISOTROPIC:
      if (xExt == 0 && yExt == 0) return fallback;
      return PictSize{xExt, yExt};
    default:
      return fallback;
  }
}

bool TRealMetafile::LoadFromClipboard() {
  if (FState == 2) return false;
  Clear();
  if (!OpenClipboard(nullptr)) return false;
  bool open = true;
  ScopeExit close([&] {
    if (open) CloseClipboard();
  });
  UINT format = EnumClipboardFormats(0);
  while (format != 0 && format != CF_METAFILEPICT && format != CF_ENHMETAFILE) format = EnumClipboardFormats(format);
  if (format == 0) return false;

  if (format == CF_METAFILEPICT) {
    HGLOBAL block = GetClipboardData(CF_METAFILEPICT);
    if (GlobalSize(block) < sizeof(METAFILEPICT)) return false;
    METAFILEPICT pict;
    std::memcpy(&pict, GlobalLock(block), sizeof pict);
    GlobalUnlock(block);
    HMETAFILE copy = CopyMetaFileA(DwordToHandle<HMETAFILE>(pict.hMF), nullptr);
    CloseClipboard();
    open = false;
    if (!copy) return false;
    HDC screen = GetDC(nullptr);
    const PictSize size = MetafilePictSize(pict.mm, pict.xExt, pict.yExt, screen);
    ReleaseDC(nullptr, screen);
    FWinMetafile = copy;
    FMMWidth = size.Width;
    FMMHeight = size.Height;
    FEnhanced = false;
    FState = 1;
    return true;
  }
  HENHMETAFILE emf = DwordToHandle<HENHMETAFILE>(HandleToDword(GetClipboardData(CF_ENHMETAFILE)));
  if (!emf) return false;
  HENHMETAFILE copy = CopyEnhMetaFileA(emf, nullptr);
  if (!copy) return false;
  TakeEnhMetafile(copy, true);
  return true;
}

// Only the form held is offered. A clipboard that cannot be opened, or that
// refuses the data, gives false: nothing was put on it.
bool TRealMetafile::SaveToClipboard() {
  if (FState != 1) return false;
  if (!OpenClipboard(nullptr)) return false;
  ScopeExit close([] { CloseClipboard(); });
  EmptyClipboard();
  if (FEnhanced) {
    HENHMETAFILE copy = CopyEnhMetaFileA(FEnhMetafile, nullptr);
    if (!copy) return false;
    if (!SetClipboardData(CF_ENHMETAFILE, AsHandle(copy))) {
      DeleteEnhMetaFile(copy);
      return false;
    }
    return true;
  }
  HMETAFILE copy = CopyMetaFileA(FWinMetafile, nullptr);
  if (!copy) return false;
  const METAFILEPICT pict{MM_ANISOTROPIC, FMMWidth, FMMHeight, HandleToDword(copy)};
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_DDESHARE, sizeof pict);
  if (!block) {
    DeleteMetaFile(copy);
    return false;
  }
  std::memcpy(GlobalLock(block), &pict, sizeof pict);
  GlobalUnlock(block);
  if (!SetClipboardData(CF_METAFILEPICT, block)) {
    GlobalFree(block);
    DeleteMetaFile(copy);
    return false;
  }
  return true;
}

// ---- Drawing ----------------------------------------------------------------

void TRealMetafile::Draw(vcl::TCanvas* Canvas, int X, int Y) {
  if (FState != 1 || !Canvas) return;
  HDC dc = Canvas->Handle();
  if (FEnhanced) {
    RECT play{};
    const int oldMode = EnterHimetric(dc, X, Y, FMMWidth, FMMHeight, play);
    PlayEnhMetaFile(dc, FEnhMetafile, &play);
    SetMapMode(dc, oldMode);
    return;
  }
  POINT origin{X, Y};
  LPtoDP(dc, &origin, 1);
  PlayWinMetafileInViewport(dc, FWinMetafile, origin, NaturalDeviceExtent(dc, FMMWidth, FMMHeight));
}

void TRealMetafile::StretchDraw(vcl::TCanvas* Canvas, const RECT& Rect) {
  if (FState != 1 || !Canvas) return;
  HDC dc = Canvas->Handle();
  if (FEnhanced) {
    PlayEnhMetaFile(dc, FEnhMetafile, &Rect);
    return;
  }
  POINT corners[2] = {{Rect.left, Rect.top}, {Rect.right, Rect.bottom}};
  LPtoDP(dc, corners, 2);
  const POINT origin{std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y)};
  const SIZE extent{std::max(corners[0].x, corners[1].x) - origin.x, std::max(corners[0].y, corners[1].y) - origin.y};
  PlayWinMetafileInViewport(dc, FWinMetafile, origin, extent);
}
