#include "platform/spooler/postscript_device.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "platform/gdi/render/flate.h"
#include "platform/gdi/render/hatch_cells.h"
#include "platform/gdi/render/page_text.h"
#include "platform/gdi/render/type3_fonts.h"
#include "platform/gdi/varint.h"

namespace spooler {
namespace {

using gdi::AppendInt;
using gdi::AppendNumber;
using gdi::AppendPoint;
using gdi::Deflate;
using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

constexpr COLORREF kWhite = 0xFFFFFF;

// Path code: the operators of a long path held compactly until the document
// is written, at a few bytes a point where their text takes about twenty.
// A byte gives the operator (low 3 bits) and how many of it follow in a row
// (the rest, less one); each operator's numbers follow, each as the zigzag
// varint of its difference from the last x (even places) or y (odd places)
// of the piece of code.
class PathCoder {
 public:
  void Put(std::string& code, gdi::PathOp op, const long long* numbers) {
    if (op == runOp_ && code.size() > runAt_ && std::uint8_t(code[runAt_]) < kMaxRun << 3) {
      code[runAt_] = char(std::uint8_t(code[runAt_]) + (1 << 3));
    } else {
      runOp_ = op;
      runAt_ = code.size();
      code += char(op);
    }
    for (int i = 0; i < gdi::kPathOpNumbers[int(op)]; ++i) {
      gdi::PutVarint(code, numbers[i] - last_[i % 2]);
      last_[i % 2] = numbers[i];
    }
  }

  // Writes the text of a piece of code in parts of about 64 KiB; false when
  // the code is not whole or `put` refused a part.
  static bool Decode(std::string_view code, const std::function<bool(const std::string&)>& put) {
    constexpr std::size_t kPart = std::size_t(1) << 16;
    std::string text;
    text.reserve(kPart + 256);
    long long last[2] = {0, 0}, numbers[6];
    std::size_t at = 0;
    while (at < code.size()) {
      const auto head = std::uint8_t(code[at++]);
      const auto op = gdi::PathOp(head & 7);
      if (op >= gdi::PathOp::kCount) return false;
      for (int run = (head >> 3) + 1; run > 0; --run) {
        for (int i = 0; i < gdi::kPathOpNumbers[int(op)]; ++i) {
          long long delta;
          if (!gdi::ReadVarint(code, at, delta)) return false;
          numbers[i] = last[i % 2] += delta;
        }
        gdi::AppendPathOp(text, op, numbers);
      }
      if (text.size() >= kPart) {
        if (!put(text)) return false;
        text.clear();
      }
    }
    return text.empty() || put(text);
  }

 private:
  static constexpr unsigned kMaxRun = 31;  // a run of 32, the most the byte holds
  long long last_[2] = {0, 0};
  gdi::PathOp runOp_ = gdi::PathOp::kCount;
  std::size_t runAt_ = 0;
};

// "[a b c d e f]": the linear part, and the translation unless `linearOnly`.
void AppendMatrix(std::string& s, const Matrix& m, bool linearOnly = false) {
  s += '[';
  gdi::AppendMatrixNumbers(s, m, linearOnly);
  s += ']';
}

void AppendColorComponents(std::string& s, COLORREF c) {
  AppendNumber(s, GetRValue(c) / 255.0, 3);
  s += ' ';
  AppendNumber(s, GetGValue(c) / 255.0, 3);
  s += ' ';
  AppendNumber(s, GetBValue(c) / 255.0, 3);
}

// ---- Strings -----------------------------------------------------------------------

// Text for a DSC comment: printable ASCII only, no parentheses or backslash
// (so the comment reads as a PostScript string), bounded length.
std::string SanitiseComment(const std::string& in) {
  constexpr std::size_t kMaxLength = 200;
  std::string out;
  for (unsigned char c : in) {
    if (out.size() >= kMaxLength) break;
    if (c == '(' || c == ')' || c == '\\')
      out += '_';
    else
      out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  }
  return out;
}

// A PostScript string literal that holds `in` exactly: ( ) \ escaped,
// anything outside printable ASCII in octal.
std::string EscapeString(const std::string& in) {
  std::string out = "(";
  for (unsigned char c : in) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char oct[5] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), 0};
      out += oct;
    }
  }
  return out + ")";
}

// ---- Binary data: deflate, then ASCII85 ----------------------------------------------

// ASCII85 text of bounded line length; no line starts with '%', so data can
// never be read as a DSC comment.
class Ascii85Writer {
 public:
  explicit Ascii85Writer(std::string& out) : out_(out) {}
  void Write(const std::uint8_t* p, std::size_t n) {
    for (; filled_ != 0 && n > 0; --n) {
      group_[filled_++] = *p++;
      if (filled_ == 4) EmitGroup(4);
    }
    // Whole groups go straight into room made for them: five characters
    // each, and at most a line end and a space per line.
    const std::size_t start = out_.size(), characters = n / 4 * 5;
    out_.resize(start + characters + 2 * (characters / 75 + 1));
    char* at = out_.data() + start;
    for (; n >= 4; p += 4, n -= 4) at = Encode(at, Value(p), 4);
    out_.resize(std::size_t(at - out_.data()));
    for (; n > 0; --n) group_[filled_++] = *p++;
  }
  void Finish() {
    if (filled_) {
      std::fill(group_ + filled_, group_ + 4, 0);
      EmitGroup(filled_);
    }
    out_ += "~>\n";
  }

