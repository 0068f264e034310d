// Calendar dates in their one text form, month arithmetic, today's date at the
// office, and the stamp text of a stored moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"

namespace quarn {

using CalendarDate = std::chrono::year_month_day;

// True exactly when `text` is "%Y-%m-%d": 10 bytes, a four-digit year, a two-digit
// month and day, naming a real day (29 February only in leap years). No blanks, signs
// or other separators.
bool is_canonical_ymd(std::string_view text);

// The date `text` names when is_canonical_ymd holds; nullopt otherwise.
std::optional<CalendarDate> parse_ymd(std::string_view text);

// The date as "%Y-%m-%d" (the year zero-padded to four digits).
std::string format_ymd(CalendarDate date);

// `n` months after `date`, the day kept but held to the last day of the target month.
CalendarDate add_months_clamped(CalendarDate date, std::uint32_t n);

// The first day of the month `n` months after the month of `date`.
CalendarDate add_months_first_day(CalendarDate date, std::uint32_t n);

// Today's date in Asia/Baghdad at the moment `now`, as "%Y-%m-%d"; the computer's
// time zone is never consulted.
std::string today_ymd(std::chrono::system_clock::time_point now);
// The same at the clock's current time.
std::string today_ymd(const Clock& clock);

// An RFC 3339 date and time ("T", "t" or a blank between them, an optional fraction
// of any length, then "Z", "z" or a "+hh:mm"/"-hh:mm" offset) as its UTC instant,
// truncated to the millisecond; none for any other text.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> parse_rfc3339(std::string_view text);

// The stamp text of a moment: its UTC date and time "%Y-%m-%dT%H:%M:%S", "." and the
// milliseconds truncated to three digits, then "Z".
std::string rfc3339_seconds(std::chrono::system_clock::time_point moment);

// An RFC 3339 stamp as the office reads it: Asia/Baghdad time, "%Y-%m-%d %H:%M"
// (seconds truncated). A text that is no such stamp is answered unchanged.
std::string local_time_label(std::string_view text);

}  // namespace quarn
