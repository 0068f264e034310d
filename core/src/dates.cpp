/*
 * Reads and writes calendar dates and RFC 3339 stamps, and moves dates by whole months. parse_ymd
 * is the strict reader that is_canonical_ymd and parse_rfc3339 rely on, and format_ymd writes the
 * date part of every text produced here. Office-time texts start from a UTC instant, add the
 * Baghdad offset for that instant and only then split it into day and time.
 */
#include "dates.h"

#include <fmt/format.h>

#include "baghdad_zone.h"

namespace quarn {

namespace chr = std::chrono;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks nothing itself: callers have already made sure that each byte is a digit, and they pass
// at most four, so the int cannot overflow.
int digits_value(std::string_view text) {
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

// The month `n` months after the month of `date`, counted from year 0.
chr::year_month shift_months(CalendarDate date, std::uint32_t n) {
  // Months count from zero here so that the year carries by plain division: 2024-11 plus 3 is
  // 24298 + 3 = 24301, which gives year 2025 and month 2.
  std::int64_t total = std::int64_t{int(date.year())} * 12 + (unsigned(date.month()) - 1) + n;
  // Division truncates toward zero, so a negative total is lowered by 11 first to round down: -1
  // gives year -1, month 12.
  std::int64_t year = total >= 0 ? total / 12 : (total - 11) / 12;
  auto month = static_cast<unsigned>(total - year * 12 + 1);
  return chr::year(static_cast<int>(year)) / chr::month(month);
}

// Reads `n` ASCII digits at `pos`, moving past them.
bool take_digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // On failure neither `pos` nor `out` has changed.
  if (pos + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!is_digit(s[pos + i])) return false;
  out = digits_value(s.substr(pos, n));
  pos += n;
  return true;
}

bool take_char(std::string_view s, std::size_t& pos, char want) {
  if (pos >= s.size() || s[pos] != want) return false;
  ++pos;
  return true;
}

}  // namespace

bool is_canonical_ymd(std::string_view text) { return parse_ymd(text).has_value(); }

std::optional<CalendarDate> parse_ymd(std::string_view text) {
  // With every other byte a digit, the fixed positions leave exactly one way to
  // write each date, so formatting it again would give back the same text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && !is_digit(text[i])) return std::nullopt;
  CalendarDate date{chr::year(digits_value(text.substr(0, 4))),
                    chr::month(static_cast<unsigned>(digits_value(text.substr(5, 2)))),
                    chr::day(static_cast<unsigned>(digits_value(text.substr(8, 2))))};
  // Digits alone can still name no real day, such as month 13 or 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_ymd(CalendarDate date) {
  return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()), unsigned(date.day()));
}

CalendarDate add_months_clamped(CalendarDate date, std::uint32_t n) {
  chr::year_month target = shift_months(date, n);
  chr::day last = chr::year_month_day_last(target.year(), chr::month_day_last(target.month())).day();
  // 2024-01-31 plus one month has a last day of 29, so the answer is 2024-02-29.
  return CalendarDate(target.year(), target.month(), std::min(date.day(), last));
}

CalendarDate add_months_first_day(CalendarDate date, std::uint32_t n) {
  chr::year_month target = shift_months(date, n);
  return CalendarDate(target.year(), target.month(), chr::day(1));
}

std::string today_ymd(chr::system_clock::time_point now) {
  auto seconds = chr::floor<chr::seconds>(now);
  // The offset must be added before the floor to days: at 22:30 UTC an offset of 10800 seconds
  // already gives 01:30 of the next day.
  auto local = seconds + chr::seconds(baghdad_offset_seconds(seconds.time_since_epoch().count()));
  return format_ymd(CalendarDate(chr::floor<chr::days>(local)));
}

std::string today_ymd(const Clock& clock) { return today_ymd(clock.now()); }

std::string local_time_label(std::string_view text) {
  const auto instant = parse_rfc3339(text);
  if (!instant) return std::string(text);
  auto seconds = chr::floor<chr::seconds>(*instant);
  auto local = seconds + chr::seconds(baghdad_offset_seconds(seconds.time_since_epoch().count()));
  auto day = chr::floor<chr::days>(local);
  chr::hh_mm_ss<chr::seconds> time(local - day);
  return fmt::format("{} {:02}:{:02}", format_ymd(CalendarDate(day)), time.hours().count(), time.minutes().count());
}

std::string rfc3339_seconds(chr::system_clock::time_point moment) {
  // Floor, unlike a cast, also rounds down before 1970, which keeps the time of day non-negative:
  // one millisecond before the epoch becomes 1969-12-31T23:59:59.999Z.
  auto ms = chr::floor<chr::milliseconds>(moment);
  auto day = chr::floor<chr::days>(ms);
  CalendarDate date(day);
  chr::hh_mm_ss<chr::milliseconds> time(ms - day);
  return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", format_ymd(date), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::optional<chr::sys_time<chr::milliseconds>> parse_rfc3339(std::string_view s) {
  // The shortest stamp is 10 bytes of date, a separator, 8 of time and a "Z"; this also keeps the
  // read of s[10] in range.
  if (s.size() < 20) return std::nullopt;
  const auto date = parse_ymd(s.substr(0, 10));
  if (!date) return std::nullopt;
  std::size_t pos = 10;
  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
  ++pos;
  int hh = 0, mm = 0, ss = 0;
  if (!take_digits(s, pos, 2, hh) || !take_char(s, pos, ':') || !take_digits(s, pos, 2, mm) ||
      !take_char(s, pos, ':') || !take_digits(s, pos, 2, ss))
    return std::nullopt;
  // 60 is a leap second; it reads as the next minute's first.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  int millis = 0;
  if (take_char(s, pos, '.')) {
    const std::size_t first = pos;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits past the third are checked but not added, so a long fraction cannot overflow.
      if (pos - first < 3) millis = millis * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    // Pads a short fraction to milliseconds: ".5" reads as 5 and becomes 500.
    for (std::size_t k = pos - first; k < 3; ++k) millis *= 10;
  }
  chr::minutes offset{0};
  if (take_char(s, pos, 'Z') || take_char(s, pos, 'z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!take_digits(s, pos, 2, oh) || !take_char(s, pos, ':') || !take_digits(s, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = chr::minutes{sign * (oh * 60 + om)};
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC, so 10:00+03:00 becomes 07:00.
  return chr::sys_days{*date} + chr::hours{hh} + chr::minutes{mm} + chr::seconds{ss} + chr::milliseconds{millis} -
         offset;
}

}  // namespace quarn
