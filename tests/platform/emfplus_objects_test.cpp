// The EMF+ object table and record reader: the encodings GDI+ writes
// (compressed and relative points, run-length point types, objects in
// continued parts) read as written, and sizes that do not fit refused.
#include <gtest/gtest.h>

#include "platform/gdi/emfplus/objects.h"
#include "platform/gdi/emfplus/records.h"
#include "support/emfplus_builder.h"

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
  floats.U32(kPlusVersion).U32(3).U32(0).Floats({0, 0, 10, 0, 10, 5}).U8(0).U8(1).U8(0x81).Pad();
  compressed.U32(kPlusVersion).U32(3).U32(0x4000).I16(0).I16(0).I16(10).I16(0).I16(10).I16(5).U8(0).U8(1).U8(0x81).Pad();
  // Relative points, one byte each, and run-length types: a start, then two lines of which the last closes.
  relative.U32(kPlusVersion).U32(3).U32(0x0800 | 0x1000).U8(0).U8(0).U8(10).U8(0).U8(0).U8(5);
  relative.U8(0x41).U8(0).U8(0x41).U8(1).U8(0x41).U8(0x81).Pad();
  for (const Case& c : {Case{"floats", floats.bytes}, Case{"compressed", compressed.bytes}, Case{"relative", relative.bytes}}) {
    SCOPED_TRACE(c.name);
    plus::Reader in(c.body);
    auto path = plus::ParsePath(in);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->points().size(), 3u);
    EXPECT_DOUBLE_EQ(path->points()[1].x, 10);
    EXPECT_DOUBLE_EQ(path->points()[2].y, 5);
    EXPECT_EQ(path->verbs().back(), gdi::Path::kClose);
  }
}

TEST(EmfPlusObjects, CountsBeyondTheDataAreRefused) {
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
  comment.U32(plus::kSignature).U16(plus::record::kClear).U16(0).U32(400).U32(4).U32(0);
  int seen = 0;
  EXPECT_FALSE(plus::ForEachRecord(comment.bytes, [&](const plus::Record&) { return ++seen, true; }));
  EXPECT_EQ(seen, 0);
}

TEST(EmfPlusObjects, AnObjectInContinuedPartsIsDefinedWhenComplete) {
  const PlusBytes body = PathObject({{0, 0}, {4, 0}, {4, 4}}, {0, 1, 1});
  const std::size_t half = body.size() / 2;
  auto part = [&](std::size_t from, std::size_t to) {
    PlusData d;
    d.U32(std::uint32_t(body.size()));
    d.bytes.insert(d.bytes.end(), body.begin() + std::ptrdiff_t(from), body.begin() + std::ptrdiff_t(to));
    return d.bytes;
  };
  const PlusBytes first = part(0, half), second = part(half, body.size());
  const std::uint16_t flags = 0x8000 | (std::uint16_t(plus::ObjectType::kPath) << 8) | 7;
  plus::ObjectTable table;
  EXPECT_TRUE(table.Define({plus::record::kObject, flags, 0, first}));
  EXPECT_FALSE(std::holds_alternative<gdi::Path>(table.At(7))) << "not yet whole";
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
  region.U32(kPlusVersion).U32(2).U32(4).U32(0x10000000).Floats({0, 0, 10, 10}).U32(0x10000000).Floats({2, 2, 2, 2});
  plus::Reader in(region.bytes);
  auto tree = plus::ParseRegion(in);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->kind, plus::RegionNode::kExclude);
  ASSERT_TRUE(tree->left && tree->right);
  EXPECT_DOUBLE_EQ(tree->right->rect.w, 2);

  PenOptions o;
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
  EXPECT_EQ(parsed->brush.color, 0x80FF0000u);
}

}  // namespace
