/*
 * Checks how a deal is reduced to the FinanceEntry behind the finance page, and how the cached
 * list of entries is kept current. The tests without a fixture build entries straight from a Deal
 * and a sort key: money becomes whole thousandths, and an unreadable amount fails the entry. The
 * FinanceCacheTest cases go through the database: they write rows, ask for the page and compare
 * rows_read, the running count of deals read. That count isn't reset within a test, so each
 * expected number includes the reads before it.
 */
#include "finance_entries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "finance_fixture.h"
#include "store_test_support.h"
#include "text.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::finance_deal;
using testing::receipt;
using testing::refund;

TEST(YearPart, AtMostFourUtf16UnitsNeverSplittingACharacter) {
  // An emoji takes two UTF-16 units. "12😀3" keeps 1 + 1 + 2 = 4 units, while in "123😀" the emoji
  // would make five, so it is dropped whole. The text isn't checked as a date: "15/03/2025" simply
  // gives "15/0".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-05-01", "2024"}, {"", ""},           {"202", "202"},     {"2024", "2024"},
      {"٢٠٢٤-٠٥", "٢٠٢٤"},    {"1😀2", "1😀2"},   {"12😀3", "12😀"},   {"123😀", "123"},
      {"😀😀😀", "😀😀"},      {"15/03/2025", "15/0"},
  };
  for (const auto& [text, year] : cases) EXPECT_EQ(year_part(text), year) << text;
}

TEST(FinanceEntry, MovementsYearsAndFlags) {
  Deal d = finance_deal("d-1");
  d.date = "2023-11-02";
  d.fee = "500.000";
  d.receipts = {receipt("r1", "100.000", "2024-01-05"), receipt("r2", "300.000", "2023-12-30"),
                receipt("r3", "50.000", "2025-02-01")};
  // A corrected amount replaces the original one. Corrected to zero, the receipt still yields a
  // movement, and its year 2025 still counts.
  d.receipts[2].corrected_amount = "0.000";
  d.refunds = std::vector<Refund>{refund("f1", "20.500", "2024-06-01")};
  d.currency = "USD";
  d.title = "  بيت ";
  d.buyer = "أحمد";
  d.phone = " +964 770 123 4567 ";
  auto e = finance_entry(d, 7);
  ASSERT_TRUE(e) << e.error().message;

  const std::vector<FinanceMovement> movements = {{100000, "2024-01-05", MovementKind::kReceipt},
                                                  {300000, "2023-12-30", MovementKind::kReceipt},
                                                  {0, "2025-02-01", MovementKind::kReceipt},
                                                  {20500, "2024-06-01", MovementKind::kRefund}};
  // Receipts come first in their stored order, then refunds; nothing is sorted by date, as the
  // first two show.
  EXPECT_EQ(e->movements, movements);
  // Years are distinct and ascending, although 2023 occurs both on the deal and on a receipt.
  EXPECT_EQ(e->years, (std::vector<std::string>{"2023", "2024", "2025"}));
  // Net 379.500 against a fee of 500.000.
  EXPECT_TRUE(e->remaining == 120500);
  EXPECT_TRUE(e->refund_due == 0);
  EXPECT_EQ(e->due, DueState::kOutstanding);
  EXPECT_EQ(e->deal_type, "sale");
  EXPECT_EQ(e->sort_key, 7);
  EXPECT_EQ(e->id, "d-1");
  EXPECT_EQ(e->property_id, "p-1");
  // Title, buyer and phone are joined by single spaces without trimming, then folded. The double
  // spaces come from the blanks inside the fields themselves.
  EXPECT_EQ(e->search_text, fold_arabic_text("  بيت  أحمد  +964 770 123 4567 "));
  // The phone key drops the spaces and turns the +964 prefix into a leading 0, so both ways of
  // writing a number give the same key.
  EXPECT_EQ(e->phone_key, "07701234567");
  EXPECT_TRUE(e->usd);
  EXPECT_FALSE(e->returned);
  EXPECT_FALSE(e->cancelled);

  // Only the exact text "USD" marks a dollar deal; lower case or no currency at all doesn't.
  for (std::optional<std::string> currency : {std::optional<std::string>{}, std::optional<std::string>{"usd"},
                                              std::optional<std::string>{"IQD"}}) {
    d.currency = currency;
    EXPECT_FALSE(finance_entry(d, 7)->usd) << currency.value_or("<none>");
  }
}

