#include "platform/spooler/postscript_device.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace spooler {
namespace {

using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

// Larger coordinates overflow interpreters' fixed-point device space.
constexpr double kMaxCoordinate = 1e7;
constexpr COLORREF kWhite = 0xFFFFFF;

// ---- Numbers -------------------------------------------------------------------

void AppendInt(std::string& s, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Rounds half away from zero, as llround does, without the library call:
// the difference from the truncated value is exact for these magnitudes.
long long RoundHalfAway(double x) {
  const long long i = static_cast<long long>(x);
  const double rest = x - double(i);
  return i + (rest >= 0.5) - (rest <= -0.5);  // no branch: the halves come at random
}

// "00" to "99": digits are written two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutDigitPair(char* at, unsigned pair) {
  at -= 2;
  std::memcpy(at, kDigitPairs + 2 * pair, 2);
  return at;
}

// Fixed point with at most `decimals` (<= 3) digits, trailing zeros dropped,
// written backwards so that it ends just before `end`; returns its start.
// Paths are written as millions of these.
char* FormatNumber(char* end, double v, int decimals) {
  static constexpr long long kScale[] = {1, 10, 100, 1000};
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
  const long long n = RoundHalfAway(v * double(kScale[decimals]));
  const bool negative = n < 0;
  const unsigned long long magnitude = static_cast<unsigned long long>(negative ? -n : n);
  char* at = end;
  // Constant divisors: the compiler multiplies instead of dividing. The
  // whole part is at most kMaxCoordinate.
  unsigned whole = unsigned(magnitude);
  switch (decimals) {
    case 1:
      whole = unsigned(magnitude / 10);
      if (const unsigned f = unsigned(magnitude % 10)) *--at = char('0' + f), *--at = '.';
      break;
    case 2:
      whole = unsigned(magnitude / 100);
      if (const unsigned f = unsigned(magnitude % 100)) {
        if (f % 10 != 0)
          at = PutDigitPair(at, f);
        else
          *--at = char('0' + f / 10);
        *--at = '.';
      }
      break;
    case 3:
      whole = unsigned(magnitude / 1000);
      if (const unsigned f = unsigned(magnitude % 1000)) {
        if (f % 100 == 0) {
          *--at = char('0' + f / 100);
        } else if (f % 10 == 0) {
          at = PutDigitPair(at, f / 10);
        } else {
          at = PutDigitPair(at, f % 100);
          *--at = char('0' + f / 100);
        }
        *--at = '.';
      }
      break;
  }
  for (; whole >= 100; whole /= 100) at = PutDigitPair(at, whole % 100);
  if (whole >= 10)
    at = PutDigitPair(at, whole);
  else
    *--at = char('0' + whole);
  if (negative) *--at = '-';
  return at;
}

void AppendNumber(std::string& s, double v, int decimals = 2) {
  char buf[32];
  const char* start = FormatNumber(buf + sizeof buf, v, decimals);
  s.append(start, std::size_t(buf + sizeof buf - start));
}

// Matrix coefficients need relative, not absolute, precision.
void AppendCoefficient(std::string& s, double v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-9) v = 0;
  v = std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  s.append(buf, r.ptr);
}

void AppendPoint(std::string& s, PointF p) {
  char buf[64];
  char* end = buf + sizeof buf;
  char* start = FormatNumber(end, p.y, 2);
  *--start = ' ';
  start = FormatNumber(start, p.x, 2);
  s.append(start, std::size_t(end - start));
}

// "[a b c d e f]": the linear part, and the translation unless `linearOnly`.
void AppendMatrix(std::string& s, const Matrix& m, bool linearOnly = false) {
  s += '[';
  for (double v : {m.m11, m.m12, m.m21, m.m22}) {
    AppendCoefficient(s, v);
    s += ' ';
  }
  if (linearOnly) {
    s += "0 0]";
    return;
  }
  AppendNumber(s, m.dx);
  s += ' ';
  AppendNumber(s, m.dy);
  s += ']';
}

void AppendColorComponents(std::string& s, COLORREF c) {
  AppendNumber(s, GetRValue(c) / 255.0, 3);
  s += ' ';
  AppendNumber(s, GetGValue(c) / 255.0, 3);
  s += ' ';
  AppendNumber(s, GetBValue(c) / 255.0, 3);
}

