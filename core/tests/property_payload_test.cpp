/*
 * Checks the readers that turn request JSON into Specifications, OfferInput and PropertyInput, and
 * the field decoder that words their failures for the user. A reader accepts an object with named
 * keys or an array with values by position. It judges shape and type only: empty texts and
 * negative numbers pass, because the save checks contents. An input holds a specifications value
 * and an offer value, and an error in either refuses the whole input. decode_payload_field logs
 * the reader's technical message and answers with a VALIDATION_ERROR that names just the field.
 */
#include "property_payload.h"

#include <gtest/gtest.h>

#include "logging.h"
#include "payload.h"

namespace quarn {
namespace {

using nlohmann::json;

// The smallest accepted parts, three keys here and two in the offer. Area and price are texts; the
// same values as JSON numbers are refused.
const char* kInputSpecs = R"({"propertyType": "house", "district": "الكرادة", "areaSqm": "200"})";
const char* kInputOffer = R"({"transactionType": "sale", "askingPrice": "150000000"})";

// extra_members is pasted in right after the offer, so it must be empty or begin with a comma, as
// in `, "expectedVersion": 3`. The text is parsed as a whole, so a malformed piece throws instead
// of giving an input.
json input_with(const char* extra_members) {
  return json::parse(std::string(R"({"specifications": )") + kInputSpecs + R"(, "offer": )" + kInputOffer + extra_members + "}");
}

TEST(SpecificationsPayload, RequiredKeysAndDefaults) {
  auto bare = specifications_from_value(json::parse(R"({"propertyType": "house", "district": "", "areaSqm": ""})"));
  ASSERT_TRUE(bare);
  Specifications expected;
  expected.property_type = PropertyType::kHouse;
  // Equality with an otherwise default object also proves that each key left out keeps its
  // default.
  EXPECT_EQ(*bare, expected);  // contents are the save's to check

  // Two required keys are absent here, propertyType and district, and the message names the first
  // of them.
  auto missing = specifications_from_value(json::parse(R"({"areaSqm": "1"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `propertyType`");
  EXPECT_EQ(specifications_from_value(json::parse(R"({"propertyType": "land", "district": "d"})")).error().message,
            "missing field `areaSqm`");

  // An enum may also come as an object whose one key is the name, with null as its value. A
  // negative count passes, and an unknown key is ignored however deep its value goes.
  auto typed = specifications_from_value(
      json::parse(R"({"propertyType": {"shop": null}, "district": "d", "areaSqm": "120", "bedrooms": 2.5,
                      "bathrooms": -1, "floors": 3, "amenities": ["garage"], "unknownKey": {"x": [1e5, null]}})"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->property_type, PropertyType::kShop);
  EXPECT_EQ(typed->bedrooms, 2.5);
  EXPECT_EQ(typed->bathrooms, -1.0);
  EXPECT_EQ(typed->floors, 3.0);
  EXPECT_EQ(typed->amenities, std::vector<std::string>{"garage"});
  EXPECT_TRUE(typed->services.empty());
}

TEST(SpecificationsPayload, WrongValuesAreRefused) {
  // Names are matched by exact case, so "House" fails. A list such as amenities may be left out,
  // which gives an empty one, but null in its place is refused, and so is a single element of the
  // wrong type.
  const char* refused[] = {
      R"({"propertyType": "house", "district": "d", "areaSqm": 120})",
      R"({"propertyType": "villa", "district": "d", "areaSqm": "1"})",
      R"({"propertyType": "House", "district": "d", "areaSqm": "1"})",
      R"({"propertyType": null, "district": "d", "areaSqm": "1"})",
      R"({"propertyType": "house", "district": null, "areaSqm": "1"})",
      R"({"propertyType": "house", "district": "d", "areaSqm": "1", "bedrooms": "3"})",
      R"({"propertyType": "house", "district": "d", "areaSqm": "1", "amenities": null})",
      R"({"propertyType": "house", "district": "d", "areaSqm": "1", "amenities": ["garage", 3]})",
      R"({"propertyType": "house", "district": "d", "areaSqm": "1", "frontageM": 12})",
      R"(null)",
      R"("house")",
  };
  for (const char* text : refused) EXPECT_FALSE(specifications_from_value(json::parse(text))) << text;
}

TEST(SpecificationsPayload, ArrayForm) {
  // Six values are the least, since areaSqm, the last required one, is sixth. null fills the
  // optional places between, and whatever follows the sixth takes its default.
  auto six = specifications_from_value(json::parse(R"(["apartment", "d", null, "12", null, "90"])"));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->property_type, PropertyType::kApartment);
  EXPECT_EQ(six->plot_number, "12");
  EXPECT_EQ(six->area_sqm, "90");
  EXPECT_TRUE(six->amenities.empty());

  // All 22 places are filled in order. The short texts differ from one another, so a value read
  // from a neighbouring place would be noticed: services is at index 19 and negotiability at 21.
  json full = json::array({"house", "d", "s", "p", "l", "1", "f", "dp", "sw", "sp", "cc", "dt", "os", "ot", "fs",
                           2, 1, 3, json::array({"a"}), json::array({"b"}), "pm", "n"});
  auto all = specifications_from_value(full);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->negotiability, "n");
  EXPECT_EQ(all->services, std::vector<std::string>{"b"});

