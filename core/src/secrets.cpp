/*
 * Turns a secret into an Argon2 PHC string and checks typed text against a stored one. Hashing
 * draws a random salt, runs Argon2 at the fixed costs below, and writes salt and hash in unpadded
 * Base64. Checking parses the stored string, bounds what it asks for, recomputes with the stored
 * parameters and compares the results. Since a stored string carries its own parameters, changing
 * the costs for new hashes leaves existing strings verifiable. The functions keep no state between
 * calls.
 */
#include "secrets.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"

namespace quarn {
namespace {

// These settings apply to new hashes only. They must stay within the verification bounds below, or
// verify_secret would refuse what hash_secret has just produced.
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Bounds on what a stored string may ask of a verification, so that a tampered
// value cannot make a check run for hours or exhaust memory under the Backend lock.
constexpr std::uint32_t kMaxMemoryKib = 1u << 20;  // 1 GiB
constexpr std::uint32_t kMaxPasses = 64;
constexpr std::uint32_t kMaxLanes = 64;
constexpr std::size_t kMinHashBytes = 10;
constexpr std::size_t kMaxHashBytes = 64;

// A character's position is its 6-bit value. base64_value holds the inverse mapping, so the two
// must change together.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Works on a bit queue in `acc`, with `bits` counting those not yet written. A 16-byte salt has
// 128 bits: 21 whole characters and 2 bits over, so 22 characters, which is also what the reserve
// computes: (64 + 2) / 3.
std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // The 2 or 4 bits left over are filled with zeros on the right, which is the form
  // decode_base64_unpadded insists on.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded Base64 in its canonical form only: leftover bits must be zero.
std::optional<std::vector<std::uint8_t>> decode_base64_unpadded(std::string_view text) {
  // Four characters carry three bytes, so a single character over would hold 6 bits, too few for a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "QQ" gives the byte 0x41 with four zero bits over; "QR" gives the same byte but leaves 0001
  // and is refused, so a byte sequence has just one accepted text. Empty text decodes to no bytes,
  // and verify_secret's length checks refuse that.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Cuts `text` at the next "$": the part before it, and `text` moved past it.
std::optional<std::string_view> take_field(std::string_view& text) {
  // Without a "$", `text` stays untouched. The hash has no "$" after it, so parse_phc reads it
  // from the remainder instead.
  std::size_t at = text.find('$');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view field = text.substr(0, at);
  text.remove_prefix(at + 1);
  return field;
}

// "name=digits" with a decimal u32 and no sign or leading blank.
std::optional<std::uint32_t> read_param(std::string_view field, std::string_view name) {
  if (!field.starts_with(name) || field.size() <= name.size() || field[name.size()] != '=') return std::nullopt;
  std::string_view digits = field.substr(name.size() + 1);
  // Ten digits are enough for 4294967295. A larger ten-digit number is refused by from_chars as
  // out of range, and the end check refuses trailing characters such as "12x".
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Holds values as parsed, not yet checked against the cost and length bounds; verify_secret does
// that before using them.
struct PhcString {
  argon2_type type;
  std::uint32_t version;
  std::uint32_t memory_kib;
  std::uint32_t passes;
  std::uint32_t lanes;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Checks form only: "m=0,t=0,p=0" parses here, so is_phc_syntax accepts it while verify_secret
// refuses it.
std::optional<PhcString> parse_phc(std::string_view text) {
  if (!text.starts_with('$')) return std::nullopt;
  text.remove_prefix(1);
  PhcString phc{};
  auto algorithm = take_field(text);
  if (!algorithm) return std::nullopt;
  if (*algorithm == "argon2id") {
    phc.type = Argon2_id;
  } else if (*algorithm == "argon2i") {
    phc.type = Argon2_i;
  } else if (*algorithm == "argon2d") {
    phc.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  auto field = take_field(text);
  if (!field) return std::nullopt;
  phc.version = ARGON2_VERSION_13;
  // The version is optional. A field without "v=" is already the parameter field and goes to the
  // loop as it is; another field is cut only after a version was read.
  if (field->starts_with("v=")) {
    auto version = read_param(*field, "v");
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    phc.version = *version;
    field = take_field(text);
    if (!field) return std::nullopt;
  }
  // Parameters: exactly "m=..,t=..,p=..".
  std::string_view params = *field;
  std::array<std::uint32_t*, 3> targets = {&phc.memory_kib, &phc.passes, &phc.lanes};
  constexpr std::array<std::string_view, 3> names = {"m", "t", "p"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::size_t comma = params.find(',');
    bool last = i + 1 == names.size();
    // A comma must follow m and t but not p: "m=8,t=1" stops at t for want of one, and
    // "m=8,t=1,p=1,x=1" stops at p for having one.
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    auto value = read_param(params.substr(0, comma), names[i]);
    if (!value) return std::nullopt;
    *targets[i] = *value;
    if (!last) params.remove_prefix(comma + 1);
  }
  auto salt_text = take_field(text);
  if (!salt_text) return std::nullopt;
  // The rest is the hash: no further "$".
  if (text.find('$') != std::string_view::npos) return std::nullopt;
  auto salt = decode_base64_unpadded(*salt_text);
  auto hash = decode_base64_unpadded(text);
  if (!salt || !hash) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

// Raw Argon2 output into `out`; one thread whatever the lane count (same result).
bool argon2_raw(argon2_type type, std::uint32_t version, std::uint32_t memory_kib, std::uint32_t passes,
                std::uint32_t lanes, std::string_view secret, std::span<const std::uint8_t> salt,
                std::span<std::uint8_t> out) {
  // Zero-initialising leaves the optional key, associated data and allocator callbacks unset, so
  // Argon2 uses none of them.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // The library's fields are not const, but the default flags do not ask it to clear the password,
  // so the caller's bytes stay unchanged. Callers check the secret's length first because it is
  // narrowed to 32 bits here.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory_kib;
  ctx.lanes = lanes;
  ctx.threads = 1;
  ctx.version = version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, type) == ARGON2_OK;
}

}  // namespace

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Differences from every byte pair gather here, so the loop has no early exit that would show
  // where the first one lies; volatile keeps the compiler from adding one.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return constant_time_equal(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                             std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

void wipe_secret_text(std::string& text) {
  // Must come before clear(), which sets the size to zero and would leave nothing to overwrite.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Result<std::string> hash_secret_with_salt(std::string_view secret, std::span<const std::uint8_t> salt) {
  if (salt.size() < ARGON2_MIN_SALT_LENGTH || secret.size() > UINT32_MAX) {
    return fail(code::kInternal, kInternalMessage);
  }
  std::array<std::uint8_t, kHashBytes> hash{};
  if (!argon2_raw(Argon2_id, ARGON2_VERSION_13, kMemoryKib, kPasses, kLanes, secret, salt, hash)) {
    return fail(code::kInternal, kInternalMessage);
  }
  // The literal 19 is ARGON2_VERSION_13 (0x13) in decimal; the two must change together.
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", kMemoryKib, kPasses, kLanes, base64_unpadded(salt),
                     base64_unpadded(hash));
}

// A fresh salt makes two hashes of the same secret differ, so compare through verify_secret, never
// string to string. If the random source fails, no hash is made from the zeroed salt.
Result<std::string> hash_secret(std::string_view secret) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (!platform::secure_random_bytes(salt.data(), salt.size())) return fail(code::kInternal, kInternalMessage);
  return hash_secret_with_salt(secret, salt);
}

bool is_phc_syntax(std::string_view text) { return parse_phc(text).has_value(); }

bool verify_secret(std::string_view stored, std::string_view typed) {
  auto phc = parse_phc(stored);
  if (!phc) return false;
  if (phc->hash.size() < kMinHashBytes || phc->hash.size() > kMaxHashBytes) return false;
  if (phc->salt.size() < ARGON2_MIN_SALT_LENGTH) return false;
  // These bounds come before any Argon2 work. Too little memory, such as m=7, is not tested here;
  // Argon2 itself returns an error and the answer is no match.
  if (phc->memory_kib > kMaxMemoryKib || phc->passes < 1 || phc->passes > kMaxPasses || phc->lanes < 1 ||
      phc->lanes > kMaxLanes || typed.size() > UINT32_MAX) {
    return false;
  }
  // The output length is an input to Argon2, so the hash must be recomputed at exactly the stored
  // length; a longer one cut down would not match.
  std::vector<std::uint8_t> computed(phc->hash.size());
  if (!argon2_raw(phc->type, phc->version, phc->memory_kib, phc->passes, phc->lanes, typed, phc->salt, computed)) {
    return false;
  }
  return constant_time_equal(computed, phc->hash);
}

}  // namespace quarn
