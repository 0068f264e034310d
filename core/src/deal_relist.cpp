/*
 * Takes a property back from the deal that closed it, recomputing the fee and listing the property
 * again. The handler changes the deal only in memory until the checks and the fee calculation have
 * succeeded. Deal, property and audit row are then written in turn, so a failure among them relies
 * on the caller's transaction to undo the earlier writes.
 */
#include "deal_relist.h"

#include <algorithm>

#include <fmt/format.h>

#include "commission.h"
#include "dates.h"
#include "deal_access.h"
#include "deal_store.h"
#include "deal_totals.h"
#include "meta.h"
#include "money.h"
#include "property.h"
#include "property_checks.h"
#include "property_store.h"

namespace quarn {
namespace {

constexpr std::string_view kReasonMessage = "اكتب سبب الإعادة.";
constexpr std::string_view kRelistChangedMessage = "تغيّرت المعاملة. أعد فتح الإعادة.";
constexpr std::string_view kKindMessage = "حدد نوع الإعادة.";
constexpr std::string_view kReturnDateMessage = "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.";
constexpr std::string_view kNoMonthlyMessage =
    "سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ السعي "
    "الشهري، ثم أعد العقار.";

// A rent returned early, with its commission set, is earned from its start.
bool counts_from_rent_start(const Deal& deal, bool cancelled) {
  // An absent pending flag counts as a set commission, just as false does.
  return !cancelled && deal.type == TransactionType::kRent && deal.commission_pending != true;
}

}  // namespace

Status check_return_date(const Deal& deal, std::string_view date, bool cancelled, std::string_view today) {
  // The year goes first, so 1800-01-01 is answered about its year. The canonical form must hold
  // before the text comparisons here and below, because byte order then matches calendar order.
  if (auto year = check_date_year(date); !year) return fail(year.error());
  if (!is_canonical_ymd(date) || date > today) return fail(code::kValidationError, kReturnDateMessage);
  // With a closing on 2024-05-01 and a rent start of 2024-06-01, a return as available is accepted
  // from 2024-06-01 and a cancellation from 2024-05-01, each day included.
  const std::string& earliest = counts_from_rent_start(deal, cancelled) ? deal.start : deal.date;
  if (date < std::string_view(earliest)) {
    return fail(core_error_with_text(
        code::kValidationError, fmt::format("تاريخ الإعادة لا يسبق {}. راجع تاريخ الصفقة أو بداية الإيجار.", earliest)));
  }
  return {};
}

Result<std::string> fee_after_return(const Deal& deal, const RelistOptions& options, std::string_view date) {
  if (options.kind.is_cancelled()) {
    if (options.disposition == CancellationDisposition::kRefund) return money_text(0);
    // Keep caps the fee at the net received: a fee of 500.000 with 300.000 net becomes 300.000,
    // while 700.000 net leaves 500.000. Both sides are Int128 because std::min needs one type.
    auto fee = parse_money(deal.fee, kAmountDecimals);
    if (!fee) return fail(fee.error());
    auto totals = deal_totals(deal);
    if (!totals) return fail(totals.error());
    return money_text(std::min(Int128{*fee}, totals->net));
  }
  // Cancellations have returned above, hence the fixed false. Sales, and rents with a pending
  // commission, keep their fee.
  if (!counts_from_rent_start(deal, false)) return deal.fee;
  if (!deal.monthly) return fail(code::kValidationError, kNoMonthlyMessage);
  return prorate_rent_fee(*deal.monthly, deal.start, deal.months, std::string(date), deal.fee_rule == 2);
}

Result<nlohmann::json> handle_deal_relist(Backend& backend, std::string_view id, std::string_view reason,
                                          std::string_view date, const RelistOptions& options) {
  // 1-5. Access, the reason, the deal at its version, the kind.
  if (auto gate = require_deal_section(backend.session, "relist:", id); !gate) return fail(gate.error());
  // Trimming serves this test only; the reason is stored and audited as sent.
  if (trim_white_space(reason).empty()) return fail(code::kValidationError, kReasonMessage);
  auto loaded = load_deal(backend.conn, id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(code::kNotFound, kDealMissingMessage);
  Deal deal = std::move(**loaded);
  if (version_differs(deal, options.expected_version)) return fail(code::kVersionConflict, kRelistChangedMessage);
  const bool cancelled = options.kind.is_cancelled();
  // Without this test an unknown kind would be handled as a return as available, since the later
  // steps ask only whether it is cancelled.
  if (!cancelled && !options.kind.is_available()) return fail(code::kValidationError, kKindMessage);

  // 6-8. The date, the disposition, and the property still closed with this deal.
  if (auto checked = check_return_date(deal, date, cancelled, today_ymd(*backend.clock)); !checked) {
    return fail(checked.error());
  }
  // fee_after_return compares with refund alone, so an absent disposition would be priced as keep.
  if (cancelled && !options.disposition) return fail(code::kValidationError, kBadDispositionMessage);
  auto property = load_property(backend.conn, deal.property_id);
  if (!property) return fail(property.error());
  // Being closed is not enough: a property closed again under a later deal must not be listed
  // through the earlier one.
  if (property->state.kind != ListingKind::kClosed || property->state.current_deal_id != deal.id) {
    return fail(code::kVersionConflict, kNotCurrentDealMessage);
  }

  // 9-11. The fee after the return and the deal's return.
  auto fee = fee_after_return(deal, options, date);
  if (!fee) return fail(fee.error());
  const std::string now = rfc3339_seconds(backend.clock->now());
  // The stamp is worked out while returned_at still holds its earlier value, which next_deal_stamp
  // also weighs. Likewise original_fee takes the fee before it is replaced.
  deal.returned_at = next_deal_stamp(deal, now);
  deal.original_fee = deal.fee;
  deal.fee = std::move(*fee);
  deal.returned = true;
  deal.returned_on = std::string(date);
  deal.return_reason = std::string(reason);
  if (cancelled) {
    deal.cancelled = true;
    deal.cancellation_disposition = options.disposition;
    // due_state tests pending first, so a cancelled deal left pending would never show as settled.
    deal.commission_pending = false;
  }
  deal.version += 1;
  if (auto written = write_deal_row(backend.conn, deal, false); !written) return fail(written.error());

  // 12. The property listed again.
  property->state = ListingState::listed(MarketStatus::kAvailable);
  property->version += 1;
  if (auto saved = save_property_row(backend.conn, *property, false); !saved) return fail(saved.error());

  // 13-14. Audit and answer.
  const nlohmann::json detail = {{"date", date}, {"kind", options.kind.text}, {"reason", reason}};
  if (auto audited = audit_insert(backend.conn, *backend.clock, "deal.relist", "deal", id, detail); !audited) {
    return fail(audited.error());
  }
  return nlohmann::json{{"version", deal.version}};
}

}  // namespace quarn
