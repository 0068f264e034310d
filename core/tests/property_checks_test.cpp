/*
 * Checks the rules for property input with tables of values: phones, white space, measures,
 * counts, text lengths and mortgage years. The functions are called directly, without a database
 * or session, so the tests share no state and need no order. A refusal takes the shape of the
 * function under test: an empty optional, false, a map from field key to message, or an error with
 * a code. Table rows print their text or name on failure, which tells them apart.
 */
#include "property_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace quarn {
namespace {

// The local form is 0 and ten digits beginning with 7. The country code may come as +964, 00964 or
// 964, and a 0 left after it is dropped too: 96407123456789 loses 964, and the remaining
// 07123456789 is the answer.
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
  // The assertion guards the dereference below, so the first writing that is refused ends the
  // loop.
  for (const char* w : writings) {
    auto got = normalize_phone(w);
    ASSERT_TRUE(got) << w;
    EXPECT_EQ(*got, "07123456789") << w;
  }
}

// Numbers that are not mobiles keep their prefix as written. Six digits are too few and sixteen
// too many, while seven and fifteen pass. A 07 start is held to the mobile length: 0712345678 is
// refused, though 0612345678 has as many digits and passes.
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
  // The emoji is four bytes in UTF-8 and two units in UTF-16 but counts once, so the text has
  // three characters.
  EXPECT_EQ(count_chars("a\U0001F600b"), 3u);
  EXPECT_EQ(count_chars(""), 0u);
}

// A point needs digits on both sides, and at most three may follow it. Nothing is trimmed, and
// Arabic-Indic digits are refused here although phones accept them. Zero is judged by value, so
// 0.000 fails while 0.001 passes.
TEST(PositiveMeasure, DigitsWithUpToThreeDecimalsAboveZero) {
  struct Case {
    const char* text;
    bool positive;
  } cases[] = {
      {"200", true},     {"250.5", true},  {"0.125", true},   {"007", true},   {"0.001", true},
      {"0", false},      {"0.000", false}, {"250.5555", false}, {"250.", false}, {".5", false},
      {"", false},       {"-5", false},    {"+5", false},     {" 200", false}, {"200 ", false},
      {"1.2.3", false},  {"٢٠٠", false},   {"1e3", false},    {"1,000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_positive_measure(c.text), c.positive) << c.text;
}

// Sets just the district and the area, which is enough to pass. Tests start from it so that the
// errors they see come from their own changes.
Specifications valid_specifications() {
  Specifications s;
  s.district = "الكرادة";
  s.area_sqm = "200";
  return s;
}

TEST(ValidateSpecifications, EveryFailingFieldGetsItsEntryInKeyOrder) {
  Specifications s = valid_specifications();
  EXPECT_TRUE(validate_specifications(s).empty());

  s.district = " \u3000\u0085";
  s.area_sqm = "0";
  s.bedrooms = 2.5;
  const auto errors = validate_specifications(s);
  // Copied into a vector so that the order is compared too: the district is broken first but must
  // come last, after areaSqm and bedrooms.
  std::vector<std::pair<std::string, std::string>> listed(errors.begin(), errors.end());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"areaSqm", "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5."},
      {"bedrooms", "أدخل عدداً صحيحاً غير سالب."},
      {"district", "اكتب اسم الحي أو المنطقة."},
  };
  EXPECT_EQ(listed, want);
}

