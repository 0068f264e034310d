// quarn-script, run as the tests and reviews run it: a script on standard input, one
// answer line per command line.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "office_code.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fixture of its own, so it starts with a new temporary folder and no data from
// its neighbours. Calls of run() within one test would share the same data folder.
class QuarnScript : public ::testing::Test {
 protected:
  // Runs the script and answers its output lines; `status` gets the exit code.
  std::vector<std::string> run(const std::string& script, const std::string& flags = "") {
    // The temporary stream closes at the end of this statement, which flushes the script to disk
    // before the shell opens it as standard input.
    std::ofstream(dir_ / "script.jsonl", std::ios::binary) << script;
    // Paths are quoted for the shell, but flags go in bare so that one string can hold several
    // arguments. Errors go to a separate file, so the returned lines are standard output alone.
    const std::string command = std::string("'") + QUARN_SCRIPT_BIN + "' --data '" + (dir_ / "data").string() + "' " +
                                flags + " < '" + (dir_ / "script.jsonl").string() + "' > '" +
                                (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has a meaning just after a normal exit. Any other ending becomes -1, which no
    // expected status equals.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(dir_ / "out.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // tmp_ must stay above dir_: members are initialised in declaration order, and dir_ reads the
  // path from tmp_.
  quarn::testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  int status_ = -1;
};

// Ten script lines give eight answers, because the empty line and the line of blanks are skipped
// without one. Command names match exactly: a capital letter or a trailing blank makes them
// unknown. A refused command does not change the exit code.
TEST_F(QuarnScript, CommandsAndClockLinesAnswerOneLineEach) {
  const std::string script =
      "{\"clock\": \"2025-03-01T09:00:00.000Z\"}\n"
      "{\"command\": \"session_lock\", \"payload\": {}}\n"
      "\n"
      "   \n"
      "{\"command\": \"Bootstrap\", \"payload\": {}}\n"
      "{\"command\": \"backup_create \", \"payload\": {}}\n"
      "{\"command\": \"audit_list\", \"payload\": {\"limit\": \"x\"}}\n"
      "{\"command\": \"access_status\", \"payload\": null}\n"
      "{\"command\": \"access_revoke\", \"payload\": {\"scope\": \"office\"}}\n"
      "{\"clock\": \"2025-03-01T10:30:00Z\"}\n";
  // The session is locked throughout. audit_list answers SESSION_LOCKED even though its limit is a
  // string, while access_status reports its null payload and access_revoke succeeds.
  const std::vector<std::string> expected = {
      R"({"ok":null})",
      R"({"ok":{}})",
      R"({"error":{"code":"UNKNOWN_COMMAND","message":"أمر غير معروف لهذا الإصدار من البرنامج."}})",
      R"({"error":{"code":"UNKNOWN_COMMAND","message":"أمر غير معروف لهذا الإصدار من البرنامج."}})",
      R"({"error":{"code":"SESSION_LOCKED","message":"الجلسة مقفلة. أدخل رمز المكتب."}})",
      R"({"error":{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: الصلاحية"}})",
      R"({"ok":{}})",
      R"({"ok":null})",
  };
  EXPECT_EQ(run(script), expected);
  EXPECT_EQ(status_, 0);
}

TEST_F(QuarnScript, BootstrapOfAFreshFolder) {
  // The machine id differs between machines, so the answer is compared up to the id's opening
  // quote and again from its closing quote.
  auto lines = run("{\"command\":\"bootstrap\",\"payload\":{}}\n", "--developer");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"ok":{"devTools":true,"machineId":")")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(
      R"(","otherWindowsLogins":0,"restoreRecovery":null,"returning":false,"schemaVersion":4,"unlocked":false}})"))
      << lines[0];
  EXPECT_TRUE(fs::exists(dir_ / "data" / "quarn.sqlite"));
}

