/*
 * Checks date parsing, month arithmetic, rental end dates, the Baghdad calendar day and the stamp
 * texts, mostly by running tables of inputs beside hand-written answers. Moments in time come from
 * the utc() helper and dates from ymd(), so a table row stays one line. The Baghdad offset table
 * is tested twice: against itself around each transition, and entry by entry against the system's
 * TZif file, which read_zone_file() decodes on its own. That second test is skipped where the file
 * cannot be opened.
 */
#include "dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "baghdad_zone.h"
#include "rental.h"

namespace quarn {
namespace {

namespace chr = std::chrono;

// A text that does not parse marks the test as failed, then yields a default date so the caller
// can carry on. ASSERT_TRUE cannot be used here because it returns without a value.
CalendarDate ymd(const char* text) {
  auto d = parse_ymd(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(CalendarDate{});
}

// A UTC moment built from its fields, without the code under test.
chr::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  auto day = chr::sys_days(chr::year(y) / chr::month(mo) / chr::day(d));
  return chr::system_clock::time_point(day) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s) +
         chr::milliseconds(ms);
}

// Most refused texts break one rule each. "2024-+2-09" has the right length and dashes, so it
// catches a number reader that accepts a sign, and the last row has the right shape in digits that
// are not ASCII.
TEST(CanonicalDate, AcceptsOnlyTheOneForm) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2024-02-29", true},   {"2024-03-05", true},  {"0001-01-01", true},  {"9999-12-31", true},
      {"2023-02-29", false},  {"2024-2-09", false},  {"2024-02-9", false},  {" 2024-02-09", false},
      {"2024-02-09 ", false}, {"+2024-02-09", false}, {"2024/02/09", false}, {"2024-13-01", false},
      {"2024-00-10", false},  {"2024-04-31", false}, {"2024-04-00", false}, {"", false},
      {"20240209", false},    {"2024-02-0a", false}, {"2024-+2-09", false}, {"2024-02-09\n", false},
      {"١٤٤٥-٠٢-٠٩", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical_ymd(c.text), c.ok) << c.text;
    EXPECT_EQ(parse_ymd(c.text).has_value(), c.ok) << c.text;
    if (c.ok) {
      // Accepted text must survive the round trip unchanged, which ties the parser and the
      // formatter to the same form.
      EXPECT_EQ(format_ymd(*parse_ymd(c.text)), c.text);
    }
  }
}

