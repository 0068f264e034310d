/*
 * Checks that deals survive a trip through JSON text and that payloads of the closing, relisting
 * and commission commands decode as intended. Golden texts, already in the writer's key order, are
 * parsed, written back and compared byte for byte, while most broken variants are cut or spliced
 * from the minimal golden by exact substring. The finance reading is judged mainly against the
 * full one: a text goes through both, and either the finance fields or the refusals must match.
 * The payload tests start from JSON values that are already parsed, so syntax errors and repeated
 * keys are settled before the decoders run.
 */
#include "deal_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json.h"
#include "logging.h"
// The finance benchmark's own deals.
#include "../../bench/finance_rows.h"

namespace quarn {

// Defined with the JSON layer's tests.
void expect_damage_is_contained(std::string_view golden,
                                const std::function<std::optional<DecodeError>(std::string_view)>& read);

namespace {

// The smallest text the writer produces: `version`, `mortgageYears` and `monthly` appear even when
// the input lacks them. Tests edit it by searching for exact pieces such as `"receipts":[]` and by
// counted lengths, so a change to its spacing, values or key order breaks those edits as well as
// the comparisons.
constexpr const char* kMinimalDeal =
    R"({"version":0,"mortgageYears":null,"id":"d","propertyId":"p","title":"t","type":"sale","amount":"1.000",)"
    R"("period":"monthly","rate":"0","monthly":null,"months":1,"start":"2024-01-01","date":"2024-01-01",)"
    R"("fee":"0.000","buyer":"b","phone":"07","receipts":[],"returned":false})";

// Unlike most optional keys of a deal, the unset keys of a specification are written as null and
// the empty lists stay, so they must all be listed here for the round trip to match. It has to be
// defined before the swap deal, which is built from it during initialization in this file's order.
const std::string kMinimalSpec =
    R"({"propertyType":"house","district":"الكرادة","sectionNumber":null,"plotNumber":null,"landmark":null,)"
    R"("areaSqm":"60","frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,)"
    R"("constructionCondition":null,"deedType":null,"occupancyStatus":null,"ownershipType":null,)"
    R"("furnitureStatus":null,"bedrooms":null,"bathrooms":null,"floors":null,"amenities":[],"services":[],)"
    R"("paymentMethod":null,"negotiability":null})";

// The opposite extreme, with no key left null: it covers the escaped quotes in `landmark`,
// whole-number counts next to the fractional `floors` of 0.5, and lists with more than one entry.
const std::string kFullSpec =
    R"({"propertyType":"apartment","district":"زيونة","sectionNumber":"7","plotNumber":"12/3","landmark":"قرب \"المول\"",)"
    R"("areaSqm":"140","frontageM":"8","depthM":"17.5","streetWidthM":"20","strategicPosition":"corner",)"
    R"("constructionCondition":"new","deedType":"طابو","occupancyStatus":"vacant","ownershipType":"direct",)"
    R"("furnitureStatus":"full","bedrooms":3,"bathrooms":2,"floors":0.5,"amenities":["hall","roof"],)"
    R"("services":["water","electricity"],"paymentMethod":"installments","negotiability":"no"})";

// A cancelled swap in dollars closed with its counterpart, with every kind of entry.
const std::string kSwapDeal =
    R"({"feeRule":2,"currency":"USD","swapPair":"d2","swap":{"mode":"difference","difference":"5000.000","payer":"owner"},)"
    R"("version":7,"counterpart":{"propertyId":"p2","version":-1,"title":"الكرادة · 60 م²","specifications":)" +
    kMinimalSpec +
    R"(},"cancellationDisposition":"refund","refunds":[{"id":"r1","amount":"100.000","date":"2024-03-01",)"
    R"("reason":"إلغاء","recordedAt":"2024-03-01T10:00:00+03:00"},{"id":"r2","amount":"50.000","date":"2024-03-02",)"
    R"("reason":"باقي"}],"cancelled":true,"returnedOn":"2024-03-02","mortgageYears":null,"commissionPending":false,)"
    R"("commissionHistory":[{"at":"2024-02-01T09:00:00+03:00","reason":"تعديل","rate":"2.5","fee":"0.000",)"
    R"("monthly":null,"months":1,"start":"2024-01-15","base":""},{"at":"2024-02-05T09:00:00+03:00","reason":"r",)"
    R"("rate":"3","fee":"100.000","monthly":"10.000","months":-1,"start":"","base":"9223372036854775807"}],)"
    R"("commissionBase":"","id":"d1","propertyId":"p1","title":"المنصور · 250 م²","type":"swap","amount":"0.000",)"
    R"("period":"monthly","rate":"2.5","monthly":null,"months":1,"start":"2024-01-15","date":"2024-01-15",)"
    R"("fee":"150.000","buyer":"أبو حسن","phone":"07701234567","receipts":[{"id":"c1","amount":"200.000",)"
    R"("date":"2024-02-10","correctedAmount":"150.000","corrections":[{"at":"2024-02-11T08:00:00+03:00",)"
    R"("previous":"200.000","amount":"150.000","reason":"خطأ \"إدخال\"\nتصحيح"}],)"
    R"("recordedAt":"2024-02-10T12:00:00+03:00"},{"id":"c2","amount":"0.500","date":"2024-02-12","corrections":[]}],)"
    R"("returned":true,"returnReason":"ألغى المشتري","originalFee":"150.000","returnedAt":"2024-03-02T11:00:00+03:00"})";

// A rent in dollars without a fee rule: `currency` comes first.
const std::string kRentDeal =
    R"({"currency":"USD","version":1,"mortgageYears":null,"commissionPending":true,"commissionHistory":[],)"
    R"("commissionBase":"1200.000","id":"d3","propertyId":"p3","title":"t","type":"rent","amount":"1200.000",)"
    R"("period":"yearly","rate":"0","monthly":"100.000","months":12,"start":"2024-01-01","date":"2024-01-01",)"
    R"("fee":"0.000","buyer":"b","phone":"07","receipts":[{"id":"c3","amount":"100.000","date":"2024-01-05",)"
    R"("recordedAt":"2024-01-05T10:00:00+03:00"}],"returned":false})";

