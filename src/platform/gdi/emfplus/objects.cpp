/*
 * Parses the serialized objects of EMF+ records into brushes, pens, paths, regions, images, fonts
 * and the like, and keeps them in numbered slots. ObjectTable::Define joins objects split over
 * several records, picks the parser by type and stores the result; At hands it back by slot. The
 * parsers read fields strictly in stream order from a Reader whose failure state persists, so
 * several reads can share one check. Nested data goes to the same parsers: a pen holds a brush,
 * and caps, regions and gradients hold paths. Image effects are parsed and applied separately,
 * outside the table.
 */
#include "platform/gdi/emfplus/objects.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/emfplus/gif.h"
#include "platform/gdi/emfplus/tiff.h"

namespace gdi::emfplus {
namespace {

// Brush data flags.
constexpr std::uint32_t kBrushPath = 0x01, kBrushTransform = 0x02, kBrushPresetColors = 0x04,
                        kBrushBlendH = 0x08, kBrushBlendV = 0x10, kBrushFocusScales = 0x40;
// Path point flags.
constexpr std::uint32_t kPointsCompressed = 0x4000, kTypesRle = 0x1000, kPointsRelative = 0x0800;
// A bound on objects that come in parts: no picture needs more.
constexpr std::uint32_t kMaxObjectBytes = std::uint32_t(1) << 28;

// The comma operators fix the order of the six reads; as arguments of one call they could run in
// any order.
Matrix ReadMatrix(Reader& in) {
  Matrix m;
  m.m11 = in.F32(), m.m12 = in.F32(), m.m21 = in.F32(), m.m22 = in.F32(), m.dx = in.F32(), m.dy = in.F32();
  return m;
}

// A plain function with one signature, since the overloaded std::isfinite cannot be handed to
// std::all_of by name.
bool Finite(double v) { return std::isfinite(v); }

// A count of elements of `size` bytes that must still fit in the reader;
// one that does not fails the reader.
bool CountFits(Reader& in, std::uint32_t count, std::size_t size) {
  // Callers ask this before they size a vector, so a count the data cannot back up never leads to
  // a huge allocation.
  if (in.HasArray(count, size)) return true;
  in.Fail();
  return false;
}

// Position/factor pairs of a blend, turned into colour stops between two colours.
bool ReadBlendFactors(Reader& in, Argb from, Argb to, std::vector<ColorStop>& stops,
                      std::vector<std::pair<double, double>>* factorsOut = nullptr) {
  // The positions come as one array and the factors as another, not interleaved; together they
  // take 8 bytes per stop.
  const std::uint32_t n = in.U32();
  if (!CountFits(in, n, 8)) return false;
  std::vector<double> positions(n), factors(n);
  for (auto& p : positions) p = in.F32();
  for (auto& f : factors) f = in.F32();
  stops.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    const double f = std::clamp(factors[i], 0.0, 1.0);
    auto mix = [&](int shift) {
      const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
      // With f within 0..1 the result stays between the two channels, so the shifted bytes can be
      // joined without overlap: from 0 to 255 at 0.25 gives 63.75, rounded to 64.
      return Argb(std::lround(a + (b - a) * f)) << shift;
    };
    stops.push_back({positions[i], mix(24) | mix(16) | mix(8) | mix(0)});
    // The factor list is cleaned here, while the stops keep their raw positions until
    // NormalizeStops.
    if (factorsOut && Finite(positions[i])) factorsOut->push_back({std::clamp(positions[i], 0.0, 1.0), f});
  }
  if (factorsOut)
    std::stable_sort(factorsOut->begin(), factorsOut->end(), [](auto& a, auto& b) { return a.first < b.first; });
  return in.ok();
}

bool ReadPresetColors(Reader& in, std::vector<ColorStop>& stops) {
  const std::uint32_t n = in.U32();
  if (!CountFits(in, n, 8)) return false;
  stops.assign(n, {});
  // Two loops because the stream holds the positions first and the colours after them.
  for (auto& s : stops) s.position = in.F32();
  for (auto& s : stops) s.color = in.U32();
  return in.ok();
}

// Stops in order, inside 0..1; a gradient without usable stops gets its two colours.
void NormalizeStops(std::vector<ColorStop>& stops, Argb start, Argb end) {
  // Must come before the sort: a NaN position has no order, and std::stable_sort needs a
  // consistent one. Clamping would not remove it either.
  std::erase_if(stops, [](const ColorStop& s) { return !Finite(s.position); });
  for (auto& s : stops) s.position = std::clamp(s.position, 0.0, 1.0);
  // Stable, so two stops at one position keep their file order and a hard colour edge does not
  // flip.
  std::stable_sort(stops.begin(), stops.end(), [](auto& a, auto& b) { return a.position < b.position; });
  if (stops.empty()) stops = {{0, start}, {1, end}};
}

// Declared ahead because ParseBrush reads a texture's bitmap with it.
std::shared_ptr<const Image> ReadBitmap(Reader& in, ImageObject& out);

}  // namespace