  full.push_back("extra");
  // rfind with start 0 finds the text only at the very beginning, so this asks how the message
  // starts. A 23rd value is refused rather than ignored, unlike an unknown key in the object form.
  EXPECT_EQ(specifications_from_value(full).error().message.rfind("invalid length", 0), 0u);
  EXPECT_EQ(specifications_from_value(json::parse(R"(["house", "d", null, null, null])")).error().message.rfind(
                "invalid length", 0),
            0u);
}

TEST(OfferInputPayload, FormsAndRefusals) {
  // The array form needs the rent period's place filled even though the key is optional in an
  // object. Two values are refused below, and so are eight, one more than the offer has members.
  auto three = offer_input_from_value(json::parse(R"(["rent", "500000", "monthly"])"));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (OfferInput{TransactionType::kRent, "500000", PaymentPeriod::kMonthly, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt}));

  auto swap = offer_input_from_value(json::parse(
      R"({"transactionType": "swap", "askingPrice": "1", "swap": {"mode": "difference", "difference": "5", "payer": "owner"},
          "mortgageYears": -2, "rentPaymentPeriod": null})"));
  ASSERT_TRUE(swap);
  // The swap parts stay as given texts at this stage: mode and payer are not turned into enums,
  // and whether they fit together is not judged here.
  EXPECT_EQ(swap->swap, (SwapInput{"difference", "5", "owner"}));
  EXPECT_EQ(swap->mortgage_years, -2);  // ranges are the save's
  EXPECT_EQ(swap->rent_payment_period, std::nullopt);

  // A null swap reads as none, even for an offer of type swap. The reader does not hold the type
  // against the other members.
  auto no_swap = offer_input_from_value(json::parse(R"({"transactionType": "swap", "askingPrice": "1", "swap": null})"));
  ASSERT_TRUE(no_swap);
  EXPECT_EQ(no_swap->swap, std::nullopt);

  // mortgageYears takes integers only, so 2.0 is refused although its value is whole; bedrooms,
  // read as a double, accepts 2.5. An optional enum may be null but not an unknown name.
  const char* refused[] = {
      R"({"transactionType": "sale"})",
      R"({"askingPrice": "1"})",
      R"({"transactionType": "sale", "askingPrice": null})",
      R"({"transactionType": "sale", "askingPrice": 100})",
      R"({"transactionType": "sale", "askingPrice": "1", "mortgageYears": 2.0})",
      R"({"transactionType": "sale", "askingPrice": "1", "mortgageYears": "2"})",
      R"({"transactionType": "sale", "askingPrice": "1", "rentPaymentPeriod": "weekly"})",
      R"({"transactionType": "sale", "askingPrice": "1", "swap": 5})",
      R"(["rent", "500000"])",
      R"(["sale", "1", null, null, null, null, null, null])",
      R"(null)",
  };
  for (const char* text : refused) EXPECT_FALSE(offer_input_from_value(json::parse(text))) << text;
}

