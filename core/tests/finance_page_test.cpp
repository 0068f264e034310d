/*
 * Stores made-up deals, asks for the finance page and compares the JSON answer with figures worked
 * out by hand. Deals carry amounts as text with three decimals, while the page's sums come back as
 * whole thousandths in text, so a receipt of 1250.000 shows as 1250000. Unless a test passes
 * changes to the query, the answer is for 2025 by months, with 2025-03-01 as today. Rows come back
 * last added first, so the order of the add() calls decides the expected ids and the focus.
 */
#include "finance_page.h"

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "finance_fixture.h"
#include "logging.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::finance_deal;
using testing::receipt;
using testing::refund;

// The answer without its rows and focus, for comparing the page's own figures.
json figures(json answer) {
  // found and page go too, since a filter may change them. Whatever is left has to be equal for
  // each filter, so a new key that follows the filters must be erased here as well.
  answer.erase("rows");
  answer.erase("focus");
  answer.erase("found");
  answer.erase("page");
  return answer;
}

// Builds the chart values for one year: twelve zeros with the given months put in. Months count
// from 1 to 12 and the array from 0, so {3, "1250000"} lands at index 2. The zeros are texts, as
// the page sends its sums as text and json does not hold "0" equal to 0.
json twelve(std::initializer_list<std::pair<int, std::string>> set) {
  json values = json::array();
  for (int i = 0; i < 12; ++i) values.push_back("0");
  for (const auto& [month, value] : set) values[month - 1] = value;
  return values;
}

// The bucket names of the monthly chart, in the same order as the values from twelve().
const json kMonths2025 = {"2025-01", "2025-02", "2025-03", "2025-04", "2025-05", "2025-06",
                          "2025-07", "2025-08", "2025-09", "2025-10", "2025-11", "2025-12"};

using FinancePageTest = testing::FinanceFixture;

// Works out both currencies in one answer. The dinar deal owes 2000 - 1250 = 750. The dollar deal
// took 300 + 250 = 550 on a fee of 500, so nothing remains and 50 is due back. The counts by state
// cover both currencies, one outstanding and one in settlement, while the dollar sums stand under
// usd and stay out of the others.
TEST_F(FinancePageTest, DinarsAndDollarsAreKeptApart) {
  Deal dinars = finance_deal("d-iqd", "p-1");
  dinars.fee = "2000.000";
  dinars.receipts = {receipt("r1", "1250.000", "2025-03-01")};
  add(dinars);
  Deal dollars = finance_deal("d-usd", "p-2");
  dollars.currency = "USD";
  dollars.fee = "500.000";
  // The receipt of 2024-12-31 lies outside the period, so collected is 300 and not 550, yet it
  // still counts towards the 50 to refund and puts 2024 among the years.
  dollars.receipts = {receipt("r2", "300.000", "2025-02-10"), receipt("r3", "250.000", "2024-12-31")};
  add(dollars);

  auto answer = page();
  ASSERT_TRUE(answer) << answer.error().message;
  const json expected = {
      {"buckets", kMonths2025},
      {"collected", "1250000"},
      {"dueCounts", {{"complete", 0}, {"outstanding", 1}, {"pending", 0}, {"settled", 0}, {"settlement", 1}}},
      {"endingLeases", 0},
      {"focus", nullptr},
      {"found", 2},
      {"page", 1},
      {"refundDue", "0"},
      {"refunded", "0"},
      {"remaining", "750000"},
      {"total", 2},
      {"usd",
       {{"collected", "300000"},
        {"refundDue", "50000"},
        {"refunded", "0"},
        {"remaining", "0"},
        {"values", twelve({{2, "300000"}})}}},
      {"values", twelve({{3, "1250000"}})},
      {"years", {"2024", "2025"}},
  };
  // Comparing the whole object, and not key by key, makes a missing or an added key fail too. The
  // rows hold full deals, so they are taken out and checked by id below.
  json without_rows = *answer;
  without_rows.erase("rows");
  EXPECT_EQ(without_rows, expected);
  EXPECT_EQ(row_ids(*answer), (std::vector<std::string>{"d-usd", "d-iqd"}));
  EXPECT_EQ((*answer)["rows"][1]["receipts"][0]["amount"], "1250.000") << "rows are the deals as stored";
}

