// The quick PIN: a 4-to-6-digit code bound to the office code it was set under,
// stored as a PHC hash in "security.pin" with its wrong-entry count in
// "security.pin_failures". The office-code throttle does not apply to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"
#include "sqlite.h"

namespace quarn {

struct Backend;

// Wrong PINs in a row that remove the PIN.
inline constexpr std::uint32_t kPinAttempts = 5;

// The normalised PIN: trimmed of white space, Arabic-Indic and extended Arabic-Indic
// digits turned into ASCII, then 4 to 6 ASCII digits that are neither all equal nor a
// run of steps of +1 or -1 (9 to 0 is no step). VALIDATION_ERROR otherwise.
Result<std::string> check_pin_rules(std::string_view pin);

// The stored wrong-entry count: decimal digits with an optional leading "+", fitting
// 32 bits; none when absent or anything else.
std::optional<std::uint32_t> parse_pin_failures(const std::optional<std::string>& value);

// The PIN_INVALID message after a wrong entry, with `left` attempts left (1 to 4).
std::string pin_invalid_message(std::uint32_t left);

// The hash of a usable PIN record: "security.pin" is a JSON object whose "hash" is a
// text in PHC syntax and whose "for" equals the current "office.password" byte for byte.
// None for anything else (the record stays stored). Answers a storage failure of the reads.
Result<std::optional<std::string>> read_pin_record(Connection& conn);

// Deletes "security.pin", then "security.pin_failures"; the first failure is answered.
Status clear_pin(Connection& conn);

// pin_status, with no session check: {"set": a usable record exists}.
Result<nlohmann::json> handle_pin_status(Backend& backend);

// pin_set on an unlocked session: checks the PIN rules (a refused PIN checks no office
// code), then the office code, and stores the record bound to the current office code,
// drops the failure count and writes the audit row "office.pin", all in one transaction.
// Answers {"set": true}.
Result<nlohmann::json> handle_pin_set(Backend& backend, std::string_view password, std::string_view pin);

// pin_clear on an unlocked session: clears the PIN and writes the audit row in one
// transaction, also when no PIN exists. Answers {"set": false}.
Result<nlohmann::json> handle_pin_clear(Backend& backend);

// session_login_pin, with no session check and outside the office-code throttle:
// PIN_NOT_SET without a usable record; a refused PIN is not counted; a right PIN drops
// the count and opens the session ({"defaultCode": false, "epoch"}); wrong PINs answer
// PIN_INVALID with the attempts left, and the fifth (or any stored count of 4 or more)
// removes the PIN, writes its audit row and answers PIN_DISABLED.
Result<nlohmann::json> handle_session_login_pin(Backend& backend, std::string_view pin);

// Store-dispatcher rows: read the payload keys in order, then call the handler.
Result<nlohmann::json> run_pin_status(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_pin_set(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_pin_clear(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_session_login_pin(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
