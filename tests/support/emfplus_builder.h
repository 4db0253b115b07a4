// Building EMF+ pictures for tests: records and objects written as GDI+
// writes them, wrapped in EMR_GDICOMMENT records of an EMF whose reference
// device has 96 pixels to the inch, so that picture pixels are EMF+ pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/gdi/emf/emf_records.h"
#include "platform/gdi/emfplus/records.h"

namespace lorvane::test {

using PlusBytes = std::vector<std::uint8_t>;

// Little-endian data of a record or object.
class PlusData {
 public:
  PlusData& U32(std::uint32_t v) { return Raw(&v, 4); }
  PlusData& U16(std::uint16_t v) { return Raw(&v, 2); }
  PlusData& I16(std::int16_t v) { return Raw(&v, 2); }
  PlusData& U8(std::uint8_t v) { return Raw(&v, 1); }
  PlusData& F(float v) { return Raw(&v, 4); }
  PlusData& Floats(std::initializer_list<float> vs) {
    for (float v : vs) F(v);
    return *this;
  }
  PlusData& Bytes(const PlusBytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  PlusData& Pad() {
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  PlusBytes bytes;

 private:
  PlusData& Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
};

constexpr std::uint32_t kPlusVersion = 0xDBC01002;

// Object bodies.
inline PlusBytes SolidBrushObject(std::uint32_t argb) { return PlusData().U32(kPlusVersion).U32(0).U32(argb).bytes; }
inline PlusBytes HatchBrushObject(std::uint32_t style, std::uint32_t fore, std::uint32_t back) {
  return PlusData().U32(kPlusVersion).U32(1).U32(style).U32(fore).U32(back).bytes;
}
inline PlusBytes LinearGradientObject(float x, float y, float w, float h, std::uint32_t from, std::uint32_t to,
                                      std::uint32_t wrap = 4) {
  return PlusData().U32(kPlusVersion).U32(4).U32(0).U32(wrap).Floats({x, y, w, h}).U32(from).U32(to).U32(0).U32(0).bytes;
}
// A path gradient over a polygon boundary, one colour all round.
inline PlusBytes PathGradientObject(float cx, float cy, std::uint32_t centre, std::uint32_t edge,
                                    const std::vector<std::pair<float, float>>& boundary) {
  PlusData d;
  d.U32(kPlusVersion).U32(3).U32(0).U32(0).U32(centre).F(cx).F(cy).U32(1).U32(edge);
  d.U32(std::uint32_t(boundary.size()));
  for (auto [x, y] : boundary) d.F(x).F(y);
  return d.bytes;
}
// A texture of a top-down 32-bit bitmap.
inline PlusBytes TextureBrushObject(int w, int h, const std::vector<std::uint32_t>& pixels) {
  PlusData d;
  d.U32(kPlusVersion).U32(2).U32(0).U32(0);  // flags, wrap tile
  d.U32(kPlusVersion).U32(1).U32(std::uint32_t(w)).U32(std::uint32_t(h)).U32(std::uint32_t(w * 4)).U32(0x0026200A).U32(0);
  for (std::uint32_t p : pixels) d.U32(p);
  return d.bytes;
}
inline PlusBytes BitmapImageObject(int w, int h, const std::vector<std::uint32_t>& pixels) {
  PlusData d;
  d.U32(kPlusVersion).U32(1).U32(std::uint32_t(w)).U32(std::uint32_t(h)).U32(std::uint32_t(w * 4)).U32(0x0026200A).U32(0);
  for (std::uint32_t p : pixels) d.U32(p);
  return d.bytes;
}

// A bitmap image holding a compressed file (PNG, JPEG, GIF, TIFF, ...).
inline PlusBytes CompressedImageObject(const PlusBytes& file) {
  return PlusData().U32(kPlusVersion).U32(1).U32(0).U32(0).U32(0).U32(0).U32(1).Bytes(file).Pad().bytes;
}
// A metafile image holding an EMF's bytes.
inline PlusBytes EmfImageObject(const PlusBytes& emf) {
  return PlusData().U32(kPlusVersion).U32(2).U32(3).U32(std::uint32_t(emf.size())).Bytes(emf).Pad().bytes;
}
inline PlusBytes ImageAttributesObject(std::uint32_t wrap, std::uint32_t clampColor) {
  return PlusData().U32(kPlusVersion).U32(0).U32(wrap).U32(clampColor).U32(0).U32(0).bytes;
}

struct PenOptions {
  std::uint32_t flags = 0;     // which optional fields follow
  std::uint32_t startCap = 0, endCap = 0, join = 0, dashStyle = 0;
  std::vector<float> dashes;
  std::vector<float> compound;  // band edges across the width, 0..1, in pairs
  PlusBytes customEndCap;      // a CustomLineCap object body
};
inline PlusBytes PenObject(float width, const PlusBytes& brush, const PenOptions& o = {}) {
  PlusData d;
  d.U32(kPlusVersion).U32(0).U32(o.flags).U32(0).F(width);
  if (o.flags & 0x02) d.U32(o.startCap);
  if (o.flags & 0x04) d.U32(o.endCap);
  if (o.flags & 0x08) d.U32(o.join);
  if (o.flags & 0x20) d.U32(o.dashStyle);
  if (o.flags & 0x100) {
    d.U32(std::uint32_t(o.dashes.size()));
    for (float v : o.dashes) d.F(v);
  }
  if (o.flags & 0x400) {
    d.U32(std::uint32_t(o.compound.size()));
    for (float v : o.compound) d.F(v);
  }
  if (o.flags & 0x1000) d.U32(std::uint32_t(o.customEndCap.size())).Bytes(o.customEndCap);
  return d.Bytes(brush).bytes;
}
inline PlusBytes ArrowCapObject(float width, float height) {
  return PlusData().U32(kPlusVersion).U32(1).F(width).F(height).F(0).U32(1).U32(0).U32(0).U32(0).F(10).F(1)
      .Floats({0, 0, 0, 0}).bytes;
}
// A path of float points; types 0 start, 1 line, 3 Bezier, 0x80 closes.
inline PlusBytes PathObject(const std::vector<std::pair<float, float>>& pts, const std::vector<std::uint8_t>& types) {
  PlusData d;
  d.U32(kPlusVersion).U32(std::uint32_t(pts.size())).U32(0);
  for (auto [x, y] : pts) d.F(x).F(y);
  for (std::uint8_t t : types) d.U8(t);
  return d.Pad().bytes;
}
inline PlusBytes FontObject(float emSize, std::uint32_t unit, const std::u16string& family) {
  PlusData d;
  d.U32(kPlusVersion).F(emSize).U32(unit).U32(0).U32(0).U32(std::uint32_t(family.size()));
  for (char16_t c : family) d.U16(std::uint16_t(c));
  return d.Pad().bytes;
}

// A string format: alignment along the line and across lines (0 near, 1 centre, 2 far).
inline PlusBytes StringFormatObject(std::uint32_t align, std::uint32_t lineAlign) {
  return PlusData().U32(kPlusVersion).U32(0).U32(0).U32(align).U32(lineAlign).U32(0).U32(0).F(0).U32(0)
      .F(0).F(0).F(1).U32(0).U32(0).U32(0).bytes;
}

// An EMF of `width` x `height` reference pixels whose comments hold the
// records given, all in one comment unless split by NextComment.
class PlusPicture {
 public:
  PlusPicture(int width, int height, bool dual = false) : width_(width), height_(height) {
    Record(gdi::emfplus::record::kHeader, dual ? 1 : 0, PlusData().U32(kPlusVersion).U32(0).U32(96).U32(96).bytes);
  }
  PlusPicture& Record(std::uint16_t type, std::uint16_t flags, const PlusBytes& data) {
    PlusData r;
    r.U16(type).U16(flags).U32(std::uint32_t(12 + (data.size() + 3) / 4 * 4)).U32(std::uint32_t(data.size()));
    r.Bytes(data).Pad();
    current_.insert(current_.end(), r.bytes.begin(), r.bytes.end());
    return *this;
  }
  PlusPicture& Object(std::uint8_t id, gdi::emfplus::ObjectType type, const PlusBytes& body) {
    return Record(gdi::emfplus::record::kObject, std::uint16_t(id | (std::uint16_t(type) << 8)), body);
  }
  PlusPicture& NextComment() {
    if (!current_.empty()) comments_.push_back(std::move(current_));
    current_.clear();
    return *this;
  }
  // A GDI record of its own between the comments (type and parameters).
  PlusPicture& Gdi(DWORD type, const std::vector<DWORD>& params) {
    NextComment();
    PlusData r;
    r.U32(type).U32(DWORD(8 + 4 * params.size()));
    for (DWORD p : params) r.U32(p);
    gdi_.push_back({comments_.size(), r.bytes});
    return *this;
  }
  PlusBytes Emf() {
    NextComment();
    std::vector<PlusBytes> records;
    std::size_t g = 0;
    for (std::size_t i = 0; i <= comments_.size(); ++i) {
      for (; g < gdi_.size() && gdi_[g].first == i; ++g) records.push_back(gdi_[g].second);
      if (i == comments_.size()) break;
      PlusData c;
      const std::uint32_t size = std::uint32_t(4 + comments_[i].size());
      c.U32(EMR_GDICOMMENT).U32(12 + size).U32(size).U32(gdi::emfplus::kSignature).Bytes(comments_[i]);
      records.push_back(c.bytes);
    }
    records.push_back(PlusData().U32(EMR_EOF).U32(20).U32(0).U32(16).U32(20).bytes);
    ENHMETAHEADER h{};
    h.iType = EMR_HEADER;
    h.nSize = sizeof h;
    h.rclBounds = {0, 0, width_ - 1, height_ - 1};
    // 96 pixels to the inch: 2540 / 96 hundredths of a millimetre each.
    h.rclFrame = {0, 0, LONG(width_ * 2540 / 96), LONG(height_ * 2540 / 96)};
    h.dSignature = ENHMETA_SIGNATURE;
    h.nVersion = 0x10000;
    h.nHandles = 16;
    h.szlDevice = {960, 960};
    h.szlMillimeters = {254, 254};
    h.szlMicrometers = {254000, 254000};
    h.nRecords = DWORD(records.size() + 1);
    PlusBytes out(sizeof h);
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    h.nBytes = DWORD(out.size());
    std::memcpy(out.data(), &h, sizeof h);
    return out;
  }

 private:
  int width_, height_;
  PlusBytes current_;
  std::vector<PlusBytes> comments_;
  std::vector<std::pair<std::size_t, PlusBytes>> gdi_;
};

}  // namespace lorvane::test
