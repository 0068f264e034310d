/*
 * Checks the commission arithmetic first as pure functions and then through the commission_update
 * command on stored deals. The pure tests fix the rounding, the rates derived from typed amounts,
 * the rent proration under both fee rules and the refusal texts. The command tests store a deal
 * row, send a JSON payload, then reload the deal and the audit rows to see what was written. They
 * share one fixture, whose session must be unlocked and whose sensitive window must be open before
 * an update can pass. Several tests chain updates on the same deal, so the order of calls within
 * them matters.
 */
#include "commission.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "deal_store.h"
#include "deal_totals.h"
#include "session.h"

namespace quarn {
namespace {

using nlohmann::json;

// Values are integer thousandths, so 1'837'620 is 1837.620 and becomes 1838.000, while 1'837'499
// drops to 1837.000. Rounding the maximum up would leave the money range, so it goes down to its
// whole unit instead. A divisor of zero or below is refused rather than computed.
TEST(Rounding, WholeUnitsHalfUpWithinTheMoneyMaximum) {
  EXPECT_TRUE(round_whole_units(1'837'620) == 1'838'000);
  EXPECT_TRUE(round_whole_units(1'837'499) == 1'837'000);
  EXPECT_TRUE(round_whole_units(1'837'500) == 1'838'000);
  EXPECT_TRUE(round_whole_units(kMoneyMax) == kMoneyMax - 999);
  EXPECT_TRUE(*div_round_half_up(30'000'000 * Int128{46}, 31) == 44'516'000);
  EXPECT_TRUE(*div_round_half_up(1500, 3) == 1000) << "500 thousandths round up";
  EXPECT_TRUE(*div_round_half_up(kMoneyMax, 1) == kMoneyMax - 999);
  for (Int128 d : {Int128{0}, Int128{-3}}) {
    auto r = div_round_half_up(10, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core_error(code::kValidationError, "أساس الحساب غير صالح."));
  }
}

TEST(ComputeCommission, ModesRulesAndDerivedRates) {
  struct Case {
    bool rate_mode;
    const char* value;
    const char* base;
    int period_months;
    bool is_rent;
    bool rule_2;
    const char* amount;
    const char* rate;
  };
  const Case cases[] = {
      {false, "1837.620", "100000", 1, false, true, "1838.000", "1.838"},
      {false, "1837.620", "100000.000", 1, false, false, "1837.620", "1.83762"},
      {false, "2500", "1000000", 1, false, false, "2500.000", "0.25"},
      {false, "1500", "100000", 1, false, true, "1500.000", "1.5"},
      {false, "7", "0", 1, false, true, "7.000", "0"},
      {false, "20000.333", "1200000", 3, true, true, "20000.333", "5.000083"},
      {false, "1", "3", 1, false, false, "1.000", "33.333333"},
      {true, "5", "1200000", 3, true, true, "20000.000", "5"},
      {true, "2.5", "123457", 1, false, true, "3086.000", "2.5"},
      {true, "2.5", "123457", 1, false, false, "3086.425", "2.5"},
      {true, "1.000001", "1", 1, false, false, "0.010", "1.000001"},
      {true, "100", "999999999999999.999", 1, false, true, "999999999999999.000", "100"},
  };
  for (const Case& c : cases) {
    auto r = compute_commission(c.rate_mode, c.value, c.base, c.period_months, c.is_rent, c.rule_2);
    ASSERT_TRUE(r) << c.value << " on " << c.base << ": " << r.error().message;
    EXPECT_EQ(r->amount, c.amount) << c.value << " on " << c.base;
    EXPECT_EQ(r->rate, c.rate) << c.value << " on " << c.base;
  }
  // Base first, then the value.
  EXPECT_EQ(compute_commission(true, "x", "y", 1, false, true).error(), parse_money("y", 3).error());
  EXPECT_EQ(compute_commission(true, "1.0000001", "5", 1, false, true).error(), parse_money("1.0000001", 6).error());
  EXPECT_EQ(compute_commission(false, "1.0001", "5", 1, false, true).error(), parse_money("1.0001", 3).error());
}

// The comparison is strict, so an amount equal to the base is not above it. For a rent the monthly
// is multiplied by the period first: 400.001 × 3 = 1200.003, just over 1200. An unreadable amount
// gives an error, not false.
TEST(CommissionAbovePrice, FixedAmountsOverOnePeriodAgainstTheBase) {
  EXPECT_TRUE(*commission_above_price(false, "100000.001", "100000", 1));
  EXPECT_FALSE(*commission_above_price(false, "100000", "100000", 1));
  EXPECT_TRUE(*commission_above_price(false, "400.001", "1200", 3)) << "a rent's monthly over its period";
  EXPECT_FALSE(*commission_above_price(true, "999999", "1", 1)) << "never in rate mode";
  EXPECT_FALSE(*commission_above_price(false, "5", "0", 1)) << "a zero base";
  EXPECT_FALSE(commission_above_price(false, "abc", "5", 1));
}

// Rule 2 counts months from the start day, clamped to the month's end. From 31 January the
// anniversaries are 29 February and 31 March, so a return on 15 March earns one month plus 15 of
// 31 days: 30000 × 46/31 = 44516.129, rounded to 44516.000. Rule 1 counts calendar months and
// keeps thousandths: from 15 January to 10 March it adds 17/31, a whole February and 9/31, since
// the return day is not counted, giving 55161.290.
TEST(ProrateRentFee, AnniversariesUnderRuleTwoAndDayFractionsUnderRuleOne) {
  struct Case {
    const char* monthly;
    const char* start;
    std::int64_t months;
    std::optional<std::string> returned_on;
    bool rule_2;
    const char* fee;
  };
  const Case cases[] = {
      {"30000", "2024-01-31", 12, std::nullopt, true, "360000.000"},
      {"30000", "2024-01-31", 12, "2024-03-15", true, "44516.000"},
      {"30000", "2024-01-31", 12, "2024-02-29", true, "30000.000"},   // on an anniversary
      {"30000", "2024-01-31", 12, "2024-03-31", true, "60000.000"},   // the 31st again
      {"30000", "2024-01-31", 12, "2024-01-31", true, "0.000"},       // on the start day
      {"30000", "2024-01-31", 12, "2023-12-01", true, "0.000"},       // before it
      {"30000", "2024-01-31", 12, "2030-01-01", true, "360000.000"},  // after the end
      {"20000.333", "2024-01-01", 3, std::nullopt, true, "60001.000"},
      {"30000", "2024-01-15", 12, "2024-03-10", false, "55161.290"},
      {"31", "2024-01-15", 12, std::nullopt, false, "358.000"},  // 11 + 17/31 months
      {"30000", "2024-01-15", 1, std::nullopt, false, "16451.613"},  // ends on 1 February
      {"30000", "2024-01-01", 2, std::nullopt, false, "60000.000"},
  };
  for (const Case& c : cases) {
    auto r = prorate_rent_fee(c.monthly, c.start, c.months, c.returned_on, c.rule_2);
    ASSERT_TRUE(r) << c.start << " " << c.returned_on.value_or("-") << ": " << r.error().message;
    EXPECT_EQ(*r, c.fee) << c.start << " " << c.returned_on.value_or("-") << " rule " << (c.rule_2 ? 2 : 1);
  }
}

// An unpadded date and a month count outside 1 to 120 share one message, under either rule. A
// return date that does not exist, such as 30 February, has its own.
TEST(ProrateRentFee, Refusals) {
  const CoreError period = core_error(code::kValidationError, "حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.");
  EXPECT_EQ(prorate_rent_fee("1", "2024-1-1", 1, std::nullopt, true).error(), period);
  EXPECT_EQ(prorate_rent_fee("1", "2024-01-01", 0, std::nullopt, false).error(), period);
  EXPECT_EQ(prorate_rent_fee("1", "2024-01-01", 121, std::nullopt, true).error(), period);
  EXPECT_EQ(prorate_rent_fee("1", "2024-01-01", 2, "2024-02-30", true).error(),
            core_error(code::kValidationError, "تاريخ الإعادة غير صالح."));
  EXPECT_EQ(prorate_rent_fee("bad", "2024-01-01", 2, std::nullopt, false).error(), parse_money("bad", 3).error());
  auto unread = prorate_rent_fee("bad", "2024-01-01", 2, "2024-01-01", false);
  ASSERT_TRUE(unread) << "the monthly text is not read when nothing was earned";
  EXPECT_EQ(*unread, "0.000");
}

// An unset or unknown rule number counts as rule 1. Pending wins over the stored number, so 7
// reads as rule 2 only while the commission is still to be set.
TEST(FeeRule, PendingOrRuleTwoKeepsRuleTwo) {
  Deal d;
  EXPECT_EQ(deal_fee_rule(d), 1);
  d.fee_rule = 7;
  EXPECT_EQ(deal_fee_rule(d), 1);
  d.commission_pending = true;
  EXPECT_EQ(deal_fee_rule(d), 2);
  d.commission_pending = false;
  d.fee_rule = 2;
  EXPECT_EQ(deal_fee_rule(d), 2);
}

// ---- commission_update through the command entry ----

class CommissionUpdate : public testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
    open_window();
  }
  // Measured on the fixture's monotonic clock, so a test that advances the clock moves toward the
  // end of the window.
  void open_window() { backend().session.sensitive_until = clock_->monotonic() + kSensitiveWindow; }

