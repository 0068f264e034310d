// The clients page, the twin lookup and the client list through the command entry,
// over requests saved by client_save and properties written by the row writer.
#include <array>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client_fixture.h"
#include "clients_page.h"
#include "match_index.h"
#include "logging.h"
#include "property_store.h"
#include "session.h"

namespace quarn::testing {
namespace {

using nlohmann::json;

// Refusal text for an amount that cannot be read; the page hands it on as matchError when matching
// meets such an amount.
const std::string kFormatMessage = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";

// Builds properties and requests, asks for pages and can change rows behind the Backend's
// connection. The request cache and the match index live in the Backend between calls, so within a
// test the order of saves, pages and side writes decides what an answer can show.
class ClientsPage : public ClientFixture {
 protected:
  // A listed, available property of 200 m² in الكرادة.
  static StoredProperty property(const std::string& id, TransactionType type, const std::string& price,
                                 std::optional<PaymentPeriod> period = std::nullopt) {
    // Floors, deed type and the other facets not set here stay unset, and the matching cases rely
    // on that to test a wish on an absent value. The price is stored as given, so it may be
    // unreadable or a note.
    StoredProperty p;
    p.id = id;
    p.version = 1;
    p.specifications.property_type = PropertyType::kHouse;
    p.specifications.district = "الكرادة";
    p.specifications.area_sqm = "200";
    p.specifications.bedrooms = 3;
    p.specifications.amenities = {"مصعد", "مولدة"};
    p.offer.transaction_type = type;
    p.offer.asking_price = price;
    p.offer.rent_payment_period = period;
    p.state = ListingState::listed(MarketStatus::kAvailable);
    p.created_at = "2025-03-01T09:00:00.000Z";
    p.updated_at = p.created_at;
    return p;
  }

  // The last argument is true for a row that does not exist yet; a rewrite passes false. The write
  // goes through the Backend's connection, so the change tracking sees it.
  void add(const StoredProperty& p) {
    auto saved = save_property_row(backend().conn, p, true);
    ASSERT_TRUE(saved) << saved.error().message;
  }

  // The period stays monthly as in request(), so max is a monthly budget.
  static json rent_request(const std::string& id, const std::string& max) {
    json r = request(id);
    r["type"] = "rent";
    r["max"] = max;
    return r;
  }

  // Reports a failed call and hands back a null value. EXPECT is used because gtest's ASSERT
  // macros cannot stand in a function that returns a value.
  json page(const json& query) {
    auto answer = call("clients_page", {{"query", query}});
    EXPECT_TRUE(answer) << answer.error().code << " " << answer.error().message;
    return answer ? *answer : json();
  }

  // Keeps the order of the rows, since the tests compare sorting as well as content.
  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const json& r : rows) out.push_back(r.at("id").get<std::string>());
    return out;
  }

  // A second connection to the same file: its writes are not seen by the change
  // tracking of the Backend's connection, so they show what a cache did not re-read.
  Connection side() { return raw_connection(dir_ / "quarn.sqlite"); }
  static void side_exec(Connection& conn, const std::string& sql) {
    auto ok = conn.exec(sql);
    ASSERT_TRUE(ok) << ok.error().message;
  }
  // Deletes through the Backend's connection, so the cached requests and the index learn that
  // their rows are gone.
  void clear() { exec("DELETE FROM clients; DELETE FROM properties;"); }
};

// ---------------------------------------------------------------------------
// Matching

TEST_F(ClientsPage, ARentRequestCountsOnlyAPropertyOfItsOwnPeriod) {
  save_ok(rent_request("r1", "500"));
  // 6000 a year is 500 a month, exactly the budget, so the period alone keeps this property from
  // counting.
  add(property("p1", TransactionType::kRent, "6000", PaymentPeriod::kYearly));
  json answer = page({{"matches", true}});
  EXPECT_EQ(answer["matched"], 0);  // fits the budget, but yearly: only an alternative
  EXPECT_EQ(answer["matchError"], nullptr);
  add(property("p2", TransactionType::kRent, "400", PaymentPeriod::kMonthly));
  answer = page({{"matches", true}});
  EXPECT_EQ(answer["matched"], 1);
}

TEST_F(ClientsPage, AnUnreadableFacetAmountIsTheMatchError) {
  // The minimum on the area makes the matching read the property's area; the price of 50 is well
  // within the budget of 100.
  json r = request("r1");
  r["criteria"] = {{"areaSqmMin", "100"}};
  save_ok(r);
  StoredProperty p = property("p1", TransactionType::kSale, "50");
  p.specifications.area_sqm = "abc";
  add(p);
  json answer = page({{"matches", true}});
  EXPECT_EQ(answer["matchError"], kFormatMessage);
  // An error takes the place of the count: matched is null, not 0, while found still counts the
  // listed request.
  EXPECT_EQ(answer["matched"], nullptr);
  EXPECT_EQ(answer["found"], 1);
}

