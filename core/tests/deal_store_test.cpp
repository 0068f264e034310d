/*
 * Checks the parts around storing a deal: the moment stamped on a change, the limits on typed
 * dates, new ids, and reading and writing rows. The plain functions are tried on values built in
 * memory, while the row tests open a fresh store in a temporary directory. A lookup or a new id
 * can succeed with nothing in it, so those results are unwrapped twice: first the Result, then the
 * optional.
 */
#include "deal_store.h"

#include <gtest/gtest.h>

#include "deal_records.h"
#include "store.h"
#include "store_test_support.h"

namespace quarn {
namespace {

Deal plain_deal(std::string id) {
  Deal d;
  d.id = std::move(id);
  d.property_id = "p1";
  d.amount = "100.000";
  d.rate = "0";
  d.fee = "0.000";
  d.start = "2025-03-01";
  d.date = "2025-03-01";
  return d;
}

constexpr std::string_view kNow = "2025-03-01T09:00:00.000Z";

// The next stamp is now, or one millisecond past the deal's latest stamp when that is not earlier
// than now. This keeps stamps rising when two changes share a millisecond or the clock goes back.
TEST(NextDealStamp, NowUnlessAStampIsLaterOrEqual) {
  Deal d = plain_deal("d");
  EXPECT_EQ(next_deal_stamp(d, kNow), kNow) << "nothing stamped yet";

  d.receipts.push_back(Receipt{"r", "1.000", "2025-03-01", std::nullopt, std::nullopt, "2025-02-01T00:00:00.000Z"});
  EXPECT_EQ(next_deal_stamp(d, kNow), kNow) << "earlier stamps change nothing";

  d.refunds = std::vector<Refund>{Refund{"f", "1.000", "2025-03-01", "x", std::string(kNow)}};
  EXPECT_EQ(next_deal_stamp(d, kNow), "2025-03-01T09:00:00.001Z") << "a stamp equal to now";

  // The clock was set back: a correction carries the latest stamp.
  d.receipts[0].corrections = std::vector<Correction>{{"2025-06-30T23:59:59.999Z", "1.000", "2.000", "x"}};
  EXPECT_EQ(next_deal_stamp(d, kNow), "2025-07-01T00:00:00.000Z");

  // 05:00 at +03:00 is 02:00 in UTC, and the extra millisecond is added to that.
  d.returned_at = "2026-01-01T05:00:00.000+03:00";
  EXPECT_EQ(next_deal_stamp(d, kNow), "2026-01-01T02:00:00.001Z") << "an offset moment is read in UTC";
}

TEST(NextDealStamp, HistoryEntriesCountAndAnUnreadableLatestGivesNow) {
  Deal d = plain_deal("d");
  d.commission_history = std::vector<CommissionHistory>{
      CommissionHistory{"2030-01-01T00:00:00.000Z", "r", "0", "0.000", std::nullopt, 1, "2025-03-01", "1"}};
  EXPECT_EQ(next_deal_stamp(d, kNow), "2030-01-01T00:00:00.001Z");
  // As text this sorts after stamps that begin with a digit. Once the latest stamp cannot be read
  // the answer is plain now, and the readable 2030 stamp no longer counts.
  d.commission_history->push_back(
      CommissionHistory{"zzz not a moment", "r", "0", "0.000", std::nullopt, 1, "2025-03-01", "1"});
  EXPECT_EQ(next_deal_stamp(d, kNow), kNow);
}

TEST(CheckDateYear, OnlyTextsOfTheDateShapeAreJudged) {
  struct Case {
    std::string_view text;
    bool passes;
  };
  // The shape is four digits, then one or two, then one or two, joined by hyphens. Text of another
  // shape passes, even empty text, so passing does not mean the date is real; a caller has to
  // check that itself.
  const Case cases[] = {
      {"1899-12-31", false}, {"2101-01-01", false}, {"0000-1-1", false},  {"1900-01-01", true},
      {"2100-12-31", true},  {"2024-2-5", true},    {"18990-01-01", true}, {"1899/12/31", true},
      {"", true},            {"1899-12-31-1", true}, {"1899-123-1", true}, {"1899-1a-01", true},
  };
  for (const Case& c : cases) {
    auto r = check_date_year(c.text);
    EXPECT_EQ(r.has_value(), c.passes) << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), core_error(code::kValidationError, "السنة غير صحيحة. اكتب سنة بين 1900 و2100."));
    }
  }
}

