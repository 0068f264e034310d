/*
 * Checks how a client request is read from stored JSON text, from its array form and from a parsed
 * payload, and how it is written back. The text tests start from one stored request, swap a
 * fragment of it, and compare the decoded record, the error category or the exact output. One
 * reading keeps the criteria as ordered pairs and the other as a sorted map, so both are run on
 * the same text. A writer test then reads its own output back, which ties the two directions
 * together.
 */
#include "client_record.h"

#include <gtest/gtest.h>

#include "logging.h"

namespace quarn {
namespace {

using nlohmann::json;

// A stored request whose criteria text holds b, 10, a, 2 and b again, in that order.
const char* kStored =
    R"({"id":"c-1","name":"سارة","phone":"07701234567","type":"rent","propertyType":"apartment",)"
    R"("period":"yearly","min":"","max":"12000000","maxArea":"150",)"
    R"("criteria":{"b":"1","10":"x","a":"2","2":"y","b":"3"},"active":true})";

// The stored reading puts index keys first in numeric order, 2 before 10, then the other keys by
// first appearance. The repeated b keeps its place ahead of a but takes its last value, 3. The map
// sorts keys as text, which puts "10" before "2".
TEST(ClientRecord, CriteriaOrderOfBothReadings) {
  auto stored = parse_stored_client(kStored);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->criteria, (CriteriaPairs{{"2", "y"}, {"10", "x"}, {"b", "3"}, {"a", "2"}}));

  auto client = parse_client(kStored);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(client->criteria, (TextMap{{"10", "x"}, {"2", "y"}, {"a", "2"}, {"b", "3"}}));
  // The writer follows the map's order, so a read and a write reorder the criteria and drop the
  // first b.
  EXPECT_EQ(write_client_json(*client),
            R"({"id":"c-1","name":"سارة","phone":"07701234567","type":"rent","propertyType":"apartment",)"
            R"("period":"yearly","min":"","max":"12000000","maxArea":"150",)"
            R"("criteria":{"10":"x","2":"y","a":"2","b":"3"},"active":true})");
}

// An index key is a plain decimal from 0 to 4294967294, the range of JavaScript array indices. A
// leading zero, sign or space and an Arabic digit are refused, and so is 4294967295, one past the
// end.
TEST(ClientRecord, IndexKeys) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> index;
  } cases[] = {
      {"0", 0u},          {"4294967294", 4294967294u}, {"10", 10u},       {"01", std::nullopt},
      {"-1", std::nullopt}, {"1.5", std::nullopt},     {" 1", std::nullopt}, {"4294967295", std::nullopt},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+1", std::nullopt}, {"١", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_index_key(c.key), c.index) << c.key;

  // Keys that are no index stay in insertion order behind those that are.
  JsonReader in(R"({"01":"a","4294967295":"b","0":"c","-1":"d","4294967294":"e"," 1":"f","1.5":"g"})");
  // "0" and "4294967294" move to the front although they stand third and fifth in the text.
  auto pairs = deserialize_text_object(in);
  ASSERT_TRUE(pairs);
  std::vector<std::string> order;
  for (const auto& p : *pairs) order.push_back(p.first);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "4294967294", "01", "4294967295", "-1", " 1", "1.5"}));
}

// Replaces the first occurrence of from, which must be present: otherwise find returns npos and
// replace throws std::out_of_range, so a case cannot pass on unchanged text.
std::string with(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  out.replace(out.find(from), from.size(), to);
  return out;
}

