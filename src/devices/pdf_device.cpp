#include "devices/pdf_device.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "devices/page_size.h"
#include "devices/pdf_writer.h"
#include "platform/gdi/render/flate.h"
#include "platform/gdi/render/hatch_cells.h"
#include "platform/gdi/render/page_text.h"
#include "platform/gdi/render/type3_fonts.h"

namespace devices {
namespace {

using gdi::AppendInt;
using gdi::AppendNumber;
using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

constexpr COLORREF kWhite = 0xFFFFFF;

// Streams are deflated at libdeflate's fastest level: over the corpus,
// level 4 took a quarter more time for 4 % fewer bytes in all and the same
// median file, level 6 three quarters more for 8 % fewer.
constexpr int kContentLevel = 1;
// Images that go whole (gdi::kWholeImageBytes) are deflated by Compressor()
// or, on a worker, a compressor of the same level; a larger one streams
// through zlib a row at a time, so that it is never held twice.
constexpr int kStreamedImageLevel = 1;
constexpr std::size_t kMaxTilePixels = std::size_t(1) << 20;
// The page's content is written as streams of about this much text each,
// so that a picture of millions of points is never held whole as text, and
// a piece is deflated on a thread of its own while the next is drawn: the
// largest pictures are the tail of a batch.
constexpr std::size_t kContentPieceBytes = std::size_t(1) << 18;
// Path coordinates in tenths of a device unit (1/6000 inch at 600 dpi):
// hundredths, as the PostScript driver writes them, made the content of
// path-heavy pictures an eighth to a fifth longer for nothing a reader shows.
constexpr int kPathDecimals = 1;
// Glyph outlines in whole units of the 1000-unit em: a thousandth of an em
// is a hundredth of a point at 10 points, and each glyph is a stream of its
// own, too short to deflate well.
constexpr int kGlyphDecimals = 0;

// A page size in points, fractions kept (to 1/10000 point).
void AppendPoints(std::string& s, double v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  char* end = r.ptr;
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
  s.append(buf, end);
}

void AppendMatrix(std::string& s, const Matrix& m) {
  gdi::AppendMatrixNumbers(s, m);
  s += " cm\n";
}

void AppendColor(std::string& s, COLORREF c, bool stroke) {
  c &= kWhite;
  if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) {
    AppendNumber(s, GetRValue(c) / 255.0, 3);
    s += stroke ? " G\n" : " g\n";
    return;
  }
  for (unsigned v : {GetRValue(c), GetGValue(c), GetBValue(c)}) {
    AppendNumber(s, v / 255.0, 3);
    s += ' ';
  }
  s += stroke ? "RG\n" : "rg\n";
}

bool Usable(const Matrix& m) {
  for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy})
    if (!std::isfinite(v)) return false;
  return std::fabs(m.Determinant()) > 1e-12;
}

// A PDF name from our own ASCII names (glyph names, resource names).
std::string Name(const std::string& s) { return "/" + s; }

// The hexadecimal UTF-16BE of a character, as ToUnicode maps write it.
std::string Utf16Hex(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto unit = [&](unsigned u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  } else {
    unit(unsigned(c));
  }
  return out;
}

bool Extractable(char32_t c) { return c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFF; }

// A path's pieces mapped by a matrix as they come.
class MappedPieces final : public gdi::PathPieces {
 public:
  MappedPieces(const gdi::PathPieces& path, const Matrix& m) : PathPieces(0, 0), path_(path), m_(m) {}
  void Walk(const Piece& piece) const override {
    path_.Walk([&](const Path& p, bool continues) {
      Path mapped = p;
      mapped.Transform(m_);
      piece(mapped, continues);
    });
  }

 private:
  const gdi::PathPieces& path_;
  const Matrix& m_;
};

// What the pixels of an image hold, found before its data are written.
struct ImageContent {
  bool translucent = false;  // some pixel is not opaque: a soft mask
  bool visible = false;      // some pixel is not fully transparent
  bool gray = true;          // every pixel's colour is a gray
};

ImageContent ScanImage(const gdi::ImageRows& image, std::vector<std::uint32_t>& row) {
  ImageContent c;
  for (int y = 0; y < image.height; ++y) {
    image.Read(y, row.data());
    for (std::uint32_t p : row) {
      const std::uint32_t a = image.hasAlpha ? p >> 24 : 255;
      c.translucent = c.translucent || a != 255;
      c.visible = c.visible || a != 0;
      c.gray = c.gray && ((p >> 16) & 0xFF) == ((p >> 8) & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF);
    }
  }
  return c;
}

// The rows' colour samples (`colors` 1 or 3) or, for 0, their alpha, read
// through `pixels` (a row of them).
gdi::FilteredRows SampleRows(const gdi::ImageRows& image, int colors, std::vector<std::uint32_t>& pixels) {
  auto samples = [&image, &pixels, colors](int y, std::uint8_t* dst) {
    image.Read(y, pixels.data());
    for (std::uint32_t p : pixels) {
      if (colors == 0) {
        *dst++ = image.hasAlpha ? std::uint8_t(p >> 24) : 255;
      } else if (colors == 1) {
        *dst++ = std::uint8_t(p);
      } else {
        *dst++ = std::uint8_t(p >> 16), *dst++ = std::uint8_t(p >> 8), *dst++ = std::uint8_t(p);
      }
    }
  };
  const int components = colors == 0 ? 1 : colors;
  return gdi::FilteredRows(image.height, std::size_t(image.width) * std::size_t(components), components, samples);
}

// An image's samples deflated on a worker: the colours, and the alpha of a
// soft mask.
struct DeflatedSamples {
  std::vector<std::uint8_t> colors, alpha;
};

