/*
 * Turns the JSON sent for the clients and finance lists into typed queries, and checks what is
 * filled in, passed through or refused. The from_value functions read the query itself and fail
 * with a technical message. The parse functions take the payload's query member, call for the same
 * reading, and turn a failure into a general VALIDATION_ERROR while the detail goes to the log.
 * The client query may be an object or a positional array with every part optional; the finance
 * query must be an object with four required keys.
 */
#include "queries.h"

#include <gtest/gtest.h>

#include "logging.h"

namespace quarn {
namespace {

using nlohmann::json;

// An array is read by position as search, state, page, size, matches, and missing trailing items
// take their defaults: ["s", "ended"] gives page 1, size 10 and no matches.
TEST(ClientsQuery, ReadsDeclaredKeysAndDefaults) {
  auto full = clients_query_from_value(
      json::parse(R"({"search": "x", "state": "active", "page": 1, "size": 10, "matches": true})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ClientsQuery{"x", "active", 1, 10, true}));

  const ClientsQuery defaults{"", "all", 1, 10, false};
  EXPECT_EQ(*clients_query_from_value(json::object()), defaults);
  EXPECT_EQ(*clients_query_from_value(json::array()), defaults);
  EXPECT_EQ(*clients_query_from_value(json::parse(R"(["s", "ended"])")), (ClientsQuery{"s", "ended", 1, 10, false}));
  EXPECT_EQ(*clients_query_from_value(json::parse(R"(["s", "all", 2, 20, true])")),
            (ClientsQuery{"s", "all", 2, 20, true}));

  // Zero and negative pages reach the page, which clamps them.
  EXPECT_EQ(clients_query_from_value(json::parse(R"({"page": 0})"))->page, 0);
  // Page is signed here, so -3 survives. The finance query refuses a negative page.
  EXPECT_EQ(clients_query_from_value(json::parse(R"({"page": -3})"))->page, -3);
}

// A default replaces an absent key, not a null one, and no type is converted: 2.0 is no integer
// and 1 is no boolean. An array with a sixth item is refused, not cut short.
TEST(ClientsQuery, Refusals) {
  const char* refused[] = {
      R"({"search": "x", "limit": 5})",  // undeclared, although search is fine
      R"({"Page": 2})",                  // keys are case-sensitive
      R"({"page": "2"})",
      R"({"page": 2.0})",
      R"({"page": null})",
      R"({"matches": 1})",
      R"({"matches": "true"})",
      R"({"state": null})",
      R"(["s", "all", 1, 10, false, 1])",
      R"(null)",
      R"("query")",
      R"(3)",
      R"(true)",
  };
  for (const char* text : refused) EXPECT_FALSE(clients_query_from_value(json::parse(text))) << text;
}

TEST(ClientsQuery, PayloadRefusalNamesNoLabel) {
  for (const char* payload : {R"({"query": {"search": "x", "limit": 5}})", R"({"query": {"Page": 2}})", R"({})",
                              R"({"query": null})", R"([])"}) {
    // A new capture for each payload makes the count of one log line hold per refusal.
    LogCapture log;
    auto q = parse_clients_query(json::parse(payload));
    ASSERT_FALSE(q) << payload;
    EXPECT_EQ(q.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(q.error().message, "بيانات الطلب غير صالحة: غير محدد");
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix; what follows the colon differs from payload to
    // payload.
    EXPECT_EQ(log.lines()[0].message.rfind("invalid request field query: ", 0), 0u) << log.lines()[0].message;
  }
  EXPECT_EQ(parse_clients_query(json::parse(R"({"query": {"search": "أحمد"}})"))->search, "أحمد");
}

// Holds all ten declared keys, so the refusal test can change one key and know that nothing else
// is at fault.
const char* kFinanceFull =
    R"({"search": "s", "due": "late", "type": "rent", "page": 2, "size": 20, "today": "2026-01-05",
        "period": "2026-01", "chart": "months", "year": "2026", "focusProperty": "p-1"})";

TEST(FinanceQuery, ReadsAllTenKeys) {
  auto q = finance_query_from_value(json::parse(kFinanceFull));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (FinanceQuery{"s", "late", "rent", 2, 20, "2026-01-05", "2026-01", ChartUnit::kMonths, "2026", "p-1"}));

  // The four required keys plus a null focusProperty, which reads as no value. Search, due and
  // type default to empty text, page to 1 and size to 10. Today is taken as plain text: "x"
  // passes.
  auto least = finance_query_from_value(
      json::parse(R"({"today": "x", "period": "2026", "chart": "years", "year": "2026", "focusProperty": null})"));
  ASSERT_TRUE(least);
  EXPECT_EQ(*least, (FinanceQuery{"", "", "", 1, 10, "x", "2026", ChartUnit::kYears, "2026", std::nullopt}));

  // Zero and the largest unsigned values pass; the page clamps them.
  auto edges = finance_query_from_value(json::parse(
      R"({"page": 0, "size": 18446744073709551615, "today": "", "period": "", "chart": "months", "year": ""})"));
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->page, 0u);
  // This is 2^64 - 1, the top of the unsigned 64-bit range. One more is refused in the next test,
  // since it no longer fits an integer.
  EXPECT_EQ(edges->size, 18446744073709551615u);
}

TEST(FinanceQuery, RequiredKeysAndRefusals) {
  // The missing-key error names the first absent required key in declared order.
  auto no_today_year = finance_query_from_value(json::parse(R"({"period": "2026", "chart": "months"})"));
  ASSERT_FALSE(no_today_year);
  EXPECT_EQ(no_today_year.error().message, "missing field `today`");
  auto no_chart = finance_query_from_value(json::parse(R"({"today": "t", "period": "2026", "year": "2026"})"));
  ASSERT_FALSE(no_chart);
  EXPECT_EQ(no_chart.error().message, "missing field `chart`");

  // Each change of one key of a complete query is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"year2", "1"},          {"Chart", R"("months")"},   {"limit", "5"},
      {"chart", R"("Months")"}, {"chart", R"("")"},         {"chart", R"("month")"},
      {"chart", "null"},       {"chart", R"({"years": null})"}, {"chart", "1"},
      {"page", "-1"},          {"page", "1.5"},            {"page", R"("2")"},
      {"page", "null"},        {"size", "-3"},             {"size", "18446744073709551616"},
      {"search", "null"},      {"due", "1"},               {"type", "[]"},
      {"year", "2026"},        {"today", "20260105"},      {"period", "null"},
      {"focusProperty", "7"},
  };
  // The query is parsed afresh for each case, so faults do not pile up. The assignment overwrites
  // a declared key or adds an undeclared one such as year2.
  for (const auto& [key, value] : refused) {
    json q = json::parse(kFinanceFull);
    q[key] = json::parse(value);
    EXPECT_FALSE(finance_query_from_value(q)) << key << " = " << value;
  }

