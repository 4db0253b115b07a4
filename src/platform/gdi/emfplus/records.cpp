/*
 * Walks the EMF+ records packed into a comment's data and puts them into words for a listing.
 * ForEachRecord checks the identifier, reads each header through a Reader and hands the visitor a
 * Record whose data is a view into the caller's bytes, so it lasts only as long as they do.
 * DescribeRecord turns such a record into text with the kind table and the object type names. The
 * table must stay in type order without gaps, because FindRecordKind computes the row from the
 * type instead of searching.
 */
#include "platform/gdi/emfplus/records.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace gdi::emfplus {
namespace {

namespace r = record;

// One row per record kind, in type order; the minimum is the fixed part of
// the record's data (after its 12-byte header).
constexpr RecordKind kKinds[] = {
    {r::kHeader, "EmfPlusHeader", 16},
    {r::kEndOfFile, "EmfPlusEndOfFile", 0},
    {r::kComment, "EmfPlusComment", 0},
    {r::kGetDC, "EmfPlusGetDC", 0},
    {r::kMultiFormatStart, "EmfPlusMultiFormatStart", 0},
    {r::kMultiFormatSection, "EmfPlusMultiFormatSection", 0},
    {r::kMultiFormatEnd, "EmfPlusMultiFormatEnd", 0},
    {r::kObject, "EmfPlusObject", 0},
    {r::kClear, "EmfPlusClear", 4},
    {r::kFillRects, "EmfPlusFillRects", 8},
    {r::kDrawRects, "EmfPlusDrawRects", 4},
    {r::kFillPolygon, "EmfPlusFillPolygon", 8},
    {r::kDrawLines, "EmfPlusDrawLines", 4},
    {r::kFillEllipse, "EmfPlusFillEllipse", 12},
    {r::kDrawEllipse, "EmfPlusDrawEllipse", 8},
    {r::kFillPie, "EmfPlusFillPie", 20},
    {r::kDrawPie, "EmfPlusDrawPie", 16},
    {r::kDrawArc, "EmfPlusDrawArc", 16},
    {r::kFillRegion, "EmfPlusFillRegion", 4},
    {r::kFillPath, "EmfPlusFillPath", 4},
    {r::kDrawPath, "EmfPlusDrawPath", 4},
    {r::kFillClosedCurve, "EmfPlusFillClosedCurve", 12},
    {r::kDrawClosedCurve, "EmfPlusDrawClosedCurve", 8},
    {r::kDrawCurve, "EmfPlusDrawCurve", 16},
    {r::kDrawBeziers, "EmfPlusDrawBeziers", 4},
    {r::kDrawImage, "EmfPlusDrawImage", 32},
    {r::kDrawImagePoints, "EmfPlusDrawImagePoints", 28},
    {r::kDrawString, "EmfPlusDrawString", 28},
    {r::kSetRenderingOrigin, "EmfPlusSetRenderingOrigin", 8},
    {r::kSetAntiAliasMode, "EmfPlusSetAntiAliasMode", 0},
    {r::kSetTextRenderingHint, "EmfPlusSetTextRenderingHint", 0},
    {r::kSetTextContrast, "EmfPlusSetTextContrast", 0},
    {r::kSetInterpolationMode, "EmfPlusSetInterpolationMode", 0},
    {r::kSetPixelOffsetMode, "EmfPlusSetPixelOffsetMode", 0},
    {r::kSetCompositingMode, "EmfPlusSetCompositingMode", 0},
    {r::kSetCompositingQuality, "EmfPlusSetCompositingQuality", 0},
    {r::kSave, "EmfPlusSave", 4},
    {r::kRestore, "EmfPlusRestore", 4},
    {r::kBeginContainer, "EmfPlusBeginContainer", 36},
    {r::kBeginContainerNoParams, "EmfPlusBeginContainerNoParams", 4},
    {r::kEndContainer, "EmfPlusEndContainer", 4},
    {r::kSetWorldTransform, "EmfPlusSetWorldTransform", 24},
    {r::kResetWorldTransform, "EmfPlusResetWorldTransform", 0},
    {r::kMultiplyWorldTransform, "EmfPlusMultiplyWorldTransform", 24},
    {r::kTranslateWorldTransform, "EmfPlusTranslateWorldTransform", 8},
    {r::kScaleWorldTransform, "EmfPlusScaleWorldTransform", 8},
    {r::kRotateWorldTransform, "EmfPlusRotateWorldTransform", 4},
    {r::kSetPageTransform, "EmfPlusSetPageTransform", 4},
    {r::kResetClip, "EmfPlusResetClip", 0},
    {r::kSetClipRect, "EmfPlusSetClipRect", 16},
    {r::kSetClipPath, "EmfPlusSetClipPath", 0},
    {r::kSetClipRegion, "EmfPlusSetClipRegion", 0},
    {r::kOffsetClip, "EmfPlusOffsetClip", 8},
    {r::kDrawDriverString, "EmfPlusDrawDriverString", 16},
    {r::kStrokeFillPath, "EmfPlusStrokeFillPath", 0},
    {r::kSerializableObject, "EmfPlusSerializableObject", 20},
    {r::kSetTSGraphics, "EmfPlusSetTSGraphics", 0},
    {r::kSetTSClip, "EmfPlusSetTSClip", 0},
};

// Each row's type must be exactly one above the row before it, so a gap or a duplicate stops the
// build just as a swapped pair does.
constexpr bool InTypeOrder() {
  for (std::size_t i = 1; i < std::size(kKinds); ++i)
    if (kKinds[i].type != kKinds[i - 1].type + 1) return false;
  return true;
}
static_assert(InTypeOrder(), "the table is indexed by type");

constexpr std::size_t kRecordHeaderSize = 12;

}  // namespace