std::vector<std::uint8_t> DeflateSamples(const gdi::ImageRows& image, int colors) {
  std::vector<std::uint32_t> pixels(std::size_t(image.width));
  const gdi::FilteredRows rows = SampleRows(image, colors, pixels);
  if (auto packed = rows.DeflateWhole(gdi::ThisThreadsCompressor(kContentLevel), gdi::kWholeImageBytes))
    return std::move(*packed);
  std::vector<std::uint8_t> packed;  // libdeflate found no memory: zlib may
  rows.DeflateStreamed(kStreamedImageLevel,
                       [&](const std::uint8_t* p, std::size_t n) { packed.insert(packed.end(), p, p + n); });
  return packed;
}

}  // namespace

struct PdfDevice::Impl {
  // What the graphics state holds, as far as we set it; unset values are
  // unknown and are always written.
  struct State {
    std::optional<COLORREF> fill, stroke;
    std::optional<std::uint8_t> fillAlpha, strokeAlpha;
    std::optional<double> lineWidth, miterLimit;
    std::optional<int> cap, join;
    std::optional<std::string> dash;
  };

  PdfPage page;
  int deviceWidth = 1, deviceHeight = 1;
  double widthPt = 0, heightPt = 0;
  Matrix deviceToPage;  // device units to the page's default space
  PdfWriter writer;
  int catalog, pages, pageObject, info;
  std::string body;            // the content not yet written
  std::vector<int> contents;   // the content streams, written or being deflated
  // The piece of content being deflated apart, written when the next is due.
  struct DeflatingPiece {
    std::shared_ptr<libdeflate_compressor> compressor;
    std::string text;
    int object = 0;
    std::future<std::vector<std::uint8_t>> packed;  // last: waited for before the text goes
  } deflating;
  State gs;
  std::vector<State> saved;
  gdi::ClipInForce clip;
  bool finished = false;

  // Resources, by name; made once per document.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::string> opacities;  // (ca, CA) -> name
  std::string extGStates, patterns, xObjects, shadings;  // the resource dictionaries' entries
  int nextName = 1;
  std::map<std::string, std::string> patternNames;  // key -> name
  std::map<const gdi::Image*, std::pair<std::shared_ptr<const gdi::Image>, int>> tileImages;  // -> object
  gdi::Type3Fonts fonts{"F"};
  std::map<const gdi::Type3Fonts::Font*, int> fontObjects;
  std::shared_ptr<libdeflate_compressor> compressor;
  // Images that go whole are deflated on workers and written in the order
  // drawn, when the content they are drawn in is handed on or their pixels
  // pass what may wait: at the same places whatever the threads, so that
  // the file is the same.
  struct PendingImage {
    int object, mask;  // mask 0: none
    std::string dict, maskDict;
    gdi::Later<DeflatedSamples> samples;
  };
  std::vector<PendingImage> pendingImages;
  std::size_t pendingPixelBytes = 0;

  Impl(const PdfPage& p, vcl::TStream& out) : page(p), writer(out) {
    catalog = writer.NewObject();
    pages = writer.NewObject();
    pageObject = writer.NewObject();
    info = writer.NewObject();
  }

  std::string NewName(const char* prefix) { return prefix + std::to_string(nextName++); }

