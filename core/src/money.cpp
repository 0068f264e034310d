#include "money.h"

#include <algorithm>

#include <fmt/format.h>

#include "text.h"

namespace quarn {

namespace {

constexpr std::string_view kTooLargeMessage = "المبلغ أكبر من الحد المدعوم.";
constexpr std::int64_t kScaledLimit = 1'000'000'000'000'000'000;  // 10^18
constexpr std::size_t kMaxIntegerDigits = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Step 1: Arabic digits to ASCII, the invisible direction marks dropped.
std::string map_amount_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = next_utf8_char(text.substr(i));
    if (auto d = arabic_digit(ch.cp)) {
      out.push_back(*d);
    } else if (ch.cp != 0x061C && ch.cp != 0x200E && ch.cp != 0x200F && ch.cp != 0xFEFF) {
      out.append(text.substr(i, ch.len));  // bad bytes pass through, to be refused later
    }
    i += ch.len;
  }
  return out;
}

// True when `integer`, split at every ",", is 1 to 3 digits not beginning with "0"
// followed by groups of exactly 3 digits.
bool is_thousands_grouping(std::string_view integer) {
  std::size_t comma = integer.find(',');
  std::string_view first = integer.substr(0, comma);
  if (first.size() < 1 || first.size() > 3 || !all_digits(first) || first[0] == '0') return false;
  while (comma != std::string_view::npos) {
    std::size_t next = integer.find(',', comma + 1);
    std::string_view group = integer.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
    if (group.size() != 3 || !all_digits(group)) return false;
    comma = next;
  }
  return true;
}

}  // namespace

std::string normalize_amount_text(std::string_view text) {
  const std::string mapped = map_amount_chars(text);
  const std::string_view t = trim_js_space(mapped);

  // Steps 3 and 4 in one pass: the grouped flag, and B.
  bool grouped = false;
  std::string b;
  b.reserve(t.size());
  bool in_space_run = false;
  for (std::size_t i = 0; i < t.size();) {
    Utf8Char ch = next_utf8_char(t.substr(i));
    const bool space = is_js_space(ch.cp);
    if (space || ch.cp == 0x066C) grouped = true;
    if (space) {
      if (!in_space_run) b.push_back(',');
    } else if (ch.cp == 0x060C || ch.cp == 0x066C) {
      b.push_back(',');
    } else if (ch.cp == 0x066B) {
      b.push_back('.');
    } else {
      b.append(t.substr(i, ch.len));
    }
    in_space_run = space;
    i += ch.len;
  }

  const std::size_t dot = b.find('.');
  const bool has_dot = dot != std::string::npos;
  const std::string_view integer = std::string_view(b).substr(0, dot);
  const std::string_view fraction = has_dot ? std::string_view(b).substr(dot + 1) : std::string_view();

  if (fraction.find('.') != std::string_view::npos || fraction.find(',') != std::string_view::npos) return b;
  if (integer.find(',') == std::string_view::npos) return b;
  if (is_thousands_grouping(integer)) {
    std::string out;
    std::copy_if(integer.begin(), integer.end(), std::back_inserter(out), [](char c) { return c != ','; });
    if (has_dot) out.append(".").append(fraction);
    return out;
  }
  if (!grouped && !has_dot) {
    const std::size_t comma = integer.find(',');
    const std::string_view whole = integer.substr(0, comma);
    const std::string_view decimals = integer.substr(comma + 1);
    if (all_digits(whole) && all_digits(decimals) && decimals.size() <= 3) {
      std::string out(b);
      out[comma] = '.';
      return out;
    }
  }
  return b;
}

Result<std::int64_t> parse_money(std::string_view text, int decimals) {
  // Digits and dots come out of normalize_amount_text as they went in: a stored amount
  // ("150000000.000", read for every deal of the finance page) is taken as it stands.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '.'; });
  std::string mapped;
  if (!plain) mapped = normalize_amount_text(text);
  const std::string_view normalized = plain ? text : std::string_view(mapped);
  const std::size_t dot = normalized.find('.');
  std::string_view integer = normalized.substr(0, dot);
  const std::string_view fraction = dot == std::string::npos ? std::string_view() : normalized.substr(dot + 1);

  const bool fraction_ok = dot == std::string::npos ||
                           (all_digits(fraction) && fraction.size() <= static_cast<std::size_t>(decimals));
  if (!all_digits(integer) || !fraction_ok) {
    return fail(core_error_with_text(code::kValidationError,
                                     fmt::format("أدخل رقماً موجباً بدقة حتى {} منازل عشرية.", decimals)));
  }

  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.size() > kMaxIntegerDigits) return fail(code::kValidationError, kTooLargeMessage);

  // 19 digits times 10^6 stays far inside 128 bits.
  Int128 value = 0;
  for (char c : integer) value = value * 10 + (c - '0');
  for (int i = 0; i < decimals; ++i) {
    value = value * 10 + (static_cast<std::size_t>(i) < fraction.size() ? fraction[i] - '0' : 0);
  }
  if (value >= kScaledLimit) return fail(code::kValidationError, kTooLargeMessage);
  return static_cast<std::int64_t>(value);
}

AmountOrNote parse_amount_or_note(std::string_view text) {
  if (!text.empty() && text[0] == '!') return std::string(text.substr(1));
  Result<std::int64_t> value = parse_money(text, kAmountDecimals);
  if (!value) return std::move(value.error().message);
  return *value;
}

namespace {

// "-" when negative, the integer part without leading zeros, and when `decimals` is
// above zero a "." before exactly that many last digits.
std::string decimal_text(Int128 value, int decimals) {
  __extension__ typedef unsigned __int128 UInt128;
  // The magnitude in unsigned arithmetic, so that the most negative value is no overflow.
  const bool negative = value < 0;
  UInt128 magnitude = negative ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
  std::string digits;  // least significant first
  for (int i = 0; i < decimals; ++i) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (decimals > 0) digits.push_back('.');
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

}  // namespace

std::string money_text(Int128 thousandths) { return decimal_text(thousandths, 3); }

std::string thousandths_text(Int128 thousandths) { return decimal_text(thousandths, 0); }

}  // namespace quarn
