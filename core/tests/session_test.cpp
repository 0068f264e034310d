/*
 * Checks who may pass an access check and for how long. A session must be unlocked first; after
 * that, sensitive scopes share one timed window, while other scopes need their own entry in the
 * granted set. The tests set the window and the grants directly, move a clock they control, and
 * then ask through require_access or the status and revoke handlers. The last test covers the
 * parsing of stored counts.
 */
#include "session.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using std::chrono::seconds;

// Each test gets a new session, which starts locked, and a clock that stands still until it is
// advanced. The clock must be declared before the session, because members are initialised in that
// order and the session takes the clock.
struct SessionFixture : ::testing::Test {
  std::shared_ptr<FixedClock> clock =
      std::make_shared<FixedClock>(std::chrono::system_clock::time_point(std::chrono::hours(480000)));
  Session session{clock};

  // Call this after unlock_session, since unlocking clears the window.
  void open_window() { session.sensitive_until = session.moment() + kSensitiveWindow; }
};

// The two answers are independent: a scope can be sensitive and still not grantable, as the bare
// "refund:" shows. After a prefix, 1 to 64 bytes are allowed, and names are compared exactly, case
// and blanks included.
TEST(ScopeGrammar, SensitiveScopesAndGrantableScopes) {
  struct Case {
    std::string scope;
    bool sensitive;
    bool grantable;
  } cases[] = {
      {"finance", true, true},
      {"office", false, true},
      {"backup", false, true},
      {"owner:abc", false, true},
      {"prices:1", false, true},
      {"delete:x", false, true},
      {"commission:d1", true, true},
      {"refund:d1", true, true},
      {"relist:d1", true, true},
      {"receipt-correction:d1", true, true},
      {"refund:", true, false},  // a bare prefix is sensitive but never granted
      {"owner:", false, false},
      {"owner:" + std::string(64, 'a'), false, true},
      {"owner:" + std::string(65, 'a'), false, false},
      {"refund:" + std::string(64, 'z'), true, true},
      {"refund:" + std::string(65, 'z'), true, false},
      {"Finance", false, false},
      {"finance ", false, false},
      {"", false, false},
      {"owners:1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sensitive_scope(c.scope), c.sensitive) << c.scope;
    EXPECT_EQ(is_grantable_scope(c.scope), c.grantable) << c.scope;
  }
  // 64 bytes counted as bytes: 32 two-byte letters fit, 33 do not.
  std::string arabic32;
  for (int i = 0; i < 32; ++i) arabic32 += "ع";
  EXPECT_TRUE(is_grantable_scope("owner:" + arabic32));
  EXPECT_FALSE(is_grantable_scope("owner:" + arabic32 + "ع"));
}

TEST_F(SessionFixture, LockedSessionRefusesEveryCheck) {
  using Section = std::optional<std::string_view>;
  // No section, an ordinary one and a sensitive one all give the locked error, not the forbidden
  // one, so the lock is tested before the scope is looked at.
  for (Section section : {Section{}, Section{"office"}, Section{"finance"}}) {
    auto r = require_access(session, section, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core_error(code::kSessionLocked, kSessionLockedMessage));
  }
  auto status = handle_access_status(session, "finance");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, code::kSessionLocked);
}

TEST_F(SessionFixture, SensitiveWindowClosesExactlyAtItsEnd) {
  unlock_session(session);
  // Unlocking alone does not open the window, and the error is now forbidden instead of locked.
  EXPECT_EQ(require_access(session, "finance", false).error(), core_error(code::kForbidden, kForbiddenMessage));

  open_window();
  Session::Moment end = *session.sensitive_until;
  // The window lasts 600 seconds: at 599 it is open, and one second later it is closed.
  clock->advance(seconds(599));
  EXPECT_TRUE(require_access(session, "finance", false));
  EXPECT_EQ(session.sensitive_until, end);  // without extend the end stays

  clock->advance(seconds(1));  // the end equals now: closed, and cleared
  // Asking to extend does not revive a window that has ended. The refused check also clears the
  // stored end.
  auto r = require_access(session, "refund:d1", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core_error(code::kForbidden, kForbiddenMessage));
  EXPECT_FALSE(session.sensitive_until.has_value());
}

TEST_F(SessionFixture, ExtendMovesTheEndFromNow) {
  unlock_session(session);
  open_window();
  clock->advance(seconds(300));
  // The window opened at 0 would end at 600. Extending at 300 moves the end to 900, so the check
  // at 899 below passes. The scope differs from finance, yet it uses and extends the same window.
  ASSERT_TRUE(require_access(session, "commission:other", true));
  EXPECT_EQ(session.sensitive_until, session.moment() + kSensitiveWindow);
  clock->advance(seconds(599));
  EXPECT_TRUE(require_access(session, "finance", false));
}

// A clock whose wall reading can jump while its monotonic reading stands still.
class JumpingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall{std::chrono::hours(480000)};
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  std::chrono::system_clock::time_point now() const override { return wall; }
  std::chrono::steady_clock::time_point monotonic() const override { return mono; }
};

