/*
 * Checks the automatic lock setting from its stored text up to the autolock_get and autolock_set
 * commands. The commands run through the dispatcher on a signed-in session, and each test then
 * compares three views of the result: the answer, the stored meta value and the audit rows. A
 * change of setting and its audit row must stand or fall together.
 */
#include "autolock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "logging.h"
#include "meta.h"
#include "office_code.h"

namespace quarn {
namespace {

using nlohmann::json;

// Unlisted or unreadable text counts as 0, which means off. 4294967301 is 2^32 + 5, so a parser
// that wrapped at 32 bits would wrongly yield 5, while "+30" shows that a leading plus is
// accepted.
TEST(StoredAutolockMinutes, OnlyListedValuesCount) {
  struct Case {
    std::optional<std::string> stored;
    std::uint32_t minutes;
  } cases[] = {
      {std::nullopt, 0}, {"5", 5}, {"10", 10}, {"15", 15}, {"30", 30}, {"+30", 30}, {"20", 0},
      {"0", 0},          {"-5", 0}, {"5.0", 0}, {" 5", 0},  {"", 0},    {"4294967301", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_autolock_minutes(c.stored), c.minutes) << c.stored.value_or("-");
}

class AutolockCommands : public quarn::testing::SignedInFixture {
 protected:
  std::vector<std::string> audits() { return audit_details("office.autolock"); }
};

TEST_F(AutolockCommands, SetStoresListedValuesAndZeroDeletes) {
  EXPECT_EQ(*call("autolock_get"), json({{"minutes", 0}}));
  EXPECT_EQ(*call("autolock_set", {{"minutes", 15}}), json({{"minutes", 15}}));
  EXPECT_EQ(meta("security.autolock_minutes"), "15");
  EXPECT_EQ(*call("autolock_set", {{"minutes", 15}}), json({{"minutes", 15}}));
  EXPECT_EQ(*call("autolock_get"), json({{"minutes", 15}}));
  EXPECT_EQ(*call("autolock_set", {{"minutes", 0}}), json({{"minutes", 0}}));
  // Turning the lock off removes the key instead of storing "0", so off and never set look the
  // same in storage.
  EXPECT_EQ(meta("security.autolock_minutes"), std::nullopt);
  EXPECT_TRUE(call("autolock_set", {{"minutes", 0}}));  // again: no error, another row
  EXPECT_EQ(*call("autolock_get"), json({{"minutes", 0}}));
  EXPECT_EQ(audits(), (std::vector<std::string>{R"({"minutes":15})", R"({"minutes":15})", R"({"minutes":0})",
                                                R"({"minutes":0})"}));
}

TEST_F(AutolockCommands, AValueOutsideTheListIsRefusedAndNothingChanges) {
  ASSERT_TRUE(call("autolock_set", {{"minutes", 10}}));
  for (int minutes : {20, 1, 60}) {
    auto refused = call("autolock_set", {{"minutes", minutes}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              core_error(code::kValidationError,
                         "اختر مدة القفل التلقائي من القائمة: 5 أو 10 أو 15 أو 30 دقيقة، أو إيقافه."));
  }
  EXPECT_EQ(meta("security.autolock_minutes"), "10");
  // Only the accepted 10 left an audit row; the three refusals added none.
  EXPECT_EQ(audits().size(), 1u);
  ASSERT_TRUE(meta_set(backend().conn, "security.autolock_minutes", "20"));  // written by hand
  EXPECT_EQ(*call("autolock_get"), json({{"minutes", 0}}));
}

TEST_F(AutolockCommands, MinutesThatDoNotDecodeGetThePayloadRefusal) {
  // These fail at decoding, before the list of allowed minutes is consulted, hence a different
  // message than for 20. 4294967296 is the first value past 32 unsigned bits.
  const json values[] = {"5", 5.0, -1, 4294967296LL, nullptr, true, json::array({5})};
  for (const json& value : values) {
    // A new capture for each value keeps an earlier warning from satisfying the check for a later
    // one.
    LogCapture log;
    auto refused = call("autolock_set", {{"minutes", value}});
    ASSERT_FALSE(refused) << value.dump();
    EXPECT_EQ(refused.error(), core_error(code::kValidationError, "بيانات الطلب غير صالحة: غير محدد")) << value.dump();
    bool warned = false;
    for (const auto& line : log.lines()) warned = warned || (line.level == LogLevel::kWarn &&
                                                             line.message.starts_with("invalid request field minutes"));
    EXPECT_TRUE(warned) << value.dump();
  }
  EXPECT_EQ(code_of("autolock_set", json::object()), "VALIDATION_ERROR");
  ASSERT_TRUE(call("session_lock"));
  EXPECT_EQ(code_of("autolock_set", {{"minutes", "5"}}), "VALIDATION_ERROR");  // before the session check
  EXPECT_EQ(code_of("autolock_set", {{"minutes", 5}}), "SESSION_LOCKED");
  EXPECT_EQ(code_of("autolock_get"), "SESSION_LOCKED");
}

TEST_F(AutolockCommands, AFailedAuditRowKeepsTheOldSetting) {
  ASSERT_TRUE(call("autolock_set", {{"minutes", 5}}));
  // The trigger aborts every audit insert on this connection, after which both storing 30 and
  // deleting with 0 must leave the earlier 5 in place.
  ASSERT_TRUE(backend().conn.exec(
      "CREATE TEMP TRIGGER break_audit BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_EQ(code_of("autolock_set", {{"minutes", 30}}), "STORAGE_ERROR");
  EXPECT_EQ(code_of("autolock_set", {{"minutes", 0}}), "STORAGE_ERROR");
  EXPECT_EQ(meta("security.autolock_minutes"), "5");
}

}  // namespace
}  // namespace quarn
