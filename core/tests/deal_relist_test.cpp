/*
 * Sends deal_relist requests against stored deals and checks how a returned deal's fee is
 * recounted, what is written to the deal, its property and the audit trail, and which refusal wins
 * when several apply. The fixture stores a deal together with a property closed by it, relist()
 * makes the call, and the tests read the rows back. State carries over between calls in a test, so
 * a refused call has to leave the deal as it was for the next step to hold.
 */
#include "deal_relist.h"

#include <gtest/gtest.h>

#include "deal_fixture.h"

namespace quarn {
namespace {

using nlohmann::json;
using namespace std::chrono;

const std::string kFromStart = "تاريخ الإعادة لا يسبق 2024-01-31. راجع تاريخ الصفقة أو بداية الإيجار.";
const std::string kBadDate = "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.";

class DealRelist : public testing::DealFixture {
 protected:
  // The base set-up runs first, then today becomes 2024-03-20, so the default return date of
  // 2024-03-15 lies in the past and 2024-03-21 is the first future day.
  void SetUp() override {
    DealFixture::SetUp();
    set_today(year(2024) / March / 20);
  }

  // A yearly-counted rent closed on 2024-01-20, its commission of 30000 a month for 12
  // months from 2024-01-31 (fee rule 2), and its property closed with it.
  Deal store_rent(std::string id = "d1") {
    Deal d = sale(std::move(id), "360000.000");
    d.type = TransactionType::kRent;
    d.amount = "30000.000";
    d.date = "2024-01-20";
    // The start lies 11 days after the closing day, so tests can tell the two lower bounds apart.
    // It is also a 31st, which February lacks, so the first rent month has to end on 2024-02-29.
    d.start = "2024-01-31";
    d.monthly = "30000.000";
    d.months = 12;
    d.rate = "100";
    put(d);
    put_closed_property(d);
    return d;
  }
  Deal store_sale(std::string id, std::string fee) {
    Deal d = sale(std::move(id), std::move(fee));
    put(d);
    put_closed_property(d);
    return d;
  }