  // A deal as a close leaves it (pending, fee 0.000, rule 2), stored directly.
  Deal store_deal(TransactionType type, std::string amount, std::string id = "d1") {
    Deal d;
    d.id = id;
    d.property_id = "p1";
    d.type = type;
    d.amount = std::move(amount);
    d.period = PaymentPeriod::kMonthly;
    d.buyer = "زبون";
    d.phone = "07701234567";
    d.date = "2025-03-01";
    d.start = "2025-03-01";
    d.title = "الكرادة · 200 م²";
    d.rate = "0";
    d.fee = "0.000";
    d.fee_rule = 2;
    // A swap starts with an empty base, so an update has to supply one; the other types start from
    // their own amount.
    d.commission_base = type == TransactionType::kSwap ? "" : d.amount;
    d.commission_pending = true;
    // Creates an empty history, which is different from a deal that has no history value at all.
    d.commission_history.emplace();
    d.months = 1;
    put(d, true);
    return d;
  }
  // A failed ASSERT returns from this helper only; the calling test records the failure and keeps
  // running.
  void put(const Deal& d, bool is_new) { ASSERT_TRUE(write_deal_row(backend().conn, d, is_new)); }
  Deal get(std::string_view id = "d1") {
    auto d = load_deal(backend().conn, id);
    EXPECT_TRUE(d && *d);
    return **d;
  }
  // Starts from a payload that passes for a sale and overrides or adds the given keys. Passing {}
  // makes a JSON null, which has no items, so the defaults go through unchanged.
  static json input(json changes) {
    json in = {{"mode", "amount"}, {"value", "1000"}, {"base", ""},   {"months", 1},
               {"start", "2025-03-01"}, {"reason", "اتفاق"}};
    for (auto& [k, v] : changes.items()) in[k] = v;
    return in;
  }
  Result<json> update(json changes, std::string id = "d1") {
    return call("commission_update", {{"id", id}, {"input", input(std::move(changes))}});
  }
  std::string message_of(json changes) {
    auto r = update(std::move(changes));
    return r ? "ok" : r.error().message;
  }
  json audit_details() {
    json out = json::array();
    // Ordered by rowid, so index n in the tests is the n-th update that succeeded; refused updates
    // leave no row.
    auto stmt = backend().conn.prepare("SELECT detail FROM audit WHERE action = 'commission.update' ORDER BY rowid");
    EXPECT_TRUE(stmt) << stmt.error().message;
    while (stmt->step().value_or(false)) out.push_back(json::parse(*stmt->column_text(0)));
    return out;
  }
};

