// Hashing and checking the office's secrets (the office code and the quick PIN) as
// Argon2 PHC strings: "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace quarn {

// Argon2id, version 19, 19456 KiB, 2 passes, 1 lane, a 16-byte random salt and a
// 32-byte hash over the UTF-8 bytes of `secret`. Answers the PHC string, or INTERNAL
// (kInternalMessage) when the random source or the hash fails.
Result<std::string> hash_secret(std::string_view secret);

// The same with a given salt (at least 8 bytes), for a reproducible string.
Result<std::string> hash_secret_with_salt(std::string_view secret, std::span<const std::uint8_t> salt);

// True when `typed` hashes to the hash in `stored`, a PHC string of argon2d, argon2i or
// argon2id, version 16 or 19 (19 when "v=" is absent), parameters "m=,t=,p=" in that order,
// a salt of at least 8 bytes and a hash of 10 to 64 bytes, both in unpadded Base64.
// The hashes are compared in constant time. Never fails: a stored text that does not
// parse, names another algorithm, asks for an unreasonable cost or fails to hash is
// no match.
bool verify_secret(std::string_view stored, std::string_view typed);

// True when both hold the same bytes. The time taken depends on the lengths alone,
// never on where the bytes differ.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constant_time_equal(std::string_view a, std::string_view b);

// Overwrites the bytes of a typed secret with zeros (in a way the compiler keeps) and
// empties it, so that the code does not linger in freed memory.
void wipe_secret_text(std::string& text);

// True when `text` has the syntax that verify_secret reads (whatever its cost).
bool is_phc_syntax(std::string_view text);

}  // namespace quarn
