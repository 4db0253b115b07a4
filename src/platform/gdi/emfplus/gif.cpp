#include "platform/gdi/emfplus/gif.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/emfplus/records.h"

namespace gdi::emfplus {
namespace {

constexpr int kMaxCodeBits = 12;
constexpr std::size_t kMaxCodes = std::size_t(1) << kMaxCodeBits;

// The colour table after a flags byte that says it is there, as opaque ARGB.
bool ReadColorTable(Reader& in, std::uint8_t flags, std::vector<std::uint32_t>& table) {
  if (!(flags & 0x80)) return true;
  const std::size_t n = std::size_t(2) << (flags & 0x07);
  auto bytes = in.Bytes(3 * n);
  if (!in.ok()) return false;
  table.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = bytes[3 * i], g = bytes[3 * i + 1], b = bytes[3 * i + 2];
    table[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
  return true;
}

// Skips a run of data sub-blocks up to its terminator.
bool SkipSubBlocks(Reader& in) {
  for (;;) {
    const std::uint8_t n = in.U8();
    if (!in.ok()) return false;
    if (n == 0) return true;
    in.Skip(n);
  }
}

// The LZW codes of a frame's sub-blocks into colour indices, at most `count`
// of them; fewer when the data ends or a code cannot be.
std::vector<std::uint8_t> DecodeLzw(Reader& in, int minCodeSize, std::size_t count) {
  std::vector<std::uint8_t> out;
  if (minCodeSize < 1 || minCodeSize > 11) return out;
  out.reserve(count);
  const unsigned clear = 1u << minCodeSize, end = clear + 1;
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{}, first{};
  std::array<std::uint8_t, kMaxCodes + 1> stack{};
  for (unsigned i = 0; i < clear; ++i) suffix[i] = first[i] = std::uint8_t(i);
  unsigned next = clear + 2, codeBits = unsigned(minCodeSize) + 1;
  int previous = -1;
  std::uint32_t bits = 0;
  unsigned held = 0;
  std::uint8_t blockLeft = 0;
  while (out.size() < count) {
    while (held < codeBits) {
      if (blockLeft == 0) {
        blockLeft = in.U8();
        if (!in.ok() || blockLeft == 0) return out;  // the data ended before its end code
      }
      bits |= std::uint32_t(in.U8()) << held;
      if (!in.ok()) return out;
      --blockLeft;
      held += 8;
    }
    const unsigned code = bits & ((1u << codeBits) - 1);
    bits >>= codeBits;
    held -= codeBits;
    if (code == clear) {
      next = clear + 2, codeBits = unsigned(minCodeSize) + 1, previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code >= clear) return out;  // the first code after a clear names a colour
      out.push_back(std::uint8_t(code));
      previous = int(code);
      continue;
    }
    if (code > next) return out;  // names a string not made yet
    std::size_t depth = 0;
    unsigned walk = code;
    if (code == next) {
      stack[depth++] = first[unsigned(previous)];  // the string just made: the previous one and its first colour
      walk = unsigned(previous);
    }
    while (walk >= clear) {
      stack[depth++] = suffix[walk];
      walk = prefix[walk];
    }
    stack[depth++] = std::uint8_t(walk);
    while (depth > 0 && out.size() < count) out.push_back(stack[--depth]);
    if (next < kMaxCodes) {
      prefix[next] = std::uint16_t(previous);
      suffix[next] = std::uint8_t(walk);
      first[next] = first[unsigned(previous)];
      ++next;
      if (next == (1u << codeBits) && codeBits < kMaxCodeBits) ++codeBits;
    }
    previous = int(code);
  }
  return out;
}

}  // namespace

bool IsGif(std::span<const std::uint8_t> data) {
  return data.size() >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && data[3] == '8' &&
         (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

std::optional<Image> DecodeGif(std::span<const std::uint8_t> data) {
  if (!IsGif(data)) return std::nullopt;
  Reader in(data.subspan(6));
  const std::uint32_t screenWidth = in.U16(), screenHeight = in.U16();
  const std::uint8_t screenFlags = in.U8();
  in.Skip(2);  // background colour, aspect ratio
  std::vector<std::uint32_t> global;
  if (!in.ok() || !ReadColorTable(in, screenFlags, global)) return std::nullopt;
  int transparent = -1;
  for (;;) {
    const std::uint8_t block = in.U8();
    if (!in.ok() || block == 0x3B) return std::nullopt;  // no frame before the end
    if (block == 0x21) {
      const std::uint8_t label = in.U8();
      if (label == 0xF9) {
        // Graphic control: the frame's transparent colour.
        const std::uint8_t size = in.U8();
        auto body = in.Bytes(size);
        if (!in.ok()) return std::nullopt;
        if (size >= 4 && (body[0] & 1)) transparent = body[3];
      }
      if (!SkipSubBlocks(in)) return std::nullopt;
      continue;
    }
    if (block != 0x2C) return std::nullopt;
    const std::uint32_t left = in.U16(), top = in.U16(), width = in.U16(), height = in.U16();
    const std::uint8_t flags = in.U8();
    std::vector<std::uint32_t> local;
    if (!in.ok() || !ReadColorTable(in, flags, local)) return std::nullopt;
    const std::vector<std::uint32_t>& colors = local.empty() ? global : local;
    // A screen smaller than its frame (writers leave it 0) grows to hold it.
    const std::uint32_t w = std::max(screenWidth, left + width), h = std::max(screenHeight, top + height);
    if (width == 0 || height == 0 || std::uint64_t(w) * h > kMaxImagePixels) return std::nullopt;
    const int minCodeSize = in.U8();
    if (!in.ok()) return std::nullopt;
    const std::vector<std::uint8_t> indices = DecodeLzw(in, minCodeSize, std::size_t(width) * height);
    Image image;
    image.width = int(w), image.height = int(h);
    image.hasAlpha = true;
    image.pixels.assign(std::size_t(w) * h, 0);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    std::vector<std::uint32_t> rows;
    rows.reserve(height);
    if (flags & 0x40) {
      for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
        for (std::uint32_t y = start; y < height; y += step) rows.push_back(y);
    } else {
      for (std::uint32_t y = 0; y < height; ++y) rows.push_back(y);
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const std::uint32_t x = std::uint32_t(i % width), y = rows[i / width];
      const std::uint8_t index = indices[i];
      if (int(index) == transparent || index >= colors.size()) continue;
      image.pixels[std::size_t(top + y) * w + left + x] = colors[index];
    }
    return image;
  }
}

}  // namespace gdi::emfplus