TEST_F(CommissionUpdate, FirstSettingOfASaleRoundsAndDerivesTheRate) {
  store_deal(TransactionType::kSale, "100000.000");
  auto r = update({{"value", "1837.620"}, {"reason", "  اتفاق المالك "}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, json({{"version", 1}}));
  Deal d = get();
  EXPECT_EQ(d.fee, "1838.000");
  EXPECT_EQ(d.rate, "1.838");
  EXPECT_EQ(d.fee_rule, 2);
  EXPECT_EQ(d.commission_pending, false);
  EXPECT_EQ(d.commission_base, "100000.000");
  EXPECT_EQ(d.monthly, std::nullopt);
  EXPECT_EQ(d.months, 1);
  ASSERT_TRUE(d.commission_history);
  ASSERT_EQ(d.commission_history->size(), 1u);
  // The entry holds the terms as they were before this update (rate 0, fee 0.000, no monthly)
  // together with the new reason, trimmed. The new terms stand only on the deal itself.
  EXPECT_EQ(d.commission_history->front(),
            (CommissionHistory{"2025-03-01T09:00:00.000Z", "اتفاق المالك", "0", "0.000", std::nullopt, 1,
                               "2025-03-01", "100000.000"}));
  EXPECT_TRUE(d.receipts.empty());
  EXPECT_EQ(audit_details(), json::array({{{"collected", "0.000"},
                                           {"fee", "1838.000"},
                                           {"rate", "1.838"},
                                           {"reason", "اتفاق المالك"}}}));
}

TEST_F(CommissionUpdate, LoweringBelowTheReceivedNeedsAcknowledgementAndRecordsNothing) {
  store_deal(TransactionType::kSale, "100000.000");
  // Full collection records the whole fee as a receipt. The later steps need that 5000.000 in
  // place in order to lower the fee beneath it.
  ASSERT_TRUE(update({{"value", "5000"}, {"collection", "full"}}));
  Deal d = get();
  ASSERT_EQ(d.receipts.size(), 1u);
  EXPECT_EQ(d.receipts[0].amount, "5000.000");
  EXPECT_EQ(d.receipts[0].date, "2025-03-01");
  EXPECT_GT(*d.receipts[0].recorded_at, d.commission_history->back().at) << "the receipt sorts after its entry";

  const std::string ack = "المقبوض أكبر من السعي الجديد. أكد إنشاء مبلغ واجب الإرجاع؛ لا يُرد نقد تلقائياً.";
  EXPECT_EQ(message_of({{"value", "1000"}}), ack);
  EXPECT_EQ(message_of({{"value", "1000"}, {"acknowledgeSettlement", false}}), ack);
  // Even when acknowledged, lowering the fee cannot be combined with a new receipt.
  EXPECT_EQ(message_of({{"value", "1000"}, {"acknowledgeSettlement", true}, {"collection", "partial"}, {"paid", "1"}}),
            "لا تسجل قبضاً جديداً أثناء إنشاء تسوية إرجاع.");
  ASSERT_TRUE(update({{"value", "1000"}, {"acknowledgeSettlement", true}}));
  d = get();
  // Only the two successful updates count; the three refusals between them left the version alone.
  EXPECT_EQ(d.version, 2);
  EXPECT_EQ(d.receipts.size(), 1u);
  EXPECT_EQ(d.fee_rule, 2) << "a deal that had rule 2 keeps it";
  ASSERT_EQ(d.commission_history->size(), 2u);
  EXPECT_EQ(d.commission_history->back().fee, "5000.000");
  EXPECT_GT(d.commission_history->back().at, *d.receipts[0].recorded_at) << "stamps keep increasing in one second";
  // In thousandths: 5000.000 received less the new fee of 1000.000 leaves 4000.000 to return. The
  // receipt itself stays as it was.
  EXPECT_TRUE(deal_totals(d)->refund_due == Int128{4000000});
}

TEST_F(CommissionUpdate, RefusalsInOrder) {
  store_deal(TransactionType::kSale, "100000.000");
  Deal cancelled = store_deal(TransactionType::kSale, "5.000", "d2");
  cancelled.cancelled = true;
  put(cancelled, false);

  const std::string cannot = "لا يمكن تعديل السعي لهذه المعاملة.";
  // A missing deal and a cancelled one get the same refusal.
  EXPECT_EQ(update({}, "nope").error(), core_error(code::kValidationError, cannot));
  EXPECT_EQ(update({}, "d2").error(), core_error(code::kValidationError, cannot));
  // The stored deal is still at version 0, so expecting 3 is a conflict, and it is reported under
  // its own error code.
  EXPECT_EQ(update({{"expectedVersion", 3}}).error(),
            core_error(code::kVersionConflict, "تغيّرت المعاملة. أعد فتحها قبل الحفظ."));
  struct Case {
    json changes;
    std::string message;
  };
  // Each row changes just enough of the valid payload to reach one refusal. The reason counts as
  // blank even when it holds an ideographic space. The amount 0.4 is positive as typed but rounds
  // to 0 under rule 2, so it is refused like a typed zero. A part payment of 1000.001 exceeds the
  // remaining 1000.000 by one thousandth, and 2 March is one day after the fixture's date.
  const Case cases[] = {
      {{{"reason", " \u3000 "}}, "اكتب سبب الحفظ أو التعديل."},
      {{{"mode", "rate"}, {"value", "100.000001"}}, "النسبة لا تتجاوز 100%."},
      {{{"mode", "rate"}, {"value", "0"}}, "اكتب نسبة أو مبلغ سعي أكبر من صفر، أو اختر «بدون سعي» إذا لم يأخذ المكتب سعياً على هذه الصفقة."},
      {{{"value", "0.4"}}, "اكتب نسبة أو مبلغ سعي أكبر من صفر، أو اختر «بدون سعي» إذا لم يأخذ المكتب سعياً على هذه الصفقة."},
      {{{"noCommission", true}}, "«بدون سعي» يعني مبلغ سعي صفراً. ألغِ الاختيار أو امسح النسبة."},
      {{{"collection", "partial"}, {"paid", "0"}}, "أدخل دفعة موجبة لا تتجاوز المتبقي."},
      {{{"collection", "partial"}, {"paid", "1000.001"}}, "أدخل دفعة موجبة لا تتجاوز المتبقي."},
      {{{"collection", "partial"}}, "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية."},
      {{{"collection", "full"}, {"paidOn", "2025-03-02"}}, "تاريخ القبض لا يكون في المستقبل."},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.changes), c.message) << c.changes.dump();
  EXPECT_EQ(get().version, 0) << "nothing was written";
  EXPECT_TRUE(audit_details().empty());

  // "Rate" is not rate mode: the value is an amount, so 100.5 is no rate above 100.
  EXPECT_EQ(message_of({{"mode", "Rate"}, {"value", "100.5"}}), "ok");
  EXPECT_EQ(get().fee, "101.000");
}

