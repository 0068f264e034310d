/*
 * Sends the `bootstrap` call to a backend on a test folder and compares the JSON answer with the
 * state behind it. One test takes a fresh folder, one reopens it to see which id is kept, and one
 * sets backend fields, the meta table and the session before asking.
 */
#include "bootstrap.h"

#include <fstream>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "json.h"
#include "session.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::BackendFixture;

class Bootstrap : public BackendFixture {
 protected:
  // A failed call is reported with its error code and gives a null value, so the test goes on
  // without reading an absent answer.
  json boot() {
    auto answer = call("bootstrap");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code);
    return answer ? *answer : json();
  }
};

TEST_F(Bootstrap, FreshDataFolderAnswersSevenMembersInByteOrder) {
  const std::string id = backend().installation_id;
  // `machineId` is the first 12 characters of this id, so a shorter one would make the expected
  // text meaningless.
  ASSERT_GE(id.size(), 12u);
  EXPECT_EQ(value_to_text(boot()), R"({"devTools":false,"machineId":")" + id.substr(0, 12) +
                                      R"(","otherWindowsLogins":0,"restoreRecovery":null,"returning":false,)"
                                      R"("schemaVersion":4,"unlocked":false})");
}

TEST_F(Bootstrap, InstallationIdSurvivesAReopen) {
  const std::string id = backend().installation_id;
  open(BackendOptions{});
  EXPECT_EQ(backend().installation_id, id);
  // A damaged id file is replaced by a new id of the same form.
  std::ofstream(dir_ / "installation-id", std::ios::trunc) << "short";
  // The temporary stream above closes at the end of its statement, so the reopen finds "short" on
  // disk.
  open(BackendOptions{});
  EXPECT_NE(backend().installation_id, id);
  EXPECT_EQ(backend().installation_id.size(), id.size());
}

TEST_F(Bootstrap, MembersFollowTheBackend) {
  open(BackendOptions{.developer = true});
  // Twelve characters, so `machineId` is expected to be the whole id.
  backend().installation_id = "abcdefghijkl";
  backend().other_windows_logins = 3;
  backend().restore_recovery = RestoreOutcome::kRolledBack;
  ASSERT_TRUE(backend().conn.exec("INSERT INTO meta(key, value) VALUES ('session.used', '')"));
  unlock_session(backend().session);
  json answer = boot();
  EXPECT_EQ(answer["devTools"], true);
  EXPECT_EQ(answer["machineId"], "abcdefghijkl");
  EXPECT_EQ(answer["otherWindowsLogins"], 3);
  EXPECT_EQ(answer["restoreRecovery"], "rolledBack");
  EXPECT_EQ(answer["returning"], true);
  EXPECT_EQ(answer["unlocked"], true);

  // session_lock changes only `unlocked`.
  ASSERT_TRUE(call("session_lock"));
  json locked = boot();
  EXPECT_EQ(locked["unlocked"], false);
  // With the one changed member put back, comparing whole objects proves that the lock altered no
  // other.
  locked["unlocked"] = true;
  EXPECT_EQ(locked, answer);
}

TEST(RestoreOutcomeText, PageTexts) {
  EXPECT_EQ(restore_outcome_text(RestoreOutcome::kCompleted), "completed");
  EXPECT_EQ(restore_outcome_text(RestoreOutcome::kRolledBack), "rolledBack");
  EXPECT_EQ(restore_outcome_text(RestoreOutcome::kHeld), "held");
}

}  // namespace
}  // namespace quarn
