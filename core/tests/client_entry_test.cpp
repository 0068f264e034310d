/*
 * Decodes stored client requests from JSON text, and compiles loose criteria pairs, to check the
 * form that matching works on. Each amount is held as either an integer in thousandths or a
 * message text, so one unreadable amount does not cost the whole request. Broken JSON or data of
 * the wrong shape does refuse the request, with VALIDATION_ERROR and a message naming the sort of
 * failure. Texts meant for searching are folded to a common spelling, while the original JSON is
 * kept unchanged.
 */
#include "client_entry.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Kind = ClientCriterion::Kind;

// Held in place of the number when the text of an amount or bound cannot be read as one.
const std::string kFormatMessage = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";

// `extra` is pasted between two members, so unless empty it must end with a comma. `criteria` must
// be a complete JSON object.
std::string stored(const std::string& extra, const std::string& criteria = "{}") {
  return R"({"id":"c1","name":"أبو علي","phone":"07901234567","type":"rent","propertyType":"house",)"
         R"("period":"half_yearly","min":"","max":"500","maxArea":"",)" +
         extra + R"("criteria":)" + criteria + R"(,"active":true})";
}

TEST(ClientCriteria, EachStoredPairGivesOneCriterionOfItsKind) {
  // The suffix is matched by case: `areaSqmMin` becomes a range bound on `areaSqm` and a bare
  // `Min` one with an empty key, but `bedroomsmin` stays a facet wish under its full key. The
  // price bounds have a kind of their own. An empty `district` is ignored, while one holding a
  // single blank is not. `facet_key` is compared only for range bounds and facet wishes.
  struct Case {
    const char* key;
    const char* value;
    Kind kind;
    const char* facet_key;
  } cases[] = {
      {"district", "", Kind::kIgnored, ""},
      {"landmark", "قرب الجامع", Kind::kIgnored, ""},
      {"strategicPosition", "corner", Kind::kIgnored, ""},
      {"transactionType", "rent", Kind::kTypeWish, ""},
      {"swapMode", "direct", Kind::kSwapModeWish, ""},
      {"marketStatus", "available", Kind::kMarketStatusWish, ""},
      {"rentPaymentPeriod", "monthly", Kind::kRentPeriodWish, ""},
      {"mortgageYears", "20", Kind::kMortgageYearsWish, ""},
      {"priceMin", "10", Kind::kPriceBound, ""},
      {"priceMax", "20", Kind::kPriceBound, ""},
      {"areaSqmMin", "100", Kind::kRangeBound, "areaSqm"},
      {"askingPriceMax", "5", Kind::kRangeBound, "askingPrice"},
      {"Min", "1", Kind::kRangeBound, ""},
      {"bedroomsmin", "3", Kind::kFacetWish, "bedroomsmin"},
      {"in", "x", Kind::kFacetWish, "in"},
      {"", "x", Kind::kFacetWish, ""},
      {"district", " ", Kind::kFacetWish, "district"},
  };
  for (const Case& c : cases) {
    const auto compiled = compile_criteria({{c.key, c.value}});
    ASSERT_EQ(compiled.size(), 1u);
    EXPECT_EQ(compiled[0].kind, c.kind) << c.key;
    if (c.kind == Kind::kRangeBound || c.kind == Kind::kFacetWish) {
      EXPECT_EQ(compiled[0].key, c.facet_key) << c.key;
    }
  }
}

TEST(ClientCriteria, BoundsWishesAndItemsHoldWhatMatchingNeeds) {
  const auto c = compile_criteria({{"priceMax", "!تحقق من السعر"},
                                   {"areaSqmMin", "1,500"},
                                   {"frontageMMax", "abc"},
                                   {"amenities", "مصعد,,مولدة "},
                                   {"district", " الكرّادة "},
                                   {"transactionType", " rent"}});
  EXPECT_TRUE(c[0].upper);
  // A value starting with "!" carries a message instead of a number, and the bound keeps it
  // without the mark.
  EXPECT_EQ(std::get<std::string>(c[0].bound), "تحقق من السعر");
  EXPECT_FALSE(c[1].upper);
  // The comma groups digits, so the text is 1500, held in thousandths as 1,500,000.
  EXPECT_EQ(std::get<std::int64_t>(c[1].bound), 1'500'000);
  EXPECT_EQ(std::get<std::string>(c[2].bound), kFormatMessage);
  // The split is at commas alone: the empty item between two commas and the trailing blank both
  // stay.
  EXPECT_EQ(c[3].items, (std::vector<std::string>{"مصعد", "", "مولدة "}));
  // Folding trims the blanks, drops the doubling mark and turns the final letter into a plain heh.
  EXPECT_EQ(c[4].text, "الكراده");
  EXPECT_EQ(c[5].text, " rent");  // wishes keep the value as stored
}

TEST(ClientCriteria, MortgageYearsReadLikeTheEditor) {
  // Apart from the last row, which has Arabic-Indic digits, these are the results of JavaScript's
  // Number: blanks give 0, hexadecimal is read (0x14 is 16 + 4 = 20) but not with a sign, and a
  // bare point or an unfinished exponent is no number.
  struct Case {
    const char* value;
    double years;
  } cases[] = {{"0x14", 20}, {"-0x14", NAN}, {"  ", 0}, {"15.0", 15}, {"1.5e1", 15}, {"0xF", 15},
               {"15.", 15},  {".5", 0.5},    {".", NAN}, {"1e", NAN},  {"سنة", NAN},   {"٢٠", 20}};
  for (const Case& c : cases) {
    const auto compiled = compile_criteria({{"mortgageYears", c.value}});
    // NaN is unequal even to itself, so an equality check could not confirm it.
    if (std::isnan(c.years)) {
      EXPECT_TRUE(std::isnan(compiled[0].number)) << c.value;
    } else {
      EXPECT_EQ(compiled[0].number, c.years) << c.value;
    }
  }
}

