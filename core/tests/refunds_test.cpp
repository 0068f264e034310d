/*
 * Runs refund_create on deals that hold more money than their fee and checks the answer, the
 * stored refund and the audit row. The fixture stores a deal with 200 due back, and each test
 * sends a payload changed from a valid one. A refund may use up what is due, never more, and it
 * carries the day's date and a stamp later than those already in the deal.
 */
#include "refunds.h"

#include <gtest/gtest.h>

#include "deal_fixture.h"
#include "deal_totals.h"
#include "money.h"

namespace quarn {
namespace {

using nlohmann::json;
using namespace std::chrono;

class RefundCreate : public testing::DealFixture {
 protected:
  void SetUp() override {
    DealFixture::SetUp();
    set_today(year(2025) / March / 1);
    // fee 1000, received 1200: 200 is due back.
    Deal d = sale("d1", "1000.000");
    d.receipts = {receipt("r1", "1200.000")};
    // This is the very moment the clock shows, which forces the first refund's stamp one
    // millisecond further.
    d.receipts[0].recorded_at = "2025-03-01T09:00:00.000Z";
    put(d);
  }
  // The default asks for 50 of the 200 due and sends no version; the changes overwrite or add
  // keys.
  Result<json> refund(json changes, std::string id = "d1") {
    json payload = {{"id", id}, {"amount", "50"}, {"reason", "رد للزبون"}};
    for (auto& [k, v] : changes.items()) payload[k] = v;
    return call("refund_create", payload);
  }
  std::string message(json changes, std::string id = "d1") {
    auto r = refund(std::move(changes), std::move(id));
    return r ? "ok" : r.error().message;
  }
};

// 200.001 is refused, 200 is taken and leaves nothing due, so even 0.001 fails afterwards.
TEST_F(RefundCreate, UpToTheRefundDueDatedToday) {
  EXPECT_EQ(refund({{"amount", "200.001"}}).error(), core_error(code::kValidationError, kRefundMessage));
  auto r = refund({{"amount", "200"}, {"reason", "  تسوية بعد خفض السعي "}, {"expectedVersion", 0u}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, json({{"version", 1}}));

  reopen();
  Deal d = get("d1");
  ASSERT_TRUE(d.refunds);
  ASSERT_EQ(d.refunds->size(), 1u);
  const Refund& f = d.refunds->front();
  EXPECT_EQ(f.id.size(), 36u);
  EXPECT_EQ(f.amount, "200.000");
  EXPECT_EQ(f.date, "2025-03-01");
  EXPECT_EQ(f.reason, "تسوية بعد خفض السعي");
  EXPECT_EQ(f.recorded_at, "2025-03-01T09:00:00.001Z") << "after the receipt stamped at the same moment";
  EXPECT_TRUE(deal_totals(d)->refund_due == 0);
  EXPECT_EQ(audits("refund.create"), (std::vector<std::pair<std::string, json>>{
                                         {"d1", {{"amount", "200.000"}, {"reason", "تسوية بعد خفض السعي"}}}}));
  EXPECT_EQ(message({{"amount", "0.001"}}), kRefundMessage) << "nothing is due any more";
}

TEST_F(RefundCreate, RefusalsComeInOrder) {
  Deal pending = sale("d2", "0.000");
  pending.commission_pending = true;
  pending.receipts = {receipt("r1", "500.000")};
  put(pending);

  EXPECT_EQ(refund({}, "nope").error(), core_error(code::kNotFound, "المعاملة غير موجودة."));
  EXPECT_EQ(refund({{"expectedVersion", 4u}, {"amount", "x"}}).error(),
            core_error(code::kVersionConflict, "تغيّرت المعاملة. أعد فتح التسوية."));
  struct Case {
    json changes;
    std::string id;
    std::string message;
  };
  // An unreadable amount is reported before the empty reason. A no-break space counts as blank,
  // and a blank reason gets the same message as a wrong amount.
  const Case cases[] = {
      {{{"amount", "x"}, {"reason", ""}}, "d1", parse_money("x", 3).error().message},
      {{{"amount", "0"}}, "d1", std::string(kRefundMessage)},
      {{{"reason", "\u00a0 "}}, "d1", std::string(kRefundMessage)},
      {{}, "d2", std::string(kRefundMessage)},  // nothing is due while the commission is pending
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.changes, c.id), c.message) << c.changes.dump() << " " << c.id;
  EXPECT_EQ(get("d1").version, 0);
  EXPECT_TRUE(audits("refund.create").empty());
  // Leaving the reason out is a payload error that names the field, unlike a reason that is sent
  // but blank.
  EXPECT_EQ(call("refund_create", {{"id", "d1"}, {"amount", "1"}}).error().message, "بيانات الطلب غير صالحة: السبب");

  backend().session.sensitive_until.reset();
  EXPECT_EQ(refund({}).error().code, code::kForbidden);
}

TEST_F(RefundCreate, ACancelledOrReturnedDealCanStillBeRefunded) {
  Deal d = get("d1");
  d.cancelled = true;
  d.returned = true;
  // With the fee at zero the whole 1200 received is due back, so refunding all of it brings the
  // net to zero.
  d.fee = "0.000";
  put(d, false);
  ASSERT_TRUE(refund({{"amount", "1200"}}));
  EXPECT_TRUE(deal_totals(get("d1"))->net == 0);
}

}  // namespace
}  // namespace quarn