TEST(FinanceEntry, AnUnreadableAmountIsRefused) {
  // Each pass spoils one field and leaves the other two readable: letters in a receipt, a minus
  // sign in a refund, a fourth decimal in the fee.
  for (int which = 0; which < 3; ++which) {
    Deal d = finance_deal("d-1");
    d.receipts = {receipt("r1", which == 0 ? "abc" : "1.000", "2025-01-01")};
    d.refunds = std::vector<Refund>{refund("f1", which == 1 ? "-1" : "1.000", "2025-01-01")};
    d.fee = which == 2 ? "1.0001" : "5.000";
    auto e = finance_entry(d, 1);
    ASSERT_FALSE(e) << which;
    EXPECT_EQ(e.error().code, code::kValidationError);
  }
}

TEST(FinanceEntry, LeaseEndOnlyForARunningRentWithItsCommissionSet) {
  struct Case {
    std::string_view name;
    TransactionType type;
    // Under rule 2, twelve months from 2025-01-15 end on 2026-01-15, and one month from 2024-01-31
    // ends on 2024-02-29, the last day of that month. With no rule set, the first lease ends on
    // 2026-01-01, the first day of the same month.
    std::optional<std::int64_t> fee_rule;
    std::string start;
    std::int64_t months;
    // An absent flag means the same as false, here and for cancelled.
    std::optional<bool> pending;
    std::optional<bool> cancelled;
    bool returned;
    std::optional<std::string> lease_end;
  };
  const Case cases[] = {
      {"rule 2 keeps the day", TransactionType::kRent, 2, "2025-01-15", 12, std::nullopt, std::nullopt, false,
       "2026-01-15"},
      {"rule 2 holds the day to the month", TransactionType::kRent, 2, "2024-01-31", 1, false, false, false,
       "2024-02-29"},
      {"rule 1 ends on a first day", TransactionType::kRent, std::nullopt, "2025-01-15", 12, std::nullopt,
       std::nullopt, false, "2026-01-01"},
      {"pending commission", TransactionType::kRent, 2, "2025-01-15", 12, true, std::nullopt, false, std::nullopt},
      {"cancelled", TransactionType::kRent, 2, "2025-01-15", 12, std::nullopt, true, false, std::nullopt},
      {"returned", TransactionType::kRent, 2, "2025-01-15", 12, std::nullopt, std::nullopt, true, std::nullopt},
      {"no period", TransactionType::kRent, 2, "2025-01-15", 0, std::nullopt, std::nullopt, false, std::nullopt},
      {"no start", TransactionType::kRent, 2, "15/01/2025", 12, std::nullopt, std::nullopt, false, std::nullopt},
      {"a sale", TransactionType::kSale, 2, "2025-01-15", 12, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Deal d = finance_deal("d");
    d.type = c.type;
    d.fee_rule = c.fee_rule;
    d.start = c.start;
    d.months = c.months;
    d.commission_pending = c.pending;
    d.cancelled = c.cancelled;
    d.returned = c.returned;
    // The entry itself must succeed in every case: a start that can't be read as a date only
    // leaves the lease end empty.
    auto e = finance_entry(d, 1);
    ASSERT_TRUE(e) << c.name;
    std::optional<std::string> end;
    if (e->lease_end) end = format_ymd(*e->lease_end);
    EXPECT_EQ(end, c.lease_end) << c.name;
  }
}

class FinanceCacheTest : public testing::FinanceFixture {
 protected:
  // Needs a filled cache, so call it only after a page() that succeeded.
  std::vector<std::string> cached_ids() {
    std::vector<std::string> ids;
    for (const FinanceEntry& e : *backend().caches.finance.entries) ids.push_back(e.id);
    return ids;
  }
};

TEST_F(FinanceCacheTest, ReadsOnlyTheDealsThatChangedAndKeepsTheirPlaces) {
  for (const char* id : {"a", "b", "c"}) add(finance_deal(id));
  ASSERT_TRUE(page());
  EXPECT_EQ(rows_read(), 3u) << "the first call reads every deal";
  // Entries are ordered by descending sort key, so the deal added last comes first.
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"c", "b", "a"}));

  ASSERT_TRUE(page());
  EXPECT_EQ(rows_read(), 3u) << "nothing changed, nothing read";

  Deal a = finance_deal("a");
  a.receipts = {receipt("r1", "1000.000", "2025-03-01")};
  // Written twice before the next page, yet read once: changes are gathered per deal, not per
  // write.
  update(a);
  update(a);
  auto after = page();
  ASSERT_TRUE(after);
  EXPECT_EQ(rows_read(), 4u) << "one changed deal, read once";
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"c", "b", "a"})) << "it keeps its place by sort key";
  // The receipt equals the fee of 1000.000, which makes the deal complete. The sum is answered as
  // text in thousandths.
  EXPECT_EQ((*after)["collected"], "1000000");
  EXPECT_EQ((*after)["dueCounts"]["complete"], 1);

  // A deleted deal leaves no entry; a new one comes first.
  testing::exec_ok(backend().conn, "DELETE FROM deals WHERE id = 'b'");
  // Together with the deletion above this costs one read, for "d"; dropping "b" needs none.
  add(finance_deal("d"));
  ASSERT_TRUE(page());
  EXPECT_EQ(rows_read(), 5u);
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"d", "c", "a"}));
}

