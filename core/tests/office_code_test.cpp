/*
 * Checks how wrong secret entries are counted and blocked, and how the commands that take the
 * office code behave around that throttle. The first tests drive a bare Session: throttle_check
 * asks whether an entry may be tried, throttle_record reports its result, and the failure count,
 * block level and block end live in that Session. The later tests send JSON payloads through the
 * command entry and read the effects from the Session, the meta table and the audit rows. Time
 * comes from a FixedClock, so blocks and grants end when a test advances it.
 */
#include "office_code.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "meta.h"
#include "secrets.h"

namespace quarn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The wait drops part seconds but does not fall below one: 2500 ms reads as two seconds, 10999 ms
// as 10, and 0 ms still as one. The noun follows the last two digits: 3 to 10 take the plural, so
// 103 and 110 do too, while 11, 100, 102 and 111 take the singular.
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

// The length is 30 seconds doubled once per level: level 4 gives 480, and level 5 would give 960
// but is held at 900. A plain shift by the largest level would overflow.
TEST(ThrottleBlockLength, DoublesUpToFifteenMinutes) {
  const int want[] = {30, 60, 120, 240, 480, 900, 900};
  for (std::uint32_t level = 0; level < 7; ++level) EXPECT_EQ(throttle_block_length(level).count(), want[level]);
  EXPECT_EQ(throttle_block_length(UINT32_MAX).count(), 900);
}

struct ThrottleFixture : ::testing::Test {
  // Declared before session, because members are initialised in declaration order and session
  // takes this pointer. Advancing the clock moves the time the throttle sees.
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

// Each round of five starts at the very moment the former block ends. Waiting a block out allows
// new entries but does not lower the level, so the next block is longer.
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
  // The level counts blocks, not lengths: it reaches 7 although the sixth and seventh blocks both
  // last 900 seconds.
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

// Blocks of 30 and 60 seconds bring the level to 2, so a third would last 120. The right entry
// clears the level, and the next block is over after 30 seconds again.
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

// At the largest value an unguarded increment would wrap to 0, and the following block would
// shrink back to 30 seconds.
TEST_F(ThrottleFixture, TheLevelSaturates) {
  session.secret_block_level = UINT32_MAX;
  five_wrong();
  EXPECT_EQ(session.secret_block_level, UINT32_MAX);
  EXPECT_EQ(*session.secret_blocked_until - session.moment(), std::chrono::seconds(900));
}

// ---- Through the command entry.

using nlohmann::json;

class OfficeCodeCommands : public quarn::testing::BackendFixture {
 protected:
  std::optional<std::string> meta(std::string_view key) { return *meta_get(backend().conn, key); }
  Session& session() { return backend().session; }
  std::string initial() { return std::string(initial_office_code()); }
  Result<json> login(std::string_view code) { return call("session_login", {{"password", code}}); }
  std::int64_t audit_rows(std::string_view action) {
    auto stmt = backend().conn.prepare("SELECT COUNT(*) FROM audit WHERE action = ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, action));
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
  }
  // Makes every later insert into `table` fail, as a full or damaged disk would.
  void break_inserts(std::string_view table, std::string_view when = "1") {
    // A TEMP trigger belongs to this connection and is not written to the database file.
    // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open, so
    // undoing earlier writes is up to the command.
    ASSERT_TRUE(backend().conn.exec(fmt::format("CREATE TEMP TRIGGER break_{0} BEFORE INSERT ON {0} WHEN {1} "
                                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                                table, when)));
  }
};

TEST_F(OfficeCodeCommands, TheDataFolderStartsWithTheInitialCode) {
  EXPECT_EQ(initial().size(), 4u);
  auto stored = meta("office.password");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(verify_secret(*stored, initial()));
}

TEST_F(OfficeCodeCommands, LoginAnswersEpochAndWhetherTheInitialCodeWasUsed) {
  auto first = login(initial());
  ASSERT_TRUE(first) << first.error().code;
  // nlohmann::json keeps object keys sorted, so the dumped text has one fixed order and can be
  // compared whole.
  EXPECT_EQ(first->dump(), R"({"defaultCode":true,"epoch":1})");
  EXPECT_EQ(meta("session.used"), "1");

  session().granted_sections.insert("office");
  auto again = login(initial());  // works while unlocked, and drops the grants
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["epoch"], 2);
  EXPECT_TRUE(session().granted_sections.empty());
  ASSERT_TRUE(call("session_lock"));
  EXPECT_EQ(session().session_epoch, 3u);

  auto blank = login(initial() + " ");  // typed codes are used exactly as they arrive
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), core_error(code::kPasswordInvalid, "الرمز غير صحيح. أعد المحاولة."));
  EXPECT_FALSE(session().unlocked);
}