// Counts arrive as doubles, which is why they stop at 9007199254740991, or 2^53 - 1. From 2^53 on,
// neighbouring whole numbers can share one double, so a count could differ from what was entered.
TEST(ValidateSpecifications, MeasuresAndCounts) {
  const std::string measure = "اكتب القياس بالأمتار، مثل 10 أو 12.5.";
  const std::string count = "أدخل عدداً صحيحاً غير سالب.";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Specifications&);
    std::map<std::string, std::string> want;
  } cases[] = {
      {"empty measures pass", [](Specifications& s) { s.frontage_m = ""; s.depth_m = ""; }, {}},
      {"a measure with a blank", [](Specifications& s) { s.depth_m = " 12"; }, {{"depthM", measure}}},
      {"three bad measures",
       [](Specifications& s) { s.frontage_m = "0"; s.depth_m = "x"; s.street_width_m = "1.2345"; },
       {{"depthM", measure}, {"frontageM", measure}, {"streetWidthM", measure}}},
      {"area with a blank around it", [](Specifications& s) { s.area_sqm = " 200 "; },
       {{"areaSqm", "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5."}}},
      {"zero and minus zero pass", [](Specifications& s) { s.bedrooms = 0.0; s.floors = -0.0; }, {}},
      {"the largest exact whole number passes", [](Specifications& s) { s.bathrooms = 9007199254740991.0; }, {}},
      {"one above it fails", [](Specifications& s) { s.bathrooms = 9007199254740992.0; }, {{"bathrooms", count}}},
      {"negative, infinite and not-a-number fail",
       [](Specifications& s) {
         // Each value gets past a simpler test: -1.0 is whole, infinity equals its own truncation,
         // and not-a-number answers false to any ordering comparison, including a test for being
         // below zero.
         s.bedrooms = -1.0;
         s.bathrooms = std::numeric_limits<double>::infinity();
         s.floors = std::numeric_limits<double>::quiet_NaN();
       },
       {{"bathrooms", count}, {"bedrooms", count}, {"floors", count}}},
  };
  for (const auto& c : cases) {
    Specifications s = valid_specifications();
    c.change(s);
    EXPECT_EQ(validate_specifications(s), c.want) << c.name;
  }
}

TEST(LengthChecks, LimitsHoldOnTheTrimmedText) {
  const std::string thousand(1000, 'x');
  // The raw text has 1003 characters and passes because the three blanks are removed before
  // counting. The returned text is the trimmed one.
  auto notes = check_internal_notes_length("  " + thousand + "\u3000");
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, thousand);
  auto too_long = check_internal_notes_length(thousand + "y");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), core_error(code::kValidationError, "«ملاحظات داخلية» حتى 1000 حرف."));

  // Blank text succeeds with no value, just as absent text does; it is not an error.
  EXPECT_EQ(check_internal_notes_length(" \t ").value(), std::nullopt);
  EXPECT_EQ(check_internal_notes_length(std::nullopt).value(), std::nullopt);

  // Characters, not bytes: 300 Arabic letters take 600 bytes and still pass.
  std::string arabic;
  for (int i = 0; i < 300; ++i) arabic += "ب";
  EXPECT_EQ(check_swap_wanted_length(arabic).value(), std::optional<std::string>(arabic));
  // One letter more makes 301 characters, the first length over the limit.
  auto wish = check_swap_wanted_length(arabic + "ب");
  ASSERT_FALSE(wish);
  EXPECT_EQ(wish.error().message, "«المطلوب بالمقابل» حتى 300 حرف.");
}

TEST(RequireOwnerPhone, MissingPhoneCarriesTheFieldError) {
  EXPECT_EQ(require_owner_phone("07123456789").value(), "07123456789");
  // The same message is expected twice, as the error's own message and under ownerPhone in its
  // field errors.
  auto refused = require_owner_phone(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, code::kValidationError);
  EXPECT_EQ(refused.error().message, kPhoneInvalidMessage);
  EXPECT_EQ(refused.error().field_errors, (std::map<std::string, std::string>{{"ownerPhone", std::string(kPhoneInvalidMessage)}}));
}

// Unlike measures, the text is trimmed and Arabic-Indic digits are read. The upper limit is again
// 2^53 - 1, well below what std::int64_t holds. The row of twenty nines does not fit that type at
// all, so it must be refused and not wrap into some other number.
TEST(ValidateMortgageYears, WholeYearsAboveZero) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> years;  // none with refused false: no years given
    // Needed because years is empty both for blank text, which succeeds, and for a refusal.
    bool refused;
  } cases[] = {
      {"", std::nullopt, false},
      {" \t ", std::nullopt, false},
      {"3", 3, false},
      {"٣", 3, false},
      {" 12 ", 12, false},
      {"9007199254740991", 9007199254740991, false},
      {"0", std::nullopt, true},
      {"-2", std::nullopt, true},
      {"+3", std::nullopt, true},
      {"2.5", std::nullopt, true},
      {"x", std::nullopt, true},
      {"9007199254740992", std::nullopt, true},
      {"99999999999999999999", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = validate_mortgage_years(c.text);
    if (c.refused) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), core_error(code::kValidationError, kMortgageYearsMessage)) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.years) << c.text;
    }
  }
}

}  // namespace
}  // namespace quarn
