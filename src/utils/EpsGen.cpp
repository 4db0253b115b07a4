#include "utils/EpsGen.h"

#include <cstdint>
#include <cstring>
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


}  // namespace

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
  const int ox = GetDeviceCaps(FDC, PHYSICALOFFSETX);
  const int oy = GetDeviceCaps(FDC, PHYSICALOFFSETY);
  const int sheetHeight = GetDeviceCaps(FDC, PHYSICALHEIGHT);
  POINT sheet[2] = {{ox + corners[0].x, oy + corners[0].y - sheetHeight},
                    {ox + corners[1].x, oy + corners[1].y - sheetHeight}};
  SetMapMode(FDC, MM_TWIPS);
  DPtoLP(FDC, sheet, 2);
  const int ax = sheet[0].x / 20, ay = sheet[0].y / 20;  // truncates toward zero
  const int bx = sheet[1].x / 20, by = sheet[1].y / 20;

  if (!EndDocument()) throw vcl::EPrinter("Failed to generate a document");

  RewritePostScriptAsEps(FFileName, ax, by, bx, ay);
}

void TEpsGenerator::RewritePostScriptAsEps(const std::string& fileName, int llx, int lly, int urx, int ury) {
  // The printed file is handled as lines of text; only its head changes, so
  // the lines are located in place rather than copied one by one: a page of
  // PostScript runs to hundreds of thousands of lines.
  std::string text;
  {
    vcl::TFileStream in(fileName, vcl::TFileStream::fmOpenRead);
    text.resize(std::size_t(in.Size()));
    in.ReadBuffer(text.data(), std::int64_t(text.size()));
  }
  std::vector<std::string_view> head;  // the lines up to where the setup search ends
  const char* p = text.data();
  const char* const end = p + text.size();
  // The next line (at CR, LF or CR LF), or false at the end of the text.
  auto nextLine = [&](std::string_view& line) {
    if (p >= end) return false;
    // Lines end in LF (or CR LF) nearly always: find that first, then any CR before it.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    const char* limit = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(limit - p)));
    const char* stop = cr ? cr : limit;
    line = std::string_view(p, std::size_t(stop - p));
    p = stop == end ? end : stop + ((*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1);
    return true;
  };
  auto startsWith = [](std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };

  std::string_view line;
  while (head.size() < kSetupSearchStart && nextLine(line)) head.push_back(line);
  // Fewer than six lines cannot hold the driver's bounding-box comment: that
  // is no PostScript we can rewrite either.
  if (head.size() < 6 || !startsWith(head[0], "%!PS-Adobe") || !startsWith(head[5], "%%BoundingBox"))
    throw vcl::EPrinter("Not a postscript file!");
  std::size_t begin = SIZE_MAX, stop = SIZE_MAX;
  while (nextLine(line)) {
    head.push_back(line);
    if (startsWith(line, "%%BeginSetup")) begin = head.size() - 1;
    if (startsWith(line, "%%EndSetup")) {
      stop = head.size() - 1;
      break;
    }
    if (startsWith(line, "%%Page")) break;
  }
  const bool removeSetup = begin != SIZE_MAX && stop != SIZE_MAX && stop >= begin;
  const std::string box = "%%BoundingBox: " + std::to_string(llx) + " " + std::to_string(lly) + " " +
                          std::to_string(urx) + " " + std::to_string(ury);

  // Written through a small buffer: the text is not held a second time.
  vcl::TFileStream file(fileName, vcl::TFileStream::fmCreate);
  std::string out;
  constexpr std::size_t kChunk = 1 << 16;
  out.reserve(kChunk + 2);
  auto put = [&](std::string_view l) {
    if (out.size() + l.size() + 2 > kChunk) {
      file.Write(out.data(), std::int64_t(out.size()));
      out.clear();
    }
    if (l.size() + 2 > kChunk) {
      file.Write(l.data(), std::int64_t(l.size()));
      file.Write("\r\n", 2);
      return;
    }
    out.append(l);
    out.append("\r\n");
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (removeSetup && i >= begin && i <= stop) continue;
    put(i == 0 ? std::string_view("%!PS-Adobe-3.0 EPSF-3.0") : i == 5 ? std::string_view(box) : head[i]);
  }
  while (nextLine(line)) put(line);
  file.Write(out.data(), std::int64_t(out.size()));
}
