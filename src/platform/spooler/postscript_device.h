// The built-in printer drivers: a gdi::Device that draws pages, and the
// document they make. PostScriptDevice writes DSC-conforming PostScript
// (LanguageLevel 3); its layout is what the EPS rewriting relies on:
//   line 0    %!PS-Adobe-3.0
//   lines 1-4 %%Creator, %%Title, %%CreationDate, %%Pages
//   line 5    %%BoundingBox of the sheet
//   then %%EndComments, the prolog (shared procedures, then the embedded
//   fonts), and from line 22 on a setup section that holds nothing but the
//   page-device request, so that the file still draws the same without it.
//
// Device pixel (x, y) of the printable area lands at the point
// ((ox + x) * 72 / dpi, (H - (oy + y)) * 72 / dpi) from the sheet's
// lower-left corner; nothing clips the drawing to the sheet.
//
// Text stays text: each face used becomes Type 3 fonts holding the outlines
// of the glyphs used (256 per font), with glyph names from the characters
// so that text can be extracted. Images go as Flate (or, for JPEGs, DCT)
// data in ASCII85; fully transparent pixels are masked, partly transparent
// ones blended over white. No line of data starts with "%", and every text
// from outside (title, font names) is escaped or sanitised.
//
// Raster operations reach the device already resolved into the paint (see
// gdi::ResolveRop2): PostScript cannot read back the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/render/device.h"
#include "platform/gdi/render/worker_threads.h"

struct libdeflate_compressor;

namespace spooler {

// Where the printable area lies on the sheet, in device units.
struct PageGeometry {
  int dpi = 600;
  int sheetWidth = 4961, sheetHeight = 7016;
  int offsetX = 0, offsetY = 0;
};

// Takes a document's bytes in order, piece by piece; false stops the writing.
using DocumentWriter = std::function<bool(const char* data, std::size_t size)>;

// A printer driver: draws the pages of one document, then writes it.
class PrintDriver : public gdi::Device {
 public:
  virtual void StartPage() = 0;
  virtual void EndPage() = 0;
  // Writes the whole document; false when the writer refused a piece.
  virtual bool WriteDocument(const DocumentWriter& put) = 0;
};

class PostScriptDevice : public PrintDriver {
 public:
  // `title` is what %%Title names (sanitised); `creationDate` free text (sanitised).
  // Page text is set aside in pieces of `heldPageBytes` as it is drawn, so
  // that it never grows by copying; past `rawTextBudget` of them, all pages
  // together, they are held deflated. Nothing reaches the disk before the
  // document.
  PostScriptDevice(const PageGeometry& page, std::string title, std::string creationDate,
                   std::size_t heldPageBytes = std::size_t(1) << 18,
                   std::size_t rawTextBudget = std::size_t(8) << 20);
  ~PostScriptDevice() override;

  void StartPage() override;
  void EndPage() override;
  bool WriteDocument(const DocumentWriter& put) override;
  std::string Document();  // the text WriteDocument writes

  void FillPath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                int rop2) override;
  void StrokePath(const gdi::Path& path, const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) override;
  void FillStrokePath(const gdi::Path& path, int fillMode, const gdi::Fill& fill, const gdi::Stroke& stroke,
                      const gdi::Region* clip, int rop2) override;
  void DrawPathPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill* fill, const gdi::Stroke* stroke,
                      const gdi::Region* clip, int rop2) override;
  void DrawImage(const gdi::Image& image, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawImageRows(const gdi::ImageRows& rows, const gdi::Matrix& imageToDevice, const gdi::Region* clip) override;
  void DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) override;
  void FillShading(const gdi::Shading& shading, const gdi::Region* clip) override;

 private:
  struct Fonts;
  // What the interpreter's graphics state holds, as far as we set it; unset
  // values are unknown and are always written.
  struct GraphicsState {
    std::optional<COLORREF> color;
    std::optional<double> lineWidth, miterLimit;
    std::optional<int> cap, join;
    std::optional<std::string> dash, font;
  };

  // An image's text, made on a worker while drawing goes on, and where it
  // goes in the page text it belongs to.
  struct ImageSplice {
    std::size_t at;  // of that text, inflated
    gdi::Later<std::string> text;
  };
  // A piece of page text set aside: as it is, deflated, or as path code (the
  // operators of a long path, see PathCoder).
  struct PackedText {
    enum Form { kText, kPathCode };  // what the bytes are once inflated
    std::string bytes;
    Form form = kText;
    std::size_t inflatedSize = 0;  // of the bytes deflated; 0 when they are held as they are
    std::vector<ImageSplice> images;
  };
  // A finished page: its head, the text set aside, the rest.
  struct Page {
    std::string head;
    std::vector<PackedText> packed;
    std::string text;
    std::vector<ImageSplice> images;  // into `text`
  };

  std::string Prologue() const;  // everything before the pages
  // `piece`'s bytes deflated in place, where that shrinks them by an eighth.
  void DeflateAside(PackedText& piece);
  // Sets the page text held so far aside, once it is large or when `now`.
  void PackBody(bool now = false);
  libdeflate_compressor* Compressor();  // null when out of memory
  bool BeginDrawing(const gdi::Region* clip);  // false: nothing would be visible
  void SetClip(const gdi::Region* clip);
  void Save();
  void Restore();
  void SetColor(COLORREF c);
  void SetLineWidth(double w);
  void SetLineStyle(int cap, int join, double miterLimit, const std::string& dash);
  void EmitPath(const gdi::PathPieces& path);
  // FillPath, StrokePath and FillStrokePath of a path whole or in pieces.
  void FillPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip);
  void StrokePieces(const gdi::PathPieces& path, const gdi::Stroke& stroke, const gdi::Region* clip);
  void FillStrokePieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill, const gdi::Stroke& stroke,
                        const gdi::Region* clip);
  void EmitHatch(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill);
  void EmitPatternFill(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill);
  std::string DefinePattern(const gdi::Fill& fill);
  void EmitImageData(const gdi::ImageRows& image);  // counts what it writes in imageText_

  PageGeometry page_;
  std::string title_, creationDate_;
  std::vector<Page> pages_;
  std::string body_;                 // the page being drawn, since it was last set aside
  std::vector<PackedText> packed_;   // what was set aside of it
  std::size_t heldPageBytes_, rawTextBudget_;
  std::size_t heldRawBytes_ = 0;     // of all pages' text set aside, what is not deflated
  std::vector<ImageSplice> images_;  // into body_
  std::size_t imageText_ = 0;    // of body_ and the images spliced into it, what is image data
  std::size_t splicedText_ = 0;  // of that, the spliced images, at the size of their pixels
  std::shared_ptr<libdeflate_compressor> compressor_;  // at the fastest level: images, set-aside text
  bool inPage_ = false;
  GraphicsState gs_;
  std::vector<GraphicsState> savedStates_;
  gdi::ClipInForce clip_;
  std::map<std::string, std::string> patterns_;  // tile key -> pattern name, per page
  // The pen matrix last written and its text: a drawing's strokes share a
  // few pens, and its coefficients take the longest to write.
  gdi::Matrix penMatrix_{};
  std::string penMatrixText_;
  std::unique_ptr<Fonts> fonts_;
};

}  // namespace spooler
