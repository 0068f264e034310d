/*
 * Tests how property rows become an index that can be searched by facet. A JSON value turns into a
 * facet with a kind and the text that JavaScript would give it, and amounts and folded texts are
 * derived from that. A key is looked up as a script would do it, among the facet keys first and
 * then among the members of a plain object's prototype. The build keeps the listed, available rows
 * as entries and sorts their numbers into buckets by transaction and property type. A position
 * found by the lookup reads the matching facet of an entry.
 */
#include "match_index.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quarn {
namespace {

using nlohmann::json;

TEST(FacetValue, TextFormsFollowTheScriptsString) {
  // The text must match the script's down to its odd cases: minus zero loses its sign, 1e21
  // changes to exponent form with a plus, a list is joined by commas without brackets, and an
  // empty list gives an empty text.
  struct Case {
    json value;
    FacetValue::Kind kind;
    const char* text;
  } cases[] = {
      {nullptr, FacetValue::Kind::kNull, "null"},
      {"الكرادة", FacetValue::Kind::kText, "الكرادة"},
      {true, FacetValue::Kind::kText, "true"},
      {false, FacetValue::Kind::kText, "false"},
      {3, FacetValue::Kind::kNumber, "3"},
      {-0.0, FacetValue::Kind::kNumber, "0"},
      {2.5, FacetValue::Kind::kNumber, "2.5"},
      {1e21, FacetValue::Kind::kNumber, "1e+21"},
      {1.5e-7, FacetValue::Kind::kNumber, "1.5e-7"},
      {json::array({"pool", 5, true}), FacetValue::Kind::kList, "pool,5,true"},
      {json::array(), FacetValue::Kind::kList, ""},
      {json::object({{"a", 1}}), FacetValue::Kind::kObjectText, "[object Object]"},
  };
  for (Case& c : cases) {
    FacetValue v = facet_value(c.value);
    EXPECT_EQ(v.kind, c.kind) << c.value.dump();
    EXPECT_EQ(js_text_form(v), c.text) << c.value.dump();
    // The same facet is asked again: the first call may store the text in it, and the stored one
    // must not differ.
    EXPECT_EQ(js_text_form(v), c.text) << "cached " << c.value.dump();
  }
}

TEST(FacetValue, AmountsAndFoldedTextsComeFromTheTextForm) {
  FacetValue bedrooms = facet_value(3);
  // Amounts are whole thousandths, so 3 becomes 3000. The result holds either such a number or the
  // message that explains the refusal.
  EXPECT_EQ(std::get<std::int64_t>(cached_amount(bedrooms)), 3000);
  FacetValue missing = facet_value(nullptr);
  EXPECT_EQ(std::get<std::string>(cached_amount(missing)), "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  FacetValue district = facet_value(" الكرّادة ");
  // Folding trims the spaces, drops the doubling mark and turns the final ة into ه, so that
  // spellings of one district compare equal.
  EXPECT_EQ(cached_folded_text(district), "الكراده");
  FacetValue huge = facet_value(1e21);
  EXPECT_EQ(std::get<std::string>(cached_amount(huge)), "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
}

TEST(FacetLookup, OwnKeysThenPrototypeMembers) {
  // "district" is second, hence position 1 below. Case counts, so "District" and "tostring" find
  // nothing.
  const std::vector<std::string> keys = {"areaSqm", "district"};
  struct Case {
    const char* key;
    FacetLookup::Where where;
    const char* text;
  } cases[] = {
      {"district", FacetLookup::Where::kOwn, ""},
      {"toString", FacetLookup::Where::kPrototype, "function toString() { [native code] }"},
      {"__lookupSetter__", FacetLookup::Where::kPrototype, "function __lookupSetter__() { [native code] }"},
      {"constructor", FacetLookup::Where::kPrototype, "function Object() { [native code] }"},
      {"__proto__", FacetLookup::Where::kPrototype, "[object Object]"},
      {"tostring", FacetLookup::Where::kNone, ""},
      {"District", FacetLookup::Where::kNone, ""},
      {"", FacetLookup::Where::kNone, ""},
  };
  for (const Case& c : cases) {
    FacetLookup found = lookup_js_property(keys, c.key);
    EXPECT_EQ(found.where, c.where) << c.key;
    if (c.where == FacetLookup::Where::kOwn) {
      EXPECT_EQ(found.position, 1u);
    }
    if (c.where == FacetLookup::Where::kPrototype) {
      EXPECT_EQ(js_text_form(found.prototype), c.text);
    }
  }
}

// A row that would enter the index if its state allows it. No rent period, swap or landmark is
// set; tests add what they need afterwards.
MatchRow row(TransactionType t, PropertyType p, ListingState state) {
  MatchRow r;
  r.id = "p";
  r.specifications.property_type = p;
  r.specifications.area_sqm = "200";
  r.specifications.bedrooms = 3;
  r.offer.transaction_type = t;
  r.offer.asking_price = "100";
  r.state = std::move(state);
  return r;
}

TEST(MatchIndexBuild, OnlyListedAvailablePropertiesInTheirBuckets) {
  const auto available = ListingState::listed(MarketStatus::kAvailable);
  // Rows 0, 5 and 6 are listed and available. They become entries 0, 1 and 2, and the other four
  // are left out for their state.
  std::vector<MatchRow> rows = {
      row(TransactionType::kRent, PropertyType::kHouse, available),
      row(TransactionType::kRent, PropertyType::kHouse, ListingState::listed(MarketStatus::kReserved)),
      row(TransactionType::kRent, PropertyType::kHouse, ListingState::listed(MarketStatus::kNegotiating)),
      row(TransactionType::kRent, PropertyType::kHouse, ListingState::archived("a", MarketStatus::kAvailable)),
      row(TransactionType::kRent, PropertyType::kHouse, ListingState::closed("d", TransactionType::kRent)),
      row(TransactionType::kSale, PropertyType::kShop, available),
      row(TransactionType::kRent, PropertyType::kHouse, available),
  };
  rows[0].offer.rent_payment_period = PaymentPeriod::kQuarterly;
  rows[5].offer.rent_payment_period = PaymentPeriod::kYearly;  // kept as given, whatever the type
  rows[5].offer.swap = SwapTerms::direct();
  // An area that is no number does not stop the build. The entry holds the refusal message in
  // place of the amount.
  rows[5].specifications.area_sqm = "abc";
  auto index = build_match_index(rows);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->entries.size(), 3u);
  EXPECT_EQ(index->facet_keys.size(), 22u);
  // A bucket holds positions in `entries`, not in the rows: row 6 appears as 2.
  EXPECT_EQ(std::vector<std::uint32_t>(index->bucket(TransactionType::kRent, PropertyType::kHouse).begin(),
                                       index->bucket(TransactionType::kRent, PropertyType::kHouse).end()),
            (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(index->bucket(TransactionType::kSale, PropertyType::kShop).size(), 1u);
  EXPECT_TRUE(index->bucket(TransactionType::kSale, PropertyType::kHouse).empty());
  EXPECT_EQ(index->entries[0].period_months, 3);
  // Without a payment period the entry counts one month, while its rent_period stays empty, so the
  // two cases can still be told apart.
  EXPECT_EQ(index->entries[2].period_months, 1);
  EXPECT_FALSE(index->entries[2].rent_period);
  EXPECT_EQ(index->entries[1].period_months, 12);
  EXPECT_EQ(index->entries[1].swap_mode, SwapMode::kDirect);
  // The price "100" in thousandths.
  EXPECT_EQ(std::get<std::int64_t>(index->entries[0].price), 100'000);
  EXPECT_EQ(std::get<std::string>(index->entries[1].area), "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  FacetLookup bedrooms = lookup_js_property(index->facet_keys, "bedrooms");
  ASSERT_EQ(bedrooms.where, FacetLookup::Where::kOwn);
  EXPECT_EQ(js_text_form(index->entries[0].facets[bedrooms.position]), "3");
  // A facet the row does not set still has its place in the entry and reads as null.
  FacetLookup landmark = lookup_js_property(index->facet_keys, "landmark");
  EXPECT_EQ(js_text_form(index->entries[0].facets[landmark.position]), "null");
}

TEST(MatchIndexBuild, NoRowsGiveNoBuckets) {
  auto index = build_match_index({});
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->entries.empty());
  // The buckets exist even without rows, so looking into one needs no check beforehand.
  for (const auto& bucket : index->buckets) EXPECT_TRUE(bucket.empty());
}

}  // namespace
}  // namespace quarn