  libdeflate_compressor* Compressor() {
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(kContentLevel), libdeflate_free_compressor);
    return compressor.get();
  }

  static std::vector<std::uint8_t> Deflate(const std::string& data, libdeflate_compressor* compressor) {
    return gdi::Deflate(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), compressor);
  }

  // A stream object of `data`, deflated when that makes it smaller.
  void DeflatedObject(int number, const std::string& dict, const std::string& data) {
    DeflatedObject(number, dict, data, Deflate(data, Compressor()));
  }
  void DeflatedObject(int number, const std::string& dict, const std::string& data,
                      const std::vector<std::uint8_t>& packed) {
    if (!packed.empty() && packed.size() + 20 < data.size()) {
      writer.StreamObject(number, dict + " /Filter /FlateDecode", packed.data(), packed.size());
      return;
    }
    writer.StreamObject(number, dict, data.data(), data.size());
  }

  // ---- Graphics state --------------------------------------------------------------------

  // Hands the content so far on as a stream of its own once it is long; the
  // streams of a page are read as one, split between any two tokens.
  void EndLongContentPiece() {
    if (body.size() < kContentPieceBytes) return;
    WritePendingImages();
    WriteDeflatedPiece();
    DeflatingPiece& next = deflating;
    next.object = writer.NewObject();
    contents.push_back(next.object);
    if (!next.compressor)
      next.compressor.reset(libdeflate_alloc_compressor(kContentLevel), libdeflate_free_compressor);
    next.text.swap(body);
    body.clear();
    try {
      next.packed = std::async(std::launch::async, Deflate, std::cref(next.text), next.compressor.get());
    } catch (const std::system_error&) {  // no thread to be had: deflated here
      DeflatedObject(next.object, "", next.text);
      next.text.clear();
    }
  }

  void WriteDeflatedPiece() {
    if (!deflating.packed.valid()) return;
    DeflatedObject(deflating.object, "", deflating.text, deflating.packed.get());
    deflating.text.clear();
  }

  // The last piece is deflated here, while the one before may still be.
  void EndContent() {
    WritePendingImages();
    if (contents.empty()) {
      contents.push_back(writer.NewObject());
      DeflatedObject(contents.back(), "", body);
    } else if (!body.empty()) {
      const int last = writer.NewObject();
      contents.push_back(last);
      DeflatedObject(last, "", body);
    }
    WriteDeflatedPiece();
    body = std::string();
    deflating.text = std::string();
  }

  bool Begin(const gdi::Region* clip) {
    if (finished || (clip && clip->Empty())) return false;
    EndLongContentPiece();
    SetClip(clip);
    return true;
  }

  void SetClip(const gdi::Region* region) {
    const bool wasActive = clip.Active();
    if (!clip.Change(region)) return;
    if (wasActive) Restore();
    if (!region) return;
    Save();
    int onLine = 0;
    for (const RECTL& r : clip.Rects()) {
      for (long long v : {(long long)r.left, (long long)r.top, (long long)r.right - r.left,
                          (long long)r.bottom - r.top}) {
        AppendInt(body, v);
        body += ' ';
      }
      body += "re";
      body += ++onLine % 8 == 0 ? '\n' : ' ';
    }
    body += "W n\n";
  }

  void Save() {
    body += "q\n";
    saved.push_back(gs);
  }

  void Restore() {
    body += "Q\n";
    if (!saved.empty()) {
      gs = saved.back();
      saved.pop_back();
    }
  }

  void SetFillColor(COLORREF c) {
    c &= kWhite;
    if (gs.fill == c) return;
    gs.fill = c;
    AppendColor(body, c, false);
  }

  void SetStrokeColor(COLORREF c) {
    c &= kWhite;
    if (gs.stroke == c) return;
    gs.stroke = c;
    AppendColor(body, c, true);
  }

  // The opacity of fills and strokes; an unset one stays as it is.
  void SetOpacity(std::optional<std::uint8_t> fill, std::optional<std::uint8_t> stroke) {
    const std::uint8_t ca = fill.value_or(gs.fillAlpha.value_or(255));
    const std::uint8_t CA = stroke.value_or(gs.strokeAlpha.value_or(255));
    if (gs.fillAlpha == ca && gs.strokeAlpha == CA) return;
    gs.fillAlpha = ca;
    gs.strokeAlpha = CA;
    auto [it, isNew] = opacities.try_emplace({ca, CA});
    if (isNew) {
      it->second = NewName("A");
      extGStates += Name(it->second) + " <</ca ";
      AppendNumber(extGStates, ca / 255.0, 3);
      extGStates += " /CA ";
      AppendNumber(extGStates, CA / 255.0, 3);
      extGStates += ">>\n";
    }
    body += Name(it->second) + " gs\n";
  }

  void SetLineStyle(const gdi::PageStrokeStyle& style) {
    if (gs.lineWidth != style.width) {
      gs.lineWidth = style.width;
      AppendNumber(body, style.width, 3);
      body += " w\n";
    }
    if (gs.cap != style.cap) {
      gs.cap = style.cap;
      AppendInt(body, style.cap);
      body += " J\n";
    }
    if (gs.join != style.join) {
      gs.join = style.join;
      AppendInt(body, style.join);
      body += " j\n";
    }
    if (style.join == 0 && gs.miterLimit != style.miter) {
      gs.miterLimit = style.miter;
      AppendNumber(body, style.miter);
      body += " M\n";
    }
    if (gs.dash != style.dash) {
      gs.dash = style.dash;
      body += style.dash;
      body += " d\n";
    }
  }

  // The path's operators; false when it has none.
  bool EmitPath(const gdi::PathPieces& path) {
    bool any = false;
    gdi::ForEachPathOp<kPathDecimals>(path, [&](gdi::PathOp op, const long long* numbers) {
      gdi::AppendPathOp<kPathDecimals>(body, op, numbers);
      any = true;
      EndLongContentPiece();
    });
    return any;
  }

  void FillPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip) {
    if (fill.alpha == 0 || !Begin(clip)) return;
    switch (fill.kind) {
      case gdi::Fill::kSolid:
        SetFillColor(fill.color);
        SetOpacity(fill.alpha, std::nullopt);
        break;
      case gdi::Fill::kHatch:
      case gdi::Fill::kPattern: {
        // A hatch's opacity is in its cell; a tile's colours are resolved.
        const std::string name = fill.kind == gdi::Fill::kHatch ? Hatch(fill) : Tile(fill);
        if (name.empty()) return;
        SetOpacity(255, std::nullopt);
        SetPatternFill(name);
        break;
      }
    }
    if (EmitPath(path)) body += fillMode == WINDING ? "f\n" : "f*\n";
  }

  void StrokePieces(const gdi::PathPieces& path, const gdi::Stroke& stroke, const gdi::Region* clip) {
    if (stroke.alpha == 0 || !Begin(clip)) return;
    const std::optional<gdi::PageStrokeStyle> style = gdi::PageStrokeStyleOf(stroke, page.deviceDpi, true);
    if (!style) return;
    SetStrokeColor(stroke.color);
    SetOpacity(std::nullopt, stroke.alpha);
    if (!style->inPenSpace) {
      SetLineStyle(*style);
      if (EmitPath(path)) body += "S\n";
      return;
    }
    // A path is built in the space it is stroked in: the pen's, so that the
    // stroke keeps the pen's shape; its points are mapped back into it.
    Matrix toPen;
    if (!style->pen.Invert(toPen) || !Usable(style->pen)) return;
    Save();
    AppendMatrix(body, style->pen);
    SetLineStyle(*style);
    if (EmitPath(MappedPieces(path, toPen))) body += "S\n";
    Restore();
  }

  // A solid fill and a pen that keeps its shape share one copy of the path.
  void FillStrokePieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill& fill, const gdi::Stroke& stroke,
                        const gdi::Region* clip) {
    const std::optional<gdi::PageStrokeStyle> style = gdi::PageStrokeStyleOf(stroke, page.deviceDpi, true);
    if (fill.kind != gdi::Fill::kSolid || !style || style->inPenSpace || fill.alpha == 0 || stroke.alpha == 0) {
      FillPieces(path, fillMode, fill, clip);
      StrokePieces(path, stroke, clip);
      return;
    }
    if (!Begin(clip)) return;
    SetFillColor(fill.color);
    SetStrokeColor(stroke.color);
    SetOpacity(fill.alpha, stroke.alpha);
    SetLineStyle(*style);
    if (EmitPath(path)) body += fillMode == WINDING ? "B\n" : "B*\n";
  }

  // ---- Patterns --------------------------------------------------------------------------

  // Sets the fill to a pattern named `name`; the fill colour is then unknown.
  void SetPatternFill(const std::string& name) {
    gs.fill.reset();
    body += "/Pattern cs " + Name(name) + " scn\n";
  }

  // The pattern's matrix maps its space to the page's default space.
  std::string PatternMatrix(const Matrix& patternToDevice) const {
    std::string m = " /Matrix [";
    gdi::AppendMatrixNumbers(m, patternToDevice.Then(deviceToPage));
    return m + "]";
  }

  // One cell of a hatch, as GDI sets its pixels.
  std::string Hatch(const gdi::Fill& fill) {
    Matrix toPage = fill.patternToDevice.Then(deviceToPage);
    if (!Usable(toPage)) return {};
    const int kind = gdi::HatchStyleIn(fill.hatch);
    const std::string matrix = PatternMatrix(fill.patternToDevice);
    std::string key = "h" + std::to_string(kind) + " " + std::to_string(fill.color & kWhite) + " " +
                      std::to_string(fill.alpha) + " " +
                      (fill.opaqueBackground ? std::to_string(fill.background & kWhite) : "-") + matrix;
    auto [it, isNew] = patternNames.try_emplace(key);
    if (!isNew) return it->second;
    it->second = NewName("P");
    std::string cell;
    std::string resources;
    if (fill.alpha != 255) {
      resources = " /Resources <</ExtGState <</A <</ca ";
      AppendNumber(resources, fill.alpha / 255.0, 3);
      resources += " /CA ";
      AppendNumber(resources, fill.alpha / 255.0, 3);
      resources += ">> >> >>";
      cell += "/A gs\n";
    }
    auto numbers = [&](std::initializer_list<double> values, const char* op) {
      for (double v : values) {
        AppendNumber(cell, v);
        cell += ' ';
      }
      cell += op;
    };
    const std::string size = std::to_string(gdi::kHatchCell);
    if (fill.opaqueBackground) {
      AppendColor(cell, fill.background, false);
      numbers({0, 0, gdi::kHatchCell, gdi::kHatchCell}, "re f\n");
    }
    AppendColor(cell, fill.color, false);
    AppendColor(cell, fill.color, true);
    const gdi::HatchCell lines = gdi::HatchCellOf(kind);
    for (const gdi::HatchBand& b : lines.bands) numbers({b.x, b.y, b.width, b.height}, "re\n");
    if (!lines.bands.empty()) cell += "f\n";
    if (!lines.diagonals.empty()) {
      numbers({gdi::kHatchLineWidth}, "w 0 J\n");
      for (const gdi::HatchSegment& d : lines.diagonals) {
        numbers({d.x0, d.y0}, "m ");
        numbers({d.x1, d.y1}, "l\n");
      }
      cell += "S\n";
    }
    const int object = writer.NewObject();
    DeflatedObject(object, "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + size + " " +
                               size + "] /XStep " + size + " /YStep " + size + matrix +
                               (resources.empty() ? " /Resources <<>>" : resources),
                   cell);
    patterns += Name(it->second) + " " + std::to_string(object) + " 0 R\n";
    return it->second;
  }

  // The pattern of a brush tile (its colours already resolved by the renderer).
  std::string Tile(const gdi::Fill& fill) {
    if (!fill.pattern) return {};
    const gdi::Image& tile = *fill.pattern;
    const std::size_t count = std::size_t(std::max(tile.width, 0)) * std::size_t(std::max(tile.height, 0));
    if (count == 0 || count > kMaxTilePixels || tile.pixels.size() < count) return {};
    if (!Usable(fill.patternToDevice.Then(deviceToPage))) return {};
    const std::string matrix = PatternMatrix(fill.patternToDevice);
    auto [image, isNewImage] = tileImages.try_emplace(fill.pattern.get());
    if (isNewImage) {
      gdi::Image opaque = tile;
      opaque.hasAlpha = false;
      image->second = {fill.pattern, WriteImage(gdi::PixelRows(opaque))};
    }
    if (image->second.second == 0) return {};
    const std::string key = "t" + std::to_string(image->second.second) + matrix;
    auto [it, isNew] = patternNames.try_emplace(key);
    if (!isNew) return it->second;
    it->second = NewName("P");
    const std::string w = std::to_string(tile.width), h = std::to_string(tile.height);
    // The tile's rows top first, as the brush's pixel grid has them.
    const std::string cell = w + " 0 0 -" + h + " 0 " + h + " cm /I Do\n";
    const int object = writer.NewObject();
    DeflatedObject(object,
                   "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + w + " " + h +
                       "] /XStep " + w + " /YStep " + h + matrix + " /Resources <</XObject <</I " +
                       std::to_string(image->second.second) + " 0 R>> >>",
                   cell);
    patterns += Name(it->second) + " " + std::to_string(object) + " 0 R\n";
    return it->second;
  }

  // ---- Images ----------------------------------------------------------------------------

  // An image XObject of the rows; 0 when nothing of it is visible.
  // `smoothed`: a reader filters it rather than repeating pixels.
  int WriteImage(const gdi::ImageRows& image, bool smoothed = false) {
    const std::string geometry = " /Width " + std::to_string(image.width) + " /Height " + std::to_string(image.height) +
                                 " /BitsPerComponent 8" + (smoothed ? " /Interpolate true" : "");
    if (image.encoded && image.encodedKind == BI_JPEG && !image.hasAlpha) {
      std::optional<gdi::JpegFrame> frame = gdi::ReadJpegFrame(*image.encoded);
      if (frame && frame->width == image.width && frame->height == image.height &&
          (frame->components == 1 || frame->components == 3)) {
        const int object = writer.NewObject();
        writer.StreamObject(object,
                            "/Type /XObject /Subtype /Image" + geometry +
                                (frame->components == 1 ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                                " /Filter /DCTDecode",
                            image.encoded->data(), image.encoded->size());
        return object;
      }
    }
    // Rows may be read only while they are drawn: an image deflated later
    // is read once, into a copy. Whether it is must not hang on the threads.
    const bool later =
        gdi::FilteredRows::AlwaysWhole(image.height, std::size_t(image.width) * 3, gdi::kWholeImageBytes);
    gdi::Image copy;
    if (later) copy = gdi::ReadAllRows(image);
    const gdi::PixelRows copied(copy);
    const gdi::ImageRows& rows = later ? copied : image;
    std::vector<std::uint32_t> pixels(std::size_t(image.width));
    const ImageContent content = ScanImage(rows, pixels);
    if (!content.visible) return 0;
    const int object = writer.NewObject();
    const int mask = content.translucent ? writer.NewObject() : 0;
    const int colors = content.gray ? 1 : 3;
    const std::string dict = SamplesDict(image, geometry, colors, mask), maskDict = SamplesDict(image, geometry, 0, 0);
    if (!later) {
      WriteSamples(object, dict, image, colors, pixels);
      if (mask) WriteSamples(mask, maskDict, image, 0, pixels);
      return object;
    }
    pendingPixelBytes += copy.pixels.size() * sizeof(std::uint32_t);
    pendingImages.push_back({object, mask, dict, mask ? maskDict : std::string(),
                             gdi::FromPixels<DeflatedSamples>(std::move(copy), [colors, mask](const gdi::ImageRows& r) {
                               DeflatedSamples samples{DeflateSamples(r, colors), {}};
                               if (mask) samples.alpha = DeflateSamples(r, 0);
                               return samples;
                             })});
    if (pendingPixelBytes > gdi::kHeldJobBytes) WritePendingImages();
    return object;
  }

  // The dictionary of the colour samples (`colors` 1 or 3) or, for 0, of the alpha samples.
  static std::string SamplesDict(const gdi::ImageRows& image, const std::string& geometry, int colors, int mask) {
    const int components = colors == 0 ? 1 : colors;
    std::string dict = "/Type /XObject /Subtype /Image" + geometry +
                       (components == 1 ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                       " /Filter /FlateDecode /DecodeParms <</Predictor 15 /Colors " + std::to_string(components) +
                       " /Columns " + std::to_string(image.width) + ">>";
    if (mask) dict += " /SMask " + std::to_string(mask) + " 0 R";
    return dict;
  }

  void WriteSamples(int object, const std::string& dict, const gdi::ImageRows& image, int colors,
                    std::vector<std::uint32_t>& pixels) {
    const gdi::FilteredRows rows = SampleRows(image, colors, pixels);
    if (std::optional<std::vector<std::uint8_t>> packed = rows.DeflateWhole(Compressor(), gdi::kWholeImageBytes)) {
      writer.StreamObject(object, dict, packed->data(), packed->size());
      return;
    }
    writer.BeginStream(object, dict);
    rows.DeflateStreamed(kStreamedImageLevel,
                         [this](const std::uint8_t* p, std::size_t n) { writer.StreamData(p, n); });
    writer.EndStream();
  }

  void WritePendingImages() {
    for (PendingImage& image : pendingImages) {
      const DeflatedSamples& samples = image.samples.Get();
      writer.StreamObject(image.object, image.dict, samples.colors.data(), samples.colors.size());
      if (image.mask) writer.StreamObject(image.mask, image.maskDict, samples.alpha.data(), samples.alpha.size());
    }
    pendingImages.clear();
    pendingPixelBytes = 0;
  }

  // ---- Fonts -----------------------------------------------------------------------------

  int FontObject(const gdi::Type3Fonts::Font* font) {
    auto [it, isNew] = fontObjects.try_emplace(font);
    if (isNew) it->second = writer.NewObject();
    return it->second;
  }

  void WriteFont(const gdi::Type3Fonts::Font& font, int object, std::size_t index) {
    double fontL = 0, fontB = 0, fontR = 0, fontT = 0;
    std::string charProcs, differences, widths, unicode;
    std::set<std::string> names;
    int mapped = 0;
    for (std::size_t code = 0; code < font.glyphs.size(); ++code) {
      const gdi::Type3Glyph g = gdi::MakeType3Glyph(*font.face, font.glyphs[code], font.bold, kGlyphDecimals);
      fontL = std::min(fontL, g.left), fontB = std::min(fontB, g.bottom);
      fontR = std::max(fontR, g.right), fontT = std::max(fontT, g.top);
      // d0, not d1: poppler draws d1 glyphs from a cache of bitmaps, visibly
      // bolder than the same outlines filled; the glyphs set no colour either way.
      std::string proc;
      AppendNumber(proc, g.advance, 1);
      proc += " 0 d0\n";
      if (g.inked) {
        proc += g.outline;
        if (font.bold) {
          AppendNumber(proc, gdi::Type3Fonts::kBoldStroke, 1);
          proc += " w 1 j B\n";
        } else {
          proc += "f\n";
        }
      }
      // Two glyphs may show one character: their procedures' names differ.
      std::string name = gdi::GlyphName(font.chars[code], font.glyphs[code]);
      if (!names.insert(name).second) names.insert(name += "_" + std::to_string(code));
      const int procObject = writer.NewObject();
      DeflatedObject(procObject, "", proc);
      charProcs += Name(name) + " " + std::to_string(procObject) + " 0 R\n";
      differences += Name(name);
      differences += code % 8 == 7 ? '\n' : ' ';
      AppendNumber(widths, g.advance, 1);
      widths += code % 16 == 15 ? '\n' : ' ';
      if (Extractable(font.chars[code])) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        unicode += '<';
        unicode += kHex[code >> 4];
        unicode += kHex[code & 15];
        unicode += "> <" + Utf16Hex(font.chars[code]) + ">\n";
        ++mapped;
      }
    }
    // Named as a subset of the face, so that a reader lists the face.
    std::string tag;
    for (std::size_t n = index, k = 0; k < 6; ++k, n /= 26) tag += char('A' + n % 26);
    const std::string& face = font.face->PostScriptName();
    std::string dict = "<</Type /Font /Subtype /Type3 /Name " + Name(font.name) + " /BaseFont /" + tag + "+" +
                       (face.empty() ? "Outlines" : face) + "\n/FontBBox [";
    for (double v : {fontL, fontB, fontR, fontT}) {
      AppendNumber(dict, v, 0);
      dict += ' ';
    }
    dict += "] /FontMatrix [0.001 0 0 0.001 0 0]\n/CharProcs <<\n" + charProcs + ">>\n";
    dict += "/Encoding <</Type /Encoding /Differences [0\n" + differences + "]>>\n";
    dict += "/FirstChar 0 /LastChar " + std::to_string(font.glyphs.size() - 1) + " /Widths [" + widths + "]\n";
    dict += "/Resources <<>>";
    if (mapped > 0) {
      const int toUnicode = writer.NewObject();
      std::string cmap =
          "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
          "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
          "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
      // At most 100 entries a block, as the CMap format asks.
      std::size_t at = 0;
      for (int left = mapped; left > 0; left -= 100) {
        const int block = std::min(left, 100);
        cmap += std::to_string(block) + " beginbfchar\n";
        for (int k = 0; k < block; ++k) {
          const std::size_t end = unicode.find('\n', at) + 1;
          cmap.append(unicode, at, end - at);
          at = end;
        }
        cmap += "endbfchar\n";
      }
      cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
      DeflatedObject(toUnicode, "", cmap);
      dict += " /ToUnicode " + std::to_string(toUnicode) + " 0 R";
    }
    writer.Object(object, dict + ">>");
  }

  // ---- The document ----------------------------------------------------------------------

  void WriteDocument() {
    if (clip.Active()) Restore();
    clip.Reset();
    std::string fonts;
    for (std::size_t index = 0; index < this->fonts.Made().size(); ++index) {
      const gdi::Type3Fonts::Font& font = this->fonts.Made()[index];
      const int object = FontObject(&font);
      WriteFont(font, object, index);
      fonts += Name(font.name) + " " + std::to_string(object) + " 0 R\n";
    }
    EndContent();
    std::string contentRefs;
    for (int object : contents) contentRefs += (contentRefs.empty() ? "" : " ") + std::to_string(object) + " 0 R";
    if (contents.size() > 1) contentRefs = "[" + contentRefs + "]";

    std::string resources = "<<";
    auto add = [&](const char* key, const std::string& entries) {
      if (!entries.empty()) resources += std::string(" /") + key + " <<\n" + entries + ">>";
    };
    add("ExtGState", extGStates);
    add("Pattern", patterns);
    add("XObject", xObjects);
    add("Shading", shadings);
    add("Font", fonts);
    resources += ">>";

    std::string box = "[0 0 ";
    AppendPoints(box, widthPt);
    box += ' ';
    AppendPoints(box, heightPt);
    box += ']';
    writer.Object(pageObject, "<</Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox " + box +
                                  " /Contents " + contentRefs + "\n/Resources " + resources + ">>");
    writer.Object(pages, "<</Type /Pages /Kids [" + std::to_string(pageObject) + " 0 R] /Count 1>>");
    writer.Object(catalog, "<</Type /Catalog /Pages " + std::to_string(pages) + " 0 R>>");
    writer.Object(info, "<</Creator (Lorvane) /Producer (Lorvane)>>");
    writer.Finish(catalog, info);
  }
};