// January 31 plus 1 month gives February 29 in 2024 but February 28 in 2023. With n = 0 the
// clamped form keeps May 31, while the first-day form still moves back to May 1.
TEST(MonthArithmetic, ClampsOrStartsTheTargetMonth) {
  struct Case {
    const char* from;
    std::uint32_t n;
    const char* clamped;
    const char* first_day;
  } cases[] = {
      {"2024-01-31", 1, "2024-02-29", "2024-02-01"}, {"2023-01-31", 1, "2023-02-28", "2023-02-01"},
      {"2024-03-15", 2, "2024-05-15", "2024-05-01"}, {"2024-12-31", 2, "2025-02-28", "2025-02-01"},
      {"2024-01-15", 12, "2025-01-15", "2025-01-01"}, {"2024-11-20", 3, "2025-02-20", "2025-02-01"},
      {"2024-05-31", 0, "2024-05-31", "2024-05-01"},  {"2024-02-29", 12, "2025-02-28", "2025-02-01"},
      {"2024-08-31", 120, "2034-08-31", "2034-08-01"}, {"2024-10-31", 1, "2024-11-30", "2024-11-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_ymd(add_months_clamped(ymd(c.from), c.n)), c.clamped) << c.from << " + " << c.n;
    EXPECT_EQ(format_ymd(add_months_first_day(ymd(c.from), c.n)), c.first_day) << c.from << " + " << c.n;
  }
}

// Lengths 0, 121 and -1 lie just outside or below the range 1 to 120. A badly written start gets
// the same code and text, and field_errors stays empty, so the answer does not tell which input
// was wrong.
TEST(RentalEndDate, RefusesBadStartsAndLengthsWithOneMessage) {
  for (auto [start, months] : std::vector<std::pair<const char*, std::int64_t>>{
           {"2024-01-15", 0}, {"2024-01-15", 121}, {"2024-01-15", -1}, {"2024-1-15", 6}, {"", 1}}) {
    auto end = rental_end_date(start, months, true);
    ASSERT_FALSE(end) << start << " " << months;
    EXPECT_EQ(end.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(end.error().message, "حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.");
    EXPECT_TRUE(end.error().field_errors.empty());
  }
}

// True takes the clamped day and false the first day of the target month. Length 120 is the upper
// limit and must still pass.
TEST(RentalEndDate, PicksTheEndRuleByTheFlag) {
  EXPECT_EQ(format_ymd(*rental_end_date("2024-01-31", 1, true)), "2024-02-29");
  EXPECT_EQ(format_ymd(*rental_end_date("2024-01-31", 1, false)), "2024-02-01");
  EXPECT_EQ(format_ymd(*rental_end_date("2024-03-15", 120, true)), "2034-03-15");
  EXPECT_EQ(format_ymd(*rental_end_date("2024-03-15", 120, false)), "2034-03-01");
}

TEST(TodayInBaghdad, FollowsTheOfficeZoneNotTheComputers) {
  // The test runner sets TZ far from Baghdad; these would shift by a day under it.
  struct Case {
    chr::system_clock::time_point at;
    const char* today;
  } cases[] = {
      {utc(2024, 6, 30, 20, 59, 59, 999), "2024-06-30"},
      {utc(2024, 6, 30, 21, 0, 0), "2024-07-01"},
      {utc(1995, 7, 1, 20, 0, 0), "1995-07-02"},   // daylight time, +04:00
      {utc(1995, 7, 1, 19, 59, 59, 999), "1995-07-01"},
      {utc(1995, 12, 31, 20, 59, 59), "1995-12-31"},  // standard time, +03:00
      {utc(1995, 12, 31, 21, 0, 0), "1996-01-01"},
      {utc(2007, 9, 30, 19, 59, 59), "2007-09-30"},   // last daylight night
      {utc(2007, 9, 30, 20, 0, 0), "2007-10-01"},
      {utc(1900, 1, 1, 21, 2, 24), "1900-01-02"},     // Baghdad mean time, +02:57:36
      {utc(1900, 1, 1, 21, 2, 23), "1900-01-01"},
      {utc(1889, 12, 31, 21, 2, 19), "1889-12-31"},   // local mean time, +02:57:40
      {utc(1889, 12, 31, 21, 2, 20), "1889-12-31"},   // the switch sets the clock back 4 s
  };
  // An example from the last two rows: 21:02:20 plus 2:57:40 would be midnight, but at that
  // instant the offset drops to 2:57:36, so the local clock reads 23:59:56 and the day is still
  // December 31.
  for (const auto& c : cases) EXPECT_EQ(today_ymd(c.at), c.today) << rfc3339_seconds(c.at);

  FixedClock clock(utc(2024, 6, 30, 21, 0, 0));
  EXPECT_EQ(today_ymd(clock), "2024-07-01");
  // One millisecond less gives 23:59:59.999 in Baghdad, so the overload that takes a clock must
  // read it anew on each call and keep the fraction from rounding up.
  clock.advance(-chr::milliseconds(1));
  EXPECT_EQ(today_ymd(clock), "2024-06-30");
}

// A transition's own second already uses its new offset, and the second before it still uses the
// previous entry's. Before the first entry the offset is 10660, which is 2:57:40 in seconds.
TEST(BaghdadZone, OffsetsAtTheTransitionInstants) {
  auto table = baghdad_transitions();
  // This must stop the test on a wrong size, since front() and back() need a table that is not
  // empty.
  ASSERT_EQ(table.size(), 54u);
  EXPECT_EQ(baghdad_offset_seconds(table.front().at - 1), 10660);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(baghdad_offset_seconds(table[i].at), table[i].offset);
    if (i > 0) {
      EXPECT_EQ(baghdad_offset_seconds(table[i].at - 1), table[i - 1].offset);
    }
  }
  EXPECT_EQ(table.back().at, 1191196800);  // 2007-10-01T00:00:00Z
  EXPECT_EQ(baghdad_offset_seconds(4102444800), 10800);  // 2100, still +03:00
}

// Reads the 64-bit section of a TZif file: the transitions that change the offset and
// the offset in force before them.
struct ZoneFile {
  std::int32_t first_offset = 0;
  std::vector<ZoneTransition> transitions;
};

// Reads a big-endian signed number of up to 8 bytes. For shorter ones the top bit is copied
// upward: the 4 bytes FF FF FF FE become -2. The 8-byte case skips that step because a shift by 64
// is undefined. Reading past the end throws through at().
std::int64_t be(const std::vector<unsigned char>& d, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | d.at(at + i);
  if (bytes < 8 && (v >> (bytes * 8 - 1)) & 1) v |= ~std::uint64_t{0} << (bytes * 8);
  return static_cast<std::int64_t>(v);
}

std::optional<ZoneFile> read_zone_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A TZif header is 44 bytes long, and its six 4-byte counts begin at byte 20.
  auto counts = [&](std::size_t at) {
    std::vector<std::int64_t> c;
    for (int i = 0; i < 6; ++i) c.push_back(be(d, at + 20 + 4 * i, 4));
    return c;  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  };
  auto v1 = counts(0);
  // Steps over the first header and its 32-bit data: 5 bytes for a transition (time and type
  // index), 6 for a type, 8 for a leap second, and 1 for each name character or indicator.
  std::size_t second = 44 + v1[3] * 5 + v1[4] * 6 + v1[5] + v1[2] * 8 + v1[1] + v1[0];
  auto c = counts(second);
  // The second block holds all its 8-byte times first, then one type index byte for each, then the
  // 6-byte type records, which start with the offset.
  std::size_t times = second + 44, index = times + c[3] * 8, types = index + c[3];
  auto offset_of = [&](std::size_t type) { return static_cast<std::int32_t>(be(d, types + type * 6, 4)); };
  ZoneFile zone;
  // Type 0 applies to times before the first transition.
  zone.first_offset = offset_of(0);
  std::int32_t current = zone.first_offset;
  for (std::int64_t i = 0; i < c[3]; ++i) {
    std::int32_t offset = offset_of(d.at(index + i));
    // Some transitions change only the name or the daylight flag. Keeping them would make the list
    // longer than the table it is compared with.
    if (offset == current) continue;
    zone.transitions.push_back({be(d, times + i * 8, 8), offset});
    current = offset;
  }
  return zone;
}