// A mortgage in dinars closed with a second property, with an empty refund list.
const std::string kMortgageDeal =
    R"({"feeRule":1,"version":0,"counterpart":{"propertyId":"p5","version":4,"title":"زيونة · 140 م²",)"
    R"("specifications":)" +
    kFullSpec +
    R"(},"refunds":[],"mortgageYears":15,"id":"d4","propertyId":"p4","title":"t\\u","type":"mortgage",)"
    R"("amount":"90000000.000","period":"quarterly","rate":"1.25","monthly":null,"months":1,"start":"2024-01-01",)"
    R"("date":"2024-01-01","fee":"1125000.000","buyer":"b","phone":"07","receipts":[],"returned":false})";

// Between them the texts cover present but empty lists (`refunds`, `commissionHistory`,
// `corrections`), negative versions and months, an amount text as large as the 64-bit maximum, and
// a title holding an escaped backslash. A new golden must be in the writer's exact form, because
// the tests compare its bytes.
std::vector<std::string> goldens() { return {kMinimalDeal, kSwapDeal, kRentDeal, kMortgageDeal}; }

// A deal text with the minimal keys; `extra` is spliced in before them.
std::string minimal_with(std::string_view extra) {
  // `extra` must be one or more complete `"key":value` pairs without a trailing comma. It lands
  // right after the opening brace, so `"version":null` gives `{"version":null,"version":0,...` and
  // the bad value is met before the repeated key.
  std::string text(kMinimalDeal);
  text.insert(1, std::string(extra) + ",");
  return text;
}

// `says` need only occur somewhere in the message, so position details can change freely. The
// failed ASSERT leaves this helper but not the calling test, which lets a table of cases run on to
// its end.
void expect_refused(std::string_view text, DecodeCategory category, std::string_view says) {
  auto r = parse_deal(text);
  ASSERT_FALSE(r) << text;
  EXPECT_EQ(r.error().category, category) << text << ": " << r.error().message;
  EXPECT_NE(r.error().message.find(says), std::string::npos) << text << ": " << r.error().message;
}

// The keys are given in reverse, which shows that reading does not depend on their order while
// writing restores the fixed one.
TEST(Deal, RequiredKeysOnlyGetVersionAndTheTwoNulls) {
  auto d = parse_deal(
      R"({"returned":false,"receipts":[],"phone":"07","buyer":"b","fee":"0.000","date":"2024-01-01",)"
      R"("start":"2024-01-01","months":1,"rate":"0","period":"monthly","amount":"1.000","type":"sale",)"
      R"("title":"t","propertyId":"p","id":"d"})");
  ASSERT_TRUE(d) << d.error().message;
  // An absent `version` reads as 0. That differs from a null one, which is refused as an invalid
  // type.
  EXPECT_EQ(d->version, 0);
  EXPECT_EQ(d->monthly, std::nullopt);
  EXPECT_EQ(deal_to_json(*d), kMinimalDeal);
}

// Comparing bytes rather than parsed values also pins the key order, the escaping, and which unset
// keys are written.
TEST(Deal, GoldenTextsRoundTripByteForByte) {
  for (const auto& golden : goldens()) {
    auto d = parse_deal(golden);
    ASSERT_TRUE(d) << golden << ": " << d.error().message;
    EXPECT_EQ(deal_to_json(*d), golden);
  }
  // The round trip alone would pass if a value were misread and written back the same way, so a
  // few decoded fields are checked directly.
  auto swap = parse_deal(kSwapDeal);
  ASSERT_TRUE(swap);
  // The escapes `\"` and `\n` must be stored as a real quote and a real line break, with the
  // Arabic text unchanged.
  EXPECT_EQ(swap->receipts[0].corrections->at(0).reason, "خطأ \"إدخال\"\nتصحيح");
  // An empty list is a value of its own: the second receipt has `corrections` set to an empty
  // vector, not unset, and is therefore written back as `[]`.
  EXPECT_EQ(swap->receipts[1].corrections, std::vector<Correction>{});
  // Months are not range-checked on reading, so -1 is kept as it stands.
  EXPECT_EQ(swap->commission_history->at(1).months, -1);
  EXPECT_EQ(swap->counterpart->specifications.district, "الكرادة");
  EXPECT_EQ(swap->cancellation_disposition, CancellationDisposition::kRefund);
}