PdfDevice::PdfDevice(const PdfPage& page, vcl::TStream& out) : impl_(std::make_unique<Impl>(page, out)) {
  Impl& m = *impl_;
  m.page.deviceDpi = std::max(1, page.deviceDpi);
  m.page.widthMm = PageSideMm(page.widthMm);
  m.page.heightMm = PageSideMm(page.heightMm);
  m.deviceWidth = PageDeviceUnits(m.page.widthMm, m.page.deviceDpi);
  m.deviceHeight = PageDeviceUnits(m.page.heightMm, m.page.deviceDpi);
  m.widthPt = m.page.widthMm / kMmPerInch * kPointsPerInch;
  m.heightPt = m.page.heightMm / kMmPerInch * kPointsPerInch;
  const double scale = kPointsPerInch / m.page.deviceDpi;
  m.deviceToPage = Matrix{scale, 0, 0, -scale, 0, m.heightPt};
  // Device units, y down from the top-left corner, for the whole page.
  gdi::AppendCoefficient(m.body, scale);
  m.body += " 0 0 ";
  gdi::AppendCoefficient(m.body, -scale);
  m.body += " 0 ";
  AppendPoints(m.body, m.heightPt);  // the height's fraction kept
  m.body += " cm\n";
}

PdfDevice::~PdfDevice() = default;

