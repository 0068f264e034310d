// The five sums every money decision about a deal starts from, and the due state the
// finance page counts and filters by; computed from the deal's own record alone.
#pragma once

#include <string_view>

#include "deal_records.h"
#include "error.h"
#include "money.h"

namespace quarn {

// Counts of thousandths of the deal's currency.
struct DealTotals {
  Int128 received = 0;    // receipts, each at its corrected amount when it has one
  Int128 refunded = 0;    // refunds
  Int128 net = 0;         // received - refunded; may be negative
  Int128 remaining = 0;   // still to receive against the fee
  Int128 refund_due = 0;  // received beyond the fee, due back

  bool operator==(const DealTotals&) const = default;
};

enum class DueState { kPending, kOutstanding, kComplete, kSettlement, kSettled };

// "pending", "outstanding", "complete", "settlement" or "settled".
std::string_view due_state_text(DueState state);

// The totals of `deal`. While the commission is pending, remaining and refund due are
// 0. The first stored amount that parse_money refuses, in the order receipts, refunds,
// fee, answers that refusal; no partial totals are answered.
Result<DealTotals> deal_totals(const Deal& deal);

// The due state from the totals and the parsed fee: pending while the commission is
// pending, settlement when net is above the fee, settled for a cancelled deal, then
// outstanding below the fee and complete at it. Never fails.
DueState due_state(const Deal& deal, const DealTotals& totals, Int128 fee);

}  // namespace quarn
