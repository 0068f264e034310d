/*
 * Checks how an office's acceptance of the rules is reported and recorded. The tests send
 * rules_status and rules_accept through the command entry, then compare the answer with the two
 * stored values, rules.accepted_at and rules.version, and with the audit entries. Acceptance
 * writes those values and one audit entry, while status only reads. The effective version comes
 * from the stored version, else from a stored moment or existing data, which count as version 1,
 * else it is 0. Time moves only when a test advances the fixture clock.
 */
#include "rules.h"

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "logging.h"
#include "meta.h"
#include "office_code.h"

namespace quarn {
namespace {

using nlohmann::json;

class RulesCommands : public quarn::testing::SignedInFixture {
 protected:
  std::vector<std::string> audits() { return audit_details("rules.accept"); }
  // A failed call is reported here and yields null, so the caller's comparison fails too instead
  // of reading a missing answer.
  json status(json payload = json::object()) {
    auto answer = call("rules_status", payload);
    EXPECT_TRUE(answer) << answer.error().code;
    return answer ? *answer : json();
  }
  json accept(json payload = json::object()) {
    auto answer = call("rules_accept", payload);
    EXPECT_TRUE(answer) << answer.error().code;
    return answer ? *answer : json();
  }
  // The same moment is expected under both "accepted" and "acceptedAt"; null stands for no
  // recorded acceptance.
  static json answer(json at, bool required, std::uint64_t version) {
    return {{"accepted", at}, {"acceptedAt", at}, {"required", required}, {"version", version}};
  }
};

TEST_F(RulesCommands, AnEmptyOfficeAcceptsVersionOne) {
  EXPECT_EQ(status(), answer(nullptr, true, 0));
  EXPECT_EQ(status({{"version", 1}}), answer(nullptr, true, 0));
  const std::string at = "2025-03-01T09:00:00.000Z";  // the fixture clock, as a UTC stamp
  EXPECT_EQ(accept(), answer(at, false, 1));
  EXPECT_EQ(meta("rules.accepted_at"), at);
  EXPECT_EQ(meta("rules.version"), "1");
  EXPECT_EQ(audits(), std::vector<std::string>{R"({"at":"2025-03-01T09:00:00.000Z","version":1})"});
  EXPECT_EQ(status(), answer(at, false, 1));

  // The hour's advance would show up as a new moment if the second acceptance wrote anything.
  clock_->advance(std::chrono::hours(1));
  EXPECT_EQ(accept({{"version", 1}}), answer(at, false, 1));  // already accepted: nothing written
  EXPECT_EQ(audits().size(), 1u);
  // Version 1 is accepted but 2 is asked for, so acceptance is required again while the old moment
  // still shows.
  EXPECT_EQ(status({{"version", 2}}), answer(at, true, 1));
}

TEST_F(RulesCommands, AnOfficeWithDataCountsAsVersionOne) {
  // One client row is enough to count as data, giving version 1 with no moment.
  ASSERT_TRUE(backend().conn.exec("INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1)"));
  EXPECT_EQ(status({{"version", 1}}), answer(nullptr, false, 1));
  EXPECT_EQ(status({{"version", 2}}), answer(nullptr, true, 1));
  // The moment is missing, so version 1 is still recorded once.
  json first = accept({{"version", 1}});
  EXPECT_EQ(first["version"], 1);
  EXPECT_EQ(first["required"], false);
  EXPECT_TRUE(first["acceptedAt"].is_string());
  EXPECT_EQ(audits().size(), 1u);
  accept({{"version", 1}});
  EXPECT_EQ(audits().size(), 1u);
}

TEST_F(RulesCommands, AcceptanceNeverLowersTheVersion) {
  accept({{"version", 3}});
  std::string at = *meta("rules.accepted_at");
  clock_->advance(std::chrono::minutes(5));
  // Asking for 2 when 3 is stored changes nothing: the answer carries version 3 and its first
  // moment.
  EXPECT_EQ(accept({{"version", 2}}), answer(at, false, 3));
  EXPECT_EQ(meta("rules.version"), "3");
  EXPECT_EQ(audits().size(), 1u);
}

TEST_F(RulesCommands, AMomentWithoutVersionIsRaisedByANewerAsk) {
  ASSERT_TRUE(meta_set(backend().conn, "rules.accepted_at", "2024-01-01T00:00:00.000Z"));
  EXPECT_EQ(status({{"version", 2}}), answer("2024-01-01T00:00:00.000Z", true, 1));
  clock_->advance(std::chrono::milliseconds(42));
  // Raising 1 to 2 replaces the old moment with the current one, 42 ms past the fixture's start.
  EXPECT_EQ(accept({{"version", 2}}), answer("2025-03-01T09:00:00.042Z", false, 2));
  EXPECT_EQ(meta("rules.version"), "2");
  // An unparsable stored version falls through to the next rule.
  ASSERT_TRUE(meta_set(backend().conn, "rules.version", "two"));
  // "two" is no number, but the moment is still stored, so the version is 1 again.
  EXPECT_EQ(status()["version"], 1);
}

TEST_F(RulesCommands, BadVersionsAreRefusedWithoutALogLine) {
  // The range is 1 to 10000, so 0 and 10001 lie just outside it. 2.0 is refused for being a float,
  // and the last value is the largest unsigned 64-bit number, which does not fit a signed one.
  const json values[] = {0, 10001, -1, 1.5, 2.0, "2", true, json::object(), 18446744073709551615ULL};
  for (const json& value : values) {
    for (const char* command : {"rules_status", "rules_accept"}) {
      LogCapture log;
      auto refused = call(command, {{"version", value}});
      ASSERT_FALSE(refused) << command << " " << value.dump();
      EXPECT_EQ(refused.error(), core_error(code::kValidationError, "رقم نسخة القواعد غير صالح."));
      for (const auto& line : log.lines()) {
        EXPECT_FALSE(line.message.starts_with("invalid request field")) << line.message;
      }
    }
  }
  EXPECT_TRUE(call("rules_status", {{"version", 10000}}));
  // A null version is accepted like an absent one.
  EXPECT_TRUE(call("rules_status", {{"version", nullptr}}));
  EXPECT_EQ(meta("rules.accepted_at"), std::nullopt);
}

TEST_F(RulesCommands, TheSessionIsCheckedAfterTheVersion) {
  ASSERT_TRUE(call("session_lock"));
  // With the session locked, a bad version still gets the validation error; only a valid request
  // reaches the session check.
  EXPECT_EQ(code_of("rules_status", {{"version", 0}}), "VALIDATION_ERROR");
  EXPECT_EQ(code_of("rules_accept", {{"version", "1"}}), "VALIDATION_ERROR");
  EXPECT_EQ(code_of("rules_status"), "SESSION_LOCKED");
  EXPECT_EQ(code_of("rules_accept"), "SESSION_LOCKED");
}

}  // namespace
}  // namespace quarn
