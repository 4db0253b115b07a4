#include "platform/gdi/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>

namespace gdi {
namespace {

TEST(CodePageOfCharset, FollowsTheWindowsCodePages) {
  const struct { BYTE charset; UINT codePage; } cases[] = {
      {ANSI_CHARSET, 1252},       {DEFAULT_CHARSET, 1252}, {EASTEUROPE_CHARSET, 1250}, {RUSSIAN_CHARSET, 1251},
      {GREEK_CHARSET, 1253},      {TURKISH_CHARSET, 1254}, {HEBREW_CHARSET, 1255},     {ARABIC_CHARSET, 1256},
      {BALTIC_CHARSET, 1257},     {VIETNAMESE_CHARSET, 1258}, {THAI_CHARSET, 874},     {SHIFTJIS_CHARSET, 932},
      {GB2312_CHARSET, 936},      {HANGEUL_CHARSET, 949},  {CHINESEBIG5_CHARSET, 950}, {JOHAB_CHARSET, 1361},
      {MAC_CHARSET, 10000},       {OEM_CHARSET, 437},      {99, 1252},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOfCharset(c.charset), c.codePage) << int(c.charset);
}

// Each pair must convert both ways exactly.
TEST(AnsiConversion, RoundTripsCharactersOfTheSet) {
  const struct { BYTE charset; std::string ansi; std::u16string utf16; } cases[] = {
      {ANSI_CHARSET, "\x80", u"\u20AC"},
      {ANSI_CHARSET, "caf\xE9 \x93x\x94", u"caf\u00E9 \u201Cx\u201D"},
      {DEFAULT_CHARSET, "\x80", u"\u20AC"},
      {RUSSIAN_CHARSET, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {EASTEUROPE_CHARSET, "\x8A\xB9", u"\u0160\u0105"},
      {GREEK_CHARSET, "\xE1\xE2", u"\u03B1\u03B2"},
      {SHIFTJIS_CHARSET, "A\x82\xA0" "B", u"A\u3042B"},
      {OEM_CHARSET, "\xC9", u"\u2554"},
      {SYMBOL_CHARSET, "a\xB6\x01", u"\uF061\uF0B6\uF001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf16(c.ansi, c.charset), c.utf16) << int(c.charset) << " " << c.ansi;
    EXPECT_EQ(Utf16ToAnsi(c.utf16, c.charset), c.ansi) << int(c.charset) << " " << c.ansi;
  }
}

TEST(AnsiConversion, CharactersOutsideTheSetBecomeOneQuestionMarkEach) {
  const struct { BYTE charset; std::u16string utf16; std::string ansi; } cases[] = {
      {ANSI_CHARSET, u"a\u4E2Db", "a?b"},
      {ANSI_CHARSET, u"\U0001F600", "?"},          // a surrogate pair is one character
      {ANSI_CHARSET, u"x\xD800y\xDC00", "x?y?"},   // unpaired surrogates
      {RUSSIAN_CHARSET, u"\u00E9\u0416", "?\xC6"},
      {SYMBOL_CHARSET, u"a\u00B0\u4E2D", "a\xB0?"},  // symbol fonts also take the bare byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToAnsi(c.utf16, c.charset), c.ansi) << int(c.charset);
}

TEST(AnsiConversion, InvalidBytesBecomeQuestionMarksAndTheRestSurvives) {
  const struct { BYTE charset; std::string ansi; std::u16string utf16; } cases[] = {
      {ANSI_CHARSET, "a\x81" "b", u"a?b"},          // unassigned in 1252
      {GREEK_CHARSET, "\xAA", u"?"},                // unassigned in 1253
      {SHIFTJIS_CHARSET, "A\x82", u"A?"},           // lead byte at the end
      {SHIFTJIS_CHARSET, "\x82\x20Z", u"? Z"},      // lead byte with an impossible trail byte
      {VIETNAMESE_CHARSET, "A\x81" "B", u"A?B"},    // a letter iconv holds for its marks is kept
      {HEBREW_CHARSET, "\xE0\xFF", u"\u05D0?"},
      {HANGEUL_CHARSET, "a\xA2\xE8", u"a??"},       // iconv reports the pair refused past its end
      {HANGEUL_CHARSET, "\xA2\xE8" "b", u"??b"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToUtf16(c.ansi, c.charset), c.utf16) << int(c.charset);
}

TEST(AnsiConversion, ArbitraryBytesNeverBreakAnyCharset) {
  std::mt19937 random(7);
  std::string bytes(4096, '\0');
  for (char& b : bytes) b = char(random());
  for (const BYTE charset : {ANSI_CHARSET, SYMBOL_CHARSET, SHIFTJIS_CHARSET, GB2312_CHARSET, HANGEUL_CHARSET,
                             CHINESEBIG5_CHARSET, JOHAB_CHARSET, VIETNAMESE_CHARSET, HEBREW_CHARSET, THAI_CHARSET,
                             MAC_CHARSET}) {
    const std::u16string wide = AnsiToUtf16(bytes, charset);
    EXPECT_LE(wide.size(), 2 * bytes.size()) << int(charset);
    const std::string back = Utf16ToAnsi(wide, charset);
    EXPECT_FALSE(back.empty()) << int(charset);
  }
}

// The code pages held as tables must convert exactly as iconv does, so that
// no output changes with where the conversion is done.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // One complete conversion; nullopt when iconv refuses the input.
  std::optional<std::string> operator()(std::string in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* src = in.data();
    char* dst = out;
    std::size_t inLeft = in.size(), outLeft = sizeof out;
    if (iconv(cd_, &src, &inLeft, &dst, &outLeft) == std::size_t(-1)) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &dst, &outLeft) == std::size_t(-1)) return std::nullopt;
    return std::string(out, dst);
  }

 private:
  iconv_t cd_;
};

std::string Utf32(char32_t c) { return std::string(reinterpret_cast<const char*>(&c), sizeof c); }

TEST(AnsiConversion, SingleByteCodePagesConvertAsIconvDoesBothWays) {
  const struct { BYTE charset; const char* iconvName; } pages[] = {
      {ANSI_CHARSET, "CP1252"},    {EASTEUROPE_CHARSET, "CP1250"}, {RUSSIAN_CHARSET, "CP1251"},
      {GREEK_CHARSET, "CP1253"},   {TURKISH_CHARSET, "CP1254"},    {ARABIC_CHARSET, "CP1256"},
      {BALTIC_CHARSET, "CP1257"},  {THAI_CHARSET, "CP874"},        {OEM_CHARSET, "CP437"},
      {MAC_CHARSET, "MACINTOSH"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.iconvName);
    Iconv decode("UTF-32LE", page.iconvName), encode(page.iconvName, "UTF-32LE");
    ASSERT_TRUE(decode.ok() && encode.ok());
    for (int byte = 0; byte < 256; ++byte) {
      const std::optional<std::string> expected = decode(std::string(1, char(byte)));
      const std::u16string got = AnsiToUtf16(std::string(1, char(byte)), page.charset);
      ASSERT_EQ(got.size(), 1u) << byte;
      EXPECT_EQ(Utf32(got[0]), expected.value_or(Utf32(U'?'))) << byte;
    }
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::optional<std::string> expected = encode(Utf32(c));
      EXPECT_EQ(Utf16ToAnsi(std::u16string(1, char16_t(c)), page.charset), expected.value_or("?")) << std::hex << unsigned(c);
    }
  }
}

// ASCII needs no converter in the code pages iconv still converts; Johab's
// 0x5C is the won sign, as iconv has it.
TEST(AnsiConversion, AsciiTextOfMultiByteCodePagesIsAsIconvHasIt) {
  const struct { BYTE charset; const char* iconvName; } pages[] = {
      {SHIFTJIS_CHARSET, "CP932"},  {GB2312_CHARSET, "CP936"},     {HANGEUL_CHARSET, "CP949"},
      {CHINESEBIG5_CHARSET, "CP950"}, {JOHAB_CHARSET, "CP1361"},   {HEBREW_CHARSET, "CP1255"},
      {VIETNAMESE_CHARSET, "CP1258"},
  };
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(char(c));
  for (const auto& page : pages) {
    SCOPED_TRACE(page.iconvName);
    Iconv decode("UTF-16LE", page.iconvName);
    ASSERT_TRUE(decode.ok());
    for (std::size_t at = 0; at < ascii.size(); at += 16) {
      const std::string part = ascii.substr(at, 16);
      const std::optional<std::string> expected = decode(part);
      ASSERT_TRUE(expected);
      const std::u16string wide(reinterpret_cast<const char16_t*>(expected->data()), expected->size() / 2);
      EXPECT_EQ(AnsiToUtf16(part, page.charset), wide) << at;
      EXPECT_EQ(Utf16ToAnsi(wide, page.charset), part) << at;
    }
  }
  EXPECT_EQ(AnsiToUtf16("a\\b", JOHAB_CHARSET), u"a\u20A9b");
}

// What iconv makes of bytes when each byte it refuses becomes one '?' and the
// next is read afresh: how the double-byte pages were decoded before their
// tables.
std::u16string IconvDecode(iconv_t cd, std::string bytes) {
  std::u16string out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char16_t buffer[64];
    char* dst = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    out.append(buffer, std::size_t(reinterpret_cast<char16_t*>(dst) - buffer));
    if (r != std::size_t(-1)) break;
    if (errno == E2BIG) continue;
    out.push_back(u'?');
    if (inLeft == 0) break;
    ++in, --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

TEST(AnsiConversion, DoubleByteCodePagesConvertAsIconvDoesBothWays) {
  const struct { BYTE charset; const char* iconvName; } pages[] = {
      {SHIFTJIS_CHARSET, "CP932"},    {GB2312_CHARSET, "CP936"}, {HANGEUL_CHARSET, "CP949"},
      {CHINESEBIG5_CHARSET, "CP950"}, {JOHAB_CHARSET, "CP1361"},
  };
  std::mt19937 random(11);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.iconvName);
    const iconv_t cd = iconv_open("UTF-16LE", page.iconvName);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Every byte alone and every two bytes: characters, lead bytes cut off,
    // lead bytes with trail bytes the page lacks.
    // glibc's UHC refuses A2 E8 as one, reporting it past its end: read
    // here as two refused bytes (InvalidBytesBecomeQuestionMarks...).
    const std::string misreported = page.charset == HANGEUL_CHARSET ? "\xA2\xE8" : "";
    int mismatches = 0;
    for (unsigned pair = 0; pair < 0x10000 && mismatches < 5; ++pair) {
      const std::string bytes{char(pair >> 8), char(pair & 0xFF)};
      if (bytes == misreported) continue;
      for (const std::string& text : {bytes, bytes.substr(0, 1)}) {
        const std::u16string expected = IconvDecode(cd, text);
        if (AnsiToUtf16(text, page.charset) != expected) {
          ADD_FAILURE() << "bytes " << std::hex << (pair >> 8) << " " << (pair & 0xFF) << " of " << text.size();
          ++mismatches;
        }
      }
    }
    // Runs of high bytes, where a refused trail byte may start the next character.
    for (int run = 0; run < 200; ++run) {
      std::string text(32, '\0');
      for (char& b : text) b = char(random() % 4 ? 0x80 + random() % 0x80 : random() % 0x80);
      if (!misreported.empty())
        for (std::size_t at; (at = text.find(misreported)) != std::string::npos;) text[at] = 'x';
      EXPECT_EQ(AnsiToUtf16(text, page.charset), IconvDecode(cd, text)) << run;
    }
    iconv_close(cd);

    // The way back, character by character, as iconv writes them; what it
    // cannot write is one '?'.
    Iconv encode(page.iconvName, "UTF-32LE");
    ASSERT_TRUE(encode.ok());
    mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 5; c += c < 0x10000 ? 1 : 0x3F) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::u16string wide;
      if (c < 0x10000) wide.push_back(char16_t(c));
      else wide = {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
      const std::string expected = c == 0xFFFD ? "?" : encode(Utf32(c)).value_or("?");
      if (Utf16ToAnsi(wide, page.charset) != expected) {
        ADD_FAILURE() << "character " << std::hex << unsigned(c);
        ++mismatches;
      }
    }
    EXPECT_EQ(Utf16ToAnsi(u"a\U000E0041b", page.charset), encode(Utf32(U'a')).value() + "b");  // a language tag
  }
}

TEST(SystemConversion, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  const struct { std::u16string utf16; std::string utf8; } cases[] = {
      {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {u"\xD800", "\xEF\xBF\xBD"},                    // high surrogate at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToSystem(c.utf16), c.utf8);
}

TEST(SystemConversion, Utf8ToUtf16ReplacesEachMalformedPartOnce) {
  const struct { std::string utf8; std::u16string utf16; } cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong
      {"\xE2\x82" "A", u"\uFFFDA"},                      // truncated, next character kept
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80z", u"\uFFFDz"},                             // stray continuation byte
      {"\xE2\x82", u"\uFFFD"},                           // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(SystemToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(NextCodePoint, StepsOverPairsAndSingleUnits) {
  const std::u16string text = u"a\U0001F600\xD800";
  std::size_t pos = 0;
  EXPECT_EQ(NextCodePoint(text, pos), U'a');
  EXPECT_EQ(NextCodePoint(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(NextCodePoint(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace gdi