int PdfDevice::DeviceWidth() const { return impl_->deviceWidth; }
int PdfDevice::DeviceHeight() const { return impl_->deviceHeight; }

void PdfDevice::Finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  m.WriteDocument();
}

void PdfDevice::FillPath(const Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                         int /*rop2: resolved by the renderer*/) {
  if (!path.Empty()) impl_->FillPieces(gdi::OnePiece(path), fillMode, fill, clip);
}

void PdfDevice::StrokePath(const Path& path, const gdi::Stroke& stroke, const gdi::Region* clip,
                           int /*rop2: resolved by the renderer*/) {
  if (!path.Empty()) impl_->StrokePieces(gdi::OnePiece(path), stroke, clip);
}

void PdfDevice::FillStrokePath(const Path& path, int fillMode, const gdi::Fill& fill, const gdi::Stroke& stroke,
                               const gdi::Region* clip, int /*rop2: resolved by the renderer*/) {
  if (!path.Empty()) impl_->FillStrokePieces(gdi::OnePiece(path), fillMode, fill, stroke, clip);
}

void PdfDevice::DrawPathPieces(const gdi::PathPieces& path, int fillMode, const gdi::Fill* fill,
                               const gdi::Stroke* stroke, const gdi::Region* clip,
                               int /*rop2: resolved by the renderer*/) {
  if (fill && stroke)
    impl_->FillStrokePieces(path, fillMode, *fill, *stroke, clip);
  else if (fill)
    impl_->FillPieces(path, fillMode, *fill, clip);
  else if (stroke)
    impl_->StrokePieces(path, *stroke, clip);
}