// A malformed payload is refused ahead of the session check and the throttle, so the failure count
// stays at 0. The number 1234 is not turned into text.
TEST_F(OfficeCodeCommands, PayloadIsReadBeforeAnything) {
  EXPECT_EQ(code_of("session_login", json::object()), "VALIDATION_ERROR");
  EXPECT_EQ(code_of("session_login", {{"password", 1234}}), "VALIDATION_ERROR");
  EXPECT_EQ(code_of("password_change", {{"current", initial()}}), "VALIDATION_ERROR");  // locked, yet a payload refusal
  EXPECT_EQ(code_of("access_authorize", {{"scope", "office"}}), "VALIDATION_ERROR");
  EXPECT_EQ(session().secret_failures, 0u);
}

TEST_F(OfficeCodeCommands, FiveWrongCodesBlockEveryEntryForThirtySeconds) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("0000x").error().code, code::kPasswordInvalid) << i;
  auto blocked = login(initial());  // even the right code, and it is not counted
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), core_error(code::kRateLimited, "محاولات كثيرة. انتظر 30 ثانية ثم أعد المحاولة."));
  EXPECT_FALSE(refusal_object(blocked.error()).contains("retryAfter"));
  // Of the 30 seconds 27.5 pass, and the message cuts the 2500 ms left to two seconds. The block
  // then ends on time, so the entries refused meanwhile did not lengthen it.
  clock_->advance(std::chrono::milliseconds(27500));
  EXPECT_EQ(login(initial()).error().message, "محاولات كثيرة. انتظر ثانيتين ثم أعد المحاولة.");
  clock_->advance(std::chrono::milliseconds(2500));
  ASSERT_TRUE(login(initial()));
  EXPECT_EQ(session().secret_block_level, 0u);
}

// Two logins, one authorization, one code change and one pin_set make five wrong entries, so the
// next command is refused even with the right code. The first login only unlocks the session.
TEST_F(OfficeCodeCommands, WrongCodesOfEveryCommandShareOneThrottle) {
  ASSERT_TRUE(login(initial()));
  EXPECT_EQ(login("x").error().code, code::kPasswordInvalid);
  EXPECT_EQ(login("x").error().code, code::kPasswordInvalid);
  auto authorize = call("access_authorize", {{"password", "x"}, {"scope", "office"}});
  EXPECT_EQ(authorize.error(), core_error(code::kPasswordInvalid, "الرمز غير صحيح. لم يُفتح القسم."));
  EXPECT_EQ(code_of("password_change", {{"current", "x"}, {"next", "abcd"}}), "PASSWORD_INVALID");
  auto pin = call("pin_set", {{"password", "x"}, {"pin", "2580"}});
  EXPECT_EQ(pin.error(), core_error(code::kPasswordInvalid, "رمز المكتب غير صحيح. لم يُحفظ الرمز السريع."));
  EXPECT_EQ(code_of("access_authorize", {{"password", initial()}, {"scope", "office"}}), "RATE_LIMITED");
  EXPECT_TRUE(session().unlocked);  // a block does not lock the session
}

// An absent stored code must not match an empty entry, nor may an unreadable one let anyone in.
// Each try counts as wrong: the fourth, against the unreadable code, is still below the block at
// five.
TEST_F(OfficeCodeCommands, AMissingStoredCodeNeverMatches) {
  ASSERT_TRUE(meta_delete(backend().conn, "office.password"));
  for (std::string typed : {initial(), std::string(""), std::string("0000")}) {
    EXPECT_EQ(login(typed).error().code, code::kPasswordInvalid) << typed;
  }
  EXPECT_EQ(session().secret_failures, 3u);
  ASSERT_TRUE(meta_set(backend().conn, "office.password", "not a hash"));
  EXPECT_EQ(login(initial()).error().code, code::kPasswordInvalid);
  EXPECT_FALSE(session().unlocked);
}

TEST_F(OfficeCodeCommands, AFailedSessionUsedWriteLeavesTheSessionLocked) {
  // The condition refuses only the session.used row, so the code is accepted and the login fails
  // at its write. Unlocking and raising the epoch must wait for that write, or a failed login
  // would leave the session open.
  break_inserts("meta", "NEW.key = 'session.used'");
  auto answer = login(initial());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
  EXPECT_FALSE(session().unlocked);
  EXPECT_EQ(session().session_epoch, 0u);
}