TEST_F(ClientsPage, TheEditorsTestsDecideEachRequest) {
  struct Case {
    const char* name;
    json request;  // changes to a sale house request of max 100
    std::vector<StoredProperty> properties;
    // Counts requests, not properties: 1 when the single request fits at least one property, 0
    // when it fits none, null when an error answers.
    json matched;
    // The text behind the "!" for a note, the format message for an unreadable amount, and null
    // otherwise.
    json error;
  };
  // The id comes from the price, so two properties of one case need different prices or ids of
  // their own.
  auto rent = [](const std::string& price, std::optional<PaymentPeriod> period) {
    return property("p-" + price, TransactionType::kRent, price, period);
  };
  auto sale = [](const std::string& price) { return property("p-" + price, TransactionType::kSale, price); };
  StoredProperty apartment = sale("50");
  apartment.specifications.property_type = PropertyType::kApartment;
  StoredProperty reserved = sale("50");
  // Reserved and archived share a price and a case, so each gets its own id to be a separate row.
  reserved.id = "p-reserved";
  reserved.state = ListingState::listed(MarketStatus::kReserved);
  StoredProperty archived = sale("50");
  archived.id = "p-archived";
  archived.state = ListingState::archived("a1", MarketStatus::kAvailable);
  StoredProperty area320 = sale("50");
  area320.specifications.area_sqm = "320";
  StoredProperty area3205 = sale("50");
  area3205.specifications.area_sqm = "320.5";
  StoredProperty bad_price = sale("50");
  bad_price.offer.asking_price = "";
  // Fails the budget of 100 and has an area that cannot be read, which shows whether the area is
  // read even when the price already rules the property out.
  StoredProperty unreadable_area = sale("150");
  unreadable_area.specifications.area_sqm = "abc";
  StoredProperty mortgage = property("p-m", TransactionType::kMortgage, "50");
  mortgage.offer.mortgage_years = 20;
  StoredProperty swap = property("p-s", TransactionType::kSwap, "50");
  swap.offer.swap = SwapTerms::with_difference("10.000", SwapPayer::kOwner);
  // With max 100 and an allowance of 50 the limit is 150, so 150 fits and 150.001 does not; area
  // 300 plus 20 takes 320 but not 320.5. "0x14" reads as 20 and equals the mortgage's years. A
  // minimum of 60 fails before the note in max is read, but an unreadable area is an error even
  // past the budget once the request sets a max area or an area range. priceMax 10 is ignored for
  // a rent until the request also wishes for a period.
  const Case cases[] = {
      {"no properties", json::object(), {}, 0, nullptr},
      {"a sale house within budget", json::object(), {sale("50")}, 1, nullptr},
      {"above the budget", json::object(), {sale("150")}, 0, nullptr},
      {"the price allowance", {{"priceAllowance", "50"}}, {sale("150")}, 1, nullptr},
      {"below the minimum", {{"min", "60"}}, {sale("50")}, 0, nullptr},
      {"exactly the minimum", {{"min", "50"}}, {sale("50")}, 1, nullptr},
      {"a thousandth below the minimum", {{"min", "50.001"}}, {sale("50")}, 0, nullptr},
      {"a thousandth past the allowance", {{"priceAllowance", "50"}}, {sale("150.001")}, 0, nullptr},
      {"the largest amounts", {{"max", "999999999999999.999"}, {"priceAllowance", "999999999999999.999"}},
       {sale("999999999999999.999")}, 1, nullptr},
      {"a rent of another period within budget", {{"type", "rent"}, {"max", "500"}},
       {rent("400", PaymentPeriod::kQuarterly), rent("300", PaymentPeriod::kHalfYearly)}, 0, nullptr},
      {"an unreadable price of another period", {{"type", "rent"}, {"max", "500"}},
       {rent("400", PaymentPeriod::kQuarterly), rent("", PaymentPeriod::kYearly)}, nullptr, kFormatMessage},
      {"an unreadable area past the budget, with a max area", {{"maxArea", "300"}}, {unreadable_area}, nullptr,
       kFormatMessage},
      {"an unreadable area past the budget, without one", json::object(), {unreadable_area}, 0, nullptr},
      {"an unreadable range facet past the budget", {{"criteria", {{"areaSqmMin", "100"}}}}, {unreadable_area},
       nullptr, kFormatMessage},
      {"another property type", json::object(), {apartment}, 0, nullptr},
      {"reserved and archived are never candidates", json::object(), {reserved, archived}, 0, nullptr},
      {"a capital H names no type", {{"propertyType", "House"}}, {sale("50")}, 0, nullptr},
      {"monthly rent of 6000 against max 500", {{"type", "rent"}, {"max", "500"}},
       {rent("6000", PaymentPeriod::kMonthly)}, 0, nullptr},
      {"area with its allowance", {{"maxArea", "300"}, {"areaAllowance", "20"}}, {area320}, 1, nullptr},
      {"area past its allowance", {{"maxArea", "300"}, {"areaAllowance", "20"}}, {area3205}, 0, nullptr},
      {"an empty asking price", json::object(), {bad_price}, nullptr, kFormatMessage},
      {"a note in max", {{"max", "!اسأل المالك"}}, {sale("50")}, nullptr, "اسأل المالك"},
      {"the minimum fails before max is read", {{"min", "60"}, {"max", "!x"}}, {sale("50")}, 0, nullptr},
      {"price bounds skipped for rent without a period wish",
       {{"type", "rent"}, {"max", "500"}, {"criteria", {{"priceMax", "10"}}}},
       {rent("400", PaymentPeriod::kMonthly)}, 1, nullptr},
      {"price bounds kept with a period wish",
       {{"type", "rent"}, {"max", "500"}, {"criteria", {{"priceMax", "10"}, {"rentPaymentPeriod", "monthly"}}}},
       {rent("400", PaymentPeriod::kMonthly)}, 0, nullptr},
      {"a period wish the property does not have",
       {{"type", "rent"}, {"max", "500"}, {"criteria", {{"rentPaymentPeriod", "yearly"}}}},
       {rent("400", PaymentPeriod::kMonthly)}, 0, nullptr},
      {"price bounds for a sale", {{"criteria", {{"priceMin", "40"}, {"priceMax", "60"}}}}, {sale("50")}, 1, nullptr},
      {"a price bound note", {{"criteria", {{"priceMin", "!x"}}}}, {sale("50")}, nullptr, "x"},
      {"district folded", {{"criteria", {{"district", "كراده"}}}}, {sale("50")}, 1, nullptr},
      {"district elsewhere", {{"criteria", {{"district", "المنصور"}}}}, {sale("50")}, 0, nullptr},
      {"a blank district matches any", {{"criteria", {{"district", " "}}}}, {sale("50")}, 1, nullptr},
      {"amenities all present", {{"criteria", {{"amenities", "مولدة,مصعد"}}}}, {sale("50")}, 1, nullptr},
      {"amenities one missing", {{"criteria", {{"amenities", "مولدة,مسبح"}}}}, {sale("50")}, 0, nullptr},
      {"an absent optional text is null", {{"criteria", {{"deedType", "طابو"}}}}, {sale("50")}, 0, nullptr},
      {"an unknown key", {{"criteria", {{"garden", "نعم"}}}}, {sale("50")}, 0, nullptr},
      {"a prototype member's text", {{"criteria", {{"toString", "native"}}}}, {sale("50")}, 1, nullptr},
      {"bedrooms range", {{"criteria", {{"bedroomsMin", "3"}, {"bedroomsMax", "3"}}}}, {sale("50")}, 1, nullptr},
      {"bedrooms above", {{"criteria", {{"bedroomsMin", "4"}}}}, {sale("50")}, 0, nullptr},
      {"a range on a null facet fails", {{"criteria", {{"floorsMin", "1"}}}}, {sale("50")}, 0, nullptr},
      {"a range on a prototype member errs", {{"criteria", {{"valueOfMin", "1"}}}}, {sale("50")}, nullptr,
       kFormatMessage},
      {"the type wish", {{"criteria", {{"transactionType", "sale"}}}}, {sale("50")}, 1, nullptr},
      {"a market status wish", {{"criteria", {{"marketStatus", "reserved"}}}}, {sale("50")}, 0, nullptr},
      {"mortgage years", {{"type", "mortgage"}, {"criteria", {{"mortgageYears", "0x14"}}}}, {mortgage}, 1, nullptr},
      {"other mortgage years", {{"type", "mortgage"}, {"criteria", {{"mortgageYears", "15"}}}}, {mortgage}, 0,
       nullptr},
      {"swap mode", {{"type", "swap"}, {"criteria", {{"swapMode", "difference"}}}}, {swap}, 1, nullptr},
      {"other swap mode", {{"type", "swap"}, {"criteria", {{"swapMode", "direct"}}}}, {swap}, 0, nullptr},
  };
  // Criteria keys are looked up as on a JavaScript object: toString finds a text that contains
  // "native" and matches, and valueOfMin meets a value that is no number and errs. An unknown key
  // such as garden just fails to match.
  for (const Case& c : cases) {
    // The request id and the property ids repeat from case to case, so the tables must be empty
    // before each one.
    clear();
    json r = request("r1");
    for (const auto& [key, value] : c.request.items()) r[key] = value;
    // Keeps the years a case names and falls back to 20, the years of the mortgage property above.
    if (r["type"] == "mortgage") r["criteria"]["mortgageYears"] = r["criteria"].value("mortgageYears", "20");
    auto saved = save(r);
    // The text is pasted into a SQL literal, so the values of a case must not hold a single quote.
    // exec uses the Backend's connection, which lets the request cache notice the row.
    if (!saved) {
      // Requests the save refuses are written as stored texts, as an older version may have left them.
      exec(fmt::format("INSERT INTO clients (id, data, sort_key) VALUES ('r1', '{}', 1)", r.dump()));
    }
    for (const StoredProperty& p : c.properties) add(p);
    json answer = page({{"matches", true}});
    EXPECT_EQ(answer["matched"], c.matched) << c.name;
    EXPECT_EQ(answer["matchError"], c.error) << c.name;
  }
}

