#include "pin.h"


#include <fmt/format.h>

#include "property_checks.h"
#include "session.h"
#include "text.h"

namespace quarn {
namespace {

constexpr std::string_view kPinLengthMessage = "الرمز السريع من 4 إلى 6 أرقام.";
constexpr std::string_view kPinPatternMessage =
    "اختر رمزاً سريعاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).";

bool is_weak_pattern(std::string_view digits) {
  bool equal = true, rising = true, falling = true;
  for (std::size_t i = 1; i < digits.size(); ++i) {
    int step = digits[i] - digits[i - 1];
    equal = equal && step == 0;
    rising = rising && step == 1;
    falling = falling && step == -1;
  }
  return equal || rising || falling;
}

}  // namespace

Result<std::string> check_pin_rules(std::string_view pin) {
  std::string_view text = trim_white_space(pin);
  std::string digits;
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    text.remove_prefix(ch.len);
    if (ch.cp >= U'0' && ch.cp <= U'9') {
      digits.push_back(static_cast<char>(ch.cp));
    } else if (ch.cp >= 0x0660 && ch.cp <= 0x0669) {
      digits.push_back(static_cast<char>('0' + (ch.cp - 0x0660)));
    } else if (ch.cp >= 0x06F0 && ch.cp <= 0x06F9) {
      digits.push_back(static_cast<char>('0' + (ch.cp - 0x06F0)));
    } else {
      return fail(code::kValidationError, kPinLengthMessage);
    }
  }
  if (digits.size() < 4 || digits.size() > 6) return fail(code::kValidationError, kPinLengthMessage);
  if (is_weak_pattern(digits)) return fail(code::kValidationError, kPinPatternMessage);
  return digits;
}

std::optional<std::uint32_t> parse_pin_failures(const std::optional<std::string>& value) {
  std::optional<std::uint64_t> count = parse_stored_count(value);
  if (!count || *count > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

std::string pin_invalid_message(std::uint32_t left) {
  std::string attempts;
  if (left == 2) {
    attempts = "تبقّت محاولتان";
  } else if (left == 1) {
    attempts = "تبقّت محاولة واحدة";
  } else {
    attempts = fmt::format("تبقّت {} محاولات", left);
  }
  return fmt::format("الرمز السريع غير صحيح. {}.", attempts);
}

}  // namespace quarn
