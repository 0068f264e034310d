/*
 * Turns typed property input into its stored form or a refusal. Single values are cleaned first
 * and judged afterwards, while a specifications record is judged as it stands and gathers one
 * error per failing field instead of stopping at the first. A phone that cannot be read comes out
 * as none, the shape require_owner_phone turns into an error for the form. No state is kept, so
 * the checks can run in any order.
 */
#include "property_checks.h"

#include <algorithm>
#include <cmath>

#include "money.h"
#include "text.h"

namespace quarn {
namespace {

// Separators and invisible marks that people and programs put between the digits.
bool is_phone_separator(char32_t c) {
  // The plus sign is deliberately not a separator: normalize_phone looks for it at the front, and
  // one left anywhere else must fail the digit check.
  switch (c) {
    case U'(': case U')': case U'-': case U'.': case U'/': case U'[': case U']':
    case 0x061C: case 0x200B: case 0x200E: case 0x200F: case 0x2013: case 0xFEFF:
      return true;
    default:
      // The two ranges are Unicode's invisible direction controls, which text copied from
      // right-to-left pages can carry.
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || is_white_space(c);
  }
}

// Arabic-Indic digits become ASCII digits and separators are dropped; every other
// character is kept, so that a letter still makes the number invalid.
std::string clean_phone_text(std::string_view text) {
  // Goes character by character, not byte by byte: "٠٧٧٠ 123-4567" becomes "07701234567". The loop
  // ends only because each decoded character has a length of at least one byte.
  std::string out;
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    std::string_view raw = text.substr(0, ch.len);
    text.remove_prefix(ch.len);
    if (auto d = arabic_digit(ch.cp)) {
      out.push_back(*d);
    } else if (!is_phone_separator(ch.cp)) {
      out.append(raw);
    }
  }
  return out;
}

}  // namespace

// Finds the country prefix, cuts it off with one following zero, and gives a mobile number its "0"
// back: "+964 0770 123 4567" leaves "7701234567" and answers "07701234567".
std::optional<std::string> normalize_phone(std::string_view text) {
  const std::string p = clean_phone_text(text);
  const bool plus = p.starts_with('+');
  // `d` is a view into `p` without the plus, so digit counts ignore the sign while answers taken
  // from `p` keep it.
  const std::string_view d = plus ? std::string_view(p).substr(1) : std::string_view(p);
  if (d.empty() || !all_ascii_digits(d)) return std::nullopt;

  // A landline or foreign number: kept as it is when it has 7 to 15 digits.
  auto rule_a = [&]() -> std::optional<std::string> {
    if (d.size() >= 7 && d.size() <= 15) return p;
    return std::nullopt;
  };
  // A local number without "+": "07" and nine digits, or the same without its "0".
  auto rule_c = [&]() -> std::optional<std::string> {
    if (p.starts_with("07")) {
      // A text starting with "07" is a mobile number or nothing: with ten digits it is refused,
      // although the landline rule would accept that length.
      if (p.size() == 11) return p;
      return std::nullopt;
    }
    if (p.size() == 10 && p.starts_with('7')) return "0" + p;
    return rule_a();
  };

  std::string_view national;
  if (plus) {
    if (!d.starts_with("964")) return rule_a();
    national = d.substr(3);
  } else if (p.size() >= 5 && p.starts_with("00964")) {
    national = d.substr(5);
  } else if (p.starts_with("964") && p.size() > 3 && (p[3] == '7' || d.substr(3, 2) == "07")) {
    national = d.substr(3);
  } else if (p.size() >= 2) {
    return rule_c();
  } else {
    return rule_a();
  }

  // Drops the zero people leave in after the country code; one at most, so a second zero keeps the
  // number from being read as mobile.
  if (national.starts_with('0')) national.remove_prefix(1);
  if (national.starts_with('7')) {
    if (national.size() == 10) return "0" + std::string(national);
    return std::nullopt;
  }
  // Behind the prefix stands no mobile number, so the whole cleaned text is judged again, prefix
  // included: "+964 1 234 5678" is kept as "+96412345678".
  return plus ? rule_a() : rule_c();
}