// With nothing stored the answer keeps its shape: sums are "0" and not null, the page is 1 though
// nothing is found, and the only year comes from today.
TEST_F(FinancePageTest, NoDealsAtAll) {
  auto answer = page();
  ASSERT_TRUE(answer);
  const json expected = {
      {"buckets", kMonths2025},
      {"collected", "0"},
      {"dueCounts", {{"complete", 0}, {"outstanding", 0}, {"pending", 0}, {"settled", 0}, {"settlement", 0}}},
      {"endingLeases", 0},
      {"focus", nullptr},
      {"found", 0},
      {"page", 1},
      {"refundDue", "0"},
      {"refunded", "0"},
      {"remaining", "0"},
      {"rows", json::array()},
      {"total", 0},
      {"values", twelve({})},
      {"years", {"2025"}},
  };
  EXPECT_EQ(*answer, expected);
}

// Shows which refusal wins when several apply. A malformed query is refused first, even on a
// locked session; then the lock is reported, even though the window is closed too; a closed window
// alone gives kForbidden.
TEST_F(FinancePageTest, QueryAndAccessRefusals) {
  LogCapture log;
  json no_year = {{"query", {{"today", "2025-03-01"}, {"period", "2025"}, {"chart", "months"}}}};
  struct Case {
    std::string_view name;
    json payload;
    bool unlocked;
    bool window;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"no year", no_year, true, true, code::kValidationError, "بيانات الطلب غير صالحة: غير محدد"},
      {"no year, locked", no_year, false, false, code::kValidationError, "بيانات الطلب غير صالحة: غير محدد"},
      {"no query", json::object(), true, true, code::kValidationError, "بيانات الطلب غير صالحة: غير محدد"},
      {"an extra key", {{"query", query({{"limit", 5}})}}, true, true, code::kValidationError,
       "بيانات الطلب غير صالحة: غير محدد"},
      {"a negative page", {{"query", query({{"page", -1}})}}, true, true, code::kValidationError,
       "بيانات الطلب غير صالحة: غير محدد"},
      {"window closed", {{"query", query()}}, true, false, code::kForbidden, "أدخل رمز المكتب لفتح هذا القسم."},
      {"locked", {{"query", query()}}, false, false, code::kSessionLocked, "الجلسة مقفلة. أدخل رمز المكتب."},
  };
  for (const Case& c : cases) {
    // Locking first gives each case the same start. The "window closed" case depends on it: an
    // earlier case opened the window, and without the reset the call would be answered.
    lock_session(backend().session);
    if (c.unlocked) unlock_session(backend().session);
    if (c.window) open_window();
    auto answer = call("finance_page", c.payload);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
    EXPECT_TRUE(answer.error().field_errors.empty()) << c.name;
  }
  // The answer says only that the request is invalid; the log has the path and the reason, with
  // the name of the missing key replaced by an ellipsis.
  EXPECT_TRUE(log.contains("invalid request field query: missing field `…`"));
  // Has to stand before the first successful page() below, which does read the deals.
  EXPECT_FALSE(backend().caches.finance.entries) << "a refused call reads nothing";

  // The page reads the window without moving it.
  unlock_session(backend().session);
  open_window();
  // The end is noted before the clock moves on. If reading the page extended the window, the end
  // would be later afterwards and the comparison would fail.
  const auto end = backend().session.sensitive_until;
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(page());
  EXPECT_EQ(backend().session.sensitive_until, end);
}