bool IsConformal(const Matrix& m) {
  double tol = 1e-6 * (std::fabs(m.m11) + std::fabs(m.m12) + std::fabs(m.m21) + std::fabs(m.m22));
  bool rotation = std::fabs(m.m11 - m.m22) <= tol && std::fabs(m.m12 + m.m21) <= tol;
  bool reflection = std::fabs(m.m11 + m.m22) <= tol && std::fabs(m.m12 - m.m21) <= tol;
  return rotation || reflection;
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

// Deflate (zlib format, as /FlateDecode reads it) into an ASCII85 writer.
class DeflateWriter {
 public:
  DeflateWriter(std::string& out, int level) : a85_(out) { deflateInit(&z_, level); }
  ~DeflateWriter() { deflateEnd(&z_); }
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  void Write(const std::uint8_t* p, std::size_t n) {
    // zlib takes 32-bit lengths; rows are far shorter, but stay safe.
    while (n > 0) {
      std::size_t part = std::min<std::size_t>(n, 1u << 30);
      z_.next_in = const_cast<Bytef*>(p);
      z_.avail_in = uInt(part);
      Pump(Z_NO_FLUSH);
      p += part;
      n -= part;
    }
  }
  void Finish() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    Pump(Z_FINISH);
    a85_.Finish();
  }

 private:
  void Pump(int flush) {
    std::uint8_t buf[16384];
    int rc;
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      a85_.Write(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
  }

  z_stream z_{};
  Ascii85Writer a85_;
};

// Image data is compressed at the fastest level of either library: over the
// corpus and bench/'s large picture, level 6 made 0.1-0.4 % fewer bytes for
// about an eighth more time.
constexpr int kStreamLevel = 1;
// Images up to this much filtered data are compressed whole.
constexpr std::size_t kWholeImageBytes = std::size_t(1) << 20;

// zlib-format data (as /FlateDecode reads it), made whole; empty when out of memory.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data, libdeflate_compressor* compressor) {
  if (!compressor) return {};
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
  out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  return out;
}

// PNG row filters (/Predictor 15): each row carries its filter type first.
// The filter with the smallest sum of magnitudes usually compresses best.
class PngRowFilter {
 public:
  PngRowFilter(std::size_t rowBytes, int bytesPerPixel)
      : bpp_(bytesPerPixel), prev_(rowBytes, 0), candidates_{} {
    for (auto& c : candidates_) c.resize(rowBytes + 1);
  }
  // The filtered row, type byte first; `row` becomes the previous row.
  const std::vector<std::uint8_t>& Filter(const std::vector<std::uint8_t>& row) {
    const std::size_t n = row.size(), lead = std::min(n, std::size_t(bpp_));
    const std::uint8_t* in = row.data();
    const std::uint8_t* above = prev_.data();
    std::uint8_t* sub = candidates_[1].data() + 1;
    std::uint8_t* up = candidates_[2].data() + 1;
    candidates_[0][0] = 0, candidates_[1][0] = 1, candidates_[2][0] = 2;
    std::memcpy(candidates_[0].data() + 1, in, n);
    // Plain loops over bytes, so that the compiler can do many at a time.
    std::uint64_t scores[3] = {0, 0, 0};
    auto magnitude = [](std::uint8_t v) { return std::uint32_t(v < 128 ? v : 256 - v); };
    for (std::size_t i = 0; i < lead; ++i) sub[i] = in[i];
    for (std::size_t i = lead; i < n; ++i) sub[i] = std::uint8_t(in[i] - in[i - lead]);
    for (std::size_t i = 0; i < n; ++i) up[i] = std::uint8_t(in[i] - above[i]);
    for (std::size_t i = 0; i < n; ++i) scores[0] += magnitude(in[i]);
    for (std::size_t i = 0; i < n; ++i) scores[1] += magnitude(sub[i]);
    for (std::size_t i = 0; i < n; ++i) scores[2] += magnitude(up[i]);
    std::size_t best = 0;  // the first of equals
    for (std::size_t type = 1; type < 3; ++type)
      if (scores[type] < scores[best]) best = type;
    std::memcpy(prev_.data(), in, n);
    return candidates_[best];
  }

