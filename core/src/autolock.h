// The automatic-lock choice: the minutes without use after which the pages lock the
// session. The core only keeps it, in "security.autolock_minutes" (absent means off).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

struct Backend;

// The stored minutes: one of 0, 5, 10, 15 and 30, and 0 for a missing value, a value that
// is no unsigned 32-bit count (an optional leading "+" allowed) or one outside the list.
std::uint32_t stored_autolock_minutes(const std::optional<std::string>& value);

// The payload key "minutes" as an unsigned 32-bit integer, or the standard payload
// refusal (missing, null, a text, a negative number, a fraction, 2^32 or more).
Result<std::uint32_t> parse_autolock_minutes(const nlohmann::json& payload);

// autolock_get on an unlocked session: {"minutes"}.
Result<nlohmann::json> handle_autolock_get(Backend& backend);

// autolock_set on an unlocked session: a value outside the list is refused and nothing is
// written; 0 deletes the stored value. The value and the audit row "office.autolock"
// commit together. Answers {"minutes"}.
Result<nlohmann::json> handle_autolock_set(Backend& backend, std::uint32_t minutes);

// Store-dispatcher rows: read the payload keys, then call the handler.
Result<nlohmann::json> run_autolock_get(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_autolock_set(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