TEST(SessionClock, WallClockJumpsNeitherKeepNorEndTheWindow) {
  auto clock = std::make_shared<JumpingClock>();
  Session session{clock};
  unlock_session(session);
  session.sensitive_until = session.moment() + kSensitiveWindow;
  // Two hours is far beyond the window, yet it stays open, because its end is measured on the
  // monotonic reading.
  clock->wall += std::chrono::hours(2);  // the computer's clock set forward
  EXPECT_TRUE(require_access(session, "finance", false));
  clock->wall -= std::chrono::hours(5);  // and back
  // Only now has the window's length passed on the monotonic clock, so it closes although the wall
  // clock reads three hours earlier than at the start.
  clock->mono += kSensitiveWindow;
  EXPECT_FALSE(require_access(session, "finance", false));
}

TEST_F(SessionFixture, NonSensitiveGrantsAreTestedNotUsed) {
  unlock_session(session);
  EXPECT_EQ(require_access(session, "office", true).error().code, code::kForbidden);
  session.granted_sections.insert("office");
  // Repeated checks do not use the grant up, and the extend flag does no harm to a scope without a
  // window.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(require_access(session, "office", true));
  EXPECT_TRUE(session.granted_sections.contains("office"));
  // A grant opens only itself, compared byte for byte.
  EXPECT_FALSE(require_access(session, "Office", false));
  EXPECT_FALSE(require_access(session, "backup", false));
}

TEST_F(SessionFixture, AccessStatusAnswersOnlyForTheSensitiveWindow) {
  unlock_session(session);
  session.granted_sections.insert("office");
  // The office grant is held, yet the answer is false, because status reports on the sensitive
  // window and not on the granted set.
  EXPECT_EQ(*handle_access_status(session, "office"), nlohmann::json({{"granted", false}}));
  EXPECT_EQ(*handle_access_status(session, "finance"), nlohmann::json({{"granted", false}}));
  open_window();
  EXPECT_EQ(*handle_access_status(session, "finance"), nlohmann::json({{"granted", true}}));
  EXPECT_EQ(*handle_access_status(session, "relist:any"), nlohmann::json({{"granted", true}}));
  // Status never extends nor clears an expired window.
  clock->advance(kSensitiveWindow);
  // At the exact end status says no but leaves the stored end in place, unlike require_access,
  // which clears it.
  EXPECT_EQ(*handle_access_status(session, "finance"), nlohmann::json({{"granted", false}}));
  EXPECT_TRUE(session.sensitive_until.has_value());
}

TEST_F(SessionFixture, RevokeWorksLockedAndOnlyFinanceClosesTheWindow) {
  unlock_session(session);
  open_window();
  session.granted_sections.insert("owner:p1");
  // Revoking one sensitive scope leaves the shared window open for the others; revoking finance
  // below closes it for all of them.
  handle_access_revoke(session, "refund:d1");
  EXPECT_TRUE(require_access(session, "finance", false));
  handle_access_revoke(session, "owner:p1");
  EXPECT_FALSE(require_access(session, "owner:p1", false));
  handle_access_revoke(session, "finance");
  EXPECT_FALSE(require_access(session, "commission:d1", false));
  EXPECT_FALSE(session.sensitive_until.has_value());

  lock_session(session);
  // The grant is added after the lock because locking empties the set.
  session.granted_sections.insert("backup");
  handle_access_revoke(session, "backup");  // locked: still works
  // Revoking a scope that was never granted does nothing.
  handle_access_revoke(session, "never-granted");
  EXPECT_TRUE(session.granted_sections.empty());
}

TEST_F(SessionFixture, TransitionsRaiseTheEpochAndDropGrants) {
  session.secret_failures = 3;
  session.secret_block_level = 2;
  session.secret_blocked_until = session.moment() + seconds(10);
  // A successful unlock clears the failure count and the current block, but the block level stays
  // at 2.
  unlock_session(session);
  EXPECT_EQ(session.session_epoch, 1u);
  EXPECT_TRUE(session.unlocked);
  EXPECT_EQ(session.secret_failures, 0u);
  EXPECT_FALSE(session.secret_blocked_until.has_value());
  EXPECT_EQ(session.secret_block_level, 2u);

  session.granted_sections.insert("office");
  open_window();
  // Unlocking again is a full transition: the epoch rises and earlier grants and the window are
  // dropped, even though the session was already open.
  unlock_session(session);  // a second unlock while unlocked
  EXPECT_EQ(session.session_epoch, 2u);
  EXPECT_TRUE(session.granted_sections.empty());
  EXPECT_FALSE(session.sensitive_until.has_value());

  session.granted_sections.insert("office");
  open_window();
  session.secret_failures = 4;
  lock_session(session);
  lock_session(session);
  // Both locks count, the second on an already locked session too, so the epoch goes from 2 to 4.
  EXPECT_EQ(session.session_epoch, 4u);
  EXPECT_FALSE(session.unlocked);
  EXPECT_TRUE(session.granted_sections.empty());
  EXPECT_FALSE(session.sensitive_until.has_value());
  EXPECT_EQ(session.secret_failures, 4u);  // the throttle survives a lock
  EXPECT_EQ(session.secret_block_level, 2u);
}

// One plus sign may come first, then ASCII digits up to the end, with no blanks. The largest
// 64-bit value is accepted, and one more is refused instead of wrapping to 0. An absent text gives
// no count, just as an unreadable one does.
TEST(ParseStoredCount, DigitsWithAnOptionalPlus) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"0", 0},
      {"15", 15},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.0", std::nullopt},
      {"٥", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stored_count(c.text), c.want) << c.text.value_or("<absent>");
}

}  // namespace
}  // namespace quarn