  // Only the object form is read.
  for (const char* other : {R"(["", "", "", 1, 10, "t", "2026", "years", "2026"])", "null", "true", "3",
                            R"("query")", "[]"})
    EXPECT_FALSE(finance_query_from_value(json::parse(other))) << other;

  // One undeclared key and one mistyped declared key: the first in byte order decides.
  auto undeclared_first = finance_query_from_value(json::parse(
      R"({"Zeta": 1, "page": "x", "today": "t", "period": "2026", "chart": "months", "year": "2026"})"));
  // The JSON object keeps its keys sorted by byte: "Zeta" comes before "page" because capitals
  // sort below small letters, so the unknown key is met first.
  ASSERT_FALSE(undeclared_first);
  EXPECT_EQ(undeclared_first.error().message.rfind("unknown field", 0), 0u);
  // With a small z the order turns round: "page" precedes "zeta", and the wrong type is reported
  // instead.
  auto mistyped_first = finance_query_from_value(json::parse(
      R"({"zeta": 1, "page": "x", "today": "t", "period": "2026", "chart": "months", "year": "2026"})"));
  ASSERT_FALSE(mistyped_first);
  EXPECT_EQ(mistyped_first.error().message.rfind("invalid type", 0), 0u);
}

TEST(FinanceQuery, PayloadRefusal) {
  LogCapture log;
  auto q = parse_finance_query(json::parse(R"({"query": {"period": "2026", "chart": "months"}})"));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message, "بيانات الطلب غير صالحة: غير محدد");
  // The log shows an ellipsis where the reader's own message names the missing key.
  EXPECT_TRUE(log.contains("invalid request field query: missing field `…`"));
  EXPECT_TRUE(parse_finance_query(json{{"query", json::parse(kFinanceFull)}}));
}

}  // namespace
}  // namespace quarn