// Counts a lease when its end is at most 30 days after today or already past. Twelve months from
// 2024-03-31 end on 2025-03-31, which is today + 30 and counts; from 2024-04-01 they end a day
// later and do not.
TEST_F(FinancePageTest, LeasesEndingWithinThirtyDaysAndEndedOnesCount) {
  // Today is 2025-03-01; fee rule 2 keeps the start's day.
  auto rent = [](std::string id, std::string start) {
    Deal d = finance_deal(std::move(id));
    d.type = TransactionType::kRent;
    d.fee_rule = 2;
    d.start = std::move(start);
    d.months = 12;
    return d;
  };
  struct Case {
    std::string_view name;
    Deal deal;
    std::int64_t counted;
  };
  // This lease and the pending one would end on 2025-03-15, well inside the thirty days, so only
  // the flag keeps each from being counted.
  Deal cancelled = rent("cancelled", "2024-03-15");
  cancelled.cancelled = true;
  Deal pending = rent("pending", "2024-03-15");
  pending.commission_pending = true;
  const Case cases[] = {
      {"today + 30", rent("in-30", "2024-03-31"), 1},
      {"today + 31", rent("in-31", "2024-04-01"), 0},
      {"today", rent("today", "2024-03-01"), 1},
      {"ended last year", rent("ended", "2023-06-01"), 1},
      {"a year ahead", rent("ahead", "2025-02-01"), 0},
      {"cancelled", cancelled, 0},
      {"pending", pending, 0},
  };
  for (const Case& c : cases) {
    // Each case is tried alone, so a wrong count points at one lease.
    testing::exec_ok(backend().conn, "DELETE FROM deals");
    add(c.deal);
    auto answer = page();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ((*answer)["endingLeases"], c.counted) << c.name;
  }
  // The last case's deal is still stored and must go before all seven are added together. Of these
  // in-30, today and ended count, which makes 3.
  testing::exec_ok(backend().conn, "DELETE FROM deals");
  for (const Case& c : cases) add(c.deal);
  EXPECT_EQ((*page())["endingLeases"], 3);
  // Even the lease that ended long ago drops out, as there is no date to compare with; the call
  // itself still succeeds.
  EXPECT_EQ((*page({{"today", "01/03/2025"}}))["endingLeases"], 0) << "no valid today, no lease counts";
  // The lease from 2023-06-01 ends on 2024-06-01. The next ones to end do so in March 2025, far
  // beyond 30 days.
  EXPECT_EQ((*page({{"today", "2024-05-15"}}))["endingLeases"], 1) << "only the one ending 17 days later";
}

// Money counts in the period of its own date, and refunds are taken off in theirs. Over all time
// 400 + 100 + 1000 received less 150 + 600 refunded gives 750; for 2025-04 it is 1000 - 600 = 400.
// The chart is bound to the year and not to the period, so its values are the same for all six
// cases.
TEST_F(FinancePageTest, PeriodsAndChartsSumReceiptsLessRefunds) {
  Deal a = finance_deal("a");
  a.date = "2023-05-05";
  a.fee = "500.000";
  a.receipts = {receipt("r1", "400.000", "2025-03-02"), receipt("r2", "100.000", "2024-07-01"),
                receipt("r3", "80.000", "2025-01-20")};
  // The correction stands in for the 80.000 first entered, so January stays at 0 in the chart and
  // the sum for 2025 is 650 and not 730.
  a.receipts[2].corrected_amount = "0.000";
  a.refunds = std::vector<Refund>{refund("f1", "150.000", "2025-03-20"), refund("f2", "600.000", "2025-04-01")};
  add(a);
  Deal b = finance_deal("b");
  // Covers the default fee of 1000 in full, so this deal adds nothing to remaining.
  b.receipts = {receipt("r4", "1000.000", "2025-04-30")};
  add(b);

  struct Case {
    std::string_view period;
    std::string_view collected;
    std::string_view refunded;
  };
  const Case periods[] = {
      {"", "750000", "750000"},        {"2025", "650000", "750000"}, {"2025-03", "250000", "150000"},
      {"2025-04", "400000", "600000"}, {"2024", "100000", "0"},       {"1999", "0", "0"},
  };
  for (const Case& c : periods) {
    auto answer = page({{"period", c.period}});
    ASSERT_TRUE(answer) << c.period;
    EXPECT_EQ((*answer)["collected"], c.collected) << c.period;
    EXPECT_EQ((*answer)["refunded"], c.refunded) << c.period;
    // Net of a: 500 - 150 - 600 = -250 against a fee of 500: 750 still to receive.
    EXPECT_EQ((*answer)["remaining"], "750000") << "never depends on the period";
    EXPECT_EQ((*answer)["values"], twelve({{3, "250000"}, {4, "400000"}}));
  }

  // The list of years gathers the deal's date (2023), the dates of receipts (2024 and 2025) and
  // today (2026). In this chart the years are themselves the buckets, and one without money shows
  // 0.
  auto years = page({{"chart", "years"}, {"today", "2026-01-01"}});
  ASSERT_TRUE(years);
  EXPECT_EQ((*years)["years"], json({"2023", "2024", "2025", "2026"}));
  EXPECT_EQ((*years)["buckets"], (*years)["years"]);
  EXPECT_EQ((*years)["values"], json({"0", "100000", "650000", "0"}));

  // Another year moves the whole chart: index 6 is July, where the one receipt of 2024 falls.
  auto other_year = page({{"year", "2024"}});
  EXPECT_EQ((*other_year)["buckets"][6], "2024-07");
  EXPECT_EQ((*other_year)["values"], twelve({{7, "100000"}}));
  auto odd_year = page({{"year", "x"}});
  EXPECT_EQ((*odd_year)["buckets"][0], "x-01") << "the year is used as sent";
}