TEST(ClientRecord, StoredTextRules) {
  // An extra key reads and is lost on the next write; notes null reads as absent.
  auto extra = parse_client(with(kStored, R"("active":true)", R"("active":false,"later":{"x":[1]},"notes":null)"));
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_FALSE(extra->active);
  EXPECT_EQ(extra->notes, std::nullopt);
  EXPECT_EQ(write_client_json(*extra).find("later"), std::string::npos);
  EXPECT_EQ(write_client_json(*extra).find("notes"), std::string::npos);

  // An empty criteria object is valid and is written as {}, while a request with no criteria key
  // is refused below.
  auto empty_criteria = parse_client(with(kStored, R"({"b":"1","10":"x","a":"2","2":"y","b":"3"})", "{}"));
  ASSERT_TRUE(empty_criteria);
  EXPECT_TRUE(empty_criteria->criteria.empty());
  EXPECT_NE(write_client_json(*empty_criteria).find(R"("criteria":{},"active")"), std::string::npos);

  // kData stands for readable JSON with the wrong content, including a repeated id and a bare
  // string. kSyntax is text after a complete value, and kEof a text cut short: the first 40 bytes
  // end inside the phone string.
  struct Case {
    std::string text;
    DecodeCategory category;
  } refused[] = {
      {with(kStored, R"("criteria":{"b":"1","10":"x","a":"2","2":"y","b":"3"},)", ""), DecodeCategory::kData},
      {with(kStored, R"("b":"1")", R"("b":1)"), DecodeCategory::kData},
      {with(kStored, R"("max":"12000000")", R"("max":12000000)"), DecodeCategory::kData},
      {with(kStored, R"("id":"c-1")", R"("id":"c-1","id":"c-2")"), DecodeCategory::kData},
      {with(kStored, R"("type":"rent")", R"("type":"lease")"), DecodeCategory::kData},
      {std::string(kStored) + " {}", DecodeCategory::kSyntax},
      {std::string(kStored).substr(0, 40), DecodeCategory::kEof},
      {"\"client\"", DecodeCategory::kData},
  };
  // Both readers run on each text, so a rule that holds in one and not the other fails here.
  for (const auto& c : refused) {
    auto client = parse_client(c.text);
    ASSERT_FALSE(client) << c.text;
    EXPECT_EQ(client.error().category, c.category) << c.text << " " << client.error().message;
    auto stored = parse_stored_client(c.text);
    ASSERT_FALSE(stored) << c.text;
    EXPECT_EQ(stored.error().category, c.category) << c.text;
  }
}

// The same request as kStored by position, in the writer's field order. The nulls stand for the
// two allowances and, at the end, the notes.
const char* kArray14 =
    R"(["c-1","سارة","07701234567","rent","apartment","yearly","","12000000","150",null,null,)"
    R"({"b":"1","10":"x","a":"2","2":"y","b":"3"},true,null])";

// The length is exact: a missing last element is an error even though null would be accepted
// there. The two faults differ in category, kData when too short and kSyntax when too long.
TEST(ClientRecord, ArrayForm) {
  auto array = parse_client(kArray14);
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, *parse_client(kStored));

  std::string thirteen = with(kArray14, ",true,null]", ",true]");
  EXPECT_EQ(parse_client(thirteen).error().category, DecodeCategory::kData);
  std::string fifteen = with(kArray14, ",true,null]", ",true,null,null]");
  EXPECT_EQ(parse_client(fifteen).error().category, DecodeCategory::kSyntax);
}

// Holds quotes inside the name, criteria given out of order and an empty maxArea, and leaves the
// allowances and notes unset.
Client sample_client() {
  Client c;
  c.id = "c-9";
  c.name = "علي \"أبو حسن\"";
  c.phone = "0770";
  c.type = TransactionType::kMortgage;
  c.property_type = "house";
  c.period = PaymentPeriod::kHalfYearly;
  c.min = "1.000";
  c.max = "2.000";
  c.max_area = "";
  c.criteria = {{"b", "2"}, {"a", "1"}, {"mortgageYears", "10"}};
  c.active = true;
  return c;
}

// The text keeps the record's field order, while the answer value is a nlohmann object, whose keys
// come out sorted.
TEST(ClientRecord, WriterAndAnswerValue) {
  Client c = sample_client();
  EXPECT_EQ(write_client_json(c),
            R"({"id":"c-9","name":"علي \"أبو حسن\"","phone":"0770","type":"mortgage","propertyType":"house",)"
            R"("period":"half_yearly","min":"1.000","max":"2.000","maxArea":"",)"
            R"("criteria":{"a":"1","b":"2","mortgageYears":"10"},"active":true})");
  EXPECT_EQ(*parse_client(write_client_json(c)), c);

  json value = client_to_value(c);
  // Unset allowances and notes are left out rather than given as null; once all three are set
  // below, the size is 14.
  EXPECT_EQ(value.size(), 11u);
  EXPECT_EQ(value_to_text(value),
            R"({"active":true,"criteria":{"a":"1","b":"2","mortgageYears":"10"},"id":"c-9","max":"2.000",)"
            R"("maxArea":"","min":"1.000","name":"علي \"أبو حسن\"","period":"half_yearly","phone":"0770",)"
            R"("propertyType":"house","type":"mortgage"})");

  // An empty text counts as set and is written, unlike an unset optional.
  c.price_allowance = "500";
  c.area_allowance = "";
  c.notes = "سطر\nثان";
  std::string text = write_client_json(c);
  EXPECT_NE(text.find(R"("maxArea":"","priceAllowance":"500","areaAllowance":"","criteria")"), std::string::npos);
  EXPECT_NE(text.find(R"("active":true,"notes":"سطر\nثان"})"), std::string::npos);
  EXPECT_EQ(*parse_client(text), c);
  EXPECT_EQ(client_to_value(c).size(), 14u);
}

