/*
 * Draws a page of paths, strokes, images, glyph runs and shadings through cairo and sends the
 * result to a stream as SVG or PNG. The constructor makes the surface and scales the context so
 * that callers work in device units; drawing calls first pass their geometry through checks, then
 * through Begin, which applies the clip. Numbers are checked beforehand because a cairo context
 * that has once failed stays failed and ignores later drawing. Finish must come last: it ends the
 * context, completes the output and throws whatever error was held back, including one raised by
 * the stream inside cairo's write callback.
 */
#include "devices/cairo_device.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "devices/cairo_library.h"
#include "devices/page_size.h"
#include "platform/gdi/render/hatch_cells.h"
#include "platform/gdi/render/page_text.h"

namespace devices {
namespace {

using gdi::Matrix;
using gdi::Path;
using gdi::PointF;

// cairo keeps coordinates in 24.8 fixed point: larger ones would wrap.
constexpr double kMaxCoordinate = 1e6;
// cairo's image surfaces hold at most this many pixels a side.
constexpr int kMaxImageSide = 32767;

// An infinite value becomes 0 like a NaN, not the nearest limit: 2e6 gives 1e6, but infinity gives
// 0. The finite test comes first because std::clamp would let a NaN through.
double Coordinate(double v) { return std::isfinite(v) ? std::clamp(v, -kMaxCoordinate, kMaxCoordinate) : 0; }

// A matrix cairo accepts: finite and invertible. cairo puts a context that
// is given any other into an error state for good.
bool Usable(const Matrix& m) {
  for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy})
    if (!std::isfinite(v)) return false;
  // Nearly flat matrices are refused too, since their inverse would be huge: a uniform scale of
  // 1e-7 has determinant 1e-14 and fails.
  return std::fabs(m.Determinant()) > 1e-12;
}

// Clamps the translation but passes the other four values as they are, so callers test the matrix
// with Usable first.
cairo_matrix_t ToCairo(const Matrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, Coordinate(m.dx), Coordinate(m.dy));
  return c;
}

void SetColor(cairo_t* cr, COLORREF c, std::uint8_t alpha) {
  cairo_set_source_rgba(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0, alpha / 255.0);
}

// Tells AddPath whether closes matter: a stroke needs them to get a join at the start point
// instead of two caps, while a fill closes its figures by itself.
enum class PathUse { kFill, kStroke };

// The path in device units, times `scale`.
void AddPath(cairo_t* cr, const Path& path, double scale, PathUse use) {
  // Adds to the context's current path without clearing it, so callers start with cairo_new_path;
  // FillOutlines relies on this to gather many glyphs in one path. Points are clamped before they
  // are scaled.
  const auto& pts = path.points();
  const auto& verbs = path.verbs();
  // A fill closes its figures itself (a path goes on after a close only
  // with a move), and cairo would write each close and a move back; but it
  // writes a closed figure of four corners as a rectangle when it is one.
  const bool fourCorners = verbs.size() == 5 && verbs[0] == Path::kMove && verbs[1] == Path::kLine &&
                           verbs[2] == Path::kLine && verbs[3] == Path::kLine && verbs[4] == Path::kClose;
  const bool closes = use == PathUse::kStroke || fourCorners;
  std::size_t pi = 0;
  bool open = false;
  for (Path::Verb v : verbs) {
    const std::size_t count = std::size_t(Path::PointsOf(v));
    // When the verbs ask for more points than there are, the walk ends and the part already added
    // stays.
    if (pi + count > pts.size()) break;
    if (v == Path::kClose) {
      if (open && closes) cairo_close_path(cr);
      continue;
    }
    const PointF* p = &pts[pi];
    auto x = [&](int k) { return Coordinate(p[k].x) * scale; };
    auto y = [&](int k) { return Coordinate(p[k].y) * scale; };
    if (v == Path::kMove) {
      cairo_move_to(cr, x(0), y(0));
    } else {
      // A figure must begin with a move; start one where it does not.
      if (!open) cairo_move_to(cr, x(0), y(0));
      // Where the move was missing, the first point has just served as the start, so a line here
      // has no length and a curve starts at its own first control point.
      if (v == Path::kLine)
        cairo_line_to(cr, x(0), y(0));
      else
        cairo_curve_to(cr, x(0), y(0), x(1), y(1), x(2), y(2));
    }
    pi += count;
    open = true;
  }
}

