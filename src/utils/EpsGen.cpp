#include "utils/EpsGen.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/spooler/winspool.h"

namespace {

constexpr int kProfileBufferSize = 79;
constexpr DWORD kJobInfoBufferSize = 64;
constexpr std::size_t kSetupSearchStart = 22;

// Closes a spooler handle on every path.
struct PrinterHandle {
  HANDLE handle;
  ~PrinterHandle() { ClosePrinter(handle); }
};

// The high bit of each byte of `x` that is zero (exact: no borrow between bytes).
std::uint64_t ZeroBytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Lines written with CR LF ends through a small buffer.
class LineWriter {
 public:
  explicit LineWriter(vcl::TStream& out) : out_(out), buffer_(new char[kChunk]) {}
  void Put(std::string_view line) {
    if (used_ + line.size() + 2 > kChunk) Flush();
    if (line.size() + 2 > kChunk) {
      out_.Write(line.data(), std::int64_t(line.size()));
      out_.Write("\r\n", 2);
      return;
    }
    std::memcpy(buffer_.get() + used_, line.data(), line.size());
    used_ += line.size();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
  }

  // Writes the whole lines at the start of [at, limit) that end in LF or
  // CR LF and hold no other CR, each ended CR LF, and returns where they
  // end: the body the driver writes is millions of such short lines, so
  // they are copied eight bytes at a time between line ends.
  const char* PutLines(const char* at, const char* limit) {
    constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0DULL, kLf = 0x0A0A0A0A0A0A0A0AULL;
    while (at < limit) {
      if (kChunk - used_ < kChunk / 16) Flush();
      // Each byte becomes at most two: a block that fits the buffer whatever it holds.
      const std::size_t room = (kChunk - used_) / 2;
      const char* stop = std::size_t(limit - at) > room ? at + room : limit;
      char* const begin = buffer_.get() + used_;
      char* o = begin;
      char* lineEndOut = begin;
      const char* lineEnd = at;
      const char* p = at;
      while (p < stop) {
        if (stop - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          std::memcpy(o, p, 8);  // the bytes before the first line end are kept
          const std::uint64_t special = ZeroBytes(word ^ kCr) | ZeroBytes(word ^ kLf);
          if (special == 0) {
            p += 8, o += 8;
            continue;
          }
          const int plain =
              (std::endian::native == std::endian::little ? std::countr_zero(special) : std::countl_zero(special)) / 8;
          p += plain, o += plain;
        }
        if (*p == '\n') {
          ++p;
        } else if (*p == '\r') {
          if (p + 1 == limit || p[1] != '\n') break;  // a lone CR, or one whose LF may follow: line by line
          p += 2;
        } else {
          *o++ = *p++;
          continue;
        }
        *o++ = '\r';
        *o++ = '\n';
        lineEnd = p;
        lineEndOut = o;
      }
      used_ += std::size_t(lineEndOut - begin);
      // A line that ended the block unfinished starts the next one; one
      // without an end, or a longer one, is left to the caller.
      if (lineEnd == at || p != stop || stop == limit) return lineEnd;
      at = lineEnd;
    }
    return at;
  }

