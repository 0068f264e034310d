/*
 * Checks that typed amounts are read into scaled integers and written back as text. The number of
 * decimals sets the scale: "12.5" becomes 12500 at three decimals and 12500000 at six. Tables of
 * cases run through parse_money by way of expect_readings, while normalize_amount_text is also
 * tested alone to show how separators are settled before reading. parse_amount_or_note adds a
 * leading "!" that marks free text, and money_text turns the scaled number back into text that the
 * reader accepts.
 */
#include "money.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

const std::string kDecimals3 = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";
const std::string kDecimals6 = "أدخل رقماً موجباً بدقة حتى 6 منازل عشرية.";
const std::string kTooLarge = "المبلغ أكبر من الحد المدعوم.";

// One reading: the scaled value, or the message of the refusal.
struct Reading {
  std::string text;
  // An empty value means that a refusal is expected, and only then is the message compared.
  std::optional<std::int64_t> value;
  std::string message;
};

// ASSERT macros need a function that returns void, and they leave only this helper, so the first
// wrong outcome skips the rest of its table.
void expect_readings(const std::vector<Reading>& cases, int decimals) {
  for (const auto& c : cases) {
    Result<std::int64_t> got = parse_money(c.text, decimals);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text << " read as " << *got;
      EXPECT_EQ(got.error().code, "VALIDATION_ERROR") << c.text;
      EXPECT_EQ(got.error().message, c.message) << c.text;
      // Amount refusals carry nothing but code and message: no errors tied to fields and no retry
      // delay.
      EXPECT_TRUE(got.error().field_errors.empty());
      EXPECT_FALSE(got.error().retry_after.has_value());
    }
  }
}

// A single comma is read by what surrounds it. Three digits after it make it a thousands
// separator, so "1,500" gives 1500000, while one or two make it a decimal comma, so "1,5" gives
// 1500. A zero in front also makes it decimal: "0,500" is half a unit, 500. The largest value read
// is 999999999999999999, so at three decimals fifteen integer digits fit.
TEST(ParseMoney, LatinTextsAtThreeDecimals) {
  expect_readings(
      {
          {"1500", 1500000, ""},
          {"1,500", 1500000, ""},
          {"1,500,000.25", 1500000250, ""},
          {"1,5", 1500, ""},
          {"12,50", 12500, ""},
          {"0,500", 500, ""},
          {"00,500", 500, ""},
          {"1 500", 1500000, ""},
          {"1  500", 1500000, ""},     // a run of blanks is one separator
          {"1\t500 000", 1500000000, ""},
          {"007", 7000, ""},
          {"0", 0, ""},
          {"0.000", 0, ""},
          {"12.5", 12500, ""},
          {"0.001", 1, ""},
          {"  42  ", 42000, ""},
          {"999999999999999.999", 999999999999999999, ""},
          {"0000000000000000000000001", 1000, ""},  // leading zeros do not count as digits
          {"1 5", std::nullopt, kDecimals3},
          {"1,5000", std::nullopt, kDecimals3},
          {"1,500.5,0", std::nullopt, kDecimals3},
          {"1,50,000", std::nullopt, kDecimals3},
          {"1,500,00", std::nullopt, kDecimals3},
          {"12.", std::nullopt, kDecimals3},
          {".5", std::nullopt, kDecimals3},
          {"-5", std::nullopt, kDecimals3},
          {"+5", std::nullopt, kDecimals3},
          {"1.2345", std::nullopt, kDecimals3},
          {"1.2.3", std::nullopt, kDecimals3},
          {"", std::nullopt, kDecimals3},
          {"   ", std::nullopt, kDecimals3},
          {"abc", std::nullopt, kDecimals3},
          {"1e3", std::nullopt, kDecimals3},
          {"5\xFF", std::nullopt, kDecimals3},
          {"1000000000000000", std::nullopt, kTooLarge},
          {"9999999999999999999", std::nullopt, kTooLarge},      // 19 digits: too large once scaled
          {"99999999999999999999", std::nullopt, kTooLarge},     // 20 digits: refused before arithmetic
          {"99999999999999999999999999999999999999999", std::nullopt, kTooLarge},
          {"99999999999999999999.1234", std::nullopt, kDecimals3},  // the decimals test comes first
      },
      kAmountDecimals);
}