// Any mode other than WINDING counts as even-odd.
cairo_fill_rule_t FillRule(int fillMode) {
  return fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

// The characters of a run as UTF-8 that cairo accepts, and for each
// character its bytes: what cairo's clusters are made of. Unpaired
// surrogates, control characters and non-characters read as U+FFFD.
struct Utf8Text {
  std::string bytes;
  // One entry for each character in `bytes`; the entries add up to bytes.size(), as cairo requires
  // of cluster lengths.
  std::vector<int> charBytes;
};
// Bad characters are replaced, not dropped, so that the character count can still match the glyph
// count in DrawGlyphs. A surrogate pair becomes one character, and its second half is skipped by
// the ++i: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four bytes F0
// 9F 98 80.
Utf8Text ToUtf8(const std::u16string& text) {
  Utf8Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    // The mask test catches the last two code points of each plane, such as FFFE, FFFF and 1FFFE.
    // Tabs and line breaks fall below 0x20 and are replaced as well.
    const bool valid = c >= 0x20 && !(c >= 0xD800 && c < 0xE000) && !(c >= 0xFDD0 && c <= 0xFDEF) &&
                       (c & 0xFFFE) != 0xFFFE && c != 0x7F;
    if (!valid) c = 0xFFFD;
    const std::size_t before = out.bytes.size();
    if (c < 0x80) {
      out.bytes += char(c);
    } else if (c < 0x800) {
      // For example E9 is split into 3 and 0x29 and becomes C3 A9.
      out.bytes += char(0xC0 | (c >> 6));
      out.bytes += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out.bytes += char(0xE0 | (c >> 12));
      out.bytes += char(0x80 | ((c >> 6) & 0x3F));
      out.bytes += char(0x80 | (c & 0x3F));
    } else {
      out.bytes += char(0xF0 | (c >> 18));
      out.bytes += char(0x80 | ((c >> 12) & 0x3F));
      out.bytes += char(0x80 | ((c >> 6) & 0x3F));
      out.bytes += char(0x80 | (c & 0x3F));
    }
    out.charBytes.push_back(int(out.bytes.size() - before));
  }
  return out;
}

// cairo objects are reference counted, so these deleters give up one reference: a pattern still
// set as a context's source outlives its PatternPtr.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct FontFaceDeleter {
  void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;
using FontFacePtr = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;

// An image surface of the pixels: premultiplied when they carry alpha.
SurfacePtr ImageSurface(const gdi::Image& image) {
  // Returns null when cairo cannot make the surface. The caller must have checked that `pixels`
  // holds width times height entries, as the rows are read without a further test.
  const bool alpha = image.hasAlpha;
  SurfacePtr s(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.width, image.height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  // cairo chooses the stride, which may exceed width * 4, so rows are addressed and copied one at
  // a time.
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    const std::uint32_t* src = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
    if (!alpha) {
      // RGB24 ignores the top byte of a pixel, so whatever the source has there does no harm.
      std::memcpy(row, src, std::size_t(image.width) * 4);
      continue;
    }
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = src[x], a = p >> 24;
      // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. With alpha 255 a colour comes out unchanged.
      auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre((p >> 16) & 0xFF) << 16) | (pre((p >> 8) & 0xFF) << 8) | pre(p & 0xFF);
    }
  }
  // Needed after writing to the pixels directly, or cairo may go on using what it had cached; it
  // pairs with the flush above.
  cairo_surface_mark_dirty(s.get());
  return s;
}

}  // namespace

// The address of this object is handed to cairo as the closure of Write, so it must not move while
// the surface lives; the device holds it by unique_ptr.
struct CairoDevice::Impl {
  CairoFormat format;
  CairoPage page;
  vcl::TStream& out;
  // The first exception from `out`, held until Finish can throw it.
  std::exception_ptr writeError;
  // Declared after `out` and `writeError` so that it is destroyed before them: destroying an
  // unfinished SVG surface can still call Write, which uses both.
  SurfacePtr surface;
  cairo_t* cr = nullptr;
  int deviceWidth = 1, deviceHeight = 1;
  double surfaceScale = 1;  // surface units per device unit
  bool finished = false;

  // The clip in force, as the renderer last gave it.
  gdi::ClipInForce clipInForce;