TEST_F(CommissionUpdate, NoCommissionAndCollections) {
  store_deal(TransactionType::kSale, "100000.000");
  // A zero commission passes only with noCommission set; the same rate without the flag is refused
  // in the test above.
  ASSERT_TRUE(update({{"mode", "rate"}, {"value", "0"}, {"noCommission", true}}));
  EXPECT_EQ(get().fee, "0.000");
  ASSERT_TRUE(update({{"value", "2000"}, {"collection", "cash"}})) << "an unknown collection records nothing";
  EXPECT_TRUE(get().receipts.empty());
  ASSERT_TRUE(update({{"value", "2000"}, {"collection", "partial"}, {"paid", "500"}, {"paidOn", "2024-12-01"}}));
  // The date is typed in Arabic-Indic digits and stored in ASCII. Full collection takes what
  // remains, 2000 less the earlier 500, so 1500.000 is recorded.
  ASSERT_TRUE(update({{"value", "2000"}, {"collection", "full"}, {"paidOn", "٢٠٢٥-٠٣-٠١"}}));
  ASSERT_TRUE(update({{"value", "2000"}, {"collection", "full"}})) << "full with nothing remaining";
  Deal d = get();
  ASSERT_EQ(d.receipts.size(), 2u);
  EXPECT_EQ(d.receipts[0].amount, "500.000");
  EXPECT_EQ(d.receipts[0].date, "2024-12-01");
  EXPECT_EQ(d.receipts[1].amount, "1500.000");
  EXPECT_EQ(d.receipts[1].date, "2025-03-01");
  json details = audit_details();
  // All five updates are audited, including the two that recorded no receipt because the
  // collection was unknown or nothing remained.
  ASSERT_EQ(details.size(), 5u);
  EXPECT_EQ(details[0], json({{"collected", "0.000"}, {"fee", "0.000"}, {"noCommission", true}, {"rate", "0"},
                              {"reason", "اتفاق"}}));
  // "collected" is what this one update received, not the running total, so the next entry shows
  // 1500.000. "backdated" appears for the December date and is left out when the receipt is dated
  // today.
  EXPECT_EQ(details[2], json({{"backdated", true}, {"collected", "500.000"}, {"fee", "2000.000"},
                              {"paidOn", "2024-12-01"}, {"rate", "2"}, {"reason", "اتفاق"}}));
  EXPECT_FALSE(details[3].contains("backdated")) << "dated today";
  EXPECT_EQ(details[3]["collected"], "1500.000");
}