// An optional key given as null ends up the same as an absent one, and an unknown key is skipped
// with whatever is nested in it, so all these texts write back as the minimal deal.
TEST(Deal, NullsAndUndeclaredKeysDisappear) {
  auto d = parse_deal(minimal_with(
      R"("counterpart":null,"swap":null,"currency":null,"cancelled":null,"refunds":null,"commissionHistory":null,)"
      R"("cancellationDisposition":null,"feeRule":null,"returnReason":null,"extra":{"a":[1,{"b":null}]})"));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(deal_to_json(*d), kMinimalDeal);

  // A deal as a deal answer shows it: receipts carry their print counts.
  std::string answered(kMinimalDeal);
  // 13 is the length of `"receipts":[]`, so the key and its empty list are replaced together.
  answered.replace(answered.find(R"("receipts":[])"), 13,
                   R"("receipts":[{"id":"c","amount":"1.000","date":"2024-01-02","correctedAmount":null,)"
                   R"("corrections":null,"recordedAt":null,"prints":2,"printedAt":"x","lastPrintedAt":"y"}])");
  auto printed = parse_deal(answered);
  ASSERT_TRUE(printed) << printed.error().message;
  // The closing `}]` in the expected text matters: it proves that nothing follows `date`, so both
  // the null optional keys and the print details are gone.
  EXPECT_NE(deal_to_json(*printed).find(R"("receipts":[{"id":"c","amount":"1.000","date":"2024-01-02"}])"),
            std::string::npos);

  // White space is accepted before and after the value, whereas another value after it is refused
  // as trailing characters.
  auto spaced = parse_deal(std::string(" \n") + kMinimalDeal + "\r\n\t ");
  ASSERT_TRUE(spaced);

  // An enumeration may also arrive as an object with one key and a null value. It is written back
  // as the plain text `"refund"`.
  std::string negative = minimal_with(R"("cancellationDisposition":{"refund":null})");
  // 11 is the length of `"version":0`. A negative version is accepted and kept.
  negative.replace(negative.find(R"("version":0)"), 11, R"("version":-2)");
  auto disposition = parse_deal(negative);
  ASSERT_TRUE(disposition) << disposition.error().message;
  std::string written = deal_to_json(*disposition);
  // 65 characters end just after the `mortgageYears` key: 14 for `{"version":-2,`, 26 for the
  // disposition key with its colon, 9 for `"refund",` and 16 for the last key. The prefix shows
  // that the disposition moved behind the version although the input had it first.
  EXPECT_EQ(written.substr(0, 65), R"({"version":-2,"cancellationDisposition":"refund","mortgageYears":)");
}

// Each text differs from a readable deal in one chosen way, and the category is checked with the
// message. `kData` covers well-formed JSON that does not fit a deal, `kSyntax` mostly broken JSON,
// and `kEof` a text that ends too early.
TEST(Deal, RefusalsOfTheDealItself) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  std::string no_rate(kMinimalDeal);
  no_rate.erase(no_rate.find(R"("rate":"0",)"), 11);
  std::string no_rate_no_id = no_rate;
  // With both `rate` and `id` missing the message names `id`, so missing fields are reported in a
  // fixed order and only the first is named.
  no_rate_no_id.erase(no_rate_no_id.find(R"("id":"d",)"), 9);
  std::string no_period(kMinimalDeal);
  no_period.erase(no_period.find(R"("period":"monthly",)"), 19);
  std::string null_period(kMinimalDeal);
  // The search includes the comma to find the value of `period` and not the key `"monthly":`. Only
  // 9 characters are replaced, so the comma stays.
  null_period.replace(null_period.find(R"("monthly",)"), 9, "null");
  std::string null_receipts(kMinimalDeal);
  null_receipts.replace(null_receipts.find("[]"), 2, "null");
  std::string null_returned(kMinimalDeal);
  null_returned.replace(null_returned.find("false"), 5, "null");
  std::string capital_type(kMinimalDeal);
  capital_type.replace(capital_type.find(R"("sale")"), 6, R"("Sale")");
  // Cases that look alike differ in category: a null `period` is a syntax refusal, while null
  // `receipts` or `returned` is a wrong type. Integers must be written as integers, so `3.0` and
  // `"3"` are wrong types, and 9223372036854775808, one above the 64-bit maximum, is an invalid
  // value. A key repeated after a null still counts as a duplicate.
  struct Case {
    std::string text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {no_rate, kData, "missing field `rate`"},
      {no_rate_no_id, kData, "missing field `id`"},
      {no_period, kData, "missing field `period`"},
      {null_period, kSyntax, "expected value"},
      {null_receipts, kData, "invalid type"},
      {null_returned, kData, "invalid type"},
      {capital_type, kData, "unknown variant `Sale`"},
      {minimal_with(R"("version":null)"), kData, "invalid type"},
      {minimal_with(R"("version":3.0)"), kData, "invalid type"},
      {minimal_with(R"("version":"3")"), kData, "invalid type"},
      {minimal_with(R"("mortgageYears":9223372036854775808)"), kData, "invalid value"},
      {minimal_with(R"("id":"d")"), kData, "duplicate field `id`"},
      {minimal_with(R"("currency":null,"currency":"USD")"), kData, "duplicate field `currency`"},
      {minimal_with(R"("cancelled":"true")"), kData, "invalid type"},
      {minimal_with(R"("swap":{"mode":"difference","difference":"1"})"), kData, "missing field `payer`"},
      {std::string(kMinimalDeal) + R"({})", kSyntax, "trailing characters"},
      {std::string(kMinimalDeal) + " 1", kSyntax, "trailing characters"},
      {"null", kData, "invalid type"},
      {"", DecodeCategory::kEof, "EOF"},
  };
  for (const auto& c : cases) expect_refused(c.text, c.category, c.says);
}