 private:
  static std::uint32_t Value(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  }
  void EmitGroup(int bytes) {
    filled_ = 0;
    char text[16];
    out_.append(text, Encode(text, Value(group_), bytes));
  }
  // Writes the characters of a group of `bytes` (1 to 4) at `at`; returns their end.
  char* Encode(char* at, std::uint32_t v, int bytes) {
    if (bytes == 4 && v == 0) return Put(at, 'z');
    char digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = char('!' + v % 85);
      v /= 85;
    }
    // Within a line, past its start: the digits go in at once.
    if (bytes == 4 && column_ != 0 && column_ + 5 < 76) {
      std::memcpy(at, digits, 5);
      column_ += 5;
      return at + 5;
    }
    for (int i = 0; i <= bytes; ++i) at = Put(at, digits[i]);
    return at;
  }
  char* Put(char* at, char c) {
    if (column_ == 0 && c == '%') {
      *at++ = ' ';
      column_ = 1;
    }
    *at++ = c;
    if (++column_ == 76) {
      *at++ = '\n';
      column_ = 0;
    }
    return at;
  }

  std::string& out_;
  std::uint8_t group_[4] = {};
  int filled_ = 0;
  int column_ = 0;
};

// Image data is compressed at the fastest level of either library: over the
// corpus and bench/'s large picture, level 6 made 0.1-0.4 % fewer bytes for
// about an eighth more time.
constexpr int kStreamLevel = 1;
constexpr int kWholeImageLevel = 1;

// ---- The prolog ---------------------------------------------------------------------------

constexpr const char* kPrologHead =
    "%%BeginProlog\n"
    "%%BeginResource: procset Lorvane-Procs 1 0\n"
    "/LvDict 80 dict def LvDict begin\n"
    "/m /moveto load def /l /lineto load def /c /curveto load def /h /closepath load def\n"
    "/f /fill load def /F /eofill load def /s /stroke load def /n /newpath load def\n"
    "/W /clip load def /WF /eoclip load def /q /gsave load def /Q /grestore load def\n"
    "/rg /setrgbcolor load def /g /setgray load def /w /setlinewidth load def\n"
    "/J /setlinecap load def /j /setlinejoin load def /M /setmiterlimit load def\n"
    "/d /setdash load def /cm /concat load def /RC /rectclip load def /RF /rectfill load def\n"
    "/re {4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath} bind def\n"
    "% image-dict source-dict {filter-arguments} Im: ASCII85 data follows, up to ~>\n"
    "/Im {currentfile /ASCII85Decode filter dup /LvA exch def exch exec filter\n"
    " /DataSource exch put image LvA flushfile} bind def\n"
    "% [strings] RS: a file that inflates the strings one after the other\n"
    "/RS {1 dict begin /a exch def /i 0 def currentdict end\n"
    " [exch /begin cvx {i a length lt {a i get /i i 1 add def} {()} ifelse} /exec cvx /end cvx] cvx\n"
    " /FlateDecode filter} bind def\n";

// The lines of one gdi::HatchDirection over the box (x0, y0)-(x1, y1): one
// through the origin and one every step p across x or y.
constexpr const char* kHatchSweeps[] = {
    "{y0 p div floor p mul p y1 {dup x0 exch m x1 exch l} for}",
    "{x0 p div floor p mul p x1 {dup y0 m y1 l} for}",
    "{x0 y1 sub p div floor p mul p x1 y0 sub\n  {dup x0 exch x0 exch sub m x1 exch x1 exch sub l} for}",
    "{x0 y0 add p div floor p mul p x1 y1 add\n  {dup x0 exch x0 sub m x1 exch x1 sub l} for}",
};

// Each direction is swept for the styles whose lines run that way.
std::string HatchProcedure() {
  std::string proc =
      "% x0 y0 x1 y1 step kind Hatch: hatch lines over the box, in the current clip\n"
      "/Hatch {8 dict begin /k exch def /p exch def /y1 exch def /x1 exch def /y0 exch def /x0 exch def\n";
  for (gdi::HatchDirection d : gdi::kHatchDirections) {
    bool first = true;
    for (int style = HS_HORIZONTAL; style <= HS_DIAGCROSS; ++style) {
      if (!gdi::HatchRuns(style, d)) continue;
      proc += " k ";
      AppendInt(proc, style);
      proc += first ? " eq" : " eq or";
      first = false;
    }
    proc += ' ';
    proc += kHatchSweeps[int(d)];
    proc += " if\n";
  }
  return proc + " s end} bind def\n";
}

constexpr const char* kPrologTail =
    "/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for\n"
    "% [names] MkEnc: a 256-entry encoding that starts with the names\n"
    "/MkEnc {Enc 256 array copy dup 0 4 -1 roll putinterval} bind def\n"
    "/BC {exch /CharProcs get exch get exec} bind def\n"
    "end\n"
    "%%EndResource\n";

}  // namespace

// ---- Embedded fonts ------------------------------------------------------------------------

// Type 3 fonts made from the outlines of the glyphs used, at most 256 glyphs
// per font dictionary; a face with more glyphs gets several dictionaries.
struct PostScriptDevice::Fonts {
  gdi::Type3Fonts made{"LvF"};

  void Emit(std::string& out) const {
    for (const gdi::Type3Fonts::Font& font : made.Made()) EmitFont(out, font);
  }

  // A glyph's procedure and its inked box in the em.
  struct GlyphProc {
    std::string text;
    double left = 0, bottom = 0, right = 0, top = 0;
  };

  static GlyphProc MakeProc(const gdi::Type3Fonts::Font& font, std::uint32_t glyph) {
    const gdi::Type3Glyph g = gdi::MakeType3Glyph(*font.face, glyph, font.bold);
    GlyphProc proc{{}, g.left, g.bottom, g.right, g.top};
    std::string& text = proc.text;
    text += '{';
    AppendNumber(text, g.advance, 1);
    text += " 0 ";
    for (double v : {g.left, g.bottom, g.right, g.top}) {
      AppendNumber(text, v, 0);
      text += ' ';
    }
    text += "setcachedevice\n";
    if (g.inked) {
      text += g.outline;
      if (font.bold) {
        text += "q f Q ";
        AppendNumber(text, gdi::Type3Fonts::kBoldStroke, 1);
        text += " w 1 j s";
      } else {
        text += 'f';
      }
    }
    text += "} bind\n";
    return proc;
  }

