// The office's commission on a deal: the exact arithmetic (fee rules, whole-unit
// rounding, rent proration, the derived rate text) and the commission_update command
// that sets or changes it. Amounts are thousandths, rates millionths of a percent,
// both in 128-bit integers; nothing here uses floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "deal_records.h"
#include "error.h"
#include "money.h"

namespace quarn {

// The largest amount parse_money accepts, in thousandths.
inline constexpr Int128 kMoneyMax = 999'999'999'999'999'999;

// 2 when the deal's feeRule is 2 or its commission is pending, else 1. Rule 2 counts
// rent in same-day monthly anniversaries and rounds fees to whole units; rule 1
// counts rent in days of calendar months and keeps thousandths.
int deal_fee_rule(const Deal& deal);

// How many months one rent amount of the deal covers: 1, 3, 6 or 12 by its period
// for a rent, 1 for every other type.
int deal_period_months(const Deal& deal);

// `v` rounded half up to a multiple of 1000, kept within the money maximum. Never fails.
Int128 round_whole_units(Int128 v);

// n / d rounded half up to a multiple of 1000, kept within the money maximum. A
// divisor of 0 or below answers VALIDATION_ERROR "أساس الحساب غير صالح.".
Result<Int128> div_round_half_up(Int128 n, Int128 d);

struct CommissionAmount {
  std::string amount;  // the whole fee, or a rent's monthly commission
  std::string rate;    // the rate text the deal stores
};

// The commission amount and rate text from a rate in percent of `base` (rate_mode) or
// a fixed amount `value`. Under rule 2 the fees of sales, swaps and mortgages are whole
// units; a rent's monthly commission keeps its thousandths. In amount mode the rate is
// derived from the written amount ("0" for a zero base). parse_money refusals of base
// and value are answered as they stand.
Result<CommissionAmount> compute_commission(bool rate_mode, std::string_view value, std::string_view base,
                                            int period_months, bool is_rent, bool fee_rule_2);

// Whether a fixed amount over one payment period is above the base; false in rate mode
// or for a base of zero. parse_money refusals are answered.
Result<bool> commission_above_price(bool rate_mode, std::string_view amount, std::string_view base,
                                    int period_months);

// The fee earned by a monthly commission from `start` to the earlier of the rent end
// and `returned_on`: whole anniversaries and the running month's share of days,
// rounded to whole units, under rule 2; exact fractions of calendar months, half up
// to a thousandth, under rule 1. Refuses a bad start or months outside 1..120 with
// the rent period message, and a return date that is no date with
// "تاريخ الإعادة غير صالح.".
Result<std::string> prorate_rent_fee(std::string_view monthly, std::string_view start, std::int64_t months,
                                     const std::optional<std::string>& returned_on, bool fee_rule_2);

// commission_update on the deal `id`, inside the write transaction: access to
// "finance" and "commission:<id>" (window extended), the checks in order, one history
// entry, the new commission, an optional receipt, the deal row and the
// "commission.update" audit row. Answers {"version": the new version} or the first refusal.
Result<nlohmann::json> handle_commission_update(Backend& backend, std::string_view id, const CommissionInput& input);

}  // namespace quarn