void PdfDevice::DrawImage(const gdi::Image& image, const Matrix& imageToDevice, const gdi::Region* clip) {
  if (image.pixels.size() < std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0))) return;
  DrawImageRows(gdi::PixelRows(image), imageToDevice, clip);
}

void PdfDevice::DrawImageRows(const gdi::ImageRows& rows, const Matrix& imageToDevice, const gdi::Region* clip) {
  Impl& m = *impl_;
  if (rows.width <= 0 || rows.height <= 0 || !Usable(imageToDevice) || !m.Begin(clip)) return;
  // GDI stretches by repeating pixels; an image drawn smaller than its
  // pixels on the page's points is filtered rather than sampled.
  const double pixelPoints = std::hypot(imageToDevice.m11, imageToDevice.m12) * kPointsPerInch / m.page.deviceDpi;
  const int object = m.WriteImage(rows, pixelPoints < 1);
  if (object == 0) return;
  const std::string name = m.NewName("I");
  m.xObjects += Name(name) + " " + std::to_string(object) + " 0 R\n";
  m.Save();
  // The image's unit square, top row first, onto its pixel grid, then the device.
  const Matrix grid{double(rows.width), 0, 0, -double(rows.height), 0, double(rows.height)};
  AppendMatrix(m.body, grid.Then(imageToDevice));
  m.body += Name(name) + " Do\n";
  m.Restore();
}