  // The procedures made for earlier documents of this process: a batch's
  // pictures draw the same few faces, and writing an outline costs more
  // than drawing most pictures. Holding the face keeps its address from
  // naming another face; a few faces are kept, the oldest dropped first.
  static const GlyphProc& ProcOf(const gdi::Type3Fonts::Font& font, std::uint32_t glyph) {
    struct Made {
      std::shared_ptr<const gdi::FontFace> face;
      bool bold;
      std::unordered_map<std::uint32_t, GlyphProc> procs;
    };
    static constexpr std::size_t kFacesKept = 16;
    static std::deque<Made> made;
    auto it = std::find_if(made.begin(), made.end(),
                           [&](const Made& m) { return m.face == font.face && m.bold == font.bold; });
    if (it == made.end()) {
      if (made.size() == kFacesKept) made.pop_front();
      made.push_back({font.face, font.bold, {}});
      it = made.end() - 1;
    }
    auto found = it->procs.find(glyph);
    if (found == it->procs.end()) found = it->procs.emplace(glyph, MakeProc(font, glyph)).first;
    return found->second;
  }

  static void EmitFont(std::string& out, const gdi::Type3Fonts::Font& font) {
    double fontL = 0, fontB = 0, fontR = 0, fontT = 0;
    std::string procs;
    for (std::uint32_t glyph : font.glyphs) {
      const GlyphProc& proc = ProcOf(font, glyph);
      fontL = std::min(fontL, proc.left), fontB = std::min(fontB, proc.bottom);
      fontR = std::max(fontR, proc.right), fontT = std::max(fontT, proc.top);
      procs += proc.text;
    }
    out += "%%BeginResource: font " + font.name + "\nLvDict begin\n9 dict begin /FontType 3 def\n";
    out += "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [";
    for (double v : {fontL, fontB, fontR, fontT}) {
      AppendNumber(out, v, 0);
      out += ' ';
    }
    out += "] def\n/Encoding [";
    for (std::size_t code = 0; code < font.glyphs.size(); ++code) {
      out += code % 12 == 11 ? "\n/" : "/";
      out += gdi::GlyphName(font.chars[code], font.glyphs[code]);
    }
    out += "] MkEnc def /BuildChar /BC load def\n";
    out += "/FontInfo 1 dict dup /FamilyName " + EscapeString(font.face->FamilyName()) + " put def\n";
    out += "/CharProcs [\n" + procs + "] def\n";
    out += "/FontName /" + font.name + " def currentdict end /" + font.name +
           " exch definefont pop end\n%%EndResource\n";
  }
};

// ---- The device -----------------------------------------------------------------------------

PostScriptDevice::PostScriptDevice(const PageGeometry& page, std::string title, std::string creationDate,
                                   std::size_t heldPageBytes, std::size_t rawTextBudget)
    : page_(page),
      title_(std::move(title)),
      creationDate_(std::move(creationDate)),
      heldPageBytes_(heldPageBytes),
      rawTextBudget_(rawTextBudget),
      fonts_(std::make_unique<Fonts>()) {
  page_.dpi = std::max(1, page_.dpi);
}

PostScriptDevice::~PostScriptDevice() = default;

void PostScriptDevice::StartPage() {
  if (inPage_) EndPage();
  inPage_ = true;
  body_.clear();
  packed_.clear();
  images_.clear();
  imageText_ = splicedText_ = 0;
  // Room for what is held and the drawing call that passes it, so that the
  // text does not grow (and briefly double) before it is set aside.
  if (heldPageBytes_ <= (std::size_t(1) << 26)) body_.reserve(2 * heldPageBytes_);
  gs_ = {};
  savedStates_.clear();
  clip_.Reset();
  patterns_.clear();
}

void PostScriptDevice::EndPage() {
  if (!inPage_) return;
  if (clip_.Active()) Restore();
  clip_.Reset();
  int number = int(pages_.size()) + 1;
  std::string head = "%%Page: " + std::to_string(number) + " " + std::to_string(number) + "\n";
  head += "%%BeginPageSetup\nLvDict begin /LvPage save def\n";
  // Printable-area pixels to points from the sheet's lower-left corner, exactly.
  std::string dpi = std::to_string(page_.dpi);
  head += std::to_string(page_.offsetX) + " 72 mul " + dpi + " div " + std::to_string(page_.sheetHeight - page_.offsetY) +
          " 72 mul " + dpi + " div translate 72 " + dpi + " div dup neg scale\n";
  head += "%%EndPageSetup\n";
  body_ += "LvPage restore end\nshowpage\n%%PageTrailer\n";
  pages_.push_back({std::move(head), std::move(packed_), std::move(body_), std::move(images_)});
  body_ = std::string();
  packed_.clear();
  images_.clear();
  imageText_ = splicedText_ = 0;
  inPage_ = false;
}

void PostScriptDevice::DeflateAside(PackedText& piece) {
  libdeflate_compressor* packer = Compressor();
  if (!packer) return;
  const std::string& raw = piece.bytes;
  std::string packed(libdeflate_deflate_compress_bound(packer, raw.size()), '\0');
  const std::size_t n = libdeflate_deflate_compress(packer, raw.data(), raw.size(), packed.data(), packed.size());
  if (n == 0 || n >= raw.size() - raw.size() / 8) return;
  packed.resize(n);
  packed.shrink_to_fit();
  piece.inflatedSize = raw.size();
  piece.bytes = std::move(packed);
}

void PostScriptDevice::PackBody(bool now) {
  if (body_.size() < heldPageBytes_ && !(now && !body_.empty())) return;
  PackedText piece;
  const std::size_t size = body_.size(), withImages = size + splicedText_;
  piece.bytes = std::move(body_);
  piece.images = std::move(images_);
  images_.clear();
  // Deflating costs more than the rest of writing the text: only a document
  // past what an ordinary picture makes is held compressed, and image data
  // (ASCII85 of deflated bytes, which barely shrinks) is not tried.
  if (heldRawBytes_ >= rawTextBudget_ && imageText_ < withImages / 2) DeflateAside(piece);
  imageText_ = splicedText_ = 0;
  // Held in no more memory than it takes.
  if (!piece.inflatedSize) {
    heldRawBytes_ += withImages;
    piece.bytes.shrink_to_fit();
  }
  body_ = std::string();
  body_.reserve(std::min(std::max(size, 2 * heldPageBytes_), std::size_t(1) << 27));
  packed_.push_back(std::move(piece));
}

