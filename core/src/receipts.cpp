/*
 * Validates and stores the receipts of a deal and later changes to their amounts. Both handlers
 * load the deal into a local copy, compare its version, check the request against deal_totals,
 * change the copy, and only then write the row and its audit entry. A refusal before the write
 * therefore leaves the stored deal as it was. A failed audit comes after the row is written, so
 * the caller's transaction has to roll back on any error.
 */
#include "receipts.h"

#include <algorithm>

#include "commission.h"
#include "dates.h"
#include "deal_access.h"
#include "deal_store.h"
#include "deal_totals.h"
#include "meta.h"
#include "money.h"
#include "property_checks.h"
#include "uuid.h"

namespace quarn {
namespace {

constexpr std::string_view kCancelledMessage = "الصفقة ملغاة؛ لا يمكن تسجيل سعي جديد.";
constexpr std::string_view kPendingMessage = "اضبط السعي أولاً قبل تسجيل دفعة.";
constexpr std::string_view kPickReceiptMessage = "اختر دفعة واكتب سبب التصحيح.";
constexpr std::string_view kUnchangedMessage = "المبلغ لم يتغير.";
constexpr std::string_view kAboveMaximumMessage = "المبلغ أكبر من الحد المدعوم.";
constexpr std::string_view kBelowRefundedMessage =
    "التصحيح أقل من المبالغ المردودة فعلياً. راجع الحركات مع صاحب المكتب.";

}  // namespace

Result<nlohmann::json> handle_receipt_create(Backend& backend, std::string_view id, std::string_view amount,
                                             const std::optional<std::string>& date,
                                             const std::optional<std::uint64_t>& expected_version) {
  // 1-5. Access, the deal at its version, its state.
  if (auto gate = require_access(backend.session, "finance", true); !gate) return fail(gate.error());
  auto loaded = load_deal(backend.conn, id);
  if (!loaded) return fail(loaded.error());
  // The outer result reports a failed load and the inner optional a deal that does not exist, so
  // both are tested before the double dereference.
  if (!*loaded) return fail(code::kNotFound, kDealMissingMessage);
  Deal deal = std::move(**loaded);
  // The version is compared before the deal's state, so a caller with an outdated view is told to
  // reopen the deal first.
  if (version_differs(deal, expected_version)) return fail(code::kVersionConflict, kReceiptsChangedMessage);
  if (deal.cancelled == true) return fail(code::kValidationError, kCancelledMessage);
  if (deal.commission_pending == true) return fail(code::kValidationError, kPendingMessage);

  // 6-9. The amount within what remains of the fee.
  auto totals = deal_totals(deal);
  if (!totals) return fail(totals.error());
  auto value = parse_money(amount, kAmountDecimals);
  if (!value) return fail(value.error());
  if (*value <= 0) return fail(code::kValidationError, kReceiptAmountMessage);
  auto fee = parse_money(deal.fee, kAmountDecimals);
  if (!fee) return fail(fee.error());
  // The difference is taken in 128 bits and may be negative when net is already above the fee;
  // then no positive amount passes. With a fee of 1000 and a net of 700, 300 is accepted and 301
  // refused.
  if (Int128{*value} > Int128{*fee} - totals->net) return fail(code::kValidationError, kReceiptAmountMessage);

  // 10-12. Date, stamp and the new receipt.
  const std::string today = today_ymd(*backend.clock);
  auto receipt_date = check_receipt_date(date, today);
  if (!receipt_date) return fail(receipt_date.error());
  auto receipt_id = new_uuid_v4();
  if (!receipt_id) return fail(receipt_id.error());
  const std::string now = rfc3339_seconds(backend.clock->now());
  // The amount is stored as the text of the parsed value, not as the caller typed it. The stamp is
  // worked out before the receipt joins the list, from the stamps already there.
  Receipt receipt{std::move(*receipt_id), money_text(*value), *receipt_date, std::nullopt, std::nullopt,
                  next_deal_stamp(deal, now)};
  // Pushed as a copy because the audit detail below still reads the receipt.
  deal.receipts.push_back(receipt);
  deal.version += 1;

  // 13-15. Row, audit, answer.
  if (auto written = write_deal_row(backend.conn, deal, false); !written) return fail(written.error());
  nlohmann::json detail = {{"amount", receipt.amount}};
  // The same `today` served the date check, so a receipt without a backdated mark was dated on
  // that very day.
  if (receipt.date != today) {
    detail["backdated"] = true;
    detail["date"] = receipt.date;
  }
  if (auto audited = audit_insert(backend.conn, *backend.clock, "receipt.create", "deal", id, detail); !audited) {
    return fail(audited.error());
  }
  return nlohmann::json{{"version", deal.version}};
}

Result<nlohmann::json> handle_receipt_correct(Backend& backend, std::string_view id, std::string_view receipt_id,
                                              std::string_view amount, std::string_view reason,
                                              std::uint64_t expected_version) {
  // 1-2. Access and the deal at its version; a missing deal is a conflict too.
  if (auto gate = require_deal_section(backend.session, "receipt-correction:", id); !gate) return fail(gate.error());
  auto loaded = load_deal(backend.conn, id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded || version_differs(**loaded, std::optional<std::uint64_t>(expected_version))) {
    return fail(code::kVersionConflict, kReceiptsChangedMessage);
  }
  Deal deal = std::move(**loaded);

  // 3-6. Net, the receipt and the reason, the new and the previous amount.
  auto totals = deal_totals(deal);
  if (!totals) return fail(totals.error());
  // The iterator points into the local copy, so changes made through it reach the row written
  // below. Nothing may add or remove receipts while it is in use.
  const auto receipt = std::find_if(deal.receipts.begin(), deal.receipts.end(),
                                    [&](const Receipt& r) { return r.id == receipt_id; });
  const std::string trimmed(trim_white_space(reason));
  // Must stay ahead of the first dereference of `receipt`.
  if (receipt == deal.receipts.end() || trimmed.empty()) return fail(code::kValidationError, kPickReceiptMessage);
  auto value = parse_money(amount, kAmountDecimals);
  if (!value) return fail(value.error());
  const std::string amount_text = money_text(*value);
  // An earlier correction takes precedence over the first amount. A receipt of 500 corrected to
  // 450 has 450 as its previous amount here.
  const std::string previous_text = receipt->corrected_amount.value_or(receipt->amount);
  auto previous = parse_money(previous_text, kAmountDecimals);
  if (!previous) return fail(previous.error());
  // Compares parsed values, so another spelling of the same sum is still unchanged.
  if (*value == *previous) return fail(code::kValidationError, kUnchangedMessage);

  // 7. The received total must still cover what was refunded.
  const Int128 new_net = totals->net - *previous + *value;
  // Only the money maximum limits a correction upwards; unlike a new receipt, it may take net
  // above the fee.
  if (new_net > kMoneyMax) return fail(code::kValidationError, kAboveMaximumMessage);
  // With 500 received and 200 refunded, net is 300; correcting 500 to 150 would give -50 and is
  // refused.
  if (new_net < 0) return fail(code::kValidationError, kBelowRefundedMessage);

  // 8-9. The correction, and the fee a "keep" cancellation holds.
  const std::string now = rfc3339_seconds(backend.clock->now());
  Correction correction{next_deal_stamp(deal, now), previous_text, amount_text, trimmed};
  if (!receipt->corrections) receipt->corrections.emplace();
  receipt->corrections->push_back(std::move(correction));
  // The receipt's own `amount` stays as first recorded; only the corrected amount and the history
  // change.
  receipt->corrected_amount = amount_text;
  if (deal.cancelled == true && deal.cancellation_disposition == CancellationDisposition::kKeep) {
    auto before = parse_money(deal.original_fee.value_or(deal.fee), kAmountDecimals);
    if (!before) return fail(before.error());
    // The fee follows the money kept but stops at the original fee. With an original fee of 1000,
    // a new net of 700 gives a fee of 700, and 1200 gives 1000.
    deal.fee = money_text(std::min(Int128{*before}, new_net));
  }
  deal.version += 1;

  // 10-12. Row, audit, answer.
  if (auto written = write_deal_row(backend.conn, deal, false); !written) return fail(written.error());
  const nlohmann::json detail = {
      {"amount", amount_text}, {"previous", previous_text}, {"reason", trimmed}, {"receiptId", receipt_id}};
  if (auto audited = audit_insert(backend.conn, *backend.clock, "receipt.correct", "deal", id, detail); !audited) {
    return fail(audited.error());
  }
  return nlohmann::json{{"version", deal.version}};
}

}  // namespace quarn
