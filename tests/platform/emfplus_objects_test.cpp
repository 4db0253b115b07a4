// The EMF+ object table and record reader: the encodings GDI+ writes
// (compressed and relative points, run-length point types, objects in
// continued parts) read as written, and sizes that do not fit refused.
#include <gtest/gtest.h>

#include "platform/gdi/emfplus/gif.h"
#include "platform/gdi/emfplus/objects.h"
#include "platform/gdi/emfplus/records.h"
#include "platform/gdi/emfplus/tiff.h"
#include "platform/postscript_raster.h"
#include "support/emfplus_builder.h"
#include "support/tiff_image.h"

namespace {

using namespace lorvane::test;
namespace plus = gdi::emfplus;

TEST(EmfPlusObjects, PathEncodings) {
  struct Case {
    const char* name;
    PlusBytes body;
  };
  // The same closed triangle (0,0) (10,0) (10,5), three ways.
  PlusData floats, compressed, relative;
  // Point type 0 starts a figure and 1 is a line; 0x81 is a line whose high bit closes the figure.
  // Without flags each point is two floats.
  floats.U32(kPlusVersion).U32(3).U32(0).Floats({0, 0, 10, 0, 10, 5}).U8(0).U8(1).U8(0x81).Pad();
  // Flag 0x4000 makes each coordinate a 16-bit integer, so the three points shrink from 24 bytes
  // to 12.
  compressed.U32(kPlusVersion).U32(3).U32(0x4000).I16(0).I16(0).I16(10).I16(0).I16(10).I16(5).U8(0).U8(1).U8(0x81).Pad();
  // Relative points, one byte each, and run-length types: a start, then two lines of which the last closes.
  relative.U32(kPlusVersion).U32(3).U32(0x0800 | 0x1000).U8(0).U8(0).U8(10).U8(0).U8(0).U8(5);
  // Each run is a count byte and a type: the low six bits of 0x41 give a run of one.
  relative.U8(0x41).U8(0).U8(0x41).U8(1).U8(0x41).U8(0x81).Pad();
  for (const Case& c : {Case{"floats", floats.bytes}, Case{"compressed", compressed.bytes}, Case{"relative", relative.bytes}}) {
    SCOPED_TRACE(c.name);
    plus::Reader in(c.body);
    auto path = plus::ParsePath(in);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->points().size(), 3u);
    EXPECT_DOUBLE_EQ(path->points()[1].x, 10);
    EXPECT_DOUBLE_EQ(path->points()[2].y, 5);
    // Closing adds a verb but no point, so the path still has three points.
    EXPECT_EQ(path->verbs().back(), gdi::Path::kClose);
  }
}

TEST(EmfPlusObjects, CountsBeyondTheDataAreRefused) {
  // 0x10000000 points of eight bytes would need 2 GiB, and only eight bytes follow. The count has
  // to be held against the data left before it is used.
  const PlusBytes path = PlusData().U32(kPlusVersion).U32(0x10000000).U32(0).Floats({0, 0}).bytes;
  plus::Reader a(path);
  EXPECT_FALSE(plus::ParsePath(a));
  const PlusBytes font = PlusData().U32(kPlusVersion).F(12).U32(3).U32(0).U32(0).U32(1000).U16('A').bytes;
  plus::Reader b(font);
  EXPECT_FALSE(plus::ParseFont(b));
  const PlusBytes brush = PlusData().U32(kPlusVersion).U32(4).U32(0x04).U32(0).Floats({0, 0, 1, 1})
                              .U32(0).U32(0).U32(0).U32(0).U32(0xFFFFFFF).bytes;  // preset colours past the end
  plus::Reader c(brush);
  EXPECT_FALSE(plus::ParseBrush(c));
  // A record whose size runs past its comment ends the walk.
  PlusData comment;
  // The record claims 400 bytes but has only its 12-byte header and four bytes of data. The data
  // size of 4 fits, so only the outer size can give it away.
  comment.U32(plus::kSignature).U16(plus::record::kClear).U16(0).U32(400).U32(4).U32(0);
  int seen = 0;
  EXPECT_FALSE(plus::ForEachRecord(comment.bytes, [&](const plus::Record&) { return ++seen, true; }));
  EXPECT_EQ(seen, 0);
}

