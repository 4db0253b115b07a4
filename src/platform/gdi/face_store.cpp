/*
 * Keeps what has been learned of a font face in a cache file, so that a later run can have its
 * metrics, glyph and advance tables and outlines without the font. StoreFace builds the whole file
 * in memory, filling in lengths, offsets and hashes once they are known. StoredFace::Open reads
 * and checks the header and refuses a file made for another build, face or font signature.
 * Outlines stay on disk, and Outline reads one at a time through the descriptor kept open. Writer
 * and Reader calls must match in order and type, as the file carries no field tags.
 */
#include "platform/gdi/face_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/gdi/cache_files.h"
#include "platform/gdi/fonts.h"

namespace gdi {
namespace {

// The file: the magic, the length of everything before the outlines and its
// hash, then the context, the face and the font file's signature, the
// metrics, the character and advance tables, the outline index (glyph, verb
// and point counts, offset, hash), and the outlines (verbs, then points as
// doubles). Numbers are in the machine's own order: the file never leaves
// the machine. The hashes tell damage, so that a damaged file is never read
// as other figures.
constexpr char kMagic[8] = {'L', 'V', 'F', 'A', 'C', 'E', '1', '\n'};
// Enough for many headers in one read; Open fetches the remainder of a longer one separately.
constexpr std::size_t kFirstRead = std::size_t(64) << 10;
// Bounds the memory that a damaged length field can make Open allocate.
constexpr std::uint32_t kMaxHeaderBytes = std::uint32_t(16) << 20;
constexpr std::uint32_t kMaxStringBytes = 4096;
constexpr std::uint32_t kMaxOutlineVerbs = 1 << 20;  // a glyph has a few hundred

// What a file is valid for besides its face: this program's build and the
// FreeType library that read the face. Never destroyed: faces are written
// when the process ends.
const std::string& Context() {
  static const std::string& context =
      *new std::string("program " + cache::ProgramIdentity() + " freetype " + cache::BuildId("libfreetype.so"));
  return context;
}

class Writer {
 public:
  // The type of the argument decides how many bytes are written, so callers cast to a fixed-width
  // type wherever the width matters to the format.
  template <class T>
  void Put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void PutString(std::string_view s) {
    // A 32-bit length goes first, so a string may hold any bytes, zeros included.
    Put(std::uint32_t(s.size()));
    bytes_.append(s);
  }
  void PutBytes(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  // Overwrites bytes written earlier and does not grow the buffer: `at` plus the value's size must
  // lie within Size().
  template <class T>
  void PutAt(std::size_t at, T value) {
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  std::size_t Size() const { return bytes_.size(); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what Writer wrote; every read past the end fails, and once failed
// every later read gives zeros.
class Reader {
 public:
  // Keeps pointers only, so the buffer must outlive the reader and must not be resized meanwhile.
  Reader(const char* data, std::size_t size) : at_(data), end_(data + size) {}
  template <class T>
  T Get() {
    T value{};
    // A failure moves the position to the end, so callers can read a group of fields and ask
    // Failed() once afterwards.
    if (std::size_t(end_ - at_) < sizeof value) {
      failed_ = true;
      at_ = end_;
      return value;
    }
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string GetString() {
    const auto size = Get<std::uint32_t>();
    // The length is checked against what remains before the string is built, so a damaged length
    // allocates nothing.
    if (size > kMaxStringBytes || std::size_t(end_ - at_) < size) {
      failed_ = true;
      at_ = end_;
      return {};
    }
    std::string s(at_, size);
    at_ += size;
    return s;
  }
  // A count of entries of `entryBytes` each that the rest can hold.
  std::uint32_t GetCount(std::size_t entryBytes) {
    const auto count = Get<std::uint32_t>();
    // Dividing avoids a product that could overflow. With 100 bytes left and 28 per entry, 3 is
    // the largest count accepted. A failed count is 0, so the caller's loop does not run at all.
    if (std::size_t(end_ - at_) / entryBytes < count) {
      failed_ = true;
      at_ = end_;
      return 0;
    }
    return count;
  }
  bool Failed() const { return failed_; }

 private:
  const char* at_;
  const char* end_;
  bool failed_ = false;
};

// Succeeds only when all the bytes were read. pread does not move the descriptor's own position,
// so reads of different outlines do not disturb one another.
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* to = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, off_t(offset));
    // pread may deliver less than was asked, hence the loop; 0 means that the file ended too soon.
    if (n <= 0) return false;
    to += n, offset += std::uint64_t(n), size -= std::size_t(n);
  }
  return true;
}

// FNV-1a: names a face's file (the file itself says whose it is) and tells
// damage in it.
std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325) {
  // Passing an earlier result as the start value continues that hash, so pieces hashed in turn
  // give the same value as their bytes joined together.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3;
  return hash;
}

// The hash field follows the 8 magic bytes and the 4-byte length, at offset 12.
constexpr std::size_t kHeaderHashAt = sizeof kMagic + 4;
// Glyph, verb count, point count, offset and hash: 28 bytes. It must match what StoreFace puts and
// what Open reads for an entry.
constexpr std::size_t kOutlineEntryBytes = 4 + 4 + 4 + 8 + 8;
constexpr std::size_t kOutlineOffsetAt = 4 + 4 + 4;  // within an outline's index entry

// Covers the verbs and then the points, the order in which they lie in the file.
std::uint64_t OutlineHash(const void* verbs, std::size_t verbCount, const PointF* points, std::size_t pointCount) {
  return Hash(points, pointCount * sizeof(PointF), Hash(verbs, verbCount));
}

// The header's hash, taken with its own field as zeros.
std::uint64_t HeaderHash(const char* header, std::size_t size) {
  // StoreFace computes the hash while its field still holds zeros, so the check has to put zeros
  // in the same place. The size must be at least 20, or the subtraction below would wrap around;
  // Open tests this beforehand.
  const std::uint64_t zero = 0;
  std::uint64_t hash = Hash(header, kHeaderHashAt);
  hash = Hash(&zero, sizeof zero, hash);
  return Hash(header + kHeaderHashAt + sizeof zero, size - kHeaderHashAt - sizeof zero, hash);
}

// The order of the strings, numbers and flags here must be the order in GetMetrics. A change to
// one without the other would load figures under the wrong names with no error.
void PutMetrics(Writer& out, const FaceMetrics& m) {
  out.PutString(m.family);
  out.PutString(m.postScriptName);
  for (const std::int32_t v : {m.unitsPerEm, m.ascent, m.descent, m.externalLeading, m.underlinePosition,
                               m.underlineThickness, m.strikeoutPosition, m.strikeoutThickness, m.averageCharWidth,
                               m.maxAdvance, m.weightClass, m.numGlyphs})
    out.Put(v);
  // Three flags share one byte: an italic face of fixed pitch that is not a symbol font gives 2 +
  // 4 = 6.
  out.Put(std::uint8_t(m.symbol | m.italic << 1 | m.fixedPitch << 2));
}

FaceMetrics GetMetrics(Reader& in) {
  FaceMetrics m;
  m.family = in.GetString();
  m.postScriptName = in.GetString();
  for (std::int32_t* v : {&m.unitsPerEm, &m.ascent, &m.descent, &m.externalLeading, &m.underlinePosition,
                          &m.underlineThickness, &m.strikeoutPosition, &m.strikeoutThickness, &m.averageCharWidth,
                          &m.maxAdvance, &m.weightClass, &m.numGlyphs})
    *v = in.Get<std::int32_t>();
  const auto flags = in.Get<std::uint8_t>();
  m.symbol = flags & 1, m.italic = flags & 2, m.fixedPitch = flags & 4;
  return m;
}

void PutFace(Writer& out, const FaceIdentity& face) {
  out.PutString(face.path);
  out.Put(std::int32_t(face.index));
  out.Put(std::int32_t(face.mapping));
  out.PutString(face.dingbats);
}

// Reads the fields in the order PutFace wrote them. On a mismatch the last string may be left
// unread, which does no harm because the caller then drops the file.
bool IsFace(Reader& in, const FaceIdentity& face) {
  const std::string path = in.GetString();
  const auto index = in.Get<std::int32_t>();
  const auto mapping = in.Get<std::int32_t>();
  return path == face.path && index == face.index && mapping == face.mapping && in.GetString() == face.dingbats;
}

// Strictly ascending: equal neighbours fail too, so a key cannot occur twice. An empty table
// passes.
template <class First, class Second>
bool Ascending(const std::vector<std::pair<First, Second>>& entries) {
  return std::adjacent_find(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first >= b.first; }) == entries.end();
}

}  // namespace

// Copies the figures out of an open face into a plain value, the form in which StoreFace writes
// them and Open gives them back.
FaceMetrics FaceMetrics::Of(const FontFace& face) {
  FaceMetrics m;
  m.family = face.FamilyName();
  m.postScriptName = face.PostScriptName();
  m.unitsPerEm = face.UnitsPerEm();
  m.ascent = face.Ascent();
  m.descent = face.Descent();
  m.externalLeading = face.ExternalLeading();
  m.underlinePosition = face.UnderlinePosition();
  m.underlineThickness = face.UnderlineThickness();
  m.strikeoutPosition = face.StrikeoutPosition();
  m.strikeoutThickness = face.StrikeoutThickness();
  m.averageCharWidth = face.AverageCharWidth();
  m.maxAdvance = face.MaxAdvance();
  m.weightClass = face.WeightClass();
  m.numGlyphs = face.NumGlyphs();
  m.symbol = face.IsSymbol();
  m.italic = face.IsItalic();
  m.fixedPitch = face.IsFixedPitch();
  return m;
}

// Gives null for any file that cannot be used, whether absent, damaged or made for something else;
// the caller is not told which.
std::unique_ptr<StoredFace> StoredFace::Open(const std::string& file, const FaceIdentity& face,
                                             std::string_view fontSignature) {
  // StoredFaceFile gives an empty name when there is no cache folder.
  if (file.empty()) return nullptr;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // From here the object owns the descriptor, so the early returns below close it through the
  // destructor. The returns above have to close it themselves.
  std::unique_ptr<StoredFace> stored(new StoredFace(fd, std::uint64_t(st.st_size)));

  // The magic and the header's length first, then the whole header.
  std::string header(std::min<std::uint64_t>(stored->size_, kFirstRead), '\0');
  // A file shorter than the first read is taken whole. An empty one passes here and fails in the
  // reader below.
  if (!ReadAt(fd, 0, header.data(), header.size())) return nullptr;
  Reader start(header.data(), header.size());
  char magic[sizeof kMagic];
  for (char& c : magic) c = start.Get<char>();
  const auto headerBytes = start.Get<std::uint32_t>();
  const auto headerHash = start.Get<std::uint64_t>();
  // The lower bound of 20 bytes is what HeaderHash relies on, and the upper bounds hold before the
  // string is resized to this length.
  if (start.Failed() || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || headerBytes > kMaxHeaderBytes ||
      headerBytes > stored->size_ || headerBytes < kHeaderHashAt + sizeof headerHash)
    return nullptr;
  // Only the missing part is read: a header of 100000 bytes needs 100000 - 65536 = 34464 more.
  if (headerBytes > header.size()) {
    const std::size_t had = header.size();
    header.resize(headerBytes);
    if (!ReadAt(fd, had, header.data() + had, headerBytes - had)) return nullptr;
  }

  // Checked before any table is parsed, so ordinary damage ends here. The checks below still keep
  // counts and offsets in bounds.
  if (HeaderHash(header.data(), headerBytes) != headerHash) return nullptr;
  // A second reader that ends at the header's end, so that no table can run on into outline bytes
  // already in the buffer.
  Reader in(header.data(), headerBytes);
  in.Get<std::uint64_t>(), in.Get<std::uint32_t>(), in.Get<std::uint64_t>();  // checked above
  if (in.GetString() != Context() || !IsFace(in, face) || in.GetString() != fontSignature) return nullptr;
  stored->metrics_ = GetMetrics(in);
  for (std::uint32_t n = in.GetCount(8); n > 0; --n) {
    // Read in a statement of its own, because the order in which the arguments of one call are
    // evaluated is not fixed.
    const auto c = in.Get<std::uint32_t>();
    stored->glyphs_.emplace_back(char32_t(c), in.Get<std::uint32_t>());
  }
  for (std::uint32_t n = in.GetCount(8); n > 0; --n) {
    const auto glyph = in.Get<std::uint32_t>();
    stored->advances_.emplace_back(glyph, in.Get<std::int32_t>());
  }
  for (std::uint32_t n = in.GetCount(kOutlineEntryBytes); n > 0; --n) {
    OutlineEntry e{};
    e.glyph = in.Get<std::uint32_t>(), e.verbs = in.Get<std::uint32_t>(), e.points = in.Get<std::uint32_t>();
    e.offset = in.Get<std::uint64_t>(), e.hash = in.Get<std::uint64_t>();
    // Summed in 64 bits, so two 32-bit counts from the file cannot overflow it.
    const std::uint64_t bytes = std::uint64_t(e.verbs) + std::uint64_t(e.points) * sizeof(PointF);
    // A verb takes at most three points. The offset is compared with the file size first, so the
    // subtraction cannot wrap around; together these keep each outline after the header and inside
    // the file, and limit what Outline allocates.
    if (e.verbs > kMaxOutlineVerbs || e.points > 3 * std::uint64_t(e.verbs) || e.offset < headerBytes ||
        e.offset > stored->size_ || bytes > stored->size_ - e.offset)
      return nullptr;
    // Outline searches by halving, which needs glyphs in strictly rising order.
    if (!stored->outlines_.empty() && stored->outlines_.back().glyph >= e.glyph) return nullptr;
    stored->outlines_.push_back(e);
  }
  // Failed() is asked after all the loops: a read past the end gave zeros in the meantime, and
  // such tables must not be handed out.
  if (in.Failed() || !Ascending(stored->glyphs_) || !Ascending(stored->advances_)) return nullptr;
  return stored;
}

StoredFace::~StoredFace() { ::close(fd_); }

// The glyphs come out in ascending order, as Open accepts no other. No outline is read from disk.
std::vector<std::uint32_t> StoredFace::OutlineGlyphs() const {
  std::vector<std::uint32_t> glyphs;
  glyphs.reserve(outlines_.size());
  for (const OutlineEntry& e : outlines_) glyphs.push_back(e.glyph);
  return glyphs;
}

// Gives nothing both for a glyph without an entry and for one whose bytes cannot be read or do not
// fit their hash.
std::optional<Path> StoredFace::Outline(std::uint32_t glyph) const {
  const auto it = std::lower_bound(outlines_.begin(), outlines_.end(), glyph,
                                   [](const OutlineEntry& e, std::uint32_t g) { return e.glyph < g; });
  if (it == outlines_.end() || it->glyph != glyph) return std::nullopt;
  // The counts were bounded by Open, so these allocations are limited.
  std::vector<std::uint8_t> verbs(it->verbs);
  std::vector<PointF> points(it->points);
  if (!ReadAt(fd_, it->offset, verbs.data(), verbs.size()) ||
      !ReadAt(fd_, it->offset + it->verbs, points.data(), points.size() * sizeof(PointF)) ||
      OutlineHash(verbs.data(), verbs.size(), points.data(), points.size()) != it->hash)
    return std::nullopt;
  Path path;
  path.Reserve(verbs.size(), points.size());
  std::size_t used = 0;
  for (const std::uint8_t verb : verbs) {
    // The verb is tested before the cast, since PointsOf and AppendVerb are to see only values up
    // to kClose.
    if (verb > Path::kClose) return std::nullopt;
    const std::size_t count = std::size_t(Path::PointsOf(Path::Verb(verb)));
    // Each verb takes its points from where the previous one stopped, and must find enough of them
    // left.
    if (points.size() - used < count) return std::nullopt;
    path.AppendVerb(Path::Verb(verb), points.data() + used);
    used += count;
  }
  // Points left over mean that the two lists do not belong together.
  if (used != points.size()) return std::nullopt;
  return path;
}

// Entries are written in the order given. The glyph, advance and outline lists must each be
// strictly ascending by key, or Open will refuse the file.
bool StoreFace(const std::string& file, const FaceIdentity& face, std::string_view fontSignature,
               const FaceKnowledge& knowledge) {
  if (file.empty()) return false;
  Writer out;
  out.PutBytes(kMagic, sizeof kMagic);
  out.Put(std::uint32_t(0));  // the header's length and hash, once known
  out.Put(std::uint64_t(0));
  out.PutString(Context());
  PutFace(out, face);
  out.PutString(fontSignature);
  PutMetrics(out, knowledge.metrics);
  out.Put(std::uint32_t(knowledge.glyphs.size()));
  for (const auto& [c, glyph] : knowledge.glyphs) out.Put(std::uint32_t(c)), out.Put(glyph);
  out.Put(std::uint32_t(knowledge.advances.size()));
  for (const auto& [glyph, advance] : knowledge.advances) out.Put(glyph), out.Put(advance);
  out.Put(std::uint32_t(knowledge.outlines.size()));
  // Marks where the index starts, so that its offsets can be filled in when the outlines are
  // appended.
  const std::size_t indexAt = out.Size();
  for (const auto& [glyph, path] : knowledge.outlines) {
    out.Put(glyph), out.Put(std::uint32_t(path.verbs().size())), out.Put(std::uint32_t(path.points().size()));
    out.Put(std::uint64_t(0));  // the offset, once known
    out.Put(OutlineHash(path.verbs().data(), path.verbs().size(), path.points().data(), path.points().size()));
  }
  const std::size_t headerBytes = out.Size();
  out.PutAt(sizeof kMagic, std::uint32_t(headerBytes));
  for (std::size_t i = 0; i < knowledge.outlines.size(); ++i) {
    const Path& path = knowledge.outlines[i].second;
    // The current size is where this outline is about to begin. For the second outline the field
    // lies at indexAt + 28 + 12.
    out.PutAt(indexAt + i * kOutlineEntryBytes + kOutlineOffsetAt, std::uint64_t(out.Size()));
    out.PutBytes(path.verbs().data(), path.verbs().size());
    out.PutBytes(path.points().data(), path.points().size() * sizeof(PointF));
  }
  // Must come after the length and all the offsets are in place, since the hash covers them. The
  // outlines are outside it and have hashes of their own.
  out.PutAt(kHeaderHashAt, HeaderHash(out.Bytes().data(), headerBytes));
  return cache::ReplaceFile(file, out.Bytes());
}

// The zero bytes keep the fields apart: index 1 with mapping 12 and index 11 with mapping 2 would
// otherwise both read "112".
std::string FaceIdentity::Key() const {
  return path + '\0' + std::to_string(index) + '\0' + std::to_string(mapping) + '\0' + dingbats;
}

// Two faces whose keys hash alike would share a file name; Open notices through the identity
// stored inside and refuses the wrong one.
std::string StoredFaceFile(const FaceIdentity& face) {
  const std::string folder = cache::ProgramPath("faces");
  if (folder.empty()) return {};
  const std::string key = face.Key();
  // Sixteen digits, padded with zeros, and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Hash(key.data(), key.size())));
  return folder + "/" + hex;
}

}  // namespace gdi
