/*
 * Decodes a TIFF image held in memory into an Image with straight alpha, using a libtiff that is
 * loaded at run time. One macro list of function names produces the table of pointers, the code
 * that resolves them and the callable objects that stand in for libtiff's functions, so a new
 * function is added in that list alone. DecodeTiff checks the signature and that the library is
 * loaded, then opens the image over client procedures that share a MemoryFile. The size is checked
 * before the raster is allocated, and the pixels are converted last.
 */
#include "platform/gdi/emfplus/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/library/shared_library.h"

namespace gdi::emfplus {
namespace {

// libtiff's functions, loaded with the first TIFF image (see
// platform/library/shared_library.h); these names hide libtiff's own here.
#define LORVANE_TIFF_FUNCTIONS(X)         \
  X(TIFFClientOpenExt)                    \
  X(TIFFClose)                            \
  X(TIFFGetField)                         \
  X(TIFFOpenOptionsAlloc)                 \
  X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetErrorHandlerExtR)   \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFReadRGBAImageOriented)

// One pointer per listed function, with its type taken from libtiff's own declaration.
struct TiffFunctions {
#define LORVANE_TIFF_ENTRY(name) decltype(&::name) name;
  LORVANE_TIFF_FUNCTIONS(LORVANE_TIFF_ENTRY)
#undef LORVANE_TIFF_ENTRY
};

const platform::LoadedLibrary<TiffFunctions>& TiffLibrary() {
  // A function-local static, so the library is loaded and resolved once, at the first call, even
  // with several threads.
  static const platform::LoadedLibrary<TiffFunctions> tiff(
      LORVANE_TIFF_SONAME, [](const platform::SharedLibrary& library, TiffFunctions& table) {
#define LORVANE_TIFF_RESOLVE(name) library.Resolve(table.name, #name);
        LORVANE_TIFF_FUNCTIONS(LORVANE_TIFF_RESOLVE)
#undef LORVANE_TIFF_RESOLVE
      });
  return tiff;
}
const TiffFunctions& Tiff() { return TiffLibrary().Functions(); }

// Each object carries the name of a libtiff function and refers to its table entry, so the calls
// below read like ordinary libtiff calls.
#define LORVANE_TIFF_FUNCTION(name) \
  constexpr platform::LibraryFunction<TiffFunctions, Tiff, decltype(::name)> name{&TiffFunctions::name};
LORVANE_TIFF_FUNCTIONS(LORVANE_TIFF_FUNCTION)
#undef LORVANE_TIFF_FUNCTION

// The bytes libtiff reads through its client procedures.
struct MemoryFile {
  std::span<const std::uint8_t> data;
  std::uint64_t at = 0;
};

tmsize_t Read(thandle_t h, void* out, tmsize_t n) {
  auto& f = *static_cast<MemoryFile*>(h);
  // The position may lie past the end after a seek. Testing it here keeps the subtraction below
  // from wrapping around.
  if (n <= 0 || f.at >= f.data.size()) return 0;
  // With 10 bytes held, position 8 and a request for 4, 2 bytes are copied.
  const std::size_t count = std::min<std::uint64_t>(std::uint64_t(n), f.data.size() - f.at);
  std::memcpy(out, f.data.data() + f.at, count);
  f.at += count;
  return tmsize_t(count);
}
tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
toff_t Seek(thandle_t h, toff_t offset, int whence) {
  auto& f = *static_cast<MemoryFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.data.size() : 0;
  // Offsets are unsigned 64-bit numbers, so the sum is tested before it is made.
  if (offset > UINT64_MAX - base) return toff_t(-1);
  f.at = base + offset;  // reads past the end read nothing
  return f.at;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// Returning 0 says that no mapping is available, which leaves libtiff to fetch its bytes through
// Read.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}
// Messages of a damaged image: the caller says the image is not drawn.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's largest single allocation: a raster at the pixel limit.
constexpr tmsize_t kMaxAlloc = tmsize_t(kMaxImagePixels) * 4;

}  // namespace

// Accepts either byte order with the version number 42. BigTIFF, whose version is 43, is refused.
bool IsTiff(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                              (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

std::optional<Image> DecodeTiff(std::span<const std::uint8_t> data) {
  // Without libtiff the image is one that cannot be decoded.
  if (!IsTiff(data) || !TiffLibrary().Loaded()) return std::nullopt;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return std::nullopt;
  // Both handlers are set before the open, so that messages about the very first directory are
  // silenced too. The nonzero result of Quiet keeps libtiff from passing them on to its global
  // handlers.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxAlloc);
  MemoryFile file{data};
  // Declared after the options and the MemoryFile, so TIFFClose runs while both still exist. The
  // "m" in the mode turns memory mapping off.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("EMF+ image", "rm", &file, Read, Write, Seek, Close, Size, NoMap, NoUnmap, options.get()),
      TIFFClose);
  if (!tif) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  // The product is taken in 64 bits: 65536 by 65536 would be 0 in 32 bits and pass the limit.
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0 || std::uint64_t(width) * height > kMaxImagePixels)
    return std::nullopt;
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  // The last argument, 0, lets libtiff carry on after a read error, so a partly damaged image may
  // still be drawn.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) return std::nullopt;
  Image image;
  image.width = int(width), image.height = int(height);
  image.pixels.resize(raster.size());
  // libtiff's ABGR, premultiplied where the file's alpha is, into ARGB.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i], a = TIFFGetA(p);
    // Undoes the premultiplication: a component of 64 under alpha 128 becomes 64 * 255 / 128 =
    // 127. The limit of 255 catches components larger than their alpha, and alpha 0 is left alone
    // as it cannot divide.
    auto un = [&](std::uint32_t c) { return a == 0 || a == 255 ? c : std::min<std::uint32_t>(255, c * 255 / a); };
    image.pixels[i] = (a << 24) | (un(TIFFGetR(p)) << 16) | (un(TIFFGetG(p)) << 8) | un(TIFFGetB(p));
    // A single pixel that is not fully opaque marks the whole image as having alpha.
    image.hasAlpha |= a != 255;
  }
  return image;
}

}  // namespace gdi::emfplus