// The same rules apply inside receipts, corrections, commission history, refunds and the
// counterpart, and a refusal in a nested entry refuses the whole deal.
TEST(Deal, RefusalsInsideItsEntries) {
  constexpr auto kData = DecodeCategory::kData;
  constexpr auto kSyntax = DecodeCategory::kSyntax;
  auto receipts = [](std::string_view list) {
    std::string text(kMinimalDeal);
    text.replace(text.find(R"("receipts":[])"), 13, std::string(R"("receipts":)") + std::string(list));
    return text;
  };
  // A commission entry complete except for `base`. It can be closed as it is to miss that key, or
  // continued with `base` and a second `months` to get past it and hit the duplicate.
  const std::string entry = R"("at":"a","reason":"r","rate":"1","fee":"1.000","monthly":null,"months":1,"start":"s")";
  // Short and long arrays fail differently. A receipt of two values stops at the missing third
  // with `invalid length 2`, while a seventh value is left over after the last field and becomes
  // `trailing characters`. A wrong type or duplicate is reported as soon as it is met, before
  // missing keys are looked for, so `{"monthly":null,"monthly":null}` names the duplicate and not
  // the absent `at`.
  struct Case {
    std::string text;
    DecodeCategory category;
    const char* says;
  } cases[] = {
      {receipts(R"([{"id":"c","amount":"1"}])"), kData, "missing field `date`"},
      {receipts(R"([{"amount":"1"}])"), kData, "missing field `id`"},
      {receipts(R"([{"id":"c","amount":"1","amount":"1","date":"x"}])"), kData, "duplicate field `amount`"},
      {receipts(R"([{"id":"c","amount":1,"date":"x"}])"), kData, "invalid type"},
      {receipts(R"([["c","1"]])"), kData, "invalid length 2"},
      {receipts(R"([["c","1","x",null,null,null,null]])"), kSyntax, "trailing characters"},
      {receipts(R"(["c"])"), kData, "invalid type"},
      {receipts(R"({})"), kData, "invalid type"},
      {receipts(R"([{"id":"c","amount":"1","date":"x","corrections":{}}])"), kData, "invalid type"},
      {receipts(R"([{"id":"c","amount":"1","date":"x","corrections":[{"at":"a","previous":"p","amount":"1","reason":null}]}])"),
       kData, "invalid type"},
      {receipts(R"([{"id":"c","amount":"1","date":"x","corrections":[{"at":"a","amount":"1","reason":"r"}]}])"), kData,
       "missing field `previous`"},
      {receipts(R"([{"id":"c","amount":"1","date":"x","corrections":[["a","p","1"]]}])"), kData, "invalid length 3"},
      {minimal_with(R"("commissionHistory":[{)" + entry + R"(}])"), kData, "missing field `base`"},
      {minimal_with(R"("commissionHistory":[{"reason":"r"}])"), kData, "missing field `at`"},
      {minimal_with(R"("commissionHistory":[{)" + entry + R"(,"base":"b","months":2}])"), kData,
       "duplicate field `months`"},
      {minimal_with(R"("commissionHistory":[{"monthly":null,"monthly":null}])"), kData, "duplicate field `monthly`"},
      {minimal_with(R"("commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":"1","months":2.0,"start":"s","base":"b"}])"),
       kData, "invalid type"},
      {minimal_with(R"("commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":1,"months":2,"start":"s","base":"b"}])"),
       kData, "invalid type"},
      {minimal_with(R"("commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":"1","months":"6","start":"s","base":"b"}])"),
       kData, "invalid type"},
      {minimal_with(R"("commissionHistory":[["a","r","1","1",null,1,"s"]])"), kData, "invalid length 7"},
      {minimal_with(R"("refunds":[{"id":"r","amount":"1","date":"x"}])"), kData, "missing field `reason`"},
      {minimal_with(R"("refunds":[{"amount":"1","date":"x"}])"), kData, "missing field `id`"},
      {minimal_with(R"("refunds":[{"id":"r","amount":1,"date":"x","reason":"y"}])"), kData, "invalid type"},
      {minimal_with(R"("refunds":[["r","1","x"]])"), kData, "invalid length 3"},
      {minimal_with(R"("cancellationDisposition":"Keep")"), kData, "unknown variant `Keep`"},
      {minimal_with(R"("cancellationDisposition":"")"), kData, "unknown variant ``"},
      {minimal_with(R"("cancellationDisposition":"none")"), kData, "unknown variant `none`"},
      {minimal_with(R"("cancellationDisposition":0)"), kData, "invalid type"},
      {minimal_with(R"("cancellationDisposition":{"refund":true})"), kData, "invalid type"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":1,"specifications":[]})"), kData, "invalid length 0"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":1,"specifications":)" + kMinimalSpec + "}"), kData,
       "missing field `title`"},
      {minimal_with(R"("counterpart":{"version":1})"), kData, "missing field `propertyId`"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":4.0})"), kData, "invalid type"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":"4"})"), kData, "invalid type"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":9223372036854775808})"), kData, "invalid value"},
      {minimal_with(R"("counterpart":{"propertyId":"p","version":1,"version":1})"), kData, "duplicate field `version`"},
      {minimal_with(R"("counterpart":{"propertyId":null})"), kData, "invalid type"},
      {minimal_with(R"("counterpart":{"specifications":null})"), kData, "invalid type"},
      {minimal_with(R"("counterpart":["p",1,"t"])"), kData, "invalid length 3"},
      {minimal_with(R"("counterpart":["p",1,"t",)" + kMinimalSpec + R"(,1])"), kSyntax, "trailing characters"},
      {minimal_with(R"("counterpart":"p")"), kData, "invalid type"},
  };
  for (const auto& c : cases) expect_refused(c.text, c.category, c.says);
}

// Entries may be arrays with their values in field order. They are written back as objects, so the
// array form is for input only.
TEST(Deal, EntriesInTheirArrayForms) {
  // A commission entry takes eight values here: at, reason, rate, fee, monthly, months, start and
  // base. The months value is the largest 64-bit integer and must come through without rounding.
  auto d = parse_deal(minimal_with(
      R"("refunds":[["r","1.000","2024-01-02","y"]],"commissionHistory":[["a","r","1","1.000",null,9223372036854775807,"s","b"]],)"
      R"("counterpart":["p",-1,"t",)" +
      kMinimalSpec + "]"));
  ASSERT_TRUE(d) << d.error().message;
  std::string text = deal_to_json(*d);
  EXPECT_NE(text.find(R"("refunds":[{"id":"r","amount":"1.000","date":"2024-01-02","reason":"y"}])"), std::string::npos);
  EXPECT_NE(text.find(R"("commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":"1.000","monthly":null,)"
                      R"("months":9223372036854775807,"start":"s","base":"b"}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("counterpart":{"propertyId":"p","version":-1,"title":"t","specifications":{)"),
            std::string::npos);

  // The deal itself is an array here: fourteen leading values, of which only `version` is not
  // null, then `id` through `returned`. The dates `"s"` and `"x"` are accepted because reading
  // does not check date formats.
  auto receipt = parse_deal(R"([null,null,null,null,0,null,null,null,null,null,null,null,null,null,"d","p","t","sale",)"
                            R"("1","monthly","0",null,1,"s","s","0","b","07",[["c","1","x"]],false])");
  ASSERT_TRUE(receipt) << receipt.error().message;
  // Three values are enough for a receipt; the remaining three fields stay unset.
  EXPECT_EQ(receipt->receipts, (std::vector<Receipt>{{"c", "1", "x", std::nullopt, std::nullopt, std::nullopt}}));
}

