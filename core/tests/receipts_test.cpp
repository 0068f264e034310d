/*
 * Runs receipt_create and receipt_correct against stored deals and checks the answer, the deal
 * read back and the audit rows. A test stores a deal with put, sends a payload through call and
 * reads the result with get. Creating a receipt is bounded by what remains of the fee; correcting
 * one is bounded by the refunds already paid and by the money maximum. Each accepted write raises
 * the deal's version by one, so a later correction in the same test must send the new version,
 * while a refused one leaves the version as it was.
 */
#include "receipts.h"

#include <gtest/gtest.h>

#include "deal_fixture.h"
#include "deal_totals.h"
#include "money.h"

namespace quarn {
namespace {

using nlohmann::json;
using namespace std::chrono;

// One text serves zero, too much and nothing remaining. Text that is no valid amount gets the
// message of parse_money instead.
constexpr std::string_view kAmountMessage = "أدخل مبلغاً موجباً لا يتجاوز المتبقي.";
constexpr std::string_view kChangedMessage = "تغيّرت المعاملة. أعد فتح الدفعات.";

// Sends receipt_create with a valid small payload that each test changes where it matters. No
// expectedVersion is sent unless a test adds one.
class ReceiptCreate : public testing::DealFixture {
 protected:
  Result<json> create(json changes, std::string id = "d1") {
    json payload = {{"id", id}, {"amount", "1"}};
    // Changes overwrite or add keys and cannot remove one; a null is sent as null. An empty {}
    // arrives as a null JSON value, which has no items, so the defaults go out unchanged.
    for (auto& [k, v] : changes.items()) payload[k] = v;
    return call("receipt_create", payload);
  }
  // Reduces a result to its message, or "ok", so that tables of cases can compare plain strings.
  std::string message(json changes, std::string id = "d1") {
    auto r = create(std::move(changes), std::move(id));
    return r ? "ok" : r.error().message;
  }
};

TEST_F(ReceiptCreate, UpToTheFeeOnceAndAReplayAnswersTheSameVersion) {
  set_today(year(2025) / March / 1);
  put(sale("d1", "1838.000"));
  // The fee is the limit to the last of three decimals: 1838.001 is refused and 1838 is accepted
  // below.
  EXPECT_EQ(create({{"amount", "1838.001"}}).error(), core_error(code::kValidationError, kAmountMessage));

  const json payload = {{"id", "d1"}, {"amount", "1838"}, {"expectedVersion", 0u}, {"operationId", "op-1"}};
  auto first = call("receipt_create", payload);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, json({{"version", 1}}));
  clock_->advance(seconds(5));
  // The payload still expects version 0 although the deal is now at 1. A second run would end in a
  // version conflict, so the equal answer shows that the operation id is looked up first.
  auto again = call("receipt_create", payload);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *first);

