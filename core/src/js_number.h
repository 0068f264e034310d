// Numbers read and written the way the pages' script engine does: the request editor
// reads criteria numbers with the engine's string-to-number rule and compares
// specification values through their String() text, so matching in the core gives
// the same answers only when it reads and writes numbers alike.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The engine's StringToNumber of `text` after normalize_amount_text and
// trim_js_space: empty is 0; "0b", "0o", "0x" (either case) and at least one digit
// of that base read in base 2, 8, 16 (no sign allowed before them); otherwise an
// optional sign, then "Infinity", or decimal digits with an optional "." and an
// optional exponent ("e" or "E", optional sign, digits), not both sides of the point
// empty. Answers the nearest double; anything else is NaN. Never fails.
double js_number_from_text(std::string_view text);

// The engine's Number-to-String: "NaN", "Infinity", "-Infinity", "0" for either
// zero; the shortest round-trip digits written plainly for magnitudes in
// [1e-6, 1e21), else as d[.ddd]e±n ("1e+21", "1.5e-7"). Never fails.
std::string js_number_text(double value);

}  // namespace quarn