void PdfDevice::DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) {
  Impl& m = *impl_;
  const std::size_t count = std::min(run.glyphs.size(), run.origins.size());
  if (!run.face || count == 0 || run.alpha == 0) return;
  const int upem = run.face->UnitsPerEm() > 0 ? run.face->UnitsPerEm() : 1000;
  Matrix em = run.fontToDevice;
  em.m11 *= upem, em.m12 *= upem, em.m21 *= upem, em.m22 *= upem;
  em.dx = em.dy = 0;
  Matrix toText;
  if (!Usable(em) || !em.Invert(toText) || !m.Begin(clip)) return;
  m.SetFillColor(run.color);
  if (run.synthesizeBold) m.SetStrokeColor(run.color);  // the glyphs' stroke takes the stroke colour
  m.SetOpacity(run.alpha, run.synthesizeBold ? std::optional<std::uint8_t>(run.alpha) : std::nullopt);
  const std::vector<char32_t> chars = gdi::CharactersOfGlyphs(run.text, run.glyphs.size());
  const double toGlyphUnits = gdi::Type3Fonts::kEm / upem;

  std::string& body = m.body;
  body += "BT\n";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count;) {
    auto [font, firstCode] = m.fonts.Code(run.face, run.synthesizeBold, run.glyphs[i], chars[i]);
    std::vector<int> codes{firstCode};
    std::size_t end = i + 1;
    for (; end < count; ++end) {
      auto [next, code] = m.fonts.Code(run.face, run.synthesizeBold, run.glyphs[end], chars[end]);
      if (next != font) break;
      codes.push_back(code);
    }
    m.FontObject(font);
    body += Name(font->name) + " 1 Tf ";
    Matrix start = em;
    start.dx = run.origins[i].x, start.dy = run.origins[i].y;
    gdi::AppendMatrixNumbers(body, start);
    body += " Tm\n";
    // The steps between origins in text space: along the baseline, a run is
    // one string with the differences from the advances as adjustments.
    std::vector<PointF> steps;
    bool alongBaseline = true;
    for (std::size_t k = i; k + 1 < end; ++k) {
      const PointF d{run.origins[k + 1].x - run.origins[k].x, run.origins[k + 1].y - run.origins[k].y};
      steps.push_back(toText.MapVector(d));
      alongBaseline = alongBaseline && std::fabs(steps.back().y) < 1e-4;
    }
    if (alongBaseline) {
      body += "[<";
      for (std::size_t k = 0; k < codes.size(); ++k) {
        body += kHex[codes[k] >> 4];
        body += kHex[codes[k] & 15];
        if (k + 1 == codes.size()) break;
        const double advance = std::round(run.face->Advance(run.glyphs[i + k]) * toGlyphUnits * 10) / 10;
        const double adjust = advance - steps[k].x * gdi::Type3Fonts::kEm;
        if (std::fabs(adjust) >= 0.05) {
          body += "> ";
          AppendNumber(body, adjust, 1);
          body += " <";
        }
      }
      body += ">] TJ\n";
    } else {
      for (std::size_t k = 0; k < codes.size(); ++k) {
        body += '<';
        body += kHex[codes[k] >> 4];
        body += kHex[codes[k] & 15];
        body += "> Tj";
        if (k + 1 < codes.size()) {
          body += ' ';
          gdi::AppendNumber(body, steps[k].x, 3);
          body += ' ';
          gdi::AppendNumber(body, steps[k].y, 3);
          body += " Td";
        }
        body += '\n';
      }
    }
    i = end;
  }
  body += "ET\n";
}

