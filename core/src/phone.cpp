/*
 * Folds a typed phone text into forms that can be compared. phone_digits works through it one
 * UTF-8 character at a time, and iraqi_phone_key then swaps a country code for a leading zero.
 * phone_match_forms runs both on the trimmed text, and gives a key only if nothing but digits is
 * left.
 */
#include "phone.h"

#include <algorithm>

#include "text.h"

namespace quarn {
namespace {

bool is_dropped(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'-': case U'.': case U'/': case U'[': case U']':
    case 0x061C: case 0x200B: case 0x200E: case 0x200F: case 0x2013: case 0xFEFF:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || is_js_space(c);
  }
}

std::string_view without_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string phone_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = next_utf8_char(text.substr(i));
    if (auto d = arabic_digit(ch.cp)) {
      out.push_back(*d);
    } else if (!is_dropped(ch.cp)) {
      out.append(text.substr(i, ch.len));  // bytes as given, malformed ones included
    }
    i += ch.len;
  }
  return out;
}

std::string iraqi_phone_key(std::string_view digits) {
  std::string_view text = without_plus(digits);
  std::string_view rest;
  // "+9647701234567" arrives here as "9647701234567"; its code goes and "07701234567" comes out.
  // "0096407701234567" gives the same key, because the zero after the code is dropped below.
  if (text.starts_with("00964")) {
    rest = text.substr(5);
  } else if (text.starts_with("964") && text.size() >= 12 && all_ascii_digits(text.substr(3, 9))) {
    rest = text.substr(3);
  } else {
    return std::string(text);
  }
  if (rest.starts_with('0')) rest.remove_prefix(1);
  return "0" + std::string(rest);
}

PhoneMatchForms phone_match_forms(std::string_view text) {
  PhoneMatchForms forms{fold_arabic_text(text), {}};
  std::string digits = phone_digits(trim_js_space(text));
  std::string_view bare = without_plus(digits);
  // Measured without the plus, so "+964" has three digits and gets no key.
  if (bare.size() >= 4 && all_ascii_digits(bare)) forms.key = iraqi_phone_key(digits);
  return forms;
}

}  // namespace quarn
