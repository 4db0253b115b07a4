// Device-independent bitmaps into top-down 0xAARRGGBB pixels. Every size is
// checked before it is used: the header against its span, the colour table
// and the rows against theirs, the pixel count against kMaxImagePixels;
// compressed rows never write outside the image and never read past the end.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/gdi/objects.h"

// After our headers: libjpeg defines TRUE and FALSE as macros when they are unset.
#include <jpeglib.h>
#include <png.h>

namespace gdi {
namespace {

constexpr DWORD kAlphaBitfields = 6;  // BI_ALPHABITFIELDS: four masks after the header

template <class T>
T Read(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Header {
  long width = 0, height = 0;  // height negative: top-down rows
  int bitCount = 0;
  DWORD compression = BI_RGB;
  DWORD sizeImage = 0;
  DWORD colorsUsed = 0;
  std::size_t headerSize = 0;
  bool core = false;
  DWORD masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool masksInHeader = false;
};

std::optional<Header> ReadHeader(const std::uint8_t* bmi, std::size_t size) {
  if (!bmi || size < 4) return std::nullopt;
  Header h;
  DWORD headerSize = Read<DWORD>(bmi);
  if (headerSize > size) return std::nullopt;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER c = Read<BITMAPCOREHEADER>(bmi);
    h.core = true;
    h.width = c.bcWidth;
    h.height = c.bcHeight;
    h.bitCount = c.bcBitCount;
  } else if (headerSize >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER i = Read<BITMAPINFOHEADER>(bmi);
    h.width = i.biWidth;
    h.height = i.biHeight;
    h.bitCount = i.biBitCount;
    h.compression = i.biCompression;
    h.sizeImage = i.biSizeImage;
    h.colorsUsed = i.biClrUsed;
    // V2 and later headers carry the masks themselves; V3 and later an alpha mask.
    if (headerSize >= 52) {
      for (int k = 0; k < 3; ++k) h.masks[k] = Read<DWORD>(bmi + 40 + 4 * k);
      h.masksInHeader = true;
    }
    if (headerSize >= 56) h.masks[3] = Read<DWORD>(bmi + 52);
  } else {
    return std::nullopt;
  }
  h.headerSize = headerSize;
  if (h.width <= 0 || h.height == 0 || h.height == LONG(0x80000000)) return std::nullopt;
  return h;
}

bool PixelBudget(long width, long height) {
  std::size_t w = std::size_t(width), hgt = std::size_t(height < 0 ? -height : height);
  return w > 0 && hgt > 0 && w <= kMaxImagePixels / hgt;
}

std::uint32_t Opaque(BYTE r, BYTE g, BYTE b) {
  return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

// The default logical palette: the twenty static colours.
constexpr std::uint32_t kDefaultPalette[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The colour table as a full table of 2^bitCount colours: entries the DIB
// does not declare, or that its span cuts short, are black.
std::vector<std::uint32_t> ReadPalette(const Header& h, const std::uint8_t* table, std::size_t available,
                                       std::size_t declared, UINT usage) {
  std::vector<std::uint32_t> palette(std::size_t(1) << h.bitCount, 0xFF000000u);
  const std::size_t entrySize = usage == DIB_PAL_COLORS ? 2 : h.core ? 3 : 4;
  for (std::size_t i = 0; i < declared && (i + 1) * entrySize <= available; ++i) {
    const std::uint8_t* e = table + i * entrySize;
    if (usage == DIB_PAL_COLORS)
      palette[i] = 0xFF000000u | kDefaultPalette[Read<WORD>(e) % 20];
    else
      palette[i] = Opaque(e[2], e[1], e[0]);
  }
  return palette;
}

struct MaskChannel {
  DWORD mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  BYTE Extract(std::uint32_t v) const {
    return max ? BYTE(((v & mask) >> shift) * 255u / max) : 0;
  }
  static MaskChannel Of(DWORD mask) {
    MaskChannel c;
    c.mask = mask;
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
  }
};

// Rows of an uncompressed DIB (BI_RGB or bit fields), decoded one at a time.
// Sixteen- and 32-bit pixels carry alpha only when some pixel has any;
// otherwise the fourth byte is padding and every pixel is opaque.
class UncompressedRows final : public ImageRows {
 public:
  static std::size_t Stride(const Header& h) { return (std::size_t(h.width) * std::size_t(h.bitCount) + 31) / 32 * 4; }

  // `bits` holds at least height rows of Stride(h) bytes.
  UncompressedRows(const Header& h, std::vector<std::uint32_t> palette, const std::uint8_t* bits)
      : h_(h), palette_(std::move(palette)), bits_(bits), stride_(Stride(h)) {
    width = int(h.width);
    height = int(h.height < 0 ? -h.height : h.height);
    monochrome = h.bitCount == 1;
    if (h.compression == BI_BITFIELDS || h.compression == kAlphaBitfields) {
      red_ = MaskChannel::Of(h.masks[0]), green_ = MaskChannel::Of(h.masks[1]), blue_ = MaskChannel::Of(h.masks[2]);
      alpha_ = MaskChannel::Of(h.masks[3]);
    } else if (h.bitCount == 16) {
      red_ = MaskChannel::Of(0x7C00), green_ = MaskChannel::Of(0x03E0), blue_ = MaskChannel::Of(0x001F);
    } else if (h.bitCount == 32) {
      red_ = MaskChannel::Of(0xFF0000), green_ = MaskChannel::Of(0xFF00), blue_ = MaskChannel::Of(0xFF);
      alpha_ = MaskChannel::Of(0xFF000000);
    }
    if (alpha_.mask) ScanAlpha();
  }

  void Read(int y, std::uint32_t* dst) const override {
    const std::size_t stored = h_.height < 0 ? std::size_t(y) : std::size_t(height - 1 - y);
    const std::uint8_t* row = bits_ + stored * stride_;
    const std::size_t w = std::size_t(width);
    switch (h_.bitCount) {
      case 1: for (std::size_t x = 0; x < w; ++x) dst[x] = palette_[(row[x / 8] >> (7 - x % 8)) & 1]; break;
      case 4: for (std::size_t x = 0; x < w; ++x) dst[x] = palette_[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF]; break;
      case 8: for (std::size_t x = 0; x < w; ++x) dst[x] = palette_[row[x]]; break;
      case 24: for (std::size_t x = 0; x < w; ++x) dst[x] = Opaque(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
      default: {
        const std::uint32_t opaque = anyAlpha_ ? 0 : 0xFF000000u;
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint32_t v = Value(row, x);
          dst[x] = opaque | (std::uint32_t(alpha_.Extract(v)) << 24) | (std::uint32_t(red_.Extract(v)) << 16) |
                   (std::uint32_t(green_.Extract(v)) << 8) | blue_.Extract(v);
        }
      }
    }
  }

 private:
  std::uint32_t Value(const std::uint8_t* row, std::size_t x) const {
    return h_.bitCount == 16 ? gdi::Read<WORD>(row + 2 * x) : gdi::Read<DWORD>(row + 4 * x);
  }
  void ScanAlpha() {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = bits_ + std::size_t(y) * stride_;
      for (std::size_t x = 0; x < std::size_t(width); ++x) {
        const BYTE a = alpha_.Extract(Value(row, x));
        anyAlpha_ |= a != 0;
        hasAlpha |= a != 0xFF;
      }
    }
    hasAlpha = hasAlpha && anyAlpha_;
  }

  Header h_;
  std::vector<std::uint32_t> palette_;
  const std::uint8_t* bits_;
  std::size_t stride_;
  MaskChannel red_, green_, blue_, alpha_;
  bool anyAlpha_ = false;
};

// BI_RLE8 and BI_RLE4 (bottom-up only). Pixels the runs skip stay transparent.
bool DecodeRle(const Header& h, const std::vector<std::uint32_t>& palette, const std::uint8_t* bits,
               std::size_t size, Image& out) {
  const bool four = h.compression == BI_RLE4;
  const long w = h.width, rows = h.height;
  std::fill(out.pixels.begin(), out.pixels.end(), 0u);
  long x = 0, y = 0;
  std::size_t written = 0;
  auto put = [&](unsigned index) {
    if (x >= 0 && x < w && y < rows) {
      std::uint32_t& dst = out.pixels[std::size_t(rows - 1 - y) * std::size_t(w) + std::size_t(x)];
      if (!(dst >> 24)) ++written;
      dst = palette[index % palette.size()];
    }
    ++x;
  };
  std::size_t i = 0;
  while (i + 1 < size && y < rows) {
    unsigned count = bits[i], value = bits[i + 1];
    i += 2;
    if (count > 0) {  // a run of one index (RLE4: two alternating nibbles)
      for (unsigned k = 0; k < count && x < w; ++k) put(four ? (k % 2 ? value & 0xF : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0, ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) break;
      x += bits[i], y += bits[i + 1];
      i += 2;
    } else {  // absolute: `value` indices, padded to a word
      std::size_t bytes = four ? (value + 1) / 2 : value;
      if (i + bytes > size) return false;
      for (unsigned k = 0; k < value; ++k) put(four ? (k % 2 ? bits[i + k / 2] & 0xF : bits[i + k / 2] >> 4) : bits[i + k]);
      i += bytes + (bytes & 1);
    }
  }
  out.hasAlpha = written < out.pixels.size();
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, Image& out) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  error.mgr.output_message = [](j_common_ptr) {};
  std::vector<std::uint8_t> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !PixelBudget(long(cinfo.image_width), long(cinfo.image_height))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0);
  row.resize(std::size_t(out.width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    std::size_t y = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    for (int x = 0; x < out.width; ++x)
      out.pixels[y * std::size_t(out.width) + std::size_t(x)] = Opaque(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, Image& out) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return false;
  if (!PixelBudget(long(png.width), long(png.height))) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
  out.width = int(png.width);
  out.height = int(png.height);
  out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0);
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  for (std::uint32_t p : out.pixels) out.hasAlpha |= (p >> 24) != 0xFF;
  return true;
}

// A DIB's header, colour table and bits, checked against their spans.
struct ParsedDib {
  Header h;
  std::vector<std::uint32_t> palette;  // empty for 16 bits and more
  const std::uint8_t* bits = nullptr;
  std::size_t bitsSize = 0;
  bool Uncompressed() const {
    return h.compression == BI_RGB || h.compression == BI_BITFIELDS || h.compression == kAlphaBitfields;
  }
};

std::optional<ParsedDib> ParseDib(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                                  std::size_t bitsSize, UINT usage) {
  std::optional<Header> header = ReadHeader(bmi, bmiSize);
  if (!header) return std::nullopt;
  ParsedDib dib{*header, {}, bits, bitsSize};
  Header& h = dib.h;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return std::nullopt;

  // The masks that follow a 40-byte header, then the colour table.
  const std::size_t entrySize = usage == DIB_PAL_COLORS ? 2 : h.core ? 3 : 4;
  std::size_t maskBytes = 0, tableBytes = 0, entries = 0;
  const bool fields = h.compression == BI_BITFIELDS || h.compression == kAlphaBitfields;
  if (fields) {
    if (h.bitCount != 16 && h.bitCount != 32) return std::nullopt;
    if (!h.masksInHeader) {
      std::size_t count = h.compression == kAlphaBitfields ? 4 : 3;
      if (h.headerSize + 4 * count > bmiSize) return std::nullopt;
      for (std::size_t k = 0; k < count; ++k) h.masks[k] = Read<DWORD>(bmi + h.headerSize + 4 * k);
      maskBytes = 4 * count;
    }
  }
  if (h.bitCount >= 1 && h.bitCount <= 8) {
    std::size_t full = std::size_t(1) << h.bitCount;
    entries = h.colorsUsed && h.colorsUsed < full ? h.colorsUsed : full;
    tableBytes = entries * entrySize;
  } else if (h.colorsUsed && h.colorsUsed <= 256) {
    tableBytes = std::size_t(h.colorsUsed) * (h.core ? 3 : 4);  // an optional table, unused
  }
  const std::size_t tableOffset = h.headerSize + maskBytes;
  if (!dib.bits) {
    // A packed DIB: the bits follow the colour table.
    if (tableOffset + tableBytes > bmiSize) return std::nullopt;
    dib.bits = bmi + tableOffset + tableBytes;
    dib.bitsSize = bmiSize - tableOffset - tableBytes;
  }
  if (h.compression == BI_JPEG || h.compression == BI_PNG) return dib;

  if (!PixelBudget(h.width, h.height)) return std::nullopt;
  switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  if (entries)
    dib.palette = ReadPalette(h, bmi + tableOffset, bmiSize - std::min(bmiSize, tableOffset), entries, usage);
  const bool runs = h.compression == BI_RLE8 || h.compression == BI_RLE4;
  if (runs && dib.palette.empty()) return std::nullopt;
  if (!runs && !dib.Uncompressed()) return std::nullopt;
  return dib;
}

// The rows of an uncompressed DIB, or nothing when its bits are too few.
std::unique_ptr<UncompressedRows> RowsOf(ParsedDib& dib) {
  const std::size_t stride = UncompressedRows::Stride(dib.h);
  const std::size_t rows = std::size_t(dib.h.height < 0 ? -dib.h.height : dib.h.height);
  if (!dib.bits || stride == 0 || dib.bitsSize / stride < rows) return nullptr;
  return std::make_unique<UncompressedRows>(dib.h, std::move(dib.palette), dib.bits);
}

}  // namespace

std::optional<Image> DecodeDib(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                               std::size_t bitsSize, UINT usage) {
  std::optional<ParsedDib> dib = ParseDib(bmi, bmiSize, bits, bitsSize, usage);
  if (!dib) return std::nullopt;
  const Header& h = dib->h;
  const std::size_t stated = h.sizeImage && h.sizeImage < dib->bitsSize ? h.sizeImage : dib->bitsSize;
  Image out;
  if (h.compression == BI_JPEG || h.compression == BI_PNG) {
    if (stated == 0) return std::nullopt;
    bool ok = h.compression == BI_JPEG ? DecodeJpeg(dib->bits, stated, out) : DecodePng(dib->bits, stated, out);
    if (!ok) return std::nullopt;
    out.encoded.assign(dib->bits, dib->bits + stated);
    out.encodedKind = h.compression;
    return out;
  }
  if (dib->Uncompressed()) {
    std::unique_ptr<UncompressedRows> rows = RowsOf(*dib);
    if (!rows) return std::nullopt;
    return ReadAllRows(*rows);
  }
  // Runs are bottom-up and need the index size they were made for.
  if (h.height < 0 || h.bitCount != (h.compression == BI_RLE8 ? 8 : 4)) return std::nullopt;
  out.width = int(h.width);
  out.height = int(h.height);
  out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0);
  if (!DecodeRle(h, dib->palette, dib->bits, stated, out)) return std::nullopt;
  return out;
}

std::unique_ptr<ImageRows> ReadDibRows(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                                       std::size_t bitsSize, UINT usage) {
  std::optional<ParsedDib> dib = ParseDib(bmi, bmiSize, bits, bitsSize, usage);
  if (!dib || !dib->Uncompressed()) return nullptr;
  return RowsOf(*dib);
}

Image ReadAllRows(const ImageRows& rows) {
  Image out;
  out.width = rows.width;
  out.height = rows.height;
  out.hasAlpha = rows.hasAlpha;
  out.monochrome = rows.monochrome;
  out.pixels.resize(std::size_t(rows.width) * std::size_t(rows.height));
  for (int y = 0; y < rows.height; ++y) rows.Read(y, out.pixels.data() + std::size_t(y) * std::size_t(rows.width));
  if (rows.encoded) out.encoded = *rows.encoded, out.encodedKind = rows.encodedKind;
  return out;
}

std::unique_ptr<DibPixels> DibPixels::Read(std::vector<std::uint8_t> info, const std::uint8_t* bits,
                                           std::size_t bitsSize, UINT usage) {
  std::unique_ptr<DibPixels> pixels(new DibPixels);
  pixels->info_ = std::move(info);
  const std::vector<std::uint8_t>& header = pixels->info_;
  pixels->rows_ = ReadDibRows(header.data(), header.size(), bits, bitsSize, usage);
  if (!pixels->rows_) {
    std::optional<Image> image = DecodeDib(header.data(), header.size(), bits, bitsSize, usage);
    if (!image) return nullptr;
    pixels->decoded_ = std::move(*image);
  }
  return pixels;
}

const Image& DibPixels::Decoded() const {
  if (rows_ && decoded_.pixels.empty()) decoded_ = ReadAllRows(*rows_);
  return decoded_;
}

PixelRows::PixelRows(const Image& image) : image_(image) {
  width = image.width;
  height = image.height;
  hasAlpha = image.hasAlpha;
  monochrome = image.monochrome;
  if (!image.encoded.empty()) encoded = &image.encoded, encodedKind = image.encodedKind;
}

void PixelRows::Read(int y, std::uint32_t* out) const {
  const std::size_t w = std::size_t(width);
  std::memcpy(out, image_.pixels.data() + std::size_t(y) * w, w * sizeof *out);
}

}  // namespace gdi
