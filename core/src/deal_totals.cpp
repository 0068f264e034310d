/*
 * Adds up a deal's receipts and refunds, sets the net against the fee, and classes the result as a
 * due state. deal_totals comes first; due_state then takes its net with a fee the caller has
 * parsed.
 */
#include "deal_totals.h"

namespace quarn {

std::string_view due_state_text(DueState state) {
  switch (state) {
    case DueState::kPending: return "pending";
    case DueState::kOutstanding: return "outstanding";
    case DueState::kComplete: return "complete";
    case DueState::kSettlement: return "settlement";
    case DueState::kSettled: return "settled";
  }
  return "pending";
}

Result<DealTotals> deal_totals(const Deal& deal) {
  DealTotals t;
  for (const Receipt& r : deal.receipts) {
    auto amount = parse_money(r.corrected_amount ? *r.corrected_amount : r.amount, kAmountDecimals);
    if (!amount) return fail(amount.error());
    t.received += *amount;
  }
  if (deal.refunds) {
    for (const Refund& r : *deal.refunds) {
      auto amount = parse_money(r.amount, kAmountDecimals);
      if (!amount) return fail(amount.error());
      t.refunded += *amount;
    }
  }
  t.net = t.received - t.refunded;
  // Parsed even while the commission is pending, so an unreadable fee is still refused.
  auto fee = parse_money(deal.fee, kAmountDecimals);
  if (!fee) return fail(fee.error());
  if (deal.commission_pending != true) {
    const Int128 f = *fee;
    // At most one of the two is above zero: with a fee of 120.000, a net of 100.000 leaves 20.000
    // remaining, and a net of 150.000 leaves 30.000 due back.
    t.remaining = t.net < f ? f - t.net : 0;
    t.refund_due = t.net > f ? t.net - f : 0;
  }
  return t;
}

DueState due_state(const Deal& deal, const DealTotals& totals, Int128 fee) {
  if (deal.commission_pending == true) return DueState::kPending;
  if (totals.net > fee) return DueState::kSettlement;
  // Placed before the outstanding test, so a cancelled deal whose net is below its fee owes
  // nothing more.
  if (deal.cancelled == true) return DueState::kSettled;
  if (totals.net < fee) return DueState::kOutstanding;
  return DueState::kComplete;
}

}  // namespace quarn
