// The conversion engine: writes one picture in one output format, removes
// LaTeX-font text from pictures and turns it into TeX \put lines, expands the
// TeX templates, and lists a picture's records. One engine per conversion;
// the engine window of the GUI drives an instance through the handler names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/cairo_device.h"
#include "devices/pdf_device.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/vcl/vcl.h"
#include "utils/EpsGen.h"
#include "utils/RealMeta.h"

// 0..9 in the order of every format list: Wmf, Emf, Eps, TexWmf, TexEps,
// TexEpic, then the drawn formats: Pdf, TexPdf (the PDF device), Svg, Png (cairo).
using TOutputFormat = int;
constexpr TOutputFormat ofWmf = 0, ofEmf = 1, ofEps = 2, ofTexWmf = 3, ofTexEps = 4, ofTexEpic = 5;
constexpr TOutputFormat ofPdf = 6, ofTexPdf = 7, ofSvg = 8, ofPng = 9;
constexpr int OutputFormatCount = 10;
// The settings' keys and the file extensions (without dot), indexed by format.
extern const char* const FormatKeys[OutputFormatCount];
extern const char* const FormatExtensions[OutputFormatCount];
// The files ConvertToFormat writes for `fileName`, the named file first;
// TexEps and TexEpic write none (they only say what they would write).
std::vector<std::string> FilesWrittenBy(const std::string& fileName, TOutputFormat format);

// A batch of inputs planned before any of it runs. Files are the same by
// device and inode, so another name of a file (a link, "./x") is that file;
// a file not there yet is known by its folder's real path and its name.
struct TBatchItem {
  std::string Input;
  std::string Output;               // the name handed to the engine
  std::vector<std::string> Writes;  // FilesWrittenBy(Output)
  // The first file it writes that is an input of the batch (itself too), and
  // the first input of the batch that file is; both empty when none is.
  std::string WritesOver, OverInput;
};
// A file more than one item writes.
struct TSharedOutput {
  std::string File;                  // as the first of them names it
  std::vector<std::size_t> Writers;  // in input order
  bool OneInput = false;             // all writers are one input listed again
};
struct TBatchPlan {
  std::vector<TBatchItem> Items;    // in input order
  std::vector<TSharedOutput> Shared;  // in the order the files are first written
  // The items in groups that write no file of another group, each group in
  // input order and the groups in the order of their first items.
  std::vector<std::vector<std::size_t>> Groups() const;
};
TBatchPlan PlanBatch(const std::vector<std::string>& inputs, TOutputFormat format,
                     const std::function<std::string(const std::string&)>& outputFor);

// TexPdf's template as the engine starts with it (TexPdfSource).
vcl::TStringList DefaultTexPdfTemplate();

// What the template expander is given; lengths in millimetres.
struct tagMacroData {
  std::string PictureFile;
  const vcl::TStringList* TextLines = nullptr;  // not owned; null reads as no lines
  double FullWidth = 0, FullHeight = 0;
  double OffsetX = 0, OffsetY = 0;
  double DrawnWidth = 0, DrawnHeight = 0;
};

// A text box in millimetres, y upward: Top is the larger y.
struct TTextBox {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TTexPoint {
  double X = 0, Y = 0;
};

// Where a picture's device pixels lie in the TeX picture.
struct TPictureMapping {
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // the frame in device pixels
  RECTL DeviceBounds{};  // the header's rclBounds: where plausible text bounds lie
  double WidthMM = 0, HeightMM = 0;
  TTexPoint Map(double px, double py) const;
  TTextBox Box(const RECTL& pixels) const;
};

class TProc : public vcl::TComponent {
 public:
  explicit TProc(vcl::TComponent* owner);
  ~TProc() override;

