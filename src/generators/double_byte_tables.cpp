// Writes the double-byte Windows code pages as iconv decodes them, as C++
// tables (platform/gdi/double_byte_tables.h), so that decoding their text
// needs no iconv module at run time: loading one cost a one-file run more
// than converting its text. Fails, naming the code page, when iconv lacks a
// page or decodes it in a way the tables cannot hold.
//
// Usage: double_byte_tables OUTPUT.cpp
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kCodePages[] = {932, 936, 949, 950, 1361};
// Marks an empty table cell. U+FFFF is not a Unicode character, and Decode refuses it and
// everything above, so a decoded character cannot be mistaken for the mark.
constexpr char16_t kNoCharacter = 0xFFFF;

// kIncomplete is how Read recognises a lead byte: a byte that means nothing until another follows.
// kInvalid leaves a cell empty, while kUnexpected gives up the whole page.
enum class Outcome { kCharacter, kIncomplete, kInvalid, kUnexpected };

struct Decoded {
  Outcome outcome;
  char32_t character = 0;
};

// One complete decoding of `bytes`: a single character, a sequence cut short,
// or bytes the page does not have.
Decoded Decode(iconv_t cd, std::string bytes) {
  // Null input puts the descriptor back in its initial state, so what an earlier failed or
  // incomplete sequence left behind cannot affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for more than one character lets a longer result show up in the count below.
  char32_t out[4];
  char* in = bytes.data();
  char* dst = reinterpret_cast<char*>(out);
  std::size_t inLeft = bytes.size(), outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &dst, &outLeft) == std::size_t(-1))
    return {errno == EINVAL ? Outcome::kIncomplete : errno == EILSEQ ? Outcome::kInvalid : Outcome::kUnexpected};
  // A converter may hold a character back until it knows what follows; this call makes it write
  // that out, so it is counted too.
  if (iconv(cd, nullptr, nullptr, &dst, &outLeft) == std::size_t(-1)) return {Outcome::kUnexpected};
  const std::size_t count = std::size_t(reinterpret_cast<char32_t*>(dst) - out);
  // The upper limit also guarantees that the character fits the char16_t cells Read stores it in.
  if (count != 1 || out[0] >= kNoCharacter) return {Outcome::kUnexpected};
  return {Outcome::kCharacter, out[0]};
}

// The bytes iconv encodes one character as; empty when it cannot.
std::optional<std::string> Encode(iconv_t cd, char32_t c) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[8];
  char* in = reinterpret_cast<char*>(&c);
  char* dst = out;
  std::size_t inLeft = sizeof c, outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &dst, &outLeft) == std::size_t(-1)) return std::nullopt;
  if (iconv(cd, nullptr, nullptr, &dst, &outLeft) == std::size_t(-1)) return std::nullopt;
  // This may be an empty string, meaning that iconv accepted the character but wrote nothing. Read
  // treats that differently from nullopt, the character the page lacks.
  return std::string(out, dst);
}

// One code page in both directions. A byte with a character in `singles` has row 0 in `leadRows`,
// and a lead byte has no character in `singles`; a byte with neither is undefined. `encoded` and
// `encodings` run in parallel, and `encoded` is ascending because Read visits characters in order.
struct Page {
  unsigned codePage;
  std::vector<char16_t> singles = std::vector<char16_t>(256, kNoCharacter);
  std::vector<std::uint8_t> leadRows = std::vector<std::uint8_t>(256, 0);  // row + 1
  // Starts as an empty range, so the first valid trail byte sets both ends.
  unsigned firstTrail = 255, lastTrail = 0;
  std::vector<std::vector<char16_t>> rows;  // 256 trail bytes each, cut to the range below
  std::vector<unsigned> encoded, encodings;  // characters in order, and their bytes (lead << 8 | trail)
  // Zero in silentLast means none found yet.
  char32_t silentFirst = 0, silentLast = 0;  // characters written as nothing
};

