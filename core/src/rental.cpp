/*
 * Turns a checked start date and month count into an end date.
 */
#include "rental.h"

namespace quarn {

Result<CalendarDate> rental_end_date(std::string_view start, std::int64_t months, bool same_day) {
  std::optional<CalendarDate> from = parse_ymd(start);
  if (!from || months < 1 || months > 120) return fail(code::kValidationError, kRentalPeriodMessage);
  auto n = static_cast<std::uint32_t>(months);
  // From 2025-01-31, one month gives 2025-02-28 with `same_day` and 2025-02-01 without.
  return same_day ? add_months_clamped(*from, n) : add_months_first_day(*from, n);
}

}  // namespace quarn
