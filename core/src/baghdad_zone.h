// The office's time zone, Asia/Baghdad, built in so that the computer's own zone
// setting never decides which day it is at the office.
#pragma once

#include <cstdint>
#include <span>

namespace quarn {

// From `at` (seconds since 1970-01-01T00:00:00Z) on, local time is UTC plus
// `offset` seconds (standard plus daylight offset).
struct ZoneTransition {
  std::int64_t at;
  std::int32_t offset;
};

// Local mean time of Baghdad, in force before the first transition.
inline constexpr std::int32_t kBaghdadMeanTimeOffset = 10660;

// The zone's transitions in ascending order of `at`; each one changes the offset.
std::span<const ZoneTransition> baghdad_transitions();

// The offset in seconds that applies at `unix_seconds`: that of the latest transition
// at or before it, or the local mean time before the first. Never fails.
std::int32_t baghdad_offset_seconds(std::int64_t unix_seconds);

}  // namespace quarn