TEST(EmfPlusObjects, AnObjectInContinuedPartsIsDefinedWhenComplete) {
  const PlusBytes body = PathObject({{0, 0}, {4, 0}, {4, 4}}, {0, 1, 1});
  const std::size_t half = body.size() / 2;
  // Every part opens with the size of the whole object, not its own, followed by its slice of the
  // body.
  auto part = [&](std::size_t from, std::size_t to) {
    PlusData d;
    d.U32(std::uint32_t(body.size()));
    d.bytes.insert(d.bytes.end(), body.begin() + std::ptrdiff_t(from), body.begin() + std::ptrdiff_t(to));
    return d.bytes;
  };
  const PlusBytes first = part(0, half), second = part(half, body.size());
  // The high bit marks a continued object, the next bits hold its type and the low byte the table
  // slot, here 7.
  const std::uint16_t flags = 0x8000 | (std::uint16_t(plus::ObjectType::kPath) << 8) | 7;
  plus::ObjectTable table;
  EXPECT_TRUE(table.Define({plus::record::kObject, flags, 0, first}));
  EXPECT_FALSE(std::holds_alternative<gdi::Path>(table.At(7))) << "not yet whole";
  // The last part carries the same continuation bit as the first, so only the bytes gathered,
  // measured against the stated total, can show that the object is whole.
  EXPECT_TRUE(table.Define({plus::record::kObject, flags, 0, second}));
  ASSERT_TRUE(std::holds_alternative<gdi::Path>(table.At(7)));
  EXPECT_EQ(std::get<gdi::Path>(table.At(7)).points().size(), 3u);
  // A part claiming more than any picture holds is refused.
  const PlusBytes huge = PlusData().U32(0xF0000000).U32(0).bytes;
  EXPECT_FALSE(table.Define({plus::record::kObject, flags, 0, huge}));
}

TEST(EmfPlusObjects, RegionTreesAndPens) {
  // Exclude(rect, rect): node kinds as GDI+ writes them.
  PlusData region;
  // Nodes come parent first, then left and right: 4 is the exclusion and each 0x10000000 a
  // rectangle. The 2 before them counts the child nodes.
  region.U32(kPlusVersion).U32(2).U32(4).U32(0x10000000).Floats({0, 0, 10, 10}).U32(0x10000000).Floats({2, 2, 2, 2});
  plus::Reader in(region.bytes);
  auto tree = plus::ParseRegion(in);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->kind, plus::RegionNode::kExclude);
  ASSERT_TRUE(tree->left && tree->right);
  EXPECT_DOUBLE_EQ(tree->right->rect.w, 2);

  PenOptions o;
  // Each bit announces one optional field: start cap, end cap, join, dash style and dash lengths.
  // The fields carry no tags, so a bit without its field would shift all that follows.
  o.flags = 0x02 | 0x04 | 0x08 | 0x20 | 0x100;
  o.startCap = 2, o.endCap = 0x14, o.join = 1, o.dashStyle = 5, o.dashes = {2, 1};
  const PlusBytes pen = PenObject(3, SolidBrushObject(0x80FF0000), o);
  plus::Reader p(pen);
  auto parsed = plus::ParsePen(p);
  ASSERT_TRUE(parsed);
  EXPECT_DOUBLE_EQ(parsed->width, 3);
  EXPECT_EQ(parsed->startCap, 2);
  EXPECT_EQ(parsed->endCap, 0x14);
  EXPECT_EQ(parsed->join, 1);
  EXPECT_EQ(parsed->dashes, (std::vector<double>{2, 1}));
  // The brush lies behind the optional fields, so its colour comes out right only if each of them
  // was read at its proper length.
  EXPECT_EQ(parsed->brush.color, 0x80FF0000u);
}

// A bitmap image object of raw pixel rows.
PlusBytes RawImage(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::uint32_t format, const PlusBytes& rows) {
  return PlusData().U32(kPlusVersion).U32(1).U32(w).U32(h).U32(stride).U32(format).U32(0).Bytes(rows).bytes;
}
std::optional<plus::ImageObject> Parse(const PlusBytes& body) {
  plus::Reader in(body);
  return plus::ParseImage(in);
}