TEST(BaghdadZone, MatchesTheInstalledZoneFile) {
  auto zone = read_zone_file("/usr/share/zoneinfo/Asia/Baghdad");
  if (!zone) GTEST_SKIP() << "no Asia/Baghdad zone file here";
  EXPECT_EQ(zone->first_offset, kBaghdadMeanTimeOffset);
  auto table = baghdad_transitions();
  // The loop below indexes both lists by one counter, so unequal sizes must end the test here.
  ASSERT_EQ(zone->transitions.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(zone->transitions[i].at, table[i].at) << i;
    EXPECT_EQ(zone->transitions[i].offset, table[i].offset) << i;
  }
}

// Rounding would turn .999999999 into the next second, and in the December 31 case into the next
// year.
TEST(StampText, TruncatesToMilliseconds) {
  auto second = utc(2024, 3, 5, 18, 4, 9);
  EXPECT_EQ(rfc3339_seconds(second + chr::milliseconds(250)), "2024-03-05T18:04:09.250Z");
  EXPECT_EQ(rfc3339_seconds(second + chr::nanoseconds(999'999'999)), "2024-03-05T18:04:09.999Z");
  EXPECT_EQ(rfc3339_seconds(second + chr::nanoseconds(1'999'999)), "2024-03-05T18:04:09.001Z");
  EXPECT_EQ(rfc3339_seconds(second), "2024-03-05T18:04:09.000Z");
  EXPECT_EQ(rfc3339_seconds(utc(2024, 12, 31, 23, 59, 59) + chr::nanoseconds(999'999'999)),
            "2024-12-31T23:59:59.999Z");
  // This moment is -500 ms from the epoch. The seconds must be rounded down, not toward zero, or
  // the text would land in 1970.
  EXPECT_EQ(rfc3339_seconds(utc(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59.500Z");
  // Stamps of one fixed width compare as texts in time order.
  EXPECT_LT(rfc3339_seconds(utc(2024, 3, 5, 9, 0, 0)), rfc3339_seconds(utc(2024, 3, 5, 10, 0, 0)));
}

// Seconds are dropped, so 21:30:59 still shows 00:30. A date that does not exist, such as February
// 30, comes back as it was sent instead of rolling into March.
TEST(LocalTimeLabel, ShowsBaghdadTimeOrTheTextUnchanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-06T21:30:00.000Z", "2025-03-07 00:30"},
      {"2025-03-06 21:30:00Z", "2025-03-07 00:30"},
      {"2025-03-06t21:30:59+00:00", "2025-03-07 00:30"},
      {"2025-03-07T00:30:00+03:00", "2025-03-07 00:30"},
      {"soon", "soon"},
      {"", ""},
      {"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(local_time_label(in), want) << in;
}

}  // namespace
}  // namespace quarn
