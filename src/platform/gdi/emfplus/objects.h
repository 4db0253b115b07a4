// The EMF+ object table: brushes, pens, paths, regions, images, fonts and
// string formats as the EmfPlusObject records define them, parsed into
// world-space geometry and plain values. Objects larger than one record come
// in continued parts and are parsed once complete.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/gdi/emfplus/records.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/objects.h"

namespace gdi::emfplus {

using Argb = std::uint32_t;  // 0xAARRGGBB
inline std::uint8_t AlphaOf(Argb c) { return std::uint8_t(c >> 24); }
// The colour as a COLORREF (0x00BBGGRR), alpha dropped.
inline COLORREF RgbOf(Argb c) { return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16); }

struct RectF { double x = 0, y = 0, w = 0, h = 0; };

// Units of page transforms, pens and fonts.
enum Unit { kUnitWorld = 0, kUnitDisplay, kUnitPixel, kUnitPoint, kUnitInch, kUnitDocument, kUnitMillimeter };
// Reference-device pixels per unit at `dpi`; world and display count as pixels.
double PixelsPerUnit(int unit, double dpi);

// A gradient's colour along its axis: stops at positions 0..1, in order.
struct ColorStop { double position; Argb color; };

struct Brush {
  enum class Kind { kSolid, kHatch, kTexture, kPathGradient, kLinearGradient } kind = Kind::kSolid;
  Argb color = 0xFF000000;       // solid; hatch foreground
  Argb background = 0;           // hatch background
  int hatch = 0;                 // GDI+ HatchStyle
  Matrix transform;              // brush space to world (textures, gradients)
  int wrap = 0;                  // WrapMode: 0 tile, 1 flip x, 2 flip y, 3 flip both, 4 clamp
  std::vector<ColorStop> stops;  // gradients: the colours from start (0) to end (1)
  RectF rect;                    // linear gradient: the axis runs from the left to the right edge of the rect
  PointF center;                 // path gradient: the centre (colour stops[1]..: towards the centre)
  Argb centerColor = 0;
  std::vector<Argb> surrounding;  // path gradient: the boundary's colours, one per point or one for all
  // Path gradient: preset colours (`stops` from the boundary, 0, to the centre, 1),
  // or blend factors (position, share of the centre colour), and the scales of
  // the boundary's copy about the centre that the centre colour fills.
  bool presetColors = false;
  std::vector<std::pair<double, double>> blend;
  double focusX = 0, focusY = 0;
  Path boundary;                 // path gradient: world units
  std::shared_ptr<const Image> texture;
};

// A custom line cap as a path in cap units (pen widths, y along the line).
struct CustomCap {
  bool arrow = false;            // an adjustable arrow: width, height, filled
  double width = 0, height = 0, middleInset = 0;
  bool filled = true;
  Path fill, line;               // the default kind's shapes
  double baseInset = 0, widthScale = 1;
};

struct Pen {
  double width = 1;
  int unit = kUnitWorld;
  Matrix transform;
  int startCap = 0, endCap = 0, dashCap = 0;  // LineCap values
  int join = 0;                               // LineJoin
  double miterLimit = 10;
  int dashStyle = 0;             // LineStyle: 0 solid .. 5 custom
  double dashOffset = 0;
  std::vector<double> dashes;    // custom dash lengths, in pen widths
  std::vector<double> compound;  // compound line fractions across the width, pairs
  std::optional<CustomCap> customStart, customEnd;
  Brush brush;
};

// A region as GDI+ keeps it: a tree of rectangles and paths joined by
// combine modes, in world units.
struct RegionNode {
  enum Kind : std::uint32_t { kAnd = 1, kOr, kXor, kExclude, kComplement, kRect = 0x10000000, kPath, kEmpty, kInfinite };
  std::uint32_t kind = kEmpty;
  RectF rect;
  Path path;
  std::unique_ptr<RegionNode> left, right;
};