  bool ConvertToFormat(TRealMetafile* metafile, const std::string& fileName, TOutputFormat format);
  // The pictures that ConvertToFormat writes beside the TeX files of TexWmf
  // and TexPdf.
  static std::string TexWmfPictureName(const std::string& texName);
  static std::string TexPdfPictureName(const std::string& texName);
  bool SaveWmf(TRealMetafile* metafile, const std::string& fileName);
  bool SaveEmf(TRealMetafile* metafile, const std::string& fileName);
  bool SaveEps(TRealMetafile* metafile, const std::string& fileName);
  bool SaveTexWmf(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName);
  bool SaveTexEps(TRealMetafile* metafile, const std::string& texName, const std::string& epsName);
  bool SaveTexEpic(TRealMetafile* metafile, const std::string& texName);
  // The picture without LaTeX-font text, as EPS has it: a one-page PDF of
  // the picture's size (the PDF device), an SVG, a PNG of PngResolution
  // dots per inch on a transparent ground (the cairo device).
  bool SavePdf(TRealMetafile* metafile, const std::string& fileName);
  bool SaveSvg(TRealMetafile* metafile, const std::string& fileName);
  bool SavePng(TRealMetafile* metafile, const std::string& fileName);
  // TexWmf's sibling for pdflatex: the stripped picture as a PDF, the TeX
  // file from TexPdfSource, renamed into place after the picture.
  bool SaveTexPdf(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName);

  // Templates
  // The template's lines with its macros expanded, as SaveTexPicture writes them.
  static vcl::TStringList ExpandedTexLines(const vcl::TStringList& source, const tagMacroData& data);
  static std::string FormatTexNumber(double value);
  static std::string FormatTexPoint(const TTexPoint& point);

  // LaTeX text
  // With a spool, an enhanced picture's stripped copy is recorded into it
  // (see TRealMetafile::EnumToMetafile).
  bool StripLatex(TRealMetafile* source, TRealMetafile* destination, std::shared_ptr<gdi::ScratchFile> spool = nullptr);
  void ResetLatexState();  // step one of StripLatex: parser, item and measures
  TTexPoint MapToPicture(double px, double py) const;
  void ParseLatexChar(char c, const TTextBox& box);
  void ApplyLatexAlignment(char c);
  void EmitLatexPut();
  static bool IsLatexFont(const std::string& faceName);

  void EnumGetLatexEmrExtTextOutW(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, TEnumAction& action);
  // 8-bit text records in a LaTeX font are TeX too (our WMF to EMF conversion
  // and writers other than Windows record them); left out, their labels
  // would vanish from both the picture and the TeX file.
  void EnumGetLatexEmrExtTextOutA(TRealMetafile* sender, const EMREXTTEXTOUTA& rec, TEnumAction& action);
  void EnumRemoveLatexEmrExtTextOutA(TRealMetafile* sender, const EMREXTTEXTOUTA& rec, TEnumAction& action);
  void EnumRemoveLatexEmrExtTextOutW(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, TEnumAction& action);
  void EnumRemoveLatexWmrTextOut(TRealMetafile* sender, const METARECORD& rec, TEnumAction& action);
  // META_EXTTEXTOUT in a LaTeX font becomes TeX in the measuring pass, so it
  // must leave the 16-bit picture as well, or the label shows twice.
  void EnumRemoveLatexWmrExtTextOut(TRealMetafile* sender, const METARECORD& rec, TEnumAction& action);

  // Record listing
  bool ListRecords(TRealMetafile* metafile, vcl::TStringList* lines);
  void EnumToTextEmr(TRealMetafile* sender, const ENHMETARECORD& rec, TEnumAction& action);
  void EnumToTextWmr(TRealMetafile* sender, const METARECORD& rec, TEnumAction& action);

  // Status line: "EMF: 120.50mm x 80.00mm". Update recomputes it and calls
  // OnUpdate, through which the window repaints its status bar and preview.
  void Update();
  const std::string& GetStatusText() const { return FStatusText; }
  std::function<void()> OnUpdate;
  const std::string& GetSaveEpsPrinterName() const { return FSaveEpsPrinterName; }