// Device pixels in one unit at the given resolution. At 96 dpi a point is 96 / 72 pixels, so 12
// points make 16. Units without a physical size give 1 whatever the dpi.
double PixelsPerUnit(int unit, double dpi) {
  switch (unit) {
    case kUnitPoint: return dpi / 72;
    case kUnitInch: return dpi;
    case kUnitDocument: return dpi / 300;
    case kUnitMillimeter: return dpi / 25.4;
    default: return 1;  // world, display and pixel
  }
}

// Reads points in one of three encodings: running offsets, 16-bit integers or floats. Relative
// takes precedence over compressed. On failure the reader is failed too, and out may hold part of
// the points.
bool ReadPoints(Reader& in, std::uint32_t count, bool compressed, bool relative, std::vector<PointF>& out) {
  out.clear();
  if (relative) {
    // One or two bytes per coordinate: 7-bit or (high bit set) 15-bit signed offsets.
    auto coordinate = [&]() -> double {
      // The top bit picks the length, and the next bit down is the sign. One byte 0x40 is -64 and
      // 0x7F is -1; the pair 0x81 0x00 is 256 and 0xFF 0xFF is -1.
      const std::uint8_t first = in.U8();
      if (!(first & 0x80)) return double(std::int8_t(first << 1) >> 1);
      const int v = ((first & 0x7F) << 8) | in.U8();
      return double(v & 0x4000 ? v - 0x8000 : v);
    };
    // Two bytes is the least a point can take, so this bounds the count but does not prove the
    // data suffices; the loop still checks the reader.
    if (!CountFits(in, count, 2)) return false;
    // Offsets add up from the origin, so the first one is in effect absolute. Offsets (5, 5) and
    // (-2, 3) give the points (5, 5) and (3, 8).
    PointF at{0, 0};
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
      at.x += coordinate();
      at.y += coordinate();
      out.push_back(at);
    }
    return in.ok();
  }
  if (!CountFits(in, count, compressed ? 4 : 8)) return false;
  out.resize(count);
  for (auto& p : out) {
    if (compressed) {
      p.x = in.I16(), p.y = in.I16();
    } else {
      p.x = in.F32(), p.y = in.F32();
    }
  }
  // A single NaN or infinity rejects the array, so later geometry need not test each coordinate.
  if (!std::all_of(out.begin(), out.end(), [](PointF p) { return Finite(p.x) && Finite(p.y); })) in.Fail();
  return in.ok();
}

bool ReadRects(Reader& in, std::uint32_t count, bool compressed, std::vector<RectF>& out) {
  out.clear();
  // Four coordinates of 2 or 4 bytes each make a rectangle.
  if (!CountFits(in, count, compressed ? 8 : 16)) return false;
  out.resize(count);
  for (auto& r : out) {
    if (compressed) {
      r.x = in.I16(), r.y = in.I16(), r.w = in.I16(), r.h = in.I16();
    } else {
      r.x = in.F32(), r.y = in.F32(), r.w = in.F32(), r.h = in.F32();
    }
  }
  if (!std::all_of(out.begin(), out.end(),
                   [](const RectF& r) { return Finite(r.x) && Finite(r.y) && Finite(r.w) && Finite(r.h); }))
    in.Fail();
  return in.ok();
}

// Reads the points first and then one type per point, and walks both arrays together to build the
// figures. The reader must stand at the version field.
std::optional<Path> ParsePath(Reader& in) {
  in.U32();  // version
  const std::uint32_t count = in.U32(), flags = in.U32();
  std::vector<PointF> pts;
  const bool relative = flags & kPointsRelative;
  if (!ReadPoints(in, count, !relative && (flags & kPointsCompressed), relative, pts)) return std::nullopt;
  std::vector<std::uint8_t> types;
  types.reserve(count);
  if (flags & kTypesRle) {
    while (types.size() < count) {
      const std::uint8_t run = in.U8(), type = in.U8();
      if (!in.ok()) return std::nullopt;
      // The low six bits are the run length, cut to the points still without a type: with a count
      // of 5, runs of 3 and 4 fill 3 and 2. A run of zero is refused.
      const std::size_t n = std::min<std::size_t>(run & 0x3F, count - types.size());
      if (n == 0) return std::nullopt;
      types.insert(types.end(), n, type);
    }
  } else {
    auto bytes = in.Bytes(count);
    if (!in.ok()) return std::nullopt;
    types.assign(bytes.begin(), bytes.end());
  }
  // Types: 0 start, 1 line, 3 Bezier (three points); 0x80 closes the figure.
  Path path;
  bool open = false;
  for (std::size_t i = 0; i < count; ++i) {
    // The mask leaves the kind and drops flag bits such as the closing one.
    const int kind = types[i] & 0x07;
    // A point that follows a closed figure starts a new one whatever its type says, since there is
    // no current point to draw from.
    if (kind == 0 || !open) {
      path.MoveTo(pts[i]);
      open = true;
    } else if (kind == 3 && i + 2 < count) {
      path.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
      // With the loop's own step this passes the curve's three points. It also makes the close
      // test below look at the type of the last one, where a curve carries its closing flag.
      i += 2;
    } else {
      // Also takes a Bezier type with fewer than three points left, which would otherwise read
      // past the array.
      path.LineTo(pts[i]);
    }
    if (types[i] & 0x80) {
      path.Close();
      open = false;
    }
  }
  return path;
}

