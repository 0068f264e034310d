// The quick PIN: a 4-to-6-digit code bound to the office code it was set under,
// stored as a PHC hash in "security.pin" with its wrong-entry count in
// "security.pin_failures". The office-code throttle does not apply to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace quarn {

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

}  // namespace quarn