struct ImageObject {
  std::shared_ptr<const Image> bitmap;   // a bitmap image, decoded
  std::vector<std::uint8_t> metafile;    // a metafile image: WMF or EMF bytes
  std::uint32_t metafileType = 0;        // 1 WMF, 2 placeable WMF, 3 EMF, 4 EMF+ only, 5 EMF+ dual
  int width = 0, height = 0;             // bitmaps: pixels
};

struct Font {
  double emSize = 12;
  int unit = kUnitPoint;
  std::uint32_t style = 0;  // 1 bold, 2 italic, 4 underline, 8 strikeout
  std::u16string family;
};

struct StringFormat {
  std::uint32_t flags = 0;   // StringFormatFlags: 0x1000 no wrap, 0x4000 no clip, ...
  int align = 0, lineAlign = 0;  // 0 near, 1 centre, 2 far
  double leadingMargin = 1.0 / 6, trailingMargin = 1.0 / 6;  // in ems
  int hotkeyPrefix = 0;
};

// How images are drawn beyond their edges.
struct ImageAttributes {
  int wrap = 4;          // WrapMode: 0 tile, 1 flip x, 2 flip y, 3 flip both, 4 clamp
  Argb clampColor = 0;   // what a clamped image shows outside its bitmap
};

// An image effect (EmfPlusSerializableObject) for the next image drawn.
// The colour matrix and the lookup tables are applied exactly; brightness
// and contrast by a linear approximation; the others (blur, sharpen, tint,
// levels, curves, hue/saturation, colour balance, red eye) leave the image as it is.
struct ImageEffect {
  enum class Kind { kColorMatrix, kLookupTables, kBrightnessContrast, kUnapplied } kind = Kind::kUnapplied;
  std::array<float, 25> matrix{};                             // 5 x 5, rows: red, green, blue, alpha, offset
  std::array<std::array<std::uint8_t, 256>, 4> tables{};      // blue, green, red, alpha
  int brightness = 0, contrast = 0;                           // -255..255, -100..100
};
std::optional<ImageEffect> ParseImageEffect(Reader& in);
Image ApplyImageEffect(const ImageEffect& effect, const Image& image);

using Object = std::variant<std::monostate, Brush, Pen, Path, std::shared_ptr<const RegionNode>, ImageObject, Font,
                            StringFormat, CustomCap, ImageAttributes>;

// The 64 object slots of a picture, with the parts of an object still coming.
class ObjectTable {
 public:
  static constexpr std::size_t kSlots = 64;
  // An EmfPlusObject record. False for a malformed object (the slot is emptied).
  bool Define(const Record& rec);
  const Object& At(std::uint32_t id) const;

 private:
  std::array<Object, kSlots> slots_;
  struct Pending {
    int id = -1;
    std::uint32_t total = 0;
    ObjectType type{};
    std::vector<std::uint8_t> bytes;
  } pending_;
};

// Parsers, public for the tests: each reads one object body (after nothing:
// the object's data starts with its version) and returns nothing when it
// does not fit.
std::optional<Brush> ParseBrush(Reader& in);
std::optional<Pen> ParsePen(Reader& in);
std::optional<Path> ParsePath(Reader& in);
std::unique_ptr<RegionNode> ParseRegion(Reader& in);
std::optional<ImageObject> ParseImage(Reader& in);
std::optional<Font> ParseFont(Reader& in);
std::optional<StringFormat> ParseStringFormat(Reader& in);
std::optional<CustomCap> ParseCustomLineCap(Reader& in);
std::optional<ImageAttributes> ParseImageAttributes(Reader& in);

// Points of a drawing record: `count` of them, as floats, 16-bit integers
// (compressed) or relative offsets; false when they do not fit.
bool ReadPoints(Reader& in, std::uint32_t count, bool compressed, bool relative, std::vector<PointF>& out);
// Rectangles, as floats or 16-bit integers.
bool ReadRects(Reader& in, std::uint32_t count, bool compressed, std::vector<RectF>& out);

}  // namespace gdi::emfplus