// The ended request has the same terms as the open one and would fit the property too, so a count
// of 2 would mean that ended requests are matched.
TEST_F(ClientsPage, OnlyActiveRequestsAreCountedAndTheFirstErrorEndsTheWalk) {
  json ended = request("e1");
  ended["active"] = false;
  save_ok(ended);
  save_ok(request("a1"));
  add(property("p1", TransactionType::kSale, "50"));
  EXPECT_EQ(page({{"matches", true}})["matched"], 1);
  json noted = request("a2");
  noted["max"] = "!راجع";  // the save refuses it; an older version may have stored it
  exec(fmt::format("INSERT INTO clients (id, data, sort_key) VALUES ('a2', '{}', 10)", noted.dump()));
  json answer = page({{"matches", true}});
  EXPECT_EQ(answer["matchError"], "راجع");
  // The fit of a1 is given up as well: one request that cannot be judged makes the whole count
  // null.
  EXPECT_EQ(answer["matched"], nullptr);
}

// Matching runs when the query asks for it. Null in matched means that it was not asked, which a
// caller can tell from 0, no request fits.
TEST_F(ClientsPage, MatchesFalseLeavesMatchedAndErrorNull) {
  save_ok(request("a1"));
  json answer = page(json::object());
  EXPECT_EQ(answer["matched"], nullptr);
  EXPECT_EQ(answer["matchError"], nullptr);
  EXPECT_EQ(answer["page"], 1);
  EXPECT_EQ(answer["total"], 1);
  EXPECT_EQ(answer["twins"], json::object());
}

