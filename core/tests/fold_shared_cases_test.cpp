// The pages fold search texts, plot numbers and phone numbers themselves to filter
// while the user types and to find twin requests; this checks the core's folding
// against the same table (ui/src/shared/fold-cases.json), so the two never drift.
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "name_phone_match.h"
#include "phone.h"
#include "phone_match.h"
#include "property.h"
#include "search.h"
#include "text.h"

namespace quarn {
namespace {

// Reads the table afresh for each test. An unreadable or malformed file does not throw: parsing
// then gives a discarded value, which is not an object, so the callers' first assertion stops
// them.
nlohmann::json load_cases() {
  const std::string path = std::string(QUARN_SOURCE_DIR) + "/ui/src/shared/fold-cases.json";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Runs one named table through a fold. Each row is a pair of input and expected text. An empty
// table is refused, as the loop would then check nothing and still pass.
void check_table(const char* name, const std::function<std::string(const std::string&)>& fold) {
  const nlohmann::json doc = load_cases();
  ASSERT_TRUE(doc.is_object() && doc.contains(name)) << "the shared table has no " << name;
  ASSERT_FALSE(doc[name].empty());
  for (const nlohmann::json& row : doc[name]) {
    const std::string input = row.at(0).get<std::string>();
    EXPECT_EQ(fold(input), row.at(1).get<std::string>()) << name << ": " << row.dump();
  }
}

TEST(FoldSharedCases, SearchFoldingMatchesThePages) {
  check_table("search", [](const std::string& t) { return fold_arabic_text(t); });
}

TEST(FoldSharedCases, PlainFoldingMatchesThePages) {
  check_table("plain", [](const std::string& t) { return normalize_search_text(t, false); });
}

TEST(FoldSharedCases, PlotNumbersFoldAsThePagesFoldThem) {
  check_table("numbers", [](const std::string& t) { return normalize_number_text(t); });
}

TEST(FoldSharedCases, TwinKeysMatchThePages) {
  check_table("twin", [](const std::string& t) { return phone_match_key(t); });
}

TEST(FoldSharedCases, PhoneSearchFormsMatchThePages) {
  check_table("phoneSearch", [](const std::string& t) { return search_phone_form(t); });
}

// Rows here have four columns: the first becomes phone match forms, the second is folded as a
// text, the third is a phone number and the fourth tells whether they match.
TEST(FoldSharedCases, NameOrPhoneSearchMatchesThePages) {
  const nlohmann::json doc = load_cases();
  ASSERT_TRUE(doc.is_object() && doc.contains("textMatch")) << "the shared table has no textMatch";
  ASSERT_FALSE(doc["textMatch"].empty());
  for (const nlohmann::json& row : doc["textMatch"]) {
    const std::string phone = row.at(2).get<std::string>();
    // The phone number is prepared before matching: outer spaces go first, then the digits are
    // taken, and the key is made from them last.
    const std::string digits = iraqi_phone_key(phone_digits(trim_js_space(phone)));
    const bool got = matches_name_or_phone(phone_match_forms(row.at(0).get<std::string>()),
                                           fold_arabic_text(row.at(1).get<std::string>()), digits);
    EXPECT_EQ(got, row.at(3).get<bool>()) << row.dump();
  }
}

}  // namespace
}  // namespace quarn