  // Reading after a reopen checks what was stored, not what was held in memory. One receipt,
  // stamped before the five-second advance, confirms that the replay wrote nothing.
  reopen();
  Deal d = get("d1");
  EXPECT_EQ(d.version, 1);
  ASSERT_EQ(d.receipts.size(), 1u);
  const Receipt& r = d.receipts[0];
  EXPECT_EQ(r.id.size(), 36u);
  // Sent as "1838" and stored with three decimals, in the receipt and in the audit row alike.
  EXPECT_EQ(r.amount, "1838.000");
  EXPECT_EQ(r.date, "2025-03-01");
  EXPECT_EQ(r.recorded_at, "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(r.corrected_amount, std::nullopt);
  EXPECT_EQ(r.corrections, std::nullopt);
  EXPECT_EQ(audits("receipt.create"), (std::vector<std::pair<std::string, json>>{{"d1", {{"amount", "1838.000"}}}}));
  EXPECT_EQ(message({{"amount", "0.001"}}), kAmountMessage) << "nothing remains";
}

TEST_F(ReceiptCreate, AmountsAgainstWhatRemains) {
  // fee 1000, received 400 + 100, refunded 50: 550 remain.
  Deal d = sale("d1", "1000.000");
  d.receipts = {receipt("r1", "400.000"), receipt("r2", "100.000")};
  d.refunds = std::vector<Refund>{{"f1", "50.000", "2024-01-10", "خطأ", std::nullopt}};
  put(d);
  struct Case {
    const char* amount;
    std::string message;
  };
  // Zero is a valid amount and fails on the range; a minus sign, letters or a fourth decimal fail
  // earlier, while the text is parsed. 550.001 is the smallest step past the remainder.
  const Case cases[] = {
      {"0", std::string(kAmountMessage)},
      {"0.000", std::string(kAmountMessage)},
      {"550.001", std::string(kAmountMessage)},
      {"-1", parse_money("-1", 3).error().message},
      {"abc", parse_money("abc", 3).error().message},
      {"1.0001", parse_money("1.0001", 3).error().message},
  };
  for (const Case& c : cases) EXPECT_EQ(message({{"amount", c.amount}}), c.message) << c.amount;
  EXPECT_EQ(get("d1").version, 0) << "nothing was written";
  EXPECT_EQ(message({{"amount", "٥٥٠"}}), "ok") << "550 in Arabic-Indic digits, the whole remainder";
  EXPECT_EQ(get("d1").receipts.back().amount, "550.000");

  // Corrections can leave more received than the fee: then nothing is accepted.
  Deal over = sale("d2", "1000.000");
  over.receipts = {receipt("r1", "900.000")};
  // The corrected amount replaces the first one in the sum. Counting 900 would leave 100 and
  // accept 0.001; counting 1200 leaves nothing.
  over.receipts[0].corrected_amount = "1200.000";
  put(over);
  EXPECT_EQ(message({{"amount", "0.001"}}, "d2"), kAmountMessage);
}

// Each request carries more than one fault, and the message shows which check comes first: the
// deal exists, the version matches, it is not cancelled, its commission is set, the amount, then
// the date.
TEST_F(ReceiptCreate, RefusalsComeInOrder) {
  put(sale("d1", "1000.000"));
  Deal cancelled = sale("d2", "1000.000");
  cancelled.cancelled = true;
  cancelled.commission_pending = true;
  put(cancelled);
  Deal pending = sale("d3", "0.000");
  pending.commission_pending = true;
  put(pending);

  EXPECT_EQ(create({}, "nope").error(), core_error(code::kNotFound, "المعاملة غير موجودة."));
  EXPECT_EQ(create({{"expectedVersion", 1u}, {"amount", "x"}}).error(),
            core_error(code::kVersionConflict, kChangedMessage));
  EXPECT_EQ(create({{"amount", "x"}}, "d2").error(),
            core_error(code::kValidationError, "الصفقة ملغاة؛ لا يمكن تسجيل سعي جديد."))
      << "cancelled comes before the commission state and the amount";
  EXPECT_EQ(create({{"amount", "x"}}, "d3").error(),
            core_error(code::kValidationError, "اضبط السعي أولاً قبل تسجيل دفعة."));
  EXPECT_EQ(message({{"amount", "2000"}, {"date", "bad"}}), kAmountMessage) << "the amount before the date";
  EXPECT_EQ(message({{"expectedVersion", nullptr}, {"date", nullptr}}), "ok") << "null means no check, today";

  // Payload keys are refused before the session is looked at.
  lock_session(backend().session);
  // The session is locked here, yet the missing amount is what gets reported.
  EXPECT_EQ(call("receipt_create", {{"id", "d1"}}).error().message, "بيانات الطلب غير صالحة: المبلغ");
  EXPECT_EQ(call("receipt_create", {{"id", "d1"}, {"amount", "1"}, {"expectedVersion", -1}}).error().message,
            "بيانات الطلب غير صالحة: رقم النسخة");
  // A complete payload reaches the session check: a locked session answers SESSION_LOCKED, and an
  // unlocked one without the finance window answers FORBIDDEN.
  EXPECT_EQ(create({}).error().code, code::kSessionLocked);
  unlock();
  backend().session.sensitive_until.reset();
  EXPECT_EQ(create({}).error().code, code::kForbidden);
  open_window();
  // The advance has to stay inside the open window, or the create would be forbidden. Success then
  // sets the end to the present monotonic time plus kSensitiveWindow.
  clock_->advance(seconds(300));
  ASSERT_TRUE(create({}));
  EXPECT_EQ(backend().session.sensitive_until, clock_->monotonic() + kSensitiveWindow) << "the window moved";
}

TEST_F(ReceiptCreate, DatesAYearBackAtMostAndNeverAhead) {
  // A leap day is the hard case for "one year back": 29 February 2023 does not exist, so the
  // oldest accepted date is 28 February, and the 27th is refused.
  set_today(year(2024) / February / 29);
  const std::string older = "تاريخ القبض أقدم من سنة (قبل 2023-02-28). راجع التاريخ.";
  const std::string future = "تاريخ القبض لا يكون في المستقبل.";
  const std::string form = "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.";
  struct Case {
    json date;
    std::string stored_or_message;  // the stored date when accepted
    bool accepted;
  };
  // Blanks and direction marks are stripped before the date is read, so a text of nothing else
  // means today, and Arabic-Indic digits are accepted. The month needs two digits. 1899 is
  // reported as a wrong year, not as too old, so the year range is checked first.
  const Case cases[] = {
      {nullptr, "2024-02-29", true},
      {"", "2024-02-29", true},
      {" \u200f ", "2024-02-29", true},
      {"2024-02-29", "2024-02-29", true},
      {"2023-02-28", "2023-02-28", true},
      {"\u200e٢٠٢٣-٠٦-٠١ ", "2023-06-01", true},
      {"2023-02-27", older, false},
      {"2024-03-01", future, false},
      {"28/2/2023", form, false},
      {"2023-2-28", form, false},
      {"1899-12-31", "السنة غير صحيحة. اكتب سنة بين 1900 و2100.", false},
  };
  put(sale("d1", "1000.000"));
  std::vector<json> details;
  for (const Case& c : cases) {
    json payload = {{"id", "d1"}, {"amount", "1"}};
    // A null case leaves the key out altogether; an explicit null is sent in the test of the
    // refusal order.
    if (!c.date.is_null()) payload["date"] = c.date;
    auto r = call("receipt_create", payload);
    if (!c.accepted) {
      ASSERT_FALSE(r) << c.date.dump();
      EXPECT_EQ(r.error(), core_error_with_text(code::kValidationError, c.stored_or_message)) << c.date.dump();
      continue;
    }
    ASSERT_TRUE(r) << c.date.dump() << ": " << r.error().message;
    EXPECT_EQ(get("d1").receipts.back().date, c.stored_or_message) << c.date.dump();
    // Accepted cases alone add an entry, so the indexes below count those: 3 is today sent as text
    // and 4 is 2023-02-28.
    details.push_back(audits("receipt.create").back().second);
  }
  EXPECT_EQ(details[0], json({{"amount", "1.000"}}));
  EXPECT_EQ(details[3], json({{"amount", "1.000"}})) << "today sent explicitly is not backdated";
  EXPECT_EQ(details[4], json({{"amount", "1.000"}, {"backdated", true}, {"date", "2023-02-28"}}));
}

TEST_F(ReceiptCreate, StampsFollowTheLatestStampOfTheDeal) {
  set_today(year(2025) / March / 1);
  Deal d = sale("d1", "1000.000");
  // The refund is worth zero so that its stamp matters and its amount does not. The clock stands
  // at 09:00, an hour before the stamp.
  d.refunds = std::vector<Refund>{{"f1", "0.000", "2025-03-01", "خطأ", "2025-03-01T10:00:00.000Z"}};
  put(d);
  ASSERT_TRUE(create({}));
  ASSERT_TRUE(create({}));
  Deal after = get("d1");
  ASSERT_EQ(after.receipts.size(), 2u);
  EXPECT_EQ(after.receipts[0].recorded_at, "2025-03-01T10:00:00.001Z") << "after a refund stamped later than now";
  // The clock has not moved between the two calls, so each stamp is the latest one in the deal
  // plus a millisecond. This keeps the stamps in order of writing.
  EXPECT_EQ(after.receipts[1].recorded_at, "2025-03-01T10:00:00.002Z");
  EXPECT_EQ(after.version, 2);
}

// ---- receipt_correct ----

class ReceiptCorrect : public testing::DealFixture {
 protected:
  // The defaults correct r1 to 50 at version 0. After a successful correction a test has to pass
  // the next version itself.
  Result<json> correct(json changes, std::string id = "d1") {
    json payload = {{"id", id}, {"receiptId", "r1"}, {"amount", "50"}, {"reason", "خطأ إدخال"}, {"expectedVersion", 0u}};
    for (auto& [k, v] : changes.items()) payload[k] = v;
    return call("receipt_correct", payload);
  }
  std::string message(json changes, std::string id = "d1") {
    auto r = correct(std::move(changes), std::move(id));
    return r ? "ok" : r.error().message;
  }
};

TEST_F(ReceiptCorrect, ConflictsPayloadAndReceiptChecks) {
  Deal d = sale("d1", "1000.000");
  d.receipts = {receipt("r1", "100.000")};
  put(d);
  const CoreError changed = core_error(code::kVersionConflict, kChangedMessage);
  EXPECT_EQ(correct({{"expectedVersion", 1u}}).error(), changed);
  EXPECT_EQ(correct({}, "nope").error(), changed) << "a missing deal is a conflict, not NOT_FOUND";
  json without = {{"id", "d1"}, {"receiptId", "r1"}, {"amount", "50"}, {"reason", "خطأ"}};
  EXPECT_EQ(call("receipt_correct", without).error(),
            core_error(code::kValidationError, "بيانات الطلب غير صالحة: رقم النسخة"))
      << "the version is a required key";
  // Null counts as missing here, whereas receipt_create takes a null version as no check at all.
  without["expectedVersion"] = nullptr;
  EXPECT_EQ(call("receipt_correct", without).error().message, "بيانات الطلب غير صالحة: رقم النسخة");

  // An unknown receipt id and a reason made of blanks share this message.
  const std::string pick = "اختر دفعة واكتب سبب التصحيح.";
  struct Case {
    json changes;
    std::string message;
  };
  // The last case sends "100" against a stored "100.000": amounts are compared as values, not as
  // text, so this is no change.
  const Case cases[] = {
      {{{"receiptId", "r9"}}, pick},
      {{{"reason", " \t "}}, pick},
      {{{"amount", "1.0001"}}, parse_money("1.0001", 3).error().message},
      {{{"amount", "100"}}, "المبلغ لم يتغير."},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.changes), c.message) << c.changes.dump();
  EXPECT_EQ(get("d1").version, 0);
  EXPECT_TRUE(audits("receipt.correct").empty());
}