TEST_F(ClientsPage, TheIndexAndItsMemosLastUntilAPropertyIsWritten) {
  save_ok(request("a1"));
  add(property("p1", TransactionType::kSale, "50"));
  EXPECT_EQ(page({{"matches", true}})["matched"], 1);
  Connection other = side();
  // 500 is above the budget of 100, so a fresh reading would answer 0. The answer of 1 that
  // follows can come only from what was kept.
  side_exec(other, R"(UPDATE properties SET offer = '{"transactionType":"sale","askingPrice":"500.000","rentPaymentPeriod":null}')");
  EXPECT_EQ(page({{"matches", true}})["matched"], 1);  // nothing written through the Backend: memo kept
  EXPECT_EQ(page(json::object())["matched"], nullptr);  // a call without matches leaves the index alone
  EXPECT_EQ(page({{"matches", true}})["matched"], 1);
  // Changes no price. It is the write through the Backend's connection that makes the index stale,
  // and the rebuild then finds the 500 written from the side.
  exec("UPDATE properties SET version = version + 1");
  EXPECT_EQ(page({{"matches", true}})["matched"], 0);  // rebuilt, memos cleared
}

// Each property write through the Backend (a price change, a price that becomes a note,
// a removal) answers what an index built afresh from the same rows answers.
TEST_F(ClientsPage, AfterEachPropertyWriteTheAnswerIsAFreshIndexsAnswer) {
  // Request a takes prices up to 100, b from 150 to 300, and c up to 100 with an area of at least
  // 100. At first p1 at 50 serves a and c and p2 at 200 serves b, which makes 3. At 120, p1 falls
  // between the budgets and b alone is left.
  json in_range = request("b");
  in_range["min"] = "150";
  in_range["max"] = "300";
  json with_area = request("c");
  with_area["criteria"] = {{"areaSqmMin", "100"}};
  for (const json& r : {request("a"), in_range, with_area}) save_ok(r);
  StoredProperty p1 = property("p1", TransactionType::kSale, "50");
  StoredProperty p2 = property("p2", TransactionType::kSale, "200");
  add(p1);
  add(p2);
  // Takes the property by reference, so its price and version carry over into the later steps; the
  // version goes up by one with each write.
  auto rewrite = [&](StoredProperty& p, const std::string& price) {
    p.offer.asking_price = price;
    p.version += 1;
    auto saved = save_property_row(backend().conn, p, false);
    ASSERT_TRUE(saved) << saved.error().message;
  };
  // The steps build on each other and must run in this order: after the removal, for example, 0 is
  // right because the earlier step left p1 at 120.
  struct Step {
    const char* name;
    std::function<void()> write;
    json matched;
    json error;
  };
  const Step steps[] = {
      {"as added", [] {}, 3, nullptr},
      {"a price out of two budgets", [&] { rewrite(p1, "120"); }, 1, nullptr},
      {"a price that is a note", [&] { rewrite(p2, "!اسأل المالك"); }, nullptr, "اسأل المالك"},
      {"a removal", [&] { exec("DELETE FROM properties WHERE id = 'p2'"); }, 0, nullptr},
      {"a price back within two budgets", [&] { rewrite(p1, "80"); }, 2, nullptr},
  };
  for (const Step& step : steps) {
    step.write();
    const json kept = page({{"matches", true}});
    EXPECT_EQ(kept["matched"], step.matched) << step.name;
    EXPECT_EQ(kept["matchError"], step.error) << step.name;
    // With both the index and the request cache dropped, the next call has nothing kept to answer
    // from. The whole answer is compared, not just the count, so a difference in rows or twins
    // would show too.
    backend().caches.match_index.reset();
    backend().caches.client_cache.reset();
    EXPECT_EQ(page({{"matches", true}}), kept) << step.name;
  }
}

// No property changes here, so the index stays valid and it is the request's own kept answer that
// has to go. With max 10 the property at 50 no longer fits, and an old answer would still say 1.
TEST_F(ClientsPage, ASavedRequestIsMatchedAfreshAgainstTheKeptIndex) {
  save_ok(request("a1"));
  add(property("p1", TransactionType::kSale, "50"));
  EXPECT_EQ(page({{"matches", true}})["matched"], 1);
  json cheaper = request("a1");
  cheaper["max"] = "10";
  save_ok(cheaper);
  EXPECT_EQ(page({{"matches", true}})["matched"], 0);
}