  // Patterns and faces made once per document, so that an SVG holds each once.
  std::map<std::tuple<int, COLORREF, std::uint8_t, bool, COLORREF>, SurfacePtr> hatches;
  // The shared_ptr beside the surface keeps the image alive, so its address cannot be reused by a
  // different image while it is a key here.
  std::map<const gdi::Image*, std::pair<std::shared_ptr<const gdi::Image>, SurfacePtr>> tiles;
  struct Face {
    std::shared_ptr<const gdi::FontFace> owner;  // keeps the key's address valid
    FontFacePtr face;                            // null: cairo cannot load it
  };
  // Bold is part of the key because the emboldening is set on the cairo face itself, so plain and
  // bold runs cannot share one.
  std::map<std::pair<const gdi::FontFace*, bool>, Face> faces;

  Impl(CairoFormat f, const CairoPage& p, vcl::TStream& o) : format(f), page(p), out(o) {}
  ~Impl() {
    if (cr) cairo_destroy(cr);
  }

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Impl*>(closure);
    // After one failure nothing more reaches the stream, so no later data can follow a gap.
    if (self->writeError) return CAIRO_STATUS_WRITE_ERROR;
    try {
      self->out.Write(data, std::int64_t(length));
      return CAIRO_STATUS_SUCCESS;
    } catch (...) {
      // No exception may cross cairo's C frames: kept for Finish.
      self->writeError = std::current_exception();
      return CAIRO_STATUS_WRITE_ERROR;
    }
  }

  // False after Finish, which sets `cr` to null, and false for good once the context has failed.
  bool Ready() const { return cr && !finished && cairo_status(cr) == CAIRO_STATUS_SUCCESS; }

  // Sets the clip; false when nothing would be visible.
  bool Begin(const gdi::Region* clip) {
    // A null clip means no clipping, whereas an empty region means that nothing shows. Call this
    // before changing the context's matrix, as the rectangles are in device units.
    if (!Ready() || (clip && clip->Empty())) return false;
    // A false result leaves cairo's clip as it stands. That holds only while no other code changes
    // the clip, so drawing methods must leave it alone.
    if (!clipInForce.Change(clip)) return true;
    // cairo_clip can only shrink the clip in force, so the old one is dropped before the new one
    // is set.
    cairo_reset_clip(cr);
    if (clip) {
      cairo_new_path(cr);
      for (const RECTL& r : clipInForce.Rects())
        cairo_rectangle(cr, Coordinate(r.left), Coordinate(r.top), double(r.right) - r.left, double(r.bottom) - r.top);
      // Winding keeps places where rectangles overlap inside the clip; the even-odd rule, possibly
      // left over from an earlier fill, would cut holes there.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
    }
    return true;
  }

  // Sets a repeating pattern of `surface`'s pixel grid mapped by `toDevice`.
  bool SetPatternSource(cairo_surface_t* s, const Matrix& toDevice, cairo_filter_t filter) {
    // cairo's pattern matrix goes from user space to the pattern, so the inverse is passed: with
    // cells drawn at twice their size, device x 16 reads pattern x 8. The inverse is tested as
    // well because a huge scale, such as 1e7, inverts to a nearly flat matrix. On false the source
    // is unchanged and the caller must not fill.
    Matrix inverse;
    if (!Usable(toDevice) || !toDevice.Invert(inverse) || !Usable(inverse)) return false;
    PatternPtr p(cairo_pattern_create_for_surface(s));
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p.get(), filter);
    const cairo_matrix_t m = ToCairo(inverse);
    cairo_pattern_set_matrix(p.get(), &m);
    cairo_set_source(cr, p.get());
    return true;
  }

  // One cell of a hatch as GDI sets its pixels, in vector form.
  cairo_surface_t* Hatch(const gdi::Fill& fill) {
    const int kind = gdi::HatchStyleIn(fill.hatch);
    // The background is zeroed when it is not painted, so that hatches differing just in an unused
    // background share one cell. Alpha is in the key because it is drawn into the cell.
    const COLORREF background = fill.opaqueBackground ? fill.background & 0xFFFFFF : 0;
    auto key = std::tuple{kind, fill.color & 0xFFFFFF, fill.alpha, fill.opaqueBackground, background};
    auto it = hatches.find(key);
    if (it != hatches.end()) return it->second.get();
    const cairo_rectangle_t extents{0, 0, gdi::kHatchCell, gdi::kHatchCell};
    SurfacePtr cell(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
    cairo_t* c = cairo_create(cell.get());
    if (fill.opaqueBackground) {
      SetColor(c, background, fill.alpha);
      cairo_paint(c);
    }
    SetColor(c, fill.color, fill.alpha);
    cairo_set_line_width(c, gdi::kHatchLineWidth);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
    const gdi::HatchCell lines = gdi::HatchCellOf(kind);
    for (const gdi::HatchBand& b : lines.bands) cairo_rectangle(c, b.x, b.y, b.width, b.height);
    // The fill also empties the path, so the stroke below takes the diagonals alone. Bands go in
    // one fill and diagonals in one stroke, so lines crossing within either group are not painted
    // twice when translucent.
    cairo_fill(c);
    for (const gdi::HatchSegment& d : lines.diagonals) {
      cairo_move_to(c, d.x0, d.y0);
      cairo_line_to(c, d.x1, d.y1);
    }
    cairo_stroke(c);
    cairo_destroy(c);
    return hatches.emplace(key, std::move(cell)).first->second.get();
  }

  // Makes the surface on first use and returns a pointer that the map owns. FillPath checks the
  // tile's size and pixel count beforehand. A failure is not stored, so the next call tries again.
  cairo_surface_t* Tile(const std::shared_ptr<const gdi::Image>& tile) {
    auto it = tiles.find(tile.get());
    if (it != tiles.end()) return it->second.second.get();
    gdi::Image opaque = *tile;
    opaque.hasAlpha = false;  // the renderer resolved the tile's colours
    SurfacePtr s = ImageSurface(opaque);
    if (!s) return nullptr;
    return tiles.emplace(tile.get(), std::pair{tile, std::move(s)}).first->second.second.get();
  }

  cairo_font_face_t* FontFace(const std::shared_ptr<const gdi::FontFace>& face, bool bold) {
    // The entry is made before loading is tried, so a failure stays behind as a null face and is
    // not tried again. The owner is set for failures too, since the key's address must remain
    // valid for them as well.
    auto [it, isNew] = faces.try_emplace({face.get(), bold});
    Face& f = it->second;
    if (!isNew) return f.face.get();
    f.owner = face;
    if (face->FilePath().empty()) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face->FilePath().c_str()));
    FcPatternAddInteger(pattern, FC_INDEX, face->FaceIndex());
    // Outlines as designed: glyphs are placed one by one, never hinted.
    FcPatternAddBool(pattern, FC_HINTING, FcFalse);
    FcPatternAddBool(pattern, FC_EMBEDDED_BITMAP, FcFalse);
    FontFacePtr made(cairo_ft_font_face_create_for_pattern(pattern));
    FcPatternDestroy(pattern);
    if (cairo_font_face_status(made.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    if (bold) cairo_ft_font_face_set_synthesize(made.get(), CAIRO_FT_SYNTHESIZE_BOLD);
    f.face = std::move(made);
    return f.face.get();
  }

  // A run whose face cairo cannot use, filled as outlines (no text then).
  void FillOutlines(const gdi::GlyphRun& run, std::size_t count) {
    // Gathers the whole run in one path, so overlapping translucent glyphs are painted once. The
    // translation of fontToDevice is replaced by the glyph's own origin.
    cairo_new_path(cr);
    for (std::size_t i = 0; i < count; ++i) {
      Path outline = run.face->Outline(run.glyphs[i]);
      Matrix m = run.fontToDevice;
      m.dx = run.origins[i].x, m.dy = run.origins[i].y;
      outline.Transform(m);
      AddPath(cr, outline, 1, run.synthesizeBold ? PathUse::kStroke : PathUse::kFill);  // bold strokes it too
    }
    SetColor(cr, run.color, run.alpha);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (!run.synthesizeBold) {
      cairo_fill(cr);
      return;
    }
    // Keeps the path, which a plain cairo_fill would clear before the stroke.
    cairo_fill_preserve(cr);
    // The emboldening of the PostScript driver: a stroke of 1/32 em.
    const double em = std::sqrt(std::fabs(run.fontToDevice.Determinant())) * run.face->UnitsPerEm();
    cairo_set_line_width(cr, em / 32);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
};

CairoDevice::CairoDevice(CairoFormat format, const CairoPage& page, vcl::TStream& out)
    : impl_(std::make_unique<Impl>(format, page, out)) {
  Impl& m = *impl_;
  // Both resolutions are raised to at least 1 because deviceDpi is a divisor in the scale below.
  m.page.deviceDpi = std::max(1, page.deviceDpi);
  m.page.pngDpi = std::max(1, page.pngDpi);
  m.page.widthMm = PageSideMm(page.widthMm);
  m.page.heightMm = PageSideMm(page.heightMm);
  const double widthIn = m.page.widthMm / kMmPerInch, heightIn = m.page.heightMm / kMmPerInch;
  m.deviceWidth = PageDeviceUnits(m.page.widthMm, m.page.deviceDpi);
  m.deviceHeight = PageDeviceUnits(m.page.heightMm, m.page.deviceDpi);

  double& scale = m.surfaceScale;
  switch (format) {
    case CairoFormat::kSvg:
      // Surface units are millimetres: the viewBox gives the physical size.
      m.surface.reset(cairo_svg_surface_create_for_stream(&Impl::Write, &m, m.page.widthMm, m.page.heightMm));
      cairo_svg_surface_set_document_unit(m.surface.get(), CAIRO_SVG_UNIT_MM);
      // At 600 device dpi one device unit is 25.4 / 600, about 0.042 mm.
      scale = kMmPerInch / m.page.deviceDpi;
      break;
    case CairoFormat::kPng: {
      // The small subtraction keeps a rounding error from adding a pixel: a side computed as
      // 2100.0000000001 stays 2100 instead of becoming 2101.
      const double w = std::ceil(widthIn * m.page.pngDpi - 1e-6), h = std::ceil(heightIn * m.page.pngDpi - 1e-6);
      if (w > kMaxImageSide || h > kMaxImageSide)
        throw CairoError("the picture is too large for a PNG at " + std::to_string(m.page.pngDpi) +
                               " dpi (" + vcl::FormatFloat("0", w) + " x " + vcl::FormatFloat("0", h) +
                               " pixels; cairo makes at most " + std::to_string(kMaxImageSide) + " a side)");
      m.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, int(w)), std::max(1, int(h))));
      // A 300 dpi picture of a 600 dpi device has scale 0.5, so two device units make one pixel.
      scale = double(m.page.pngDpi) / m.page.deviceDpi;
      break;
    }
  }
  // cairo reports failure through a surface in an error state, not a null pointer, so the status
  // must be asked for.
  if (cairo_surface_status(m.surface.get()) != CAIRO_STATUS_SUCCESS)
    throw CairoError(std::string("cairo cannot make the page: ") +
                           cairo_status_to_string(cairo_surface_status(m.surface.get())));
  m.cr = cairo_create(m.surface.get());
  // This is the base matrix that the drawing methods count on; those that change it do so between
  // cairo_save and cairo_restore.
  cairo_scale(m.cr, scale, scale);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(m.cr, options);
  cairo_font_options_destroy(options);
}

