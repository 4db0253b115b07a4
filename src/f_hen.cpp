#include "f_hen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include "filenames.h"
#include "platform/gdi/codepage.h"
#include "platform/gdi/convert.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/emf/emf_recorder.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/emfplus/objects.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/owned.h"
#include "platform/gdi/render/fill_merger.h"
#include "platform/gdi/render/renderer.h"
#include "platform/gdi/wmf/wmf_store.h"

const char* const FormatKeys[OutputFormatCount] = {"Wmf",    "Emf", "Eps", "TexWmf", "TexEps",
                                                   "TexEpic", "Pdf", "TexPdf", "Svg", "Png"};
const char* const FormatExtensions[OutputFormatCount] = {"wmf", "emf", "eps", "tex", "tex",
                                                         "tex", "pdf", "tex", "svg", "png"};

std::vector<std::string> FilesWrittenBy(const std::string& fileName, TOutputFormat format) {
  switch (format) {
    case ofTexWmf: return {fileName, TProc::TexWmfPictureName(fileName)};
    case ofTexPdf: return {fileName, TProc::TexPdfPictureName(fileName)};
    case ofTexEps:
    case ofTexEpic: return {};
    default: return {fileName};
  }
}

namespace {

struct TFileKey {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Path;  // only for a file not there
  auto operator<=>(const TFileKey&) const = default;
};

TFileKey KeyOf(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return {st.st_dev, st.st_ino, {}};
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(name, ec);
  return {0, 0, ec ? name : path.string()};
}

}  // namespace

TBatchPlan PlanBatch(const std::vector<std::string>& inputs, TOutputFormat format,
                     const std::function<std::string(const std::string&)>& outputFor) {
  std::vector<TFileKey> inputKeys;
  std::map<TFileKey, std::size_t> inputOf;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputKeys.push_back(KeyOf(inputs[i]));
    inputOf.try_emplace(inputKeys.back(), i);
  }
  TBatchPlan plan;
  std::map<TFileKey, std::size_t> writtenAs;  // file -> its entry in `written`
  std::vector<TSharedOutput> written;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    TBatchItem item{inputs[i], outputFor(inputs[i]), {}, {}, {}};
    item.Writes = FilesWrittenBy(item.Output, format);
    for (const std::string& file : item.Writes) {
      const TFileKey key = KeyOf(file);
      if (const auto hit = inputOf.find(key); hit != inputOf.end() && item.WritesOver.empty()) {
        item.WritesOver = file;
        item.OverInput = inputs[hit->second];
      }
      const auto [it, isNew] = writtenAs.try_emplace(key, written.size());
      if (isNew) written.push_back({file, {}, true});
      TSharedOutput& entry = written[it->second];
      if (!entry.Writers.empty() && inputKeys[entry.Writers.front()] != inputKeys[i]) entry.OneInput = false;
      // a file an input names twice is written once
      if (entry.Writers.empty() || entry.Writers.back() != i) entry.Writers.push_back(i);
    }
    plan.Items.push_back(std::move(item));
  }
  for (TSharedOutput& entry : written)
    if (entry.Writers.size() > 1) plan.Shared.push_back(std::move(entry));
  return plan;
}