TEST_F(ReceiptCorrect, CorrectionsChainAndCannotUndercutTheRefunds) {
  set_today(year(2025) / March / 1);
  Deal d = sale("d1", "1000.000");
  // The id r1 occurs twice on purpose: a correction must reach the first one and leave the third
  // entry's 7.000 alone.
  d.receipts = {receipt("r1", "100.000"), receipt("r2", "300.000"), receipt("r1", "7.000")};
  d.refunds = std::vector<Refund>{{"f1", "250.000", "2024-01-10", "رد", "2025-03-01T09:30:00.000Z"}};
  put(d);

  ASSERT_TRUE(correct({{"amount", "60"}, {"reason", "  خطأ إدخال "}}));
  ASSERT_TRUE(correct({{"amount", "0"}, {"expectedVersion", 1u}})) << "zero while r2 still covers the refund";
  // Received 0 + 300 + 7, refunded 250: r2 may go down to 243.
  EXPECT_EQ(message({{"receiptId", "r2"}, {"amount", "242.999"}, {"expectedVersion", 2u}}),
            "التصحيح أقل من المبالغ المردودة فعلياً. راجع الحركات مع صاحب المكتب.");
  EXPECT_EQ(message({{"receiptId", "r2"}, {"amount", "243"}, {"expectedVersion", 2u}}), "ok");

  Deal after = get("d1");
  EXPECT_EQ(after.version, 3);
  const Receipt& r1 = after.receipts[0];
  EXPECT_EQ(r1.amount, "100.000") << "the first amount stays";
  EXPECT_EQ(r1.corrected_amount, "0.000");
  ASSERT_TRUE(r1.corrections);
  // Each entry starts from the amount the one before it ended with, 100 to 60 and then 60 to 0.
  // Reasons are trimmed, and the stamps follow the refund's 09:30 by one and two milliseconds.
  EXPECT_EQ(*r1.corrections, (std::vector<Correction>{{"2025-03-01T09:30:00.001Z", "100.000", "60.000", "خطأ إدخال"},
                                                      {"2025-03-01T09:30:00.002Z", "60.000", "0.000", "خطأ إدخال"}}));
  EXPECT_EQ(after.receipts[2].corrected_amount, std::nullopt) << "only the first receipt with the id";
  EXPECT_TRUE(deal_totals(after)->net == 0);

  auto rows = audits("receipt.correct");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].second,
            json({{"amount", "60.000"}, {"previous", "100.000"}, {"reason", "خطأ إدخال"}, {"receiptId", "r1"}}));
}