libdeflate_compressor* PostScriptDevice::Compressor() {
  if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(kWholeImageLevel), libdeflate_free_compressor);
  return compressor_.get();
}

std::string PostScriptDevice::Prologue() const {
  double widthPt = page_.sheetWidth * 72.0 / page_.dpi, heightPt = page_.sheetHeight * 72.0 / page_.dpi;
  std::string doc;
  doc += "%!PS-Adobe-3.0\n";
  doc += "%%Creator: Lorvane PostScript driver\n";
  doc += "%%Title: (" + SanitiseComment(title_) + ")\n";
  doc += "%%CreationDate: (" + SanitiseComment(creationDate_) + ")\n";
  doc += "%%Pages: " + std::to_string(pages_.size()) + "\n";
  doc += "%%BoundingBox: 0 0 " + std::to_string(long(std::ceil(widthPt - 1e-6))) + " " +
         std::to_string(long(std::ceil(heightPt - 1e-6))) + "\n";
  doc += "%%DocumentData: Clean7Bit\n%%LanguageLevel: 3\n%%Orientation: Portrait\n%%EndComments\n";
  static const std::string prolog = kPrologHead + HatchProcedure() + kPrologTail;
  doc += prolog;
  fonts_->Emit(doc);
  doc += "%%EndProlog\n";
  // The page-device request alone: the EPS rewriting removes this section.
  doc += "%%BeginSetup\n<< /PageSize [";
  AppendNumber(doc, widthPt);
  doc += ' ';
  AppendNumber(doc, heightPt);
  doc += "] >> setpagedevice\n%%EndSetup\n";
  return doc;
}

constexpr const char* kTrailer = "%%Trailer\n%%EOF\n";

bool PostScriptDevice::WriteDocument(const DocumentWriter& put) {
  if (inPage_) EndPage();
  auto text = [&](const std::string& s) { return put(s.data(), s.size()); };
  // The images' text, waited for in turn, where each was drawn.
  auto withImages = [&](std::string_view s, std::vector<ImageSplice>& images) {
    std::size_t from = 0;
    for (ImageSplice& image : images) {
      if (!put(s.data() + from, image.at - from) || !text(image.text.Get())) return false;
      from = image.at;
    }
    return put(s.data() + from, s.size() - from);
  };
  if (!text(Prologue())) return false;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> unpacker(
      nullptr, libdeflate_free_decompressor);
  std::string unpacked;
  for (Page& p : pages_) {
    if (!text(p.head)) return false;
    for (PackedText& piece : p.packed) {
      const std::string* bytes = &piece.bytes;
      if (piece.inflatedSize) {
        if (!unpacker) unpacker.reset(libdeflate_alloc_decompressor());
        unpacked.resize(piece.inflatedSize);
        if (!unpacker || libdeflate_deflate_decompress(unpacker.get(), piece.bytes.data(), piece.bytes.size(),
                                                       unpacked.data(), unpacked.size(),
                                                       nullptr) != LIBDEFLATE_SUCCESS)
          return false;
        bytes = &unpacked;
      }
      if (piece.form == PackedText::kPathCode ? !PathCoder::Decode(*bytes, text) : !withImages(*bytes, piece.images))
        return false;
    }
    if (!withImages(p.text, p.images)) return false;
  }
  return text(kTrailer);
}

std::string PostScriptDevice::Document() {
  std::string doc;
  WriteDocument([&](const char* data, std::size_t size) {
    doc.append(data, size);
    return true;
  });
  return doc;
}

// ---- Graphics state -------------------------------------------------------------------------

bool PostScriptDevice::BeginDrawing(const gdi::Region* clip) {
  if (!inPage_ || (clip && clip->Empty())) return false;
  PackBody();
  SetClip(clip);
  return true;
}

void PostScriptDevice::SetClip(const gdi::Region* clip) {
  const bool wasActive = clip_.Active();
  if (!clip_.Change(clip)) return;
  if (wasActive) Restore();
  if (!clip) return;
  Save();
  // rectclip takes the union of its rectangles; an array keeps to the
  // interpreters' array limit, beyond it the rectangles form a path.
  constexpr std::size_t kMaxArrayRects = 4000;
  bool asArray = clip_.Rects().size() <= kMaxArrayRects;
  if (asArray) body_ += '[';
  int onLine = 0;
  for (const RECTL& r : clip_.Rects()) {
    for (long long v : {(long long)r.left, (long long)r.top, (long long)r.right - r.left, (long long)r.bottom - r.top}) {
      AppendInt(body_, v);
      body_ += ' ';
    }
    if (!asArray) body_ += "re";
    if (++onLine == 8 || !asArray) {
      body_ += '\n';
      onLine = 0;
    }
  }
  body_ += asArray ? "] RC\n" : "W n\n";
}

void PostScriptDevice::Save() {
  body_ += "q\n";
  savedStates_.push_back(gs_);
}

void PostScriptDevice::Restore() {
  body_ += "Q\n";
  if (!savedStates_.empty()) {
    gs_ = savedStates_.back();
    savedStates_.pop_back();
  }
}

void PostScriptDevice::SetColor(COLORREF c) {
  c &= kWhite;
  if (gs_.color == c) return;
  gs_.color = c;
  if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) {
    AppendNumber(body_, GetRValue(c) / 255.0, 3);
    body_ += " g\n";
  } else {
    AppendColorComponents(body_, c);
    body_ += " rg\n";
  }
}

void PostScriptDevice::SetLineWidth(double w) {
  if (gs_.lineWidth == w) return;
  gs_.lineWidth = w;
  AppendNumber(body_, w, 3);
  body_ += " w\n";
}

