#include "pin.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

constexpr std::string_view kLengthMessage = "الرمز السريع من 4 إلى 6 أرقام.";

TEST(CheckPinRules, NormalisesAndRefusesWeakPatterns) {
  struct Case {
    const char* typed;
    const char* normalised;  // nullptr: refused
    bool length_refusal;
  } cases[] = {
      {"2580", "2580", false},
      {" 2580\t", "2580", false},
      {"\u00A0\u3000258013\u2029", "258013", false},
      {"٢٥٨٠", "2580", false},        // Arabic-Indic digits
      {"۲۵۸۰۱", "25801", false},      // extended Arabic-Indic digits
      {"2٥8۰", "2580", false},        // mixed forms
      {"7890", "7890", false},        // 9 to 0 is no step of one
      {"8901", "8901", false},
      {"1357", "1357", false},        // steps of two
      {"12346", "12346", false},      // three steps of one, then another step
      {"9876", nullptr, false},
      {"987654", nullptr, false},     // six falling digits
      {"11111", nullptr, false},      // five equal digits
      {"٣٣٣٣", nullptr, false},
      {"123456", nullptr, false},
      {"0123", nullptr, false},
      {"123", nullptr, true},
      {"1234567", nullptr, true},
      {"12 34", nullptr, true},       // a blank inside
      {"12a4", nullptr, true},
      {"", nullptr, true},
      {"+1357", nullptr, true},
      {"１３５７", nullptr, true},    // full-width digits are not among the accepted forms
  };
  for (const auto& c : cases) {
    auto got = check_pin_rules(c.typed);
    if (c.normalised) {
      ASSERT_TRUE(got) << c.typed;
      EXPECT_EQ(*got, c.normalised);
      continue;
    }
    ASSERT_FALSE(got) << c.typed;
    EXPECT_EQ(got.error().code, code::kValidationError);
    EXPECT_TRUE(got.error().field_errors.empty());
    if (c.length_refusal) {
      EXPECT_EQ(got.error().message, kLengthMessage) << c.typed;
    } else {
      EXPECT_NE(got.error().message, kLengthMessage) << c.typed;
    }
  }
}

TEST(PinInvalidMessage, NamesTheAttemptsLeft) {
  EXPECT_EQ(pin_invalid_message(4), "الرمز السريع غير صحيح. تبقّت 4 محاولات.");
  EXPECT_EQ(pin_invalid_message(3), "الرمز السريع غير صحيح. تبقّت 3 محاولات.");
  EXPECT_EQ(pin_invalid_message(2), "الرمز السريع غير صحيح. تبقّت محاولتان.");
  EXPECT_EQ(pin_invalid_message(1), "الرمز السريع غير صحيح. تبقّت محاولة واحدة.");
}

TEST(ParsePinFailures, FitsThirtyTwoBits) {
  EXPECT_EQ(parse_pin_failures(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_pin_failures("3"), 3u);
  EXPECT_EQ(parse_pin_failures("+4"), 4u);
  EXPECT_EQ(parse_pin_failures("4294967295"), UINT32_MAX);
  EXPECT_EQ(parse_pin_failures("4294967296"), std::nullopt);
  EXPECT_EQ(parse_pin_failures("x"), std::nullopt);
}

}  // namespace
}  // namespace quarn