void PdfDevice::FillShading(const gdi::Shading& shading, const gdi::Region* clip) {
  Impl& m = *impl_;
  if (shading.vertices.empty() || !m.Begin(clip)) return;
  auto component = [](double c) { return std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0; };
  auto coordinate = [](double v) {
    return std::isfinite(v) ? std::clamp(v, -gdi::kMaxPageCoordinate, gdi::kMaxPageCoordinate) : 0.0;
  };
  auto appendColor = [&](std::string& s, const gdi::ShadingVertex& v) {
    s += '[';
    for (double c : {v.r, v.g, v.b}) {
      AppendNumber(s, component(c), 3);
      s += ' ';
    }
    s += ']';
  };
  if (shading.kind == gdi::Shading::kTriangles) {
    const std::size_t vertices = shading.vertices.size() / 3 * 3;
    if (vertices == 0) return;
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (std::size_t v = 0; v < vertices; ++v) {
      const PointF p = shading.vertices[v].p;
      l = std::min(l, coordinate(p.x)), r = std::max(r, coordinate(p.x));
      t = std::min(t, coordinate(p.y)), b = std::max(b, coordinate(p.y));
    }
    // The box on the grid its numbers are written to, so that the data
    // decode to what was encoded.
    l = std::floor(l * 100) / 100, t = std::floor(t * 100) / 100;
    r = std::max(std::ceil(r * 100) / 100, l + 1), b = std::max(std::ceil(b * 100) / 100, t + 1);
    // Flag, x and y in 32 bits over the triangles' box, then r g b in 8 bits.
    std::string data;
    data.reserve(vertices * 12);
    auto put32 = [&](double v, double lo, double hi) {
      const auto n = std::uint32_t(std::llround(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 4294967295.0));
      for (int shift = 24; shift >= 0; shift -= 8) data += char((n >> shift) & 0xFF);
    };
    for (std::size_t v = 0; v < vertices; ++v) {
      const gdi::ShadingVertex& sv = shading.vertices[v];
      data += '\0';
      put32(coordinate(sv.p.x), l, r);
      put32(coordinate(sv.p.y), t, b);
      for (double c : {sv.r, sv.g, sv.b}) data += char(std::lround(component(c) * 255));
    }
    std::string dict = "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 32 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [";
    for (double v : {l, r, t, b}) {
      AppendNumber(dict, v);
      dict += ' ';
    }
    dict += "0 1 0 1 0 1]";
    const int object = m.writer.NewObject();
    m.DeflatedObject(object, dict, data);
    const std::string name = m.NewName("S");
    m.shadings += Name(name) + " " + std::to_string(object) + " 0 R\n";
    m.body += Name(name) + " sh\n";
    return;
  }
  const bool horizontal = shading.kind == gdi::Shading::kAxialH;
  for (std::size_t v = 0; v + 1 < shading.vertices.size(); v += 2) {
    const gdi::ShadingVertex &a = shading.vertices[v], &b = shading.vertices[v + 1];
    const double l = coordinate(std::min(a.p.x, b.p.x)), r = coordinate(std::max(a.p.x, b.p.x));
    const double t = coordinate(std::min(a.p.y, b.p.y)), btm = coordinate(std::max(a.p.y, b.p.y));
    if (!(r > l) || !(btm > t)) continue;
    std::string dict = "<</ShadingType 2 /ColorSpace /DeviceRGB /Coords [";
    if (horizontal) {
      AppendNumber(dict, coordinate(a.p.x));
      dict += " 0 ";
      AppendNumber(dict, coordinate(b.p.x));
      dict += " 0";
    } else {
      dict += "0 ";
      AppendNumber(dict, coordinate(a.p.y));
      dict += " 0 ";
      AppendNumber(dict, coordinate(b.p.y));
    }
    dict += "] /Extend [true true]\n/Function <</FunctionType 2 /Domain [0 1] /N 1 /C0 ";
    appendColor(dict, a);
    dict += " /C1 ";
    appendColor(dict, b);
    dict += ">> >>";
    const int object = m.writer.NewObject();
    m.writer.Object(object, dict);
    const std::string name = m.NewName("S");
    m.shadings += Name(name) + " " + std::to_string(object) + " 0 R\n";
    m.Save();
    for (double x : {l, t, r - l, btm - t}) {
      AppendNumber(m.body, x);
      m.body += ' ';
    }
    m.body += "re W n " + Name(name) + " sh\n";
    m.Restore();
  }
}

}  // namespace devices