void PostScriptDevice::SetLineStyle(int cap, int join, double miterLimit, const std::string& dash) {
  if (gs_.cap != cap) {
    gs_.cap = cap;
    AppendInt(body_, cap);
    body_ += " J\n";
  }
  if (gs_.join != join) {
    gs_.join = join;
    AppendInt(body_, join);
    body_ += " j\n";
  }
  if (join == 0 && gs_.miterLimit != miterLimit) {
    gs_.miterLimit = miterLimit;
    AppendNumber(body_, miterLimit);
    body_ += " M\n";
  }
  if (gs_.dash != dash) {
    gs_.dash = dash;
    body_ += dash;
    body_ += " d\n";
  }
}

void PostScriptDevice::EmitPath(const gdi::PathPieces& path) {
  // Past this many operators the rest of the path is held as path code.
  constexpr std::size_t kTextOps = 4096, kCodePieceBytes = std::size_t(1) << 18;
  std::size_t ops = 0;
  std::string code;
  PathCoder coder;
  // Path code is held deflated: its varints of small differences shrink to
  // about a quarter, and a long path is what the document's memory goes to.
  auto setCodeAside = [&] {
    PackedText piece{std::move(code), PackedText::kPathCode, 0, {}};
    DeflateAside(piece);
    packed_.push_back(std::move(piece));
    code = std::string();
    coder = PathCoder();
  };
  gdi::ForEachPathOp(path, [&](gdi::PathOp op, const long long* numbers) {
    if (++ops <= kTextOps) {
      gdi::AppendPathOp(body_, op, numbers);
      if (ops % 4096 == 0) PackBody();  // a long path is set aside as it is written
      return;
    }
    if (ops == kTextOps + 1) PackBody(true);  // the text so far goes before the code
    if (code.empty()) code.reserve(kCodePieceBytes + 64);
    coder.Put(code, op, numbers);
    if (code.size() >= kCodePieceBytes) setCodeAside();
  });
  if (!code.empty()) setCodeAside();
}

// ---- Drawing ----------------------------------------------------------------------------------

// The renderer has resolved the raster operation into the paint; `rop2` is
// for information only.
void PostScriptDevice::FillPath(const Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                                int /*rop2*/) {
  if (!path.Empty()) FillPieces(gdi::OnePiece(path), fillMode, fill, clip);
}

void PostScriptDevice::StrokePath(const Path& path, const gdi::Stroke& stroke, const gdi::Region* clip,
                                  int /*rop2*/) {
  if (!path.Empty()) StrokePieces(gdi::OnePiece(path), stroke, clip);
}

void PostScriptDevice::FillStrokePath(const Path& path, int fillMode, const gdi::Fill& fill,
                                      const gdi::Stroke& stroke, const gdi::Region* clip, int /*rop2*/) {
  if (!path.Empty()) FillStrokePieces(gdi::OnePiece(path), fillMode, fill, stroke, clip);
}

void PostScriptDevice::DrawPathPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill* fill,
                                      const gdi::Stroke* stroke, const gdi::Region* clip, int /*rop2*/) {
  if (fill && stroke)
    FillStrokePieces(path, fillMode, *fill, *stroke, clip);
  else if (fill)
    FillPieces(path, fillMode, *fill, clip);
  else if (stroke)
    StrokePieces(path, *stroke, clip);
}

void PostScriptDevice::FillPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill,
                                  const gdi::Region* clip) {
  if (fill.alpha == 0 || !BeginDrawing(clip)) return;
  switch (fill.kind) {
    case gdi::Fill::kSolid:
      SetColor(gdi::OverWhite(fill.color, fill.alpha));
      EmitPath(path);
      body_ += fillMode == WINDING ? "f\n" : "F\n";
      return;
    case gdi::Fill::kHatch:
      EmitHatch(path, fillMode, fill);
      return;
    case gdi::Fill::kPattern:
      EmitPatternFill(path, fillMode, fill);
      return;
  }
}

// Hatch lines drawn in the brush's pattern space (cells anchored at the
// brush origin), clipped to the path.
void PostScriptDevice::EmitHatch(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill) {
  double l, t, r, b;
  Matrix toPattern;
  if (!path.Bounds(l, t, r, b) || !fill.patternToDevice.Invert(toPattern)) return;
  if (clip_.Active() && !clip_.Rects().empty()) {
    RECTL box = clip_.Rects().front();
    for (const RECTL& c : clip_.Rects()) {
      box.left = std::min(box.left, c.left), box.top = std::min(box.top, c.top);
      box.right = std::max(box.right, c.right), box.bottom = std::max(box.bottom, c.bottom);
    }
    l = std::max(l, double(box.left)), t = std::max(t, double(box.top));
    r = std::min(r, double(box.right)), b = std::min(b, double(box.bottom));
    if (l >= r || t >= b) return;
  }
  Save();
  EmitPath(path);
  body_ += fillMode == WINDING ? "W n\n" : "WF n\n";
  if (fill.opaqueBackground) {
    SetColor(fill.background);
    for (double v : {l, t, r - l, b - t}) {
      AppendNumber(body_, v);
      body_ += ' ';
    }
    body_ += "RF\n";
  }
  // The box in pattern space.
  double pl = 1e300, pt = 1e300, pr = -1e300, pb = -1e300;
  for (PointF corner : {PointF{l, t}, PointF{r, t}, PointF{l, b}, PointF{r, b}}) {
    PointF p = toPattern.Map(corner);
    pl = std::min(pl, p.x), pt = std::min(pt, p.y), pr = std::max(pr, p.x), pb = std::max(pb, p.y);
  }
  constexpr double kCell = gdi::kHatchCell, kMaxLines = 20000;
  double step = kCell, lines = ((pr - pl) + (pb - pt)) / kCell;
  if (lines > kMaxLines) step *= lines / kMaxLines;  // a huge area gets sparser lines, not a hang
  SetColor(gdi::OverWhite(fill.color, fill.alpha));
  // The origin at the centre of the cell's first pixel, which all lines cross.
  constexpr double kCentre = gdi::kHatchPixelCentre;
  AppendMatrix(body_, Matrix{1, 0, 0, 1, kCentre, kCentre}.Then(fill.patternToDevice));
  body_ += " cm\n";
  gs_.lineWidth.reset();
  SetLineWidth(gdi::kHatchLineWidth);
  SetLineStyle(0, 0, 10, "[] 0");
  for (double v : {pl - kCentre, pt - kCentre, pr, pb, step}) {
    AppendNumber(body_, v);
    body_ += ' ';
  }
  AppendInt(body_, gdi::HatchStyleIn(fill.hatch));
  body_ += " Hatch\n";
  Restore();
}

