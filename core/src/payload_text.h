// Reading a command request from its text. A request holds at most one long value, the
// base64 of an upload's chunk (1.4 MB); nlohmann's parser takes such a text a byte at a
// time into a token buffer and copies it again into the tree, which made reading a
// chunk's request cost more than writing its bytes. The project's own reader passes
// over plain text eight bytes at a time and copies each string once, into the tree.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

// The tree of `text` when the project's reader takes it whole: one JSON value with only
// white space around it, nested at most kMaxJsonDepth levels, holding no float. That
// tree equals, kind for kind, what nlohmann::json::parse makes of the same text (a key
// given twice keeps its last value, non-negative integers are unsigned). None for every
// other text, which the caller then reads with nlohmann's parser; never fails.
std::optional<nlohmann::json> read_request_quickly(std::string_view text);

// The tree nlohmann::json::parse(text, nullptr, false) answers: the quick reading where
// it takes the text, else nlohmann's own (a discarded value for a text that is no JSON).
nlohmann::json read_request_text(std::string_view text);

}  // namespace quarn