  // Parts
  // Made on first use: vcl::EPrinter when no printer can be listed.
  TEpsGenerator* GetEpsGenerator() const;
  TRealMetafile* GetRealMetafile() const { return RealMetafile.get(); }
  vcl::TStringList TexWmfSource;
  vcl::TStringList TexEpsSource;
  vcl::TStringList TexPdfSource;
  static constexpr int DefaultPngResolution = 150;
  int PngResolution = DefaultPngResolution;

  // Results of the last StripLatex
  const vcl::TStringList* GetLatexLines() const { return LatexLines.get(); }
  double GetFullWidth() const { return FullWidth; }
  double GetFullHeight() const { return FullHeight; }
  double GetOffsetX() const { return OffsetX; }
  double GetOffsetY() const { return OffsetY; }
  double GetDrawnWidth() const { return DrawnWidth; }
  double GetDrawnHeight() const { return DrawnHeight; }

 private:
  bool SaveMetafile(TRealMetafile* metafile, const std::string& fileName, bool enhanced);
  // The picture as SaveEps prints it: stripped when it names a LaTeX font.
  std::unique_ptr<TRealMetafile> PictureWithoutLatex(TRealMetafile* metafile);
  // Draws the picture on a page of its size into `file` (named `fileName`).
  void DrawPdf(TRealMetafile* picture, vcl::TSafeFileStream& file, const std::string& fileName);
  void DrawWithCairo(TRealMetafile* picture, vcl::TSafeFileStream& file, const std::string& fileName,
                     devices::CairoFormat format);
  bool SaveDrawn(TRealMetafile* metafile, const std::string& fileName, devices::CairoFormat format);
  // Strips the picture, writes it into the picture's file with
  // `writePicture`, then the TeX file from `texSource`.
  using PictureWriter = std::function<void(TRealMetafile* stripped, vcl::TSafeFileStream& file)>;
  bool SaveTexPicture(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName,
                      const PictureWriter& writePicture, const vcl::TStringList& texSource);
  bool ShowTexMessage(const std::string& texName, const std::string& caption);
  void CollectLatexText(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, bool wide, TEnumAction& action);
  // A label of an EMF+ string, its box in the picture's device pixels.
  void CollectLatexString(const gdi::emfplus::CopiedString& s);
  static std::string RecordText(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, bool wide);
  static TTextBox TextRecordBox(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, const TPictureMapping& mapping);
  static RECTL MeasuredTextBox(TRealMetafile* sender, const EMREXTTEXTOUTW& rec);
  static bool CurrentFontIsLatex(TRealMetafile* sender);
  // A WMF's text records hold no widths where its writer embedded the EMF
  // of the same picture: that EMF's LaTeX text, with the widths the writer
  // measured, in the picture's millimetres.
  struct TWriterText {
    std::string Text;
    TTextBox Box;
  };
  std::vector<TWriterText> WriterTextsOf(TRealMetafile* source) const;
  // The writer's box of the same text drawn over `measured`; null when there is none.
  const TTextBox* WriterBoxOf(const std::string& text, const TTextBox& measured) const;

  mutable std::unique_ptr<TEpsGenerator> EpsGenerator;
  std::unique_ptr<TRealMetafile> RealMetafile;
  std::unique_ptr<TRealMetafile> EnumToText;
  std::unique_ptr<TRealMetafile> EnumGetLatex;
  std::unique_ptr<TRealMetafile> EnumRemoveLatex;

  std::unique_ptr<vcl::TStringList> LatexLines;
  int TextState = 0;
  std::string TextItem;
  bool ItemStarted = false;
  double AnchorX = 0, AnchorY = 0;
  double CentreX = 0, CentreY = 0;
  int HAlign = 0;
  int VAlign = 5;
  TPictureMapping Mapping;
  std::vector<TWriterText> WriterTexts;
  double FullWidth = 0, FullHeight = 0, OffsetX = 0, OffsetY = 0, DrawnWidth = 0, DrawnHeight = 0;
  vcl::TStringList* ListTarget = nullptr;

  std::string FStatusText;
  std::string FSaveEpsPrinterName = "(Printer Name)";
};