TEST_F(CommissionUpdate, SwapAndMortgageReadTheirBaseAndFlagAboveThePrice) {
  store_deal(TransactionType::kSwap, "50000.000");
  EXPECT_EQ(message_of({{"base", "0"}}), "مبلغ الأساس يجب أن يكون أكبر من صفر.");
  EXPECT_EQ(message_of({{"base", "x"}}), parse_money("x", 3).error().message);
  ASSERT_TRUE(update({{"base", "800"}, {"start", "whatever"}}));
  Deal d = get();
  EXPECT_EQ(d.commission_base, "800.000");
  // The default value of 1000 on a base of 800 gives 125%. The 100% limit applies to a typed rate,
  // not to a derived one; the excess is only flagged as abovePrice in the audit.
  EXPECT_EQ(d.rate, "125");
  EXPECT_EQ(d.start, "whatever") << "stored as given for a swap";
  EXPECT_EQ(audit_details()[0]["abovePrice"], true);
  EXPECT_EQ(d.commission_history->front().base, "") << "the swap's empty base as it was";
}

TEST_F(CommissionUpdate, RentProratesFromTheStartAndChecksItAgainstTheReturn) {
  Deal d = store_deal(TransactionType::kRent, "30000.000");
  ASSERT_TRUE(update({{"value", "30000"}, {"start", "2024-01-31"}, {"months", 12}}));
  // For a rent the typed amount is kept as the monthly and the fee is the prorated total, here
  // 30000 × 12 = 360000.
  Deal set = get();
  EXPECT_EQ(set.fee, "360000.000");
  EXPECT_EQ(set.monthly, "30000.000");
  EXPECT_EQ(set.months, 12);
  EXPECT_EQ(set.fee_rule, 2);

  // Writes the return date straight to the row; the stored fee changes only when the next update
  // prorates again, this time to 46/31 of a month's amount.
  set.returned_on = "2024-03-15";
  put(set, false);
  ASSERT_TRUE(update({{"value", "30000"}, {"start", "2024-01-31"}, {"months", 12}}));
  EXPECT_EQ(get().fee, "44516.000");
  EXPECT_EQ(message_of({{"value", "30000"}, {"start", "2024-03-16"}, {"months", 12}}),
            "بداية احتساب السعي لا تكون بعد تاريخ إعادة العقار.");
  EXPECT_EQ(message_of({{"value", "30000"}, {"start", "1899-01-01"}, {"months", 12}}),
            "السنة غير صحيحة. اكتب سنة بين 1900 و2100.");
  EXPECT_EQ(message_of({{"value", "30000"}, {"start", "2024-01-31"}, {"months", 121}}),
            "حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.");

  // Rule 1: a deal whose commission was set before rule 2 existed.
  Deal old = get();
  // The commission is no longer pending, so clearing the number is enough to select rule 1. The
  // update must leave the field unset and keep the thousandths in the fee, rather than move the
  // deal to rule 2.
  old.fee_rule.reset();
  old.returned_on = "2024-03-10";
  put(old, false);
  ASSERT_TRUE(update({{"value", "30000"}, {"start", "2024-01-15"}, {"months", 12}}));
  EXPECT_EQ(get().fee, "55161.290");
  EXPECT_EQ(get().fee_rule, std::nullopt);
}

TEST_F(CommissionUpdate, ClosedSensitiveWindowIsForbiddenAndAPassMovesIt) {
  store_deal(TransactionType::kSale, "100000.000");
  backend().session.sensitive_until.reset();
  EXPECT_EQ(update({}).error(), core_error(code::kForbidden, "أدخل رمز المكتب لفتح هذا القسم."));
  open_window();
  clock_->advance(std::chrono::seconds(500));
  ASSERT_TRUE(update({}));
  // The window now runs from the moment of the update, 500 seconds after it was opened, so each
  // accepted change extends it.
  EXPECT_EQ(backend().session.sensitive_until, clock_->monotonic() + kSensitiveWindow);
  lock_session(backend().session);
  EXPECT_EQ(update({}).error().code, code::kSessionLocked);
  // The session is still locked here, yet the answer concerns the incomplete input, which shows
  // that the payload is checked first.
  EXPECT_EQ(call("commission_update", {{"id", "d1"}, {"input", {{"mode", "amount"}}}}).error().message,
            "بيانات الطلب غير صالحة: البيانات")
      << "the payload is refused before the session";
}

}  // namespace
}  // namespace quarn
