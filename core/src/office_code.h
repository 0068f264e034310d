// The office code: its attempt throttle, the login, the code change and the
// section authorisation that checks it. The code is stored only as a PHC hash in
// the meta value "office.password"; the throttle lives in the Session.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "session.h"

namespace quarn {

// Wrong entries in a row that start a block.
inline constexpr std::uint32_t kThrottleFailuresPerBlock = 5;

// Length of block number `level` (the blocks imposed before it):
// 30 s doubled per level, at most 900 s (30, 60, 120, 240, 480, 900, 900, ...).
std::chrono::seconds throttle_block_length(std::uint32_t level);

// The RATE_LIMITED text for `left` remaining: "محاولات كثيرة. انتظر " + the wait text
// + " ثم أعد المحاولة.", the wait text counting whole seconds (at least one).
std::string throttle_wait_message(std::chrono::nanoseconds left);

// RATE_LIMITED while a block runs (strictly before its end, on the session's monotonic
// clock); otherwise allowed. Changes nothing.
Status throttle_check(const Session& session);

// Counts one checked entry: a right one resets failures, block and level; the fifth
// wrong one in a row starts the next block and raises the level (saturating).
void throttle_record(Session& session, bool right);

}  // namespace quarn