CairoDevice::~CairoDevice() = default;

int CairoDevice::DeviceWidth() const { return impl_->deviceWidth; }
int CairoDevice::DeviceHeight() const { return impl_->deviceHeight; }

void CairoDevice::Finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  // Set before anything can throw, so a second call after a failure returns quietly and writes
  // nothing.
  m.finished = true;
  // The status must be read before the context is destroyed. If drawing failed, no PNG is written.
  cairo_status_t status = cairo_status(m.cr);
  cairo_destroy(m.cr);
  m.cr = nullptr;
  if (status == CAIRO_STATUS_SUCCESS) {
    if (m.format == CairoFormat::kPng) status = cairo_surface_write_to_png_stream(m.surface.get(), &Impl::Write, &m);
    // An SVG is completed here, through Write, so its write errors appear in the surface status
    // only after this call.
    cairo_surface_finish(m.surface.get());
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(m.surface.get());
  }
  // The stream's own exception goes first, as cairo's status would say merely that writing failed.
  if (m.writeError) std::rethrow_exception(m.writeError);
  if (status != CAIRO_STATUS_SUCCESS) throw CairoError(std::string("cairo: ") + cairo_status_to_string(status));
}

void CairoDevice::FillPath(const Path& path, int fillMode, const gdi::Fill& fill, const gdi::Region* clip,
                           int /*rop2: resolved by the renderer*/) {
  Impl& m = *impl_;
  if (path.Empty() || !m.Begin(clip)) return;
  switch (fill.kind) {
    case gdi::Fill::kSolid:
      SetColor(m.cr, fill.color, fill.alpha);
      break;
    case gdi::Fill::kHatch:
      if (!m.SetPatternSource(m.Hatch(fill), fill.patternToDevice, CAIRO_FILTER_GOOD)) return;
      break;
    case gdi::Fill::kPattern: {
      if (!fill.pattern) return;
      const gdi::Image& tile = *fill.pattern;
      // Negative sides are taken as 0, since converting them to size_t would give an enormous
      // count.
      const std::size_t count = std::size_t(std::max(tile.width, 0)) * std::size_t(std::max(tile.height, 0));
      if (count == 0 || tile.pixels.size() < count || tile.width > kMaxImageSide || tile.height > kMaxImageSide) return;
      cairo_surface_t* s = m.Tile(fill.pattern);
      if (!s || !m.SetPatternSource(s, fill.patternToDevice, CAIRO_FILTER_NEAREST)) return;
      break;
    }
  }
  cairo_new_path(m.cr);
  AddPath(m.cr, path, 1, PathUse::kFill);
  cairo_set_fill_rule(m.cr, FillRule(fillMode));
  cairo_fill(m.cr);
}

