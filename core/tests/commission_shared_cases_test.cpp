// The pages repeat the rent-term, proration and typed-commission arithmetic to show
// figures while the user types; this checks the core against the same table of cases
// (ui/src/shared/commission-cases.json), so that the two can never drift apart.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commission.h"
#include "dates.h"
#include "rental.h"

namespace quarn {
namespace {

// Reads as bytes and parses with exceptions off, so malformed JSON comes back as a discarded value
// for SetUp to catch. The check here is EXPECT because ASSERT can't be used in a function that
// returns a value.
nlohmann::json load_cases() {
  const std::string path = std::string(QUARN_SOURCE_DIR) + "/ui/src/shared/commission-cases.json";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Either the expected text of the row under `key`, or its refusal message.
template <class T>
void expect_outcome(const nlohmann::json& row, const char* key, const Result<T>& got, const std::string& shown) {
  // A row with "refusal" has to fail, and its `key` field is not read. The ASSERTs leave only this
  // helper, so the caller's loop still goes on to the next row.
  if (row.contains("refusal")) {
    ASSERT_FALSE(got.has_value()) << row.dump();
    EXPECT_EQ(got.error().code, "VALIDATION_ERROR") << row.dump();
    EXPECT_EQ(got.error().message, row["refusal"].get<std::string>()) << row.dump();
  } else {
    ASSERT_TRUE(got.has_value()) << row.dump() << ": " << got.error().message;
    EXPECT_EQ(shown, row.at(key).get<std::string>()) << row.dump();
  }
}

class CommissionSharedCases : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = load_cases();
    // A fatal failure in SetUp makes gtest skip the test body, so no test indexes into a value
    // that isn't an object.
    ASSERT_TRUE(doc_.is_object()) << "the shared table did not parse";
  }
  const nlohmann::json& rows(const char* name) {
    // Indexing the non-const document with a missing name inserts null, which counts as empty. A
    // renamed or emptied list therefore fails instead of letting its loop pass without checking a
    // row.
    EXPECT_FALSE(doc_[name].empty()) << name;
    return doc_[name];
  }
  nlohmann::json doc_;
};

TEST_F(CommissionSharedCases, RentTermsEndAsThePagesSay) {
  for (const nlohmann::json& row : rows("rentEnd")) {
    auto end = rental_end_date(row["start"].get<std::string>(), row["months"].get<std::int64_t>(), row["rule"] == 2);
    expect_outcome(row, "end", end, end ? format_ymd(*end) : "");
  }
}

TEST_F(CommissionSharedCases, RentIsProratedAsThePagesSay) {
  for (const nlohmann::json& row : rows("prorate")) {
    std::optional<std::string> returned;
    // Rows are const, and const operator[] needs the key to exist, so a rental that was not
    // returned must carry an explicit null here.
    if (row["returnedOn"].is_string()) returned = row["returnedOn"].get<std::string>();
    auto fee = prorate_rent_fee(row["monthly"].get<std::string>(), row["start"].get<std::string>(),
                                row["months"].get<std::int64_t>(), returned, row["rule"] == 2);
    expect_outcome(row, "fee", fee, fee ? *fee : "");
  }
}

TEST_F(CommissionSharedCases, TypedCommissionsGiveTheMonthlyAndRateThePagesShow) {
  for (const nlohmann::json& row : rows("terms")) {
    auto terms = compute_commission(row["mode"] == "rate", row["value"].get<std::string>(), row["base"].get<std::string>(),
                                    row["periodMonths"].get<int>(), row["rent"].get<bool>(), row["rule"] == 2);
    expect_outcome(row, "monthly", terms, terms ? terms->amount : "");
    // Tested again because a failed ASSERT inside expect_outcome does not stop this loop, and
    // dereferencing a refused result would be invalid.
    if (terms && row.contains("rate")) {
      EXPECT_EQ(terms->rate, row["rate"].get<std::string>()) << row.dump();
    }
  }
}

}  // namespace
}  // namespace quarn