namespace {

// 2^53 - 1: the largest whole number the pages' numbers hold exactly.
constexpr double kMaxWholeNumber = 9007199254740991.0;
// The same bound as an integer, so that validate_mortgage_years compares without going through a
// double.
constexpr std::uint64_t kMaxWholeInteger = 9007199254740991;

constexpr std::string_view kDistrictMessage = "اكتب اسم الحي أو المنطقة.";
constexpr std::string_view kAreaMessage = "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.";
constexpr std::string_view kMeasureMessage = "اكتب القياس بالأمتار، مثل 10 أو 12.5.";
constexpr std::string_view kWholeNumberMessage = "أدخل عدداً صحيحاً غير سالب.";

// A fraction fails because rounding down changes it: 2.5 gives 2. Zero passes.
bool is_whole_count(double v) { return std::isfinite(v) && std::floor(v) == v && v >= 0 && v <= kMaxWholeNumber; }

// The trimmed text, none when blank; more than `limit` characters is refused with `message`.
Result<std::optional<std::string>> check_length(const std::optional<std::string>& text, std::size_t limit,
                                                std::string_view message) {
  const std::string_view trimmed = text ? trim_white_space(*text) : std::string_view();
  // Counted after trimming, so blanks at the ends use up none of the limit; a text of exactly
  // `limit` characters passes.
  if (count_chars(trimmed) > limit) return fail(code::kValidationError, message);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace

std::map<std::string, std::string> validate_specifications(const Specifications& s) {
  std::map<std::string, std::string> errors;
  if (trim_white_space(s.district).empty()) errors.emplace("district", kDistrictMessage);
  if (!is_positive_measure(s.area_sqm)) errors.emplace("areaSqm", kAreaMessage);
  // Pointers let one loop body test three optional fields without copying them. An empty string
  // counts as not given here, unlike areaSqm, which is required.
  for (auto [key, value] : {std::pair{"frontageM", &s.frontage_m}, std::pair{"depthM", &s.depth_m},
                            std::pair{"streetWidthM", &s.street_width_m}}) {
    if (*value && !(*value)->empty() && !is_positive_measure(**value)) errors.emplace(key, kMeasureMessage);
  }
  for (auto [key, value] : {std::pair{"bedrooms", &s.bedrooms}, std::pair{"bathrooms", &s.bathrooms},
                            std::pair{"floors", &s.floors}}) {
    if (*value && !is_whole_count(**value)) errors.emplace(key, kWholeNumberMessage);
  }
  return errors;
}

bool is_positive_measure(std::string_view text) {
  // Without a dot the search answers npos and `whole` is the entire text. A second dot lands in
  // the fraction and fails its digit check, as in "1.2.3".
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (whole.empty() || !all_ascii_digits(whole)) return false;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || !all_ascii_digits(fraction)) return false;
  }
  // The form is already right at this point; this refuses zero in any spelling, such as "0.000".
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '1' && c <= '9'; });
}

Result<std::optional<std::string>> check_swap_wanted_length(const std::optional<std::string>& text) {
  return check_length(text, 300, "«المطلوب بالمقابل» حتى 300 حرف.");
}

Result<std::optional<std::string>> check_internal_notes_length(const std::optional<std::string>& text) {
  return check_length(text, 1000, "«ملاحظات داخلية» حتى 1000 حرف.");
}

Result<std::string> require_owner_phone(std::optional<std::string> phone) {
  if (phone) return std::move(*phone);
  CoreError e = core_error(code::kValidationError, kPhoneInvalidMessage);
  e.field_errors.emplace("ownerPhone", kPhoneInvalidMessage);
  return fail(std::move(e));
}

Result<std::optional<std::int64_t>> validate_mortgage_years(std::string_view text) {
  const std::string_view trimmed = trim_js_space(text);
  if (trimmed.empty()) return std::optional<std::int64_t>();
  const std::string cleaned = normalize_amount_text(trimmed);
  // Digits only: a sign, a fraction or any other character is refused. A value too
  // long for 64 bits is refused by the bound before it could overflow.
  if (cleaned.empty() || !all_ascii_digits(cleaned) || cleaned.size() > 19) {
    return fail(code::kValidationError, kMortgageYearsMessage);
  }
  std::uint64_t value = 0;
  // Nineteen nines are about 1.0e19, below the 64-bit limit of about 1.8e19, so the sum cannot
  // wrap. Leading zeros add nothing: "007" gives 7.
  for (char c : cleaned) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  // The upper bound also makes the cast to a signed number below lossless.
  if (value < 1 || value > kMaxWholeInteger) return fail(code::kValidationError, kMortgageYearsMessage);
  return std::optional<std::int64_t>(static_cast<std::int64_t>(value));
}

}  // namespace quarn