TEST(PropertyInputPayload, LeastInputAndFloorPriceStates) {
  auto least = property_input_from_value(input_with(""));
  ASSERT_TRUE(least);
  EXPECT_EQ(least->market_status, std::nullopt);
  EXPECT_EQ(least->owner_name, std::nullopt);
  // The floor price has three states where other optional members have two. An absent key and a
  // null must stay apart, because the first says nothing about the price and the second clears it.
  EXPECT_EQ(least->floor_price.state, FloorPriceInput::State::kNotGiven);
  EXPECT_EQ(least->media, std::nullopt);
  EXPECT_EQ(least->expected_version, std::nullopt);
  EXPECT_EQ(least->specifications.district, "الكرادة");

  auto cleared = property_input_from_value(input_with(R"(, "floorPrice": null)"));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->floor_price, (FloorPriceInput{FloorPriceInput::State::kCleared, ""}));
  auto set = property_input_from_value(input_with(R"(, "floorPrice": "90000000")"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->floor_price, (FloorPriceInput{FloorPriceInput::State::kSet, "90000000"}));
  EXPECT_FALSE(property_input_from_value(input_with(R"(, "floorPrice": 90000000)")));
}

TEST(PropertyInputPayload, Members) {
  // extra is spliced into an otherwise valid input, so ok depends on that piece alone.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and is refused
  // instead of wrapping. Keys unknown to the input may carry any value.
  struct Case {
    const char* extra;
    bool ok;
  } cases[] = {
      {R"(, "marketStatus": null)", true},
      {R"(, "marketStatus": {"reserved": null})", true},
      {R"(, "marketStatus": "sold")", false},
      {R"(, "marketStatus": {})", false},
      {R"(, "expectedVersion": 3)", true},
      {R"(, "expectedVersion": -1)", true},
      {R"(, "expectedVersion": 3.0)", false},
      {R"(, "expectedVersion": "3")", false},
      {R"(, "expectedVersion": 9223372036854775808)", false},
      {R"(, "media": [])", true},
      {R"(, "media": [1])", false},
      {R"(, "documents": null)", true},
      {R"(, "ownerPhone": 7712345678)", false},
      {R"(, "operationId": 5, "whatever": {"deep": [true]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(property_input_from_value(input_with(c.extra)).has_value(), c.ok) << c.extra;

  auto values = property_input_from_value(input_with(
      R"(, "marketStatus": {"reserved": null}, "expectedVersion": 3, "media": [], "ownerName": "علي", "commissionRate": "2.5")"));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->market_status, MarketStatus::kReserved);
  EXPECT_EQ(values->expected_version, 3);
  ASSERT_TRUE(values->media);
  EXPECT_TRUE(values->media->empty());  // given and empty, not none
  // documents was not in the payload and reads as none, in contrast to the empty media list, so
  // the two can be told apart later.
  EXPECT_EQ(values->documents, std::nullopt);
  EXPECT_EQ(values->owner_name, "علي");
  EXPECT_EQ(values->commission_rate, "2.5");

  // A key repeated in the payload text keeps its last value.
  auto repeated = property_input_from_value(json::parse(std::string(R"({"specifications": )") + kInputSpecs +
                                                        R"(, "offer": {"transactionType": "rent"}, "offer": )" +
                                                        kInputOffer + "}"));
  // The first offer has no askingPrice and would be refused by itself. Success therefore shows
  // that it was replaced as a whole, not merged with the second.
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->offer.transaction_type, TransactionType::kSale);

  // An error deep inside fails the whole input; the first missing of the two required names `specifications`.
  EXPECT_FALSE(property_input_from_value(json::parse(
      std::string(R"({"specifications": {"propertyType": "house"}, "offer": )") + kInputOffer + "}")));
  // The wrong value lies three levels down, a number where the swap's mode must be a text, and the
  // error still travels up through the offer to the input.
  EXPECT_FALSE(property_input_from_value(json::parse(
      std::string(R"({"specifications": )") + kInputSpecs +
      R"(, "offer": {"transactionType": "swap", "askingPrice": "1", "swap": {"mode": 1}}})")));
  EXPECT_EQ(property_input_from_value(json::object()).error().message, "missing field `specifications`");
  EXPECT_EQ(property_input_from_value(json::parse(std::string(R"({"specifications": )") + kInputSpecs + "}"))
                .error()
                .message,
            "missing field `offer`");
}