TEST(ClientRecord, PayloadReading) {
  json payload = json::parse(kStored);
  auto read = client_from_value(payload);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->criteria, (TextMap{{"10", "x"}, {"2", "y"}, {"a", "2"}, {"b", "3"}}));

  // An enum may also arrive as an object with the variant as its key and null as its value.
  payload["type"] = {{"sale", nullptr}};
  payload["notes"] = nullptr;
  payload["priceAllowance"] = "5";
  auto forms = client_from_value(payload);
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->type, TransactionType::kSale);
  EXPECT_EQ(forms->notes, std::nullopt);
  EXPECT_EQ(forms->price_allowance, "5");

  EXPECT_EQ(*client_from_value(json::parse(kArray14)), *parse_client(kStored));

  // Nothing is coerced: a number is no amount text and "true" is no boolean. The payload is parsed
  // anew for each case so that faults do not add up.
  for (auto [key, value] : std::vector<std::pair<const char*, json>>{
           {"max", 5}, {"active", "true"}, {"criteria", json{{"a", 1}}}, {"period", "weekly"}, {"name", nullptr}}) {
    json bad = json::parse(kStored);
    bad[key] = value;
    EXPECT_FALSE(client_from_value(bad)) << key;
  }
  json missing = json::parse(kStored);
  missing.erase("phone");
  EXPECT_EQ(client_from_value(missing).error().message, "missing field `phone`");

  // The decode error names the missing key, but the answer gives only the general message and the
  // log shows an ellipsis in its place.
  LogCapture log;
  auto refused = decode_payload_field(json{{"client", missing}}, "client", client_from_value);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "بيانات الطلب غير صالحة: الزبون");
  EXPECT_TRUE(log.contains("invalid request field client: missing field `…`"));
}

// Keys are compared with their case, so "Landmark" is an ordinary matched key and "mortgageyears"
// is not found.
TEST(ClientRecord, CriteriaHelpers) {
  EXPECT_FALSE(is_matched_criteria_key("landmark"));
  EXPECT_FALSE(is_matched_criteria_key("strategicPosition"));
  EXPECT_TRUE(is_matched_criteria_key("district"));
  EXPECT_TRUE(is_matched_criteria_key("Landmark"));
  EXPECT_EQ(find_mortgage_years(sample_client().criteria), "10");
  EXPECT_EQ(find_mortgage_years(TextMap{{"mortgageyears", "3"}}), std::nullopt);
}

TEST(JsonRows, StopAtTheFirstDamagedText) {
  std::vector<std::string> good = {R"( {"b":1,"a":[true,null]} )", "[]", R"("x")"};
  auto rows = parse_json_rows(good);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(value_to_text((*rows)[0]), R"({"a":[true,null],"b":1})");
  EXPECT_EQ((*rows)[2], json("x"));

  std::vector<std::string> damaged = {"{}", R"({"a":)", "{not json"};
  auto eof = parse_json_rows(damaged);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().category, DecodeCategory::kEof);  // the second's error, not the third's

  // The first text holds a second value and the next one is cut short, so kSyntax shows that the
  // first damage answers.
  std::vector<std::string> two_values = {"{} {}", "{"};
  EXPECT_EQ(parse_json_rows(two_values).error().category, DecodeCategory::kSyntax);
  EXPECT_TRUE(parse_json_rows(std::vector<std::string>{})->empty());
}

}  // namespace
}  // namespace quarn
