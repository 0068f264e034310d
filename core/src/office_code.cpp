#include "office_code.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace quarn {

std::chrono::seconds throttle_block_length(std::uint32_t level) {
  std::uint32_t doubling = std::min<std::uint32_t>(level, 5);
  return std::chrono::seconds(std::min<std::int64_t>(30LL << doubling, 900));
}

std::string throttle_wait_message(std::chrono::nanoseconds left) {
  std::int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  std::int64_t n = whole >= 2 ? whole : 1;
  std::string wait;
  if (n == 1) {
    wait = "ثانية واحدة";
  } else if (n == 2) {
    wait = "ثانيتين";
  } else if (n % 100 >= 3 && n % 100 <= 10) {
    wait = fmt::format("{} ثوانٍ", n);
  } else {
    wait = fmt::format("{} ثانية", n);
  }
  return fmt::format("محاولات كثيرة. انتظر {} ثم أعد المحاولة.", wait);
}

Status throttle_check(const Session& session) {
  if (!session.secret_blocked_until) return {};
  Session::Moment now = session.moment();
  if (now < *session.secret_blocked_until) {
    return fail(core_error_with_text(code::kRateLimited, throttle_wait_message(*session.secret_blocked_until - now)));
  }
  return {};
}

void throttle_record(Session& session, bool right) {
  if (right) {
    session.secret_failures = 0;
    session.secret_blocked_until.reset();
    session.secret_block_level = 0;
    return;
  }
  ++session.secret_failures;
  if (session.secret_failures < kThrottleFailuresPerBlock) return;
  std::chrono::seconds length = throttle_block_length(session.secret_block_level);
  session.secret_failures = 0;
  if (session.secret_block_level < std::numeric_limits<std::uint32_t>::max()) ++session.secret_block_level;
  session.secret_blocked_until = session.moment() + length;
}

}  // namespace quarn