// Pins how many values the array form of a deal needs and which ones may be left out at the end.
TEST(Deal, ArrayFormCounts) {
  // `n` may be at most 34, the size of the list. The last entry is one more than a deal has
  // fields, to test the overflow.
  auto values = [](std::size_t n) {
    // The values of the minimal deal by position: optional ones null, version 0.
    std::vector<std::string> all = {"null", "null", "null", "null", "0", "null", "null", "null", "null", "null",
                                    "null", "null", "null", "null", "\"d\"", "\"p\"", "\"t\"", "\"sale\"",
                                    "\"1.000\"", "\"monthly\"", "\"0\"", "null", "1", "\"2024-01-01\"",
                                    "\"2024-01-01\"", "\"0.000\"", "\"b\"", "\"07\"", "[]", "false", "null",
                                    "null", "null", "null"};
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + all[i];
    return text + "]";
  };
  // The thirtieth value is `returned`, the last required one. The fields after it are optional, so
  // a full array has 33 values.
  auto thirty = parse_deal(values(30));
  ASSERT_TRUE(thirty) << thirty.error().message;
  EXPECT_EQ(deal_to_json(*thirty), kMinimalDeal);
  ASSERT_TRUE(parse_deal(values(33)));
  // The number in the message is the zero-based position of the first required value that is
  // missing. The first fourteen positions have defaults, so an empty array and one of 14 values
  // both fail at position 14, `id`; with 15 values it is `propertyId`, and with 29 it is
  // `returned`.
  expect_refused(values(0), DecodeCategory::kData, "invalid length 14");
  expect_refused(values(14), DecodeCategory::kData, "invalid length 14");
  expect_refused(values(15), DecodeCategory::kData, "invalid length 15");
  expect_refused(values(29), DecodeCategory::kData, "invalid length 29");
  expect_refused(values(34), DecodeCategory::kSyntax, "trailing characters");
  std::string null_version = values(30);
  // `,0,` first matches the version, since the rate's zero is in quotes. Leaving the version out
  // is allowed, but an explicit null is not, in the array form as in the object form.
  null_version.replace(null_version.find(",0,"), 3, ",null,");
  expect_refused(null_version, DecodeCategory::kData, "invalid type");
}

TEST(Deal, DamagedGoldenTextsFailInACategory) {
  for (const auto& golden : goldens()) {
    // Adapts the reader to the shared damage check, which wants nothing for an accepted text and
    // the error for a refused one.
    expect_damage_is_contained(golden, [](std::string_view t) -> std::optional<DecodeError> {
      auto r = parse_deal(t);
      if (r) return std::nullopt;
      return r.error();
    });
  }
}

// ---------------------------------------------------------------------------
// The finance reading

// The fields the finance entries read, all others left unset.
Deal finance_fields(const Deal& d) {
  // Copying field by field means that a field added to the finance entries must be added here too,
  // or the comparison will not notice a difference in it.
  Deal p;
  p.id = d.id;
  p.property_id = d.property_id;
  p.title = d.title;
  p.type = d.type;
  p.date = d.date;
  p.start = d.start;
  p.months = d.months;
  p.fee = d.fee;
  p.fee_rule = d.fee_rule;
  p.currency = d.currency;
  p.buyer = d.buyer;
  p.phone = d.phone;
  p.cancelled = d.cancelled;
  p.commission_pending = d.commission_pending;
  p.returned = d.returned;
  // Receipts are matched by position and count. Their id, corrections and recording time are left
  // at their defaults.
  for (const Receipt& r : d.receipts) {
    Receipt& kept = p.receipts.emplace_back();
    kept.amount = r.amount;
    kept.date = r.date;
    kept.corrected_amount = r.corrected_amount;
  }
  // Keeps an absent refund list apart from an empty one, so a reading that confuses the two fails.
  if (d.refunds) {
    p.refunds.emplace();
    for (const Refund& r : *d.refunds) {
      Refund& kept = p.refunds->emplace_back();
      kept.amount = r.amount;
      kept.date = r.date;
    }
  }
  return p;
}

// The finance reading of `text` answers what the full reading answers: the same
// finance fields, or the same refusal.
void expect_read_as_in_full(std::string_view text) {
  // Both sides go through `finance_fields`, so extra fields filled in by the finance reading are
  // ignored. Two refusals also count as agreement: a text that must be readable needs its own
  // check in the test.
  const auto full = parse_deal(text);
  const auto finance = parse_finance_deal(text);
  ASSERT_EQ(finance.has_value(), full.has_value()) << text;
  if (full) {
    EXPECT_EQ(finance_fields(*finance), finance_fields(*full)) << text;
  } else {
    // The whole error is compared, so the finance reading must report the same problem first, even
    // when it lies in a field it does not return.
    EXPECT_EQ(finance.error(), full.error()) << text;
  }
}

// Rows come from the writer and so have its key order and spacing. Index 0 holds deal number 1.
std::vector<std::string> benchmark_rows() {
  std::vector<std::string> rows;
  for (std::int64_t n = 1; n <= 20; ++n) rows.push_back(deal_to_json(bench::seeded_deal(n)));
  return rows;
}