namespace {
// Reads a tree in prefix order: a combining node's kind, then its whole left subtree, then its
// right. Any failed child fails the tree, so a returned combining node has both children.
std::unique_ptr<RegionNode> ParseRegionNode(Reader& in, int depth) {
  // Regions nest: a file may nest them without end, the parser does not.
  if (depth > 64) return nullptr;
  auto node = std::make_unique<RegionNode>();
  node->kind = in.U32();
  if (!in.ok()) return nullptr;
  switch (node->kind) {
    case RegionNode::kAnd: case RegionNode::kOr: case RegionNode::kXor: case RegionNode::kExclude:
    case RegionNode::kComplement:
      node->left = ParseRegionNode(in, depth + 1);
      if (!node->left) return nullptr;
      node->right = ParseRegionNode(in, depth + 1);
      if (!node->right) return nullptr;
      return node;
    case RegionNode::kRect: {
      std::vector<RectF> r;
      if (!ReadRects(in, 1, false, r)) return nullptr;
      node->rect = r[0];
      return node;
    }
    case RegionNode::kPath: {
      const std::uint32_t size = in.U32();
      // The path gets a reader of its own over its stated size: it cannot read into the next node,
      // and the outer reader moves on by that size however much the path used.
      Reader sub(in.Bytes(size));
      auto path = in.ok() ? ParsePath(sub) : std::nullopt;
      if (!path) return nullptr;
      node->path = std::move(*path);
      return node;
    }
    case RegionNode::kEmpty: case RegionNode::kInfinite:
      return node;
  }
  return nullptr;
}
}  // namespace

std::unique_ptr<RegionNode> ParseRegion(Reader& in) {
  in.U32();  // version
  in.U32();  // node count: the tree says it again
  return in.ok() ? ParseRegionNode(in, 0) : nullptr;
}

// Reads the fields of one of five brush types. Optional parts have no tags, just flag bits, so
// they must be read in exactly this order. Both gradient types leave with at least one stop,
// sorted and within 0..1.
std::optional<Brush> ParseBrush(Reader& in) {
  in.U32();  // version
  const std::uint32_t type = in.U32();
  Brush b;
  switch (type) {
    case 0:
      b.kind = Brush::Kind::kSolid;
      b.color = in.U32();
      break;
    case 1:
      b.kind = Brush::Kind::kHatch;
      b.hatch = int(in.U32());
      b.color = in.U32();
      b.background = in.U32();
      break;
    case 2: {
      b.kind = Brush::Kind::kTexture;
      const std::uint32_t flags = in.U32();
      b.wrap = int(in.U32());
      if (flags & kBrushTransform) b.transform = ReadMatrix(in);
      // Receives the bitmap's size, which ReadBitmap reports; the brush keeps just the pixels.
      ImageObject image;
      in.U32();  // image version
      if (in.U32() != 1) return std::nullopt;  // only bitmaps tile
      b.texture = ReadBitmap(in, image);
      if (!b.texture) return std::nullopt;
      break;
    }
    case 3: {
      b.kind = Brush::Kind::kPathGradient;
      const std::uint32_t flags = in.U32();
      b.wrap = int(in.U32());
      b.centerColor = in.U32();
      // Braces make the two reads run left to right, x before y.
      b.center = {in.F32(), in.F32()};
      const std::uint32_t colors = in.U32();
      if (!CountFits(in, colors, 4)) return std::nullopt;
      b.surrounding.resize(colors);
      for (auto& c : b.surrounding) c = in.U32();
      if (flags & kBrushPath) {
        const std::uint32_t size = in.U32();
        Reader sub(in.Bytes(size));
        auto path = in.ok() ? ParsePath(sub) : std::nullopt;
        if (!path) return std::nullopt;
        b.boundary = std::move(*path);
      } else {
        std::vector<PointF> pts;
        // The count is read while the arguments are formed, before ReadPoints takes the points. An
        // empty list is refused because the boundary starts at pts[0].
        if (!ReadPoints(in, in.U32(), false, false, pts) || pts.empty()) return std::nullopt;
        b.boundary.MoveTo(pts[0]);
        for (std::size_t i = 1; i < pts.size(); ++i) b.boundary.LineTo(pts[i]);
        b.boundary.Close();
      }
      if (flags & kBrushTransform) b.transform = ReadMatrix(in);
      // Stops run from the boundary (0) to the centre (1).
      if (flags & kBrushPresetColors) {
        if (!ReadPresetColors(in, b.stops)) return std::nullopt;
        b.presetColors = true;
      } else if (flags & kBrushBlendH) {
        // Blend factors mix just two colours, so the first surrounding colour stands for the whole
        // edge; with none, the centre colour does.
        const Argb edge = b.surrounding.empty() ? b.centerColor : b.surrounding[0];
        // The blend is kept twice: as stops mixed from these two colours and as bare position and
        // factor pairs in b.blend.
        if (!ReadBlendFactors(in, edge, b.centerColor, b.stops, &b.blend)) return std::nullopt;
      }
      if (flags & kBrushFocusScales) {
        in.U32();  // count: always two
        b.focusX = in.F32(), b.focusY = in.F32();
        // Tested before the clamp, which would let a NaN through.
        if (!Finite(b.focusX) || !Finite(b.focusY)) return std::nullopt;
        b.focusX = std::clamp(b.focusX, 0.0, 1.0), b.focusY = std::clamp(b.focusY, 0.0, 1.0);
      }
      break;
    }
    case 4: {
      b.kind = Brush::Kind::kLinearGradient;
      const std::uint32_t flags = in.U32();
      b.wrap = int(in.U32());
      std::vector<RectF> r;
      if (!ReadRects(in, 1, false, r)) return std::nullopt;
      b.rect = r[0];
      const Argb start = in.U32(), end = in.U32();
      in.Skip(8);  // reserved
      if (flags & kBrushTransform) b.transform = ReadMatrix(in);
      if (flags & kBrushPresetColors) {
        if (!ReadPresetColors(in, b.stops)) return std::nullopt;
      } else if (flags & kBrushBlendH) {
        if (!ReadBlendFactors(in, start, end, b.stops)) return std::nullopt;
      } else if (flags & kBrushBlendV) {
        // A vertical blend of a horizontal gradient: its factors still go from start to end.
        if (!ReadBlendFactors(in, start, end, b.stops)) return std::nullopt;
      }
      // Without preset colours or a blend the list is empty here and becomes start at 0 and end at
      // 1.
      NormalizeStops(b.stops, start, end);
      b.color = start;
      break;
    }
    default:
      return std::nullopt;
  }
  // One check covers the reads of the switch that were not checked on the spot.
  if (!in.ok()) return std::nullopt;
  if (b.kind == Brush::Kind::kPathGradient) {
    // Position 0 is the edge, so it comes first here: a plain gradient runs from the edge colour
    // to the centre colour.
    const Argb edge = b.surrounding.empty() ? b.centerColor : b.surrounding[0];
    NormalizeStops(b.stops, edge, b.centerColor);
  }
  return b;
}

