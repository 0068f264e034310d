/*
 * Records a refund on a deal after checking it against the refund due. The request is validated in
 * full before the local copy of the deal changes, and the row is written before the audit entry.
 * An audit failure is returned after the row has been written, so the surrounding transaction must
 * roll back on error.
 */
#include "refunds.h"

#include <string>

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

constexpr std::string_view kRefundChangedMessage = "تغيّرت المعاملة. أعد فتح التسوية.";

}  // namespace

Result<nlohmann::json> handle_refund_create(Backend& backend, std::string_view id, std::string_view amount,
                                            std::string_view reason,
                                            const std::optional<std::uint64_t>& expected_version) {
  // 1-3. Access and the deal at its version.
  if (auto gate = require_deal_section(backend.session, "refund:", id); !gate) return fail(gate.error());
  auto loaded = load_deal(backend.conn, id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(code::kNotFound, kDealMissingMessage);
  Deal deal = std::move(**loaded);
  if (version_differs(deal, expected_version)) return fail(code::kVersionConflict, kRefundChangedMessage);

  // 4-6. A positive amount within the refund due, and a reason.
  auto value = parse_money(amount, kAmountDecimals);
  if (!value) return fail(value.error());
  const std::string trimmed(trim_white_space(reason));
  // A bad amount and a blank reason share one message, which names both conditions.
  if (*value <= 0 || trimmed.empty()) return fail(code::kValidationError, kRefundMessage);
  auto totals = deal_totals(deal);
  if (!totals) return fail(totals.error());
  // The bound is inclusive: with 200 due, 200 passes and 201 is refused.
  if (Int128{*value} > totals->refund_due) return fail(code::kValidationError, kRefundMessage);

  // 7-8. The refund, dated today.
  auto refund_id = new_uuid_v4();
  if (!refund_id) return fail(refund_id.error());
  const std::string now = rfc3339_seconds(backend.clock->now());
  // The stamp is derived before the refund is added, from the stamps the deal already holds.
  Refund refund{std::move(*refund_id), money_text(*value), today_ymd(*backend.clock), trimmed,
                next_deal_stamp(deal, now)};
  // Copied now because the refund is moved into the deal before the audit detail is built.
  const std::string amount_text = refund.amount;
  // The list is absent until the first refund.
  if (!deal.refunds) deal.refunds.emplace();
  deal.refunds->push_back(std::move(refund));
  deal.version += 1;
  if (auto written = write_deal_row(backend.conn, deal, false); !written) return fail(written.error());

  // 9-10. Audit and answer.
  const nlohmann::json detail = {{"amount", amount_text}, {"reason", trimmed}};
  if (auto audited = audit_insert(backend.conn, *backend.clock, "refund.create", "deal", id, detail); !audited) {
    return fail(audited.error());
  }
  return nlohmann::json{{"version", deal.version}};
}

}  // namespace quarn