// Covers lines that fail before any command is chosen: broken JSON, a non-object, missing, extra
// or mistyped members, and clock texts without the T, without the Z or with a day that does not
// exist, such as 30 February.
TEST_F(QuarnScript, LinesThatAreNoRequestAreScriptErrors) {
  const std::vector<std::string> bad = {
      "not json",
      "[1, 2]",
      "{\"command\": \"bootstrap\"}",
      "{\"command\": 5, \"payload\": {}}",
      "{\"command\": \"bootstrap\", \"payload\": {}, \"extra\": 1}",
      "{\"clock\": \"2025-03-01 09:00:00Z\"}",
      "{\"clock\": \"2025-02-30T09:00:00.000Z\"}",
      "{\"clock\": \"2025-03-01T09:00:00.000\"}",
      "{\"clock\": 1740819600}",
      "{}",
  };
  std::string script;
  for (const std::string& line : bad) script += line + "\n";
  script += "{\"command\":\"session_lock\",\"payload\":{}}";  // no final line feed
  auto lines = run(script);
  // Eleven answers for eleven lines: each bad line uses up exactly one answer, so index i below
  // pairs a line with its own error. It is an ASSERT because the loop indexes into the result.
  ASSERT_EQ(lines.size(), bad.size() + 1);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(R"({"error":{"code":"SCRIPT","message":")")) << bad[i] << " -> " << lines[i];
  }
  EXPECT_EQ(lines.back(), R"({"ok":{}})");
  EXPECT_EQ(status_, 0);
}

// A write command's road end to end: replay, conflicts and the log, on the office's
// own rules acceptance, whose answer carries the store clock's moment.
TEST_F(QuarnScript, WriteReplayConflictAndLockAcrossOneScript) {
  // The login uses the code a new data folder starts with, which is why the login answer reports
  // defaultCode as true.
  const std::string code(quarn::initial_office_code());
  const std::string login = R"({"password":")" + code + R"("})";
  const std::string script =
      "{\"clock\":\"2025-03-01T09:00:00.000Z\"}\n"
      "{\"command\":\"session_login\",\"payload\":" + login + "}\n"
      "{\"command\":\"rules_accept\",\"payload\":{\"operationId\":\"op-1\",\"version\":2}}\n"
      "{\"clock\":\"2025-03-01T10:00:00.000Z\"}\n"
      "{\"command\":\"rules_accept\",\"payload\":{\"version\":2,\"operationId\":\"op-1\"}}\n"
      "{\"command\":\"rules_accept\",\"payload\":{\"operationId\":\"op-1\",\"version\":3}}\n"
      "{\"command\":\"access_authorize\",\"payload\":{\"password\":\"" + code + "\",\"scope\":\"office\"}}\n"
      "{\"command\":\"audit_list\",\"payload\":{}}\n"
      "{\"command\":\"session_lock\",\"payload\":{}}\n"
      "{\"command\":\"rules_accept\",\"payload\":{\"operationId\":\"op-1\",\"version\":2}}\n"
      "{\"command\":\"property_save\",\"payload\":{\"operationId\":\"op-1\"}}\n"
      "{\"command\":\"rules_accept\",\"payload\":{\"operationId\":7,\"version\":2}}\n";
  const std::string conflict =
      R"({"error":{"code":"IDEMPOTENCY_CONFLICT","message":"رقم العملية مستخدم لطلب مختلف. أعد فتح النافذة ثم أعد المحاولة."}})";
  // Answer indexes follow the script lines, clock lines included: 2 is the first acceptance, 4 its
  // replay, 5 the changed request, and 9 to 11 come after the lock.
  auto lines = run(script);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], R"({"ok":null})");
  EXPECT_TRUE(lines[1].starts_with(R"({"ok":{"defaultCode":true,"epoch":1)")) << lines[1];
  const std::string& accepted = lines[2];
  EXPECT_TRUE(accepted.starts_with(R"({"ok":{)")) << accepted;
  // The clock has moved to 10:00 before the replay, so an equal answer holding 09:00 must be the
  // stored one and not a second run.
  EXPECT_NE(accepted.find("2025-03-01T09:00:00.000Z"), std::string::npos) << accepted;
  EXPECT_EQ(lines[3], R"({"ok":null})");
  EXPECT_EQ(lines[4], accepted);  // the members in another order are the same request
  EXPECT_EQ(lines[5], conflict);
  EXPECT_EQ(lines[6], R"({"ok":{"epoch":1}})");
  // One acceptance row, stamped at the first run.
  EXPECT_TRUE(lines[7].starts_with(R"({"ok":[{"action":"rules.accept","at":"2025-03-01T09:00:00.000Z",)")) << lines[7];
  // Searching again from one character past the first match finds a second row if there is one;
  // npos means the replay added nothing to the audit list.
  EXPECT_EQ(lines[7].find("rules.accept", lines[7].find("rules.accept") + 1), std::string::npos) << lines[7];
  EXPECT_EQ(lines[8], R"({"ok":{}})");
  EXPECT_EQ(lines[9], accepted);  // a replay needs no session
  // Operation ids are shared by all commands: property_save with the id of an acceptance
  // conflicts, and it does so before the lock is considered.
  EXPECT_EQ(lines[10], conflict);
  // A numeric operationId matches no stored operation, so the request goes on to the session check
  // and stops there.
  EXPECT_EQ(lines[11], R"({"error":{"code":"SESSION_LOCKED","message":"الجلسة مقفلة. أدخل رمز المكتب."}})");

  std::ifstream log(dir_ / "data" / "logs" / "quarn.log");
  std::stringstream text;
  text << log.rdbuf();
  // The leading blank and the final line feed pin the level and the end of the log line, leaving
  // the text before the level free. Conflicts are warnings; a locked session is plain information.
  EXPECT_NE(text.str().find(" WARN command rules_accept failed: IDEMPOTENCY_CONFLICT\n"), std::string::npos);
  EXPECT_NE(text.str().find(" WARN command property_save failed: IDEMPOTENCY_CONFLICT\n"), std::string::npos);
  EXPECT_NE(text.str().find(" INFO command rules_accept failed: SESSION_LOCKED\n"), std::string::npos);
}

