/*
 * Converts between text and doubles by JavaScript's number rules, in both directions. Parsing
 * normalizes and trims the text, then sends prefixed binary, octal or hex digits to one reader and
 * decimals to another, which rebuilds them in scientific form for std::from_chars. Malformed text
 * comes back as NaN, not as a separate error. Formatting takes the shortest scientific digits from
 * std::to_chars and places the decimal point itself. The functions share no mutable state.
 */
#include "js_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "money.h"
#include "text.h"

namespace quarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Beyond this decimal exponent every nonzero digit string is 0 or infinity as a double.
constexpr std::int64_t kExponentCap = 1'000'000;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every supported base, so the d >= base tests reject non-digits and digits too big for
  // the base alike.
  return 99;
}

int base_of_prefix(char c) {
  switch (c) {
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    case 'x': case 'X': return 16;
    // 0 means no prefix, and the caller goes on to the decimal path.
    default: return 0;
  }
}

// Digits summed exactly while they fit in 128 bits, then in doubles.
double read_based(std::string_view digits, int base) {
  __extension__ typedef unsigned __int128 UInt128;
  constexpr UInt128 kMax = ~static_cast<UInt128>(0);
  UInt128 exact = 0;
  std::size_t i = 0;
  for (; i < digits.size(); ++i) {
    const int d = digit_value(digits[i]);
    if (d >= base) return kNaN;
    // Tests before multiplying, so exact * base + d cannot wrap. On a break, i still points at the
    // unconsumed digit, where the second loop resumes.
    if (exact > (kMax - static_cast<UInt128>(d)) / static_cast<UInt128>(base)) break;
    exact = exact * static_cast<UInt128>(base) + static_cast<UInt128>(d);
  }
  double value = static_cast<double>(exact);
  for (; i < digits.size(); ++i) {
    const int d = digit_value(digits[i]);
    if (d >= base) return kNaN;
    value = value * base + d;
  }
  return value;
}

// An exponent text of an optional sign and digits, saturated at the cap; false when malformed.
bool read_exponent(std::string_view text, std::int64_t& exponent) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !all_ascii_digits(text)) return false;
  std::int64_t value = 0;
  // Capping at each step keeps value * 10 + 9 far inside 64 bits, however many digits follow.
  for (char c : text) value = std::min<std::int64_t>(value * 10 + (c - '0'), kExponentCap);
  exponent = negative ? -value : value;
  return true;
}

// The double nearest to integer.fraction × 10^exponent, both parts ASCII digits.
double read_decimal(std::string_view integer, std::string_view fraction, std::int64_t exponent) {
  std::string digits;
  digits.reserve(integer.size() + fraction.size());
  digits.append(integer).append(fraction);
  const std::size_t first = digits.find_first_not_of('0');
  // All zeros give 0 whatever the exponent; past here digits[first] exists and is nonzero.
  if (first == std::string::npos) return 0.0;
  // digits × 10^(exponent - fraction size), written as d.ddd × 10^scale.
  const std::int64_t scale = exponent - static_cast<std::int64_t>(fraction.size()) +
                             static_cast<std::int64_t>(digits.size() - first) - 1;
  // With one nonzero leading digit, scale alone settles these cases, since doubles span roughly
  // 1e-324 to 1e308. For "0.00123", first is 3 and scale is 0 - 5 + 3 - 1 = -3, giving "1.23e-3".
  if (scale > 400) return kInfinity;
  if (scale < -400) return 0.0;
  std::string text;
  text.reserve(digits.size() + 24);
  text.push_back(digits[first]);
  text.push_back('.');
  text.append(digits, first + 1);
  text.push_back('e');
  text.append(std::to_string(scale));
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value untouched when out of range, so the sign of scale tells overflow from
  // underflow.
  if (ec == std::errc::result_out_of_range) return scale > 0 ? kInfinity : 0.0;
  (void)end;
  return value;
}

}  // namespace

double js_number_from_text(std::string_view text) {
  const std::string normalized = normalize_amount_text(text);
  std::string_view t = trim_js_space(normalized);
  if (t.empty()) return 0.0;
  // Runs before the sign is removed, so "-0x10" ends as NaN. It also precedes the exponent search,
  // which would split "0x1e" at its e.
  if (t.size() >= 3 && t[0] == '0') {
    if (const int base = base_of_prefix(t[1]); base != 0) return read_based(t.substr(2), base);
  }
  double sign = 1.0;
  if (t[0] == '+' || t[0] == '-') {
    sign = t[0] == '-' ? -1.0 : 1.0;
    t.remove_prefix(1);
  }
  if (t == "Infinity") return sign * kInfinity;
  std::int64_t exponent = 0;
  const std::size_t e = t.find_first_of("eE");
  if (e != std::string_view::npos && !read_exponent(t.substr(e + 1), exponent)) return kNaN;
  const std::string_view mantissa = t.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::string_view integer = mantissa.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // Rejects a lone "." or "e5", which have no mantissa digits.
  if (integer.empty() && fraction.empty()) return kNaN;
  if (!all_ascii_digits(integer) || !all_ascii_digits(fraction)) return kNaN;
  return sign * read_decimal(integer, fraction, exponent);
}

std::string js_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal too, so it prints without a sign.
  if (value == 0.0) return "0";
  // The shortest round-trip digits in scientific form: d[.ddd]e±xx.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so the plus is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // The engine's n: the value is 0.digits × 10^n.
  const int n = exp10 + 1;
  const int k = static_cast<int>(digits.size());
  std::string out = value < 0 ? "-" : "";
  // Whole numbers padded with zeros: 1500 has digits "15" and n = 4, so two are added.
  if (k <= n && n <= 21) {
    out.append(digits).append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 1234.5 has n = 4 and splits "12345" after "1234".
    out.append(digits, 0, static_cast<std::size_t>(n)).append(".").append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00001 has n = -4, so four zeros precede the "1".
    out.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
  } else {
    // Exponent form for the rest: 1e21 has n = 22 and prints "1e+21"; 1e-7 has n = -6 and prints
    // "1e-7".
    out.push_back(digits[0]);
    if (k > 1) out.append(".").append(digits, 1);
    out.append(n - 1 >= 0 ? "e+" : "e-").append(std::to_string(std::abs(n - 1)));
  }
  return out;
}

}  // namespace quarn
