#include "property_checks.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(NormalizePhone, EveryWritingOfOneMobileGivesItsLocalForm) {
  const char* writings[] = {
      "07123456789",
      "7123456789",
      "+9647123456789",
      "009647123456789",
      "9647123456789",
      "96407123456789",
      "+96407123456789",
      "  0712 345 6789  ",
      "(0712) 345-6789",
      "0712-345.6789/",
      "[0712]3456789",
      "٠٧١٢٣٤٥٦٧٨٩",                    // Arabic-Indic digits
      "۰۷۱۲۳۴۵۶۷۸۹",                    // extended Arabic-Indic digits
      "\u200F+964\u00A0712\u2013345\u20666789\u2069",  // marks and dashes between the digits
      "\t07123456789\u3000",
  };
  for (const char* w : writings) {
    auto got = normalize_phone(w);
    ASSERT_TRUE(got) << w;
    EXPECT_EQ(*got, "07123456789") << w;
  }
}

TEST(NormalizePhone, LandlinesForeignNumbersAndRefusals) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"5123456", "5123456"},                       // seven digits beginning with 5
      {"0612345678", "0612345678"},                 // a landline keeps its 0
      {"9641234567", "9641234567"},                 // 964 then a landline: kept whole
      {"+12345678901", "+12345678901"},             // foreign, kept with its plus
      {"+96412345678", "+96412345678"},             // +964 and a landline
      {"0712345678", std::nullopt},                 // 07 and eight digits
      {"0712345", std::nullopt},                    // 07 and five digits
      {"964123", std::nullopt},
      {"+9647123", std::nullopt},                   // a mobile after +964 needs ten digits
      {"123456", std::nullopt},
      {"1234567890123456", std::nullopt},
      {"123456789012345", "123456789012345"},       // fifteen digits
      {"07123a56789", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"++9647123456789", std::nullopt},
      {"0", std::nullopt},
      {"00964", std::nullopt},
      {"0096412345678", "0096412345678"},           // 00964 and a landline: kept as written
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_phone(c.text), c.want) << c.text;
}

TEST(WhiteSpace, TrimsTheUnicodeSetAndCountsCharacters) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\u0085x\u3000", "x"},
      {"\u00A0\u2028\t\n", ""},
      {"\uFEFFx", "\uFEFFx"},  // not in the Unicode set
      {"مكتب\u2003", "مكتب"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  EXPECT_EQ(count_chars("مكتب"), 4u);
  EXPECT_EQ(count_chars("a\U0001F600b"), 3u);
  EXPECT_EQ(count_chars(""), 0u);
}

}  // namespace
}  // namespace quarn