void PostScriptDevice::StrokePieces(const gdi::PathPieces& path, const gdi::Stroke& stroke, const gdi::Region* clip) {
  if (stroke.alpha == 0 || !BeginDrawing(clip)) return;
  const std::optional<gdi::PageStrokeStyle> style = gdi::PageStrokeStyleOf(stroke, page_.dpi);
  if (!style) return;
  SetColor(gdi::OverWhite(stroke.color, stroke.alpha));
  if (style->inPenSpace) {
    Save();
    EmitPath(path);
    const Matrix& pen = style->pen;
    if (penMatrixText_.empty() || pen.m11 != penMatrix_.m11 || pen.m12 != penMatrix_.m12 ||
        pen.m21 != penMatrix_.m21 || pen.m22 != penMatrix_.m22) {
      penMatrixText_.clear();
      AppendMatrix(penMatrixText_, pen, true);
      penMatrixText_ += " cm\n";
      penMatrix_ = pen;
    }
    body_ += penMatrixText_;
    SetLineWidth(style->width);
    SetLineStyle(style->cap, style->join, style->miter, style->dash);
    body_ += "s\n";
    Restore();
  } else {
    SetLineWidth(style->width);
    SetLineStyle(style->cap, style->join, style->miter, style->dash);
    EmitPath(path);
    body_ += "s\n";
  }
}

// A solid fill and a pen that keeps its shape share one copy of the path:
// filled inside gsave/grestore, which keeps the path for the stroke.
void PostScriptDevice::FillStrokePieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill,
                                        const gdi::Stroke& stroke, const gdi::Region* clip) {
  const std::optional<gdi::PageStrokeStyle> style = gdi::PageStrokeStyleOf(stroke, page_.dpi);
  if (fill.kind != gdi::Fill::kSolid || !style || style->inPenSpace || fill.alpha == 0 || stroke.alpha == 0) {
    FillPieces(path, fillMode, fill, clip);
    StrokePieces(path, stroke, clip);
    return;
  }
  if (!BeginDrawing(clip)) return;
  SetColor(gdi::OverWhite(fill.color, fill.alpha));
  EmitPath(path);
  body_ += fillMode == WINDING ? "q f Q\n" : "q F Q\n";
  SetColor(gdi::OverWhite(stroke.color, stroke.alpha));
  SetLineWidth(style->width);
  SetLineStyle(style->cap, style->join, style->miter, style->dash);
  body_ += "s\n";
}

void PostScriptDevice::DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) {
  std::size_t count = std::min(run.glyphs.size(), run.origins.size());
  if (!run.face || count == 0) return;
  Matrix em = run.fontToDevice;
  int upem = run.face->UnitsPerEm() > 0 ? run.face->UnitsPerEm() : 1000;
  em.m11 *= upem, em.m12 *= upem, em.m21 *= upem, em.m22 *= upem;
  if (!(std::fabs(em.Determinant()) > 1e-12) || run.alpha == 0 || !BeginDrawing(clip)) return;
  SetColor(gdi::OverWhite(run.color, run.alpha));
  std::string matrix;
  AppendMatrix(matrix, em, true);
  const std::vector<char32_t> chars = gdi::CharactersOfGlyphs(run.text, run.glyphs.size());

  for (std::size_t i = 0; i < count;) {
    auto [dict, firstCode] = fonts_->made.Code(run.face, run.synthesizeBold, run.glyphs[i], chars[i]);
    std::vector<int> codes{firstCode};
    std::size_t end = i + 1;
    for (; end < count; ++end) {
      auto [nextDict, code] = fonts_->made.Code(run.face, run.synthesizeBold, run.glyphs[end], chars[end]);
      if (nextDict != dict) break;
      codes.push_back(code);
    }
    AppendPoint(body_, run.origins[i]);
    body_ += " m\n";
    std::string font = "/" + dict->name + " " + matrix + " selectfont\n";
    if (gs_.font != font) {
      gs_.font = font;
      body_ += font;
    }
    body_ += '<';
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t k = 0; k < codes.size(); ++k) {
      body_ += kHex[codes[k] >> 4];
      body_ += kHex[codes[k] & 15];
      if (k % 32 == 31 && k + 1 < codes.size()) body_ += '\n';
    }
    body_ += ">\n[";
    bool vertical = false;
    for (std::size_t k = i; k + 1 < end; ++k) vertical |= run.origins[k + 1].y != run.origins[k].y;
    for (std::size_t k = i; k < end; ++k) {
      PointF next = k + 1 < end ? run.origins[k + 1] : run.origins[k];
      AppendNumber(body_, next.x - run.origins[k].x);
      if (vertical) {
        body_ += ' ';
        AppendNumber(body_, next.y - run.origins[k].y);
      }
      body_ += (k - i) % 16 == 15 ? '\n' : ' ';
    }
    body_ += vertical ? "] xyshow\n" : "] xshow\n";
    i = end;
  }
}

