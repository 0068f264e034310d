/*
 * Exercises the decoding of JSON request payloads layer by layer, from single values up to what a
 * caller and the log see. Converters turn one JSON value into a typed result or a DecodeError, and
 * the record reader applies them to each declared entry of an object or array. The field readers
 * sit on top: they pick one key from a payload, run a converter, and turn a failure into an Arabic
 * message for the caller plus one warning in the log. Most checks compare the kind of failure
 * through kind_of, and the later ones capture the log to show that input values stay out of it.
 */
#include "payload.h"

#include <gtest/gtest.h>

#include <array>

#include "logging.h"

namespace quarn {
namespace {

using nlohmann::json;

// The start of an error's description: which kind of failure it was.
std::string kind_of(const DecodeError& e) {
  // Matches by prefix, because the rest of a message varies with the input and the expected type.
  // A message that fits none of the kinds comes back whole behind a "?", so a failed comparison
  // prints the full text.
  for (const char* kind : {"invalid type", "invalid value", "unknown variant", "missing field", "unknown field",
                           "invalid length"})
    if (e.message.rfind(kind, 0) == 0) return kind;
  return "?" + e.message;
}

// Reduces a result to "ok" or its failure kind, so a table row can state the outcome as one
// string. The test is whether a value is present, not what it is: a decoded false still counts as
// "ok".
template <class T>
std::string kind_of(const Decoded<T>& r) {
  return r ? "ok" : kind_of(r.error());
}

// Separates two refusals: a value stored as an integer but outside the target's range is an
// "invalid value", while anything not stored as an integer is an "invalid type". The parser keeps
// integers up to 18446744073709551615 exact, so 9223372036854775808 fails i64 by range, yet
// 18446744073709551616 has already become a float and fails all three by type. For the same reason
// 3.0 and 1e3 are refused although they are whole numbers.
TEST(PayloadKinds, IntegersTakeOnlyIntegerLiterals) {
  struct Case {
    const char* text;
    const char* i64;
    const char* u64;
    const char* u32;
  } cases[] = {
      {"3", "ok", "ok", "ok"},
      {"-5", "ok", "invalid value", "invalid value"},
      {"0", "ok", "ok", "ok"},
      {"9223372036854775807", "ok", "ok", "invalid value"},
      {"9223372036854775808", "invalid value", "ok", "invalid value"},
      {"-9223372036854775808", "ok", "invalid value", "invalid value"},
      {"18446744073709551615", "invalid value", "ok", "invalid value"},
      {"18446744073709551616", "invalid type", "invalid type", "invalid type"},  // beyond: a float
      {"-9223372036854775809", "invalid type", "invalid type", "invalid type"},
      {"4294967295", "ok", "ok", "ok"},
      {"4294967296", "ok", "ok", "invalid value"},
      {"3.0", "invalid type", "invalid type", "invalid type"},
      {"1e3", "invalid type", "invalid type", "invalid type"},
      {"\"3\"", "invalid type", "invalid type", "invalid type"},
      {"true", "invalid type", "invalid type", "invalid type"},
      {"null", "invalid type", "invalid type", "invalid type"},
      {"[3]", "invalid type", "invalid type", "invalid type"},
      {"{}", "invalid type", "invalid type", "invalid type"},
  };
  for (const auto& c : cases) {
    json v = json::parse(c.text);
    EXPECT_EQ(kind_of(value_to_i64(v)), c.i64) << c.text;
    EXPECT_EQ(kind_of(value_to_u64(v)), c.u64) << c.text;
    EXPECT_EQ(kind_of(value_to_u32(v)), c.u32) << c.text;
  }
  // The table compares outcomes alone, so the decoded numbers are checked here, mainly at the ends
  // of each range where a wrong cast would wrap.
  EXPECT_EQ(*value_to_i64(json::parse("-5")), -5);
  EXPECT_EQ(*value_to_i64(json::parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*value_to_i64(json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(*value_to_u64(json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*value_to_u32(json::parse("4294967295")), UINT32_MAX);
  // The optional forms turn null into a success that holds no value. Other bad input still fails
  // as usual, so -1 for an unsigned field is an error and not an empty optional.
  EXPECT_EQ(*value_to_opt_i64(json(nullptr)), std::nullopt);
  EXPECT_EQ(*value_to_opt_i64(json(7)), 7);
  EXPECT_EQ(*value_to_opt_u64(json(nullptr)), std::nullopt);
  EXPECT_EQ(kind_of(value_to_opt_u64(json(-1))), "invalid value");
  // The library stores a parsed 7 as unsigned but a std::int64_t 7 as signed. The converter must
  // therefore accept a signed value that isn't negative, or payloads built in code would be
  // refused.
  EXPECT_EQ(*value_to_u64(json(std::int64_t{7})), 7u) << "a signed value built in code";
}

TEST(PayloadKinds, ScalarsAndNull) {
  // Null is only for the optional kinds.
  EXPECT_EQ(kind_of(value_to_string(json(nullptr))), "invalid type");
  EXPECT_EQ(*value_to_opt_string(json(nullptr)), std::nullopt);
  EXPECT_EQ(*value_to_string(json(" نص ")), " نص ");  // unchanged, not trimmed
  EXPECT_EQ(kind_of(value_to_string(json(5))), "invalid type");
  EXPECT_EQ(kind_of(value_to_opt_string(json(false))), "invalid type");

  EXPECT_EQ(*value_to_bool(json(true)), true);
  // Nothing is coerced to a boolean, neither numbers nor the text "true".
  for (const char* text : {"1", "0", "\"true\"", "null"})
    EXPECT_EQ(kind_of(value_to_bool(json::parse(text))), "invalid type") << text;
  // Null and false must stay apart: the first gives an empty optional, the second an optional
  // holding false.
  EXPECT_EQ(*value_to_opt_bool(json(nullptr)), std::nullopt);
  EXPECT_EQ(*value_to_opt_bool(json(false)), false);

  // Floats take integers too, whether stored signed or unsigned. The largest unsigned value has no
  // exact double, but the expected literal rounds to the same one, so the comparison holds.
  EXPECT_EQ(*value_to_opt_f64(json::parse("2.5")), 2.5);
  EXPECT_EQ(*value_to_opt_f64(json::parse("-1")), -1.0);
  EXPECT_EQ(*value_to_opt_f64(json::parse("3")), 3.0);
  EXPECT_EQ(*value_to_opt_f64(json::parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(*value_to_opt_f64(json(nullptr)), std::nullopt);
  for (const char* text : {"\"3\"", "true", "[]", "{}"})
    EXPECT_EQ(kind_of(value_to_opt_f64(json::parse(text))), "invalid type") << text;
}

// One element of the wrong type fails the whole list or map; no partial result is returned. List
// order is kept as given, and an empty list is a valid value, unlike null.
TEST(PayloadKinds, ListsAndMaps) {
  EXPECT_EQ(kind_of(value_to_text_list(json(nullptr))), "invalid type");  // not an empty list
  EXPECT_EQ(kind_of(value_to_text_list(json::parse(R"(["a", 1])"))), "invalid type");
  EXPECT_TRUE(value_to_text_list(json::array())->empty());
  EXPECT_EQ(*value_to_text_list(json::parse(R"(["b", "a"])")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*value_to_opt_text_list(json(nullptr)), std::nullopt);
  EXPECT_EQ(kind_of(value_to_opt_text_list(json::parse(R"([null])"))), "invalid type");

  // Keys that differ only in case, such as "b" and "B", remain separate entries.
  auto map = value_to_text_map(json::parse(R"({"b": "1", "a": "2", "B": "3"})"));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (TextMap{{"B", "3"}, {"a", "2"}, {"b", "1"}}));
  EXPECT_EQ(kind_of(value_to_text_map(json::parse(R"({"a": 1})"))), "invalid type");
  EXPECT_EQ(kind_of(value_to_text_map(json(nullptr))), "invalid type");
  EXPECT_EQ(kind_of(value_to_text_map(json::array())), "invalid type");
}

// A decoded variant is the position of its name in this array, so reordering the names changes the
// indexes the test expects: "mortgage" must give 3.
constexpr std::array<std::string_view, 4> kTypes{"sale", "rent", "swap", "mortgage"};

// A variant may be written as its name or as an object with that name as its single key and null
// as its value. Names match exactly, without trimming or case folding. An object with no key or
// two keys is an "invalid value", since it doesn't single out one variant.
TEST(PayloadKinds, EnumerationTextOrOneKeyObject) {
  struct Case {
    const char* text;
    const char* kind;
    std::size_t index;
  } cases[] = {
      {R"("sale")", "ok", 0},
      {R"("mortgage")", "ok", 3},
      {R"({"rent": null})", "ok", 1},
      {R"({"sale": 1})", "invalid type", 0},
      {R"({})", "invalid value", 0},
      {R"({"sale": null, "rent": null})", "invalid value", 0},
      {R"("Sale")", "unknown variant", 0},
      {R"(" sale")", "unknown variant", 0},
      {R"("")", "unknown variant", 0},
      {R"({"Sale": null})", "unknown variant", 0},
      {R"({"lease": 1})", "unknown variant", 0},  // the key is looked up first
      {R"(null)", "invalid type", 0},
      {R"(0)", "invalid type", 0},
      {R"(["sale"])", "invalid type", 0},
  };
  for (const auto& c : cases) {
    auto r = value_to_variant(json::parse(c.text), kTypes, "TransactionType");
    EXPECT_EQ(kind_of(r), c.kind) << c.text;
    // The index means something only on success; the 0 in the failing rows is filler.
    if (r) {
      EXPECT_EQ(*r, c.index) << c.text;
    }
  }
}

// A record of each presence: required `a` (integer), optional `b` (text), defaulted `c` (list).
struct Sample {
  std::int64_t a = 0;
  std::optional<std::string> b;
  // The default is deliberately not empty, so a test can tell a field that was left out from one
  // given as an empty list.
  std::vector<std::string> c{"default"};
};

// The order matters twice: a field's position here is the index handed to the switch in
// read_sample, and also its place in the array form. A change here needs the same change in that
// switch.
constexpr PayloadField kSampleFields[] = {
    {"a", FieldPresence::kRequired}, {"b", FieldPresence::kOptional}, {"c", FieldPresence::kDefaulted}};

// Reads a Sample through the record reader. Fields are written straight into a local as they are
// decoded, so a failure halfway leaves it partly filled; it is then dropped and the caller
// receives just the error.
Decoded<Sample> read_sample(const json& v, bool refuse_undeclared = false) {
  Sample s;
  // The text "struct Sample" ends up in error messages, as the array length check below shows. The
  // callback gets a field's index and its raw value, and its own error becomes the result of the
  // whole read.
  auto r = read_payload_record(v, {"struct Sample", kSampleFields, refuse_undeclared},
                               [&](std::size_t i, const json& value) -> Decoded<void> {
                                 switch (i) {
                                   case 0: return store_field(s.a, value_to_i64(value));
                                   case 1: return store_field(s.b, value_to_opt_string(value));
                                   // Covers index 2, the last one kSampleFields can produce.
                                   default: return store_field(s.c, value_to_text_list(value));
                                 }
                               });
  if (!r) return tl::unexpected<DecodeError>(r.error());
  return s;
}

TEST(PayloadRecord, ObjectForm) {
  // The undeclared "zz" is skipped whatever it holds, here nested data with a number too large for
  // any integer type.
  auto full = read_sample(json::parse(R"({"c": ["x"], "b": "t", "a": 4, "zz": {"deep": [123456789012345678901234567890, null]}})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->a, 4);
  EXPECT_EQ(full->b, "t");
  EXPECT_EQ(full->c, std::vector<std::string>{"x"});

  // Only the required field is given, so `b` stays empty and `c` keeps the value set by its
  // initializer.
  auto least = read_sample(json::parse(R"({"a": 1})"));
  ASSERT_TRUE(least);
  EXPECT_EQ(least->b, std::nullopt);
  EXPECT_EQ(least->c, std::vector<std::string>{"default"});

  // A key repeated in the text keeps its last value.
  EXPECT_EQ(read_sample(json::parse(R"({"a": 1, "a": 9})"))->a, 9);
  // Null is not absence: a defaulted list refuses it.
  EXPECT_EQ(kind_of(read_sample(json::parse(R"({"a": 1, "c": null})"))), "invalid type");
  EXPECT_EQ(read_sample(json::parse(R"({"b": "x"})")).error().message, "missing field `a`");
  // Keys match exactly.
  EXPECT_EQ(kind_of(read_sample(json::parse(R"({"A": 1})"))), "missing field");
  // Two failing entries: the first in byte order decides ("b" before "c").
  auto both = read_sample(json::parse(R"({"c": 5, "b": 5, "a": 1})"));
  ASSERT_FALSE(both);
  // Both entries are a wrong type, so the kind can't tell them apart. The expected type can: "a
  // string" belongs to `b`, while `c` wants a list. The parser's object is sorted by key, which is
  // why "b" is met first although "c" comes first in the text.
  EXPECT_NE(both.error().message.find("a string"), std::string::npos) << both.error().message;
  // Any other kind, null included, is a wrong type for the record.
  for (const char* text : {"null", "3", "\"a\"", "true"})
    EXPECT_EQ(kind_of(read_sample(json::parse(text))), "invalid type") << text;
}

TEST(PayloadRecord, RefusingUndeclaredKeys) {
  auto r = read_sample(json::parse(R"({"a": 1, "limit": 5})"), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r), "unknown field");
  // "B" sorts before "a": the undeclared key is met first.
  EXPECT_EQ(kind_of(read_sample(json::parse(R"({"a": "x", "B": 1})"), true)), "unknown field");
  // The reverse case: "a" sorts before "d", so the bad value is reported before the undeclared key
  // is reached.
  EXPECT_EQ(kind_of(read_sample(json::parse(R"({"a": "x", "d": 1})"), true)), "invalid type");
}

// In the array form elements are matched to fields by position. Just the trailing defaulted field
// may be left off, so two or three elements are accepted.
TEST(PayloadRecord, ArrayForm) {
  auto full = read_sample(json::parse(R"([4, null, ["x"]])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->a, 4);
  EXPECT_EQ(full->b, std::nullopt);  // a null element is a null value
  EXPECT_EQ(full->c, std::vector<std::string>{"x"});

  auto short_ok = read_sample(json::parse(R"([4, "t"])"));
  ASSERT_TRUE(short_ok);
  EXPECT_EQ(short_ok->c, std::vector<std::string>{"default"});

  // An optional field without a default may not be left off; nor may one too many be given.
  for (const char* text : {"[4]", "[]", R"([4, "t", [], 1])"})
    EXPECT_EQ(kind_of(read_sample(json::parse(text))), "invalid length") << text;
  // The message names the full count of 3, even though two elements would have been enough.
  EXPECT_EQ(read_sample(json::parse("[4]")).error().message,
            "invalid length 1, expected struct Sample with 3 elements");
  // The length is acceptable here, so the failure comes from null in the required first place.
  EXPECT_EQ(kind_of(read_sample(json::parse(R"([null, "t"])"))), "invalid type");
}

// A refusal speaks to two audiences: the caller gets a fixed sentence with the field's label, and
// the log gets the raw key with the decoder's description. An absent key is decoded as null, hence
// "invalid type: null" and not the record reader's "missing field".
TEST(PayloadField, RefusalCarriesTheLabelAndLogsTheKey) {
  LogCapture log;
  auto missing = decode_payload_field(json::object(), "expectedVersion");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(missing.error().message, "بيانات الطلب غير صالحة: رقم النسخة");
  EXPECT_TRUE(missing.error().field_errors.empty());
  EXPECT_FALSE(missing.error().retry_after);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn);
  EXPECT_EQ(log.lines()[0].message, "invalid request field expectedVersion: invalid type: null, expected i64");

  struct Case {
    const char* payload;
    const char* key;
    const char* label;
  } refused[] = {
      {R"({"expectedVersion": 3.0})", "expectedVersion", "رقم النسخة"},
      {R"({"expectedVersion": "3"})", "expectedVersion", "رقم النسخة"},
      {R"({"expectedVersion": 9223372036854775808})", "expectedVersion", "رقم النسخة"},
      {R"(null)", "id", "المعرّف"},
      {R"([1, 2])", "limit", "العدد"},
      {R"({"propertyId": "x"})", "propertyId", "غير محدد"},
  };
  // A payload that is null or an array is refused like an object without the key. A key outside
  // the label table still produces a message, with the generic label.
  for (const auto& c : refused) {
    auto r = decode_payload_field(json::parse(c.payload), c.key);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error().message, std::string("بيانات الطلب غير صالحة: ") + c.label) << c.payload;
  }

  // Without a third argument the field is read as i64; passing a converter changes both the
  // accepted range and the result type.
  EXPECT_EQ(*decode_payload_field(json::parse(R"({"expectedVersion": 3})"), "expectedVersion"), 3);
  EXPECT_EQ(*decode_payload_field(json::parse(R"({"expectedVersion": -9223372036854775808})"), "expectedVersion"),
            INT64_MIN);
  EXPECT_EQ(*decode_payload_field(json::parse(R"({"days": 7, "days": 9})"), "days", value_to_u64), 9u);
  EXPECT_FALSE(decode_payload_field(json::parse(R"({"days": -1})"), "days", value_to_u64));
  EXPECT_FALSE(decode_payload_field(json::parse(R"({"minutes": 4294967296})"), "minutes", value_to_u32));

  // A required text on a payload that is no object names its key.
  auto id = read_payload_string(json::array(), "id");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "بيانات الطلب غير صالحة: المعرّف");
  EXPECT_EQ(*read_payload_string(json::parse(R"({"id": "abc"})"), "id"), "abc");
}

// An absent key, a null value and a payload that is no object all count as "not given" and leave
// no trace in the log. A value that is present but of the wrong type or range is still refused and
// logged.
TEST(PayloadField, OptionalIntegerNullIsNoneAndSilent) {
  LogCapture log;
  for (const char* payload : {R"({})", R"({"limit": null})", "null", "[5]"})
    EXPECT_EQ(*payload_opt_integer(json::parse(payload), "limit"), std::nullopt) << payload;
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(*payload_opt_integer(json::parse(R"({"limit": 25})"), "limit"), 25);
  EXPECT_EQ(*payload_opt_integer(json::parse(R"({"days": 3})"), "days", value_to_u64), 3u);

  auto text = payload_opt_integer(json::parse(R"({"limit": "25"})"), "limit");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "بيانات الطلب غير صالحة: العدد");
  EXPECT_EQ(log.lines().size(), 1u);
  auto minutes = payload_opt_integer(json::parse(R"({"minutes": -1})"), "minutes", value_to_u32);
  ASSERT_FALSE(minutes);
  EXPECT_EQ(minutes.error().message, "بيانات الطلب غير صالحة: غير محدد");
}

TEST(PayloadField, SecretKeysLogOnlyTheCategory) {
  // These keys hide the whole description, not just its quoted parts. The set is separate from the
  // label table: "pin" and "currentPassword" are here but have no label of their own.
  for (const char* key : {"password", "current", "next", "code", "currentPassword", "pin"}) {
    // A fresh capture for each key, so the count of one line applies to that key alone.
    LogCapture log;
    json payload = {{key, 771234567}};
    EXPECT_FALSE(read_payload_string(payload, key));
    ASSERT_EQ(log.lines().size(), 1u) << key;
    EXPECT_EQ(log.lines()[0].message, std::string("invalid request field ") + key + ": Data");
  }
  // Decoding a parsed value yields the Data category, so the other categories are checked by
  // building the error by hand. The description "x" must not appear in the result.
  EXPECT_EQ(describe_payload_error("pin", {DecodeCategory::kSyntax, "x"}), "invalid request field pin: Syntax");
  EXPECT_EQ(describe_payload_error("code", {DecodeCategory::kEof, "x"}), "invalid request field code: Eof");
  EXPECT_EQ(describe_payload_error("next", {DecodeCategory::kIo, "x"}), "invalid request field next: Io");
}

// Text between quotes may come from the input, so each span is replaced by "…". A span ends only
// at the quote character that opened it. One that never closes loses everything to the end,
// keeping just its opening quote: `c "open` becomes `c "`.
TEST(PayloadField, DescriptionsLoseTheQuotedSpans) {
  struct Case {
    const char* description;
    const char* detail;
  } cases[] = {
      {"a \"secret\" b `x` c \"open", "a \"…\" b `…` c \""},
      {"empty \"\" span", "empty \"…\" span"},
      {"mixed \"a`b\" after", "mixed \"…\" after"},  // the other quote is dropped inside a span
      {"`key` then `another`", "`…` then `…`"},
      {"no quotes at all", "no quotes at all"},
      {"\"", "\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_payload_error("name", {DecodeCategory::kData, c.description}),
              std::string("invalid request field name: ") + c.detail);

  // The limit is 200 characters, not bytes. This letter takes two bytes in UTF-8, so 500 bytes are
  // cut to 400, and a cut never splits a character.
  std::string arabic;
  for (int i = 0; i < 250; ++i) arabic += "ب";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "ب";
  EXPECT_EQ(describe_payload_error("note", {DecodeCategory::kData, arabic}), "invalid request field note: " + cut);
}

TEST(PayloadField, LoggedDescriptionsKeepInputOut) {
  // Values and keys from the input, even ones holding quote characters, never reach the log.
  LogCapture log;
  EXPECT_FALSE(read_payload_string(json::parse(R"({"phone": 7712345678})"), "phone"));
  // The value holds both quote characters. Copied as is, its inner double quote would end the span
  // early and leave the digits after it in the log.
  EXPECT_FALSE(decode_payload_field(json::parse(R"({"limit": "07\"71234`5678"})"), "limit"));
  EXPECT_FALSE(decode_payload_field(json::parse(R"({"limit": 77123.5})"), "limit"));
  EXPECT_FALSE(decode_payload_field(json::parse(R"({"limit": 18446744073709551615})"), "limit"));
  // Here the key itself is the input, since the error for an undeclared key concerns its name. The
  // record reader doesn't log; refuse_payload_field writes the line.
  auto sample = read_sample(json::parse(R"({"a": 1, "أحمد\"0771`234": 1})"), true);
  ASSERT_FALSE(sample);
  refuse_payload_field("input", sample.error());
  // Four field reads and one explicit refusal, one line each.
  ASSERT_EQ(log.lines().size(), 5u);
  for (const auto& line : log.lines()) {
    for (const char* secret : {"7712", "1234", "5678", "أحمد", "77123", "1844"})
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
  }
  // Numbers are quoted with backticks and strings with double quotes, so both are blanked while
  // the type names stay readable.
  EXPECT_EQ(log.lines()[0].message, "invalid request field phone: invalid type: integer `…`, expected a string");
  EXPECT_EQ(log.lines()[1].message, "invalid request field limit: invalid type: string \"…\", expected i64");
}

// Keys are looked up exactly: "ID" and "id " fall to the generic label, as does the empty key.
// Labels aren't unique, since "code" and "password" share one, so a label can't be mapped back to
// its key.
TEST(PayloadFieldLabel, TheWholeTable) {
  struct Case {
    const char* key;
    const char* label;
  } cases[] = {
      {"id", "المعرّف"},         {"code", "الرمز"},          {"password", "الرمز"},
      {"current", "الرمز الحالي"}, {"next", "الرمز الجديد"},   {"expectedVersion", "رقم النسخة"},
      {"operationId", "رقم العملية"}, {"input", "البيانات"},     {"options", "الخيارات"},
      {"client", "الزبون"},        {"clientId", "الطلب"},       {"receiptId", "رقم الدفعة"},
      {"amount", "المبلغ"},        {"reason", "السبب"},         {"date", "التاريخ"},
      {"days", "المدة"},           {"note", "الملاحظة"},        {"search", "نص البحث"},
      {"limit", "العدد"},          {"scope", "الصلاحية"},       {"path", "المسار"},
      {"office", "بيانات المكتب"}, {"name", "الاسم"},           {"phone", "رقم الهاتف"},
      {"address", "العنوان"},      {"role", "نوع الاستخدام"},   {"mime", "نوع الملف"},
      {"offset", "موضع الجزء"},    {"data", "المحتوى"},
      // Outside the table.
      {"query", "غير محدد"},       {"minutes", "غير محدد"},     {"pin", "غير محدد"},
      {"version", "غير محدد"},     {"propertyId", "غير محدد"},  {"currentPassword", "غير محدد"},
      {"ID", "غير محدد"},          {"id ", "غير محدد"},          {"", "غير محدد"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_field_label(c.key), c.label) << c.key;
}

}  // namespace
}  // namespace quarn
