/*
 * Pins the exact JSON text that the answer builders produce for properties, offers, listing
 * states, media and reminders. Most checks turn a value into text and compare it whole, so an
 * extra key, a changed order or a different number format fails the test. Object forms have named
 * keys, while compact forms are arrays whose meaning lies in the position, and several tests check
 * both from the same input.
 */
#include "answers.h"

#include <gtest/gtest.h>

#include "json.h"

namespace quarn {
namespace {

// A listed apartment for rent, with many specifications left unset so that their empty forms show
// up in the output. The owner's name is filled in on purpose: the expected texts do not contain
// it, so a builder that let it through would fail. CompactList changes a copy of this property, so
// edits here affect that test as well.
StoredProperty sample_property() {
  StoredProperty p;
  p.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  p.version = 3;
  p.specifications.property_type = PropertyType::kApartment;
  p.specifications.district = "زيونة";
  p.specifications.area_sqm = "120";
  p.specifications.bedrooms = 3.0;
  p.specifications.bathrooms = 2.5;
  p.specifications.amenities = {"hall"};
  p.offer.transaction_type = TransactionType::kRent;
  p.offer.asking_price = "500000.000";
  p.offer.rent_payment_period = PaymentPeriod::kMonthly;
  p.state = ListingState::listed(MarketStatus::kReserved);
  p.created_at = "2024-05-01T10:00:00+03:00";
  p.updated_at = "2024-05-02T09:30:00+03:00";
  p.owner_name = "never shown";
  return p;
}

// Unset specifications appear as null and unset lists as [], so the keys are present either way.
// The bedrooms value 3.0 is written as 3, while 2.5 keeps its fraction.
TEST(PropertyValue, KeysInByteOrderWithEmptyMediaShapes) {
  EXPECT_EQ(value_to_text(property_to_value(sample_property())),
            R"({"createdAt":"2024-05-01T10:00:00+03:00","id":"0f8fad5b-d9cb-469f-a165-70867728950e","images":[],)"
            R"("offer":{"askingPrice":"500000.000","rentPaymentPeriod":"monthly","transactionType":"rent"},)"
            R"("specifications":{"amenities":["hall"],"areaSqm":"120","bathrooms":2.5,"bedrooms":3,)"
            R"("constructionCondition":null,"deedType":null,"depthM":null,"district":"زيونة","floors":null,)"
            R"("frontageM":null,"furnitureStatus":null,"landmark":null,"negotiability":null,)"
            R"("occupancyStatus":null,"ownershipType":null,"paymentMethod":null,"plotNumber":null,)"
            R"("propertyType":"apartment","sectionNumber":null,"services":[],"strategicPosition":null,)"
            R"("streetWidthM":null},"state":{"kind":"listed","marketStatus":"reserved"},)"
            R"("updatedAt":"2024-05-02T09:30:00+03:00","version":3,"video":null})");
}

// "rentPaymentPeriod" is written as null when unset, whereas the swap, mortgage and note keys are
// left out. The compact form has three fixed positions and gains a fourth, an object, when at
// least one of those extras is set.
TEST(OfferValue, OptionalKeysOnlyWhenSet) {
  Offer bare{TransactionType::kSale, "1.000", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(value_to_text(offer_to_value(bare)),
            R"({"askingPrice":"1.000","rentPaymentPeriod":null,"transactionType":"sale"})");
  EXPECT_EQ(value_to_text(compact_offer_to_value(bare)), R"(["sale","1.000",null])");

  // The initializer is positional: 10 comes out as "mortgageYears" and "n" as "notes". The empty
  // text before them counts as set, so "swapWanted" is expected with "" rather than being left
  // out.
  Offer full{TransactionType::kSwap,
             "2.000",
             PaymentPeriod::kHalfYearly,
             SwapTerms::with_difference("7.000", SwapPayer::kCounterparty),
             "",
             10,
             "n"};
  EXPECT_EQ(value_to_text(offer_to_value(full)),
            R"({"askingPrice":"2.000","mortgageYears":10,"notes":"n","rentPaymentPeriod":"half_yearly",)"
            R"("swap":{"difference":"7.000","mode":"difference","payer":"counterparty"},"swapWanted":"",)"
            R"("transactionType":"swap"})");
  EXPECT_EQ(value_to_text(compact_offer_to_value(full)),
            R"(["swap","2.000","half_yearly",{"mortgageYears":10,"notes":"n",)"
            R"("swap":{"difference":"7.000","mode":"difference","payer":"counterparty"},"swapWanted":""}])");

  // With one extra set, the fourth element holds just that key, without nulls for the others.
  Offer years = bare;
  years.mortgage_years = 20;
  EXPECT_EQ(value_to_text(compact_offer_to_value(years)), R"(["sale","1.000",null,{"mortgageYears":20}])");
  EXPECT_EQ(value_to_text(swap_terms_to_value(SwapTerms::direct())), R"({"mode":"direct"})");
}

// Each case gives one state with both of its expected texts. The archived state appears twice
// because its market status is optional: without it the object lacks the key and the array has two
// elements instead of three.
TEST(ListingStateValue, ObjectAndCompactForms) {
  struct Case {
    ListingState state;
    const char* object;
    const char* compact;
  } cases[] = {
      {ListingState::listed(MarketStatus::kAvailable), R"({"kind":"listed","marketStatus":"available"})",
       R"(["listed","available"])"},
      {ListingState::archived("a1", std::nullopt), R"({"archiveId":"a1","kind":"archived"})",
       R"(["archived","a1"])"},
      {ListingState::archived("a1", MarketStatus::kNegotiating),
       R"({"archiveId":"a1","kind":"archived","marketStatus":"negotiating"})",
       R"(["archived","a1","negotiating"])"},
      {ListingState::closed("d1", TransactionType::kMortgage),
       R"({"currentDealId":"d1","kind":"closed","transactionType":"mortgage"})", R"(["closed","d1","mortgage"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_to_text(listing_state_to_value(c.state)), c.object);
    EXPECT_EQ(value_to_text(compact_state_to_value(c.state)), c.compact);
  }
}

// Builds a list of two rows that differ in the points where the compact form leaves something out
// or changes shape.
TEST(CompactList, RowsMediaAndReasons) {
  StoredProperty changed = sample_property();
  StoredProperty fresh = sample_property();
  fresh.id = "p2";
  // Equal timestamps make the update time redundant, and the row is expected to carry null at
  // index 3; the first row, whose times differ, carries both.
  fresh.updated_at = fresh.created_at;
  fresh.state = ListingState::archived("a9", std::nullopt);
  fresh.specifications.bedrooms.reset();
  // A whole number this large is expected in exponent form, 1e+16, unlike the 3.0 in the sample
  // that is written as 3.
  fresh.specifications.bathrooms = 1e16;

  // Media and reasons are keyed by property id. Only "p2" has entries, and the first property is
  // expected to get no empty entry in either map.
  std::map<std::string, std::vector<MediaItem>> media = {
      {"p2", {{"m1", "صورة.jpg", "image", "image/jpeg", 0, "missing"}}}};
  std::map<std::string, std::string> reasons = {{"p2", "بيع خارج المكتب"}};
  nlohmann::json list = compact_property_list_to_value({changed, fresh}, media, reasons);

  // A row holds id, version, created, updated, state, offer and specifications, in that order. The
  // last is an array of 22 values without names.
  EXPECT_EQ(value_to_text(list["rows"][0]),
            R"(["0f8fad5b-d9cb-469f-a165-70867728950e",3,"2024-05-01T10:00:00+03:00","2024-05-02T09:30:00+03:00",)"
            R"(["listed","reserved"],["rent","500000.000","monthly"],)"
            R"(["apartment","زيونة",null,null,null,"120",null,null,null,null,null,null,null,null,null,3,2.5,null,)"
            R"(["hall"],[],null,null]])");
  EXPECT_TRUE(list["rows"][1][3].is_null());
  EXPECT_EQ(value_to_text(list["rows"][1][4]), R"(["archived","a9"])");
  // Index 6 is the specifications array; 15 is bedrooms, which was reset, and 16 is bathrooms. In
  // the first row the same places hold 3 and 2.5.
  EXPECT_EQ(value_to_text(list["rows"][1][6][15]), "null");
  EXPECT_EQ(value_to_text(list["rows"][1][6][16]), "1e+16");
  EXPECT_EQ(value_to_text(list["media"]), R"({"p2":[["m1","صورة.jpg","image","image/jpeg",0,"missing"]]})");
  EXPECT_EQ(value_to_text(list["archiveReasons"]), R"({"p2":"بيع خارج المكتب"})");
  EXPECT_EQ(list["format"], 1);
  // The names let a reader decode the unnamed specification values, so their count must equal the
  // length of that array; the first and last names guard against a shift.
  ASSERT_EQ(list["specKeys"].size(), 22U);
  EXPECT_EQ(list["specKeys"][0], "propertyType");
  EXPECT_EQ(list["specKeys"][21], "negotiability");
  // Collects the top-level keys so that an added or missing one fails, even where no other check
  // looks at it.
  std::vector<std::string> top;
  for (auto it = list.begin(); it != list.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"archiveReasons", "format", "media", "rows", "specKeys"}));
}

// Bytes of 0 and an empty note are real values here and must be written, not dropped as if unset.
TEST(MediaAndReminders, ValuesInByteOrder) {
  EXPECT_EQ(value_to_text(media_items_to_value({{"m1", "a.mp4", "video", "video/mp4", 0, "ready"}})),
            R"([{"availability":"ready","bytes":0,"id":"m1","kind":"video","mime":"video/mp4","name":"a.mp4"}])");
  ReminderItem r{"c1", true, "2024-06-01", "أبو علي", "", "07701234567", "2024-05-30T08:00:00+03:00"};
  EXPECT_EQ(value_to_text(reminders_to_value({r})),
            R"([{"clientId":"c1","due":true,"dueOn":"2024-06-01","name":"أبو علي","note":"",)"
            R"("phone":"07701234567","setAt":"2024-05-30T08:00:00+03:00"}])");
  // The keys are given as b, then a, and come out sorted; the null member is kept.
  EXPECT_EQ(value_to_text(map_to_value({{"b", 1}, {"a", nullptr}})), R"({"a":null,"b":1})");
  EXPECT_EQ(value_to_text(payment_period_to_value(PaymentPeriod::kQuarterly)), R"("quarterly")");
}

}  // namespace
}  // namespace quarn
