// EMF+ records: GDI+ drawing carried in EMR_GDICOMMENT records. One table of
// record kinds (type, name, smallest data size) serves the player and the
// record listing; a bounded reader keeps every read inside its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace gdi::emfplus {

// The comment identifier of EMF+ data ("EMF+"), first in the comment's data.
constexpr std::uint32_t kSignature = 0x2B464D45;

namespace record {
constexpr std::uint16_t kHeader = 0x4001, kEndOfFile = 0x4002, kComment = 0x4003, kGetDC = 0x4004,
                        kMultiFormatStart = 0x4005, kMultiFormatSection = 0x4006, kMultiFormatEnd = 0x4007,
                        kObject = 0x4008, kClear = 0x4009, kFillRects = 0x400A, kDrawRects = 0x400B,
                        kFillPolygon = 0x400C, kDrawLines = 0x400D, kFillEllipse = 0x400E, kDrawEllipse = 0x400F,
                        kFillPie = 0x4010, kDrawPie = 0x4011, kDrawArc = 0x4012, kFillRegion = 0x4013,
                        kFillPath = 0x4014, kDrawPath = 0x4015, kFillClosedCurve = 0x4016,
                        kDrawClosedCurve = 0x4017, kDrawCurve = 0x4018, kDrawBeziers = 0x4019, kDrawImage = 0x401A,
                        kDrawImagePoints = 0x401B, kDrawString = 0x401C, kSetRenderingOrigin = 0x401D,
                        kSetAntiAliasMode = 0x401E, kSetTextRenderingHint = 0x401F, kSetTextContrast = 0x4020,
                        kSetInterpolationMode = 0x4021, kSetPixelOffsetMode = 0x4022,
                        kSetCompositingMode = 0x4023, kSetCompositingQuality = 0x4024, kSave = 0x4025,
                        kRestore = 0x4026, kBeginContainer = 0x4027, kBeginContainerNoParams = 0x4028,
                        kEndContainer = 0x4029, kSetWorldTransform = 0x402A, kResetWorldTransform = 0x402B,
                        kMultiplyWorldTransform = 0x402C, kTranslateWorldTransform = 0x402D,
                        kScaleWorldTransform = 0x402E, kRotateWorldTransform = 0x402F, kSetPageTransform = 0x4030,
                        kResetClip = 0x4031, kSetClipRect = 0x4032, kSetClipPath = 0x4033,
                        kSetClipRegion = 0x4034, kOffsetClip = 0x4035, kDrawDriverString = 0x4036,
                        kStrokeFillPath = 0x4037, kSerializableObject = 0x4038, kSetTSGraphics = 0x4039,
                        kSetTSClip = 0x403A;
}  // namespace record

struct RecordKind {
  std::uint16_t type;
  std::string_view name;   // "EmfPlusFillRects"
  std::uint32_t minData;   // smallest DataSize of a valid record: its fixed part
};
// Null for a type that is not in the table.
const RecordKind* FindRecordKind(std::uint16_t type);

// Object types of EmfPlusObject (bits 8-14 of its flags).
enum class ObjectType : std::uint8_t {
  kInvalid = 0, kBrush, kPen, kPath, kRegion, kImage, kFont, kStringFormat, kImageAttributes, kCustomLineCap
};
std::string_view ObjectTypeName(ObjectType type);

// One EMF+ record: its header fields and its data, known to lie inside the comment.
struct Record {
  std::uint16_t type = 0, flags = 0;
  std::uint32_t size = 0;                 // header included
  std::span<const std::uint8_t> data;     // DataSize bytes
};

// Calls `visit` for each record of a comment's data (after the identifier),
// until it returns false. Stops at the first record whose sizes do not fit;
// returns false then (the rest of the comment is unreadable).
bool ForEachRecord(std::span<const std::uint8_t> comment, const std::function<bool(const Record&)>& visit);
// The records of an EMR_GDICOMMENT's data, when it holds EMF+ (the identifier first).
bool IsEmfPlusComment(std::span<const std::uint8_t> data);

// One line naming a record: "EmfPlusObject Pen 3", "EmfPlusFillRects flags
// 0x8000, 36 bytes"; unknown types by number.
std::string DescribeRecord(const Record& rec);

// Sequential little-endian reads inside a span. A read past the end gives zero
// and clears ok(): callers check ok() once after a group of reads.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return ok_ ? data_.size() - pos_ : 0; }
  bool Has(std::uint64_t bytes) const { return ok_ && bytes <= data_.size() - pos_; }
  // Whether `count` elements of `size` bytes each remain.
  bool HasArray(std::uint64_t count, std::uint64_t size) const {
    return ok_ && (size == 0 || count <= (data_.size() - pos_) / size);
  }
  std::uint8_t U8() { return Take<std::uint8_t>(); }
  std::uint16_t U16() { return Take<std::uint16_t>(); }
  std::int16_t I16() { return Take<std::int16_t>(); }
  std::uint32_t U32() { return Take<std::uint32_t>(); }
  std::int32_t I32() { return Take<std::int32_t>(); }
  float F32() { return Take<float>(); }
  void Skip(std::uint64_t bytes) {
    if (!Has(bytes)) return Fail();
    pos_ += std::size_t(bytes);
  }
  // The next `bytes` bytes as a span (empty and failed when they are not there).
  std::span<const std::uint8_t> Bytes(std::uint64_t bytes) {
    if (!Has(bytes)) {
      Fail();
      return {};
    }
    auto out = data_.subspan(pos_, std::size_t(bytes));
    pos_ += std::size_t(bytes);
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Bytes(left()); }
  void Fail() { ok_ = false; }

 private:
  template <class T>
  T Take() {
    if (!Has(sizeof(T))) {
      Fail();
      return T{};
    }
    T v;
    std::memcpy(&v, data_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace gdi::emfplus
