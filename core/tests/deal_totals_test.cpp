/*
 * Checks the money sums of a deal and the due state drawn from them. Amounts are counted in
 * thousandths, so 1000.000 is 1'000'000. deal_totals() takes net as received less refunded and
 * compares it with the fee to find what remains or what is owed back, and due_state() reads the
 * state from those totals and the deal's flags.
 */
#include "deal_totals.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

Receipt receipt(std::string amount, std::optional<std::string> corrected = std::nullopt) {
  return Receipt{"r", std::move(amount), "2025-03-01", std::move(corrected), std::nullopt, std::nullopt};
}

Deal deal_with_fee(std::string fee, bool pending = false) {
  Deal d;
  d.id = "d";
  d.fee = std::move(fee);
  if (pending) d.commission_pending = true;
  return d;
}

struct Expect {
  Int128 received, refunded, net, remaining, refund_due;
  DueState state;
};

// due_state() takes the fee already parsed, so this helper needs a deal with a readable fee. A
// failed ASSERT ends the helper, not the test that called it.
void expect_totals(const Deal& d, const Expect& e, const char* what) {
  auto t = deal_totals(d);
  ASSERT_TRUE(t) << what << ": " << t.error().message;
  EXPECT_TRUE(*t == (DealTotals{e.received, e.refunded, e.net, e.remaining, e.refund_due})) << what;
  EXPECT_EQ(due_state(d, *t, *parse_money(d.fee, 3)), e.state) << what;
}

TEST(DealTotals, SumsAndDueStates) {
  expect_totals(deal_with_fee("0.000"), {0, 0, 0, 0, 0, DueState::kComplete}, "nothing at all");
  expect_totals(deal_with_fee("0.000", true), {0, 0, 0, 0, 0, DueState::kPending}, "newly closed");

  // One deal is changed step by step from here, so the order of the steps matters. Received 600 +
  // 500 against a fee of 1000 leaves 100 to refund.
  Deal d = deal_with_fee("1000.000");
  d.receipts = {receipt("600.000"), receipt("500.000")};
  expect_totals(d, {1'100'000, 0, 1'100'000, 0, 100'000, DueState::kSettlement}, "received above the fee");

  d.refunds = std::vector<Refund>{Refund{"f", "100.000", "2025-03-01", "x", std::nullopt}};
  expect_totals(d, {1'100'000, 100'000, 1'000'000, 0, 0, DueState::kComplete}, "refunded down to the fee");

  d.receipts[1].corrected_amount = "0.000";
  expect_totals(d, {600'000, 100'000, 500'000, 500'000, 0, DueState::kOutstanding}, "a receipt corrected to zero");

  d.cancelled = true;
  // A cancelled deal below its fee counts as settled, though remaining still reports 500; money
  // held above the fee gives settlement instead, as the next step shows.
  expect_totals(d, {600'000, 100'000, 500'000, 500'000, 0, DueState::kSettled}, "cancelled below the fee");
  d.receipts[1].corrected_amount.reset();
  d.refunds.reset();
  expect_totals(d, {1'100'000, 0, 1'100'000, 0, 100'000, DueState::kSettlement}, "cancelled above the fee");

  Deal pending = deal_with_fee("1000.000", true);
  pending.receipts = {receipt("5000.000")};
  expect_totals(pending, {5'000'000, 0, 5'000'000, 0, 0, DueState::kPending}, "pending hides remaining and due");

  Deal refunded_more = deal_with_fee("0.000");
  refunded_more.refunds = std::vector<Refund>{Refund{"f", "1.000", "2025-03-01", "x", std::nullopt}};
  // Net is 0 - 1 = -1, so the remainder is 0 - (-1) = 1, or 1000 thousandths.
  expect_totals(refunded_more, {0, 1000, -1000, 1000, 0, DueState::kOutstanding}, "net below zero");
}

TEST(DealTotals, FirstUnreadableTextIsTheAnswer) {
  Deal d = deal_with_fee("not a fee");
  d.receipts = {receipt("1.000"), receipt("abc")};
  d.refunds = std::vector<Refund>{Refund{"f", "-1", "2025-03-01", "x", std::nullopt}};
  auto t = deal_totals(d);
  ASSERT_FALSE(t);
  // Receipts are read first, so abc wins although the refund and the fee are unreadable too, and
  // the parser's own error comes through unchanged.
  EXPECT_EQ(t.error(), parse_money("abc", 3).error());

  d.receipts.pop_back();
  EXPECT_EQ(deal_totals(d).error(), parse_money("-1", 3).error()) << "refunds come before the fee";
  d.refunds.reset();
  EXPECT_EQ(deal_totals(d).error(), parse_money("not a fee", 3).error());
}

TEST(DueState, Texts) {
  EXPECT_EQ(due_state_text(DueState::kPending), "pending");
  EXPECT_EQ(due_state_text(DueState::kOutstanding), "outstanding");
  EXPECT_EQ(due_state_text(DueState::kComplete), "complete");
  EXPECT_EQ(due_state_text(DueState::kSettlement), "settlement");
  EXPECT_EQ(due_state_text(DueState::kSettled), "settled");
}

}  // namespace
}  // namespace quarn