// Two layouts share the version and type: an arrow made of fixed fields, or a cap drawn by an
// optional fill path and an optional line path. Skipped fields still have to be passed over, or
// the later ones would be read from the wrong place.
std::optional<CustomCap> ParseCustomLineCap(Reader& in) {
  in.U32();  // version
  const std::uint32_t type = in.U32();
  CustomCap cap;
  if (type == 1) {
    cap.arrow = true;
    cap.width = in.F32(), cap.height = in.F32(), cap.middleInset = in.F32();
    cap.filled = in.U32() != 0;
    in.Skip(16);  // line caps, join, miter limit
    cap.widthScale = in.F32();
    in.Skip(16);  // hot spots
    if (!in.ok() || !Finite(cap.width) || !Finite(cap.height)) return std::nullopt;
    return cap;
  }
  if (type != 0) return std::nullopt;
  const std::uint32_t flags = in.U32();
  in.U32();  // base cap
  cap.baseInset = in.F32();
  in.Skip(16);  // stroke caps, join, miter limit
  cap.widthScale = in.F32();
  in.Skip(16);  // hot spots
  auto shape = [&](Path& out) {
    const std::uint32_t size = in.U32();
    Reader sub(in.Bytes(size));
    auto path = in.ok() ? ParsePath(sub) : std::nullopt;
    if (!path) return false;
    out = std::move(*path);
    return true;
  };
  // When both bits are set the fill path comes first in the stream, so these two lines cannot be
  // swapped.
  if ((flags & 1) && !shape(cap.fill)) return std::nullopt;
  if ((flags & 2) && !shape(cap.line)) return std::nullopt;
  if (!in.ok()) return std::nullopt;
  return cap;
}