std::vector<std::vector<std::size_t>> TBatchPlan::Groups() const {
  std::vector<std::size_t> groupOf(Items.size());
  for (std::size_t i = 0; i < groupOf.size(); ++i) groupOf[i] = i;
  const auto root = [&](std::size_t i) {
    while (groupOf[i] != i) i = groupOf[i] = groupOf[groupOf[i]];
    return i;
  };
  for (const TSharedOutput& shared : Shared)
    for (std::size_t writer : shared.Writers) {
      const std::size_t a = root(shared.Writers.front()), b = root(writer);
      groupOf[std::max(a, b)] = std::min(a, b);  // the earliest item stands for its group
    }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::size_t, std::size_t> groupAt;  // root -> index in groups
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const auto [it, isNew] = groupAt.try_emplace(root(i), groups.size());
    if (isNew) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

namespace {

constexpr int kTopAlign = 3, kMiddleAlign = 4, kBottomAlign = 5;
constexpr int kLeftAlign = 0, kCentreAlign = 1, kRightAlign = 2;

const char* const kDefaultTexWmf[] = {
    "\\setlength{\\unitlength}{1mm}",
    "\\begin{picture}(\\#wi,\\#hi)(\\#xi,\\#yi)",
    "\\put(0,0){\\includegraphics[natwidth=\\#wfmm,natheight=\\#hfmm]{\\#fn.wmf}}",
    "\\#txt",
    "\\end{picture}",
};
const char* const kDefaultTexEps[] = {
    "\\setlength{\\unitlength}{1mm}",
    "\\begin{picture}{\\#w,\\#h}",
    "\\put(0,0){\\epsfig{file=#fn.eps}}",
    "\\#txt",
    "\\end{picture}",
};

const char* const kDefaultTexPdf[] = {
    "\\setlength{\\unitlength}{1mm}",
    "\\begin{picture}(\\#wf,\\#hf)(0,0)",
    "\\put(0,0){\\includegraphics[width=\\#wfmm,height=\\#hfmm]{\\#fn.pdf}}",
    "\\#txt",
    "\\end{picture}",
};

// The PDF and cairo devices draw at the resolution of the default
// PostScript printer, so that a PDF and an EPS of a picture agree to the
// device pixel.
constexpr int kDrawingDeviceDpi = 600;

bool IsAlignmentLetter(char c) { return c != '\0' && std::strchr("tmblcrTMBLCR", c) != nullptr; }

// Differences of 0.01 mm as millimetres; 64-bit so that a damaged frame
// cannot overflow.
double HundredthsToMM(std::int64_t from, std::int64_t to) { return double(to - from) * 0.01; }

std::string ToLowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// Whether any font the picture creates has a LaTeX face name. A picture
// without one holds no LaTeX-font text, so its stripped copy is the picture
// itself and the two stripping walks can be saved.
// EMF+ fonts are objects inside comments.
bool CommentNamesLatexFont(const ENHMETARECORD* rec) {
  constexpr std::size_t kData = offsetof(EMRGDICOMMENT, Data);
  if (rec->nSize < kData) return false;
  const auto* data = reinterpret_cast<const BYTE*>(rec) + kData;
  const std::size_t size = std::min<std::size_t>(reinterpret_cast<const EMRGDICOMMENT*>(rec)->cbData, rec->nSize - kData);
  bool found = false;
  gdi::emfplus::ForEachRecord({data, size}, [&](const gdi::emfplus::Record& r) {
    if (r.type != gdi::emfplus::record::kObject || gdi::emfplus::ObjectType((r.flags >> 8) & 0x7F) != gdi::emfplus::ObjectType::kFont)
      return true;
    gdi::emfplus::Reader in(r.data);
    if (auto font = gdi::emfplus::ParseFont(in)) found = TProc::IsLatexFont(gdi::Utf16ToSystem(font->family));
    return !found;
  });
  return found;
}

int ScanEmfFonts(HDC, HANDLETABLE*, const ENHMETARECORD* rec, int, LPARAM found) {
  if (rec->iType == EMR_GDICOMMENT && CommentNamesLatexFont(rec)) *reinterpret_cast<bool*>(found) = true;
  constexpr std::size_t kFace = offsetof(EMREXTCREATEFONTINDIRECTW, elfw.elfLogFont.lfFaceName);
  if (rec->iType != EMR_EXTCREATEFONTINDIRECTW || rec->nSize < kFace) return 1;
  const std::size_t units = std::min<std::size_t>(LF_FACESIZE, (rec->nSize - kFace) / 2);
  std::u16string face(units, u'\0');
  std::memcpy(face.data(), reinterpret_cast<const BYTE*>(rec) + kFace, units * 2);
  face.resize(std::char_traits<char16_t>::length(face.c_str()));
  if (TProc::IsLatexFont(gdi::Utf16ToSystem(face))) *reinterpret_cast<bool*>(found) = true;
  return *reinterpret_cast<bool*>(found) ? 0 : 1;
}

int ScanWmfFonts(HDC, HANDLETABLE*, METARECORD* rec, int, LPARAM found) {
  constexpr std::size_t kFace = 6 + offsetof(LOGFONT16, lfFaceName);
  const std::size_t bytes = std::size_t(rec->rdSize) * 2;
  if (rec->rdFunction != META_CREATEFONTINDIRECT || bytes <= kFace) return 1;
  const char* face = reinterpret_cast<const char*>(rec) + kFace;
  if (TProc::IsLatexFont(std::string(face, strnlen(face, std::min<std::size_t>(LF_FACESIZE, bytes - kFace)))))
    *reinterpret_cast<bool*>(found) = true;
  return *reinterpret_cast<bool*>(found) ? 0 : 1;
}

bool NamesLatexFont(const TRealMetafile& picture) {
  bool found = false;
  if (HENHMETAFILE emf = picture.GetEnhMetafile())
    EnumEnhMetaFile(nullptr, emf, ScanEmfFonts, reinterpret_cast<LPARAM>(&found), nullptr);
  else if (HMETAFILE wmf = picture.GetWinMetafile())
    EnumMetaFile(nullptr, wmf, ScanWmfFonts, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Header of an enhanced picture; false when there is none.
bool ReadHeader(const TRealMetafile& metafile, ENHMETAHEADER& header) {
  HENHMETAFILE emf = metafile.GetEnhMetafile();
  return emf && GetEnhMetaFileHeader(emf, sizeof header, &header) >= 88;
}

// The header's frame (0.01 mm) in the picture's device pixels, from the
// reference device's size: in micrometres where the header has them, else
// in whole millimetres. Empty when the header gives no usable size.
RECTL FrameInDevicePixels(const TRealMetafile& metafile, const ENHMETAHEADER& header) {
  double umX = header.szlMillimeters.cx * 1000.0, umY = header.szlMillimeters.cy * 1000.0;
  ENHMETAHEADER full{};
  if (GetEnhMetaFileHeader(metafile.GetEnhMetafile(), sizeof full, &full) >= sizeof full &&
      gdi::HeaderHasMicrometers(full)) {
    umX = full.szlMicrometers.cx;
    umY = full.szlMicrometers.cy;
  }
  if (umX <= 0 || umY <= 0 || header.szlDevice.cx <= 0 || header.szlDevice.cy <= 0) return RECTL{0, 0, 0, 0};
  const auto toPixels = [](LONG hundredths, LONG pixels, double um) {
    return LONG(std::clamp<double>(std::round(hundredths * 10.0 * pixels / um), INT32_MIN, INT32_MAX));
  };
  return RECTL{toPixels(header.rclFrame.left, header.szlDevice.cx, umX),
               toPixels(header.rclFrame.top, header.szlDevice.cy, umY),
               toPixels(header.rclFrame.right, header.szlDevice.cx, umX),
               toPixels(header.rclFrame.bottom, header.szlDevice.cy, umY)};
}

// Bounds remain the stand-in for a header without device sizes.
void SetFrameSpan(TPictureMapping& mapping, RECTL span, const ENHMETAHEADER& header) {
  if (span.right <= span.left || span.bottom <= span.top) span = header.rclBounds;
  mapping.Left = span.left;
  mapping.Top = span.top;
  mapping.Width = std::int32_t(std::clamp<std::int64_t>(std::int64_t(span.right) - span.left, 0, INT32_MAX));
  mapping.Height = std::int32_t(std::clamp<std::int64_t>(std::int64_t(span.bottom) - span.top, 0, INT32_MAX));
}

}  // namespace

vcl::TStringList DefaultTexPdfTemplate() {
  vcl::TStringList lines;
  for (const char* line : kDefaultTexPdf) lines.Add(line);
  return lines;
}

TProc::TProc(vcl::TComponent* owner)
    : vcl::TComponent(owner),
      RealMetafile(std::make_unique<TRealMetafile>(nullptr)),
      EnumToText(std::make_unique<TRealMetafile>(nullptr)),
      EnumGetLatex(std::make_unique<TRealMetafile>(nullptr)),
      EnumRemoveLatex(std::make_unique<TRealMetafile>(nullptr)) {
  for (const char* line : kDefaultTexWmf) TexWmfSource.Add(line);
  for (const char* line : kDefaultTexEps) TexEpsSource.Add(line);
  TexPdfSource = DefaultTexPdfTemplate();

  EnumToText->OnEmr = [this](TRealMetafile* s, const ENHMETARECORD& r, TEnumAction& a) { EnumToTextEmr(s, r, a); };
  EnumToText->OnWmr = [this](TRealMetafile* s, const METARECORD& r, TEnumAction& a) { EnumToTextWmr(s, r, a); };
  EnumGetLatex->OnEmrExtTextOutW = [this](TRealMetafile* s, const EMREXTTEXTOUTW& r, TEnumAction& a) {
    EnumGetLatexEmrExtTextOutW(s, r, a);
  };
  EnumGetLatex->OnEmrExtTextOutA = [this](TRealMetafile* s, const EMREXTTEXTOUTA& r, TEnumAction& a) {
    EnumGetLatexEmrExtTextOutA(s, r, a);
  };
  EnumRemoveLatex->OnEmrExtTextOutA = [this](TRealMetafile* s, const EMREXTTEXTOUTA& r, TEnumAction& a) {
    EnumRemoveLatexEmrExtTextOutA(s, r, a);
  };
  EnumRemoveLatex->OnEmrExtTextOutW = [this](TRealMetafile* s, const EMREXTTEXTOUTW& r, TEnumAction& a) {
    EnumRemoveLatexEmrExtTextOutW(s, r, a);
  };
  EnumRemoveLatex->OnWmrTextOut = [this](TRealMetafile* s, const METARECORD& r, TEnumAction& a) {
    EnumRemoveLatexWmrTextOut(s, r, a);
  };
  EnumRemoveLatex->OnWmrExtTextOut = [this](TRealMetafile* s, const METARECORD& r, TEnumAction& a) {
    EnumRemoveLatexWmrExtTextOut(s, r, a);
  };

  // Only EPS prints: without a printer the engine converts everything else,
  // and the generator's error waits until EPS asks for it.
  try {
    const vcl::TStringList& printers = GetEpsGenerator()->GetPrinterList();
    const int index = EpsGenerator->GetPrinterIndex();
    if (index >= 0 && index < printers.Count()) FSaveEpsPrinterName = printers[index];
  } catch (const vcl::EPrinter&) {
  }
}

TProc::~TProc() = default;

TEpsGenerator* TProc::GetEpsGenerator() const {
  if (!EpsGenerator) EpsGenerator = std::make_unique<TEpsGenerator>(nullptr);
  return EpsGenerator.get();
}

// ---- Conversion driver --------------------------------------------------------

bool TProc::ConvertToFormat(TRealMetafile* metafile, const std::string& fileName, TOutputFormat format) {
  switch (format) {
    case ofWmf: return SaveWmf(metafile, fileName);
    case ofEmf: return SaveEmf(metafile, fileName);
    case ofEps: return SaveEps(metafile, fileName);
    case ofTexWmf: return SaveTexWmf(metafile, fileName, TexWmfPictureName(fileName));
    case ofTexEps: return SaveTexEps(metafile, fileName, ChangeFileExt(fileName, ".eps"));
    case ofTexEpic: return SaveTexEpic(metafile, fileName);
    case ofPdf: return SavePdf(metafile, fileName);
    case ofTexPdf: return SaveTexPdf(metafile, fileName, TexPdfPictureName(fileName));
    case ofSvg: return SaveSvg(metafile, fileName);
    case ofPng: return SavePng(metafile, fileName);
    default: return false;
  }
}

namespace {

std::string StrippedPictureName(const std::string& texName, const char* extension) {
  return ChangeFileExt(PrefixFileName(texName, "stripd_"), extension);
}

}  // namespace

std::string TProc::TexWmfPictureName(const std::string& texName) { return StrippedPictureName(texName, ".wmf"); }

std::string TProc::TexPdfPictureName(const std::string& texName) { return StrippedPictureName(texName, ".pdf"); }

bool TProc::SaveMetafile(TRealMetafile* metafile, const std::string& fileName, bool enhanced) {
  metafile->SetEnhanced(enhanced);
  return metafile->SaveToFile(fileName);
}

namespace {

// An unnamed scratch file in the folder of `fileName`; null, with `*error`
// set, when none can be made there.
std::shared_ptr<gdi::ScratchFile> ScratchBeside(const std::string& fileName, int* error) {
  return gdi::ScratchFile::Create(std::filesystem::path(fileName).parent_path().string(), error);
}

void ThrowCannotCreate(const std::string& fileName, int error) {
  throw vcl::EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(error));
}

// The same, when one must be made: failing to is the error of `fileName`.
std::shared_ptr<gdi::ScratchFile> ScratchBeside(const std::string& fileName) {
  int error = 0;
  auto scratch = ScratchBeside(fileName, &error);
  if (!scratch) ThrowCannotCreate(fileName, error);
  return scratch;
}

// A scratch file's failure is that of the file it was made for.
void ThrowIfFailed(const gdi::ScratchFile* scratch, const std::string& fileName) {
  if (scratch && scratch->Failed())
    throw vcl::EWriteError("Cannot write file \"" + fileName + "\". " + std::strerror(scratch->Error()));
}

}  // namespace

bool TProc::SaveWmf(TRealMetafile* metafile, const std::string& fileName) {
  if (!metafile->GetEnhanced()) return metafile->SaveToFile(fileName);
  // A large WMF form is recorded into a scratch file beside the file, not
  // into memory, so that its records are not held beside the EMF.
  std::shared_ptr<gdi::ScratchFile> spool;
  int error = 0;
  metafile->SetEnhanced(false, [&] { return spool = ScratchBeside(fileName, &error); });
  if (error) ThrowCannotCreate(fileName, error);
  ThrowIfFailed(spool.get(), fileName);
  // Its EMF bytes must not go out as a WMF.
  if (metafile->GetEnhanced())
    throw vcl::EWriteError("Cannot write file \"" + fileName + "\". The picture has no WMF form");
  const bool saved = metafile->SaveToFile(fileName);
  ThrowIfFailed(spool.get(), fileName);  // the reason its records could not be read back
  return saved;
}

bool TProc::SaveEmf(TRealMetafile* metafile, const std::string& fileName) {
  return SaveMetafile(metafile, fileName, true);
}

bool TProc::ShowTexMessage(const std::string& texName, const std::string& caption) {
  if (vcl::Application::MessageBox) vcl::Application::MessageBox(texName, caption);
  return false;
}

bool TProc::SaveTexEps(TRealMetafile*, const std::string& texName, const std::string&) {
  return ShowTexMessage(texName, "Saving to tex/eps");
}

bool TProc::SaveTexEpic(TRealMetafile*, const std::string& texName) {
  return ShowTexMessage(texName, "Saving to tex/epic");
}

std::unique_ptr<TRealMetafile> TProc::PictureWithoutLatex(TRealMetafile* metafile) {
  auto stripped = std::make_unique<TRealMetafile>(nullptr);
  if (NamesLatexFont(*metafile)) {
    StripLatex(metafile, stripped.get());
  } else {
    // Nothing to strip: the output shows the picture as it is.
    ResetLatexState();
    stripped->Assign(metafile);
  }
  return stripped;
}

bool TProc::SaveEps(TRealMetafile* metafile, const std::string& fileName) {
  // Released on every path: an error of the generator leaves nothing behind.
  std::unique_ptr<TRealMetafile> stripped = PictureWithoutLatex(metafile);
  TEpsGenerator* generator = GetEpsGenerator();
  generator->SetFileName(fileName);
  generator->BeginDocument();
  stripped->SetEnhanced(true);
  stripped->EnumIntoCanvas(generator->GetCanvas(), 0, 0);
  generator->FinishEps(stripped->DrawnRect);
  return true;
}

namespace {

// A page of `width` x `height` device units at `dpi`, as a printer's DC
// describes its printable area: metric mapping modes follow the resolution
// exactly.
gdi::DeviceCaps PageCaps(int width, int height, int dpi) {
  gdi::DeviceCaps caps;
  caps.horzRes = caps.physicalWidth = width;
  caps.vertRes = caps.physicalHeight = height;
  caps.horzSize = int(std::lround(width * 25.4 / dpi));
  caps.vertSize = int(std::lround(height * 25.4 / dpi));
  caps.logPixelsX = caps.logPixelsY = dpi;
  caps.technology = DT_RASPRINTER;
  caps.bitsPixel = 24;
  return caps;
}

}  // namespace

namespace {

// Draws the picture through `device` on a page of `width` x `height` device units.
void DrawPicture(TRealMetafile* picture, gdi::Device& device, int width, int height, int dpi,
                 const std::string& fileName) {
  // Text cells' opaque backgrounds reach the page joined into rows, as on
  // the PostScript printer.
  gdi::FillMerger merger(device);
  {
    const gdi::Owned<HDC> dc{gdi::CreateDrawingDC(merger, PageCaps(width, height, dpi))};
    if (!dc) throw vcl::EWriteError("Cannot write file \"" + fileName + "\". No device context for drawing");
    vcl::TCanvas canvas(dc.get());
    picture->SetEnhanced(true);
    picture->EnumIntoCanvas(&canvas, 0, 0);
  }
  merger.Flush();
}

}  // namespace

void TProc::DrawPdf(TRealMetafile* picture, vcl::TSafeFileStream& file, const std::string& fileName) {
  const devices::PdfPage page{picture->GetMMWidth() * 0.01, picture->GetMMHeight() * 0.01, kDrawingDeviceDpi};
  devices::PdfDevice device(page, file);
  DrawPicture(picture, device, device.DeviceWidth(), device.DeviceHeight(), page.deviceDpi, fileName);
  device.Finish();
}

void TProc::DrawWithCairo(TRealMetafile* picture, vcl::TSafeFileStream& file, const std::string& fileName,
                          devices::CairoFormat format) {
  devices::CairoPage page;
  page.widthMm = picture->GetMMWidth() * 0.01;
  page.heightMm = picture->GetMMHeight() * 0.01;
  page.deviceDpi = kDrawingDeviceDpi;
  page.pngDpi = PngResolution;
  try {
    devices::CairoDevice device(format, page, file);
    DrawPicture(picture, device, device.DeviceWidth(), device.DeviceHeight(), page.deviceDpi, fileName);
    device.Finish();
  } catch (const devices::CairoError& e) {
    throw vcl::EWriteError("Cannot write file \"" + fileName + "\". " + e.what());
  }
}

bool TProc::SaveDrawn(TRealMetafile* metafile, const std::string& fileName, devices::CairoFormat format) {
  vcl::TSafeFileStream file(fileName);
  DrawWithCairo(PictureWithoutLatex(metafile).get(), file, fileName, format);
  file.Commit();
  return true;
}

bool TProc::SavePdf(TRealMetafile* metafile, const std::string& fileName) {
  vcl::TSafeFileStream file(fileName);
  DrawPdf(PictureWithoutLatex(metafile).get(), file, fileName);
  file.Commit();
  return true;
}

bool TProc::SaveSvg(TRealMetafile* metafile, const std::string& fileName) {
  return SaveDrawn(metafile, fileName, devices::CairoFormat::kSvg);
}

bool TProc::SavePng(TRealMetafile* metafile, const std::string& fileName) {
  return SaveDrawn(metafile, fileName, devices::CairoFormat::kPng);
}

bool TProc::SaveTexPicture(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName,
                           const PictureWriter& writePicture, const vcl::TStringList& texSource) {
  // Both files are complete before either replaces anything, and the picture
  // goes into place first: a failure leaves the earlier pair, and a TeX file
  // never names a picture that is not there.
  vcl::TSafeFileStream picture(pictureName);
  {
    // An enhanced picture's stripped copy goes to a scratch file beside the
    // picture's file as it is recorded: a large picture is not held twice.
    const std::shared_ptr<gdi::ScratchFile> spool = metafile->GetEnhanced() ? ScratchBeside(pictureName) : nullptr;
    auto stripped = std::make_unique<TRealMetafile>(nullptr);
    StripLatex(metafile, stripped.get(), spool);
    ThrowIfFailed(spool.get(), pictureName);
    try {
      writePicture(stripped.get(), picture);
    } catch (const vcl::Exception&) {
      ThrowIfFailed(spool.get(), pictureName);  // the reason a picture could not be read back
      throw;
    }
    ThrowIfFailed(spool.get(), pictureName);
  }
  FullWidth = std::max(FullWidth, 0.1);
  FullHeight = std::max(FullHeight, 0.1);
  tagMacroData data;
  data.PictureFile = pictureName;
  data.TextLines = LatexLines.get();
  data.FullWidth = FullWidth;
  data.FullHeight = FullHeight;
  data.OffsetX = OffsetX;
  data.OffsetY = OffsetY;
  data.DrawnWidth = DrawnWidth;
  data.DrawnHeight = DrawnHeight;
  const std::string tex = ExpandedTexLines(texSource, data).Text();
  vcl::TSafeFileStream texFile(texName);
  texFile.Write(tex.data(), std::int64_t(tex.size()));
  picture.Commit();
  texFile.Commit();
  return true;
}

bool TProc::SaveTexWmf(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName) {
  const auto asWmf = [&](TRealMetafile* stripped, vcl::TSafeFileStream& file) {
    if (!stripped->SaveWmfFormToStream(file))
      throw vcl::EWriteError("Cannot write file \"" + pictureName + "\". The picture has no WMF form");
  };
  return SaveTexPicture(metafile, texName, pictureName, asWmf, TexWmfSource);
}

bool TProc::SaveTexPdf(TRealMetafile* metafile, const std::string& texName, const std::string& pictureName) {
  const auto asPdf = [&](TRealMetafile* stripped, vcl::TSafeFileStream& file) {
    DrawPdf(stripped, file, pictureName);
  };
  return SaveTexPicture(metafile, texName, pictureName, asPdf, TexPdfSource);
}

void TProc::Update() {
  const char* kind = RealMetafile->GetEnhanced() ? "EMF: " : "WMF: ";
  FStatusText = kind + vcl::FormatFloat("0.00mm", RealMetafile->GetMMWidth() * 0.01) + " x " +
                vcl::FormatFloat("0.00mm", RealMetafile->GetMMHeight() * 0.01);
  if (OnUpdate) OnUpdate();
}

// ---- Templates ------------------------------------------------------------------

std::string TProc::FormatTexNumber(double value) {
  constexpr double kIntMin = -2147483648.0, kIntLimit = 2147483648.0;
  if (value >= kIntMin && value < kIntLimit) {
    const std::int32_t whole = std::int32_t(value);  // truncates toward zero
    if (double(whole) == value) return std::to_string(whole);
  }
  const double a = std::fabs(value);
  // Below 1 mm four decimals (0.1 micrometre) are more than any print shows;
  // a value that rounds to nothing is written as a plain 0, never as -0.0000.
  const char* pattern = a >= 1000 ? "0.0" : a >= 100 ? "0.00" : a >= 1 ? "0.000" : "0.0000";
  std::string text = vcl::FormatFloat(pattern, value, '.');
  if (a < 1 && text.find_first_not_of("-0.") == std::string::npos) return "0";
  return text;
}

std::string TProc::FormatTexPoint(const TTexPoint& point) {
  return "(" + FormatTexNumber(point.X) + "," + FormatTexNumber(point.Y) + ")";
}

vcl::TStringList TProc::ExpandedTexLines(const vcl::TStringList& source, const tagMacroData& data) {
  // Base name: after the last delimiter, up to the last dot of that part.
  const std::string baseName = ChangeFileExt(ExtractFileName(data.PictureFile), "");
  vcl::TStringList output;
  for (int i = 0; i < source.Count(); ++i) {
    const std::string& line = source[i];
    std::string buffer;
    int state = 0;
    for (char c : line) {
      switch (state) {
        case 0:
          if (c == '\\') state = 1;
          else buffer += c;
          break;
        case 1:
          if (c == '#') {
            state = 2;
          } else {
            buffer += '\\';
            buffer += c;
            state = 0;
          }
          break;
        case 2:
          state = c == 'f' ? 3 : c == 't' ? 4 : c == 'w' ? 6 : c == 'h' ? 7 : c == 'x' ? 8 : c == 'y' ? 9 : 0;
          if (state == 0) (buffer += "\\#") += c;
          break;
        case 3:
          if (c == 'n') buffer += baseName;
          else (buffer += "\\#f") += c;
          state = 0;
          break;
        case 4:
          if (c == 'x') {
            state = 5;
          } else {
            (buffer += "\\#t") += c;
            state = 0;
          }
          break;
        case 5:
          if (c == 't') {
            output.Add(buffer);
            buffer.clear();
            if (data.TextLines)
              for (int k = 0; k < data.TextLines->Count(); ++k) output.Add((*data.TextLines)[k]);
          } else {
            (buffer += "\\#tx") += c;
          }
          state = 0;
          break;
        case 6:
          if (c == 'f') buffer += FormatTexNumber(data.FullWidth);
          else if (c == 'i') buffer += FormatTexNumber(data.DrawnWidth);
          else (buffer += "\\#w") += c;
          state = 0;
          break;
        case 7:
          if (c == 'f') buffer += FormatTexNumber(data.FullHeight);
          else if (c == 'i') buffer += FormatTexNumber(data.DrawnHeight);
          else (buffer += "\\#h") += c;
          state = 0;
          break;
        case 8:
          if (c == 'i') buffer += FormatTexNumber(data.OffsetX);
          else (buffer += "\\#x") += c;
          state = 0;
          break;
        case 9:
          if (c == 'i') buffer += FormatTexNumber(data.OffsetY);
          else (buffer += "\\#y") += c;
          state = 0;
          break;
      }
    }
    output.Add(buffer);  // an unfinished macro at the line's end is dropped
  }
  return output;
}

// ---- LaTeX text -------------------------------------------------------------------

bool TProc::IsLatexFont(const std::string& faceName) {
  return ToLowerAscii(faceName).find("latex") != std::string::npos;
}

bool TProc::CurrentFontIsLatex(TRealMetafile* sender) {
  const LOGFONTA font = sender->GetCurrentFont();
  const std::size_t length = strnlen(font.lfFaceName, sizeof font.lfFaceName);
  return IsLatexFont(std::string(font.lfFaceName, length));
}

void TProc::ResetLatexState() {
  LatexLines = std::make_unique<vcl::TStringList>();
  TextState = 0;
  TextItem.clear();
  ItemStarted = false;
  AnchorX = AnchorY = CentreX = CentreY = 0;
  HAlign = kLeftAlign;
  VAlign = kBottomAlign;
  Mapping = TPictureMapping();
  WriterTexts.clear();
}

bool TProc::StripLatex(TRealMetafile* source, TRealMetafile* destination, std::shared_ptr<gdi::ScratchFile> spool) {
  ResetLatexState();
  EnumGetLatex->Assign(source);
  EnumGetLatex->SetEnhanced(true);

  RECTL frame{0, 0, source->GetMMWidth(), source->GetMMHeight()};
  RECTL drawn = frame;
  bool strippedInWalk = false;
  ENHMETAHEADER header{};
  if (ReadHeader(*EnumGetLatex, header)) {
    Mapping.WidthMM = source->GetMMWidth() * 0.01;
    Mapping.HeightMM = source->GetMMHeight() * 0.01;
    frame = header.rclFrame;
    Mapping.DeviceBounds = header.rclBounds;
    // Text positions are measured against the frame in device pixels, not
    // against rclBounds: the bounds span only what is drawn, so stretching
    // them over the frame would shift every label of a picture with a
    // margin.
    SetFrameSpan(Mapping, FrameInDevicePixels(*EnumGetLatex, header), header);
    if (!source->GetEnhanced()) WriterTexts = WriterTextsOf(source);
    // EMF+ strings in a LaTeX font are labels too, unless the GDI copy is drawn.
    gdi::emfplus::ScopedStringFilter labels([this](const gdi::emfplus::CopiedString& s) {
      if (!IsLatexFont(gdi::Utf16ToSystem(s.family))) return false;
      if (!gdi::emfplus::DrawsGdiCopy()) CollectLatexString(s);
      return true;
    });
    if (source->GetEnhanced()) {
      // Both walks of an enhanced picture skip the same records, and their
      // recordings differ only in the header's frame: one walk strips it,
      // and its bounds give the frame of what is drawn.
      EnumGetLatex->EnumToMetafile(destination, false, std::move(spool));
      ENHMETAHEADER stripped{};
      drawn = ReadHeader(*destination, stripped) ? gdi::FrameOfDrawing(stripped) : frame;
      strippedInWalk = true;
    } else {
      EnumGetLatex->EnumToMetafile(EnumRemoveLatex.get(), true);
      ENHMETAHEADER measured{};
      drawn = ReadHeader(*EnumRemoveLatex, measured) ? measured.rclFrame : frame;
    }
  }
  FullWidth = HundredthsToMM(frame.left, frame.right);
  FullHeight = HundredthsToMM(frame.top, frame.bottom);
  OffsetX = HundredthsToMM(frame.left, drawn.left);
  OffsetY = HundredthsToMM(drawn.bottom, frame.bottom);
  DrawnWidth = HundredthsToMM(drawn.left, drawn.right);
  DrawnHeight = HundredthsToMM(drawn.top, drawn.bottom);

  if (!strippedInWalk) {
    EnumRemoveLatex->Assign(source);
    gdi::emfplus::ScopedStringFilter labels(
        [](const gdi::emfplus::CopiedString& s) { return IsLatexFont(gdi::Utf16ToSystem(s.family)); });
    EnumRemoveLatex->EnumToMetafile(destination, false);
  }
  EnumGetLatex->Clear();
  EnumRemoveLatex->Clear();
  return true;
}

TTexPoint TPictureMapping::Map(double px, double py) const {
  // A zero span (no usable bounds at all) puts the text at the left or
  // bottom edge instead of dividing by zero.
  const double x = Width > 0 ? (px - Left) / Width * WidthMM : 0.0;
  const double y = Height > 0 ? (1.0 - (py - Top) / Height) * HeightMM : 0.0;
  return {x, y};
}

TTextBox TPictureMapping::Box(const RECTL& pixels) const {
  const TTexPoint p1 = Map(pixels.left, pixels.top);
  const TTexPoint p2 = Map(pixels.right, pixels.bottom);
  return {std::min(p1.X, p2.X), std::max(p1.Y, p2.Y), std::max(p1.X, p2.X), std::min(p1.Y, p2.Y)};
}

TTexPoint TProc::MapToPicture(double px, double py) const { return Mapping.Map(px, py); }

// The box of one text record drawn on the walk's state into a bounds device,
// in the picture's own device space and unclipped: what GDI would store for
// the text itself. Empty when the walk has no DC or nothing is drawn.
RECTL TProc::MeasuredTextBox(TRealMetafile* sender, const EMREXTTEXTOUTW& rec) {
  vcl::TCanvas* canvas = sender->GetCanvas();
  const gdi::DC* walk = canvas && canvas->Handle() ? gdi::LookupDC(canvas->Handle()) : nullptr;
  if (!walk) return RECTL{0, 0, 0, 0};
  gdi::BoundsDevice measured;
  gdi::DcState state = walk->state;
  state.playbackBase = gdi::Matrix();
  state.clip.reset();
  state.metaRgn.reset();
  const gdi::Owned<HDC> probe{gdi::CreateDrawingDC(measured, walk->caps, std::move(state))};
  if (probe) {
    // Only the glyphs: an opaque background rectangle (LibreOffice
    // asks for an empty one at the origin) is no part of the text.
    std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(&rec), reinterpret_cast<const BYTE*>(&rec) + rec.emr.nSize);
    auto* text = reinterpret_cast<EMREXTTEXTOUTW*>(copy.data());
    text->emrtext.fOptions &= ~DWORD(ETO_OPAQUE);
    HANDLETABLE table{};
    PlayEnhMetaFileRecord(probe.get(), &table, reinterpret_cast<const ENHMETARECORD*>(copy.data()), 1);
  }
  return measured.Empty() ? RECTL{0, 0, 0, 0} : measured.Bounds();
}

TTextBox TProc::TextRecordBox(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, const TPictureMapping& mapping) {
  RECTL box = rec.rclBounds;
  const RECTL& plausible = mapping.DeviceBounds;
  const bool empty = box.right <= box.left || box.bottom <= box.top;
  const bool inside = box.left >= plausible.left && box.top >= plausible.top && box.right <= plausible.right &&
                      box.bottom <= plausible.bottom;
  // [MS-EMF] lets receivers ignore the stored bounds, and writers other than
  // Windows store logical coordinates or nothing there: then the record is
  // measured. Stored bounds are also those of what the clip let through (a
  // WMF's text converted to EMF near the picture's edge): a label's anchor
  // is its whole text, so a measured box reaching past them wins.
  const gdi::DC* walk =
      sender->GetCanvas() && sender->GetCanvas()->Handle() ? gdi::LookupDC(sender->GetCanvas()->Handle()) : nullptr;
  const bool clipped = walk && walk->EffectiveClip();
  if (empty || !inside || clipped) {
    const RECTL measured = MeasuredTextBox(sender, rec);
    const bool any = measured.right > measured.left && measured.bottom > measured.top;
    constexpr LONG kPixel = 1;
    const bool reachesPast = measured.left < box.left - kPixel || measured.top < box.top - kPixel ||
                             measured.right > box.right + kPixel || measured.bottom > box.bottom + kPixel;
    if (any && (empty || !inside || reachesPast)) box = measured;
  }
  return mapping.Box(box);
}

std::vector<TProc::TWriterText> TProc::WriterTextsOf(TRealMetafile* source) const {
  std::vector<TWriterText> texts;
  const auto wmf = gdi::LookupMetaFile(source->GetWinMetafile());
  std::optional<std::vector<std::uint8_t>> emf = wmf ? gdi::WriterEmbeddedEmf(*wmf) : std::nullopt;
  if (!emf) return texts;
  TRealMetafile walk(nullptr);
  ENHMETAHEADER header{};
  try {
    vcl::TMemoryStream in(std::move(*emf));  // gone once loaded
    if (!walk.LoadFromStream(in) || !walk.GetEnhanced() || !ReadHeader(walk, header)) return texts;
  } catch (const vcl::Exception&) {
    return texts;  // an embedded EMF that is no picture: the WMF's own records are measured
  }
  // The embedded frame is the WMF's picture: its pixels map onto the same millimetres.
  TPictureMapping mapping = Mapping;
  SetFrameSpan(mapping, FrameInDevicePixels(walk, header), header);
  const auto take = [&](TRealMetafile* sender, const EMREXTTEXTOUTW& rec, bool wide) {
    if (CurrentFontIsLatex(sender))
      texts.push_back({RecordText(sender, rec, wide), TextRecordBox(sender, rec, mapping)});
  };
  walk.OnEmrExtTextOutW = [&](TRealMetafile* s, const EMREXTTEXTOUTW& r, TEnumAction&) { take(s, r, true); };
  walk.OnEmrExtTextOutA = [&](TRealMetafile* s, const EMREXTTEXTOUTA& r, TEnumAction&) { take(s, r, false); };
  walk.Enum();
  return texts;
}

// The same label is the same text over much the same place: the boxes of one
// label measured with other widths still overlap. Of several, the nearest.
const TTextBox* TProc::WriterBoxOf(const std::string& text, const TTextBox& measured) const {
  const TTextBox* best = nullptr;
  double bestDistance = 0;
  for (const TWriterText& w : WriterTexts) {
    const TTextBox& b = w.Box;
    if (w.Text != text || b.Left > measured.Right || b.Right < measured.Left || b.Bottom > measured.Top ||
        b.Top < measured.Bottom)
      continue;
    const double dx = (b.Left + b.Right - measured.Left - measured.Right) / 2;
    const double dy = (b.Top + b.Bottom - measured.Top - measured.Bottom) / 2;
    const double distance = dx * dx + dy * dy;
    if (!best || distance < bestDistance) {
      best = &b;
      bestDistance = distance;
    }
  }
  return best;
}

void TProc::EnumGetLatexEmrExtTextOutW(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, TEnumAction& action) {
  CollectLatexText(sender, rec, true, action);
}

void TProc::EnumGetLatexEmrExtTextOutA(TRealMetafile* sender, const EMREXTTEXTOUTA& rec, TEnumAction& action) {
  CollectLatexText(sender, rec, false, action);
}

void TProc::CollectLatexText(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, bool wide, TEnumAction& action) {
  if (!CurrentFontIsLatex(sender)) return;
  // The GDI copy of an EMF+ picture repeats labels its EMF+ strings give:
  // left out of the stripped picture, but not taken twice.
  action = eaSkip;
  if (vcl::TCanvas* canvas = sender->GetCanvas(); canvas && gdi::emfplus::InReplacedGdiCopy(canvas->Handle())) return;
  const std::string text = RecordText(sender, rec, wide);
  TTextBox box = TextRecordBox(sender, rec, Mapping);
  if (const TTextBox* writer = WriterBoxOf(text, box)) box = *writer;
  for (char c : text) ParseLatexChar(c, box);
}

// The string lies inside the record: offString and nChars are checked
// against its size, and only the part that fits is read.
std::string TProc::RecordText(TRealMetafile* sender, const EMREXTTEXTOUTW& rec, bool wide) {
  const std::uint64_t size = rec.emr.nSize;
  const std::uint64_t offset = rec.emrtext.offString;
  const std::uint64_t unit = wide ? 2 : 1;
  const std::uint64_t count =
      offset >= size ? 0 : std::min<std::uint64_t>(rec.emrtext.nChars, (size - offset) / unit);
  const BYTE* start = reinterpret_cast<const BYTE*>(&rec) + offset;
  std::string text;
  if (wide) {
    std::u16string units(count, u'\0');
    if (count > 0) std::memcpy(units.data(), start, count * 2);
    text = gdi::Utf16ToSystem(units);
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(start), count);
    text = gdi::Utf16ToSystem(gdi::AnsiToUtf16(bytes, sender->GetCurrentFont().lfCharSet));
  }
  return text;
}