TEST_F(QuarnScript, DeeplyNestedPayloadsAreRefusedAndTheRunGoesOn) {
  const std::string code(quarn::initial_office_code());
  const std::string refused =
      R"({"error":{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: البيانات"}})";
  // Logging in first keeps the lock from being the reason for the refusals below.
  std::string script = "{\"command\":\"session_login\",\"payload\":{\"password\":\"" + code + "\"}}\n";
  for (std::size_t levels : {20000u, 100000u}) {
    // Builds balanced brackets, so the payload is valid JSON and depth is its one peculiarity. An
    // exit code of 0 and the answered session_lock show that the process survived both depths.
    script += "{\"command\":\"rules_accept\",\"payload\":" + std::string(levels, '[') + std::string(levels, ']') + "}\n";
  }
  script += "{\"command\":\"session_lock\",\"payload\":{}}\n";
  auto lines = run(script);
  EXPECT_EQ(status_, 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[2], refused);
  EXPECT_EQ(lines[3], R"({"ok":{}})");
}

TEST_F(QuarnScript, UsageErrorsExitWithoutRunning) {
  std::ofstream(dir_ / "empty", std::ios::binary) << "";
  // run() passes a complete --data on each call, so these broken command lines are built by hand.
  // No arguments, --data without a value and an unknown flag must all exit with 2.
  const std::string bin = std::string("'") + QUARN_SCRIPT_BIN + "'";
  for (const std::string& args : {std::string(""), std::string("--data"), std::string("--data x --verbose")}) {
    const int raw = std::system((bin + " " + args + " < /dev/null > /dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << args;
  }
}

}  // namespace