// Guards the cutting of dates into years, which takes the first four units and not bytes. Cutting
// é5-01 after four bytes would give é5- instead of é5-0, as é takes two.
TEST_F(FinancePageTest, BucketsMatchWholeCharactersOnly) {
  Deal d = finance_deal("d");
  d.date = "é5-01";
  // Traced through: 2025é falls only under 2025, giving 2000. The bucket é is a prefix of both
  // é5-01 and é, giving 1000 + 4000 = 5000, and é5-0 takes 1000.
  d.receipts = {receipt("r1", "1.000", "é5-01"), receipt("r2", "2.000", "2025é"), receipt("r3", "4.000", "é")};
  add(d);
  // Years of three byte lengths: "2025" (today's), "é" and "é5-0" (4 units, 5 bytes);
  // a date adds to every bucket that is a prefix of it.
  auto answer = page({{"chart", "years"}, {"today", "2025-03-01"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["years"], json({"2025", "é", "é5-0"}));
  EXPECT_EQ((*answer)["values"], json({"2000", "5000", "1000"}));
}

// Applies type, due, search and paging to four deals that differ in kind, state and spelling, and
// holds the remaining figures against the unfiltered answer.
TEST_F(FinancePageTest, FiltersChangeFoundPageAndRowsOnly) {
  Deal sale = finance_deal("sale-1", "p-1");
  sale.title = "شقّة المنصور";
  sale.buyer = "أحمد";
  sale.phone = "0770 111 2233";
  sale.receipts = {receipt("r1", "1000.000", "2025-02-01")};
  add(sale);
  Deal rent = finance_deal("rent-1", "p-2");
  rent.type = TransactionType::kRent;
  rent.fee_rule = 2;
  // Ends on 2025-03-20, nineteen days after today, which gives the one ending lease checked at the
  // end.
  rent.start = "2024-03-20";
  rent.months = 12;
  rent.buyer = "محمد";
  rent.phone = "07801234567";
  add(rent);
  Deal pending = finance_deal("swap-1", "p-3");
  pending.type = TransactionType::kSwap;
  pending.commission_pending = true;
  pending.buyer = "علي";
  // Written with country code and spaces, so the search for 0781555 has to bring both numbers to a
  // common form. The rent's local number is searched the other way round, by 9647801234567.
  pending.phone = "+964 781 555 0000";
  add(pending);
  Deal usd = finance_deal("sale-usd", "p-4");
  usd.currency = "USD";
  // This is 500 more than the fee, so the deal counts as settlement.
  usd.receipts = {receipt("r2", "1500.000", "2025-01-05")};
  add(usd);

  auto all = page();
  ASSERT_TRUE(all);
  EXPECT_EQ(row_ids(*all), (std::vector<std::string>{"sale-usd", "swap-1", "rent-1", "sale-1"}));
  // Taken before any filter is applied; each case below is compared with it.
  const json totals = figures(*all);

  struct Case {
    json changes;
    std::vector<std::string> rows;
    std::uint64_t found;
    std::uint64_t page;
  };
  // Unknown filter values find nothing and are not refused, and case matters: Rent is not rent.
  // Search ignores marks on letters, so احمد finds أحمد, and a blank search lists all four. A size
  // of 0 acts as 1, which makes page 3 the third deal. Pages past the end fall back to the last
  // one: four deals by 3 make two pages, so page 99 becomes 2 with the oldest deal. The largest
  // 64-bit size and page must not overflow that sum.
  const Case cases[] = {
      {{{"type", "rent"}}, {"rent-1"}, 1, 1},
      {{{"type", "Rent"}}, {}, 0, 1},
      {{{"due", "pending"}}, {"swap-1"}, 1, 1},
      {{{"due", "Pending"}}, {}, 0, 1},
      {{{"due", "late"}}, {}, 0, 1},
      {{{"due", "complete"}}, {"sale-1"}, 1, 1},
      {{{"due", "settlement"}}, {"sale-usd"}, 1, 1},
      {{{"search", "احمد"}}, {"sale-1"}, 1, 1},
      {{{"search", "شقة"}}, {"sale-1"}, 1, 1},
      {{{"search", "0781555"}}, {"swap-1"}, 1, 1},
      {{{"search", "9647801234567"}}, {"rent-1"}, 1, 1},
      {{{"search", "2233"}}, {"sale-1"}, 1, 1},
      {{{"search", "  "}}, {"sale-usd", "swap-1", "rent-1", "sale-1"}, 4, 1},
      {{{"search", "nobody"}}, {}, 0, 1},
      {{{"type", "sale"}, {"size", 1}}, {"sale-usd"}, 2, 1},
      {{{"type", "sale"}, {"size", 1}, {"page", 2}}, {"sale-1"}, 2, 2},
      {{{"size", 0}, {"page", 3}}, {"rent-1"}, 4, 3},
      {{{"size", 3}, {"page", 99}}, {"sale-1"}, 4, 2},
      {{{"size", 3}, {"page", 0}}, {"sale-usd", "swap-1", "rent-1"}, 4, 1},
      {{{"size", 250}}, {"sale-usd", "swap-1", "rent-1", "sale-1"}, 4, 1},
      {{{"size", std::numeric_limits<std::uint64_t>::max()}, {"page", std::numeric_limits<std::uint64_t>::max()}},
       {"sale-usd", "swap-1", "rent-1", "sale-1"},
       4,
       1},
      {{{"size", 1}, {"page", std::numeric_limits<std::uint64_t>::max()}}, {"sale-1"}, 4, 4},
      {{{"type", "mortgage"}, {"page", 5}}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    auto answer = page(c.changes);
    ASSERT_TRUE(answer) << c.changes.dump();
    EXPECT_EQ(row_ids(*answer), c.rows) << c.changes.dump();
    EXPECT_EQ((*answer)["found"], c.found) << c.changes.dump();
    EXPECT_EQ((*answer)["page"], c.page) << c.changes.dump();
    EXPECT_EQ(figures(*answer), totals) << c.changes.dump();
  }
  // Pins three of the compared figures to values other than zero, so that the comparisons above
  // cannot pass on empty totals.
  EXPECT_EQ(totals["endingLeases"], 1);
  EXPECT_EQ(totals["dueCounts"]["pending"], 1);
  EXPECT_EQ(totals["usd"]["collected"], "1500000");
}

// The focus skips returned and cancelled deals even when they were added later, so p-1 gives live,
// the oldest of its three. A property whose only deal was returned, an unknown one and a null one
// give null.
TEST_F(FinancePageTest, FocusIsTheNewestLiveDealOfTheProperty) {
  Deal live = finance_deal("live", "p-1");
  add(live);
  Deal returned = finance_deal("returned", "p-1");
  returned.returned = true;
  add(returned);
  Deal cancelled = finance_deal("cancelled", "p-1");
  cancelled.cancelled = true;
  add(cancelled);
  Deal gone = finance_deal("gone", "p-2");
  gone.returned = true;
  add(gone);
  Deal newer = finance_deal("newer", "p-3");
  // Added before newer although built after it; it is the order of adding that counts.
  add(finance_deal("older", "p-3"));
  add(newer);

  const std::pair<json, json> cases[] = {
      {"p-1", "live"}, {"p-2", nullptr}, {"p-3", "newer"}, {"p-9", nullptr}, {nullptr, nullptr},
  };
  for (const auto& [property, focus] : cases) {
    // A type filter that lists nothing leaves the focus alone.
    auto answer = page({{"focusProperty", property}, {"type", "rent"}});
    ASSERT_TRUE(answer) << property;
    EXPECT_EQ(row_ids(*answer), std::vector<std::string>{});
    // A null focus has no id, so it is told apart before the id is read.
    if (focus.is_null()) {
      EXPECT_TRUE((*answer)["focus"].is_null()) << property;
    } else {
      EXPECT_EQ((*answer)["focus"]["id"], focus) << property;
    }
  }
}

TEST_F(FinancePageTest, FollowsTheReceiptCommandsAndCarriesPrintCounts) {
  add(finance_deal("d-1"));
  // The first page reads the deal, so the count noted next rises only by what is read again.
  ASSERT_TRUE(page());
  const auto before = rows_read();

  ASSERT_TRUE(call("receipt_create", {{"id", "d-1"}, {"amount", "400.000"}, {"operationId", "op-1"}}));
  auto answer = page();
  ASSERT_TRUE(answer);
  EXPECT_EQ(rows_read(), before + 1) << "only the deal the receipt changed is read again";
  EXPECT_EQ((*answer)["collected"], "400000");
  EXPECT_EQ((*answer)["remaining"], "600000");
  // The command was given no date, yet the receipt falls in March, the month of today.
  EXPECT_EQ((*answer)["values"], twelve({{3, "400000"}}));

  // The command was given no receipt id either, so it is taken from the answer.
  const std::string receipt_id = (*answer)["rows"][0]["receipts"][0]["id"];
  // Two prints give a count of 2. It has to reach the row although the deal is not read again, so
  // the count must not depend on a fresh read of the deal.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("receipt_printed", {{"id", "d-1"}, {"receiptId", receipt_id}}));
  auto printed = page();
  ASSERT_TRUE(printed);
  EXPECT_EQ(rows_read(), before + 1) << "a print changes no deal";
  EXPECT_EQ((*printed)["rows"][0]["receipts"][0]["prints"], 2);
  EXPECT_EQ((*printed)["collected"], "400000");
}

// Sums are 128 bits wide, so the text is checked past the range of 64-bit numbers, with 2 to the
// power of 100.
TEST(ThousandthsText, SignedIntegerWithoutFraction) {
  const std::pair<Int128, std::string_view> cases[] = {
      {0, "0"}, {1250000, "1250000"}, {-5000, "-5000"}, {-1, "-1"}, {static_cast<Int128>(1) << 100,
                                                                     "1267650600228229401496703205376"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(thousandths_text(value), text);
  // The smallest value, -2^127, has no positive counterpart, so it is built as twice -2^126. A
  // writer that simply negates its input would overflow here.
  EXPECT_EQ(thousandths_text(-(static_cast<Int128>(1) << 126) * 2), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace quarn
