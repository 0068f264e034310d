// Matching keys of phone numbers: every way of writing one Iraqi mobile number
// (Arabic-Indic digits, separators, direction marks, the country code) meets in
// "07" and nine digits. These only compare; the stored phone text is never changed.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// `text` with Arabic-Indic and Extended Arabic-Indic digits turned into ASCII digits,
// and separators, direction marks and white space dropped; every other character,
// "+" and letters included, is kept. Never fails.
std::string phone_digits(std::string_view text);

// The matching key of a digit text: one leading "+" removed, then "00964" or "964"
// (the latter only before nine ASCII digits) replaced by "0", with one "0" right
// after the code absorbed. Any other digit text is its own key, without the "+".
std::string iraqi_phone_key(std::string_view digits);

struct PhoneMatchForms {
  std::string folded;  // fold_arabic_text of the whole text, for text search
  std::string key;     // ASCII digits, or empty when the text cannot be a phone number
};

// The folded text and the matching key of a typed phone text. The key is empty when
// the trimmed digit text, less one leading "+", is shorter than 4 characters or holds
// anything but ASCII digits. Never fails.
PhoneMatchForms phone_match_forms(std::string_view text);

}  // namespace quarn