TEST(CheckReceiptDate, DatesWithinTheYearUpToToday) {
  struct Case {
    std::optional<std::string> date;
    std::string_view today;
    std::string_view answer;  // the stored date, or the refusal's message
    bool passes;
  };
  // Blank input, including spaces around a direction mark, becomes today. The range is one year
  // back to today, both ends included; from 2024-02-29 the limit falls on 2023-02-28. When today
  // cannot be read neither limit applies, so 2020-01-01 passes. The 1899 date gets the year
  // refusal, not the one for being too old.
  const Case cases[] = {
      {std::nullopt, "2025-03-15", "2025-03-15", true},
      {"", "2025-03-15", "2025-03-15", true},
      {"  \u200f ", "2025-03-15", "2025-03-15", true},
      {"2025-03-15", "2025-03-15", "2025-03-15", true},
      {"2024-03-15", "2025-03-15", "2024-03-15", true},
      {"٢٠٢٤-٠٣-١٥", "2025-03-15", "2024-03-15", true},
      {"2024-03-14", "2025-03-15", "تاريخ القبض أقدم من سنة (قبل 2024-03-15). راجع التاريخ.", false},
      {"2025-03-16", "2025-03-15", "تاريخ القبض لا يكون في المستقبل.", false},
      {"2023-02-28", "2024-02-29", "2023-02-28", true},
      {"2023-02-27", "2024-02-29", "تاريخ القبض أقدم من سنة (قبل 2023-02-28). راجع التاريخ.", false},
      {"15/03/2025", "2025-03-15", "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.", false},
      {"2025-3-5", "2025-03-15", "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.", false},
      {"1899-12-31", "2025-03-15", "السنة غير صحيحة. اكتب سنة بين 1900 و2100.", false},
      {"2020-01-01", "not a day", "2020-01-01", true},
  };
  for (const Case& c : cases) {
    auto r = check_receipt_date(c.date, c.today);
    ASSERT_EQ(r.has_value(), c.passes) << c.date.value_or("<none>");
    if (r) {
      EXPECT_EQ(*r, c.answer);
    } else {
      EXPECT_EQ(r.error().code, code::kValidationError);
      EXPECT_EQ(r.error().message, c.answer) << c.date.value_or("<none>");
    }
  }
}

TEST(NewDealId, LowerCaseVersionFourWhenWanted) {
  auto none = new_deal_id(false);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto a = new_deal_id(true);
  auto b = new_deal_id(true);
  ASSERT_TRUE(a && b && *a && *b);
  EXPECT_NE(**a, **b);
  ASSERT_EQ((*a)->size(), 36u);
  // In a UUID's text, index 14 holds the version and index 19 the variant, which is 8, 9, a or b
  // for this kind.
  EXPECT_EQ((**a)[14], '4');
  EXPECT_NE(std::string_view("89ab").find((**a)[19]), std::string_view::npos);
  for (char c : **a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << **a;
}

class DealRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  std::vector<std::pair<std::string, std::int64_t>> rows() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto stmt = conn_.prepare("SELECT id, sort_key FROM deals ORDER BY sort_key");
    // A function that returns a value cannot use ASSERT here. A failed step below reads as the end
    // of the rows, so an error would show up as missing entries.
    EXPECT_TRUE(stmt);
    while (stmt->step().value_or(false)) out.emplace_back(*stmt->column_text(0), *stmt->column_int64(1));
    return out;
  }
  // Declared before the connection and so destroyed after it: the database is closed before its
  // directory goes.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(DealRows, NewRowsTakeTheNextSortKeyAndChangesRewriteOnlyTheData) {
  Deal a = plain_deal("a");
  Deal b = plain_deal("b");
  b.property_id = "p2";
  ASSERT_TRUE(write_deal_row(conn_, a, true));
  ASSERT_TRUE(write_deal_row(conn_, b, true));
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 1}, {"b", 2}}));

  // The version is written as given; write_deal_row does not raise it.
  b.version = 4;
  b.fee = "12.500";
  ASSERT_TRUE(write_deal_row(conn_, b, false));
  auto loaded = load_deal(conn_, "b");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, b);
  EXPECT_EQ(rows().size(), 2u);

  // A changed deal whose row has gone is no error and writes nothing.
  ASSERT_TRUE(write_deal_row(conn_, plain_deal("gone"), false));
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(DealRows, MissingRowIsNoneAndUnreadableDataIsTheJsonRefusal) {
  auto none = load_deal(conn_, "nope");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // Put in by SQL because write_deal_row would store well-formed text.
  ASSERT_TRUE(conn_.exec("INSERT INTO deals (id, property_id, data, sort_key) VALUES ('bad', 'p', '{\"id\":', 1)"));
  auto bad = load_deal(conn_, "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, code::kValidationError);
  EXPECT_TRUE(bad.error().message.starts_with("بيانات الطلب غير صالحة (")) << bad.error().message;
}

}  // namespace
}  // namespace quarn
