// Damaged pictures: records a player skips because they do not hold what
// they say, and record chains that end before their end record. Found once
// per picture, so that a caller can say what a conversion leaves out.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi {

// What playing one record came to.
enum class RecordPlay : std::uint8_t {
  kPlayed,
  kFailed,   // a well-formed record whose call failed (a missing object, say)
  kDamaged,  // shorter than its kind's fixed part, of an unknown kind, or with
             // counts, offsets or sizes that reach past its end: never playable
};

struct DamagedRecord {
  std::uint64_t offset;   // of the record in the metafile's bytes
  std::uint32_t type;     // EMF type or WMF function
  std::string_view kind;  // the kind's name; empty for an unknown type
};

struct PictureDamage {
  std::vector<DamagedRecord> records;
  bool endMissing = false;  // the records ran out before the end record
  bool Empty() const { return records.empty() && !endMissing; }
};

// Nothing for a handle that is no picture.
PictureDamage FindDamage(HENHMETAFILE emf);
PictureDamage FindDamage(HMETAFILE wmf);

}  // namespace gdi
