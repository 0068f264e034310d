/*
 * Works out a deal's commission from a rate or an amount and saves a change to it. Amounts are
 * integers in thousandths, rates in millionths of a percent, and their products are taken in 128
 * bits. For rent the first figure is a monthly one, which is then spread over the term; for other
 * deals it is the fee itself. The deal's fee rule decides how amounts are rounded and how part
 * months count. The update runs its checks and edits on a loaded copy of the deal, and writes the
 * row and then its audit entry last.
 */
#include "commission.h"

#include <chrono>

#include "dates.h"
#include "deal_access.h"
#include "deal_store.h"
#include "deal_totals.h"
#include "meta.h"
#include "property_checks.h"
#include "rental.h"
#include "session.h"

namespace quarn {
namespace {

constexpr std::string_view kBadBasisMessage = "أساس الحساب غير صالح.";
constexpr std::string_view kBadReturnDateMessage = "تاريخ الإعادة غير صالح.";
constexpr std::string_view kCannotChangeMessage = "لا يمكن تعديل السعي لهذه المعاملة.";
constexpr std::string_view kDealChangedMessage = "تغيّرت المعاملة. أعد فتحها قبل الحفظ.";
constexpr std::string_view kReasonMessage = "اكتب سبب الحفظ أو التعديل.";
constexpr std::string_view kBaseMessage = "مبلغ الأساس يجب أن يكون أكبر من صفر.";
constexpr std::string_view kRateLimitMessage = "النسبة لا تتجاوز 100%.";
constexpr std::string_view kStartAfterReturnMessage = "بداية احتساب السعي لا تكون بعد تاريخ إعادة العقار.";
constexpr std::string_view kNoCommissionFeeMessage = "«بدون سعي» يعني مبلغ سعي صفراً. ألغِ الاختيار أو امسح النسبة.";
constexpr std::string_view kZeroFeeMessage =
    "اكتب نسبة أو مبلغ سعي أكبر من صفر، أو اختر «بدون سعي» إذا لم يأخذ المكتب سعياً على هذه الصفقة.";
constexpr std::string_view kAcknowledgeMessage =
    "المقبوض أكبر من السعي الجديد. أكد إنشاء مبلغ واجب الإرجاع؛ لا يُرد نقد تلقائياً.";
constexpr std::string_view kNoCollectionMessage = "لا تسجل قبضاً جديداً أثناء إنشاء تسوية إرجاع.";
constexpr std::string_view kPaidMessage = "أدخل دفعة موجبة لا تتجاوز المتبقي.";

// 100 % in millionths of a percent.
constexpr Int128 kHundredPercent = 100'000'000;

// Euclid's algorithm on absolute values; with one argument zero it returns the other.
Int128 gcd128(Int128 a, Int128 b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const Int128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::int64_t days_between(CalendarDate from, CalendarDate to) {
  return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}

// A rate in millionths of a percent as its integer part and, when not zero, "." and the
// six-digit fraction without its trailing zeros.
std::string rate_text(Int128 millionths) {
  // 2,050,000 has the integer part 2, written as "2.000" and cut to "2"; the rest, 50000, is
  // padded to "050000" and trimmed to "05", giving "2.05".
  std::string whole = money_text(millionths / 1'000'000 * 1000);
  whole.resize(whole.size() - 4);  // drop ".000"
  std::string fraction = std::to_string(static_cast<long long>(millionths % 1'000'000));
  if (fraction == "0") return whole;
  fraction.insert(0, 6 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return whole + "." + fraction;
}

}  // namespace

// A pending commission counts as rule 2 even when the field does not say so.
int deal_fee_rule(const Deal& deal) {
  return (deal.fee_rule == 2 || deal.commission_pending == true) ? 2 : 1;
}

// Deals other than rent get 1, so the same rate formulas serve every type without a special case.
int deal_period_months(const Deal& deal) {
  return deal.type == TransactionType::kRent ? payment_period_months(deal.period) : 1;
}

// Rounds thousandths to whole units, halves up, for amounts that are not negative: 1,499 gives
// 1,000 and 1,500 gives 2,000. A result that rounding lifts above kMoneyMax steps back one unit.
Int128 round_whole_units(Int128 v) {
  const Int128 w = v + 500;
  const Int128 r = w - w % 1000;
  return r > kMoneyMax ? r - 1000 : r;
}

Result<Int128> div_round_half_up(Int128 n, Int128 d) {
  if (d <= 0) return fail(code::kValidationError, kBadBasisMessage);
  // Dividing by `d * 1000` at once avoids rounding twice. For 2,999 / 2 the result is 1,000;
  // rounding to 1,500 thousandths first would wrongly lift it to 2,000.
  const Int128 big = d * 1000;
  const Int128 r = (n + big / 2) / big * 1000;
  return r > kMoneyMax ? r - 1000 : r;
}

Result<CommissionAmount> compute_commission(bool rate_mode, std::string_view value, std::string_view base,
                                            int period_months, bool is_rent, bool fee_rule_2) {
  // Rent keeps thousandths here even under rule 2, because prorate_rent_fee rounds the fee for the
  // whole term; rounding the monthly figure too would multiply its error by the months.
  const bool whole_units = fee_rule_2 && !is_rent;
  if (rate_mode) {
    auto b = parse_money(base, kAmountDecimals);
    if (!b) return fail(b.error());
    auto r = parse_money(value, kRateDecimals);
    if (!r) return fail(r.error());
    const Int128 product = Int128{*b} * *r;
    // The base covers `period_months` months, so dividing by them gives a monthly amount. A base
    // of 30,000.000 for 3 months at 2.5% is 30,000,000 * 2,500,000 / 300,000,000 = 250,000, or
    // 250.000 a month.
    const Int128 d = Int128{period_months} * kHundredPercent;
    Int128 amount = 0;
    if (whole_units) {
      auto a = div_round_half_up(product, d);
      if (!a) return fail(a.error());
      amount = *a;
    } else {
      // The whole-unit branch has this guard inside div_round_half_up; here it must come before
      // the plain division.
      if (d <= 0) return fail(code::kValidationError, kBadBasisMessage);
      amount = (product + d / 2) / d;
    }
    return CommissionAmount{money_text(amount), std::string(value)};
  }
  auto v = parse_money(value, kAmountDecimals);
  if (!v) return fail(v.error());
  const Int128 amount = whole_units ? round_whole_units(*v) : Int128{*v};
  std::string written = money_text(amount);
  auto b = parse_money(base, kAmountDecimals);
  if (!b) return fail(b.error());
  if (*b == 0) return CommissionAmount{std::move(written), "0"};
  // The rate is derived from the rounded amount, not the typed one, so the two figures returned
  // agree with each other.
  auto a = parse_money(written, kAmountDecimals);
  if (!a) return fail(a.error());
  const Int128 bb = *b;
  // The inverse of the rate branch: 250.000 a month for 3 months on a base of 30,000.000 gives
  // 2,500,000 millionths, written "2.5".
  const Int128 millionths = (Int128{*a} * period_months * kHundredPercent + bb / 2) / bb;
  return CommissionAmount{std::move(written), rate_text(millionths)};
}

// `amount` is monthly for rent, so it is multiplied up to the period that the base covers. Rate
// mode answers false without reading the amount, as the update has already refused rates over
// 100%; an unreadable base is an error in both modes.
Result<bool> commission_above_price(bool rate_mode, std::string_view amount, std::string_view base,
                                    int period_months) {
  auto b = parse_money(base, kAmountDecimals);
  if (!b) return fail(b.error());
  if (rate_mode || *b <= 0) return false;
  auto a = parse_money(amount, kAmountDecimals);
  if (!a) return fail(a.error());
  return Int128{*a} * period_months > Int128{*b};
}

Result<std::string> prorate_rent_fee(std::string_view monthly, std::string_view start, std::int64_t months,
                                     const std::optional<std::string>& returned_on, bool fee_rule_2) {
  auto rent_end = rental_end_date(start, months, fee_rule_2);
  if (!rent_end) return fail(rent_end.error());
  CalendarDate end = *rent_end;
  if (returned_on) {
    const auto back = parse_ymd(*returned_on);
    if (!back) return fail(code::kValidationError, kBadReturnDateMessage);
    // A return can only shorten the term; one on or after the agreed end changes nothing.
    if (std::chrono::sys_days{*back} < std::chrono::sys_days{end}) end = *back;
  }
  // rental_end_date has checked the start already.
  const CalendarDate first = *parse_ymd(start);
  // The end day itself is not charged, so a return on the start day costs nothing. Past this point
  // at least one day is charged, which both methods below rely on.
  if (std::chrono::sys_days{end} <= std::chrono::sys_days{first}) return money_text(0);

  if (fee_rule_2) {
    // Counts the whole months that fit before the end. Each one is measured from `first` and not
    // from the previous anchor, so a day clamped in a short month does not carry over into later
    // ones.
    std::uint32_t i = 0;
    while (i < months && std::chrono::sys_days{add_months_clamped(first, i + 1)} <= std::chrono::sys_days{end}) ++i;
    const CalendarDate anchor = add_months_clamped(first, i);
    auto m = parse_money(monthly, kAmountDecimals);
    if (!m) return fail(m.error());
    if (std::chrono::sys_days{anchor} >= std::chrono::sys_days{end}) return money_text(round_whole_units(Int128{i} * *m));
    const Int128 p = days_between(anchor, add_months_clamped(first, i + 1));
    const Int128 e = days_between(anchor, end);
    // Whole months and the part month share one division, so rounding happens once. With 2 months,
    // 15 of 30 days and 100.000 a month: (2 * 30 + 15) * 100,000 / 30 = 250,000, or 250.000.
    auto fee = div_round_half_up((Int128{i} * p + e) * *m, p);
    if (!fee) return fail(fee.error());
    return money_text(*fee);
  }

  // The months are summed as an exact fraction, each calendar month adding its charged days over
  // its own length. From 16 January to 1 March in a common year that is 16/31 + 28/28 = 47/31, so
  // 310.000 a month gives 470.000.
  Int128 num = 0, den = 1;
  CalendarDate cursor = first;
  for (;;) {
    const CalendarDate next = add_months_first_day(cursor, 1);
    const CalendarDate month_start = add_months_first_day(cursor, 0);
    const Int128 n = days_between(month_start, next);
    const CalendarDate seg = std::chrono::sys_days{next} < std::chrono::sys_days{end} ? next : end;
    const Int128 days = days_between(cursor, seg);
    num = num * n + days * den;
    den = den * n;
    // Reducing on every pass keeps `den` a divisor of 377,580, the least common multiple of 28,
    // 29, 30 and 31. Unreduced, it would grow about thirtyfold a month and outgrow 128 bits in
    // little more than two years.
    const Int128 g = gcd128(num, den);
    if (g > 1) {
      num /= g;
      den /= g;
    }
    cursor = seg;
    // Tests `next` rather than the cursor, so an end on the first of a month stops here without an
    // empty extra segment.
    if (!(std::chrono::sys_days{next} < std::chrono::sys_days{end})) break;
  }
  auto m = parse_money(monthly, kAmountDecimals);
  if (!m) return fail(m.error());
  if (den < 1) return fail(code::kValidationError, kBadBasisMessage);
  return money_text((Int128{*m} * num + den / 2) / den);
}

Result<nlohmann::json> handle_commission_update(Backend& backend, std::string_view id, const CommissionInput& input) {
  // 1. Access: the finance window and the deal's commission section.
  if (auto gate = require_deal_section(backend.session, "commission:", id); !gate) return fail(gate.error());

  // 2-4. The deal, its version and the reason.
  auto loaded = load_deal(backend.conn, id);
  if (!loaded) return fail(loaded.error());
  // A deal that does not exist and a cancelled one get the same refusal.
  if (!*loaded || (*loaded)->cancelled == true) return fail(code::kValidationError, kCannotChangeMessage);
  Deal deal = std::move(**loaded);
  if (version_differs(deal, input.expected_version)) return fail(code::kVersionConflict, kDealChangedMessage);
  const std::string reason(trim_white_space(input.reason));
  if (reason.empty()) return fail(code::kValidationError, kReasonMessage);

  // 5-9. Base, period months, rate bound and fee rule.
  const bool is_rent = deal.type == TransactionType::kRent;
  std::string base = deal.amount;
  // Only swaps and mortgages take their base from the input; for other types `input.base` is
  // ignored and the deal's own amount counts.
  if (deal.type == TransactionType::kSwap || deal.type == TransactionType::kMortgage) {
    auto b = parse_money(input.base, kAmountDecimals);
    if (!b) return fail(b.error());
    base = money_text(*b);
  }
  auto base_value = parse_money(base, kAmountDecimals);
  if (!base_value) return fail(base_value.error());
  // With a zero base refused here, compute_commission's zero-base case cannot arise in an update.
  if (*base_value <= 0) return fail(code::kValidationError, kBaseMessage);
  const int period_months = deal_period_months(deal);
  const bool rate_mode = input.mode.is_rate();
  if (rate_mode) {
    auto r = parse_money(input.value, kRateDecimals);
    if (!r) return fail(r.error());
    // Only a typed rate is capped. A typed amount above the price is accepted and merely marked in
    // the audit entry.
    if (*r > kHundredPercent) return fail(code::kValidationError, kRateLimitMessage);
  }
  // Must be read before `commission_pending` is cleared below, since that flag alone can select
  // rule 2.
  const bool rule_2 = deal_fee_rule(deal) == 2;

  // 10-13. Amount and rate, the rent start, abovePrice and the new fee.
  auto commission = compute_commission(rate_mode, input.value, base, period_months, is_rent, rule_2);
  if (!commission) return fail(commission.error());
  if (is_rent) {
    // An unchanged start skips the year check, so a stored date outside its range does not block
    // other changes.
    if (input.start != deal.start) {
      if (auto year = check_date_year(input.start); !year) return fail(year.error());
    }
    // Compares the dates as text. A start equal to the return date passes, but then prorates to
    // zero, which is accepted only with `no_commission`.
    if (deal.returned_on && input.start > *deal.returned_on) {
      return fail(code::kValidationError, kStartAfterReturnMessage);
    }
  }
  const bool no_commission = input.no_commission == true;
  bool above_price = false;
  if (!no_commission) {
    auto above = commission_above_price(rate_mode, commission->amount, base, period_months);
    if (!above) return fail(above.error());
    above_price = *above;
  }
  std::string fee_text = commission->amount;
  if (is_rent) {
    auto prorated = prorate_rent_fee(commission->amount, input.start, input.months, deal.returned_on, rule_2);
    if (!prorated) return fail(prorated.error());
    fee_text = std::move(*prorated);
  }

  // 14-16. What was collected against the new fee.
  auto totals = deal_totals(deal);
  if (!totals) return fail(totals.error());
  const Int128 collected = totals->net;
  auto fee_read = parse_money(fee_text, kAmountDecimals);
  if (!fee_read) return fail(fee_read.error());
  const Int128 fee = *fee_read;
  // Both tests look at the fee after rounding and proration: under rule 2 a sale amount of 0.400
  // becomes 0 and is refused unless `no_commission` is set.
  if (no_commission && fee != 0) return fail(code::kValidationError, kNoCommissionFeeMessage);
  if (!no_commission && fee == 0) return fail(code::kValidationError, kZeroFeeMessage);
  if (fee < collected && input.acknowledge_settlement != true) {
    return fail(code::kValidationError, kAcknowledgeMessage);
  }

  // 17-18. A payment received now, and its date.
  const std::string collection = input.collection.value_or("none");
  Int128 paid = 0;
  if (fee < collected) {
    if (collection != "none") return fail(code::kValidationError, kNoCollectionMessage);
  } else if (collection == "full") {
    // When the fee is already fully collected this is zero, and no receipt is written.
    paid = fee - collected;
  } else if (collection == "partial") {
    auto p = parse_money(input.paid.value_or(""), kAmountDecimals);
    if (!p) return fail(p.error());
    paid = *p;
  }
  const Int128 remaining = fee - collected > 0 ? fee - collected : 0;
  // With a fee of 250.000 and 100.000 collected, 150.000 is accepted and 150.001 refused.
  if (paid < 0 || paid > remaining || (collection == "partial" && paid == 0)) {
    return fail(code::kValidationError, kPaidMessage);
  }
  const std::string today = today_ymd(*backend.clock);
  std::string receipt_date = today;
  // The given payment date is checked only when money is received; otherwise it is ignored.
  if (paid > 0) {
    auto date = check_receipt_date(input.paid_on, today);
    if (!date) return fail(date.error());
    receipt_date = std::move(*date);
  }

  // 19-22. The history entry, the new setting and the receipt.
  const std::string now = rfc3339_seconds(backend.clock->now());
  // Keeps the old terms, so it has to be built before the assignments below overwrite them.
  CommissionHistory entry{next_deal_stamp(deal, now), reason, deal.rate, deal.fee, deal.monthly,
                          deal.months, deal.start, deal.commission_base.value_or(deal.amount)};
  if (!deal.commission_history) deal.commission_history.emplace();
  deal.commission_history->push_back(std::move(entry));
  deal.rate = commission->rate;
  deal.fee = fee_text;
  deal.monthly = is_rent ? std::optional<std::string>(commission->amount) : std::nullopt;
  deal.months = is_rent ? input.months : 1;
  deal.start = input.start;
  deal.commission_base = base;
  deal.commission_pending = false;
  // Stores the rule explicitly, so a deal that had it only through the pending flag keeps it on
  // later changes.
  deal.fee_rule = rule_2 ? std::optional<std::int64_t>(2) : std::nullopt;
  // A second save that still carries the old version is then refused by version_differs.
  deal.version += 1;
  if (paid > 0) {
    auto receipt_id = new_deal_id(true);
    if (!receipt_id) return fail(receipt_id.error());
    // The stamp is asked for again because the deal now holds the new history entry.
    Receipt receipt{std::move(**receipt_id), money_text(paid), receipt_date, std::nullopt, std::nullopt,
                    next_deal_stamp(deal, now)};
    deal.receipts.push_back(std::move(receipt));
  }

  // 23-25. The row, the audit and the answer.
  if (auto written = write_deal_row(backend.conn, deal, false); !written) return fail(written.error());
  nlohmann::json detail = nlohmann::json::object();
  if (above_price) detail["abovePrice"] = true;
  if (paid > 0 && receipt_date != today) {
    detail["backdated"] = true;
    detail["paidOn"] = receipt_date;
  }
  // This is the payment received in this update, not the total collected on the deal.
  detail["collected"] = money_text(paid);
  detail["fee"] = fee_text;
  if (no_commission) detail["noCommission"] = true;
  detail["rate"] = deal.rate;
  detail["reason"] = reason;
  if (auto audited = audit_insert(backend.conn, *backend.clock, "commission.update", "deal", deal.id, detail);
      !audited)
    return fail(audited.error());
  return nlohmann::json{{"version", deal.version}};
}

}  // namespace quarn
