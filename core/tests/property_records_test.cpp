/*
 * Pins the JSON form of property specifications, offers, swap terms and listing states in both
 * directions: text is parsed into a record, compared field by field or whole, and written back to
 * an exact string. Refusals are checked by category and by a fragment of the message, so the
 * wording of decode errors is held fixed as well. Object form, positional array form and shuffled
 * keys all go through the same parsers, mostly from tables of cases. The golden texts near the top
 * serve twice, as expected output and as raw material for the damage test at the end, so they must
 * stay exactly as the writers emit them.
 */
#include "property_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json.h"

namespace quarn {

// Defined with the JSON layer's tests: every truncation and single-byte change of
// `golden` must read or fail with a decode error, never crash.
void expect_damage_is_contained(std::string_view golden,
                                const std::function<std::optional<DecodeError>(std::string_view)>& read);

namespace {

// Drops the parsed value and keeps the error, which gives parsers of different record types the
// single return type that expect_damage_is_contained takes. An empty result means the text was
// read.
template <class T>
std::optional<DecodeError> error_of(const Decoded<T>& r) {
  return r ? std::nullopt : std::optional<DecodeError>(r.error());
}

// The expected output for a record read from only three keys. Absent scalars are written as null,
// while the two lists are written as [], because a list has no null form: null amenities are
// refused further down. The key order is the text writer's own and is not alphabetical.
constexpr const char* kMinimalSpecText =
    R"({"propertyType":"house","district":"الكرادة","sectionNumber":null,"plotNumber":null,"landmark":null,)"
    R"("areaSqm":"60","frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,)"
    R"("constructionCondition":null,"deedType":null,"occupancyStatus":null,"ownershipType":null,)"
    R"("furnitureStatus":null,"bedrooms":null,"bathrooms":null,"floors":null,"amenities":[],"services":[],)"
    R"("paymentMethod":null,"negotiability":null})";

// Each odd value guards a rule. The backslashes sit in raw strings, so they are JSON escapes that
// the reader must decode and the writer must produce again. The empty streetWidthM must not turn
// into null, the repeated "garage" must not be merged, and -1 floors with 2.5 bathrooms show that
// this layer checks neither range nor wholeness.
constexpr const char* kFullSpecText =
    R"({"propertyType":"building","district":"المنصور \"الجديد\"","sectionNumber":"12","plotNumber":"3/45",)"
    R"("landmark":"قرب جامع الرحمن\nشارع 14","areaSqm":"250.5","frontageM":"10","depthM":"25",)"
    R"("streetWidthM":"","strategicPosition":"corner","constructionCondition":"good","deedType":"طابو صرف",)"
    R"("occupancyStatus":"tenant","ownershipType":"shared","furnitureStatus":"partial","bedrooms":4,)"
    R"("bathrooms":2.5,"floors":-1,"amenities":["garage","garage","roof"],"services":["water"],)"
    R"("paymentMethod":"both","negotiability":"yes"})";

// rentPaymentPeriod is written even when null, but swap, swapWanted, mortgageYears and notes are
// left out when absent. An empty price, a mortgage of -3 years and empty notes are accepted here,
// since reading a stored offer applies no business rules.
constexpr const char* kOfferTexts[] = {
    R"({"transactionType":"sale","askingPrice":"150000000.000","rentPaymentPeriod":null})",
    R"({"transactionType":"rent","askingPrice":"750000.000","rentPaymentPeriod":"half_yearly","notes":"بدون حيوانات"})",
    R"({"transactionType":"swap","askingPrice":"","rentPaymentPeriod":null,"swap":{"mode":"difference","difference":"25000000.000","payer":"counterparty"},"swapWanted":"بيت في زيونة"})",
    R"({"transactionType":"swap","askingPrice":"1.000","rentPaymentPeriod":null,"swap":{"mode":"direct"}})",
    R"({"transactionType":"mortgage","askingPrice":"90000000.000","rentPaymentPeriod":"yearly","mortgageYears":-3,"notes":""})",
};

// An archive id is plain text, so "a" is as good as a UUID. An archived state may carry a market
// status, and the key appears in its text only when one is set.
constexpr const char* kStateTexts[] = {
    R"({"kind":"listed","marketStatus":"available"})",
    R"({"kind":"listed","marketStatus":"negotiating"})",
    R"({"kind":"archived","archiveId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
    R"({"kind":"archived","archiveId":"a","marketStatus":"reserved"})",
    R"({"kind":"closed","currentDealId":"d1","transactionType":"mortgage"})",
};