  void Flush() {
    out_.Write(buffer_.get(), std::int64_t(used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t(1) << 16;
  vcl::TStream& out_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// Points of `units` device units at `dpi`: exact, and the whole points below
// and above (integer arithmetic, so that a whole point stays whole).
double ExactPoints(std::int64_t units, int dpi) { return double(units) * 72.0 / dpi; }
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int SaturatedInt(std::int64_t v) {
  return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
int PointsDown(std::int64_t units, int dpi) { return SaturatedInt(FloorDiv(units * 72, dpi)); }
int PointsUp(std::int64_t units, int dpi) { return SaturatedInt(-FloorDiv(-units * 72, dpi)); }

// A box value as DSC readers take a real: fixed point, no trailing zeros.
std::string PointText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace

EpsBoundingBox EpsBoundingBox::Whole(int llx, int lly, int urx, int ury) {
  return {llx, lly, urx, ury, double(llx), double(lly), double(urx), double(ury)};
}

EpsBoundingBox EpsBoundingBox::OfPrintedRect(const RECT& r, int offsetX, int offsetY, int sheetHeight, int dpiX,
                                             int dpiY) {
  dpiX = std::max(dpiX, 1);
  dpiY = std::max(dpiY, 1);
  // Device units from the sheet's left and bottom edges.
  const std::int64_t left = std::int64_t(offsetX) + std::min(r.left, r.right);
  const std::int64_t right = std::int64_t(offsetX) + std::max(r.left, r.right);
  const std::int64_t bottom = std::int64_t(sheetHeight) - offsetY - std::max(r.top, r.bottom);
  const std::int64_t top = std::int64_t(sheetHeight) - offsetY - std::min(r.top, r.bottom);
  EpsBoundingBox box;
  box.llx = PointsDown(left, dpiX);
  box.lly = PointsDown(bottom, dpiY);
  box.urx = PointsUp(right, dpiX);
  box.ury = PointsUp(top, dpiY);
  box.exactLlx = ExactPoints(left, dpiX);
  box.exactLly = ExactPoints(bottom, dpiY);
  box.exactUrx = ExactPoints(right, dpiX);
  box.exactUry = ExactPoints(top, dpiY);
  return box;
}

// The lines (ended by CR, LF or CR LF) up to where the setup search ends are
// held, checked and rewritten; every later line is passed on at once.
class TEpsRewriter::Impl {
 public:
  Impl(vcl::TStream& out, const EpsBoundingBox& box)
      : out_(out),
        box_("%%BoundingBox: " + std::to_string(box.llx) + " " + std::to_string(box.lly) + " " +
             std::to_string(box.urx) + " " + std::to_string(box.ury)),
        exactBox_("%%HiResBoundingBox: " + PointText(box.exactLlx) + " " + PointText(box.exactLly) + " " +
                  PointText(box.exactUrx) + " " + PointText(box.exactUry)) {}

  void Put(const char* data, std::size_t size) {
    const char* at = data;
    const char* limit = data + size;
    if (skipLf_ && at < limit) {
      skipLf_ = false;
      if (*at == '\n') ++at;
    }
    while (at < limit) {
      if (state_ == kBody && partial_.empty()) {
        at = out_.PutLines(at, limit);
        if (at == limit) return;
      }
      // Lines end in LF (or CR LF) nearly always: find that first, then any CR before it.
      const char* lf = static_cast<const char*>(std::memchr(at, '\n', std::size_t(limit - at)));
      const char* searchEnd = lf ? lf : limit;
      const char* cr = static_cast<const char*>(std::memchr(at, '\r', std::size_t(searchEnd - at)));
      const char* stop = cr ? cr : searchEnd;
      if (stop == limit) {
        partial_.append(at, limit);
        return;
      }
      if (partial_.empty()) {
        Line(std::string_view(at, std::size_t(stop - at)));
      } else {
        partial_.append(at, stop);
        Line(partial_);
        partial_.clear();
      }
      at = stop + 1;
      if (*stop == '\r') {
        if (at == limit)
          skipLf_ = true;  // an LF at the start of the next piece belongs to this line
        else if (*at == '\n')
          ++at;
      }
    }
  }

  void Finish() {
    if (!partial_.empty()) Line(partial_);
    partial_.clear();
    if (state_ == kHead) CheckHead();
    if (state_ != kBody) EndHead();
    out_.Flush();
  }

 private:
  enum State { kHead, kSetupSearch, kBody };

  void Line(std::string_view line) {
    switch (state_) {
      case kHead:
        head_.Add(line);
        if (head_.Count() == kSetupSearchStart) {
          CheckHead();
          state_ = kSetupSearch;
        }
        return;
      case kSetupSearch:
        head_.Add(line);
        if (StartsWith(line, "%%BeginSetup")) begin_ = head_.Count() - 1;
        if (StartsWith(line, "%%EndSetup")) {
          stop_ = head_.Count() - 1;
          EndHead();
        } else if (StartsWith(line, "%%Page")) {
          EndHead();
        }
        return;
      case kBody:
        out_.Put(line);
        return;
    }
  }

  // Fewer than six lines cannot hold the driver's bounding-box comment: that
  // is no PostScript we can rewrite either.
  void CheckHead() const {
    if (head_.Count() < 6 || !StartsWith(head_[0], "%!PS-Adobe") || !StartsWith(head_[5], "%%BoundingBox"))
      throw vcl::EPrinter("Not a postscript file!");
  }

  void EndHead() {
    const bool removeSetup = begin_ != SIZE_MAX && stop_ != SIZE_MAX && stop_ >= begin_;
    for (std::size_t i = 0; i < head_.Count(); ++i) {
      if (removeSetup && i >= begin_ && i <= stop_) continue;
      out_.Put(i == 0 ? std::string_view("%!PS-Adobe-3.0 EPSF-3.0") : i == 5 ? std::string_view(box_) : head_[i]);
      if (i == 5) out_.Put(exactBox_);
    }
    head_.Clear();
    state_ = kBody;
  }

  LineWriter out_;
  const std::string box_, exactBox_;
  State state_ = kHead;
  // The lines up to where the setup search ends (the prolog: hundreds of
  // them), in one text.
  class HeldLines {
   public:
    void Add(std::string_view line) { ends_.push_back(text_.append(line).size()); }
    std::size_t Count() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
      const std::size_t start = i == 0 ? 0 : ends_[i - 1];
      return std::string_view(text_).substr(start, ends_[i] - start);
    }
    void Clear() {
      text_.clear();
      ends_.clear();
    }

   private:
    std::string text_;
    std::vector<std::size_t> ends_;
  };
  HeldLines head_;
  std::size_t begin_ = SIZE_MAX, stop_ = SIZE_MAX;
  std::string partial_;  // a line begun in an earlier piece
  bool skipLf_ = false;  // a CR ended the last piece: an LF right after it belongs to it
};

TEpsRewriter::TEpsRewriter(vcl::TStream& out, const EpsBoundingBox& box) : impl_(std::make_unique<Impl>(out, box)) {}
TEpsRewriter::~TEpsRewriter() = default;
void TEpsRewriter::Put(const char* data, std::size_t size) { impl_->Put(data, size); }
void TEpsRewriter::Finish() { impl_->Finish(); }

// The EPS file of the open document: written under a temporary name beside
// it and renamed into place once complete. The spooler hands it the printed
// bytes, which are rewritten on their way to the disk; an error is kept for
// FinishEps, since it must not cross the spooler. Opened inside a write-behind
// job, it hands the bytes over in pieces and the rewriting, like the writing,
// is done behind: its errors are then the job's.
class TEpsGenerator::EpsOutput {
 public:
  explicit EpsOutput(const std::string& fileName) : file_(std::make_shared<File>(fileName)) {
    writeBehind_ = vcl::TWriteBehind::JobOfThisThread(job_);
  }

  void SetBox(const EpsBoundingBox& box) { file_->rewriter.emplace(file_->stream, box); }

  bool Put(const char* data, std::size_t size) {
    if (!file_->rewriter || error_) return false;  // no box: the document is not wanted
    if (writeBehind_) {
      // In pieces, so that a large text is never held whole a second time.
      while (size > 0) {
        if (piece_.empty()) piece_ = writeBehind_->TakePiece();
        const std::size_t n = std::min(size, vcl::TWriteBehind::kPieceBytes - piece_.size());
        piece_.append(data, n);
        data += n;
        size -= n;
        if (piece_.size() >= vcl::TWriteBehind::kPieceBytes) HandOver();
      }
      return true;
    }
    try {
      file_->rewriter->Put(data, size);
      return true;
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }

  // Completes the file, or throws the error that stopped it.
  void Commit() {
    if (error_) std::rethrow_exception(error_);
    if (!file_->rewriter) throw vcl::EPrinter("Failed to generate a document");
    if (!writeBehind_) return file_->Finish();
    HandOver();
    writeBehind_->Post(job_, [file = file_](bool failed) {
      if (!failed) file->Finish();
    });
  }

 private:
  struct File {
    explicit File(const std::string& fileName) : stream(fileName) {}
    void Finish() {
      rewriter->Finish();
      stream.Commit();
    }
    vcl::TSafeFileStream stream;
    std::optional<TEpsRewriter> rewriter;
  };
  void HandOver() {
    if (piece_.empty()) return;
    writeBehind_->PostPiece(job_, std::exchange(piece_, {}),
                            [file = file_](const std::string& piece) { file->rewriter->Put(piece.data(), piece.size()); });
  }

  // Shared with the steps behind, which may outlast this.
  std::shared_ptr<File> file_;
  std::exception_ptr error_;
  vcl::TWriteBehind* writeBehind_ = nullptr;
  vcl::TWriteBehind::Job job_;
  std::string piece_;
};

TEpsGenerator::TEpsGenerator(vcl::TComponent* owner) : vcl::TComponent(owner) { ListPrinters(); }

TEpsGenerator::~TEpsGenerator() {
  // A destructor must not throw: a printer that vanished while a job was open
  // leaves nothing to wait for.
  try {
    AbortDocument();
  } catch (...) {
  }
}

void TEpsGenerator::ListPrinters() {
  PrinterList.Clear();  // a second listing replaces the first
  FDevices.clear();
  DWORD needed = 0, returned = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
  if (needed == 0) throw vcl::EPrinter("Unable to begin to enum printers");
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned))
    throw vcl::EPrinter("Unable to enum printers");
  const std::size_t count = std::min<std::size_t>(returned, needed / sizeof(PRINTER_INFO_5A));
  const auto* records = reinterpret_cast<const PRINTER_INFO_5A*>(buffer.data());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = records[i].pPrinterName ? records[i].pPrinterName : "";
    FDevices.push_back(std::make_unique<TEpsPrinterDevice>(name));
    PrinterList.Add(name, FDevices.back().get());
  }
}

void TEpsGenerator::SetPrinterIndex(int index) {
  AbortDocument();
  PrinterIndex = index;
}

TEpsPrinterDevice* TEpsGenerator::GetPrinterDevice() const {
  if (PrinterIndex != -1) return static_cast<TEpsPrinterDevice*>(PrinterList.Objects(PrinterIndex));
  const std::string name = DefaultPrinterName();
  for (int i = 0; i < PrinterList.Count(); ++i) {
    auto* device = static_cast<TEpsPrinterDevice*>(PrinterList.Objects(i));
    if (device && device->Name == name) return device;
  }
  return nullptr;
}

std::string TEpsGenerator::DefaultPrinterName() {
  char profile[kProfileBufferSize + 1] = {};
  GetProfileStringA("windows", "device", "", profile, kProfileBufferSize);
  const std::string entry(profile);
  const auto start = entry.find_first_not_of(' ');
  return start == std::string::npos ? "" : entry.substr(start, entry.find(',', start) - start);
}

HANDLE TEpsGenerator::OpenSelectedPrinter() const {
  TEpsPrinterDevice* device = GetPrinterDevice();
  if (!device) throw vcl::EPrinter("No default printer");
  HANDLE handle = nullptr;
  if (!OpenPrinterA(device->Name.c_str(), &handle, nullptr)) throw vcl::EPrinter("Cannot open selected printer");
  return handle;
}

void TEpsGenerator::BeginDocument() {
  AbortDocument();
  // Made first, so that an EPS that cannot be written fails here, naming the
  // file and the reason, before anything the printer could say about it.
  auto output = std::make_unique<EpsOutput>(FFileName);
  TEpsPrinterDevice* device = GetPrinterDevice();
  std::vector<BYTE> devmode;
  {
    PrinterHandle printer{OpenSelectedPrinter()};
    const LONG size = DocumentPropertiesA(nullptr, printer.handle, device->Name.c_str(), nullptr, nullptr, 0);
    // A driver's private part follows the public one; never less than that.
    devmode.resize(std::max<std::size_t>(size > 0 ? std::size_t(size) : 0, sizeof(DEVMODEA)));
    const LONG filled = size <= 0 ? -1
                                  : DocumentPropertiesA(nullptr, printer.handle, device->Name.c_str(),
                                                        reinterpret_cast<DEVMODEA*>(devmode.data()), nullptr,
                                                        DM_OUT_BUFFER);
    if (filled < 0) throw vcl::EPrinter("Cannot get printer properties");
  }
  FDC = CreateDCA(nullptr, device->Name.c_str(), nullptr, reinterpret_cast<const DEVMODEA*>(devmode.data()));
  if (!FDC) {
    AbortDocument();
    throw vcl::EPrinter("Invalid printer");
  }
  FOutput = std::move(output);
  EpsOutput* sink = FOutput.get();
  SetDocumentWriter(FDC, [sink](const char* data, std::size_t size) { return sink->Put(data, size); });
  const DOCINFOA info{int(sizeof(DOCINFOA)), FFileName.c_str(), FFileName.c_str(), "Metafile", 0};
  const int job = StartDocA(FDC, &info);
  if (job <= 0) {
    AbortDocument();
    throw vcl::EPrinter("Cannot start document");
  }
  FDocStarted = true;
  FJobId = job;
  if (StartPage(FDC) <= 0) {
    AbortDocument();
    throw vcl::EPrinter("Cannot start page");
  }
  FPageStarted = true;
  Canvas = std::make_unique<vcl::TCanvas>(FDC);
}

bool TEpsGenerator::EndDocument() {
  Canvas.reset();
  if (FPageStarted) {
    EndPage(FDC);
    FPageStarted = false;
  }
  if (FDocStarted) {
    EndDoc(FDC);
    FDocStarted = false;
  }
  if (FDC) {
    DeleteDC(FDC);
    FDC = nullptr;
  }
  if (FJobId == 0) return false;
  WaitForJob();
  FJobId = 0;
  return true;
}

void TEpsGenerator::WaitForJob() {
  PrinterHandle printer{OpenSelectedPrinter()};
  const auto deadline = std::chrono::steady_clock::now() + JobWaitLimit;
  BYTE info[kJobInfoBufferSize];
  DWORD needed = 0;
  while (GetJobA(printer.handle, DWORD(FJobId), 1, info, kJobInfoBufferSize, &needed)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The file will not be complete: do not leave half a picture under the
      // EPS name, and do not wait for this job again.
      FJobId = 0;
      FOutput.reset();
      throw vcl::EPrinter("Timed out waiting for the printer to finish the job");
    }
    std::this_thread::sleep_for(JobPollInterval);
  }
}

void TEpsGenerator::AbortDocument() {
  // The job is dropped, not written; the EPS's temporary file goes with it.
  if (FDocStarted) AbortDoc(FDC);
  FDocStarted = FPageStarted = false;
  EndDocument();
  FOutput.reset();
}

void TEpsGenerator::FinishEps(const RECT& rect) {
  if (!FDC) {
    EndDocument();
    throw vcl::EPrinter("Failed to generate a document");
  }
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  LPtoDP(FDC, corners, 2);
  const EpsBoundingBox box = EpsBoundingBox::OfPrintedRect(
      RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y}, GetDeviceCaps(FDC, PHYSICALOFFSETX),
      GetDeviceCaps(FDC, PHYSICALOFFSETY), GetDeviceCaps(FDC, PHYSICALHEIGHT), GetDeviceCaps(FDC, LOGPIXELSX),
      GetDeviceCaps(FDC, LOGPIXELSY));

  FOutput->SetBox(box);
  if (!EndDocument()) throw vcl::EPrinter("Failed to generate a document");
  std::unique_ptr<EpsOutput> output = std::move(FOutput);
  output->Commit();
}

