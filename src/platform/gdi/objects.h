// The GDI object table: pens, brushes, fonts, palettes, regions, bitmaps and
// colour spaces behind HGDIOBJ handles. Objects are shared: a DC keeps the
// objects it has selected alive, so deleting a selected handle never leaves a
// dangling pointer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/wintypes.h"

namespace gdi {

// A decoded device-independent bitmap: top-down rows of 0xAARRGGBB pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  bool hasAlpha = false;    // pixels carry meaningful alpha (32-bit DIBs, PNG)
  bool monochrome = false;  // from a 1-bit DIB (pattern brushes take text/bk colours)
  // A JPEG or PNG the DIB embedded, kept so that devices can pass it through.
  std::vector<std::uint8_t> encoded;
  DWORD encodedKind = 0;  // BI_JPEG or BI_PNG when `encoded` is set
};

// Decodes a DIB read by ReadDib; nothing for runs or embedded images that
// do not decode.
std::optional<Image> DecodeDib(const Dib& dib);
// The same for a packed DIB (header, colour table, bits) in `bmi`, or a
// header and colour table with the bits apart in `bits` (as records store them).
std::optional<Image> DecodeDib(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                               std::size_t bitsSize, UINT usage = DIB_RGB_COLORS);

// An image read one row at a time, top row first: a device that writes rows
// out as they come draws a large bitmap without a decoded copy of the whole.
class ImageRows {
 public:
  virtual ~ImageRows() = default;
  int width = 0, height = 0;
  bool hasAlpha = false;                               // as Image::hasAlpha
  bool monochrome = false;                             // as Image::monochrome
  const std::vector<std::uint8_t>* encoded = nullptr;  // as Image::encoded, when there is one
  DWORD encodedKind = 0;
  // Row y (0 <= y < height): `width` pixels of 0xAARRGGBB into `out`.
  virtual void Read(int y, std::uint32_t* out) const = 0;
};

// The rows of a decoded image, which must outlive them.
class PixelRows final : public ImageRows {
 public:
  explicit PixelRows(const Image& image);
  void Read(int y, std::uint32_t* out) const override;

 private:
  const Image& image_;
};

// The rows of an uncompressed DIB (BI_RGB or bit fields), decoded as they are
// read, pixel for pixel as DecodeDib decodes them; null for other DIBs and
// for malformed ones. They read the DIB in place: its spans must outlive them.
std::unique_ptr<ImageRows> ReadDibRows(const Dib& dib);
std::unique_ptr<ImageRows> ReadDibRows(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                                       std::size_t bitsSize, UINT usage = DIB_RGB_COLORS);
// Every row at once, as an image.
Image ReadAllRows(const ImageRows& rows);

// The pixels of a DIB handed to StretchDIBits or SetDIBitsToDevice: read in
// place row by row when the DIB is uncompressed, decoded otherwise, and
// decoded whole only for a caller that asks for the image.
class DibPixels {
 public:
  DibPixels() = default;  // no DIB: a call whose operation reads no source
  // `info` is the header and colour table; `bits` must outlive the object.
  // Null when the DIB cannot be decoded.
  static std::unique_ptr<DibPixels> Read(std::vector<std::uint8_t> info, const std::uint8_t* bits,
                                         std::size_t bitsSize, UINT usage);
  DibPixels(const DibPixels&) = delete;
  DibPixels& operator=(const DibPixels&) = delete;

  int width() const { return rows_ ? rows_->width : decoded_.width; }
  int height() const { return rows_ ? rows_->height : decoded_.height; }
  // The rows in place; null for a compressed DIB, which is decoded at once.
  const ImageRows* Rows() const { return rows_.get(); }
  // The whole image, decoded on first use.
  const Image& Decoded() const;

 private:
  std::vector<std::uint8_t> info_;
  std::unique_ptr<ImageRows> rows_;
  mutable Image decoded_;
};
// A new bitmap object holding `image`, as CreateBitmap makes one; null when the
// handle table is full.
HBITMAP NewBitmap(Image image);
// A bitmap whose pixels are read from `rows` when drawn; see BitmapObject.
HBITMAP NewBitmap(std::shared_ptr<const ImageRows> rows);
// The 32-bit top-down packed DIB of `rows` (BitmapObject::packedDib's form)
// written into `out`, which holds Packed32Bytes of them: a recorder writes a
// bitmap read from rows into its record without packing it first.
std::size_t Packed32Bytes(const ImageRows& rows);
void WritePacked32(const ImageRows& rows, std::uint8_t* out);

struct PenObject {
  LOGPEN logpen{};               // what GetObjectA reports
  DWORD style = PS_SOLID;        // full ExtCreatePen style (type, cap, join, dash)
  DWORD width = 0;               // logical width; 0 for a one-pixel cosmetic pen
  LOGBRUSH brush{};              // geometric pen's brush
  std::vector<DWORD> styleEntries;  // PS_USERSTYLE dashes
  bool extended = false;         // made by ExtCreatePen (OBJ_EXTPEN)
};
struct BrushObject {
  LOGBRUSH logbrush{};
  std::shared_ptr<const Image> pattern;  // BS_PATTERN / BS_DIBPATTERN(PT)
  std::vector<std::uint8_t> packedDib;   // the DIB as given, for recorders
  UINT usage = DIB_RGB_COLORS;
};
struct FontObject {
  LOGFONTW logfont{};  // canonical form; A fonts convert their face name
  EXTLOGFONTW ext{};   // when made from an EXTLOGFONTW
  bool hasExt = false;
};
struct PaletteObject { std::vector<PALETTEENTRY> entries; };
struct RegionObject { Region region; };
struct BitmapObject {
  // The pixels; while `rows` stands in for them, only the size and flags.
  mutable Image image;
  std::vector<std::uint8_t> packedDib;  // 32-bit top-down copy, for recorders
  // Rows read on demand from bits held elsewhere (a record while it plays).
  std::shared_ptr<const ImageRows> rows;
  bool Deferred() const { return rows && image.pixels.empty(); }
  // The pixels, decoded from `rows` on first use.
  const Image& Pixels() const;
};
struct ColorSpaceObject { std::vector<std::uint8_t> data; };

struct GdiObject {
  DWORD type = 0;  // OBJ_PEN, OBJ_EXTPEN, OBJ_BRUSH, OBJ_FONT, OBJ_PAL, OBJ_REGION, OBJ_BITMAP, OBJ_COLORSPACE
  DWORD handle = 0;  // its live handle's token, kept by the handle table; 0 when deleted or never registered
  bool stock = false;
  int stockIndex = -1;
  PenObject pen;
  BrushObject brush;
  FontObject font;
  PaletteObject palette;
  RegionObject region;
  BitmapObject bitmap;
  ColorSpaceObject colorSpace;
};
using ObjectRef = std::shared_ptr<GdiObject>;

// Handle table access. Lookup of a null, stale or unknown handle gives null.
HGDIOBJ RegisterObject(ObjectRef obj);
ObjectRef LookupObject(HGDIOBJ h);
// The object without taking a share of it: for calls that only read it
// while it stays registered (every record asks for one or two).
const GdiObject* PeekObject(HGDIOBJ h);
ObjectRef LookupObject(HGDIOBJ h, DWORD type);  // null when the type differs (pens accept OBJ_EXTPEN too)
HGDIOBJ HandleOf(const GdiObject* obj);           // the live handle of an object, null when deleted

// Called by DeleteObject before the handle dies, so recorders can emit their
// delete records; see DcSink::OnObjectDeleted.
void NotifyObjectDeleted(HGDIOBJ h);

}  // namespace gdi