TEST_F(ClientsPage, ADamagedPropertyRowFailsTheMatchingAndNamesTheRow) {
  save_ok(request("a1"));
  add(property("p1", TransactionType::kSale, "50"));
  // An offer that is not complete JSON cannot be decoded, so the index cannot be built from this
  // row.
  exec("UPDATE properties SET offer = '{' WHERE id = 'p1'");
  LogCapture log;
  auto answer = call("clients_page", {{"query", {{"matches", true}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
  // The id of the damaged row goes to the log and is kept out of the message the user gets.
  EXPECT_EQ(answer.error().message.find("p1"), std::string::npos);
  EXPECT_TRUE(log.contains("unreadable row in properties: id p1"));
  EXPECT_TRUE(call("clients_page", {{"query", json::object()}}));  // without matching the page still answers
}

// ---------------------------------------------------------------------------
// Query, filter and paging

TEST_F(ClientsPage, MalformedQueriesAreRefusedBeforeTheSessionIsChecked) {
  // With the session locked, an answer of VALIDATION_ERROR proves that decoding came first.
  lock_session(backend().session);
  // Refused are unknown names ("Page" with a capital counts as one), a number sent as text, 2.0
  // because it is no integer, null for a member or for the whole query, and a missing query. The
  // array has six elements, one more than search, state, page, size and matches.
  const json refused[] = {
      {{"query", {{"limit", 5}}}}, {{"query", {{"Page", 2}}}},      {{"query", {{"page", "2"}}}},
      {{"query", {{"page", 2.0}}}}, {{"query", {{"page", nullptr}}}}, {{"query", {{"matches", 1}}}},
      {{"query", {{"state", nullptr}}}}, {{"query", nullptr}},      {{"query", "x"}},
      json::object(),               {{"query", json::array({"", "all", 1, 10, false, 1})}},
  };
  for (const json& payload : refused) {
    auto answer = call("clients_page", payload);
    ASSERT_FALSE(answer) << payload.dump();
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR") << payload.dump();
    EXPECT_EQ(answer.error().message, "بيانات الطلب غير صالحة: غير محدد") << payload.dump();
  }
  // An empty object and an empty array both decode, since each member has a default, so the lock
  // is what answers now.
  EXPECT_EQ(code_of("clients_page", {{"query", json::object()}}), "SESSION_LOCKED");
  EXPECT_EQ(code_of("clients_page", {{"query", json::array()}}), "SESSION_LOCKED");
}

TEST_F(ClientsPage, PageAndSizeAreClampedWhateverWasSent) {
  // The two-digit ids show the save order at a glance. The newest request comes first, so page one
  // starts with c25.
  for (int i = 1; i <= 25; ++i) save_ok(request(fmt::format("c{:02}", i)));
  // Size is held between 1 and 100 and is 10 when absent; page is held between 1 and the last
  // page. At size 10 the 25 requests make 3 pages, so page 99 answers page 3 with its five rows.
  // Size 0 becomes 1, and page 2 then holds c24 alone. The 64-bit extremes would overflow an
  // offset multiplied out before the clamping.
  struct Case {
    json query;
    int page;
    std::vector<std::string> rows;
  } cases[] = {
      {json::object(), 1, {"c25", "c24", "c23", "c22", "c21", "c20", "c19", "c18", "c17", "c16"}},
      {{{"page", 3}}, 3, {"c05", "c04", "c03", "c02", "c01"}},
      {{{"page", 0}}, 1, {"c25", "c24", "c23", "c22", "c21", "c20", "c19", "c18", "c17", "c16"}},
      {{{"page", -1}, {"size", 2}}, 1, {"c25", "c24"}},
      {{{"page", 99}}, 3, {"c05", "c04", "c03", "c02", "c01"}},
      {{{"page", INT64_MAX}, {"size", INT64_MAX}}, 1, {}},  // size 100: one page of all 25
      {{{"page", INT64_MIN}, {"size", INT64_MIN}}, 1, {"c25"}},
      {{{"size", 0}, {"page", 2}}, 2, {"c24"}},
      {{{"size", 1000}}, 1, {}},
  };
  for (const Case& c : cases) {
    json answer = page(c.query);
    EXPECT_EQ(answer["page"], c.page) << c.query.dump();
    EXPECT_EQ(answer["found"], 25);
    // An empty list in a case stands for all 25 requests on one page.
    if (c.rows.empty()) {
      EXPECT_EQ(answer["rows"].size(), 25u) << c.query.dump();
    } else {
      EXPECT_EQ(ids(answer["rows"]), c.rows) << c.query.dump();
    }
  }
}

TEST_F(ClientsPage, AnEmptyOfficeAnswersPageOne) {
  // Page 5 of nothing is page 1. Since matching was asked for, matched is 0 and not null, even
  // with no request to judge.
  json answer = page({{"page", 5}, {"matches", true}});
  EXPECT_EQ(answer, (json{{"found", 0}, {"matchError", nullptr}, {"matched", 0}, {"page", 1},
                          {"rows", json::array()}, {"total", 0}, {"twins", json::object()}}));
}

TEST_F(ClientsPage, StateAndSearchFilter) {
  // Phone and notes are set so that a search can find this request by something other than its
  // name.
  json sara = request("s1", "سارة");
  sara["phone"] = "+964 790 111 2233";
  sara["notes"] = "تريد شقة";
  save_ok(sara);
  json ali = request("a1", "علي");
  ali["phone"] = "07802223344";
  ali["active"] = false;
  save_ok(ali);
  // "all" and "active" are the states told apart here; an empty text and "Active" both read as
  // ended. A blank search filters nothing. Searching folds ة and ه, reads Arabic digits, looks
  // into the notes and finds part of a number: 1112 lies within 07901112233. State and search must
  // both hold, so the open request's phone together with "ended" finds nothing.
  struct Case {
    json query;
    std::vector<std::string> rows;
  } cases[] = {
      {{{"state", "all"}}, {"a1", "s1"}},
      {{{"state", "active"}}, {"s1"}},
      {{{"state", "ended"}}, {"a1"}},
      {{{"state", ""}}, {"a1"}},
      {{{"state", "Active"}}, {"a1"}},
      {{{"search", "   "}}, {"a1", "s1"}},
      {{{"search", "ساره"}}, {"s1"}},
      {{{"search", "شقه"}}, {"s1"}},
      {{{"search", "07901112233"}}, {"s1"}},
      {{{"search", "٠٧٨٠٢٢٢٣٣٤٤"}}, {"a1"}},
      {{{"search", "1112"}}, {"s1"}},
      {{{"search", "07901112233"}, {"state", "ended"}}, {}},
      {{{"search", "حسن"}}, {}},
  };
  for (const Case& c : cases) {
    json answer = page(c.query);
    EXPECT_EQ(ids(answer["rows"]), c.rows) << c.query.dump();
    // found counts what passes the filter, while total stays at the 2 stored requests.
    EXPECT_EQ(answer["found"], c.rows.size()) << c.query.dump();
    EXPECT_EQ(answer["total"], 2);
  }
}

// ---------------------------------------------------------------------------
// Twins

TEST_F(ClientsPage, EndedRowsShowTheNewestOpenRequestOfTheirPhone) {
  json ended = request("e1");
  ended["active"] = false;
  // The same number as in request(), written in its international form, so the lookup must compare
  // cleaned phones.
  ended["phone"] = "+964 790 123 4567";
  save_ok(ended);
  save_ok(request("older"));
  save_ok(request("newer"));
  json other = request("x1");
  other["phone"] = "07801234567";
  save_ok(other);
  json answer = page(json::object());
  // The open requests share the phone as well but get no twin entry, and the newer of the two is
  // the one shown for e1.
  ASSERT_EQ(answer["twins"].size(), 1u);
  EXPECT_EQ(answer["twins"]["e1"]["id"], "newer");
  // Twins belong to the rows on the page; with the ended request filtered out there is nothing to
  // show.
  EXPECT_EQ(page({{"state", "active"}})["twins"], json::object());
}

TEST_F(ClientsPage, TheTwinCommand) {
  json ended = request("e1");
  ended["active"] = false;
  save_ok(ended);
  // The id is the request being edited and may not exist yet, as "new" does not; it serves to
  // leave that request out of the answer.
  auto twin = [&](const std::string& id, const std::string& phone) {
    auto answer = call("client_twin", {{"id", id}, {"phone", phone}});
    EXPECT_TRUE(answer) << answer.error().code;
    return answer ? *answer : json();
  };
  EXPECT_EQ(twin("new", "07901234567"), nullptr);  // an ended request is never a twin
  save_ok(request("a1"));                           // found at once: the cache is refreshed first
  EXPECT_EQ(twin("new", "+964 790 123 4567")["id"], "a1");
  EXPECT_EQ(twin("a1", "07901234567"), nullptr);     // never its own twin
  save_ok(request("a2"));
  // With two open requests on the phone the newest answers, and when that is the one asking, the
  // next newest does.
  EXPECT_EQ(twin("new", "07901234567")["id"], "a2");
  EXPECT_EQ(twin("a2", "07901234567")["id"], "a1");
  EXPECT_EQ(twin("new", "07801234567"), nullptr);

  // A missing or wrongly typed field is refused under its own label, unlike the page query, whose
  // faults share a general one.
  EXPECT_EQ(call("client_twin", {{"phone", "1"}}).error().message, "بيانات الطلب غير صالحة: المعرّف");
  EXPECT_EQ(call("client_twin", {{"id", "x"}, {"phone", 7}}).error().message, "بيانات الطلب غير صالحة: رقم الهاتف");
  lock_session(backend().session);
  EXPECT_EQ(code_of("client_twin", {{"id", "x"}, {"phone", "1"}}), "SESSION_LOCKED");
}

// ---------------------------------------------------------------------------
// The cache

TEST_F(ClientsPage, UpTo256ChangedIdsAreReadOneByOneMoreReloadEverything) {
  // The two counts sit on either side of the limit. The request renamed from the side is the
  // probe: at 256 it keeps its old name in the cache and the search finds 0, at 257 everything is
  // read again and it finds 1.
  for (int changed : {256, 257}) {
    clear();
    save_ok(request("quiet", "قديم"));
    // Brings the cache up to date, which also uses up the changes made by the clearing and the
    // save. The insert below is then the sole source of changed ids.
    page(json::object());  // cached
    // Renamed behind the tracking's back: only a full reload sees it.
    Connection other = side();
    side_exec(other, R"(UPDATE clients SET data = json_set(data, '$.name', 'جديد') WHERE id = 'quiet')");
    // One statement copies the quiet request under new ids, with sort keys from 101 up. The copies
    // get another name so that the search for the probe cannot find them.
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO clients (id, data, sort_key) "
        "SELECT 'c' || i, json_set(data, '$.id', 'c' || i, '$.name', 'نسخة'), 100 + i FROM n, clients WHERE clients.id = 'quiet'",
        changed));
    json answer = page({{"search", "جديد"}});
    EXPECT_EQ(answer["total"], changed + 1);
    EXPECT_EQ(answer["found"], changed == 256 ? 0 : 1) << changed;
    // The last copy has the highest sort key, 100 plus the count, so it must lead the list after
    // either way of reading.
    EXPECT_EQ(page({{"size", 1}})["rows"][0]["id"], fmt::format("c{}", changed));  // re-sorted, newest first
  }
}

TEST_F(ClientsPage, NoChangesReadNothingAndKeepTheOrder) {
  save_ok(request("a"));
  save_ok(request("b"));
  EXPECT_EQ(ids(page(json::object())["rows"]), (std::vector<std::string>{"b", "a"}));
  Connection other = side();
  // The row is gone from the file, yet the next page still lists it: with no tracked change the
  // cache answers without reading the table.
  side_exec(other, "DELETE FROM clients WHERE id = 'a'");
  EXPECT_EQ(ids(page(json::object())["rows"]), (std::vector<std::string>{"b", "a"}));
  save_ok(request("a"));  // saved again: highest sort key, read again alone
  EXPECT_EQ(ids(page(json::object())["rows"]), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ClientsPage, AChangedIdWhoseRowIsGoneLeavesTheList) {
  save_ok(request("a"));
  save_ok(request("b"));
  page(json::object());
  // A deletion is tracked as a changed id too. Reading that id finds no row, and the entry is then
  // dropped from the cached list instead of failing the call.
  exec("DELETE FROM clients WHERE id = 'a'");
  json answer = page(json::object());
  EXPECT_EQ(ids(answer["rows"]), (std::vector<std::string>{"b"}));
  EXPECT_EQ(answer["total"], 1);
}

TEST_F(ClientsPage, AListReadInsideATransactionIsNotKept) {
  save_ok(request("a", "قديم"));
  // Rows seen inside an open transaction may still be rolled back, so a list read there must not
  // serve later calls.
  ASSERT_TRUE(backend().conn.exec("BEGIN"));
  page({{"matches", true}});
  ASSERT_TRUE(backend().conn.exec("ROLLBACK"));
  Connection other = side();
  // The tracking does not see this change, so finding the new name proves that the earlier list
  // was not kept.
  side_exec(other, R"(UPDATE clients SET data = json_set(data, '$.name', 'جديد'))");
  EXPECT_EQ(page({{"search", "جديد"}})["found"], 1);  // read afresh
}

TEST_F(ClientsPage, ADamagedRequestFailsEveryCallAndNamesItsRow) {
  save_ok(request("a"));
  save_ok(request("b"));
  page(json::object());
  exec("UPDATE clients SET data = 'nope' WHERE id = 'a'");
  // The second round shows that a failed refresh does not count as done. Had the change been used
  // up, the page would now answer from the old list, with the damaged request as it was before.
  for (int round = 0; round < 2; ++round) {
    LogCapture log;
    auto answer = call("clients_page", {{"query", json::object()}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "بيانات الطلب غير صالحة (syntax).");
    EXPECT_TRUE(log.contains("unreadable row in clients: id a")) << round;
    EXPECT_EQ(call("client_twin", {{"id", "x"}, {"phone", "1"}}).error().code, "VALIDATION_ERROR");
    // The list command reads the stored texts itself but reports the damage with the same message.
    auto list = call("clients_list");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "بيانات الطلب غير صالحة (syntax).");
  }
  // Removing the damaged row is enough to recover; the other request is listed again without a
  // restart.
  exec("DELETE FROM clients WHERE id = 'a'");
  EXPECT_EQ(page(json::object())["total"], 1);
}

TEST_F(ClientsPage, TheClientListAnswersTheStoredObjects) {
  EXPECT_EQ(*call("clients_list"), json::array());
  save_ok(request("a"));
  // This row is valid JSON but no client request. The list hands it back unchanged, so it parses
  // the texts without decoding them as requests, and sort key 99 puts it first.
  exec(R"(INSERT INTO clients (id, data, sort_key) VALUES ('odd', '[1, {"x": 2}]', 99))");
  auto list = call("clients_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], json::parse(R"([1, {"x": 2}])"));
  EXPECT_EQ((*list)[1]["id"], "a");
  lock_session(backend().session);
  EXPECT_EQ(code_of("clients_list"), "SESSION_LOCKED");
}

}  // namespace
}  // namespace quarn::testing

namespace quarn::testing {
namespace {

// The budget and period tests run first from the index's budget lane (for candidates on
// which no test can meet a note) and the editor's order answer the same memo for every
// request: random requests and properties drawn from values that fit, fail and cannot
// be read, prices at the budget's limits, prototype keys and all rent periods included.
// The range facets' safety is learnt once per property and kept across the requests.
TEST(BudgetFirstMatching, AnswersWhatTheEditorsOrderAnswers) {
  // The seed is fixed and the generator's sequence is laid down by the C++ standard. Values are
  // drawn with the remainder instead of a library distribution, whose results may differ between
  // implementations.
  std::mt19937 random(20250301);
  auto pick = [&random](const auto& pool) { return pool[random() % std::size(pool)]; };
  // True for about the given number of draws in a hundred.
  auto maybe = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Amounts for the price and area bounds; small serves the bounds that are counts.
  const std::string amounts[] = {"0", "100", "500", "5000", "6000", "12000", "320", "320.5", "abc", ""};
  const std::string small[] = {"0", "1", "2", "3", "20", "2.5", "abc"};
  const std::string districts[] = {"الكرادة", "المنصور", "زيونة"};
  const std::optional<PaymentPeriod> periods[] = {std::nullopt, PaymentPeriod::kMonthly, PaymentPeriod::kYearly,
                                                  PaymentPeriod::kQuarterly, PaymentPeriod::kHalfYearly};
  // Prices at the limits drawn below (min; max and max plus the allowance of 20) and a
  // thousandth either side of them, beside plain ones.
  const std::string prices[] = {"100", "500", "5000", "6000", "12000", "99.999", "120", "120.001", "6020", "499.999"};
  const TransactionType types[] = {TransactionType::kSale, TransactionType::kRent};

  // Each round draws new properties and builds its own index, and 120 requests are then judged
  // against it.
  for (int round = 0; round < 20; ++round) {
    std::vector<MatchRow> rows;
    for (int n = 0; n < 40; ++n) {
      MatchRow r;
      r.id = fmt::format("p{}", n);
      r.specifications.property_type = maybe(80) ? PropertyType::kHouse : PropertyType::kApartment;
      r.specifications.district = pick(districts);
      // 300 and 320 are the max area drawn below without and with its allowance of 20, and 320.5
      // lies just past it. The other draws cannot be read, so an error can come from the
      // property's side.
      r.specifications.area_sqm = maybe(85) ? pick(std::array<std::string, 4>{"120", "300", "320", "320.5"})
                                            : pick(std::array<std::string, 2>{"abc", ""});
      // Left unset in about a fifth of the rows, so a bedrooms bound also meets a property that
      // has no value.
      if (maybe(80)) r.specifications.bedrooms = static_cast<double>(random() % 6);
      if (maybe(20)) r.specifications.amenities = {"مولدة"};
      r.offer.transaction_type = pick(types);
      // An unreadable price is the case where trying candidates in another order could hide an
      // error or raise a different one.
      r.offer.asking_price = maybe(90) ? pick(prices) : std::string("abc");
      r.offer.rent_payment_period = pick(periods);
      r.state = ListingState::listed(MarketStatus::kAvailable);
      rows.push_back(std::move(r));
    }
    auto index = build_match_index(rows);
    ASSERT_TRUE(index);

    // Counts the answers of the reference order for the check at the end of the round.
    std::map<MatchMemo::State, int> seen;
    for (int n = 0; n < 120; ++n) {
      Client c;
      c.id = fmt::format("c{}", n);
      c.name = "س";
      c.phone = "07901234567";
      c.type = pick(types);
      // "House" names no property type, so such a request has no candidates of its type.
      c.property_type = maybe(90) ? "house" : "House";
      c.period = maybe(50) ? PaymentPeriod::kMonthly
                           : pick(std::array<PaymentPeriod, 3>{PaymentPeriod::kQuarterly, PaymentPeriod::kHalfYearly,
                                                               PaymentPeriod::kYearly});
      c.min = maybe(90) ? pick(std::array<std::string, 3>{"0", "100", "500"}) : std::string("abc");
      c.max = maybe(90) ? pick(std::array<std::string, 4>{"100", "500", "6000", "12000"}) : std::string("x");
      if (maybe(40)) c.max_area = maybe(85) ? std::string("300") : std::string("abc");
      if (maybe(30)) c.price_allowance = maybe(85) ? std::string("20") : std::string("abc");
      if (maybe(30)) c.area_allowance = maybe(85) ? std::string("20") : std::string("q");
      // Beside the number facets stand bounds on a prototype member, on the text facet district
      // and on landmark, which is not a matched key. They test bounds on things that hold no
      // number.
      const std::pair<const char*, const std::string*> criteria[] = {
          {"bedroomsMin", small},   {"bedroomsMax", small}, {"areaSqmMin", amounts}, {"priceMin", amounts},
          {"priceMax", amounts},    {"toStringMin", small}, {"districtMin", small},  {"landmarkMax", small},
      };
      for (const auto& [key, pool] : criteria) {
        // The pair holds a bare pointer without a length, so the bound is 7, the size of small,
        // the shorter pool. The amounts are drawn from their first seven values.
        if (maybe(25)) c.criteria[key] = pool[random() % 7];
      }
      if (maybe(30)) c.criteria["district"] = pick(districts);
      if (maybe(20)) c.criteria["amenities"] = "مولدة";
      if (maybe(20)) c.criteria["rentPaymentPeriod"] = "monthly";
      // The request is written as text and decoded into an entry, as a stored one would be.
      // Unreadable amounts survive this because decoding checks the shape of the record, not the
      // value of its amounts.
      auto entry = decode_client_entry(write_client_json(c), n);
      ASSERT_TRUE(entry) << entry.error().message;
      // The explicit order is the reference, and the call without an order uses the budget lane.
      // Both work on the same entry and index. State and error text are compared, since two orders
      // could both fail and still report different errors.
      const MatchMemo in_order = compute_request_match(*entry, *index, CandidateOrder::kInOrder);
      const MatchMemo budget_first = compute_request_match(*entry, *index);
      EXPECT_EQ(budget_first.state, in_order.state) << write_client_json(c);
      EXPECT_EQ(budget_first.error, in_order.error) << write_client_json(c);
      ++seen[in_order.state];
    }
    // The draw reaches every answer, so each round compares fits, misses and errors.
    EXPECT_GT(seen[MatchMemo::State::kYes], 0) << round;
    EXPECT_GT(seen[MatchMemo::State::kNo], 0) << round;
    EXPECT_GT(seen[MatchMemo::State::kError], 0) << round;
  }
}

}  // namespace
}  // namespace quarn::testing
