// Device-independent bitmaps: the one reader of their headers (ReadDib), and
// their pixels as top-down 0xAARRGGBB rows. Every size is checked before it
// is used: the header, masks and colour table against their span, the bits
// against theirs, the pixel count against kMaxImagePixels; compressed rows
// never write outside the image and never read past the end.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/gdi/dib.h"
#include "platform/gdi/objects.h"

// After our headers: libjpeg defines TRUE and FALSE as macros when they are unset.
#include <jpeglib.h>
#include <png.h>

namespace gdi {
namespace {

template <class T>
T Read(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr DWORD kMaxDibHeader = 1024;  // no header kind comes near; a larger size is damage
constexpr DWORD kV4HeaderSize = 108, kV5HeaderSize = 124;
constexpr DWORD kColorMasksHeaderSize = 52, kAlphaMaskHeaderSize = 56;
constexpr std::size_t kMasksInHeaderAt = sizeof(BITMAPINFOHEADER);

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
// does not declare are black.
std::vector<std::uint32_t> ReadPalette(const Dib& dib) {
  std::vector<std::uint32_t> palette(std::size_t(1) << dib.bitCount, 0xFF000000u);
  const std::span<const std::uint8_t> table = dib.ColorTable();
  for (std::size_t i = 0; i < dib.colorCount; ++i) {
    const std::uint8_t* e = table.data() + i * dib.entrySize;
    if (dib.usage == DIB_PAL_COLORS)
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
  // `dib.bits` holds dib.rows rows; the palette has 2^bitCount entries up to 8 bits.
  UncompressedRows(const Dib& dib, std::vector<std::uint32_t> palette)
      : topDown_(dib.TopDown()), bitCount_(dib.bitCount), palette_(std::move(palette)), bits_(dib.bits.data()),
        stride_(dib.Stride()) {
    width = int(dib.width);
    height = dib.rows;
    monochrome = dib.bitCount == 1;
    red_ = MaskChannel::Of(dib.masks[0]), green_ = MaskChannel::Of(dib.masks[1]), blue_ = MaskChannel::Of(dib.masks[2]);
    alpha_ = MaskChannel::Of(dib.masks[3]);
    if (alpha_.mask) ScanAlpha();
  }

  void Read(int y, std::uint32_t* dst) const override {
    const std::size_t stored = topDown_ ? std::size_t(y) : std::size_t(height - 1 - y);
    const std::uint8_t* row = bits_ + stored * stride_;
    const std::size_t w = std::size_t(width);
    switch (bitCount_) {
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
    return bitCount_ == 16 ? gdi::Read<WORD>(row + 2 * x) : gdi::Read<DWORD>(row + 4 * x);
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

  bool topDown_;
  WORD bitCount_;
  std::vector<std::uint32_t> palette_;
  const std::uint8_t* bits_;
  std::size_t stride_;
  MaskChannel red_, green_, blue_, alpha_;
  bool anyAlpha_ = false;
};

// BI_RLE8 and BI_RLE4 (bottom-up only). Pixels the runs skip stay transparent.
bool DecodeRle(const Dib& dib, const std::vector<std::uint32_t>& palette, Image& out) {
  const bool four = dib.compression == BI_RLE4;
  const long w = dib.width, rows = dib.height;
  const std::uint8_t* bits = dib.bits.data();
  const std::size_t size = dib.bits.size();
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

// A DIB's own span of header and colour table, and of bits: a null `bits`
// means the bits follow the colour table.
std::optional<Dib> ReadDibAt(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                             std::size_t bitsSize, UINT usage) {
  if (!bmi) return std::nullopt;
  const std::span<const std::uint8_t> info(bmi, bmiSize);
  return bits ? ReadDib(info, {bits, bitsSize}, usage) : ReadPackedDib(info, usage);
}

std::unique_ptr<ImageRows> RowsOf(const Dib& dib) {
  return std::make_unique<UncompressedRows>(dib, dib.bitCount <= 8 ? ReadPalette(dib) : std::vector<std::uint32_t>{});
}

}  // namespace

std::optional<Image> DecodeDib(const Dib& dib) {
  Image out;
  if (dib.Embedded()) {
    if (dib.bits.empty()) return std::nullopt;
    const bool ok = dib.compression == BI_JPEG ? DecodeJpeg(dib.bits.data(), dib.bits.size(), out)
                                               : DecodePng(dib.bits.data(), dib.bits.size(), out);
    if (!ok) return std::nullopt;
    out.encoded.assign(dib.bits.begin(), dib.bits.end());
    out.encodedKind = dib.compression;
    return out;
  }
  if (dib.Uncompressed()) return ReadAllRows(*RowsOf(dib));
  out.width = int(dib.width);
  out.height = int(dib.height);
  out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0);
  if (!DecodeRle(dib, ReadPalette(dib), out)) return std::nullopt;
  return out;
}

std::optional<Image> DecodeDib(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                               std::size_t bitsSize, UINT usage) {
  std::optional<Dib> dib = ReadDibAt(bmi, bmiSize, bits, bitsSize, usage);
  return dib ? DecodeDib(*dib) : std::nullopt;
}

std::unique_ptr<ImageRows> ReadDibRows(const Dib& dib) { return dib.Uncompressed() ? RowsOf(dib) : nullptr; }

std::unique_ptr<ImageRows> ReadDibRows(const std::uint8_t* bmi, std::size_t bmiSize, const std::uint8_t* bits,
                                       std::size_t bitsSize, UINT usage) {
  std::optional<Dib> dib = ReadDibAt(bmi, bmiSize, bits, bitsSize, usage);
  return dib ? ReadDibRows(*dib) : nullptr;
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
  const std::optional<Dib> dib = ReadDib(pixels->info_, {bits, bitsSize}, usage);
  if (!dib) return nullptr;
  pixels->rows_ = ReadDibRows(*dib);
  if (!pixels->rows_) {
    std::optional<Image> image = DecodeDib(*dib);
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

namespace {

std::optional<DibHeaderKind> KindOf(DWORD headerSize) {
  if (headerSize == sizeof(BITMAPCOREHEADER)) return DibHeaderKind::kCore;
  if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > kMaxDibHeader) return std::nullopt;
  if (headerSize >= kV5HeaderSize) return DibHeaderKind::kV5;
  if (headerSize >= kV4HeaderSize) return DibHeaderKind::kV4;
  return DibHeaderKind::kInfo;
}

bool KnownBitCount(WORD bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The masks of an uncompressed DIB: those it stores, or its bit depth's.
bool ReadMasks(Dib& dib, std::span<const std::uint8_t> info) {
  if (!dib.BitFields()) {
    static constexpr DWORD k555[4] = {0x7C00, 0x03E0, 0x001F, 0};
    static constexpr DWORD k888[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    if (dib.bitCount == 16) std::copy(k555, k555 + 4, dib.masks);
    if (dib.bitCount == 32) std::copy(k888, k888 + 4, dib.masks);
    return true;
  }
  if (dib.bitCount != 16 && dib.bitCount != 32) return false;
  // Headers of 52 bytes and more carry the colour masks, of 56 and more the alpha mask too.
  std::size_t at = kMasksInHeaderAt, count = dib.headerSize >= kAlphaMaskHeaderSize ? 4 : 3;
  if (dib.headerSize < kColorMasksHeaderSize) {
    at = dib.headerSize;
    count = dib.compression == BI_ALPHABITFIELDS ? 4 : 3;
    dib.maskBytes = 4 * count;
  }
  if (at + 4 * count > info.size()) return false;
  for (std::size_t k = 0; k < count; ++k) dib.masks[k] = Read<DWORD>(info.data() + at + 4 * k);
  return true;
}

// `bits` null: the bits follow the colour table inside `info`.
std::optional<Dib> ReadDibIn(std::span<const std::uint8_t> info, std::optional<std::span<const std::uint8_t>> bits,
                             UINT usage, int rows) {
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return std::nullopt;
  if (info.size() < 4) return std::nullopt;
  const DWORD headerSize = Read<DWORD>(info.data());
  const std::optional<DibHeaderKind> kind = KindOf(headerSize);
  if (!kind || headerSize > info.size()) return std::nullopt;

  Dib dib;
  dib.kind = *kind;
  dib.headerSize = headerSize;
  dib.usage = usage;
  DWORD colorsUsed = 0;
  if (dib.kind == DibHeaderKind::kCore) {
    const auto core = Read<BITMAPCOREHEADER>(info.data());
    dib.width = core.bcWidth;
    dib.height = core.bcHeight;
    dib.bitCount = core.bcBitCount;
  } else {
    const auto h = Read<BITMAPINFOHEADER>(info.data());
    dib.width = h.biWidth;
    dib.height = h.biHeight;
    dib.bitCount = h.biBitCount;
    dib.compression = h.biCompression;
    dib.sizeImage = h.biSizeImage;
    colorsUsed = h.biClrUsed;
  }
  if (dib.width <= 0 || dib.height == 0 || dib.height == std::numeric_limits<LONG>::min()) return std::nullopt;
  if (!PixelBudget(dib.width, dib.height)) return std::nullopt;
  if (!dib.Uncompressed() && !dib.RunLength() && !dib.Embedded()) return std::nullopt;
  // An embedded image may leave its depth to the image.
  if (!KnownBitCount(dib.bitCount) && !(dib.Embedded() && dib.bitCount == 0)) return std::nullopt;
  // Runs are bottom-up and need the index size they were made for.
  if (dib.RunLength() && (dib.TopDown() || dib.bitCount != (dib.compression == BI_RLE8 ? 8 : 4))) return std::nullopt;
  if (dib.Uncompressed() && !ReadMasks(dib, info)) return std::nullopt;

  // Up to 8 bits a pixel indexes a table, never longer than the depth
  // indexes; deeper pixels may carry an optional table they do not use.
  dib.entrySize = usage == DIB_PAL_COLORS ? 2 : dib.kind == DibHeaderKind::kCore ? 3 : 4;
  if (dib.bitCount >= 1 && dib.bitCount <= 8) {
    const std::size_t full = std::size_t(1) << dib.bitCount;
    dib.colorCount = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
  } else if (colorsUsed > 256) {
    return std::nullopt;
  } else {
    dib.colorCount = colorsUsed;
  }
  const std::size_t tableAt = dib.headerSize + dib.maskBytes;
  if (tableAt > info.size()) return std::nullopt;
  // Writers store fewer colours than the header declares: in a record the
  // table ends with its span and the missing colours are black. A packed
  // DIB's bits follow the whole table, so there it must be all there.
  if (bits && dib.bitCount <= 8) dib.colorCount = std::min(dib.colorCount, (info.size() - tableAt) / dib.entrySize);
  const std::size_t infoSize = tableAt + dib.colorCount * dib.entrySize;
  if (infoSize > info.size()) return std::nullopt;
  dib.info = info.first(infoSize);

  const std::span<const std::uint8_t> stored = bits ? *bits : info.subspan(infoSize);
  const int fullRows = dib.FullHeight();
  std::size_t bitsSize;
  if (dib.Uncompressed()) {
    dib.rows = rows < 0 ? fullRows : std::min(rows, fullRows);
    bitsSize = dib.Stride() * std::size_t(dib.rows);
  } else {
    dib.rows = fullRows;
    bitsSize = dib.sizeImage ? dib.sizeImage : stored.size();
  }
  if (bitsSize > stored.size()) return std::nullopt;
  dib.bits = stored.first(bitsSize);
  return dib;
}

}  // namespace

std::optional<Dib> ReadDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, UINT usage,
                           int rows) {
  return ReadDibIn(info, bits, usage, rows);
}

std::optional<Dib> ReadPackedDib(std::span<const std::uint8_t> packed, UINT usage, int rows) {
  return ReadDibIn(packed, std::nullopt, usage, rows);
}

}  // namespace gdi