// 1.999 added to r2 gives 999999999999999.999, the largest sum allowed; 2 goes one thousandth past
// it. The sum is far above the fee of 1000, so a correction is not held to the fee as a new
// receipt is.
TEST_F(ReceiptCorrect, TheNewNetStaysWithinTheMoneyMaximum) {
  Deal d = sale("d1", "1000.000");
  d.receipts = {receipt("r1", "1.000"), receipt("r2", "999999999999998.000")};
  put(d);
  EXPECT_EQ(message({{"amount", "1.999"}}), "ok") << "exactly the maximum";
  EXPECT_EQ(message({{"amount", "2"}, {"expectedVersion", 1u}}), "المبلغ أكبر من الحد المدعوم.");
}

// With the keep disposition the fee follows the money received, up to original_fee: 700 received
// gives 700, and 1500 gives 1000. With the refund disposition the fee stays at zero, whatever the
// receipts are corrected to.
TEST_F(ReceiptCorrect, ACancelledDealKeepsWhatItWasPaidUpToItsFormerFee) {
  Deal keep = sale("d1", "400.000");
  keep.original_fee = "1000.000";
  keep.cancelled = true;
  keep.cancellation_disposition = CancellationDisposition::kKeep;
  keep.receipts = {receipt("r1", "400.000")};
  put(keep);
  ASSERT_TRUE(correct({{"amount", "700"}}));
  EXPECT_EQ(get("d1").fee, "700.000");
  ASSERT_TRUE(correct({{"amount", "1500"}, {"expectedVersion", 1u}}));
  EXPECT_EQ(get("d1").fee, "1000.000") << "capped by the fee before the cancellation";

  Deal refund = sale("d2", "0.000");
  refund.original_fee = "1000.000";
  refund.cancelled = true;
  refund.cancellation_disposition = CancellationDisposition::kRefund;
  refund.receipts = {receipt("r1", "400.000")};
  put(refund);
  ASSERT_TRUE(correct({{"amount", "300"}}, "d2"));
  EXPECT_EQ(get("d2").fee, "0.000");
}

TEST_F(ReceiptCorrect, NeedsTheFinanceWindow) {
  Deal d = sale("d1", "1000.000");
  d.receipts = {receipt("r1", "100.000")};
  put(d);
  backend().session.sensitive_until.reset();
  EXPECT_EQ(correct({}).error(), core_error(code::kForbidden, "أدخل رمز المكتب لفتح هذا القسم."));
  lock_session(backend().session);
  // The window is still closed here, so both checks would fail, and the lock is the one reported.
  EXPECT_EQ(correct({}).error().code, code::kSessionLocked);
}

}  // namespace
}  // namespace quarn