// Optional fields follow in the order of their flag bits, lowest first, with no gap for an absent
// one. Flags 0x0022 mean a start cap and then a dash style, 8 bytes in total. A field that is
// flagged but not read would shift everything after it, the brush at the end included.
std::optional<Pen> ParsePen(Reader& in) {
  in.U32();  // version
  in.U32();  // type: always 0
  Pen pen;
  const std::uint32_t flags = in.U32();
  pen.unit = int(in.U32());
  pen.width = in.F32();
  if (flags & 0x0001) pen.transform = ReadMatrix(in);
  if (flags & 0x0002) pen.startCap = int(in.U32());
  if (flags & 0x0004) pen.endCap = int(in.U32());
  if (flags & 0x0008) pen.join = int(in.U32());
  if (flags & 0x0010) pen.miterLimit = in.F32();
  if (flags & 0x0020) pen.dashStyle = int(in.U32());
  if (flags & 0x0040) pen.dashCap = int(in.U32());
  if (flags & 0x0080) pen.dashOffset = in.F32();
  auto floats = [&](std::vector<double>& out) {
    const std::uint32_t n = in.U32();
    if (!CountFits(in, n, 4)) return false;
    out.resize(n);
    for (auto& v : out) v = in.F32();
    return std::all_of(out.begin(), out.end(), Finite);
  };
  if ((flags & 0x0100) && !floats(pen.dashes)) return std::nullopt;
  // The value is dropped, but its four bytes must be consumed.
  if (flags & 0x0200) in.U32();  // alignment: centred strokes only
  if ((flags & 0x0400) && !floats(pen.compound)) return std::nullopt;
  auto customCap = [&](std::optional<CustomCap>& out) {
    const std::uint32_t size = in.U32();
    Reader sub(in.Bytes(size));
    // A cap that does not parse leaves out empty and the pen goes on without it. The pen itself
    // fails only when the stated size overruns the data.
    if (in.ok()) out = ParseCustomLineCap(sub);
    return in.ok();
  };
  if ((flags & 0x0800) && !customCap(pen.customStart)) return std::nullopt;
  if ((flags & 0x1000) && !customCap(pen.customEnd)) return std::nullopt;
  if (!in.ok() || !Finite(pen.width) || !Finite(pen.miterLimit) || !Finite(pen.dashOffset)) return std::nullopt;
  // The brush starts right after the last optional field, without a size of its own, so it reads
  // from the pen's reader.
  auto brush = ParseBrush(in);
  if (!brush) return std::nullopt;
  pen.brush = std::move(*brush);
  return pen;
}

namespace {

// GDI+ pixel formats: bits per pixel in bits 8-15, flags above.
constexpr std::uint32_t kIndexed = 0x00010000, kAlpha = 0x00040000, kPremultiplied = 0x00080000;

std::uint32_t Opaque(std::uint32_t rgb) { return 0xFF000000 | (rgb & 0xFFFFFF); }

// The full value of a channel of the 48- and 64-bit formats.
constexpr std::uint16_t kWideOne = 8192;
// A linear-light value (0..1, clamped) as an 8-bit sRGB one.
std::uint8_t WideToSrgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  // The sRGB curve: straight near black and a power above. Linear 0.5 comes out as about 0.735,
  // which is 188 of 255.
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return std::uint8_t(std::lround(v * 255));
}

// Unpacks uncompressed rows into 32-bit ARGB with straight alpha, for 1 to 64 bits per pixel.
// Returns null when the palette, stride or data size does not fit, or for a depth the switch does
// not list. ReadBitmap has already limited width and height.
std::shared_ptr<const Image> DecodeRaw(Reader& in, std::uint32_t width, std::uint32_t height, std::int32_t stride,
                                       std::uint32_t format) {
  const unsigned bpp = (format >> 8) & 0xFF;
  std::vector<std::uint32_t> palette;
  if (format & kIndexed) {
    in.U32();  // palette flags
    const std::uint32_t n = in.U32();
    // Eight bits is the widest index, so more than 256 entries cannot be addressed.
    if (n > 256 || !CountFits(in, n, 4)) return nullptr;
    palette.resize(n);
    for (auto& c : palette) c = in.U32();
  }
  // A row must hold its pixels: 10 pixels of 1 bit need a stride of 2, since 1 byte has just 8
  // bits. The products are 64-bit so that a large width cannot wrap.
  if (stride <= 0 || std::uint64_t(width) * bpp > std::uint64_t(stride) * 8) return nullptr;
  if (!CountFits(in, height, std::uint32_t(stride))) return nullptr;
  auto image = std::make_shared<Image>();
  image->width = int(width), image->height = int(height);
  image->hasAlpha = format & (kAlpha | kPremultiplied);
  image->pixels.resize(std::size_t(width) * height);
  auto rows = in.Bytes(std::uint64_t(height) * std::uint32_t(stride));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + std::size_t(y) * std::uint32_t(stride);
    std::uint32_t* out = image->pixels.data() + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t p = 0;
      switch (bpp) {
        case 1: case 4: case 8: {
          // Pixels fill a byte from the high bits down. At 4 bits, x = 3 starts at bit 12: byte 1,
          // shift 8 - 4 - 4 = 0, so the low half.
          const unsigned bit = x * bpp, index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // An index past the palette gives opaque black.
          p = index < palette.size() ? palette[index] : 0xFF000000;
          if (!(format & kAlpha)) p = Opaque(p);
          break;
        }
        case 16: {
          const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
          // The low byte of the format tells the 16-bit layouts apart: 6 has six bits of green,
          // and 7 uses the top bit as alpha.
          const bool r565 = (format & 0xFF) == 6;
          const unsigned r = r565 ? (v >> 11) & 0x1F : (v >> 10) & 0x1F, g = r565 ? (v >> 5) & 0x3F : (v >> 5) & 0x1F,
                         b = v & 0x1F;
          // Scales so that the largest value reaches 255: a 5-bit 31 gives 255 and 16 gives 131.
          p = Opaque(((r * 255 / 31) << 16) | ((r565 ? g * 255 / 63 : g * 255 / 31) << 8) | (b * 255 / 31));
          if ((format & 0xFF) == 7 && !(v & 0x8000)) p &= 0xFFFFFF;
          break;
        }
        case 24: p = Opaque(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16)); break;
        case 32: {
          // Copied rather than cast because a row need not be aligned to four bytes.
          std::memcpy(&p, row + 4 * x, 4);
          if (!(format & kAlpha)) p = Opaque(p);
          // Undoes the premultiplication. Alpha 0 would divide by zero and alpha 255 changes
          // nothing, so both are left out. With alpha 128 a channel of 64 becomes 127; a channel
          // above its alpha is held at 255.
          if ((format & kPremultiplied) && (p >> 24) != 0 && (p >> 24) != 0xFF) {
            const unsigned a = p >> 24;
            auto un = [&](int shift) { return std::min(255u, ((p >> shift) & 0xFF) * 255 / a) << shift; };
            p = (a << 24) | un(16) | un(8) | un(0);
          }
          break;
        }
        case 48: case 64: {
          // Sixteen bits a channel, blue first, 8192 for full, linear light.
          std::uint16_t c[4] = {0, 0, 0, kWideOne};
          // At 48 bits just six bytes are copied, so the fourth entry keeps its initial full
          // alpha.
          std::memcpy(c, row + std::size_t(x) * (bpp / 8), bpp / 8);
          const double a = std::min<double>(c[3], kWideOne) / kWideOne;
          auto channel = [&](std::uint16_t v) {
            double linear = double(v) / kWideOne;
            // Divided while still linear: after the sRGB curve the ratio would no longer hold.
            if ((format & kPremultiplied) && a > 0) linear /= a;
            return std::uint32_t(WideToSrgb(linear));
          };
          const std::uint32_t alpha = std::uint32_t(std::lround(a * 255));
          p = (alpha << 24) | (channel(c[2]) << 16) | (channel(c[1]) << 8) | channel(c[0]);
          break;
        }
        default: return nullptr;
      }
      out[x] = p;
    }
  }
  return image;
}