// The message is searched for `says` as a substring, so a case can name just the telling part, and
// an empty `says` matches whatever the message is. `text` only labels failures and may be a
// description rather than the input.
template <class T>
void expect_refused(const Decoded<T>& r, DecodeCategory category, std::string_view says, std::string_view text) {
  // ASSERT returns from this helper only, so a caller's loop still goes on to its next case. It
  // also keeps the lines below from asking a successful result for its error.
  ASSERT_FALSE(r) << text;
  EXPECT_EQ(r.error().category, category) << text << ": " << r.error().message;
  EXPECT_NE(r.error().message.find(says), std::string::npos) << text << ": " << r.error().message;
}

TEST(Specifications, MinimalRecordIsWrittenWithAll22Keys) {
  auto s = parse_specifications(R"({"propertyType":"house","district":"الكرادة","areaSqm":"60"})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(serialize_specifications_text(*s), kMinimalSpecText);

  // nlohmann::json keeps object keys sorted, so the same record comes out alphabetically here,
  // from amenities to streetWidthM, while the text writer above uses its own order. Code that
  // compares stored text must therefore not mix the two forms.
  nlohmann::json value = specifications_to_value(*s);
  ASSERT_EQ(value.size(), 22U);
  EXPECT_EQ(value.begin().key(), "amenities");
  EXPECT_EQ((--value.end()).key(), "streetWidthM");
  EXPECT_EQ(value_to_text(value),
            R"({"amenities":[],"areaSqm":"60","bathrooms":null,"bedrooms":null,"constructionCondition":null,)"
            R"("deedType":null,"depthM":null,"district":"الكرادة","floors":null,"frontageM":null,)"
            R"("furnitureStatus":null,"landmark":null,"negotiability":null,"occupancyStatus":null,)"
            R"("ownershipType":null,"paymentMethod":null,"plotNumber":null,"propertyType":"house",)"
            R"("sectionNumber":null,"services":[],"strategicPosition":null,"streetWidthM":null})");
}

// An empty string and an absent key are different states: a landmark sent as "" is a present,
// empty text, while the plot number that was not sent is nullopt. Required texts may be empty too,
// as presence is all that is asked of them here.
TEST(Specifications, EmptyTextsStayTexts) {
  auto s = parse_specifications(R"({"propertyType":"land","district":"","areaSqm":"","landmark":""})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->district, "");
  // Comparing with an optional that holds "" makes the test fail if the reader ever folds empty
  // text into nullopt.
  EXPECT_EQ(s->landmark, std::optional<std::string>(""));
  EXPECT_EQ(s->plot_number, std::nullopt);
  EXPECT_TRUE(s->amenities.empty());
}

// The canonical text must survive a round trip byte for byte, and any other spelling of the same
// record must converge on it.
TEST(Specifications, FullRecordRoundTripsAndOtherOrdersNormalise) {
  auto s = parse_specifications(kFullSpecText);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->bathrooms, 2.5);
  EXPECT_EQ(s->amenities, (std::vector<std::string>{"garage", "garage", "roof"}));
  EXPECT_EQ(serialize_specifications_text(*s), kFullSpecText);

  // Reversed key order, white space, undeclared keys (one of them twice) and 3.0.
  auto shuffled = parse_specifications(
      " {\"negotiability\":\"yes\", \"paymentMethod\":\"both\",\"x\":[{\"y\":1}],\"services\":[\"water\"],"
      "\"amenities\":[\"garage\",\"garage\",\"roof\"],\"floors\":-1.0,\"bathrooms\":2.5,\"bedrooms\":4.0,"
      "\"furnitureStatus\":\"partial\",\"ownershipType\":\"shared\",\"occupancyStatus\":\"tenant\","
      "\"deedType\":\"طابو صرف\",\"constructionCondition\":\"good\",\"strategicPosition\":\"corner\","
      "\"streetWidthM\":\"\",\"depthM\":\"25\",\"frontageM\":\"10\",\"areaSqm\":\"250.5\",\"x\":null,"
      "\"landmark\":\"قرب جامع الرحمن\\nشارع 14\",\"plotNumber\":\"3\\/45\",\"sectionNumber\":\"12\","
      "\"district\":\"المنصور \\\"الجديد\\\"\",\"propertyType\":{\"building\":null}}\r\n");
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  // Equality with the first record shows several things at once: the unknown "x" keys left no
  // trace and their repetition was no error, {"building":null} was read as the variant building,
  // 3\/45 lost its escape, and 4.0 equals 4.
  EXPECT_EQ(*shuffled, *s);
  EXPECT_EQ(serialize_specifications_text(*shuffled), kFullSpecText);
}

TEST(Specifications, NumbersKeepTheirFloatValue) {
  // Numbers are held as doubles and written without a fraction when whole, so 3.0 becomes 3 and
  // 1e3 becomes 1000. 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to
  // 9007199254740992 and, being that large, is written with ".0". 8999999999999999 is still
  // written as a plain integer, so the change of style lies between those two.
  struct Case {
    const char* json;
    const char* written;
  } cases[] = {{"3", "3"}, {"3.0", "3"}, {"2.5", "2.5"}, {"-1", "-1"}, {"1e3", "1000"},
               {"9007199254740993", "9007199254740992.0"}, {"8999999999999999", "8999999999999999"}};
  for (const auto& c : cases) {
    auto s = parse_specifications(std::string(R"({"propertyType":"shop","district":"d","areaSqm":"1","floors":)") +
                                  c.json + "}");
    ASSERT_TRUE(s) << c.json;
    std::string out;
    // Writes the bare number through the optional-number writer, so a case is judged without the
    // rest of the record around it.
    json_write_opt_number(out, s->floors);
    EXPECT_EQ(out, c.written) << c.json;
  }
}

// Covers which mistake yields which category, and which key is blamed when several are missing.
TEST(Specifications, RefusalsNameTheirKeyAndKind) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  // Left without its closing brace so that each case can append one more key and close the object
  // itself.
  const std::string head = R"({"propertyType":"house","district":"d","areaSqm":"1")";
  // A wrong type or an unknown name is a data error, but null or a number where the property
  // type's name belongs is a syntax error, "expected value". Missing keys are reported in the
  // order propertyType, district, areaSqm, so both {} and {"district":"d"} blame propertyType. A
  // repeated known key is refused even if both values are null. In array form the message reads
  // "missing `areaSqm`", without the word "field".
  struct Case {
    std::string text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {R"({"propertyType":"house","district":"d","areaSqm":120})", kData, "invalid type"},
      {head + R"(,"bedrooms":"3"})", kData, "invalid type"},
      {head + R"(,"amenities":null})", kData, "invalid type"},
      {head + R"(,"amenities":["a",null]})", kData, "invalid type"},
      {head + R"(,"amenities":"garage"})", kData, "invalid type"},
      {head + R"(,"frontageM":7})", kData, "invalid type"},
      {R"({"propertyType":"villa","district":"d","areaSqm":"1"})", kData,
       "unknown variant `villa`, expected `house`, `apartment`, `land`, `shop` or `building`"},
      {R"({"propertyType":"House","district":"d","areaSqm":"1"})", kData, "unknown variant `House`"},
      {R"({"propertyType":null,"district":"d","areaSqm":"1"})", kSyntax, "expected value"},
      {R"({"propertyType":1,"district":"d","areaSqm":"1"})", kSyntax, "expected value"},
      {R"({"propertyType":{"shop":1},"district":"d","areaSqm":"1"})", kData, "invalid type"},
      {R"({"district":"d"})", kData, "missing field `propertyType`"},
      {R"({})", kData, "missing field `propertyType`"},
      {R"({"propertyType":"house"})", kData, "missing field `district`"},
      {R"({"propertyType":"house","district":"d"})", kData, "missing field `areaSqm`"},
      {R"({"propertyType":"house","district":"d","district":"d","areaSqm":"1"})", kData,
       "duplicate field `district`"},
      {R"({"propertyType":"house","district":null,"areaSqm":"1"})", kData, "invalid type"},
      {head + R"(,"floors":null,"floors":null})", kData, "duplicate field `floors`"},
      {head + "} x", kSyntax, "trailing characters"},
      {"\"house\"", kData, "invalid type"},
      {R"(["land","d"])", kData, "missing `areaSqm`"},
      {R"(["land"])", kData, "missing `district`"},
      {R"([])", kData, "missing `propertyType`"},
  };
  for (const auto& c : cases) expect_refused(parse_specifications(c.text), c.category, c.says, c.text);
}