const RecordKind* FindRecordKind(std::uint16_t type) {
  // The bounds come first because the index below is a plain subtraction. Type 0x400A gives 0x400A
  // - 0x4001 = 9, the row of EmfPlusFillRects, while 0x4000 and 0x403B give null.
  if (type < kKinds[0].type || type > std::end(kKinds)[-1].type) return nullptr;
  return &kKinds[type - kKinds[0].type];
}

std::string_view ObjectTypeName(ObjectType type) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Invalid", "Brush", "Pen", "Path", "Region", "Image", "Font", "StringFormat", "ImageAttributes", "CustomLineCap"};
  // The value may be cut straight from a record's flags, where it can reach 127, so it need not be
  // one of the enumerators.
  const auto i = std::size_t(type);
  return i < kNames.size() ? kNames[i] : "Unknown";
}

std::string DescribeRecord(const Record& rec) {
  char buffer[64];
  const RecordKind* kind = FindRecordKind(rec.type);
  // The comma expression formats the number first and then yields the buffer, which becomes the
  // string for a type without a row.
  std::string line = kind ? std::string(kind->name) : (std::snprintf(buffer, sizeof buffer, "EmfPlus 0x%04X", rec.type), buffer);
  if (rec.type == record::kObject) {
    // Flags of 0x0203 give type 2 and index 3, so the line reads "EmfPlusObject Pen 3".
    line += " " + std::string(ObjectTypeName(ObjectType((rec.flags >> 8) & 0x7F))) + " " + std::to_string(rec.flags & 0xFF);
    // The mask 0x7F above keeps this top bit out of the type, so a partial object still shows its
    // proper type name.
    if (rec.flags & 0x8000) line += " (part)";
  } else if (rec.flags) {
    // The buffer can be used again here, since the line already holds its own copy of the name.
    std::snprintf(buffer, sizeof buffer, " flags 0x%04X", rec.flags);
    line += buffer;
  }
  return line + ", " + std::to_string(rec.size) + " bytes";
}

bool IsEmfPlusComment(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return false;
  std::uint32_t id;
  // Copied rather than read through a cast pointer, as the bytes may lie at any alignment.
  std::memcpy(&id, data.data(), 4);
  return id == kSignature;
}

bool ForEachRecord(std::span<const std::uint8_t> comment, const std::function<bool(const Record&)>& visit) {
  // Data without the identifier counts as holding no records, not as damaged: the visitor is not
  // called and the result is true.
  if (!IsEmfPlusComment(comment)) return true;
  Reader in(comment.subspan(4));
  // Each pass uses up at least the 12 header bytes or returns, so the loop ends whatever sizes the
  // data claims.
  while (in.left() > 0) {
    if (!in.Has(kRecordHeaderSize)) return false;
    Record rec;
    rec.type = in.U16();
    rec.flags = in.U16();
    rec.size = in.U32();
    // Both sizes come from the data. The record size is compared with 12 first, so the
    // subtractions after it cannot wrap around.
    const std::uint32_t dataSize = in.U32();
    // The data lies inside the record, and the record inside the comment.
    if (rec.size < kRecordHeaderSize || dataSize > rec.size - kRecordHeaderSize ||
        !in.Has(rec.size - kRecordHeaderSize))
      return false;
    rec.data = in.Bytes(dataSize);
    // Bytes between the data and the record's end are passed over to reach the next header: a size
    // of 28 with 8 data bytes leaves 28 - 12 - 8 = 8 to skip.
    in.Skip(rec.size - kRecordHeaderSize - dataSize);
    // A visitor that stops early has not met damage, so the result is still true.
    if (!visit(rec)) return true;
  }
  return true;
}

}  // namespace gdi::emfplus
