// The pages read typed amounts with their own reader; this checks the core's reader
// against the same table of cases, so that the two can never drift apart.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "money.h"

namespace quarn {
namespace {

nlohmann::json load_cases() {
  const std::string path = std::string(QUARN_SOURCE_DIR) + "/ui/src/shared/money-cases.json";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

TEST(MoneySharedCases, CoreReadsEveryCaseAsThePagesDo) {
  const nlohmann::json doc = load_cases();
  ASSERT_TRUE(doc.is_object() && doc.contains("cases")) << "the shared table did not parse";
  const nlohmann::json& cases = doc["cases"];
  ASSERT_FALSE(cases.empty());
  for (const nlohmann::json& c : cases) {
    const std::string text = c.at("text").get<std::string>();
    const int decimals = c.at("decimals").get<int>();
    Result<std::int64_t> got = parse_money(text, decimals);
    if (c.contains("value")) {
      ASSERT_TRUE(got.has_value()) << text << " at " << decimals << ": " << got.error().message;
      EXPECT_EQ(std::to_string(*got), c["value"].get<std::string>()) << text << " at " << decimals;
    } else {
      ASSERT_FALSE(got.has_value()) << text << " read as " << *got;
      EXPECT_EQ(got.error().code, "VALIDATION_ERROR") << text;
      EXPECT_EQ(got.error().message, c.at("refusal").get<std::string>()) << text << " at " << decimals;
    }
  }
}

}  // namespace
}  // namespace quarn