// An array gives the values in the text writer's key order. It may stop after the sixth element,
// areaSqm, and whatever follows then takes its empty default.
TEST(Specifications, ArrayFormByPosition) {
  auto s = parse_specifications(R"(["land","الكرادة",null,null,null,"60"])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->property_type, PropertyType::kLand);
  EXPECT_EQ(s->area_sqm, "60");
  EXPECT_EQ(s->section_number, std::nullopt);

  // Five elements end just before areaSqm, the last required value, so the array is one short of
  // the minimum.
  expect_refused(parse_specifications(R"(["land","الكرادة",null,null,null])"), DecodeCategory::kData,
                 "missing `areaSqm`", "five elements");

  // Elements 0 to 5 are given here and the loop adds twelve nulls for 6 to 17, frontageM to
  // floors. The array stays open with 18 elements, and the next one lands on amenities.
  std::string all = R"(["shop","d",null,null,null,"1")";
  for (int i = 6; i < 18; ++i) all += ",null";
  // Amenities, services, paymentMethod and negotiability bring the count from 18 to 22, the full
  // length.
  std::string full = all + R"(,["a"],[],null,null])";
  auto s22 = parse_specifications(full);
  ASSERT_TRUE(s22) << s22.error().message;
  EXPECT_EQ(s22->amenities, std::vector<std::string>{"a"});
  // Once 22 elements are read, only the closing bracket is acceptable. A 23rd element is therefore
  // a syntax error and not a data error about length.
  expect_refused(parse_specifications(all + R"(,[],[],null,null,null])"), DecodeCategory::kSyntax,
                 "trailing characters", "23 elements");
  // The null falls on index 18, amenities, and a list refuses null by position just as it does by
  // key.
  expect_refused(parse_specifications(all + R"(,null])"), DecodeCategory::kData, "invalid type",
                 "null amenities by position");
}

// Every golden offer must come back unchanged, so a change in key order, or in which empty keys
// are left out, shows up here.
TEST(Offer, RoundTripsByteForByte) {
  for (const char* text : kOfferTexts) {
    auto offer = deserialize_offer(text);
    ASSERT_TRUE(offer) << text << ": " << offer.error().message;
    EXPECT_EQ(serialize_offer_text(*offer), text);
  }
}

TEST(Offer, ShortAndNullFormsAndOtherOrders) {
  // A null for an optional key reads the same as leaving it out, so none of the four optional keys
  // is written back. The unknown "extra" object is skipped whatever it contains.
  auto nulls = deserialize_offer(
      R"({"notes":null,"mortgageYears":null,"swapWanted":null,"swap":null,"askingPrice":"5","transactionType":"sale","extra":{"a":[1,2]}})");
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_EQ(serialize_offer_text(*nulls), R"({"transactionType":"sale","askingPrice":"5","rentPaymentPeriod":null})");

  // Three elements are the fewest an offer array may have; two are refused in the next test. A
  // swap without terms is readable, so consumers must cope with an empty `swap` on a swap offer.
  auto array = deserialize_offer(R"(["swap","10.000",null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->transaction_type, TransactionType::kSwap);
  EXPECT_EQ(array->swap, std::nullopt);

  // All seven positions are filled, with the nested values in their alternative forms: a variant
  // as an object with a null value, and swap terms as an array. A rent offer keeps its swap terms
  // and mortgage years here, because the reader does not match fields to the transaction type.
  auto long_array = deserialize_offer(R"(["rent","1",{"monthly":null},["direct"],"w",15,"n"])");
  ASSERT_TRUE(long_array) << long_array.error().message;
  EXPECT_EQ(serialize_offer_text(*long_array),
            R"({"transactionType":"rent","askingPrice":"1","rentPaymentPeriod":"monthly","swap":{"mode":"direct"},"swapWanted":"w","mortgageYears":15,"notes":"n"})");
}

// Sorts the failures into three categories: text that ends too early or is blank is kEof,
// malformed or surplus text is kSyntax, and well-formed text with the wrong content is kData.
TEST(Offer, RefusalsInTheirCategories) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  constexpr auto kEof = DecodeCategory::kEof;
  // Holds both required keys and no closing brace, so that a case adds only the optional key it is
  // about.
  const std::string sale = R"({"transactionType":"sale","askingPrice":"1")";
  // mortgageYears must be spelled as an integer: 15.0 and 1e1 are whole numbers but still "invalid
  // type". 9223372036854775808 is one more than a signed 64-bit integer can hold, so it has the
  // right type and an invalid value. An array is refused for its length when it has fewer than
  // three elements, but an eighth element is "trailing characters", as the reader expects the
  // bracket after the seventh.
  struct Case {
    std::string text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {R"({"transactionType":"sale","askingPr)", kEof, "EOF"},
      {R"({"transactionType":"sale","askingPrice":"1"})" " {}", kSyntax, "trailing characters"},
      {R"({"transactionType":"sale","askingPrice":"1"}x)", kSyntax, "trailing characters"},
      {R"({"transactionType":"sale","askingPrice":5})", kData, "invalid type"},
      {R"({"transactionType":"sale","askingPrice":null})", kData, "invalid type"},
      {R"({"transactionType":null,"askingPrice":"1"})", kSyntax, "expected value"},
      {R"({"transactionType":"Sale","askingPrice":"1"})", kData, "unknown variant `Sale`"},
      {sale + R"(,"rentPaymentPeriod":"halfYearly"})", kData, "unknown variant `halfYearly`"},
      {sale + R"(,"rentPaymentPeriod":3})", kSyntax, "expected value"},
      {R"({"askingPrice":"1"})", kData, "missing field `transactionType`"},
      {R"({})", kData, "missing field `transactionType`"},
      {R"({"transactionType":"sale"})", kData, "missing field `askingPrice`"},
      {R"({"transactionType":"sale","transactionType":"sale","askingPrice":"1"})", kData,
       "duplicate field `transactionType`"},
      {sale + R"(,"mortgageYears":15.0})", kData, "invalid type"},
      {sale + R"(,"mortgageYears":"15"})", kData, "invalid type"},
      {sale + R"(,"mortgageYears":1e1})", kData, "invalid type"},
      {sale + R"(,"mortgageYears":9223372036854775808})", kData, "invalid value"},
      {sale + R"(,"swap":"direct"})", kData, "invalid type"},
      {R"(["sale","1"])", kData, "invalid length 2"},
      {R"([])", kData, "invalid length 0"},
      {R"(["sale","1",null,null,null,null,null,null])", kSyntax, "trailing characters"},
      {R"("sale")", kData, "invalid type"},
      {"", kEof, "EOF"},
      {" \n", kEof, "EOF"},
      {"@", kSyntax, "expected value"},
  };
  for (const auto& c : cases) expect_refused(deserialize_offer(c.text), c.category, c.says, c.text);

  // The plain spelling of the same fifteen years is accepted, which shows that the refusals above
  // depend on how the number is written.
  auto years = deserialize_offer(sale + R"(,"mortgageYears":15})");
  ASSERT_TRUE(years);
  EXPECT_EQ(years->mortgage_years, 15);
}

// Runs the streaming reader for optional terms over a complete text. The result has two layers:
// the outer one fails on a decode error, the inner one is empty when the text is a plain null.
Decoded<std::optional<SwapTerms>> read_swap(std::string_view text) {
  return read_whole_text(text, [](JsonReader& in) { return next_opt_swap_terms(in); });
}

// Different spellings of stored terms must give equal values, and the writer must then produce one
// fixed form for each.
TEST(SwapTerms, StoredForms) {
  const auto difference = SwapTerms::with_difference("1500.000", SwapPayer::kCounterparty);
  // With mode "direct" the other fields are not judged at all, so the number 5 as a difference and
  // an unknown payer pass. The mode may also come last, which means the reader cannot settle the
  // other fields until it has seen the whole object.
  struct Case {
    const char* text;
    std::optional<SwapTerms> terms;
  } cases[] = {
      {"null", std::nullopt},
      {R"({"mode":"direct"})", SwapTerms::direct()},
      {R"({"mode":"direct","difference":5,"payer":"nobody"})", SwapTerms::direct()},
      {R"({"difference":"1500.000","payer":"counterparty","mode":"difference"})", difference},
      {R"({"mode":"difference","x":[1],"payer":{"counterparty":null},"difference":"1500.000"})", difference},
      {R"(["difference","1500.000","counterparty"])", difference},
      {R"(["direct"])", SwapTerms::direct()},
  };
  for (const auto& c : cases) {
    auto r = read_swap(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.terms) << c.text;
  }
  // Starting from a bare "{" checks that the comma is placed before every key but the first. Empty
  // terms are written here as "swap":null, whereas the offer writer leaves the key out; the choice
  // lies with the caller.
  std::string out = "{";
  json_put_swap(out, difference);
  json_put_swap(out, SwapTerms::direct());
  json_put_swap(out, std::nullopt);
  out += "}";
  EXPECT_EQ(out,
            R"({"swap":{"mode":"difference","difference":"1500.000","payer":"counterparty"},"swap":{"mode":"direct"},"swap":null})");
}

TEST(SwapTerms, StoredRefusals) {
  constexpr auto kData = DecodeCategory::kData;
  // Here a null mode or payer is a data error, unlike a null transactionType in an offer, which is
  // a syntax error. Array length is exact for each mode and counts the mode itself: one element
  // for direct, three for difference. So ["direct","x"] is refused, although surplus keys in the
  // object form of direct are ignored.
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {R"({"mode":"difference","difference":"1"})", "missing field `payer`"},
      {R"({"mode":"difference","payer":"owner"})", "missing field `difference`"},
      {R"({})", "missing field `mode`"},
      {R"([])", "missing field `mode`"},
      {R"({"mode":"Direct"})", "unknown variant `Direct`"},
      {R"({"mode":"direct","mode":"direct"})", "duplicate field `mode`"},
      {R"({"mode":"difference","difference":"1","difference":"1","payer":"owner"})", "duplicate field `difference`"},
      {R"({"mode":"difference","difference":1,"payer":"owner"})", "invalid type"},
      {R"({"mode":"difference","difference":"1","payer":null})", "invalid type"},
      {R"({"mode":"difference","difference":"1","payer":"Owner"})", "unknown variant `Owner`"},
      {R"({"mode":null})", "invalid type"},
      {R"(["direct","x"])", "invalid length 2"},
      {R"(["difference","1"])", "invalid length 2"},
      {R"(["difference","1","owner","x"])", "invalid length 4"},
      {R"("direct")", "invalid type"},
  };
  for (const auto& c : cases) expect_refused(read_swap(c.text), kData, c.says, c.text);
}