std::optional<Page> Read(unsigned codePage, std::string& error) {
  const std::string name = "CP" + std::to_string(codePage);
  // Naming the byte order keeps iconv from writing a byte-order mark, which Decode would count as
  // a second character.
  const iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = "iconv has no " + name;
    return std::nullopt;
  }
  Page page;
  page.codePage = codePage;
  bool ok = true;
  // Errors inside the loops clear `ok` instead of returning, so the descriptor is still closed
  // below.
  for (unsigned lead = 0; lead < 256 && ok; ++lead) {
    const Decoded alone = Decode(cd, std::string(1, char(lead)));
    if (alone.outcome == Outcome::kCharacter) {
      page.singles[lead] = char16_t(alone.character);
    } else if (alone.outcome == Outcome::kIncomplete) {
      std::vector<char16_t> row(256, kNoCharacter);
      for (unsigned trail = 0; trail < 256; ++trail) {
        // The braces build a string of two bytes; parentheses would mean a count and a fill
        // character.
        const Decoded pair = Decode(cd, std::string{char(lead), char(trail)});
        if (pair.outcome == Outcome::kCharacter) {
          row[trail] = char16_t(pair.character);
          page.firstTrail = std::min(page.firstTrail, trail);
          page.lastTrail = std::max(page.lastTrail, trail);
        } else if (pair.outcome != Outcome::kInvalid) {
          // A pair that iconv still finds incomplete ends here as well, since the tables have no
          // place for a third byte.
          error = name + ": bytes " + std::to_string(lead) + " " + std::to_string(trail) +
                  " decode to something other than one character of the Basic Multilingual Plane";
          ok = false;
          break;
        }
      }
      page.rows.push_back(std::move(row));
      // Taken after the push, so the first lead byte gets 1 and 0 stays free for bytes that lead
      // nothing.
      page.leadRows[lead] = std::uint8_t(page.rows.size());
    } else if (alone.outcome == Outcome::kUnexpected) {
      error = name + ": byte " + std::to_string(lead) + " decodes to something other than one character";
      ok = false;
    }
  }
  iconv_close(cd);
  // The way back: what iconv writes for each character, which need not be
  // the bytes it reads as that character (pages that hold one twice).
  const iconv_t back = iconv_open(name.c_str(), "UTF-32LE");
  if (back == reinterpret_cast<iconv_t>(-1)) {
    error = "iconv cannot write " + name;
    return std::nullopt;
  }
  for (char32_t c = 0; c <= 0x10FFFF && ok; ++c) {
    // Surrogates are halves of UTF-16 pairs, not characters to encode.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::optional<std::string> bytes = Encode(back, c);
    if (!bytes) continue;
    // One first and last pair describes the silent characters, so they must be consecutive: after
    // 0xE0001 only 0xE0002 extends the range. A later one beyond a gap fails the next test as
    // empty. This check comes first because silent characters may lie above 0xFFFF.
    if (bytes->empty() && (page.silentLast == 0 || page.silentLast + 1 == c)) {
      // Written as nothing (glibc drops the language tags).
      if (page.silentLast == 0) page.silentFirst = c;
      page.silentLast = c;
      continue;
    }
    // A two-byte code with lead 0 is refused because packing would lose its length: 00 41 and the
    // single byte 41 would both become 0x41.
    if (c > 0xFFFF || bytes->empty() || bytes->size() > 2 || (bytes->size() == 2 && (*bytes)[0] == 0)) {
      error = name + ": character " + std::to_string(unsigned(c)) + " is written as other than one or two bytes";
      ok = false;
      break;
    }
    const auto first = static_cast<unsigned char>((*bytes)[0]);
    page.encoded.push_back(unsigned(c));
    // Bytes 81 40 pack to 0x8140, and values below 0x100 are single bytes. The unsigned char casts
    // stop bytes from 0x80 up from being sign-extended into the upper bits.
    page.encodings.push_back(bytes->size() == 1 ? first : first << 8 | static_cast<unsigned char>((*bytes)[1]));
  }
  iconv_close(back);
  // Row numbers are stored in one byte, with 0 reserved, so a page with too many rows is dropped
  // before its numbers can be used.
  if (ok && page.rows.size() > 254) error = name + ": more lead bytes than a row number holds", ok = false;
  if (!ok) return std::nullopt;
  return page;
}

