// The EPS generator: lists the spooler's printers, prints a picture through
// the chosen PostScript printer and rewrites the printed PostScript into
// encapsulated PostScript with the bounding box of the drawn area, on its way
// to the file: the EPS is written once, under a temporary name beside it, and
// renamed into place when complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/wintypes.h"
#include "platform/vcl/vcl.h"

// The picture's box on the sheet in points (1/72 inch) from the sheet's
// lower-left corner, y upward: the exact values, and the whole points that
// enclose them (rounded outward, so that no mark falls outside).
struct EpsBoundingBox {
  int llx = 0, lly = 0, urx = 0, ury = 0;
  double exactLlx = 0, exactLly = 0, exactUrx = 0, exactUry = 0;

  // A box of whole points.
  static EpsBoundingBox Whole(int llx, int lly, int urx, int ury);
  // The box of rectangle `r` of a printer's device units (either corner
  // first), whose printable area lies `offsetX`, `offsetY` device units from
  // the left and top edges of a sheet `sheetHeight` units tall, at `dpiX` by
  // `dpiY` dots per inch.
  static EpsBoundingBox OfPrintedRect(const RECT& r, int offsetX, int offsetY, int sheetHeight, int dpiX, int dpiY);
};

// The driver's PostScript made EPS as its bytes arrive, in whatever pieces,
// and written to `out`: the EPSF first line, the bounding box (points) on
// line 5 and its exact values on line 6, the setup section from line 22 on
// removed, CR LF line ends.
class TEpsRewriter {
 public:
  TEpsRewriter(vcl::TStream& out, const EpsBoundingBox& box);
  ~TEpsRewriter();
  TEpsRewriter(const TEpsRewriter&) = delete;
  TEpsRewriter& operator=(const TEpsRewriter&) = delete;

  // vcl::EPrinter "Not a postscript file!" as soon as the head shows that
  // this is not the driver's DSC PostScript.
  void Put(const char* data, std::size_t size);
  // After the last piece; the same error when the whole text was too short.
  void Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// One printer of the list: its name as the spooler lists it.
class TEpsPrinterDevice {
 public:
  explicit TEpsPrinterDevice(std::string name) : Name(std::move(name)) {}
  std::string Name;
};

class TEpsGenerator : public vcl::TComponent {
 public:
  // Lists the printers: vcl::EPrinter "Unable to begin to enum printers" or
  // "Unable to enum printers" when that fails.
  explicit TEpsGenerator(vcl::TComponent* owner);
  ~TEpsGenerator() override;

  const std::string& GetFileName() const { return FFileName; }
  void SetFileName(const std::string& fileName) { FFileName = fileName; }

  void ListPrinters();
  // Ends and discards an open document first. No range test: an index
  // outside the list other than -1 surfaces as the list's range error later.
  void SetPrinterIndex(int index);
  int GetPrinterIndex() const { return PrinterIndex; }
  // The chosen printer; for -1 the system's default printer, null when the
  // list lacks it (names compare case-sensitively).
  TEpsPrinterDevice* GetPrinterDevice() const;
  // The system's default printer: the name part of the profile entry
  // "device" of section "windows" ("name,driver,port"), leading spaces skipped.
  static std::string DefaultPrinterName();
  HANDLE OpenSelectedPrinter() const;

  // vcl::EFCreateError naming the file and the reason when the EPS cannot be
  // written there; nothing is written to it before FinishEps.
  void BeginDocument();
  // Ends the job; without FinishEps its document is discarded.
  bool EndDocument();
  void AbortDocument();
  // Ends the document and writes it as EPS; `rect` is the drawn rectangle in
  // the canvas's logical units. On any failure the file is left as it was.
  void FinishEps(const RECT& rect);

  vcl::TCanvas* GetCanvas() const { return Canvas.get(); }
  const vcl::TStringList& GetPrinterList() const { return PrinterList; }

  // The spooler is asked whether the job is done every JobPollInterval; after
  // JobWaitLimit without an answer the wait ends with vcl::EPrinter "Timed out
  // waiting for the printer to finish the job", so a stuck spooler cannot
  // hang the program. Our spooler completes the file within EndDoc, so the
  // first poll normally ends the wait.
  static constexpr std::chrono::milliseconds JobPollInterval{10};
  static constexpr std::chrono::seconds JobWaitLimit{60};

 private:
  class EpsOutput;
  void WaitForJob();

  std::string FFileName;
  std::unique_ptr<vcl::TCanvas> Canvas;
  bool FDocStarted = false;
  bool FPageStarted = false;
  int PrinterIndex = 0;
  HDC FDC = nullptr;
  vcl::TStringList PrinterList;
  std::vector<std::unique_ptr<TEpsPrinterDevice>> FDevices;  // the objects of PrinterList
  int FJobId = 0;
  std::unique_ptr<EpsOutput> FOutput;  // the open document's EPS
};