void PostScriptDevice::FillShading(const gdi::Shading& shading, const gdi::Region* clip) {
  if (shading.vertices.empty() || !BeginDrawing(clip)) return;
  auto appendColor = [&](const gdi::ShadingVertex& v) {
    body_ += '[';
    for (double c : {v.r, v.g, v.b}) {
      AppendNumber(body_, std::clamp(c, 0.0, 1.0), 3);
      body_ += ' ';
    }
    body_ += ']';
  };
  if (shading.kind == gdi::Shading::kTriangles) {
    constexpr std::size_t kTrianglesPerShading = 3000;  // keeps the data array within interpreter limits
    std::size_t triangles = shading.vertices.size() / 3;
    for (std::size_t first = 0; first < triangles; first += kTrianglesPerShading) {
      std::size_t last = std::min(triangles, first + kTrianglesPerShading);
      body_ += "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [\n";
      for (std::size_t v = first * 3; v < last * 3; ++v) {
        const gdi::ShadingVertex& sv = shading.vertices[v];
        body_ += "0 ";
        AppendPoint(body_, sv.p);
        for (double c : {sv.r, sv.g, sv.b}) {
          body_ += ' ';
          AppendNumber(body_, std::clamp(c, 0.0, 1.0), 3);
        }
        body_ += '\n';
      }
      body_ += "] >> shfill\n";
    }
    return;
  }
  bool horizontal = shading.kind == gdi::Shading::kAxialH;
  for (std::size_t v = 0; v + 1 < shading.vertices.size(); v += 2) {
    const gdi::ShadingVertex &a = shading.vertices[v], &b = shading.vertices[v + 1];
    double l = std::min(a.p.x, b.p.x), r = std::max(a.p.x, b.p.x);
    double t = std::min(a.p.y, b.p.y), btm = std::max(a.p.y, b.p.y);
    if (!(r > l) || !(btm > t)) continue;
    Save();
    for (double x : {l, t, r - l, btm - t}) {
      AppendNumber(body_, x);
      body_ += ' ';
    }
    body_ += "re W n\n<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [";
    if (horizontal) {
      AppendNumber(body_, a.p.x);
      body_ += " 0 ";
      AppendNumber(body_, b.p.x);
      body_ += " 0";
    } else {
      body_ += "0 ";
      AppendNumber(body_, a.p.y);
      body_ += " 0 ";
      AppendNumber(body_, b.p.y);
    }
    body_ += "] /Extend [true true]\n /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 ";
    appendColor(a);
    body_ += " /C1 ";
    appendColor(b);
    body_ += " >> >> shfill\n";
    Restore();
  }
}

// ---- Images ------------------------------------------------------------------------------------

void PostScriptDevice::DrawImage(const gdi::Image& image, const Matrix& imageToDevice, const gdi::Region* clip) {
  if (image.pixels.size() < std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0))) return;
  DrawImageRows(gdi::PixelRows(image), imageToDevice, clip);
}