void CairoDevice::StrokePath(const Path& path, const gdi::Stroke& stroke, const gdi::Region* clip,
                             int /*rop2: resolved by the renderer*/) {
  Impl& m = *impl_;
  if (path.Empty() || !m.Begin(clip)) return;
  // Written as a negation so that a NaN width counts as cosmetic too; an infinite width is refused
  // below.
  const bool cosmetic = !(stroke.width > 0);
  Matrix pen = cosmetic ? Matrix{} : stroke.penToDevice;
  // Only the pen's shape matters, so where its matrix would move it is dropped.
  pen.dx = pen.dy = 0;
  if (!Usable(pen) || !(cosmetic || std::isfinite(stroke.width))) return;

  // A round pen (cosmetic, or one whose shape on the page is a circle) is
  // stroked in the surface's own units: cairo wraps a stroke in any other
  // space in q, cm and Q, six numbers more than a short line has.
  const std::optional<double> round = cosmetic ? 1.0 : gdi::RoundPenScale(pen, stroke.width);
  // Turns pen lengths into the units the stroke is made in. A round pen of width 10 with scale 2
  // on a surface of scale 0.5 gives 10 * 2 * 0.5 = 10 surface units. Otherwise the pen matrix does
  // the scaling and the factor is 1.
  const double penToUser = round ? *round * m.surfaceScale : 1;

  std::vector<double> dashes;
  double dashTotal = 0;
  for (double d : stroke.dashes) {
    // cairo puts the context into an error state for a negative dash or for dashes that are all
    // zero, so bad lengths become 0 and the sum is tested afterwards.
    dashes.push_back(std::isfinite(d) ? std::max(0.0, d) * penToUser : 0);
    dashTotal += dashes.back();
  }
  if (!(dashTotal > 0) || !std::isfinite(dashTotal)) dashes.clear();  // an all-zero pattern is no pattern

  cairo_save(m.cr);
  cairo_new_path(m.cr);
  if (round) {
    // This removes the base scale too, so the path is multiplied by surfaceScale instead.
    cairo_identity_matrix(m.cr);
    AddPath(m.cr, path, m.surfaceScale, PathUse::kStroke);
  } else {
    // The path is fixed in device space; the pen space set after it gives
    // the stroke the pen's shape, whatever the pen's transform.
    AddPath(m.cr, path, 1, PathUse::kStroke);
    const cairo_matrix_t penMatrix = ToCairo(pen);
    cairo_transform(m.cr, &penMatrix);
  }
  cairo_set_line_width(m.cr, (cosmetic ? gdi::CosmeticPenWidth(m.page.deviceDpi) : stroke.width) * penToUser);
  const int cap = stroke.cap & PS_ENDCAP_MASK, join = stroke.join & PS_JOIN_MASK;
  cairo_set_line_cap(m.cr, cap == PS_ENDCAP_FLAT     ? CAIRO_LINE_CAP_BUTT
                           : cap == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(m.cr, join == PS_JOIN_MITER   ? CAIRO_LINE_JOIN_MITER
                            : join == PS_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_ROUND);
  // A limit below 1 is raised to 1, and one that is not finite becomes 10.
  cairo_set_miter_limit(m.cr, std::max(1.0, std::isfinite(stroke.miterLimit) ? stroke.miterLimit : 10.0));
  if (!dashes.empty())
    cairo_set_dash(m.cr, dashes.data(), int(dashes.size()),
                   std::isfinite(stroke.dashOffset) ? stroke.dashOffset * penToUser : 0);
  SetColor(m.cr, stroke.color, stroke.alpha);
  cairo_stroke(m.cr);
  cairo_restore(m.cr);
}

void CairoDevice::DrawImage(const gdi::Image& image, const Matrix& imageToDevice, const gdi::Region* clip) {
  Impl& m = *impl_;
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxImageSide || image.height > kMaxImageSide) return;
  if (image.pixels.size() < std::size_t(image.width) * std::size_t(image.height)) return;
  if (!Usable(imageToDevice) || !m.Begin(clip)) return;
  SurfacePtr s = ImageSurface(image);
  if (!s) return;
  cairo_save(m.cr);
  const cairo_matrix_t toDevice = ToCairo(imageToDevice);
  cairo_transform(m.cr, &toDevice);
  // GDI stretches by repeating pixels; an image drawn smaller than its
  // pixels is filtered rather than sampled.
  double ux = 1, uy = 0;
  cairo_user_to_device_distance(m.cr, &ux, &uy);
  // Measures how long one step along the image's x axis is on the surface, base scale included: a
  // pixel 3 device units wide at scale 0.25 is 0.75 long and gets filtered.
  const bool magnified = std::hypot(ux, uy) >= 1;
  // Set after the transform, so that the source's pixels line up with the rectangle from 0, 0 to
  // width, height. The filter belongs to the source pattern and so must follow this call.
  cairo_set_source_surface(m.cr, s.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(m.cr), magnified ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_new_path(m.cr);
  cairo_rectangle(m.cr, 0, 0, image.width, image.height);
  cairo_fill(m.cr);
  cairo_restore(m.cr);
}

void CairoDevice::DrawGlyphs(const gdi::GlyphRun& run, const gdi::Region* clip) {
  Impl& m = *impl_;
  const std::size_t count = std::min(run.glyphs.size(), run.origins.size());
  if (!run.face || count == 0) return;
  const int upem = run.face->UnitsPerEm() > 0 ? run.face->UnitsPerEm() : 1000;
  // An upright 12 unit font with 1000 units per em has m11 = 0.012 and, as the page's y runs down,
  // m22 = -0.012; the em matrix below then has 12 and 12 on its diagonal.
  const Matrix& f = run.fontToDevice;
  // Font units (y up) to cairo's em space (y down).
  const Matrix em{f.m11 * upem, f.m12 * upem, -f.m21 * upem, -f.m22 * upem, 0, 0};
  if (!Usable(em) || std::fabs(em.Determinant()) < 1e-6 || !m.Begin(clip)) return;

  std::vector<cairo_glyph_t> glyphs;
  glyphs.reserve(count);
  // A count of 0 or less switches the glyph filter off.
  const int faceGlyphs = run.face->NumGlyphs();
  for (std::size_t i = 0; i < count; ++i)
    if (faceGlyphs <= 0 || run.glyphs[i] < std::uint32_t(faceGlyphs))  // cairo fails on a glyph the face lacks
      glyphs.push_back({run.glyphs[i], Coordinate(run.origins[i].x), Coordinate(run.origins[i].y)});

  if (glyphs.empty()) return;

  cairo_font_face_t* face = m.FontFace(run.face, run.synthesizeBold);
  cairo_scaled_font_t* scaled = nullptr;
  if (face) {
    const cairo_matrix_t fontMatrix = ToCairo(em);
    cairo_matrix_t ctm;
    cairo_get_matrix(m.cr, &ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_get_font_options(m.cr, options);
    // Made apart from the context so that a font that fails to load spoils just this object and
    // the run can still be drawn as outlines. It takes the context's current matrix because cairo
    // expects the two to agree.
    scaled = cairo_scaled_font_create(face, &fontMatrix, &ctm, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
      cairo_scaled_font_destroy(scaled);
      scaled = nullptr;
      m.faces[{run.face.get(), run.synthesizeBold}].face.reset();  // its file cannot be loaded: not again
    }
  }
  if (!scaled) {
    m.FillOutlines(run, count);
    return;
  }
  cairo_set_scaled_font(m.cr, scaled);
  cairo_scaled_font_destroy(scaled);
  SetColor(m.cr, run.color, run.alpha);

  const Utf8Text text = ToUtf8(run.text);
  if (text.charBytes.empty()) {
    cairo_show_glyphs(m.cr, glyphs.data(), int(glyphs.size()));
    return;
  }
  // Characters and glyphs one to one where they pair up; otherwise the run
  // is one cluster, its text still found as a whole.
  std::vector<cairo_text_cluster_t> clusters;
  // The second test matters when glyphs were filtered out: the counts could then agree by chance
  // while characters and glyphs are out of step. A ligature of two letters in one glyph gives a
  // single cluster of 2 bytes and 1 glyph.
  if (text.charBytes.size() == glyphs.size() && glyphs.size() == count) {
    for (int bytes : text.charBytes) clusters.push_back({bytes, 1});
  } else {
    clusters.push_back({int(text.bytes.size()), int(glyphs.size())});
  }
  cairo_show_text_glyphs(m.cr, text.bytes.data(), int(text.bytes.size()), glyphs.data(), int(glyphs.size()),
                         clusters.data(), int(clusters.size()), cairo_text_cluster_flags_t(0));
}

void CairoDevice::FillShading(const gdi::Shading& shading, const gdi::Region* clip) {
  Impl& m = *impl_;
  if (shading.vertices.empty() || !m.Begin(clip)) return;
  auto component = [](double c) { return std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0; };
  if (shading.kind == gdi::Shading::kTriangles) {
    PatternPtr mesh(cairo_pattern_create_mesh());
    // Three vertices make a triangle; one or two left over at the end are ignored.
    for (std::size_t v = 0; v + 2 < shading.vertices.size(); v += 3) {
      cairo_mesh_pattern_begin_patch(mesh.get());
      for (int k = 0; k < 3; ++k) {
        const PointF p = shading.vertices[v + k].p;
        (k == 0 ? cairo_mesh_pattern_move_to : cairo_mesh_pattern_line_to)(mesh.get(), Coordinate(p.x),
                                                                           Coordinate(p.y));
      }
      // A triangle is a patch whose fourth corner is its first.
      for (int corner = 0; corner < 4; ++corner) {
        const gdi::ShadingVertex& sv = shading.vertices[v + (corner == 3 ? 0 : corner)];
        cairo_mesh_pattern_set_corner_color_rgb(mesh.get(), unsigned(corner), component(sv.r), component(sv.g),
                                                component(sv.b));
      }
      cairo_mesh_pattern_end_patch(mesh.get());
    }
    cairo_set_source(m.cr, mesh.get());
    // Painting covers the whole clip, but a mesh is transparent outside its patches, so just the
    // triangles show.
    cairo_paint(m.cr);
    return;
  }
  const bool horizontal = shading.kind == gdi::Shading::kAxialH;
  for (std::size_t v = 0; v + 1 < shading.vertices.size(); v += 2) {
    const gdi::ShadingVertex &a = shading.vertices[v], &b = shading.vertices[v + 1];
    // The rectangle is put in order but the gradient still runs from a to b: with a at x 100 and b
    // at x 20 it fills 20 to 100 and a's colour stays at the right.
    const double l = Coordinate(std::min(a.p.x, b.p.x)), r = Coordinate(std::max(a.p.x, b.p.x));
    const double t = Coordinate(std::min(a.p.y, b.p.y)), btm = Coordinate(std::max(a.p.y, b.p.y));
    if (!(r > l) || !(btm > t)) continue;
    PatternPtr axis(horizontal ? cairo_pattern_create_linear(Coordinate(a.p.x), 0, Coordinate(b.p.x), 0)
                               : cairo_pattern_create_linear(0, Coordinate(a.p.y), 0, Coordinate(b.p.y)));
    cairo_pattern_add_color_stop_rgb(axis.get(), 0, component(a.r), component(a.g), component(a.b));
    cairo_pattern_add_color_stop_rgb(axis.get(), 1, component(b.r), component(b.g), component(b.b));
    // Carries the end colours past both stops, so edge pixels do not turn transparent.
    cairo_pattern_set_extend(axis.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(m.cr, axis.get());
    cairo_new_path(m.cr);
    cairo_rectangle(m.cr, l, t, r - l, btm - t);
    cairo_fill(m.cr);
  }
}

}  // namespace devices