// Reading a request's swap checks types only. Mode "x" and the amount "1,500" are kept as sent,
// for validate_swap_terms to judge.
TEST(SwapInput, PayloadValuesAreReadUnchecked) {
  auto object = swap_input_from_value(nlohmann::json::parse(R"({"mode":"x","payer":null,"extra":1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (SwapInput{"x", std::nullopt, std::nullopt}));
  // A short array leaves the remaining fields empty, so the payer is nullopt here and the missing
  // value is not a decode error.
  auto array = swap_input_from_value(nlohmann::json::parse(R"(["difference","1,500"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (SwapInput{"difference", "1,500", std::nullopt}));
  // nullptr converts to a JSON null. The read succeeds and holds an empty optional, so both layers
  // have to be checked.
  auto none = swap_input_from_value(nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // Three fields exist, so four elements are too many even when all are null, and a bare name or a
  // boolean is no substitute for an object or array.
  for (const char* bad : {R"({"mode":1})", R"([null,null,null,null])", R"("direct")", "true", R"([1])"}) {
    auto r = swap_input_from_value(nlohmann::json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().category, DecodeCategory::kData) << bad;
  }
}

// Checks run in the order mode, payer, amount, and the first failure alone decides the message.
TEST(SwapInput, ValidationOrderAndMessages) {
  constexpr const char* kMode = "حدد نوع البدل: مباشر أو مع فارق سعري.";
  constexpr const char* kPayer = "حدد من يدفع الفارق السعري.";
  constexpr const char* kZero = "الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.";
  constexpr const char* kDecimals = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";
  // The pair "abc" with payer "nobody" is wrong twice and reports the payer, which proves the
  // order. A missing amount and one with four decimals share a message, while "0.000" is a proper
  // amount and fails only on the later test against zero. For "direct" neither remaining field is
  // looked at, so junk passes. Mode names are case-sensitive, and no input at all counts as a
  // missing mode.
  struct Case {
    std::optional<SwapInput> input;
    const char* message;  // null when accepted
  } cases[] = {
      {std::nullopt, kMode},
      {SwapInput{}, kMode},
      {SwapInput{"Direct", {}, {}}, kMode},
      {SwapInput{"difference", "", ""}, kPayer},
      {SwapInput{"difference", "abc", "nobody"}, kPayer},
      {SwapInput{"difference", std::nullopt, "owner"}, kDecimals},
      {SwapInput{"difference", "1.2345", "owner"}, kDecimals},
      {SwapInput{"difference", "0.000", "owner"}, kZero},
      {SwapInput{"direct", "junk", "junk"}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_swap_terms(c.input);
    if (!c.message) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, SwapTerms::direct());
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(r.error().message, c.message);
    // Swap errors are given for the form as a whole and are not tied to a named field.
    EXPECT_TRUE(r.error().field_errors.empty());
  }
  // Validation also normalises: "1,500" loses its thousands separator and gains three decimals, so
  // the stored text is 1500.000.
  auto terms = validate_swap_terms(SwapInput{"difference", "1,500", "counterparty"});
  ASSERT_TRUE(terms) << terms.error().message;
  Offer offer{TransactionType::kSwap, "1.000", std::nullopt, *terms, std::nullopt, std::nullopt, std::nullopt};
  std::string text = serialize_offer_text(offer);
  EXPECT_NE(text.find(R"("swap":{"mode":"difference","difference":"1500.000","payer":"counterparty"})"),
            std::string::npos)
      << text;
}

// The tag "kind" may stand anywhere in the object, and it decides which of the other keys are
// read.
TEST(ListingState, ReadsTheTagAnywhere) {
  // Keys of another kind are ignored whatever their shape, so a listed state passes with an object
  // as archiveId and a number as currentDealId. A null market status is allowed for archived, and
  // is dropped when written. In array form the fields after the tag belong to that kind: element 1
  // is an archive id for archived, but a market status for listed.
  struct Case {
    const char* text;
    ListingState state;
    const char* written;
  } cases[] = {
      {R"({"marketStatus":"reserved","kind":"listed"})", ListingState::listed(MarketStatus::kReserved),
       R"({"kind":"listed","marketStatus":"reserved"})"},
      {R"({"kind":"listed","archiveId":{"deep":[1]},"marketStatus":"available","currentDealId":5})",
       ListingState::listed(MarketStatus::kAvailable), R"({"kind":"listed","marketStatus":"available"})"},
      {R"({"archiveId":"a1","kind":"archived"})", ListingState::archived("a1", std::nullopt),
       R"({"kind":"archived","archiveId":"a1"})"},
      {R"({"kind":"archived","archiveId":"a1","marketStatus":null})", ListingState::archived("a1", std::nullopt),
       R"({"kind":"archived","archiveId":"a1"})"},
      {R"({"transactionType":"swap","currentDealId":"d","kind":"closed"})",
       ListingState::closed("d", TransactionType::kSwap),
       R"({"kind":"closed","currentDealId":"d","transactionType":"swap"})"},
      {R"(["archived","a1"])", ListingState::archived("a1", std::nullopt), R"({"kind":"archived","archiveId":"a1"})"},
      {R"(["archived","a1","negotiating"])", ListingState::archived("a1", MarketStatus::kNegotiating),
       R"({"kind":"archived","archiveId":"a1","marketStatus":"negotiating"})"},
      {R"(["listed","reserved"])", ListingState::listed(MarketStatus::kReserved),
       R"({"kind":"listed","marketStatus":"reserved"})"},
      {R"(["closed","d","rent"])", ListingState::closed("d", TransactionType::kRent),
       R"({"kind":"closed","currentDealId":"d","transactionType":"rent"})"},
  };
  for (const auto& c : cases) {
    // The added space and newline show that white space after the value is accepted.
    auto r = parse_listing_state(std::string(c.text) + " \n");
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.state) << c.text;
    EXPECT_EQ(serialize_listing_state_text(*r), c.written);
  }
  for (const char* text : kStateTexts) {
    auto r = parse_listing_state(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(serialize_listing_state_text(*r), text);
  }
}

// The same value can be right for one kind and wrong for another, so each kind has its own cases.
TEST(ListingState, Refusals) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  // A null marketStatus is refused for listed, though archived accepts it. A transactionType of 7
  // is a data error here, while a number in place of an offer's rentPaymentPeriod is a syntax
  // error. Array lengths in the messages count the tag, so ["listed"] has length 1. The last case
  // leaves its message open and fixes only the category.
  struct Case {
    const char* text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {R"({"kind":"listed","marketStatus":null})", kData, "invalid type"},
      {R"({"kind":"listed"})", kData, "missing field `marketStatus`"},
      {R"({"kind":"closed"})", kData, "missing field `currentDealId`"},
      {R"({"kind":"closed","currentDealId":"d"})", kData, "missing field `transactionType`"},
      {R"({"kind":"listed","kind":"listed","marketStatus":"available"})", kData, "duplicate field `kind`"},
      {R"({"kind":"listed","marketStatus":"available","marketStatus":"available"})", kData,
       "duplicate field `marketStatus`"},
      {R"({"kind":"Listed","marketStatus":"available"})", kData, "unknown variant `Listed`"},
      {R"({"kind":"sold"})", kData, "unknown variant `sold`"},
      {R"({"kind":"listed","marketStatus":"Reserved"})", kData, "unknown variant `Reserved`"},
      {R"({"kind":"closed","currentDealId":7,"transactionType":"sale"})", kData, "invalid type"},
      {R"({"kind":"closed","currentDealId":"d","transactionType":7})", kData, "invalid type"},
      {R"({"kind":"archived","archiveId":null})", kData, "invalid type"},
      {R"({"kind":"listed","marketStatus":1.5})", kData, "invalid type"},
      {R"({"kind":1})", kData, "invalid type"},
      {R"({})", kData, "missing field `kind`"},
      {R"([])", kData, "missing field `kind`"},
      {R"(["listed"])", kData, "invalid length 1"},
      {R"(["closed","d","swap","x"])", kData, "invalid length 4"},
      {R"(["archived"])", kData, "invalid length 1"},
      {R"("listed")", kData, "invalid type"},
      {R"({"kind":"listed","marketStatus":"available"}x)", kSyntax, "trailing characters"},
      // Malformed text after the tag still fails as syntax, before any field is looked at.
      {R"({"kind":"listed","marketStatus":null,"x":[1,]})", kSyntax, ""},
  };
  for (const auto& c : cases) expect_refused(parse_listing_state(c.text), c.category, c.says, c.text);
}

// The number of months per period is used as a plain integer. The last line shows that looking up
// a name is case-sensitive and answers with an empty result when nothing matches.
TEST(PaymentPeriod, MonthsAndTexts) {
  EXPECT_EQ(payment_period_months(PaymentPeriod::kMonthly), 1);
  EXPECT_EQ(payment_period_months(PaymentPeriod::kQuarterly), 3);
  EXPECT_EQ(payment_period_months(PaymentPeriod::kHalfYearly), 6);
  EXPECT_EQ(payment_period_months(PaymentPeriod::kYearly), 12);
  EXPECT_EQ(payment_period_text(PaymentPeriod::kHalfYearly), "half_yearly");
  EXPECT_EQ(*payment_period_from_text("yearly"), PaymentPeriod::kYearly);
  EXPECT_FALSE(market_status_from_text("Available"));
}

// Hands each golden text to the damage helper together with its own parser. The lambdas pass on
// only the error, if any, since a damaged text may still be readable: changing one digit of a
// price gives another valid offer.
TEST(PropertyRecords, DamagedGoldenTextsFailInACategory) {
  std::vector<std::string> goldens = {kMinimalSpecText, kFullSpecText};
  for (const auto& golden : goldens) {
    expect_damage_is_contained(golden, [](std::string_view t) { return error_of(parse_specifications(t)); });
  }
  for (const char* golden : kOfferTexts) {
    expect_damage_is_contained(golden, [](std::string_view t) { return error_of(deserialize_offer(t)); });
  }
  for (const char* golden : kStateTexts) {
    expect_damage_is_contained(golden, [](std::string_view t) { return error_of(parse_listing_state(t)); });
  }
}

}  // namespace
}  // namespace quarn