// A compressed bitmap: a PNG, a JPEG or a BMP file, through the DIB decoder.
std::shared_ptr<const Image> DecodeCompressed(std::span<const std::uint8_t> data) {
  if (data.size() >= 14 && data[0] == 'B' && data[1] == 'M') {
    // A BMP file is a 14-byte file header followed by a DIB, so the decoder starts at the DIB's
    // own header.
    auto image = DecodeDib(data.data() + 14, data.size() - 14, nullptr, 0);
    return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
  }
  DWORD kind = 0;
  if (data.size() >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') kind = BI_PNG;
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) kind = BI_JPEG;
  if (IsGif(data)) {
    auto image = DecodeGif(data);
    return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
  }
  if (IsTiff(data)) {
    auto image = DecodeTiff(data);
    return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
  }
  if (!kind) return nullptr;  // EXIF, ICON, ...: not decoded
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  // A PNG or JPEG goes to the DIB decoder behind a made-up header. Bit count 0 is what a DIB uses
  // for these two, as the embedded data states its own depth; the size of 1 by 1 is just a filler.
  h.biWidth = 1, h.biHeight = 1, h.biPlanes = 1, h.biBitCount = 0;
  h.biCompression = kind;
  h.biSizeImage = DWORD(data.size());
  auto image = DecodeDib(reinterpret_cast<const std::uint8_t*>(&h), sizeof h, data.data(), data.size());
  return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
}

// Returns the pixels and stores the size in out. The fields read here describe raw pixels; for a
// compressed bitmap the decoded image supplies the size instead.
std::shared_ptr<const Image> ReadBitmap(Reader& in, ImageObject& out) {
  const std::uint32_t width = in.U32(), height = in.U32();
  const std::int32_t stride = in.I32();
  const std::uint32_t format = in.U32(), type = in.U32();
  if (!in.ok()) return nullptr;
  // A compressed bitmap's own header gives its size (writers may leave these 0).
  if (type == 1) {
    auto image = DecodeCompressed(in.Rest());
    if (image) out.width = image->width, out.height = image->height;
    return image;
  }
  // Multiplied in 64 bits, since 65536 by 65536 would wrap to 0 in 32. The limit applies before
  // any pixels are allocated.
  if (width == 0 || height == 0 || std::uint64_t(width) * height > kMaxImagePixels) return nullptr;
  out.width = int(width), out.height = int(height);
  return DecodeRaw(in, width, height, stride, format);
}

}  // namespace

std::optional<ImageObject> ParseImage(Reader& in) {
  in.U32();  // version
  const std::uint32_t type = in.U32();
  ImageObject image;
  if (type == 1) {
    image.bitmap = ReadBitmap(in, image);
    if (!image.bitmap) return std::nullopt;
    return image;
  }
  if (type != 2) return std::nullopt;
  image.metafileType = in.U32();
  const std::uint32_t size = in.U32();
  // A placeable WMF's stated size leaves out its placeable header: the rest
  // of the object holds both.
  auto bytes = image.metafileType == 2 && in.left() > size ? in.Rest() : in.Bytes(size);
  if (!in.ok()) return std::nullopt;
  // Copied, because the span points into the record's bytes and the object outlives them.
  image.metafile.assign(bytes.begin(), bytes.end());
  return image;
}

