#include "office_code.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ThrottleWaitMessage, CountsWholeSecondsWithArabicNumberWords) {
  struct Case {
    milliseconds left;
    const char* wait;
  } cases[] = {
      {milliseconds(400), "ثانية واحدة"},
      {milliseconds(1900), "ثانية واحدة"},
      {milliseconds(0), "ثانية واحدة"},
      {milliseconds(2500), "ثانيتين"},
      {seconds(3), "3 ثوانٍ"},
      {seconds(7), "7 ثوانٍ"},
      {milliseconds(10999), "10 ثوانٍ"},
      {seconds(11), "11 ثانية"},
      {seconds(59), "59 ثانية"},
      {seconds(100), "100 ثانية"},
      {seconds(102), "102 ثانية"},
      {seconds(103), "103 ثوانٍ"},
      {seconds(110), "110 ثوانٍ"},
      {seconds(111), "111 ثانية"},
      {seconds(900), "900 ثانية"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(throttle_wait_message(c.left), std::string("محاولات كثيرة. انتظر ") + c.wait + " ثم أعد المحاولة.")
        << c.left.count();
  }
}

TEST(ThrottleBlockLength, DoublesUpToFifteenMinutes) {
  const int want[] = {30, 60, 120, 240, 480, 900, 900};
  for (std::uint32_t level = 0; level < 7; ++level) EXPECT_EQ(throttle_block_length(level).count(), want[level]);
  EXPECT_EQ(throttle_block_length(UINT32_MAX).count(), 900);
}

struct ThrottleFixture : ::testing::Test {
  std::shared_ptr<FixedClock> clock =
      std::make_shared<FixedClock>(std::chrono::system_clock::time_point(std::chrono::hours(480000)));
  Session session{clock};

  // Five wrong entries: the fifth still answers as a wrong entry, not as a block.
  void five_wrong() {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(throttle_check(session));
      throttle_record(session, false);
    }
  }
};

TEST_F(ThrottleFixture, BlocksFollowOneAnotherAndDouble) {
  const int want[] = {30, 60, 120, 240, 480, 900, 900};
  for (int block : want) {
    five_wrong();
    EXPECT_EQ(session.secret_failures, 0u);
    clock->advance(seconds(block) - milliseconds(1));
    auto r = throttle_check(session);
    ASSERT_FALSE(r) << block;
    EXPECT_EQ(r.error().code, code::kRateLimited);
    EXPECT_EQ(r.error().message, throttle_wait_message(milliseconds(1)));
    EXPECT_FALSE(r.error().retry_after.has_value());
    clock->advance(milliseconds(1));  // the end itself no longer blocks
    EXPECT_TRUE(throttle_check(session)) << block;
  }
  EXPECT_EQ(session.secret_block_level, 7u);
}

TEST_F(ThrottleFixture, ARightEntryResetsFailuresAndLevel) {
  for (int i = 0; i < 4; ++i) throttle_record(session, false);
  throttle_record(session, true);
  EXPECT_EQ(session.secret_failures, 0u);
  for (int i = 0; i < 4; ++i) throttle_record(session, false);
  EXPECT_TRUE(throttle_check(session));  // the right entry broke the run of wrong ones
  throttle_record(session, false);
  EXPECT_FALSE(throttle_check(session));
}

TEST_F(ThrottleFixture, ARightEntryAfterBlocksStartsAgainAtThirtySeconds) {
  five_wrong();
  clock->advance(seconds(30));
  five_wrong();
  EXPECT_EQ(session.secret_block_level, 2u);
  clock->advance(seconds(60));
  throttle_record(session, true);
  EXPECT_EQ(session.secret_block_level, 0u);
  EXPECT_FALSE(session.secret_blocked_until.has_value());
  five_wrong();
  clock->advance(seconds(29));
  EXPECT_FALSE(throttle_check(session));
  clock->advance(seconds(1));
  EXPECT_TRUE(throttle_check(session));
}

TEST_F(ThrottleFixture, TheLevelSaturates) {
  session.secret_block_level = UINT32_MAX;
  five_wrong();
  EXPECT_EQ(session.secret_block_level, UINT32_MAX);
  EXPECT_EQ(*session.secret_blocked_until - session.moment(), std::chrono::seconds(900));
}

}  // namespace
}  // namespace quarn
