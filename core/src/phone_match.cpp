#include "phone_match.h"

#include <algorithm>
#include <optional>

#include "phone.h"
#include "text.h"

namespace quarn {
namespace {

// The national part after a country code: one leading "0" absorbed. A mobile part
// (beginning "7") gives "0" and its ten digits, or the typed text when its length is
// wrong; any other part leaves the decision to the general digit rule (none).
std::optional<std::string> mobile_after_code(std::string_view rest, std::string_view typed) {
  if (rest.starts_with('0')) rest.remove_prefix(1);
  if (!rest.starts_with('7')) return std::nullopt;
  return rest.size() == 10 ? "0" + std::string(rest) : std::string(typed);
}

}  // namespace

std::string phone_match_key(std::string_view phone) {
  const std::string_view typed = trim_js_space(phone);
  const std::string digits = phone_digits(typed);
  const bool plus = digits.starts_with('+');
  const std::string_view bare = plus ? std::string_view(digits).substr(1) : std::string_view(digits);
  if (bare.empty() || !all_ascii_digits(bare)) return std::string(typed);

  std::optional<std::string> key;
  if (plus) {
    if (bare.starts_with("964")) key = mobile_after_code(bare.substr(3), typed);
  } else if (bare.starts_with("00964")) {
    key = mobile_after_code(bare.substr(5), typed);
  } else if (bare.size() > 3 && bare.starts_with("964") &&
             (bare.substr(3).starts_with('7') || bare.substr(3).starts_with("07"))) {
    key = mobile_after_code(bare.substr(3), typed);
  } else if (bare.starts_with("07")) {
    key = bare.size() == 11 ? std::string(bare) : std::string(typed);
  } else if (bare.size() == 10 && bare.starts_with('7')) {
    key = "0" + std::string(bare);
  }
  if (key) return *key;
  if (bare.size() >= 7 && bare.size() <= 15) return digits;
  return std::string(typed);
}

}  // namespace quarn