void WriteNumbers(std::ostream& out, const std::vector<unsigned>& numbers) {
  // Exactly enough for the longest unsigned value: "0x", eight digits, the comma and the
  // terminating null.
  char text[12];
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::snprintf(text, sizeof text, "0x%X,", numbers[i]);
    out << (i % 16 == 0 ? "\n    " : " ") << text;
  }
  out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: double_byte_tables OUTPUT.cpp\n";
    return 2;
  }
  std::vector<Page> pages;
  // Every page is read before the output is opened, so a page that fails leaves an existing output
  // file as it was.
  for (const unsigned codePage : kCodePages) {
    std::string error;
    std::optional<Page> page = Read(codePage, error);
    if (!page) {
      std::cerr << "double_byte_tables: " << error << "\n";
      return 1;
    }
    pages.push_back(std::move(*page));
  }
  // Written beside the target and renamed at the end, so the target's name does not refer to a
  // half-written table.
  const std::string path = argv[1], temporary = path + ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << "// Written by src/generators/double_byte_tables.cpp from this system's iconv.\n"
         "#include \"platform/gdi/double_byte_tables.h\"\n\nnamespace gdi {\nnamespace {\n\n";
  for (const Page& page : pages) {
    const std::string id = std::to_string(page.codePage);
    out << "constexpr char16_t kSingles" << id << "[256] = {";
    WriteNumbers(out, std::vector<unsigned>(page.singles.begin(), page.singles.end()));
    out << "};\nconstexpr std::uint8_t kLeadRows" << id << "[256] = {";
    WriteNumbers(out, std::vector<unsigned>(page.leadRows.begin(), page.leadRows.end()));
    out << "};\nconstexpr char16_t kPairs" << id << "[] = {";
    std::vector<unsigned> pairs;
    // Each row is cut to the page's common trail range, so all rows have equal width. With trails
    // 64 to 252 that is 189 cells, and trail 65 in row number 2 sits at (2 - 1) * 189 + 1 = 190.
    for (const std::vector<char16_t>& row : page.rows)
      pairs.insert(pairs.end(), row.begin() + page.firstTrail, row.begin() + page.lastTrail + 1);
    WriteNumbers(out, pairs);
    out << "};\nconstexpr char16_t kEncoded" << id << "[] = {";
    WriteNumbers(out, page.encoded);
    out << "};\nconstexpr std::uint16_t kEncodings" << id << "[] = {";
    WriteNumbers(out, page.encodings);
    out << "};\n\n";
  }
  out << "constexpr DoubleByteCodePage kPages[] = {\n";
  for (const Page& page : pages) {
    const std::string id = std::to_string(page.codePage);
    // The values are positional, so their order must match the fields of DoubleByteCodePage.
    out << "    {" << id << ", " << page.firstTrail << ", " << page.lastTrail << ", kSingles" << id << ", kLeadRows" << id
        << ", kPairs" << id << ", kEncoded" << id << ", kEncodings" << id << ", " << page.encoded.size()
        << ", " << unsigned(page.silentFirst) << ", " << unsigned(page.silentLast) << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const DoubleByteCodePage* FindDoubleByteCodePage(UINT codePage) {\n"
         "  for (const DoubleByteCodePage& page : kPages)\n"
         "    if (page.codePage == codePage) return &page;\n"
         "  return nullptr;\n"
         "}\n\n}  // namespace gdi\n";
  // Closing flushes the last buffer, so a write that fails only then is still seen by the test
  // below, before the rename.
  out.close();
  if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "double_byte_tables: cannot write " << path << "\n";
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
