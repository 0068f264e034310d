#include "phone.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// One mobile number written the ways users type it; all meet in one key.
TEST(PhoneMatchKey, EveryFormOfOneMobileMeets) {
  const char* forms[] = {
      "0712345678",
      "+964 712 345 678",
      "00964712345678",
      "9640712345678",
      "0712-345-678",
      "(0712) 345.678",
      "[0712]/345\u2013678",
      "+٩٦٤ ٧١٢ ٣٤٥ ٦٧٨",
      "٠٠٩٦٤٧١٢٣٤٥٦٧٨",
      "۰۷۱۲-۳۴۵-۶۷۸",
      "0712\u200F345678",
      "0712\u200B345678",
      "0712\u00A0345678",
      "\u202B0712 345 678\u202C",
      "\u2066+964\u2069 712345678\uFEFF",
      "\u061C0712345678",
      "  0712345678\t",
  };
  for (const char* text : forms) EXPECT_EQ(phone_match_forms(text).key, "0712345678") << text;
}

TEST(PhoneMatchKey, EdgeForms) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"964123", "964123"},           // too few digits after 964: kept as it is
      {"96412345678", "96412345678"},  // eight after 964
      {"00964", "0"},
      {"009640", "0"},
      {"+9647123456789", "07123456789"},
      {"07801234567", "07801234567"},  // already in the 07 form
      {"1234", "1234"},
      {"123", ""},
      {"+123", ""},
      {"+", ""},
      {"", ""},
      {"   ", ""},
      {"0712a45678", ""},  // a letter survives the digit text and spoils the key
      {"0712,345678", ""},
      {"++964712345678", ""},  // only one "+" is removed
      {"0712+345678", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_match_forms(c.text).key, c.key) << c.text;
}

TEST(PhoneMatchKey, KeyOfADigitText) {
  EXPECT_EQ(iraqi_phone_key("+964712345678"), "0712345678");
  EXPECT_EQ(iraqi_phone_key("964712345678"), "0712345678");
  EXPECT_EQ(iraqi_phone_key("964x12345678"), "964x12345678");
  EXPECT_EQ(iraqi_phone_key("++964712345678"), "+964712345678");
  EXPECT_EQ(iraqi_phone_key("+12"), "12");
  EXPECT_EQ(iraqi_phone_key(""), "");
}

TEST(PhoneDigits, DropsSeparatorsAndKeepsTheRest) {
  EXPECT_EQ(phone_digits("(٠٧١٢) ۳۴۵-678"), "0712345678");
  EXPECT_EQ(phone_digits("+964 7a,b"), "+9647a,b");
  EXPECT_EQ(phone_digits("\u200E\u200F\u202A\u202E\u2066\u2069\u3000\u2028"), "");
  EXPECT_EQ(phone_digits("07\u0085"), "07\u0085");  // not white space for the pages either
  EXPECT_EQ(phone_digits("هاتف 07"), "هاتف07");
}

TEST(PhoneMatchForms, FoldsTheWholeText) {
  PhoneMatchForms forms = phone_match_forms("  أحمد ٠٧١٢ ");
  EXPECT_EQ(forms.folded, "احمد 0712");
  EXPECT_EQ(forms.key, "");
}

}  // namespace
}  // namespace quarn