std::optional<Font> ParseFont(Reader& in) {
  in.U32();  // version
  Font f;
  f.emSize = in.F32();
  f.unit = int(in.U32());
  f.style = in.U32();
  in.U32();  // reserved
  const std::uint32_t length = in.U32();
  // The length counts UTF-16 units, not bytes, and no terminator is expected.
  if (!CountFits(in, length, 2) || !Finite(f.emSize)) return std::nullopt;
  f.family.resize(length);
  for (auto& c : f.family) c = in.U16();
  if (!in.ok()) return std::nullopt;
  return f;
}

std::optional<StringFormat> ParseStringFormat(Reader& in) {
  in.U32();  // version
  StringFormat s;
  s.flags = in.U32();
  in.U32();  // language
  s.align = int(in.U32());
  s.lineAlign = int(in.U32());
  // Skipped and unused fields are still consumed so that the hotkey prefix and margins are read
  // from their own places.
  in.Skip(12);  // digit substitution and language, first tab offset
  s.hotkeyPrefix = int(in.U32());
  s.leadingMargin = in.F32();
  s.trailingMargin = in.F32();
  if (!in.ok() || !Finite(s.leadingMargin) || !Finite(s.trailingMargin)) return std::nullopt;
  return s;
}

std::optional<ImageAttributes> ParseImageAttributes(Reader& in) {
  in.U32();  // version
  in.U32();  // reserved
  ImageAttributes a;
  a.wrap = int(in.U32());
  a.clampColor = in.U32();
  in.U32();  // object clamp: the bitmap's edge and the source rectangle's are one here
  // The wrap mode came in unsigned, so a large value can turn negative; both ends are tested.
  if (!in.ok() || a.wrap < 0 || a.wrap > 4) return std::nullopt;
  return a;
}

namespace {
struct EffectGuid {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::uint8_t data4[8];
  // Builds the 16 bytes of the GUID as they lie in the stream, with the first three fields in the
  // machine's little-endian order, and compares them whole. The length is tested before memcmp
  // reads the caller's bytes.
  bool Matches(std::span<const std::uint8_t> bytes) const {
    std::uint8_t packed[16];
    std::memcpy(packed, &data1, 4);
    std::memcpy(packed + 4, &data2, 2);
    std::memcpy(packed + 6, &data3, 2);
    std::memcpy(packed + 8, data4, 8);
    return bytes.size() == 16 && std::memcmp(bytes.data(), packed, 16) == 0;
  }
};
constexpr EffectGuid kColorMatrixEffect{0x718F2615, 0x7933, 0x40E3, {0xA5, 0x11, 0x5F, 0x68, 0xFE, 0x14, 0xDD, 0x74}};
constexpr EffectGuid kLookupTableEffect{0xA7CE72A9, 0x0F7F, 0x40D7, {0xB3, 0xCC, 0xD0, 0xC0, 0x2D, 0x5C, 0x32, 0x12}};
constexpr EffectGuid kBrightnessContrastEffect{0xD3A1DBE1, 0x8EC4, 0x4C17,
                                               {0x9F, 0x4C, 0xEA, 0x97, 0xAD, 0x1C, 0x34, 0x3D}};
}  // namespace