  Result<json> relist(json options, std::string date = "2024-03-15", std::string id = "d1",
                      std::string reason = " غادر المستأجر ") {
    return call("deal_relist", {{"id", id}, {"reason", reason}, {"date", date}, {"options", options}});
  }
  std::string message(json options, std::string date = "2024-03-15", std::string id = "d1") {
    auto r = relist(std::move(options), std::move(date), std::move(id));
    return r ? "ok" : r.error().message;
  }
};

TEST_F(DealRelist, AnEarlyRentReturnEarnsUpToTheReturnAndListsThePropertyAgain) {
  store_rent();
  EXPECT_EQ(relist({{"kind", "available"}}, "2024-01-30").error(),
            core_error_with_text(code::kValidationError, kFromStart));

  // Version 0 still matches because the refused call above changed nothing; success raises it to
  // 1.
  auto r = relist({{"kind", "available"}, {"expectedVersion", 0u}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, json({{"version", 1}}));

  reopen();
  Deal d = get("d1");
  EXPECT_EQ(d.version, 1);
  // One month runs from 01-31 to 02-29 and earns 30000. The next runs 31 days to 03-31, of which
  // 15 have passed on 03-15: 30000 * 15 / 31 = 14516.129. The sum is kept in whole units, giving
  // 44516.000.
  EXPECT_EQ(d.fee, "44516.000");
  EXPECT_EQ(d.original_fee, "360000.000");
  EXPECT_TRUE(d.returned);
  // returned_on is the date asked for, while returned_at is the clock's moment of the call, five
  // days later here.
  EXPECT_EQ(d.returned_on, "2024-03-15");
  EXPECT_EQ(d.returned_at, "2024-03-20T09:00:00.000Z");
  EXPECT_EQ(d.return_reason, " غادر المستأجر ") << "kept as typed";
  EXPECT_EQ(d.cancelled, std::nullopt);
  EXPECT_EQ(d.cancellation_disposition, std::nullopt);

  StoredProperty p = property("p-d1");
  EXPECT_EQ(p.state, ListingState::listed(MarketStatus::kAvailable));
  EXPECT_EQ(p.version, 6);
  EXPECT_EQ(p.owner_name, "أحمد") << "the other columns stay";
  EXPECT_EQ(p.floor_price, "90000");
  EXPECT_EQ(audits("deal.relist"), (std::vector<std::pair<std::string, json>>{
                                       {"d1", {{"date", "2024-03-15"}, {"kind", "available"},
                                               {"reason", " غادر المستأجر "}}}}));

  EXPECT_EQ(relist({{"kind", "available"}}).error(), core_error(code::kVersionConflict, kNotCurrentDealMessage))
      << "a deal is relisted once";
}

TEST_F(DealRelist, ReturnDates) {
  store_rent();
  struct Case {
    const char* date;
    const char* kind;
    std::string message;
  };
  // The lower bound depends on the kind: an available return is measured from the rent's start, so
  // 2024-01-30 is a day too early, while a cancellation is measured from the closing day, so
  // 2024-01-19 is. Unpadded, impossible and empty dates share one refusal with future ones.
  const Case cases[] = {
      {"2024-03-21", "available", kBadDate},  // tomorrow
      {"2024-3-5", "available", kBadDate},
      {"2024-02-30", "available", kBadDate},
      {"", "available", kBadDate},
      {"1899-12-31", "available", "السنة غير صحيحة. اكتب سنة بين 1900 و2100."},
      {"2024-01-30", "available", kFromStart},
      {"2024-01-19", "cancelled", "تاريخ الإعادة لا يسبق 2024-01-20. راجع تاريخ الصفقة أو بداية الإيجار."},
  };
  // A disposition goes with both kinds: the cancelled case needs one, and for available it is
  // ignored. Each case is refused, so one stored rent serves them all.
  for (const Case& c : cases) {
    EXPECT_EQ(message({{"kind", c.kind}, {"disposition", "keep"}}, c.date), c.message) << c.date << " " << c.kind;
  }
  // Called directly, since a relist here would use up the deal that the cancellation below needs.
  EXPECT_TRUE(check_return_date(get("d1"), "2024-03-20", false, "2024-03-20")) << "today passes";

  // A cancellation may go back to the closing day, before the rent's start.
  ASSERT_TRUE(relist({{"kind", "cancelled"}, {"disposition", "refund"}}, "2024-01-20"));
  Deal d = get("d1");
  EXPECT_EQ(d.fee, "0.000");
  EXPECT_EQ(d.original_fee, "360000.000");
  EXPECT_EQ(d.cancelled, true);
  EXPECT_EQ(d.cancellation_disposition, CancellationDisposition::kRefund);
  EXPECT_EQ(d.commission_pending, false);
}

TEST_F(DealRelist, RentStartsOnTheStartDayAndPendingOrUnpricedRents) {
  store_rent();
  ASSERT_TRUE(relist({{"kind", "available"}}, "2024-01-31"));
  EXPECT_EQ(get("d1").fee, "0.000") << "returned on its start day it earned nothing";

  Deal pending = store_rent("d2");
  // Without the pending flag the missing monthly amount would be refused, as for d3 below; a
  // pending rent has nothing to count and stays at 0.000.
  pending.commission_pending = true;
  pending.fee = "0.000";
  pending.monthly.reset();
  put(pending, false);
  ASSERT_TRUE(relist({{"kind", "available"}}, "2024-01-20", "d2")) << "a pending rent counts from its closing day";
  EXPECT_EQ(get("d2").fee, "0.000");

  Deal unpriced = store_rent("d3");
  unpriced.monthly.reset();
  put(unpriced, false);
  EXPECT_EQ(message({{"kind", "available"}}, "2024-03-15", "d3"),
            "سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ "
            "السعي الشهري، ثم أعد العقار.");

  // Without fee rule 2 the rent is counted in days of calendar months.
  Deal rule_1 = store_rent("d4");
  // Each calendar month is shared out by its own days and the return day is not counted: January
  // 17 / 31 gives 16451.613, February a full 30000, March 9 / 31 gives 8709.677. The sum 55161.290
  // keeps its three decimals.
  rule_1.fee_rule.reset();
  rule_1.start = "2024-01-15";
  put(rule_1, false);
  ASSERT_TRUE(relist({{"kind", "available"}}, "2024-03-10", "d4"));
  EXPECT_EQ(get("d4").fee, "55161.290");
}

TEST_F(DealRelist, CancellationsKeepWhatWasReceivedUpToTheFee) {
  struct Case {
    const char* fee;
    std::vector<const char*> receipts;
    const char* refunded;
    const char* disposition;
    const char* kept;
  };
  // Keep leaves the smaller of the fee and the receipts less refunds: 700 + 600 = 1300 is capped
  // at 1000, and 700 - 100 leaves 600. Refund leaves 0 even with 700 received.
  const Case cases[] = {
      {"1000.000", {"700.000", "600.000"}, "0.000", "keep", "1000.000"},
      {"1000.000", {"700.000"}, "100.000", "keep", "600.000"},
      {"1000.000", {}, "0.000", "keep", "0.000"},
      {"1000.000", {"700.000"}, "0.000", "refund", "0.000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "d" + std::to_string(++n);
    Deal d = sale(id, c.fee);
    for (const char* amount : c.receipts) d.receipts.push_back(receipt("r" + std::to_string(d.receipts.size()), amount));
    d.refunds = std::vector<Refund>{{"f1", c.refunded, "2024-01-10", "رد", std::nullopt}};
    put(d);
    put_closed_property(d);
    auto r = relist({{"kind", "cancelled"}, {"disposition", c.disposition}}, "2024-03-15", id);
    ASSERT_TRUE(r) << id << ": " << r.error().message;
    EXPECT_EQ(get(id).fee, c.kept) << id;
    EXPECT_EQ(get(id).cancelled, true) << id;
  }

  // A sale returned as available keeps its fee, and a disposition sent with it is ignored.
  store_sale("s1", "1838.000");
  ASSERT_TRUE(relist({{"kind", "available"}, {"disposition", "refund"}}, "2024-03-15", "s1"));
  Deal s = get("s1");
  EXPECT_EQ(s.fee, "1838.000");
  EXPECT_EQ(s.original_fee, "1838.000");
  EXPECT_EQ(s.cancellation_disposition, std::nullopt);
}

TEST_F(DealRelist, RefusalsComeInOrder) {
  store_rent();
  struct Case {
    json options;
    std::string id;
    std::string reason;
    CoreError error;
  };
  // The first cases stack faults: a blank reason, a missing deal and a stale version each win over
  // the unknown kind. Texts are matched by case, so Cancelled is no kind, and Keep is refused as
  // malformed options where a missing or empty disposition gets its own message.
  const Case cases[] = {
      {{{"kind", "nope"}}, "d1", " \t", core_error(code::kValidationError, "اكتب سبب الإعادة.")},
      {{{"kind", "nope"}}, "zz", "سبب", core_error(code::kNotFound, "المعاملة غير موجودة.")},
      {{{"kind", "nope"}, {"expectedVersion", 3u}}, "d1", "سبب",
       core_error(code::kVersionConflict, "تغيّرت المعاملة. أعد فتح الإعادة.")},
      {{{"kind", "Cancelled"}}, "d1", "سبب", core_error(code::kValidationError, "حدد نوع الإعادة.")},
      {{{"kind", "cancelled"}}, "d1", "سبب", core_error(code::kValidationError, "حدد مصير السعي المقبوض.")},
      {{{"kind", "cancelled"}, {"disposition", ""}}, "d1", "سبب",
       core_error(code::kValidationError, "حدد مصير السعي المقبوض.")},
      {{{"kind", "cancelled"}, {"disposition", "Keep"}}, "d1", "سبب",
       core_error(code::kValidationError, "بيانات الطلب غير صالحة: الخيارات")},
  };
  for (const Case& c : cases) {
    auto r = relist(c.options, "2024-03-15", c.id, c.reason);
    ASSERT_FALSE(r) << c.options.dump();
    EXPECT_EQ(r.error(), c.error) << c.options.dump();
  }

  // A property closed again by a later deal, or gone, is not this deal's.
  Deal other = get("d1");
  StoredProperty p = property("p-d1");
  p.state = ListingState::closed("later", TransactionType::kRent);
  ASSERT_TRUE(save_property_row(backend().conn, p, false));
  EXPECT_EQ(message({{"kind", "available"}}), kNotCurrentDealMessage);
  other.property_id = "gone";
  put(other, false);
  EXPECT_EQ(message({{"kind", "available"}}), "لم يعد العقار موجوداً. حدّث القائمة.");
  EXPECT_EQ(get("d1").version, 0);
  EXPECT_TRUE(audits("deal.relist").empty());

  // Without the sensitive window the same request is answered as forbidden, ahead of the missing
  // property.
  backend().session.sensitive_until.reset();
  EXPECT_EQ(relist({{"kind", "available"}}).error().code, code::kForbidden);
}

}  // namespace
}  // namespace quarn