TEST(ClientEntry, ReadsLimitsKeysAndPeriod) {
  auto entry = decode_client_entry(stored(R"("priceAllowance":"50",)"), 7);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->id, "c1");
  EXPECT_EQ(entry->sort_key, 7);
  EXPECT_EQ(entry->period_months, 6);
  EXPECT_EQ(std::get<std::int64_t>(entry->min), 0);  // empty min reads as 0
  // Amounts are held in thousandths, so the stored "500" becomes 500,000.
  EXPECT_EQ(std::get<std::int64_t>(entry->max), 500'000);
  EXPECT_EQ(std::get<std::int64_t>(entry->price_allowance), 50'000);
  EXPECT_EQ(std::get<std::int64_t>(entry->area_allowance), 0);
  EXPECT_FALSE(entry->has_max_area);
  EXPECT_EQ(std::get<std::string>(entry->max_area), kFormatMessage);  // kept, never used
  EXPECT_EQ(entry->search_text, "ابو علي 07901234567");  // no notes: no trailing blank
  EXPECT_EQ(entry->phone_key, "07901234567");
  EXPECT_EQ(entry->phone_digit_key, "07901234567");
  EXPECT_EQ(entry->match_memo.state, MatchMemo::State::kNotComputed);
  EXPECT_EQ(entry->json, stored(R"("priceAllowance":"50",)"));
}

TEST(ClientEntry, OnlyRentRequestsHaveAPeriodOtherThanOne) {
  std::string sale = stored("");
  // The search text includes the quotes, and the lengths 6 and 11 match what is replaced. Should
  // `stored` lose either text, find gives npos and replace throws, so the test cannot pass
  // unnoticed on an unchanged request.
  sale.replace(sale.find("\"rent\""), 6, "\"sale\"");
  sale.replace(sale.find("half_yearly"), 11, "yearly");
  auto entry = decode_client_entry(sale, 1);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->period_months, 1);
}

TEST(ClientEntry, NotesJoinTheSearchTextAndTheRentPeriodCriterionIsSeen) {
  auto entry = decode_client_entry(
      stored(R"("notes":"يريد طابقاً أرضياً",)", R"({"rentPaymentPeriod":"monthly","Rooms":"3"})"), 1);
  ASSERT_TRUE(entry);
  // Name, phone and notes are joined by single blanks, with hamza forms and vowel marks folded
  // away.
  EXPECT_EQ(entry->search_text, "ابو علي 07901234567 يريد طابقا ارضيا");
  EXPECT_TRUE(entry->has_rent_period_criterion);
  auto empty_period = decode_client_entry(stored("", R"({"rentPaymentPeriod":""})"), 1);
  ASSERT_TRUE(empty_period);
  // The key alone is not enough: an empty value counts as no criterion.
  EXPECT_FALSE(empty_period->has_rent_period_criterion);
}

TEST(ClientEntry, CriteriaFollowTheScriptEnginesKeyOrder) {
  // JavaScript lists integer-like keys first in ascending numeric order, so 2 precedes 10, and
  // then the others as inserted. The repeated `district` keeps one place with its last value,
  // leaving three criteria from four pairs.
  auto entry = decode_client_entry(stored("", R"({"district":"a","10":"x","2":"y","district":"b"})"), 1);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->criteria.size(), 3u);
  EXPECT_EQ(entry->criteria[0].key, "2");
  EXPECT_EQ(entry->criteria[1].key, "10");
  EXPECT_EQ(entry->criteria[2].key, "district");
  EXPECT_EQ(entry->criteria[2].text, "b");
}

TEST(ClientEntry, UnreadableTextsAreRefusedButUnreadableAmountsAreNotes) {
  // The last case is valid JSON, but its criterion value is a number where a string is required.
  struct Case {
    std::string text;
    const char* message;
  } refused[] = {
      {"{", "بيانات الطلب غير صالحة (eof)."},
      {"not json", "بيانات الطلب غير صالحة (syntax)."},
      {R"({"id":"c1"})", "بيانات الطلب غير صالحة (data)."},
      {stored("", R"({"a":1})"), "بيانات الطلب غير صالحة (data)."},
  };
  for (const Case& c : refused) {
    auto entry = decode_client_entry(c.text, 1);
    ASSERT_FALSE(entry) << c.text;
    EXPECT_EQ(entry.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(entry.error().message, c.message) << c.text;
  }
  std::string odd = stored(R"("areaAllowance":"x",)");
  odd.replace(odd.find(R"("max":"500")"), 11, R"("max":"")");
  odd.replace(odd.find(R"("propertyType":"house")"), 22, R"("propertyType":"House")");
  auto entry = decode_client_entry(odd, 1);
  ASSERT_TRUE(entry);
  // An empty `max` gives the message, whereas an empty `min` reads as 0.
  EXPECT_EQ(std::get<std::string>(entry->max), kFormatMessage);
  EXPECT_EQ(std::get<std::string>(entry->area_allowance), kFormatMessage);
  // A type in unexpected case is neither refused nor corrected.
  EXPECT_EQ(entry->property_type, "House");
}

}  // namespace
}  // namespace quarn