TEST(EmfPlusObjects, WideBitmapsAreLinearLightOf8192) {
  struct Case {
    const char* name;
    std::uint32_t format, bytesPerPixel;
    std::vector<std::uint16_t> channels;  // blue, green, red (, alpha) per pixel
    std::vector<std::uint32_t> argb;
  };
  // 8192 is full light. A channel of 4096 is half of it, which the sRGB curve turns into 188
  // (0xBC); alpha has no curve, so 4096 becomes 0x80. In the premultiplied case red 4096 is first
  // divided by alpha 4096, giving full red, and blue 9000 is held to 0xFF.
  const Case cases[] = {
      {"48bppRGB", 0x0010300C, 6, {8192, 8192, 8192, 0, 0, 4096}, {0xFFFFFFFF, 0xFFBC0000}},
      {"64bppARGB", 0x0034400D, 8, {0, 0, 8192, 8192, 0, 0, 8192, 4096}, {0xFFFF0000, 0x80FF0000}},
      {"64bppPARGB", 0x001A400E, 8, {0, 0, 4096, 4096, 9000, 0, 0, 8192}, {0x80FF0000, 0xFF0000FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlusData rows;
    for (std::uint16_t v : c.channels) rows.U16(v);
    auto image = Parse(RawImage(2, 1, 2 * c.bytesPerPixel, c.format, rows.bytes));
    ASSERT_TRUE(image && image->bitmap);
    EXPECT_EQ(image->bitmap->pixels, c.argb);
  }
  // Rows that the stride says are longer than the data: refused.
  EXPECT_FALSE(Parse(RawImage(2, 2, 16, 0x0034400D, PlusBytes(20))));
}

// A GIF file: a 3 x 3 frame with a four-colour table, whose LZW codes
// (below) use a dictionary string, a code made by the code itself, a clear
// code and the widening from 3 to 4 bits.
PlusBytes Gif(bool interlaced, bool transparentWhite, std::size_t cut = 0) {
  PlusData d;
  for (char c : std::string("GIF89a")) d.U8(std::uint8_t(c));
  // In 0x81 the high bit announces a global colour table and the low bits, 1, give it 2^(1+1) = 4
  // entries.
  d.U16(3).U16(3).U8(0x81).U8(0).U8(0);
  for (std::uint8_t v : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}) d.U8(v);
  // This extension makes colour 3, white, transparent. It also moves the frame descriptor eight
  // bytes on.
  if (transparentWhite) d.U8(0x21).U8(0xF9).U8(4).U8(1).U16(0).U8(3).U8(0);
  d.U8(0x2C).U16(0).U16(0).U16(3).U16(3).U8(interlaced ? 0x40 : 0).U8(2);
  // clear, 0, 1, "01", clear (4 bits), 2, "22" (itself), 3, 3 (4 bits), end (4 bits)
  const std::pair<unsigned, unsigned> codes[] = {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {4, 4}, {2, 3}, {6, 3}, {3, 3}, {3, 4}, {5, 4}};
  PlusBytes packed;
  unsigned bits = 0, held = 0;
  for (auto [code, width] : codes) {
    // Codes are packed from the low bit up, across byte borders.
    bits |= code << held, held += width;
    while (held >= 8) packed.push_back(std::uint8_t(bits)), bits >>= 8, held -= 8;
  }
  // The codes total 33 bits: four full bytes and one bit left over.
  if (held) packed.push_back(std::uint8_t(bits));
  // The cut comes before the length byte is written, so the sub-block stays well formed and only
  // the codes run out.
  if (cut) packed.resize(packed.size() - cut);
  d.U8(std::uint8_t(packed.size())).Bytes(packed).U8(0).U8(0x3B);
  return d.bytes;
}
TEST(EmfPlusObjects, GifImagesDecodeTheirFirstFrame) {
  constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
  auto plain = Parse(CompressedImageObject(Gif(false, false)));
  ASSERT_TRUE(plain && plain->bitmap);
  EXPECT_EQ(plain->width, 3);
  EXPECT_EQ(plain->bitmap->pixels, (std::vector<std::uint32_t>{R, G, R, G, B, B, B, W, W}));
  auto interlaced = Parse(CompressedImageObject(Gif(true, true)));
  ASSERT_TRUE(interlaced && interlaced->bitmap);
  // The second three pixels, G B B, go to row 2 and the last three, B W W, to row 1, where white
  // becomes 0.
  EXPECT_EQ(interlaced->bitmap->pixels, (std::vector<std::uint32_t>{R, G, R, B, 0, 0, G, B, B}))
      << "rows 0, 2, 1 in that order; white transparent";
  // Cut short: the rows it has, the rest clear.
  auto cut = Parse(CompressedImageObject(Gif(false, false, 2)));
  ASSERT_TRUE(cut && cut->bitmap);
  EXPECT_EQ(cut->bitmap->pixels[0], R);
  // Two bytes less leave 24 bits, enough for seven pixels; the eighth code would need bit 25.
  EXPECT_EQ(cut->bitmap->pixels[8], 0u);
}

TEST(EmfPlusObjects, MalformedGifsAreRefusedOrCutWithoutReadingPastThem) {
  const PlusBytes good = Gif(false, false);
  auto with = [&](std::size_t at, std::uint8_t value) {
    PlusBytes b = good;
    b[at] = value;
    return b;
  };
  // Signature, screen descriptor and four colours of three bytes. This holds only for a file
  // without the transparency extension. From here width is at 5, height at 7, code size at 10 and
  // the first sub-block's length at 11.
  const std::size_t descriptor = 6 + 7 + 12;
  struct Case {
    const char* name;
    PlusBytes file;
  };
  // The checks below pick cases by index, so their order matters. The first keeps 20 bytes of a
  // colour table that ends at 25.
  const Case cases[] = {
      {"colour table past the end", PlusBytes(good.begin(), good.begin() + 20)},
      {"no frame before the trailer",
       [&] {
         PlusBytes b(good.begin(), good.begin() + descriptor);
         b.push_back(0x3B);
         return b;
       }()},
      {"zero-width frame", with(descriptor + 5, 0)},
      {"code size beyond 11", with(descriptor + 10, 12)},
      {"a huge frame",
       [&] {
         PlusBytes b = good;
         for (std::size_t i = 5; i <= 8; ++i) b[descriptor + i] = 0xFF;  // 65535 x 65535
         return b;
       }()},
      {"sub-block longer than the file", with(descriptor + 11, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = gdi::emfplus::DecodeGif(c.file);
    // Damaged code data may be refused or decoded in part, but an image that is returned must have
    // all its pixels. The cast keeps the product from overflowing an int.
    if (image) EXPECT_EQ(image->pixels.size(), std::size_t(image->width) * image->height);
  }
  EXPECT_FALSE(gdi::emfplus::DecodeGif(cases[0].file));
  EXPECT_FALSE(gdi::emfplus::DecodeGif(cases[1].file));
  EXPECT_FALSE(gdi::emfplus::DecodeGif(cases[2].file));
  // At four bytes a pixel this frame would take about 16 GiB, from a file of a few dozen bytes.
  EXPECT_FALSE(gdi::emfplus::DecodeGif(cases[4].file)) << "over the pixel limit";
}

TEST(EmfPlusObjects, TiffImagesDecodeAndDamagedOnesAreRefused) {
  const PlusBytes file = TiffFile(ScratchDir());
  ASSERT_FALSE(file.empty());
  auto image = Parse(CompressedImageObject(file));
  ASSERT_TRUE(image && image->bitmap);
  // The last pixel is half transparent, which is what makes hasAlpha true.
  EXPECT_EQ(image->bitmap->pixels, (std::vector<std::uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF}));
  EXPECT_TRUE(image->bitmap->hasAlpha);
  // Eight bytes are just the TIFF header, so the directory it points to lies beyond the data; the
  // longer cuts end further into the file.
  for (std::size_t keep : {std::size_t(8), std::size_t(20), file.size() / 2}) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(gdi::emfplus::DecodeTiff(std::span(file).first(keep)));
  }
}

}  // namespace