TEST_F(FinanceCacheTest, MoreThan256ChangedDealsReloadEverything) {
  for (int i = 0; i < 300; ++i) add(finance_deal(fmt::format("d{:03}", i)));
  ASSERT_TRUE(page());
  ASSERT_EQ(rows_read(), 300u);
  // Exactly at the limit: 300 + 256 = 556 reads.
  for (int i = 0; i < 256; ++i) update(finance_deal(fmt::format("d{:03}", i)));
  ASSERT_TRUE(page());
  EXPECT_EQ(rows_read(), 556u) << "256 changed deals are read one by one";
  // One deal over the limit: 556 + 300 = 856. The 256 changes before don't add to these, as the
  // page in between has already taken them in.
  for (int i = 0; i < 257; ++i) update(finance_deal(fmt::format("d{:03}", i)));
  ASSERT_TRUE(page());
  EXPECT_EQ(rows_read(), 856u) << "257 changed deals reload all 300";
  EXPECT_EQ(cached_ids().front(), "d299");
  EXPECT_EQ(cached_ids().back(), "d000");
}

TEST_F(FinanceCacheTest, ADamagedDealEmptiesTheCacheUntilItIsRepaired) {
  add(finance_deal("a"));
  add(finance_deal("b"));
  ASSERT_TRUE(page());
  testing::exec_ok(backend().conn, "UPDATE deals SET data = '{\"id\":' WHERE id = 'a'");
  // The second pass shows that the failure lasts: a failed refresh must not let the next call
  // answer from an older list or leave the damaged deal out.
  for (int i = 0; i < 2; ++i) {
    auto broken = page();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, code::kValidationError);
    EXPECT_EQ(broken.error().message, "بيانات الطلب غير صالحة (eof).");
    EXPECT_FALSE(backend().caches.finance.entries) << "no cache after a failed refresh";
  }
  // This row is valid JSON again, so the failure now comes from building the entry rather than
  // from decoding, with the same effect on the cache.
  Deal bad_amount = finance_deal("a");
  bad_amount.fee = "not money";
  update(bad_amount);
  ASSERT_FALSE(page());
  EXPECT_FALSE(backend().caches.finance.entries);

  // Once the row is readable, the next page recovers by itself and counts both deals.
  update(finance_deal("a"));
  auto repaired = page();
  ASSERT_TRUE(repaired);
  EXPECT_EQ((*repaired)["total"], 2);
}

TEST_F(FinanceCacheTest, ANewConnectionReloadsAndATransactionKeepsNoCache) {
  add(finance_deal("a"));
  ASSERT_TRUE(page());
  // A reopened store starts without change tracking, so nothing is known: read all.
  auto before = rows_read();
  // Only the connection is replaced; the caches and their read count stay in the backend. The old
  // list must not be reused, because the new connection can't tell what changed since it was
  // built.
  backend().conn = std::move(*Connection::open(dir_ / "quarn.sqlite", store_open_flags()));
  auto entries = refresh_finance_cache(backend());
  ASSERT_TRUE(entries);
  EXPECT_EQ(rows_read(), before + 1);

  testing::exec_ok(backend().conn, "BEGIN");
  // A rollback could take back rows the list was built from, so nothing may be kept while a
  // transaction is open.
  keep_finance_cache(backend(), *entries);
  EXPECT_FALSE(backend().caches.finance.entries) << "a list built inside a transaction is dropped";
  testing::exec_ok(backend().conn, "ROLLBACK");
  // The same list is accepted once the transaction has ended.
  keep_finance_cache(backend(), *entries);
  ASSERT_TRUE(backend().caches.finance.entries);
  EXPECT_EQ(backend().caches.finance.entries->size(), 1u);
}

}  // namespace
}  // namespace quarn