void TProc::CollectLatexString(const gdi::emfplus::CopiedString& s) {
  const TTextBox box = Mapping.Box(s.box);
  for (char c : gdi::Utf16ToSystem(s.text)) ParseLatexChar(c, box);
}

void TProc::EnumRemoveLatexEmrExtTextOutA(TRealMetafile* sender, const EMREXTTEXTOUTA&, TEnumAction& action) {
  if (CurrentFontIsLatex(sender)) action = eaSkip;
}

void TProc::EnumRemoveLatexEmrExtTextOutW(TRealMetafile* sender, const EMREXTTEXTOUTW&, TEnumAction& action) {
  if (CurrentFontIsLatex(sender)) action = eaSkip;
}

void TProc::EnumRemoveLatexWmrTextOut(TRealMetafile* sender, const METARECORD&, TEnumAction& action) {
  if (CurrentFontIsLatex(sender)) action = eaSkip;
}

void TProc::EnumRemoveLatexWmrExtTextOut(TRealMetafile* sender, const METARECORD&, TEnumAction& action) {
  if (CurrentFontIsLatex(sender)) action = eaSkip;
}

void TProc::ParseLatexChar(char c, const TTextBox& box) {
  if (TextState == 1 && c != '#') {
    TextItem += '\\';
    TextState = 0;
  }
  if (TextState == 2 && !IsAlignmentLetter(c) && c != '.') TextState = 0;
  if (TextState == 3 && !IsAlignmentLetter(c)) TextState = 0;

  switch (TextState) {
    case 0:
      if (!ItemStarted) {
        AnchorX = box.Left;
        AnchorY = box.Bottom;
        HAlign = kLeftAlign;
        VAlign = kBottomAlign;
        ItemStarted = true;
      }
      if (c == '\\') TextState = 1;
      else TextItem += c;
      break;
    case 1:
      CentreX = (box.Right + box.Left) * 0.5;
      CentreY = (box.Bottom + box.Top) * 0.5;
      TextState = 2;
      break;
    case 2:
      if (c == '.') {
        EmitLatexPut();
        TextItem.clear();
        ItemStarted = false;
        TextState = 0;
      } else {
        ApplyLatexAlignment(c);
        TextState = 3;
      }
      break;
    case 3:
      ApplyLatexAlignment(c);
      TextState = 0;
      break;
  }
}

