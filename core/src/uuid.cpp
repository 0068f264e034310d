/*
 * Draws 16 random bytes, stamps the version and variant bits into two of them, and writes the
 * result as hyphenated hexadecimal text.
 */
#include "uuid.h"

#include <array>
#include <cstdint>

#include "logging.h"
#include "platform/platform.h"

namespace quarn {

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!platform::secure_random_bytes(b.data(), b.size())) {
    write_log(LogLevel::kError, "the system's random source failed");
    return fail(code::kInternal, kInternalMessage);
  }
  // The low four bits stay random: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF under the next
  // mask.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace quarn
