// Printer device contexts: CreateDCA for a configured printer, and the
// document calls that turn its drawing into a spooler job writing a file.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/gdi/dc.h"
#include "platform/gdi/render/fill_merger.h"
#include "platform/gdi/render/renderer.h"
#include "platform/spooler/postscript_device.h"
#include "platform/spooler/spooler_jobs.h"
#include "platform/spooler/winspool.h"

namespace spooler {
namespace {

// The driver of a printer that is not PostScript: a plain text account of
// what each page draws, so that nobody mistakes it for PostScript.
class TextLogDriver : public PrintDriver {
 public:
  explicit TextLogDriver(std::string printer) : log_("Lorvane text printer log: " + printer + "\n") {}
  void StartPage() override { log_ += "page " + std::to_string(++pages_) + "\n"; }
  void EndPage() override { log_ += "end of page\n"; }
  bool WriteDocument(const DocumentWriter& put) override { return put(log_.data(), log_.size()); }
  void FillPath(const gdi::Path& path, int, const gdi::Fill&, const gdi::Region*, int) override {
    Shape("fill", path);
  }
  void StrokePath(const gdi::Path& path, const gdi::Stroke&, const gdi::Region*, int) override {
    Shape("stroke", path);
  }
  void DrawImage(const gdi::Image& image, const gdi::Matrix&, const gdi::Region*) override {
    log_ += "image " + std::to_string(image.width) + "x" + std::to_string(image.height) + "\n";
  }
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region*) override {
    log_ += "text of " + std::to_string(run.glyphs.size()) + " glyphs\n";
  }
  void FillShading(const gdi::Shading& shading, const gdi::Region*) override {
    log_ += "shading of " + std::to_string(shading.vertices.size()) + " vertices\n";
  }

 private:
  void Shape(const char* what, const gdi::Path& path) {
    log_ += std::string(what) + " of " + std::to_string(path.points().size()) + " points\n";
  }
  std::string log_;
  int pages_ = 0;
};

// Forwards the renderer's output to the open page's driver; drawing outside
// a page goes nowhere, as on a printer.
class PageForwarder : public gdi::Device {
 public:
  void SetTarget(gdi::Device* target) { target_ = target; }
  void FillPath(const gdi::Path& p, int mode, const gdi::Fill& f, const gdi::Region* clip, int rop2) override {
    if (target_) target_->FillPath(p, mode, f, clip, rop2);
  }
  void StrokePath(const gdi::Path& p, const gdi::Stroke& s, const gdi::Region* clip, int rop2) override {
    if (target_) target_->StrokePath(p, s, clip, rop2);
  }
  void FillStrokePath(const gdi::Path& p, int mode, const gdi::Fill& f, const gdi::Stroke& s, const gdi::Region* clip,
                      int rop2) override {
    if (target_) target_->FillStrokePath(p, mode, f, s, clip, rop2);
  }
  void DrawPathPieces(const gdi::PathPieces& p, int mode, const gdi::Fill* f, const gdi::Stroke* s,
                      const gdi::Region* clip, int rop2) override {
    if (target_) target_->DrawPathPieces(p, mode, f, s, clip, rop2);
  }
  void DrawImage(const gdi::Image& i, const gdi::Matrix& m, const gdi::Region* clip) override {
    if (target_) target_->DrawImage(i, m, clip);
  }
  void DrawImageRows(const gdi::ImageRows& rows, const gdi::Matrix& m, const gdi::Region* clip) override {
    if (target_) target_->DrawImageRows(rows, m, clip);
  }
  void DrawGlyphs(const gdi::GlyphRun& r, const gdi::Region* clip) override {
    if (target_) target_->DrawGlyphs(r, clip);
  }
  void FillShading(const gdi::Shading& s, const gdi::Region* clip) override {
    if (target_) target_->FillShading(s, clip);
  }

