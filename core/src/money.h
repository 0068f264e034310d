// Money amounts, rates and measures: decimal texts read into exact scaled integers
// (thousandths for amounts, millionths for rates), and the one written form of an amount.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "error.h"

namespace quarn {

// Products of scaled values (with month counts, rates, prices) are formed in 128 bits
// so that they never overflow; __extension__ keeps -Wpedantic quiet about the type.
__extension__ typedef __int128 Int128;

// Thousandths: the scale of every money amount.
inline constexpr int kAmountDecimals = 3;
// Millionths: the scale of rates.
inline constexpr int kRateDecimals = 6;

// Rewrites a typed amount for reading: Arabic digits to ASCII, direction marks dropped,
// trimmed, Arabic separators and runs of white space to "," or ".", and a "," taken as a
// thousands separator or a decimal comma by how the digits are grouped. Never fails: a
// text it cannot make sense of comes back partly rewritten for parse_money to refuse.
std::string normalize_amount_text(std::string_view text);

// Reads an amount with `decimals` fraction digits at most (3 for amounts, 6 for rates) and
// answers its value times 10^decimals, never negative and below 10^18. Nothing is rounded.
// Fails with VALIDATION_ERROR: "أدخل رقماً موجباً بدقة حتى {decimals} منازل عشرية." when the
// text is not digits with an optional fraction of 1 to `decimals` digits, else
// "المبلغ أكبر من الحد المدعوم." when the value is too large.
Result<std::int64_t> parse_money(std::string_view text, int decimals);

// Either an amount in thousandths (the int64_t alternative) or a failure text (the string
// alternative). A text that begins with "!" is the pages' own error note: the rest of it
// is the failure text, unread. Any other text is read by parse_money at 3 decimals and a
// refusal gives its message as the failure text.
using AmountOrNote = std::variant<std::int64_t, std::string>;
AmountOrNote parse_amount_or_note(std::string_view text);

// The written form of an amount in thousandths: "-" when negative, the integer part
// without grouping or leading zeros, "." and exactly three digits ("0.000", "-0.250").
// Never fails.
std::string money_text(Int128 thousandths);

// A signed count of thousandths as the finance page answers money: the integer
// itself, without separators or a fraction ("1250000", "-5000", "0"). Never fails.
std::string thousandths_text(Int128 thousandths);

}  // namespace quarn