TEST_F(OfficeCodeCommands, PasswordChangeChecksLengthInCharactersAfterTheCurrentCode) {
  EXPECT_EQ(code_of("password_change", {{"current", initial()}, {"next", "abcd"}}), "SESSION_LOCKED");
  ASSERT_TRUE(login(initial()));
  std::string before = *meta("office.password");

  auto wrong = call("password_change", {{"current", "nope"}, {"next", "abcd"}});
  EXPECT_EQ(wrong.error(), core_error(code::kPasswordInvalid, "الرمز الحالي غير صحيح."));
  EXPECT_EQ(session().secret_failures, 1u);
  // Lengths 3, 16 and 0 lie outside 4 to 15. The current code is checked before the new length, so
  // the first of these refusals already clears the failure counted above.
  for (std::string next : {std::string("abc"), std::string(16, 'a'), std::string("")}) {
    auto refused = call("password_change", {{"current", initial()}, {"next", next}});
    ASSERT_FALSE(refused) << next;
    EXPECT_EQ(refused.error(), core_error(code::kValidationError, "الرمز الجديد من 4 إلى 15 محرفاً."));
    EXPECT_EQ(session().secret_failures, 0u);  // the accepted current code reset the throttle
  }
  EXPECT_EQ(meta("office.password"), before);
  EXPECT_EQ(audit_rows("office.password"), 0);

  std::string arabic15;
  for (int i = 0; i < 15; ++i) arabic15 += "ر";  // 30 bytes, 15 characters
  auto changed = call("password_change", {{"current", initial()}, {"next", arabic15}});
  ASSERT_TRUE(changed) << changed.error().code;
  EXPECT_EQ(*changed, json::object());
  EXPECT_EQ(audit_rows("office.password"), 1);
  EXPECT_FALSE(session().unlocked);
  EXPECT_EQ(code_of("autolock_get"), "SESSION_LOCKED");
  EXPECT_EQ(login(initial()).error().code, code::kPasswordInvalid);
  auto with_new = login(arabic15);
  ASSERT_TRUE(with_new);
  EXPECT_EQ((*with_new)["defaultCode"], false);

  // Setting the initial code again makes it the default code once more.
  ASSERT_TRUE(call("password_change", {{"current", arabic15}, {"next", initial()}}));
  EXPECT_EQ((*login(initial()))["defaultCode"], true);
}

// The new code and its audit row are stored together or not at all. The session stays unlocked
// too, since the lock belongs to a change that took effect.
TEST_F(OfficeCodeCommands, PasswordChangeWhoseAuditRowFailsKeepsTheOldCode) {
  ASSERT_TRUE(login(initial()));
  std::string before = *meta("office.password");
  break_inserts("audit");
  auto answer = call("password_change", {{"current", initial()}, {"next", "5678"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
  EXPECT_EQ(meta("office.password"), before);
  EXPECT_TRUE(session().unlocked);
}

TEST_F(OfficeCodeCommands, AccessAuthorizeChecksTheScopeBeforeTheCode) {
  EXPECT_EQ(code_of("access_authorize", {{"password", initial()}, {"scope", "office"}}), "SESSION_LOCKED");
  ASSERT_TRUE(login(initial()));
  // An owner scope with no id, an id of 65 characters where 64 pass, a capital letter, a trailing
  // space and an unknown name. Each comes with a wrong code, yet no failure is counted, because
  // the scope is refused first.
  for (std::string scope : {std::string("owner:"), "owner:" + std::string(65, 'p'), std::string("Finance"),
                            std::string("finance "), std::string("settings")}) {
    auto refused = call("access_authorize", {{"password", "wrong"}, {"scope", scope}});
    ASSERT_FALSE(refused) << scope;
    EXPECT_EQ(refused.error(), core_error(code::kValidationError, "نطاق الإذن غير معروف.")) << scope;
  }
  EXPECT_EQ(session().secret_failures, 0u);

  std::string owner64 = "owner:" + std::string(64, 'p');
  auto granted = call("access_authorize", {{"password", initial()}, {"scope", owner64}});
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->dump(), R"({"epoch":1})");
  EXPECT_TRUE(session().granted_sections.contains(owner64));

  ASSERT_TRUE(call("access_authorize", {{"password", initial()}, {"scope", "refund:d1"}}));
  EXPECT_EQ((*call("access_status", {{"scope", "finance"}}))["granted"], true);
  // The finance answer above comes from the refund:d1 grant, which also serves commission:other
  // below. The owner scope reads as not granted, although it was authorized earlier.
  EXPECT_EQ((*call("access_status", {{"scope", owner64}}))["granted"], false);
  EXPECT_TRUE(require_access(session(), "commission:other", false));
  // The finance grant lasts 600 seconds from the latest authorization. Renewed at 599, it still
  // holds at 1198, and one second later it is over. The epoch does not move.
  clock_->advance(std::chrono::seconds(599));
  ASSERT_TRUE(call("access_authorize", {{"password", initial()}, {"scope", "finance"}}));  // moves the end
  clock_->advance(std::chrono::seconds(599));
  EXPECT_TRUE(require_access(session(), "finance", false));
  clock_->advance(std::chrono::seconds(1));
  EXPECT_FALSE(require_access(session(), "finance", false));
  EXPECT_EQ(session().session_epoch, 1u);
}

}  // namespace
}  // namespace quarn
