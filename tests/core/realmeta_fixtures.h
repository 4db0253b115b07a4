// Small metafiles built byte by byte, for the tests of TRealMetafile: exact
// control over headers and records that a recorder would never write.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/gdi/emf/emf_records.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/wmf/wmf_records.h"
#include "platform/vcl/vcl.h"
#include "support/metafile_bits.h"
#include "utils/RealMeta.h"

namespace lorvane::test {

using Bytes = std::vector<std::uint8_t>;

template <class T>
void Append(Bytes& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

inline void AppendDwords(Bytes& out, std::initializer_list<DWORD> values) {
  for (DWORD v : values) Append(out, v);
}

// An EMF: the 108-byte header, the records added, EMR_EOF.
class EmfBuilder {
 public:
  explicit EmfBuilder(RECTL frame = {0, 0, 2000, 1000}, RECTL bounds = {0, 0, 75, 37})
      : frame_(frame), bounds_(bounds) {}

  // A record of `type` whose body (after type and size) is `body`, padded to 4.
  EmfBuilder& Record(DWORD type, Bytes body = {}) {
    while (body.size() % 4) body.push_back(0);
    AppendDwords(records_, {type, DWORD(8 + body.size())});
    records_.insert(records_.end(), body.begin(), body.end());
    ++count_;
    return *this;
  }
  EmfBuilder& Dwords(DWORD type, std::initializer_list<DWORD> body) {
    Bytes b;
    AppendDwords(b, body);
    return Record(type, b);
  }
  // A whole record given as a structure whose emr.iType/nSize are filled here.
  template <class T>
  EmfBuilder& Struct(DWORD type, T rec, const Bytes& tail = {}) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &rec, sizeof(T));
    b.insert(b.end(), tail.begin(), tail.end());
    return Record(type, Bytes(b.begin() + 8, b.end()));
  }

  Bytes Build() const {
    ENHMETAHEADER h{};
    h.iType = EMR_HEADER;
    h.nSize = sizeof h;
    h.rclBounds = bounds_;
    h.rclFrame = frame_;
    h.dSignature = ENHMETA_SIGNATURE;
    h.nVersion = 0x10000;
    h.nBytes = DWORD(sizeof h + records_.size() + sizeof(EMREOF));
    h.nRecords = DWORD(count_ + 2);
    h.nHandles = 4;
    h.szlDevice = {1920, 1080};
    h.szlMillimeters = {508, 286};
    h.szlMicrometers = {508000, 286000};
    Bytes out;
    Append(out, h);
    out.insert(out.end(), records_.begin(), records_.end());
    AppendDwords(out, {EMR_EOF, 20, 0, 16, 20});
    return out;
  }

 private:
  RECTL frame_, bounds_;
  Bytes records_;
  int count_ = 0;
};

// A standard WMF (no placeable header): the records added, then META_EOF.
class WmfBuilder {
 public:
  WmfBuilder& Record(WORD function, std::initializer_list<WORD> params = {}) {
    return Record(function, std::vector<WORD>(params));
  }
  WmfBuilder& Record(WORD function, const std::vector<WORD>& params) {
    const DWORD words = DWORD(3 + params.size());
    Append(records_, words);
    Append(records_, function);
    for (WORD p : params) Append(records_, p);
    maxRecord_ = std::max(maxRecord_, words);
    return *this;
  }
  Bytes Build() const {
    Bytes out;
    const DWORD total = DWORD(9 + records_.size() / 2 + 3);
    METAHEADER h{1, 9, 0x0300, total, 0, std::max<DWORD>(maxRecord_, 3), 0};
    Append(out, h);
    out.insert(out.end(), records_.begin(), records_.end());
    Append(out, DWORD(3));
    Append(out, WORD(META_EOF));
    return out;
  }

 private:
  Bytes records_;
  DWORD maxRecord_ = 3;
};

inline Bytes Placeable(const Bytes& wmf, SHORT left, SHORT top, SHORT right, SHORT bottom, WORD inch) {
  METAPLACEABLE h{META_PLACEABLE_KEY, 0, left, top, right, bottom, inch, 0, 0};
  Bytes out;
  Append(out, h);
  out.insert(out.end(), wmf.begin(), wmf.end());
  return out;
}

// Pictures made with the platform's recorders, handed to a TRealMetafile the
// way the program gets them: an EMF through the platform picture, a WMF as a
// placeable file of the given size in 0.01 mm.
inline bool LoadRecorded(TRealMetafile& m, HENHMETAFILE emf) {
  vcl::TMetafile picture(emf);
  m.Assign(&picture);
  return m.GetState() == 1;
}

inline bool LoadRecorded(TRealMetafile& m, HMETAFILE wmf, SHORT widthTwips, SHORT heightTwips) {
  const Bytes bytes = WmfBits(wmf);
  DeleteMetaFile(wmf);
  vcl::TMemoryStream s(Placeable(bytes, 0, 0, widthTwips, heightTwips, 1440));
  return m.LoadFromStream(s);
}

inline bool LoadBytes(TRealMetafile& m, const Bytes& bytes) {
  vcl::TMemoryStream s(bytes);
  return m.LoadFromStream(s);
}

// The record types (EMF) or functions (WMF) of a picture, in file order.
inline std::vector<DWORD> RecordKinds(TRealMetafile& m) {
  std::vector<DWORD> kinds;
  TRealMetafile walker;
  walker.Assign(&m);
  walker.OnEmr = [&](TRealMetafile*, const ENHMETARECORD& r, TEnumAction&) { kinds.push_back(r.iType); };
  walker.OnWmr = [&](TRealMetafile*, const METARECORD& r, TEnumAction&) { kinds.push_back(r.rdFunction); };
  walker.Enum();
  return kinds;
}

}  // namespace lorvane::test
