// Strict standard base64 (RFC 4648 section 4): the one form in which the pages send
// file bytes. General decoders forgive what this one refuses on purpose, so that a
// damaged or mis-encoded chunk is refused instead of stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The bytes of `text`, which must use the alphabet "A"-"Z", "a"-"z", "0"-"9", "+"
// and "/" only, with "=" padding at the end so that its length is a multiple of 4,
// and with the unused bits of the last character zero. Blanks, line breaks, a
// missing or misplaced "=" and any other character answer none. The empty text
// decodes to no bytes.
std::optional<std::string> decode_base64(std::string_view text);

// The padded standard base64 of `bytes`, the form decode_base64 takes back (what the
// pages send; the core itself writes it only for its tests and benchmarks).
std::string encode_base64(std::string_view bytes);

}  // namespace quarn