 private:
  gdi::Device* target_ = nullptr;
};

// Constructed before the renderer that draws into it.
struct ForwarderHolder {
  PageForwarder forwarder;
};

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

class PrinterSink : private ForwarderHolder, public gdi::Renderer {
 public:
  PrinterSink(PrinterConfig printer, PageGeometry page)
      : gdi::Renderer(forwarder), printer_(std::move(printer)), page_(page) {}
  ~PrinterSink() override {
    // A DC deleted with its document open completes the document.
    if (job_) Finish();
  }

  // The next document goes to `writer` instead of its output file.
  void SetDocumentWriter(DocumentWriter writer) { writer_ = std::move(writer); }

  int OnStartDoc(gdi::DC&, const DOCINFOA& info) override {
    if (job_ || !info.lpszOutput || !*info.lpszOutput) return SP_ERROR;  // only file output exists
    if (!writer_) {
      std::FILE* out = std::fopen(info.lpszOutput, "wb");
      if (!out) return SP_ERROR;
      file_.reset(out);
      outputPath_ = info.lpszOutput;
    }
    std::string title = info.lpszDocName ? info.lpszDocName : "";
    if (printer_.postscript)
      driver_ = std::make_unique<PostScriptDevice>(page_, title, Now());
    else
      driver_ = std::make_unique<TextLogDriver>(printer_.name);
    merger_ = std::make_unique<gdi::FillMerger>(*driver_);
    job_ = BeginJob(printer_.name, title);
    return job_;
  }
  int OnStartPage(gdi::DC&) override {
    if (!job_ || inPage_) return SP_ERROR;
    driver_->StartPage();
    forwarder.SetTarget(merger_.get());
    inPage_ = true;
    return 1;
  }
  int OnEndPage(gdi::DC&) override {
    if (!inPage_) return SP_ERROR;
    EndCurrentPage();
    return 1;
  }
  int OnEndDoc(gdi::DC&) override {
    if (!job_) return SP_ERROR;
    return Finish() ? 1 : SP_ERROR;
  }
  int OnAbortDoc(gdi::DC&) override {
    if (!job_) return SP_ERROR;
    forwarder.SetTarget(nullptr);
    inPage_ = false;
    merger_.reset();
    driver_.reset();
    if (file_) {
      file_.reset();
      ::unlink(outputPath_.c_str());
    }
    writer_ = nullptr;
    EndJob(job_);
    job_ = 0;
    return 1;
  }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  void EndCurrentPage() {
    merger_->Flush();
    driver_->EndPage();
    forwarder.SetTarget(nullptr);
    inPage_ = false;
  }
  // Writes the document and completes the file; the job is gone afterwards,
  // whether or not the file could be written.
  bool Finish() {
    if (inPage_) EndCurrentPage();
    bool ok;
    if (writer_) {
      ok = driver_->WriteDocument(writer_);
      writer_ = nullptr;
    } else {
      std::FILE* out = file_.get();
      ok = driver_->WriteDocument(
          [out](const char* data, std::size_t size) { return std::fwrite(data, 1, size, out) == size; });
      ok = std::fclose(file_.release()) == 0 && ok;
    }
    merger_.reset();
    driver_.reset();
    EndJob(job_);
    job_ = 0;
    return ok;
  }