namespace {

// What the pixels of an image hold, found before its data are written.
// Partial transparency is composited over white; fully transparent pixels
// are masked out, so that what lies below shows through.
struct ImageContent {
  bool masked = false;   // some pixel is fully transparent
  bool visible = false;  // some pixel is not
  bool gray = true;      // every visible pixel is a gray
};

std::uint32_t VisibleColor(std::uint32_t p, bool hasAlpha) {
  if (!hasAlpha) return p & kWhite;
  const std::uint32_t a = p >> 24;
  auto blend = [a](std::uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
  return (blend((p >> 16) & 0xFF) << 16) | (blend((p >> 8) & 0xFF) << 8) | blend(p & 0xFF);
}

ImageContent ScanImage(const gdi::ImageRows& image, std::vector<std::uint32_t>& row) {
  ImageContent c;
  for (int y = 0; y < image.height; ++y) {
    image.Read(y, row.data());
    for (std::uint32_t p : row) {
      if (image.hasAlpha && (p >> 24) == 0) {
        c.masked = true;
        continue;
      }
      c.visible = true;
      const std::uint32_t v = VisibleColor(p, image.hasAlpha);
      c.gray = c.gray && ((v >> 16) & 0xFF) == ((v >> 8) & 0xFF) && ((v >> 8) & 0xFF) == (v & 0xFF);
    }
  }
  return c;
}

bool PassesJpegThrough(const gdi::ImageRows& image) {
  return image.encoded && image.encodedKind == BI_JPEG && !image.hasAlpha;
}

// The image's colour space, its dictionary and its data, in `out`; nothing
// when no pixel is visible.
void AppendImageData(std::string& out, const gdi::ImageRows& image, libdeflate_compressor* compressor) {
  std::string w = std::to_string(image.width), h = std::to_string(image.height);
  std::string geometry = " /Width " + w + " /Height " + h + " /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0]";

  if (PassesJpegThrough(image)) {
    std::optional<gdi::JpegFrame> frame = gdi::ReadJpegFrame(*image.encoded);
    if (frame && frame->width == image.width && frame->height == image.height &&
        (frame->components == 1 || frame->components == 3)) {
      bool gray = frame->components == 1;
      out += gray ? "/DeviceGray setcolorspace\n<< /ImageType 1" : "/DeviceRGB setcolorspace\n<< /ImageType 1";
      out += geometry + (gray ? " /Decode [0 1]" : " /Decode [0 1 0 1 0 1]") + " >> dup {/DCTDecode} Im\n";
      Ascii85Writer a85(out);
      a85.Write(image.encoded->data(), image.encoded->size());
      a85.Finish();
      return;
    }
  }

  std::vector<std::uint32_t> pixels(std::size_t(image.width));
  const ImageContent content = ScanImage(image, pixels);
  if (!content.visible) return;
  const bool masked = content.masked, gray = content.gray;
  int colors = gray ? 1 : 3;
  int components = colors + (masked ? 1 : 0);
  std::string decode = gray ? " /Decode [0 1]" : " /Decode [0 1 0 1 0 1]";
  std::string filter = "{<< /Predictor 15 /Columns " + w + " /Colors " + std::to_string(components) +
                       " /BitsPerComponent 8 >> /FlateDecode} Im\n";
  out += gray ? "/DeviceGray setcolorspace\n" : "/DeviceRGB setcolorspace\n";
  if (masked) {
    out += "<< /ImageType 3 /InterleaveType 1\n /DataDict << /ImageType 1" + geometry + decode + " >>\n";
    out += " /MaskDict << /ImageType 1" + geometry + " /Decode [0 1] >> >> dup /DataDict get " + filter;
  } else {
    out += "<< /ImageType 1" + geometry + decode + " >> dup " + filter;
  }

  auto samples = [&](int y, std::uint8_t* dst) {
    image.Read(y, pixels.data());
    for (std::uint32_t p : pixels) {
      if (masked) *dst++ = (p >> 24) == 0 ? 0xFF : 0;  // mask sample first: 0xFF hides the pixel
      std::uint32_t v = VisibleColor(p, image.hasAlpha);
      if (gray) {
        *dst++ = std::uint8_t(v & 0xFF);
      } else {
        *dst++ = std::uint8_t(v >> 16), *dst++ = std::uint8_t(v >> 8), *dst++ = std::uint8_t(v);
      }
    }
  };
  const gdi::FilteredRows rows(image.height, std::size_t(image.width) * components, components, samples);
  Ascii85Writer a85(out);
  if (std::optional<std::vector<std::uint8_t>> packed = rows.DeflateWhole(compressor, gdi::kWholeImageBytes))
    a85.Write(packed->data(), packed->size());
  else
    rows.DeflateStreamed(kStreamLevel, [&](const std::uint8_t* p, std::size_t n) { a85.Write(p, n); });
  a85.Finish();
}

// Whether the image's text is made on a worker: as many samples a pixel as
// it may have (the mask's and three colours) must go whole.
bool EncodedLater(const gdi::ImageRows& image) {
  return !PassesJpegThrough(image) &&
         gdi::DeflatesLater(image.height, std::size_t(image.width) * (image.hasAlpha ? 4 : 3));
}

}  // namespace

void PostScriptDevice::DrawImageRows(const gdi::ImageRows& image, const Matrix& imageToDevice,
                                     const gdi::Region* clip) {
  if (image.width <= 0 || image.height <= 0) return;
  if (!(std::fabs(imageToDevice.Determinant()) > 1e-12)) return;
  if (!BeginDrawing(clip)) return;
  Save();
  AppendMatrix(body_, imageToDevice);
  body_ += " cm\n";
  EmitImageData(image);
  Restore();
}

void PostScriptDevice::EmitImageData(const gdi::ImageRows& image) {
  if (!EncodedLater(image)) {
    const std::size_t before = body_.size();
    AppendImageData(body_, image, Compressor());
    imageText_ += body_.size() - before;
    return;
  }
  gdi::Image pixels = gdi::ReadAllRows(image);
  const std::size_t held = pixels.pixels.size() * sizeof(std::uint32_t);
  images_.push_back({body_.size(), gdi::FromPixels<std::string>(std::move(pixels), [](const gdi::ImageRows& rows) {
                       std::string text;
                       AppendImageData(text, rows, gdi::ThisThreadsCompressor(kWholeImageLevel));
                       return text;
                     })});
  imageText_ += held;
  splicedText_ += held;
}

// ---- Pattern brushes --------------------------------------------------------------------------

void PostScriptDevice::EmitPatternFill(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill) {
  std::string name = DefinePattern(fill);
  if (name.empty()) return;
  gs_.color.reset();  // setpattern replaces colour and colour space
  body_ += name + " setpattern\n";
  EmitPath(path);
  body_ += fillMode == WINDING ? "f\n" : "F\n";
}

// The pattern of a brush tile (its colours already resolved by the
// renderer), defined once per page and tile.
std::string PostScriptDevice::DefinePattern(const gdi::Fill& fill) {
  if (!fill.pattern) return {};
  const gdi::Image& tile = *fill.pattern;
  constexpr std::size_t kMaxTilePixels = 1 << 20;
  std::size_t count = std::size_t(std::max(tile.width, 0)) * std::size_t(std::max(tile.height, 0));
  if (count == 0 || count > kMaxTilePixels || tile.pixels.size() < count) return {};
  if (!(std::fabs(fill.patternToDevice.Determinant()) > 1e-12)) return {};

  std::vector<std::uint8_t> rgb;
  rgb.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p = tile.pixels[i];
    rgb.push_back(std::uint8_t(p >> 16)), rgb.push_back(std::uint8_t(p >> 8)), rgb.push_back(std::uint8_t(p));
  }
  std::string w = std::to_string(tile.width), h = std::to_string(tile.height);
  std::string key(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  key += w + "x" + h;
  AppendMatrix(key, fill.patternToDevice);
  auto it = patterns_.find(key);
  if (it != patterns_.end()) return it->second;

  std::string name = "LvP" + std::to_string(patterns_.size() + 1);
  std::string def = "/" + name + " << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + w + " " + h +
                    "] /XStep " + w + " /YStep " + h + "\n/PaintProc {pop /DeviceRGB setcolorspace\n<< /ImageType 1" +
                    " /Width " + w + " /Height " + h +
                    " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [1 0 0 1 0 0]\n/DataSource [\n";
  // The tile's data as strings inside the procedure, inflated anew at each
  // painting; each string stays within the interpreters' string limit.
  std::vector<std::uint8_t> packed = Deflate(rgb, Compressor());
  if (packed.empty()) return {};
  constexpr std::size_t kChunk = 32768;
  for (std::size_t at = 0; at < packed.size(); at += kChunk) {
    def += "<~";
    Ascii85Writer a85(def);
    a85.Write(packed.data() + at, std::min(kChunk, packed.size() - at));
    a85.Finish();
  }
  def += "] RS >> image} >> ";
  AppendMatrix(def, fill.patternToDevice);
  def += " makepattern def\n";
  body_ += def;
  patterns_.emplace(std::move(key), name);
  return name;
}

}  // namespace spooler