// Both sets of Arabic digits are read, and Latin and Arabic signs may be mixed, as in "1٫5". The
// Arabic comma follows the same rules as the Latin one. Direction marks, no-break spaces and a
// byte order mark around the number are ignored.
TEST(ParseMoney, ArabicDigitsSeparatorsAndMarks) {
  expect_readings(
      {
          {"١٥٠٠", 1500000, ""},
          {"۱۵۰۰", 1500000, ""},
          {"١٬٥٠٠", 1500000, ""},
          {"١٫٥", 1500, ""},
          {"1٫5", 1500, ""},
          {"١٬٥٠٠٫٢٥", 1500250, ""},
          {"١،٥", 1500, ""},             // the Arabic comma as a decimal comma
          {"١،٥٠٠", 1500000, ""},        // and as a thousands separator
          {"\u200F\u00A0١٥٠٠\u00A0\u200F", 1500000, ""},
          {"\u061C12\u200E", 12000, ""},
          {"\uFEFF7", 7000, ""},
          {"١٬٥", std::nullopt, kDecimals3},   // U+066C never makes a decimal comma
          {"١٬٥٠", std::nullopt, kDecimals3},
          {"١٫٥٫٥", std::nullopt, kDecimals3},
      },
      kAmountDecimals);
}

// The limit on the scaled value is the same as for amounts, so six decimals leave room for only
// twelve integer digits, and 1000000000000 is already too large.
TEST(ParseMoney, RatesAtSixDecimals) {
  expect_readings(
      {
          {"12.5", 12500000, ""},
          {"100", 100000000, ""},
          {"2.123456", 2123456, ""},
          {"1,5", 1500000, ""},
          {"999999999999.999999", 999999999999999999, ""},
          {"0.0000001", std::nullopt, kDecimals6},
          {"abc", std::nullopt, kDecimals6},
          {"1000000000000", std::nullopt, kTooLarge},
      },
      kRateDecimals);
}

// Apply this only once to a text: " 1 5 " becomes "1,5", which the reader refuses, but a second
// pass would turn "1,5" into "1.5" and a valid amount.
TEST(NormalizeAmountText, RewritesForReading) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"١٬٥٠٠", "1500"},
      {" 1 5 ", "1,5"},           // a space is a separator but never a decimal comma
      {"1,5", "1.5"},
      {"1,500.25", "1500.25"},
      {"12.", "12."},
      {"1,500.5,0", "1,500.5,0"},  // left for the reader to refuse
      {"\u200F٣\u200E", "3"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_amount_text(c.in), c.out) << c.in;
}

// Notes and refusal messages both come back as strings, and only a readable amount as an integer.
// "!1500" therefore stays the text "1500", while "1,5" becomes the number 1500.
TEST(ParseAmountOrNote, NotesAmountsAndRefusals) {
  const struct {
    std::string in;
    AmountOrNote out;
  } cases[] = {
      {"!المبلغ غير صالح", std::string("المبلغ غير صالح")},
      {"!", std::string()},
      {"!!1500", std::string("!1500")},  // only one "!" is taken off, the rest is never read
      {"!1500", std::string("1500")},
      {"1,5", std::int64_t{1500}},
      {"abc", kDecimals3},
      {" !x", kDecimals3},  // a note starts at the first byte
      {"1000000000000000", kTooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_amount_or_note(c.in), c.out) << c.in;
}

// The sign needs its own handling: -5 has a whole part of 0, which could not carry the minus in
// "-0.005". The smallest Int128 has no positive counterpart, so its digits cannot come from simply
// negating it.
TEST(MoneyText, WritesThreeFractionDigits) {
  const struct {
    Int128 thousandths;
    std::string text;
  } cases[] = {
      {0, "0.000"},
      {-5, "-0.005"},
      {1000000, "1000.000"},
      {-250, "-0.250"},
      {1500, "1.500"},
      {999, "0.999"},
      {-1000, "-1.000"},
      {999999999999999999, "999999999999999.999"},
      {std::numeric_limits<Int128>::max(), "170141183460469231731687303715884105.727"},
      {std::numeric_limits<Int128>::min(), "-170141183460469231731687303715884105.728"},
  };
  for (const auto& c : cases) EXPECT_EQ(money_text(c.thousandths), c.text) << c.text;
}

TEST(MoneyText, RoundTripsThroughTheReader) {
  // Negative values are left out because the reader refuses a minus sign. The last value is the
  // largest one it accepts.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1500}, std::int64_t{999999999999999999}}) {
    Result<std::int64_t> back = parse_money(money_text(v), kAmountDecimals);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
  }
}

}  // namespace
}  // namespace quarn
