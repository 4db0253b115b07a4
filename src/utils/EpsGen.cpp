#include "utils/EpsGen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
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
      DeleteFileA(FFileName.c_str());
      throw vcl::EPrinter("Timed out waiting for the printer to finish the job");
    }
    std::this_thread::sleep_for(JobPollInterval);
  }
}

void TEpsGenerator::AbortDocument() {
  if (EndDocument()) DeleteFileA(FFileName.c_str());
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

  if (!EndDocument()) throw vcl::EPrinter("Failed to generate a document");

  RewritePostScriptAsEps(FFileName, box);
}

namespace {

// The lines of a file (ended by CR, LF or CR LF), read a buffer at a time:
// a page of PostScript runs to hundreds of thousands of lines.
class LineReader {
 public:
  explicit LineReader(vcl::TStream& in) : in_(in), buffer_(std::size_t(1) << 16) {}

  // The next line without its end; false at the end of the file.
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == size_ && !Fill()) return any;
      if (skipLf_) {
        skipLf_ = false;
        if (buffer_[at_] == '\n' && ++at_ == size_) continue;
      }
      const char* start = buffer_.data() + at_;
      const char* limit = buffer_.data() + size_;
      // Lines end in LF (or CR LF) nearly always: find that first, then any CR before it.
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', std::size_t(limit - start)));
      const char* searchEnd = lf ? lf : limit;
      const char* cr = static_cast<const char*>(std::memchr(start, '\r', std::size_t(searchEnd - start)));
      const char* stop = cr ? cr : searchEnd;
      line.append(start, stop);
      any = true;
      at_ = std::size_t(stop - buffer_.data());
      if (stop == limit) continue;
      ++at_;
      skipLf_ = *stop == '\r';
      return true;
    }
  }

 private:
  bool Fill() {
    size_ = std::size_t(in_.Read(buffer_.data(), std::int64_t(buffer_.size())));
    at_ = 0;
    return size_ > 0;
  }

  vcl::TStream& in_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, size_ = 0;
  bool skipLf_ = false;  // a CR ended the last line: an LF right after it belongs to it
};

// Lines written with CR LF ends through a small buffer.
class LineWriter {
 public:
  explicit LineWriter(vcl::TStream& out) : out_(out) { buffer_.reserve(kChunk); }
  void Put(std::string_view line) {
    if (buffer_.size() + line.size() + 2 > kChunk) Flush();
    if (line.size() + 2 > kChunk) {
      out_.Write(line.data(), std::int64_t(line.size()));
      out_.Write("\r\n", 2);
      return;
    }
    buffer_.append(line);
    buffer_.append("\r\n");
  }
  void Flush() {
    out_.Write(buffer_.data(), std::int64_t(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t(1) << 16;
  vcl::TStream& out_;
  std::string buffer_;
};

// A name beside `fileName` that no file has yet (or that cannot be looked at:
// moving the file there then fails with the reason).
std::string UnusedNameBeside(const std::string& fileName) {
  for (int i = 0;; ++i) {
    std::string name = fileName + ".lorvane-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
}

}  // namespace

void TEpsGenerator::RewritePostScriptAsEps(const std::string& fileName, const EpsBoundingBox& box) {
  // Only the head of the printed file changes. The text is read and written a
  // buffer at a time, never held whole: the printed file is moved aside (the
  // open stream keeps reading it) and the EPS is written under its name; on
  // any failure the printed file is put back.
  vcl::TFileStream in(fileName, vcl::TFileStream::fmOpenRead);
  LineReader reader(in);
  auto startsWith = [](std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };

  std::vector<std::string> head;  // the lines up to where the setup search ends
  std::string line;
  while (head.size() < kSetupSearchStart && reader.Next(line)) head.push_back(line);
  // Fewer than six lines cannot hold the driver's bounding-box comment: that
  // is no PostScript we can rewrite either.
  if (head.size() < 6 || !startsWith(head[0], "%!PS-Adobe") || !startsWith(head[5], "%%BoundingBox"))
    throw vcl::EPrinter("Not a postscript file!");
  std::size_t begin = SIZE_MAX, stop = SIZE_MAX;
  while (reader.Next(line)) {
    head.push_back(line);
    if (startsWith(line, "%%BeginSetup")) begin = head.size() - 1;
    if (startsWith(line, "%%EndSetup")) {
      stop = head.size() - 1;
      break;
    }
    if (startsWith(line, "%%Page")) break;
  }
  const bool removeSetup = begin != SIZE_MAX && stop != SIZE_MAX && stop >= begin;
  const std::string boxLine = "%%BoundingBox: " + std::to_string(box.llx) + " " + std::to_string(box.lly) + " " +
                              std::to_string(box.urx) + " " + std::to_string(box.ury);
  const std::string exactBoxLine = "%%HiResBoundingBox: " + PointText(box.exactLlx) + " " +
                                   PointText(box.exactLly) + " " + PointText(box.exactUrx) + " " +
                                   PointText(box.exactUry);

  const std::string printed = UnusedNameBeside(fileName);
  std::error_code moved;
  std::filesystem::rename(fileName, printed, moved);
  if (moved) throw vcl::EFCreateError("Cannot create file \"" + fileName + "\". " + moved.message());
  try {
    vcl::TFileStream file(fileName, vcl::TFileStream::fmCreate);
    LineWriter out(file);
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (removeSetup && i >= begin && i <= stop) continue;
      out.Put(i == 0 ? std::string_view("%!PS-Adobe-3.0 EPSF-3.0") : i == 5 ? std::string_view(boxLine) : head[i]);
      if (i == 5) out.Put(exactBoxLine);
    }
    while (reader.Next(line)) out.Put(line);
    out.Flush();
  } catch (...) {
    // The printed file goes back under its name, as it was.
    std::error_code ec;
    std::filesystem::rename(printed, fileName, ec);
    throw;
  }
  std::error_code ec;
  std::filesystem::remove(printed, ec);
}