void TProc::ApplyLatexAlignment(char c) {
  if (c > 'Z') c = char(c - 32);
  switch (c) {
    case 'L': AnchorX = CentreX, HAlign = kLeftAlign; break;
    case 'C': AnchorX = CentreX, HAlign = kCentreAlign; break;
    case 'R': AnchorX = CentreX, HAlign = kRightAlign; break;
    case 'T': AnchorY = CentreY, VAlign = kTopAlign; break;
    case 'M': AnchorY = CentreY, VAlign = kMiddleAlign; break;
    case 'B': AnchorY = CentreY, VAlign = kBottomAlign; break;
    default: break;
  }
}

void TProc::EmitLatexPut() {
  if (!LatexLines) LatexLines = std::make_unique<vcl::TStringList>();
  std::string letters;
  if (VAlign == kTopAlign) letters += 't';
  if (VAlign == kBottomAlign) letters += 'b';
  if (HAlign == kLeftAlign) letters += 'l';
  if (HAlign == kRightAlign) letters += 'r';
  const std::string options = letters.empty() ? "" : "[" + letters + "]";
  LatexLines->Add("\\put" + FormatTexPoint({AnchorX, AnchorY}) + "{\\makebox(0,0)" + options + "{" + TextItem + "}}");
}

// ---- Record listing ------------------------------------------------------------

bool TProc::ListRecords(TRealMetafile* metafile, vcl::TStringList* lines) {
  EnumToText->Assign(metafile);
  ListTarget = lines;
  lines->BeginUpdate();
  lines->Clear();
  struct Finish {
    TProc* engine;
    vcl::TStringList* lines;
    ~Finish() {
      lines->EndUpdate();
      engine->EnumToText->Clear();
      engine->ListTarget = nullptr;
    }
  } finish{this, lines};
  EnumToText->Enum();
  return true;
}

void TProc::EnumToTextEmr(TRealMetafile* sender, const ENHMETARECORD&, TEnumAction&) {
  if (!ListTarget) return;
  ListTarget->Add(sender->GetRecordString());
  for (const std::string& line : sender->GetEmfPlusRecordStrings()) ListTarget->Add(line);
}

void TProc::EnumToTextWmr(TRealMetafile* sender, const METARECORD&, TEnumAction&) {
  if (ListTarget) ListTarget->Add(sender->GetRecordString());
}
