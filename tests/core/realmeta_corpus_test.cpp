// Real-world files through TRealMetafile: every picture loads, walks with all
// its events, lists its records, copies and converts without fault; damaged
// files are refused or walked, never crash.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/realmeta_fixtures.h"
#include "support/corpus.h"
#include "utils/RealMeta.h"

using namespace lorvane::test;

namespace {

// Tallies of one walk. generic counts the records seen, specific the typed events raised, and
// expectedSpecific the typed events the generic handler predicted from the record's kind.
// emptyLines counts records whose listing text is empty.
struct WalkCounts {
  int generic = 0, specific = 0, expectedSpecific = 0, emptyLines = 0;
};

// Binds every event; each specific event must come with its generic one, for
// the record the generic one saw, for every record long enough for its kind.
WalkCounts WalkWithAllEvents(TRealMetafile& m) {
  WalkCounts n;
  const void* current = nullptr;
  // The record table is expanded with two macros: a kind that has an event becomes an entry with
  // its minimum size, a kind without one expands to nothing. The expectation thus follows the
  // table when a kind is added.
  const std::map<DWORD, DWORD> emrMinSizes = {
#define LORVANE_EMR_KIND(type, minSize, decoder, text, event, structure) {type, minSize},
#define LORVANE_NO_EMR_KIND(type, minSize, decoder, text)
      LORVANE_EMF_RECORD_KINDS(LORVANE_EMR_KIND, LORVANE_NO_EMR_KIND)
#undef LORVANE_EMR_KIND
  };
  const std::set<WORD> wmrKinds = {
#define LORVANE_WMR_KIND(function, minWords, decoder, objects, text, event) function,
#define LORVANE_NO_WMR_KIND(function, minWords, decoder, objects, text)
      LORVANE_WMF_RECORD_KINDS(LORVANE_WMR_KIND, LORVANE_NO_WMR_KIND)
#undef LORVANE_WMR_KIND
  };
  // The generic event comes first for each record, so it can note the record's address for the
  // typed handler to compare with. A typed event raised for another record, or on a copy of it,
  // fails that comparison.
  m.OnEmr = [&](TRealMetafile* s, const ENHMETARECORD& r, TEnumAction&) {
    ++n.generic;
    current = &r;
    if (s->GetRecordString().empty()) ++n.emptyLines;
    auto kind = emrMinSizes.find(r.iType);
    // A damaged file can hold a record shorter than its kind's structure. No typed event is
    // expected for it, and the count would no longer match if one were raised.
    if (kind != emrMinSizes.end() && r.nSize >= kind->second) ++n.expectedSpecific;
  };
  m.OnWmr = [&](TRealMetafile* s, const METARECORD& r, TEnumAction&) {
    ++n.generic;
    current = &r;
    if (s->GetRecordString().empty()) ++n.emptyLines;
    // Unlike the enhanced case, no length is checked here: each WMF record of a listed kind is
    // expected to raise its typed event.
    if (wmrKinds.count(r.rdFunction)) ++n.expectedSpecific;
  };
// Expanded once per kind with an event. The name is pasted onto OnEmr to reach the member, and the
// type check catches a table row that ties an event to the wrong kind.
#define LORVANE_BIND_EMR(type, minSize, decoder, text, name, record)                    \
  m.OnEmr##name = [&](TRealMetafile*, const record& r, TEnumAction&) {                 \
    ++n.specific;                                                                       \
    EXPECT_EQ(static_cast<const void*>(&r), current);                                  \
    EXPECT_EQ(reinterpret_cast<const ENHMETARECORD&>(r).iType, DWORD(type));           \
  };
  LORVANE_EMF_RECORD_KINDS(LORVANE_BIND_EMR, LORVANE_NO_EMR_KIND)
#undef LORVANE_BIND_EMR
#define LORVANE_BIND_WMR(function, minWords, decoder, objects, text, name)          \
  m.OnWmr##name = [&](TRealMetafile*, const METARECORD& r, TEnumAction&) { \
    ++n.specific;                                                          \
    EXPECT_EQ(static_cast<const void*>(&r), current);                     \
    EXPECT_EQ(r.rdFunction, WORD(function));                               \
  };
  LORVANE_WMF_RECORD_KINDS(LORVANE_BIND_WMR, LORVANE_NO_WMR_KIND)
#undef LORVANE_BIND_WMR
  m.Enum();
  // The handlers refer to this function's locals.
  m.OnEmr = nullptr;
  m.OnWmr = nullptr;
// The typed handlers capture the same locals by reference. Exercise walks the instance again when
// it copies it, and a handler left bound would then write to a stack frame that is gone.
#define LORVANE_UNBIND_EMR(type, minSize, decoder, text, name, record) m.OnEmr##name = nullptr;
  LORVANE_EMF_RECORD_KINDS(LORVANE_UNBIND_EMR, LORVANE_NO_EMR_KIND)
#undef LORVANE_UNBIND_EMR
#define LORVANE_UNBIND_WMR(function, minWords, decoder, objects, text, name) m.OnWmr##name = nullptr;
  LORVANE_WMF_RECORD_KINDS(LORVANE_UNBIND_WMR, LORVANE_NO_WMR_KIND)
#undef LORVANE_UNBIND_WMR
#undef LORVANE_NO_EMR_KIND
#undef LORVANE_NO_WMR_KIND
  return n;
}

// The steps run on one instance, and the conversion comes last because it replaces the form the
// picture is held in, which the copy and the save still need as loaded.
void Exercise(TRealMetafile& m) {
  const WalkCounts n = WalkWithAllEvents(m);
  EXPECT_GT(n.generic, 0);
  EXPECT_EQ(n.emptyLines, 0);
  EXPECT_EQ(n.specific, n.expectedSpecific);

  TRealMetafile copy;
  // The measured frame is asked for only with an enhanced picture. For a WMF that request leaves
  // the target untouched, so the state check on the copy would fail.
  m.EnumToMetafile(&copy, m.GetEnhanced());
  EXPECT_EQ(copy.GetState(), 1);
  vcl::TMemoryStream out;
  EXPECT_TRUE(m.SaveToStream(out));
  m.SetEnhanced(!m.GetEnhanced());
  EXPECT_EQ(m.GetState(), 1);
}

// With mustLoad false a refusal is accepted, but a file that does load goes through the same
// checks as an intact one. The trace names the file in each failure.
void RunFolder(const std::string& folder, const std::vector<std::string>& exts, bool mustLoad) {
  const auto files = CorpusFiles(folder, exts);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    TRealMetafile m;
    const bool loaded = m.LoadFromFile(file.string());
    if (mustLoad) {
      EXPECT_TRUE(loaded);
    }
    if (loaded) Exercise(m);
  }
}

}  // namespace

TEST(CorpusTest, EnhancedMetafiles) {
  LORVANE_REQUIRE_CORPUS();
  RunFolder("emf", {".emf"}, true);
  RunFolder("emf-plus", {".emf"}, true);
}

TEST(CorpusTest, PlaceableMetafiles) {
  LORVANE_REQUIRE_CORPUS();
  RunFolder("wmf", {".wmf"}, true);
}

TEST(CorpusTest, DrawnAndLatexPictures) {
  LORVANE_REQUIRE_CORPUS();
  RunFolder("drawn", {".wmf", ".emf"}, true);
  RunFolder("latex", {".wmf", ".emf"}, true);
}

TEST(CorpusTest, DamagedFilesAreRefusedOrWalked) {
  LORVANE_REQUIRE_CORPUS();
  RunFolder("emf-corrupted", {".emf"}, false);
}