// Reads an id, a size and a body, and fills in the parameters of the effect the id names. An id
// that matches none of the three still returns the effect as constructed; a body too short for its
// effect returns nothing.
std::optional<ImageEffect> ParseImageEffect(Reader& in) {
  const auto guid = in.Bytes(16);
  const std::uint32_t size = in.U32();
  Reader body(in.Bytes(size));
  if (!in.ok()) return std::nullopt;
  ImageEffect e;
  if (kColorMatrixEffect.Matches(guid)) {
    e.kind = ImageEffect::Kind::kColorMatrix;
    for (float& v : e.matrix) v = body.F32();
    if (!std::all_of(e.matrix.begin(), e.matrix.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
  } else if (kLookupTableEffect.Matches(guid)) {
    e.kind = ImageEffect::Kind::kLookupTables;
    for (auto& table : e.tables)
      for (auto& v : table) v = body.U8();
  } else if (kBrightnessContrastEffect.Matches(guid)) {
    e.kind = ImageEffect::Kind::kBrightnessContrast;
    // Keeps the later arithmetic in range: the contrast limits give a gain between 0 and 2.
    e.brightness = std::clamp(body.I32(), -255, 255);
    e.contrast = std::clamp(body.I32(), -100, 100);
  }
  if (!body.ok()) return std::nullopt;
  return e;
}

// Works on a copy and leaves the source as it was. Each pixel depends on itself alone, so the
// order of pixels does not matter.
Image ApplyImageEffect(const ImageEffect& e, const Image& image) {
  Image out = image;
  out.encoded.clear();  // the pixels no longer match it
  out.encodedKind = 0;
  if (e.kind == ImageEffect::Kind::kUnapplied) return out;
  auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  for (std::uint32_t& p : out.pixels) {
    const std::uint32_t b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF, a = p >> 24;
    switch (e.kind) {
      case ImageEffect::Kind::kColorMatrix: {
        // The colour is a row vector with a constant 1 at the end, which makes the fifth matrix
        // row an offset. With an otherwise unchanged red of 51, matrix[20] = 0.2 gives 0.2 + 0.2 =
        // 0.4, or 102. The fifth column is not used.
        const double in[5] = {r / 255.0, g / 255.0, b / 255.0, a / 255.0, 1};
        double c[4] = {};
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 5; ++i) c[j] += in[i] * e.matrix[std::size_t(i * 5 + j)];
        p = (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
        break;
      }
      case ImageEffect::Kind::kLookupTables:
        // Tables are stored blue, green, red, alpha, the reverse of the order they are joined in.
        p = (std::uint32_t(e.tables[3][a]) << 24) | (std::uint32_t(e.tables[2][r]) << 16) |
            (std::uint32_t(e.tables[1][g]) << 8) | e.tables[0][b];
        break;
      case ImageEffect::Kind::kBrightnessContrast: {
        // Contrast stretches around middle grey and brightness shifts afterwards. Contrast 50 with
        // no brightness takes 153 (0.6) to 0.1 * 1.5 + 0.5 = 0.65, or 166.
        const double gain = 1 + e.contrast / 100.0, lift = e.brightness / 255.0;
        auto adjust = [&](std::uint32_t v) { return byte((v / 255.0 - 0.5) * gain + 0.5 + lift); };
        p = (a << 24) | (adjust(r) << 16) | (adjust(g) << 8) | adjust(b);
        break;
      }
      case ImageEffect::Kind::kUnapplied: break;
    }
  }
  // These two can write any alpha, even over an opaque source, so the result has to be marked as
  // having it.
  if (e.kind == ImageEffect::Kind::kColorMatrix || e.kind == ImageEffect::Kind::kLookupTables) out.hasAlpha = true;
  return out;
}

// Stores the record's object in its slot, or collects one part of it. Returns true for a part that
// leaves the object incomplete, without touching the slot.
bool ObjectTable::Define(const Record& rec) {
  const std::uint32_t id = rec.flags & 0xFF;
  // The low byte is the slot, the next seven bits the type and the top bit marks a part: 0x8103 is
  // a part of a type 1 object for slot 3.
  const auto type = ObjectType((rec.flags >> 8) & 0x7F);
  if (id >= kSlots) return false;
  std::span<const std::uint8_t> body = rec.data;
  if (rec.flags & 0x8000) {
    // One part of an object too large for one record: the total comes first.
    Reader in(body);
    const std::uint32_t total = in.U32();
    if (!in.ok() || total > kMaxObjectBytes) return false;
    // A part for another slot or type drops what was collected so far; one for the same pair adds
    // to it.
    if (pending_.id != int(id) || pending_.type != type) pending_ = {int(id), total, type, {}};
    auto part = in.Rest();
    pending_.bytes.insert(pending_.bytes.end(), part.begin(), part.end());
    if (pending_.bytes.size() < pending_.total) return true;
    body = pending_.bytes;
  } else if (pending_.id == int(id)) {
    // A record without the part bit for the slot being collected is taken as the final part.
    pending_.bytes.insert(pending_.bytes.end(), body.begin(), body.end());
    body = pending_.bytes;
  }
  Reader in(body);
  Object& slot = slots_[id];
  // Emptied before parsing, so a definition that fails leaves nothing behind instead of the slot's
  // former object.
  slot = std::monostate{};
  auto keep = [&](auto parsed) {
    if (!parsed) return false;
    slot = std::move(*parsed);
    return true;
  };
  bool ok = false;
  switch (type) {
    case ObjectType::kBrush: ok = keep(ParseBrush(in)); break;
    case ObjectType::kPen: ok = keep(ParsePen(in)); break;
    case ObjectType::kPath: ok = keep(ParsePath(in)); break;
    case ObjectType::kRegion:
      if (auto region = ParseRegion(in)) {
        // Regions bypass keep because they come as a pointer, not an optional; the slot takes it
        // over as shared and const.
        slot = std::shared_ptr<const RegionNode>(std::move(region));
        ok = true;
      }
      break;
    case ObjectType::kImage: ok = keep(ParseImage(in)); break;
    case ObjectType::kFont: ok = keep(ParseFont(in)); break;
    case ObjectType::kStringFormat: ok = keep(ParseStringFormat(in)); break;
    case ObjectType::kCustomLineCap: ok = keep(ParseCustomLineCap(in)); break;
    case ObjectType::kImageAttributes: ok = keep(ParseImageAttributes(in)); break;
    default: break;
  }
  // Done last, because body may be a view of the collected bytes, which have to live until the
  // parser is finished.
  if (body.data() == pending_.bytes.data()) pending_ = {};
  return ok;
}

// A slot number out of range gives a shared static object, so the caller gets a valid reference
// either way. The contents of a slot change when Define next writes it.
const Object& ObjectTable::At(std::uint32_t id) const {
  static const Object kNone;
  return id < kSlots ? slots_[id] : kNone;
}

}  // namespace gdi::emfplus