TEST(PropertyInputPayload, ArrayFormHasExactlyTenValues) {
  // The forms can be mixed: the outer value is an array, the specifications inside it an object
  // and the offer an array again. The order is market status, specifications, offer, owner name,
  // owner phone, floor price, commission rate, media, documents, expected version.
  json ten = json::parse(std::string("[\"negotiating\", ") + kInputSpecs + ", " + R"(["rent", "1", "yearly"])" +
                         R"(, "o", "0770", null, "2", ["m1", "m2"], [], 4])");
  auto read = property_input_from_value(ten);
  ASSERT_TRUE(read) << read.error().message;
  // The object form supplies the specifications, which are the same in both, and the members given
  // in the array are then set one by one.
  auto object = property_input_from_value(input_with(""));
  PropertyInput expected = *object;
  expected.market_status = MarketStatus::kNegotiating;
  expected.offer = OfferInput{TransactionType::kRent, "1", PaymentPeriod::kYearly, {}, {}, {}, {}};
  expected.owner_name = "o";
  expected.owner_phone = "0770";
  // An array cannot leave a place out, so the null at index 5 reads as cleared and not as not
  // given.
  expected.floor_price = {FloorPriceInput::State::kCleared, ""};
  expected.commission_rate = "2";
  expected.media = std::vector<std::string>{"m1", "m2"};
  expected.documents = std::vector<std::string>{};
  expected.expected_version = 4;
  EXPECT_EQ(*read, expected);

  json nine = ten;
  // Index 9 is the expected version. It is optional in an object, but an array without it is too
  // short. One value too many is refused as well, even a null.
  nine.erase(9);
  EXPECT_FALSE(property_input_from_value(nine));
  json eleven = ten;
  eleven.push_back(nullptr);
  EXPECT_FALSE(property_input_from_value(eleven));
}

TEST(PropertyInputPayload, SaveRefusesWithTheInputLabel) {
  // Declared before the loop so that it gathers the lines of all four refusals, which are counted
  // afterwards as one line each.
  LogCapture log;
  for (const char* payload : {R"({"id": null})", R"({"input": null})", R"({"input": []})",
                              R"({"input": {"specifications": null, "offer": null}})"}) {
    auto r = decode_payload_field(json::parse(payload), "input", property_input_from_value);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
    // The causes differ, from an absent input to null members inside it, but the user gets one and
    // the same text. The cause itself goes to the log.
    EXPECT_EQ(r.error().message, "بيانات الطلب غير صالحة: البيانات") << payload;
  }
  EXPECT_EQ(log.lines().size(), 4u);
  EXPECT_TRUE(log.contains("invalid request field input: invalid type: null, expected struct PropertyInput"));

  // Inside the input a bad version fails the input; the single key names the version.
  json nested = {{"input", input_with(R"(, "expectedVersion": 3.0)")}};
  // The label belongs to the field that was asked for. The same 3.0 is reported as the input when
  // it sits inside it, and as the version when expectedVersion is decoded as a field of its own.
  EXPECT_EQ(decode_payload_field(nested, "input", property_input_from_value).error().message,
            "بيانات الطلب غير صالحة: البيانات");
  EXPECT_EQ(decode_payload_field(json::parse(R"({"expectedVersion": 3.0})"), "expectedVersion").error().message,
            "بيانات الطلب غير صالحة: رقم النسخة");
  // The counterpart to the refusals: the same call succeeds on the smallest valid input, so they
  // come from the values and not from the way the field is looked up.
  EXPECT_TRUE(decode_payload_field(json{{"input", input_with("")}}, "input", property_input_from_value));
}

}  // namespace
}  // namespace quarn
