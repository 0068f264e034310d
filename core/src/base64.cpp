/*
 * Decodes and encodes padded base64 with look-up tables computed at compile time. Decoding checks
 * the length, turns the unpadded groups of four characters into three bytes each through the pair
 * table while gathering errors, and then handles a padded last group on its own with the
 * single-character table. Encoding takes three bytes at a time and pads what is left over.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace quarn {
namespace {

constexpr std::uint8_t kBad = 0xFF;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's value is its position in kAlphabet, 0 to 63. "=" is not in the alphabet, so a
// misplaced one comes out as kBad like any other foreign character.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> v{};
  v.fill(kBad);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return v;
}();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

// The 12 bits of every pair of characters, indexed by first | second << 8; a pair
// holding a character outside the alphabet gives kBadPair. Two look-ups per group of
// four instead of four keep the decoding near the speed of the disk.
constexpr std::uint16_t kBadPair = 0xF000;
// A good pair is at most 0x0FFF, which leaves the top four bits free for the mark: "TW" gives (19
// << 6) | 22 = 1238, or 0x4D6.
constexpr std::array<std::uint16_t, 65536> kPairs = [] {
  std::array<std::uint16_t, 65536> pairs{};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const std::uint8_t a = kValues[first], b = kValues[second];
      pairs[first | (second << 8)] = (a == kBad || b == kBad) ? kBadPair : static_cast<std::uint16_t>((a << 6) | b);
    }
  }
  return pairs;
}();

std::uint16_t pair_at(const unsigned char* in) { return kPairs[in[0] | (in[1] << 8)]; }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  std::string out;
  // The exact length: 8 characters ending in one "=" give 8 / 4 * 3 - 1 = 5 bytes.
  out.resize(text.size() / 4 * 3 - padding);
  const std::size_t full_groups = text.size() / 4 - (padding != 0 ? 1 : 0);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* dst = out.data();
  // kBadPair survives the OR: one test for the whole text.
  std::uint16_t seen = 0;
  for (std::size_t g = 0; g < full_groups; ++g, in += 4, dst += 3) {
    const std::uint16_t high = pair_at(in), low = pair_at(in + 2);
    seen |= high | low;
    // "TWFu" gives 0x4D6 and 0x16E, joined to 0x4D616E, the bytes of "Man".
    const std::uint32_t n = (std::uint32_t{high} << 12) | low;
    dst[0] = static_cast<char>(n >> 16);
    dst[1] = static_cast<char>(n >> 8);
    dst[2] = static_cast<char>(n);
  }
  if (seen & kBadPair) return std::nullopt;
  if (padding == 0) return out;

  // The last group: "xx==" carries one byte, "xxx=" two; the bits after them must be zero.
  const char* last = reinterpret_cast<const char*>(in);
  const std::uint8_t a = value_of(last[0]), b = value_of(last[1]);
  const std::uint8_t c = padding == 1 ? value_of(last[2]) : 0;
  // Real values stay below 64, so bits 6 and 7 are set only when one of them is kBad.
  if ((a | b | c) & 0xC0) return std::nullopt;
  // "TQ==" passes because Q is 16, but "TR==" is refused because R is 17; otherwise both would
  // decode to "M".
  if (padding == 2 && (b & 0x0F) != 0) return std::nullopt;
  if (padding == 1 && (c & 0x03) != 0) return std::nullopt;
  dst[0] = static_cast<char>((a << 2) | (b >> 4));
  if (padding == 1) dst[1] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    // The leftover bytes sit at the top of the 24-bit group, so the unused bits are zero, as
    // decode_base64 demands: "M" becomes 0x4D0000 and then "TQ==".
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace quarn
