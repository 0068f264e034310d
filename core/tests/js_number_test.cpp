/*
 * Checks reading numbers from text and writing them as text, in the manner of JavaScript, with
 * tables of inputs and exact results. The two directions are tested apart and are not mirror
 * images: minus zero keeps its sign when read and loses it when written.
 */
#include "js_number.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Goes further than the script's own Number(): Arabic and Persian digits count, and 1,000 reads as
// 1000. A sign before 0x is refused, an exponent too large gives infinity, and the word Infinity
// is taken only in this spelling.
TEST(JsNumberFromText, ReadsLikeTheScriptEngine) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},           {"  ", 0},          {"15", 15},        {"15.0", 15},       {"1.5e1", 15},
      {"0xF", 15},       {"0x14", 20},       {"0X1f", 31},      {"0b101", 5},       {"0O17", 15},
      {"15.", 15},       {".5", 0.5},        {"+7", 7},         {"-7", -7},         {"-.5", -0.5},
      {"1e3", 1000},     {"1E+3", 1000},     {"25e-1", 2.5},    {"٢٠", 20},         {"۱۵", 15},
      {" 20 ", 20},      {"007", 7},         {"Infinity", kInf}, {"-Infinity", -kInf}, {"+Infinity", kInf},
      {"1e400", kInf},   {"1e-400", 0},      {"0e99999999999", 0}, {"1,000", 1000},
      {"0.1", 0.1},      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0x10000000000000000000000000000000001", 8.711228593176025e40},
      // Not numbers.
      {".", kNaN},       {"1e", kNaN},       {"e5", kNaN},      {"abc", kNaN},      {"-0x10", kNaN},
      {"+0x10", kNaN},   {"0x", kNaN},       {"0xG", kNaN},     {"0b2", kNaN},      {"1.2.3", kNaN},
      {"1e+", kNaN},     {"1e1.5", kNaN},    {"infinity", kNaN}, {"inf", kNaN},     {"NaN", kNaN},
      {"--1", kNaN},     {"1_000", kNaN},    {"١٢a", kNaN},
  };
  for (const Case& c : cases) {
    const double got = js_number_from_text(c.text);
    // NaN is not equal to itself, so it needs a check of its own.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.value) << c.text;
    }
  }
}

// -0 and 0 compare equal, so the table above could not tell them apart.
TEST(JsNumberFromText, MinusZeroKeepsItsSign) {
  EXPECT_TRUE(std::signbit(js_number_from_text("-0")));
  EXPECT_FALSE(std::signbit(js_number_from_text("0")));
}

// The form changes at fixed sizes: 1e20 is written in full and 1e21 with an exponent, 1e-6 in full
// and 1e-7 with an exponent.
TEST(JsNumberText, WritesLikeTheScriptEngine) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {3, "3"},
      {-3, "-3"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100, "100"},
      {123.456, "123.456"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e25, "-2.5e+25"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(js_number_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace quarn