  PrinterConfig printer_;
  PageGeometry page_;
  std::unique_ptr<PrintDriver> driver_;
  // Text cells' opaque backgrounds reach the driver joined into rows.
  std::unique_ptr<gdi::FillMerger> merger_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string outputPath_;
  DocumentWriter writer_;
  int job_ = 0;
  bool inPage_ = false;
};

// The printer's page at the resolution a device mode asks for: offsets and
// printable size are configured at the printer's own resolution.
struct PrinterPage {
  PageGeometry geometry;
  int printableWidth, printableHeight;
  double paperWidthMm, paperHeightMm;
};
PrinterPage PageFor(const PrinterConfig& p, const DEVMODEA* devmode) {
  PrinterConfig c = p;
  if (devmode) {
    if ((devmode->dmFields & DM_PAPERWIDTH) && devmode->dmPaperWidth > 0 &&
        (devmode->dmFields & DM_PAPERLENGTH) && devmode->dmPaperLength > 0) {
      c.paperWidthMm = devmode->dmPaperWidth / 10.0;
      c.paperHeightMm = devmode->dmPaperLength / 10.0;
    }
    constexpr int kMaxDpi = 4800;
    if (devmode->dmPrintQuality > 0 && devmode->dmPrintQuality <= kMaxDpi && devmode->dmPrintQuality != p.dpi) {
      double k = double(devmode->dmPrintQuality) / p.dpi;
      c.dpi = devmode->dmPrintQuality;
      c.offsetX = int(std::lround(p.offsetX * k));
      c.offsetY = int(std::lround(p.offsetY * k));
      if (p.printableWidth) c.printableWidth = int(std::lround(*p.printableWidth * k));
      if (p.printableHeight) c.printableHeight = int(std::lround(*p.printableHeight * k));
    }
  }
  PrinterPage page;
  page.geometry = {c.dpi, c.SheetWidth(), c.SheetHeight(), c.offsetX, c.offsetY};
  page.printableWidth = c.PrintableWidth();
  page.printableHeight = c.PrintableHeight();
  page.paperWidthMm = c.paperWidthMm;
  page.paperHeightMm = c.paperHeightMm;
  return page;
}

gdi::DC* PrinterDC(HDC hdc) {
  gdi::DC* dc = gdi::LookupDC(hdc);
  return dc && dc->sink ? dc : nullptr;
}

}  // namespace
}  // namespace spooler

HDC CreateDCA(const char* /*driver*/, const char* device, const char* /*output*/, const DEVMODEA* devmode) {
  if (!device) return nullptr;
  std::optional<spooler::PrinterConfig> printer = spooler::FindPrinter(device);
  if (!printer) return nullptr;
  spooler::PrinterPage page = spooler::PageFor(*printer, devmode);
  const spooler::PageGeometry& g = page.geometry;

  auto dc = std::make_unique<gdi::DC>();
  dc->objectType = OBJ_DC;
  gdi::DeviceCaps& caps = dc->caps;
  caps.horzRes = page.printableWidth;
  caps.vertRes = page.printableHeight;
  caps.horzSize = int(std::lround(page.printableWidth * 25.4 / g.dpi));
  caps.vertSize = int(std::lround(page.printableHeight * 25.4 / g.dpi));
  caps.logPixelsX = caps.logPixelsY = g.dpi;
  caps.physicalWidth = g.sheetWidth;
  caps.physicalHeight = g.sheetHeight;
  caps.physicalOffsetX = g.offsetX;
  caps.physicalOffsetY = g.offsetY;
  caps.technology = DT_RASPRINTER;
  caps.bitsPixel = 24;
  dc->sink = std::make_unique<spooler::PrinterSink>(std::move(*printer), g);
  return gdi::RegisterDC(std::move(dc));
}

int StartDocA(HDC hdc, const DOCINFOA* info) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  if (!dc || !info) return SP_ERROR;
  return dc->sink->OnStartDoc(*dc, *info);
}

BOOL SetDocumentWriter(HDC hdc, std::function<bool(const char* data, std::size_t size)> writer) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  auto* sink = dc ? dynamic_cast<spooler::PrinterSink*>(dc->sink.get()) : nullptr;
  if (!sink) return FALSE;
  sink->SetDocumentWriter(std::move(writer));
  return TRUE;
}

int StartPage(HDC hdc) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  return dc ? dc->sink->OnStartPage(*dc) : SP_ERROR;
}

int EndPage(HDC hdc) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  return dc ? dc->sink->OnEndPage(*dc) : SP_ERROR;
}

int EndDoc(HDC hdc) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  return dc ? dc->sink->OnEndDoc(*dc) : SP_ERROR;
}

int AbortDoc(HDC hdc) {
  gdi::DC* dc = spooler::PrinterDC(hdc);
  return dc ? dc->sink->OnAbortDoc(*dc) : SP_ERROR;
}