 private:
  int bpp_;
  std::vector<std::uint8_t> prev_;
  std::vector<std::uint8_t> candidates_[3];
};

// ---- The prolog ---------------------------------------------------------------------------

constexpr const char* kProlog =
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
    " /FlateDecode filter} bind def\n"
    "% x0 y0 x1 y1 step kind Hatch: hatch lines over the box, in the current clip\n"
    "/Hatch {8 dict begin /k exch def /p exch def /y1 exch def /x1 exch def /y0 exch def /x0 exch def\n"
    " k 0 eq k 4 eq or {y0 p div floor p mul p y1 {dup x0 exch m x1 exch l} for} if\n"
    " k 1 eq k 4 eq or {x0 p div floor p mul p x1 {dup y0 m y1 l} for} if\n"
    " k 2 eq k 5 eq or {x0 y1 sub p div floor p mul p x1 y0 sub\n"
    "  {dup x0 exch x0 exch sub m x1 exch x1 exch sub l} for} if\n"
    " k 3 eq k 5 eq or {x0 y0 add p div floor p mul p x1 y1 add\n"
    "  {dup x0 exch x0 sub m x1 exch x1 sub l} for} if\n"
    " s end} bind def\n"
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
  static constexpr std::size_t kGlyphsPerDict = 256;
  // Outline coordinates are written in a 1000-unit em, as Type 1 fonts are.
  static constexpr double kEm = 1000;
  static constexpr double kBoldStroke = kEm / 32;

  struct Dict {
    std::string name;
    std::vector<std::uint32_t> glyphs;  // by code
    std::vector<char32_t> chars;        // by code; 0 when unknown
  };
  struct Face {
    std::shared_ptr<const gdi::FontFace> face;
    bool bold = false;
    std::deque<Dict> dicts;  // stable addresses: runs hold pointers to them
    std::unordered_map<std::uint32_t, std::pair<std::size_t, int>> codes;  // glyph -> dict, code
  };

  std::map<std::pair<const gdi::FontFace*, bool>, Face> faces;
  std::vector<std::pair<const Face*, const Dict*>> made;  // in the order of their names
  int nextName = 1;

  // The dictionary and code of a glyph, assigned on first use.
  // `c` is the character the glyph shows, 0 when unknown; glyph names made
  // from it keep the text extractable.
  std::pair<const Dict*, int> Code(const std::shared_ptr<const gdi::FontFace>& face, bool bold, std::uint32_t glyph,
                                   char32_t c) {
    Face& f = faces[{face.get(), bold}];
    if (!f.face) {
      f.face = face;
      f.bold = bold;
    }
    auto it = f.codes.find(glyph);
    if (it == f.codes.end()) {
      if (f.dicts.empty() || f.dicts.back().glyphs.size() == kGlyphsPerDict) {
        f.dicts.push_back({"LvF" + std::to_string(nextName++), {}, {}});
        made.emplace_back(&f, &f.dicts.back());
      }
      f.dicts.back().glyphs.push_back(glyph);
      f.dicts.back().chars.push_back(c);
      it = f.codes.emplace(glyph, std::pair{f.dicts.size() - 1, int(f.dicts.back().glyphs.size() - 1)}).first;
    }
    return {&f.dicts[it->second.first], it->second.second};
  }

  void Emit(std::string& out) const {
    // Not in the order of `faces`, whose keys are addresses: the same
    // picture gives the same file in every run.
    for (const auto& [face, dict] : made) EmitDict(out, *face, *dict);
  }

  // A glyph's procedure and its inked box in the em (zeros when it draws nothing).
  struct GlyphProc {
    std::string text;
    double l = 0, b = 0, r = 0, t = 0;
  };

  static GlyphProc MakeProc(const Face& f, std::uint32_t glyph) {
    int upem = f.face->UnitsPerEm() > 0 ? f.face->UnitsPerEm() : 1000;
    double scale = kEm / upem;
    Path outline = f.face->Outline(glyph);
    outline.Transform(Matrix{scale, 0, 0, scale, 0, 0});
    GlyphProc proc;
    double l = 0, b = 0, r = 0, t = 0;
    bool inked = outline.Bounds(l, b, r, t);  // y up: "top" is the lower value
    if (inked && f.bold) {
      l -= kBoldStroke / 2, b -= kBoldStroke / 2, r += kBoldStroke / 2, t += kBoldStroke / 2;
    }
    if (inked) proc.l = l, proc.b = b, proc.r = r, proc.t = t;
    std::string& text = proc.text;
    text += '{';
    AppendNumber(text, f.face->Advance(glyph) * scale, 1);
    text += " 0 ";
    for (double v : {std::floor(proc.l), std::floor(proc.b), std::ceil(proc.r), std::ceil(proc.t)}) {
      AppendNumber(text, v, 0);
      text += ' ';
    }
    text += "setcachedevice\n";
    if (inked) {
      AppendOutline(text, outline);
      if (f.bold) {
        text += "q f Q ";
        AppendNumber(text, kBoldStroke, 1);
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
  static const GlyphProc& ProcOf(const Face& f, std::uint32_t glyph) {
    struct Made {
      std::shared_ptr<const gdi::FontFace> face;
      bool bold;
      std::unordered_map<std::uint32_t, GlyphProc> procs;
    };
    static constexpr std::size_t kFacesKept = 16;
    static std::deque<Made> made;
    auto it = std::find_if(made.begin(), made.end(),
                           [&](const Made& m) { return m.face == f.face && m.bold == f.bold; });
    if (it == made.end()) {
      if (made.size() == kFacesKept) made.pop_front();
      made.push_back({f.face, f.bold, {}});
      it = made.end() - 1;
    }
    auto found = it->procs.find(glyph);
    if (found == it->procs.end()) found = it->procs.emplace(glyph, MakeProc(f, glyph)).first;
    return found->second;
  }

  static void EmitDict(std::string& out, const Face& f, const Dict& d) {
    double fontL = 0, fontB = 0, fontR = 0, fontT = 0;
    std::string procs;
    for (std::uint32_t glyph : d.glyphs) {
      const GlyphProc& proc = ProcOf(f, glyph);
      fontL = std::min(fontL, proc.l), fontB = std::min(fontB, proc.b);
      fontR = std::max(fontR, proc.r), fontT = std::max(fontT, proc.t);
      procs += proc.text;
    }
    out += "%%BeginResource: font " + d.name + "\nLvDict begin\n9 dict begin /FontType 3 def\n";
    out += "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [";
    for (double v : {std::floor(fontL), std::floor(fontB), std::ceil(fontR), std::ceil(fontT)}) {
      AppendNumber(out, v, 0);
      out += ' ';
    }
    out += "] def\n/Encoding [";
    for (std::size_t code = 0; code < d.glyphs.size(); ++code) {
      out += code % 12 == 11 ? "\n/" : "/";
      out += GlyphName(d.chars[code], d.glyphs[code]);
    }
    out += "] MkEnc def /BuildChar /BC load def\n";
    out += "/FontInfo 1 dict dup /FamilyName " + EscapeString(f.face->FamilyName()) + " put def\n";
    out += "/CharProcs [\n" + procs + "] def\n";
    out += "/FontName /" + d.name + " def currentdict end /" + d.name + " exch definefont pop end\n%%EndResource\n";
  }

  // "uniXXXX" (or "uXXXXX") names are what text extraction maps back to
  // characters; glyphs of unknown meaning get "g<index>".
  static std::string GlyphName(char32_t c, std::uint32_t glyph) {
    bool usable = c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!usable) return "g" + std::to_string(glyph);
    char buf[16];
    std::snprintf(buf, sizeof buf, c <= 0xFFFF ? "uni%04X" : "u%05X", unsigned(c));
    return buf;
  }

  static void AppendOutline(std::string& out, const Path& path) {
    const auto& pts = path.points();
    std::size_t pi = 0;
    for (Path::Verb v : path.verbs()) {
      int count = v == Path::kCubic ? 3 : v == Path::kClose ? 0 : 1;
      if (pi + count > pts.size()) break;
      for (int i = 0; i < count; ++i) {
        AppendNumber(out, pts[pi + i].x, 1);
        out += ' ';
        AppendNumber(out, pts[pi + i].y, 1);
        out += ' ';
      }
      pi += count;
      out += v == Path::kMove ? "m\n" : v == Path::kLine ? "l\n" : v == Path::kCubic ? "c\n" : "h\n";
    }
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
  // Room for what is held and the drawing call that passes it, so that the
  // text does not grow (and briefly double) before it is set aside.
  if (heldPageBytes_ <= (std::size_t(1) << 26)) body_.reserve(2 * heldPageBytes_);
  gs_ = {};
  savedStates_.clear();
  clipActive_ = false;
  clipRects_.clear();
  patterns_.clear();
}

void PostScriptDevice::EndPage() {
  if (!inPage_) return;
  if (clipActive_) Restore();
  clipActive_ = false;
  int number = int(pages_.size()) + 1;
  std::string head = "%%Page: " + std::to_string(number) + " " + std::to_string(number) + "\n";
  head += "%%BeginPageSetup\nLvDict begin /LvPage save def\n";
  // Printable-area pixels to points from the sheet's lower-left corner, exactly.
  std::string dpi = std::to_string(page_.dpi);
  head += std::to_string(page_.offsetX) + " 72 mul " + dpi + " div " + std::to_string(page_.sheetHeight - page_.offsetY) +
          " 72 mul " + dpi + " div translate 72 " + dpi + " div dup neg scale\n";
  head += "%%EndPageSetup\n";
  body_ += "LvPage restore end\nshowpage\n%%PageTrailer\n";
  pages_.push_back({std::move(head), std::move(packed_), std::move(body_)});
  body_ = std::string();
  packed_.clear();
  inPage_ = false;
}

void PostScriptDevice::PackBody() {
  if (body_.size() < heldPageBytes_) return;
  PackedText piece;
  piece.size = body_.size();
  // Deflating costs more than the rest of writing the text: only a document
  // past what an ordinary picture makes is held compressed, and image data
  // (ASCII85 of deflated bytes, which barely shrinks) is not tried.
  if (heldRawBytes_ >= rawTextBudget_ && imageText_ < body_.size() / 2) {
    if (libdeflate_compressor* packer = Compressor()) {
      piece.bytes.resize(libdeflate_deflate_compress_bound(packer, body_.size()));
      const std::size_t n =
          libdeflate_deflate_compress(packer, body_.data(), body_.size(), piece.bytes.data(), piece.bytes.size());
      piece.deflated = n > 0 && n < body_.size() - body_.size() / 8;
      piece.bytes.resize(piece.deflated ? n : 0);
      piece.bytes.shrink_to_fit();
    }
  }
  imageText_ = 0;
  if (piece.deflated) {
    body_.clear();
  } else {
    // Held as it is (image data in ASCII85 barely shrinks anyway).
    heldRawBytes_ += body_.size();
    piece.bytes = std::move(body_);
    body_ = std::string();
    body_.reserve(std::min(piece.bytes.capacity(), std::size_t(1) << 27));
  }
  packed_.push_back(std::move(piece));
}

libdeflate_compressor* PostScriptDevice::Compressor() {
  if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(1), libdeflate_free_compressor);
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
  doc += kProlog;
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
  if (!text(Prologue())) return false;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> unpacker(
      nullptr, libdeflate_free_decompressor);
  std::string unpacked;
  for (const Page& p : pages_) {
    if (!text(p.head)) return false;
    for (const PackedText& piece : p.packed) {
      if (!piece.deflated) {
        if (!text(piece.bytes)) return false;
        continue;
      }
      if (!unpacker) unpacker.reset(libdeflate_alloc_decompressor());
      unpacked.resize(piece.size);
      if (!unpacker ||
          libdeflate_deflate_decompress(unpacker.get(), piece.bytes.data(), piece.bytes.size(), unpacked.data(),
                                        unpacked.size(), nullptr) != LIBDEFLATE_SUCCESS ||
          !text(unpacked))
        return false;
    }
    if (!text(p.text)) return false;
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
  auto sameRects = [&](const std::vector<RECTL>& rects) {
    return rects.size() == clipRects_.size() &&
           std::equal(rects.begin(), rects.end(), clipRects_.begin(), [](const RECTL& a, const RECTL& b) {
             return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
           });
  };
  if (clip ? (clipActive_ && sameRects(clip->rects())) : !clipActive_) return;
  if (clipActive_) Restore();
  clipActive_ = false;
  clipRects_.clear();
  if (!clip) return;
  Save();
  clipActive_ = true;
  clipRects_ = clip->rects();
  // rectclip takes the union of its rectangles; an array keeps to the
  // interpreters' array limit, beyond it the rectangles form a path.
  constexpr std::size_t kMaxArrayRects = 4000;
  bool asArray = clipRects_.size() <= kMaxArrayRects;
  if (asArray) body_ += '[';
  int onLine = 0;
  for (const RECTL& r : clipRects_) {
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

void PostScriptDevice::EmitPath(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  std::size_t pi = 0;
  bool open = false;
  for (std::size_t vi = 0; vi < verbs.size(); ++vi) {
    if (vi % 4096 == 4095) PackBody();  // a long path is set aside as it is written
    Path::Verb v = verbs[vi];
    // The commonest figure, an axis-aligned rectangle drawn across then
    // down, as one short "re" (same corners, same winding).
    if (v == Path::kMove && vi + 4 < verbs.size() && pi + 4 <= pts.size() && verbs[vi + 1] == Path::kLine &&
        verbs[vi + 2] == Path::kLine && verbs[vi + 3] == Path::kLine) {
      std::size_t closeAt = vi + 4, lines = 3;
      if (verbs[closeAt] == Path::kLine && pi + 5 <= pts.size() && pts[pi + 4].x == pts[pi].x &&
          pts[pi + 4].y == pts[pi].y && closeAt + 1 < verbs.size()) {
        ++closeAt;
        ++lines;
      }
      const PointF *q = &pts[pi];
      if (verbs[closeAt] == Path::kClose && q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y &&
          q[3].x == q[0].x) {
        for (double n : {q[0].x, q[0].y, q[2].x - q[0].x, q[2].y - q[0].y}) {
          AppendNumber(body_, n);
          body_ += ' ';
        }
        body_ += "re\n";
        pi += 1 + lines;
        vi = closeAt;
        open = true;  // closepath leaves the current point at the corner
        continue;
      }
    }
    int count = v == Path::kCubic ? 3 : v == Path::kClose ? 0 : 1;
    if (pi + count > pts.size()) break;
    if (v == Path::kClose) {
      if (open) body_ += "h\n";
      continue;
    }
    // A figure must begin with a move; start one where it does not.
    if (!open && v != Path::kMove) {
      AppendPoint(body_, pts[pi]);
      body_ += " m\n";
    }
    for (int i = 0; i < count; ++i) {
      AppendPoint(body_, pts[pi + i]);
      body_ += ' ';
    }
    body_ += v == Path::kMove ? "m\n" : v == Path::kLine ? "l\n" : "c\n";
    pi += count;
    open = true;
  }
}

// ---- Drawing ----------------------------------------------------------------------------------

// The renderer has resolved the raster operation into the paint; `rop2` is
// for information only.
void PostScriptDevice::FillPath(const Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                                int /*rop2*/) {
  if (path.Empty() || fill.alpha == 0 || !BeginDrawing(clip)) return;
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

// Hatch lines drawn in the brush's pattern space (8-unit cells, lines one
// unit wide, anchored at the brush origin), clipped to the path.
void PostScriptDevice::EmitHatch(const Path& path, int fillMode, const gdi::Fill& fill) {
  double l, t, r, b;
  Matrix toPattern;
  if (!path.Bounds(l, t, r, b) || !fill.patternToDevice.Invert(toPattern)) return;
  if (clipActive_ && !clipRects_.empty()) {
    RECTL box = clipRects_.front();
    for (const RECTL& c : clipRects_) {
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
  constexpr double kCell = 8, kMaxLines = 20000;
  double step = kCell, lines = ((pr - pl) + (pb - pt)) / kCell;
  if (lines > kMaxLines) step *= lines / kMaxLines;  // a huge area gets sparser lines, not a hang
  SetColor(gdi::OverWhite(fill.color, fill.alpha));
  // Half a unit in: the lines run through the centres of the cells' pixels.
  AppendMatrix(body_, Matrix{1, 0, 0, 1, 0.5, 0.5}.Then(fill.patternToDevice));
  body_ += " cm\n";
  gs_.lineWidth.reset();
  SetLineWidth(1);
  SetLineStyle(0, 0, 10, "[] 0");
  for (double v : {pl - 0.5, pt - 0.5, pr, pb, step}) {
    AppendNumber(body_, v);
    body_ += ' ';
  }
  AppendInt(body_, std::clamp(fill.hatch, HS_HORIZONTAL, HS_DIAGCROSS));
  body_ += " Hatch\n";
  Restore();
}

std::optional<PostScriptDevice::StrokeStyle> PostScriptDevice::StyleOf(const gdi::Stroke& stroke) const {
  StrokeStyle style;
  bool cosmetic = !(stroke.width > 0);
  style.pen = cosmetic ? Matrix{} : stroke.penToDevice;
  style.pen.dx = style.pen.dy = 0;
  // A pen matrix that only scales and rotates scales the width; any other
  // needs the stroke drawn in pen space so that the pen keeps its shape.
  double scale = 1;
  style.inPenSpace = !IsConformal(style.pen);
  if (!style.inPenSpace) scale = std::sqrt(std::fabs(style.pen.Determinant()));
  if (!(scale > 0) && !style.inPenSpace) return std::nullopt;
  style.width = cosmetic ? gdi::CosmeticPenWidth(page_.dpi) : stroke.width * scale;

  style.dash = "[";
  double dashTotal = 0;
  for (std::size_t i = 0; i < stroke.dashes.size(); ++i) {
    double v = std::max(0.0, stroke.dashes[i]) * (cosmetic ? 1 : scale);
    dashTotal += v;
    if (i) style.dash += ' ';
    AppendNumber(style.dash, v);
  }
  style.dash += "] ";
  if (dashTotal > 0) {
    AppendNumber(style.dash, stroke.dashOffset * (cosmetic ? 1 : scale));
  } else {
    style.dash = "[] 0";  // an all-zero pattern is not a dash pattern
  }
  style.cap = (stroke.cap & PS_ENDCAP_MASK) == PS_ENDCAP_FLAT     ? 0
              : (stroke.cap & PS_ENDCAP_MASK) == PS_ENDCAP_SQUARE ? 2
                                                                  : 1;
  style.join =
      (stroke.join & PS_JOIN_MASK) == PS_JOIN_MITER ? 0 : (stroke.join & PS_JOIN_MASK) == PS_JOIN_BEVEL ? 2 : 1;
  style.miter = std::max(1.0, std::isfinite(stroke.miterLimit) ? stroke.miterLimit : 10.0);
  return style;
}

void PostScriptDevice::StrokePath(const Path& path, const gdi::Stroke& stroke, const gdi::Region* clip,
                                  int /*rop2*/) {
  if (path.Empty() || stroke.alpha == 0 || !BeginDrawing(clip)) return;
  const std::optional<StrokeStyle> style = StyleOf(stroke);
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
void PostScriptDevice::FillStrokePath(const Path& path, int fillMode, const gdi::Fill& fill,
                                      const gdi::Stroke& stroke, const gdi::Region* clip, int rop2) {
  const std::optional<StrokeStyle> style = StyleOf(stroke);
  if (fill.kind != gdi::Fill::kSolid || !style || style->inPenSpace || fill.alpha == 0 || stroke.alpha == 0) {
    FillPath(path, fillMode, fill, clip, rop2);
    StrokePath(path, stroke, clip, rop2);
    return;
  }
  if (path.Empty() || !BeginDrawing(clip)) return;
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
  // The characters, when they match the glyphs one to one.
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < run.text.size(); ++i) {
    char32_t c = run.text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < run.text.size() && run.text[i + 1] >= 0xDC00 && run.text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (run.text[++i] - 0xDC00);
    chars.push_back(c);
  }
  if (chars.size() != run.glyphs.size()) chars.assign(run.glyphs.size(), 0);

  for (std::size_t i = 0; i < count;) {
    auto [dict, firstCode] = fonts_->Code(run.face, run.synthesizeBold, run.glyphs[i], chars[i]);
    std::vector<int> codes{firstCode};
    std::size_t end = i + 1;
    for (; end < count; ++end) {
      auto [nextDict, code] = fonts_->Code(run.face, run.synthesizeBold, run.glyphs[end], chars[end]);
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
  const std::size_t before = body_.size();
  WriteImageData(image);
  imageText_ += body_.size() - before;
}

void PostScriptDevice::WriteImageData(const gdi::ImageRows& image) {
  std::string w = std::to_string(image.width), h = std::to_string(image.height);
  std::string geometry = " /Width " + w + " /Height " + h + " /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0]";

  if (image.encoded && image.encodedKind == BI_JPEG && !image.hasAlpha) {
    std::optional<gdi::JpegFrame> frame = gdi::ReadJpegFrame(*image.encoded);
    if (frame && frame->width == image.width && frame->height == image.height &&
        (frame->components == 1 || frame->components == 3)) {
      bool gray = frame->components == 1;
      body_ += gray ? "/DeviceGray setcolorspace\n<< /ImageType 1" : "/DeviceRGB setcolorspace\n<< /ImageType 1";
      body_ += geometry + (gray ? " /Decode [0 1]" : " /Decode [0 1 0 1 0 1]") + " >> dup {/DCTDecode} Im\n";
      Ascii85Writer a85(body_);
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
  body_ += gray ? "/DeviceGray setcolorspace\n" : "/DeviceRGB setcolorspace\n";
  if (masked) {
    body_ += "<< /ImageType 3 /InterleaveType 1\n /DataDict << /ImageType 1" + geometry + decode + " >>\n";
    body_ += " /MaskDict << /ImageType 1" + geometry + " /Decode [0 1] >> >> dup /DataDict get " + filter;
  } else {
    body_ += "<< /ImageType 1" + geometry + decode + " >> dup " + filter;
  }

  std::vector<std::uint8_t> row(std::size_t(image.width) * components);
  auto filteredRows = [&](auto&& put) {
    PngRowFilter predictor(row.size(), components);
    for (int y = 0; y < image.height; ++y) {
      image.Read(y, pixels.data());
      std::uint8_t* dst = row.data();
      for (std::uint32_t p : pixels) {
        if (masked) *dst++ = (p >> 24) == 0 ? 0xFF : 0;  // mask sample first: 0xFF hides the pixel
        std::uint32_t v = VisibleColor(p, image.hasAlpha);
        if (gray) {
          *dst++ = std::uint8_t(v & 0xFF);
        } else {
          *dst++ = std::uint8_t(v >> 16), *dst++ = std::uint8_t(v >> 8), *dst++ = std::uint8_t(v);
        }
      }
      const std::vector<std::uint8_t>& filtered = predictor.Filter(row);
      put(filtered.data(), filtered.size());
    }
  };
  // Small images are compressed whole (libdeflate, fast and tight); a large
  // one streams through zlib a row at a time, so that it is never held twice.
  const std::size_t filteredSize = (row.size() + 1) * std::size_t(image.height);
  if (filteredSize <= kWholeImageBytes) {
    std::vector<std::uint8_t> data;
    data.reserve(filteredSize);
    filteredRows([&](const std::uint8_t* p, std::size_t n) { data.insert(data.end(), p, p + n); });
    const std::vector<std::uint8_t> packed = Deflate(data, Compressor());
    if (!packed.empty() || data.empty()) {
      Ascii85Writer a85(body_);
      a85.Write(packed.data(), packed.size());
      a85.Finish();
      return;
    }
  }
  DeflateWriter out(body_, kStreamLevel);
  filteredRows([&](const std::uint8_t* p, std::size_t n) { out.Write(p, n); });
  out.Finish();
}

// ---- Pattern brushes --------------------------------------------------------------------------

void PostScriptDevice::EmitPatternFill(const Path& path, int fillMode, const gdi::Fill& fill) {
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
