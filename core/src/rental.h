// Rent periods: a start date and a whole number of months, with the end rule a
// deal's fee rule picks.
#pragma once

#include <cstdint>
#include <string_view>

#include "dates.h"
#include "error.h"

namespace quarn {

// The refusal of a rent period whose start or length is out of bounds.
inline constexpr std::string_view kRentalPeriodMessage = "حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.";

// The end of a rent period of `months` months from `start`: the same day `months`
// months later, held to that month's last day, when `same_day` is set; else the first
// day of the month `months` months after the start's month. A start that is no
// canonical date or months outside 1..120 answer VALIDATION_ERROR with
// kRentalPeriodMessage.
Result<CalendarDate> rental_end_date(std::string_view start, std::int64_t months, bool same_day);

}  // namespace quarn