TEST(FinanceDealReading, TheBenchmarkRowsAndTheGoldens) {
  for (const std::string& text : benchmark_rows()) {
    expect_read_as_in_full(text);
    auto deal = parse_finance_deal(text);
    // Agreement alone would hold if both readings refused the row, so this demands that a
    // benchmark row is actually read.
    ASSERT_TRUE(deal) << text;
    EXPECT_EQ(deal->receipts.size(), 3u);
  }
  for (const std::string& text : goldens()) expect_read_as_in_full(text);
}

// Covers texts outside the writer's exact form. No outcome is listed for them, because the full
// reading supplies the expected answer.
TEST(FinanceDealReading, OddTextsReadOrFailAsInFull) {
  auto receipts = [](std::string_view list) {
    std::string text(kMinimalDeal);
    text.replace(text.find(R"("receipts":[])"), 13, std::string(R"("receipts":)") + std::string(list));
    return text;
  };
  // Changes the first match only. `from` must occur in the minimal deal: otherwise `find` gives
  // `npos` and `replace` throws `std::out_of_range`.
  auto replaced = [](std::string_view from, std::string_view to) {
    std::string text(kMinimalDeal);
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The wrong kinds in `rate`, `amount` or `recordedAt` matter because skipping an unneeded field
  // without checking it would accept what the full reading refuses. The byte cases are an overlong
  // UTF-8 form, an encoded surrogate, a code point above U+10FFFF, raw control characters and a
  // leading byte order mark. The title with a zero byte gives its length, 12, because the text
  // would otherwise end at that byte.
  const std::string texts[] = {
      kMinimalDeal,
      // Optional fields absent, null, or set; keys in another order; white space around.
      R"({"returned":false,"receipts":[],"phone":"07","buyer":"b","fee":"0.000","date":"2024-01-01",)"
      R"("start":"2024-01-01","months":1,"rate":"0","period":"monthly","amount":"1.000","type":"rent",)"
      R"("title":"t","propertyId":"p","id":"d"})",
      minimal_with(R"("counterpart":null,"swap":null,"currency":null,"cancelled":null,"refunds":null,)"
                   R"("commissionHistory":null,"cancellationDisposition":null,"feeRule":null,"returnReason":null)"),
      minimal_with(R"("feeRule":2,"currency":"USD","cancelled":true,"commissionPending":true,"refunds":[],)"
                   R"("cancellationDisposition":"keep","returnedOn":"2024-02-01","commissionBase":"1.000")"),
      minimal_with(R"("refunds":[{"id":"r","amount":"1.500","date":"2024-02-02","reason":"y","recordedAt":null},)"
                   R"({"recordedAt":"z","reason":"","date":"2024-03-03","amount":"2.000","id":"s"}])"),
      " \n\t\r" + std::string(kMinimalDeal) + " \r\n",
      receipts(R"([{"id":"c","amount":"1.000","date":"2024-01-02","correctedAmount":"0.500","corrections":[],)"
               R"("recordedAt":null},{"date":"x","amount":"2","id":"e","correctedAmount":null}])"),
      receipts(R"([{"id":"c","amount":"1","date":"x","corrections":[{"at":"a","previous":"p","amount":"1","reason":"r"}]}])"),
      receipts(R"([ { "id" : "c" , "amount" : "1" , "date" : "x" } ])"),
      // Extra keys, escapes, the other forms of the enumerations and entries.
      minimal_with(R"("extra":{"a":[1,{"b":null}]})"),
      receipts(R"([{"id":"c","amount":"1","date":"x","printedAt":"y","prints":2}])"),
      replaced(R"("title":"t")", R"("title":"\"بيت\" \u0041\n")"),
      replaced(R"("buyer":"b")", R"("buyer":"\ud83d\ude00")"),
      replaced(R"("type":"sale")", R"("type":{"rent":null})"),
      replaced(R"("period":"monthly")", R"("period":{"yearly":null})"),
      minimal_with(R"("cancellationDisposition":{"refund":null})"),
      minimal_with(R"("swap":{"mode":"difference","difference":"5000.000","payer":"owner"})"),
      minimal_with(R"("refunds":[["r","1.000","2024-01-02","y"]])"),
      receipts(R"([["c","1","x"]])"),
      R"([null,null,null,null,0,null,null,null,null,null,null,null,null,null,"d","p","t","sale",)"
      R"("1","monthly","0",null,1,"s","s","0","b","07",[["c","1","x"]],false])",
      replaced(R"("version":0)", R"("version":-9223372036854775808)"),
      replaced(R"("months":1)", R"("months":-0)"),
      replaced(R"("months":1)", R"("months":01)"),
      replaced(R"("months":1)", R"("months":1.0)"),
      replaced(R"("months":1)", R"("months":1e2)"),
      replaced(R"("months":1)", R"("months":-)"),
      replaced(R"("months":1)", R"("months":9223372036854775808)"),
      replaced(R"("months":1)", R"("months":"1")"),
      // Wrong kinds in fields the finance entries never read.
      replaced(R"("rate":"0")", R"("rate":0)"),
      replaced(R"("amount":"1.000")", R"("amount":null)"),
      replaced(R"("version":0)", R"("version":0.5)"),
      replaced(R"("monthly":null)", R"("monthly":1)"),
      replaced(R"("period":"monthly")", R"("period":"weekly")"),
      minimal_with(R"("mortgageYears":"15")"),
      minimal_with(R"("returnedAt":false)"),
      minimal_with(R"("cancellationDisposition":"none")"),
      receipts(R"([{"id":1,"amount":"1","date":"x"}])"),
      receipts(R"([{"id":"c","amount":"1","date":"x","recordedAt":7}])"),
      minimal_with(R"("refunds":[{"id":"r","amount":"1","date":"x","reason":null}])"),
      // Damage: repeated and missing keys, bad bytes, truncation, other values.
      minimal_with(R"("id":"d")"),
      minimal_with(R"("currency":null,"currency":"USD")"),
      receipts(R"([{"id":"c","amount":"1","amount":"1","date":"x"}])"),
      receipts(R"([{"id":"c","amount":"1"}])"),
      replaced(R"("title":"t")", "\"title\":\"t\xC0\x80\""),
      replaced(R"("title":"t")", "\"title\":\"\xED\xA0\x80\""),
      replaced(R"("title":"t")", "\"title\":\"\xF4\x90\x80\x80\""),
      replaced(R"("title":"t")", "\"title\":\"t\tx\""),
      replaced(R"("title":"t")", std::string("\"title\":\"t\0\"", 12)),
      "\xEF\xBB\xBF" + std::string(kMinimalDeal),
      std::string(kMinimalDeal) + ",",
      std::string(kMinimalDeal) + "{}",
      replaced(R"(,"returned")", R"(,,"returned")"),
      replaced(R"("returned":false})", R"("returned":false,})"),
      replaced(R"("returned":false)", R"("returned":fals)"),
      replaced(R"("returned":false)", R"("returned":falsey)"),
      replaced(R"("returned":false)", R"("returned":null)"),
      receipts("[,]"),
      receipts("[{},]"),
      receipts("null"),
      "{}", "[]", "null", "\"d\"", "", " ", "{", R"({"id")", R"({"id":)",
  };
  for (const std::string& text : texts) expect_read_as_in_full(text);
}

// Every truncation and many single-byte changes of a benchmark row and of the goldens.
TEST(FinanceDealReading, DamagedRowsFailAsInFull) {
  // Structural characters, starts of numbers and literals, control characters and bytes that are
  // not ASCII, chosen to break a text in different ways. `kCount` is their number because each
  // takes one byte.
  static constexpr char kBytes[] = {'"', '{', '}', '[', ']', ',', ':', '0', '-', 'e', 'n', 't',
                                    '\\', ' ', '\0', '\x7f', '\xff', '\xd8', '\x80'};
  constexpr std::size_t kCount = sizeof kBytes;
  std::vector<std::string> texts = goldens();
  texts.push_back(benchmark_rows()[1]);
  for (const std::string& text : texts) {
    // Starts with the empty text and stops one byte short of the whole.
    for (std::size_t n = 0; n < text.size(); ++n) expect_read_as_in_full(text.substr(0, n));
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Three different replacements are tried at each position without trying all 19. At position
      // 0 they are the quote, `0` and the space; at position 12 the indexes are 12, 0 and 6, as
      // they wrap around. A replacement may equal the original byte, which just repeats the
      // unchanged text.
      for (std::size_t k : {i % kCount, (i + 7) % kCount, (i + 13) % kCount}) {
        std::string changed(text);
        changed[i] = kBytes[k];
        expect_read_as_in_full(changed);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Payloads

nlohmann::json close_input() {
  // A swap payload with deliberate oddities: unknown keys at the top and inside `swap`, a period
  // in object form, and a counterpart without its optional values. Tests that need a refusal
  // change one thing in a fresh copy.
  return nlohmann::json::parse(
      R"({"currency":null,"swap":{"mode":"difference","difference":"1,500","payer":"owner","x":1},)"
      R"("counterpart":{"propertyId":"p2","expectedVersion":3},"expectedVersion":5,"mortgageYears":null,)"
      R"("propertyId":"p1","type":"swap","amount":"10","period":{"monthly":null},"buyer":"b","phone":"07","junk":[]})");
}

TEST(DealPayloads, ClosePublicInputForms) {
  auto input = close_public_input_from_value(close_input());
  ASSERT_TRUE(input) << input.error().message;
  // The difference keeps its thousands comma: this step only decodes the payload and leaves
  // amounts as the text that was entered.
  EXPECT_EQ(input->swap, (SwapInput{"difference", "1,500", "owner"}));
  EXPECT_EQ(input->counterpart, (CounterpartRef{"p2", 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(input->type, TransactionType::kSwap);
  EXPECT_EQ(input->period, PaymentPeriod::kMonthly);
  EXPECT_EQ(input->currency, std::nullopt);

  // The array order is currency, swap, counterpart, expected version, mortgage years, property,
  // type, amount, period, buyer and phone. The nested counterpart may be an array too, here with
  // all four of its values.
  auto array = close_public_input_from_value(nlohmann::json::parse(
      R"(["USD",null,["p2",3,"c","08"],5,20,"p1","mortgage","10","yearly","b","07"])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->counterpart, (CounterpartRef{"p2", 3, "c", "08"}));
  EXPECT_EQ(array->mortgage_years, 20);

  auto refused = [](nlohmann::json value, std::string_view says) {
    auto r = close_public_input_from_value(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error().category, DecodeCategory::kData);
    EXPECT_NE(r.error().message.find(says), std::string::npos) << r.error().message;
  };
  nlohmann::json no_period = close_input();
  no_period.erase("period");
  refused(no_period, "missing field");
  nlohmann::json null_period = close_input();
  // A null period is an invalid type here, though the same null in a deal's text is a syntax
  // refusal.
  null_period["period"] = nullptr;
  refused(null_period, "invalid type");
  nlohmann::json bare_counterpart = close_input();
  // A counterpart that is present must carry its expected version; only leaving out the
  // counterpart, or giving null, avoids that.
  bare_counterpart["counterpart"] = {{"propertyId", "p2"}};
  refused(bare_counterpart, "missing field");
  nlohmann::json bad_swap = close_input();
  bad_swap["swap"]["mode"] = 1;
  refused(bad_swap, "invalid type");
  // Ten values leave out the phone, at position 10 counted from zero, which is the number in the
  // message.
  refused(nlohmann::json::parse(R"(["USD",null,null,5,null,"p1","sale","10","yearly","b"])"), "invalid length 10");
  refused(nullptr, "invalid type");

  nlohmann::json no_counterpart = close_input();
  no_counterpart["counterpart"] = nullptr;
  auto none = close_public_input_from_value(no_counterpart);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->counterpart, std::nullopt);
}

// Two values are required and the two after them are optional, so one value is too few and five
// are too many. Null is a successful answer that means no counterpart, not an error.
TEST(DealPayloads, CounterpartRefLengths) {
  auto two = counterpart_ref_from_value(nlohmann::json::parse(R"(["p",1])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (CounterpartRef{"p", 1, std::nullopt, std::nullopt}));
  EXPECT_FALSE(counterpart_ref_from_value(nlohmann::json::parse(R"(["p"])")));
  EXPECT_FALSE(counterpart_ref_from_value(nlohmann::json::parse(R"(["p",1,null,null,null])")));
  auto none = counterpart_ref_from_value(nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

// For relisting, a disposition that is absent, null or an empty text means that none was chosen.
// The stored deal is stricter and refuses the empty text as an unknown variant.
TEST(DealPayloads, RelistOptionsAndTheDisposition) {
  struct Case {
    const char* options;
    std::optional<CancellationDisposition> disposition;
  } accepted[] = {
      {R"({"kind":"cancelled","disposition":null})", std::nullopt},
      {R"({"kind":"cancelled","disposition":""})", std::nullopt},
      {R"({"kind":"available"})", std::nullopt},
      {R"({"kind":"cancelled","disposition":"keep","expectedVersion":-4})", CancellationDisposition::kKeep},
      {R"(["cancelled","refund",null])", CancellationDisposition::kRefund},
  };
  for (const auto& c : accepted) {
    auto options = parse_relist_options({{"options", nlohmann::json::parse(c.options)}});
    ASSERT_TRUE(options) << c.options;
    EXPECT_EQ(options->disposition, c.disposition) << c.options;
  }
  // With `disposition` and `expectedVersion` both left out, `kind` alone is enough.
  auto cancelled = parse_relist_options({{"options", {{"kind", "cancelled"}}}});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->kind.is_cancelled());

  // `kind` has no default, and the match on a disposition is case-sensitive. In the array form all
  // three values must be present, so `["cancelled","keep"]` is refused although the same data as
  // an object would pass.
  for (const char* bad : {R"({"kind":"cancelled","disposition":"Keep"})", R"({"disposition":"keep"})",
                          R"({"kind":1})", R"(["cancelled","keep"])", R"({"kind":"cancelled","disposition":0})",
                          "null"}) {
    // A new capture for each text keeps the count below at exactly one warning per refusal.
    LogCapture log;
    auto options = parse_relist_options({{"options", nlohmann::json::parse(bad)}});
    ASSERT_FALSE(options) << bad;
    EXPECT_EQ(options.error().code, "VALIDATION_ERROR");
    // The caller gets one fixed message that names the field, whatever the cause. The specific
    // reason goes to the log.
    EXPECT_EQ(options.error().message, "بيانات الطلب غير صالحة: الخيارات") << bad;
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn);
  }
  LogCapture log;
  EXPECT_FALSE(parse_relist_options({{"options", {{"kind", "cancelled"}, {"disposition", "Keep"}}}}));
  EXPECT_TRUE(log.contains("invalid request field options: حدد مصير السعي المقبوض.")) << log.lines()[0].message;
  // A payload without the `options` key is refused too, not treated as empty options.
  EXPECT_FALSE(parse_relist_options(nlohmann::json::object()));
}

// Decoding does not judge the values: an empty base or start and months of -1 all pass, and only
// types and required fields lead to a refusal.
TEST(DealPayloads, CommissionInputForms) {
  auto input = [](const char* text) { return parse_commission_input({{"input", nlohmann::json::parse(text)}}); };
  auto object = input(
      R"({"mode":"rate","value":"2.5","base":"","months":-1,"start":"","reason":"r","collection":null,"extra":1})");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->mode.is_rate());
  EXPECT_EQ(object->months, -1);
  EXPECT_EQ(object->expected_version, std::nullopt);

  auto ten = input(R"(["amount","100","","1","2024-01-01","r","full","100",true,3])");
  EXPECT_FALSE(ten);  // months given as a text
  // Ten values reach as far as the expected version, and two optional ones may follow. Nine are
  // too few even though the object form may omit the expected version, and thirteen are too many.
  auto ten_values = input(R"(["amount","100","",1,"2024-01-01","r","full","100",true,3])");
  ASSERT_TRUE(ten_values);
  EXPECT_FALSE(ten_values->mode.is_rate());
  EXPECT_EQ(ten_values->no_commission, std::nullopt);
  EXPECT_EQ(ten_values->paid_on, std::nullopt);
  EXPECT_EQ(ten_values->expected_version, 3);

  // A payload text that repeats a key keeps its last value.
  auto repeated = input(R"({"mode":"rate","mode":"amount","value":"1","base":"","months":1,"start":"","reason":"r"})");
  ASSERT_TRUE(repeated);
  // The JSON library has already merged the two `mode` keys when the text was parsed, so the
  // decoder sees one. A deal's text is read differently and refuses a repeated key.
  EXPECT_EQ(repeated->mode.text, "amount");

  // In turn: `months` missing, `months` as `12.0`, a boolean given as text, an array of nine
  // values and one of thirteen. All end in the same message for the `input` field.
  for (const char* bad : {R"({"mode":"rate","value":"1","base":"","start":"","reason":"r"})",
                          R"({"mode":"rate","value":"1","base":"","months":12.0,"start":"","reason":"r"})",
                          R"({"mode":"rate","value":"1","base":"","months":1,"start":"","reason":"r","acknowledgeSettlement":"true"})",
                          R"(["amount","100","",1,"2024-01-01","r","full","100",true])",
                          R"(["amount","100","",1,"2024-01-01","r","full","100",true,3,null,null,null])"}) {
    auto r = input(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "بيانات الطلب غير صالحة: البيانات");
  }
}

}  // namespace
}  // namespace quarn
