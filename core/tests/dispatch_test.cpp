/*
 * Runs commands through the backend fixture and pins down which refusal wins when several could
 * apply. A broken store or a payload nested too deep is refused before the name is looked up, and
 * an unknown name is refused next. After that the order depends on the command: some check the
 * session before reading their fields, others read the fields first. Tests reach each stage by
 * editing the shared session directly, then compare the error code, the exact message and the
 * captured log lines. The later tests cover the session commands, the command tables and the
 * marker file that a damaged database leaves behind.
 */
#include "dispatch.h"

#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "temp_dir.h"
#include "logging.h"
#include "payload_depth.h"
#include "platform/platform.h"
#include "store_errors.h"
#include "write_dispatch.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::BackendFixture;

// Payload refusals are this prefix followed by the label of the refused key. The tests compare the
// joined text exactly, so rewording either part in the dispatcher means changing it here too.
constexpr std::string_view kPayloadRefusalPrefix = "بيانات الطلب غير صالحة: ";

using testing::slurp;

// These helpers change the session state directly instead of going through commands, so a test can
// set up one condition without the others.
class Dispatch : public BackendFixture {
 protected:
  // Unlocking grants no section: audit_list still answers kForbidden after this until "office" is
  // granted.
  void unlock() { unlock_session(backend().session); }
  // Works on a locked session too, which the access_revoke test relies on.
  void grant(const std::string& scope) { backend().session.granted_sections.insert(scope); }
};

TEST_F(Dispatch, NamesAreComparedByteForByte) {
  // Case and a trailing blank make a name of no command; so does an entry arm's name
  // that differs by one byte.
  for (std::string_view name : {"Bootstrap", "bootstrap ", " bootstrap", "backup_create ", "Backup_create",
                                "session_Lock", "", "no_such_command"}) {
    // A new capture for each name keeps the count of one line below limited to this call.
    LogCapture log;
    auto answer = call(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().code, code::kUnknownCommand) << name;
    EXPECT_EQ(answer.error().message, kUnknownCommandMessage) << name;
    ASSERT_EQ(log.lines().size(), 1u) << name;
    EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn) << name;
    // The name is logged exactly as received, so the empty name leaves two blanks in a row:
    // "command  failed: UNKNOWN_COMMAND".
    EXPECT_EQ(log.lines()[0].message, fmt::format("command {} failed: UNKNOWN_COMMAND", name));
  }
  // The exact spelling succeeds in the same state, so the refusals above come from the names
  // alone.
  EXPECT_EQ(code_of("bootstrap"), "ok");
}

TEST_F(Dispatch, BrokenStoreRefusesEveryNameBeforeAnythingRuns) {
  // With the session unlocked and the section granted, neither can be the cause of the refusals
  // below.
  unlock();
  grant("office");
  backend().store_broken = true;
  // session_lock raises this counter whenever it runs, so an unchanged value shows that it was
  // stopped in time.
  const std::uint64_t epoch = backend().session.session_epoch;
  for (std::string_view name : {"bootstrap", "Bootstrap", "no_such_command", "session_lock", "audit_list",
                                "access_revoke", "property_archive", "dev_seed_demo"}) {
    // The bad limit would earn audit_list a validation error if its fields were read before the
    // store was checked.
    auto answer = call(name, json{{"limit", "x"}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), core_error(code::kStorageError, kStoreBrokenMessage)) << name;
  }
  // session_lock did not run.
  EXPECT_EQ(backend().session.session_epoch, epoch);
  EXPECT_TRUE(backend().session.unlocked);
}

// One bad payload is sent in three session states. The answer moves from locked to forbidden to
// the field refusal, which fixes the order of the three checks for audit_list.
TEST_F(Dispatch, GateHereComesBeforeTheFields) {
  const json bad_limit = {{"limit", "x"}};
  EXPECT_EQ(code_of("audit_list", bad_limit), code::kSessionLocked);
  unlock();
  EXPECT_EQ(code_of("audit_list", bad_limit), code::kForbidden);
  grant("office");
  auto answer = call("audit_list", bad_limit);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, std::string(kPayloadRefusalPrefix) + "العدد");
}

// The opposite order to audit_list: for these commands a bad field is reported even though the
// session is locked.
TEST_F(Dispatch, RowsThatReadFieldsFirstRefuseThePayloadOnALockedSession) {
  struct Case {
    std::string_view command;
    json payload;
    std::string_view label;
  };
  // A missing key and a key of the wrong type give the same label. A payload that is an array or
  // null counts as one lacking its first key. Reading stops at the first bad key, so
  // property_archive with a good id goes on to complain about the reason.
  const Case cases[] = {
      {"access_status", json::object(), "الصلاحية"},
      {"access_status", json{{"scope", 7}}, "الصلاحية"},
      {"access_revoke", json::array(), "الصلاحية"},
      {"property_archive", json::object(), "المعرّف"},
      {"property_archive", json{{"id", "p"}}, "السبب"},
      {"property_restore", json(nullptr), "المعرّف"},
      {"receipt_correct", json{{"id", "d"}, {"receiptId", "r"}, {"amount", "1"}, {"reason", "x"}},
       "رقم النسخة"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, c.payload);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().code, code::kValidationError) << c.command;
    EXPECT_EQ(answer.error().message, std::string(kPayloadRefusalPrefix) + std::string(c.label)) << c.command;
  }
  // With every field in place the session is what refuses.
  EXPECT_EQ(code_of("access_status", json{{"scope", "finance"}}), code::kSessionLocked);
  EXPECT_EQ(code_of("property_archive", json{{"id", "p"}, {"reason", "sold"}}), code::kSessionLocked);
}

// Reading the payload accepts any string as a reason. Whether it is blank is judged after the
// session check, so a locked session hides that refusal.
TEST_F(Dispatch, ArchiveReasonOfBlanksIsRefusedOnlyOnAnUnlockedSession) {
  // Mixes a plain space and a tab with a no-break space and an ideographic space, so a blank check
  // that knows ASCII alone would let this reason through.
  const json blanks = {{"id", "p"}, {"reason", " \t\u00a0\u3000"}};
  EXPECT_EQ(code_of("property_archive", blanks), code::kSessionLocked);
  unlock();
  auto answer = call("property_archive", blanks);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), core_error(code::kValidationError, "اكتب سبب الأرشفة."));
}

// Every write command reads its keys in the table's order before any check: on a locked
// session a bad key answers its payload refusal, and a payload whose keys all decode gets
// past the reading (whatever the command answers then).
TEST_F(Dispatch, WriteCommandsReadTheirKeysInOrderBeforeAnyCheck) {
  struct Case {
    std::string_view command;
    // Kept as JSON text so that the parser decides the kind of each number: 3, 3.0 and -1 arrive
    // as different kinds.
    const char* payload;
    std::string_view refused;  // the label of the refused key; empty when every key decodes
  };
  // Versions must be unsigned integers: "3", 3.0 and -1 are refused, while 18446744073709551615,
  // the largest 64-bit value, decodes. An optional key may be absent or null but not of a wrong
  // type, so property_save with {} passes over the id and stops at the input, while an id of 5
  // stops at the id. A fault inside a nested object is reported under the outer key:
  // deal_close_public without a period, or with a null one, names the input. Unknown keys such as
  // "whatever" are ignored.
  const Case cases[] = {
      {"property_save", R"({})", "البيانات"},
      {"property_save", R"({"id":5})", "المعرّف"},
      {"property_save", R"({"id":null,"input":[]})", "البيانات"},
      {"property_archive", R"([])", "المعرّف"},
      {"property_archive", R"({"id":"p","reason":null})", "السبب"},
      {"property_restore", R"({"id":["p"]})", "المعرّف"},
      {"property_remove_archived", R"({"id":"p","expectedVersion":"3"})", "رقم النسخة"},
      {"property_remove_archived", R"({"id":"p","expectedVersion":3.0})", "رقم النسخة"},
      {"property_remove_archived", R"({"id":"p","expectedVersion":-1})", "رقم النسخة"},
      {"property_remove_archived", R"({"id":"p","expectedVersion":18446744073709551615})", ""},
      {"client_save", R"({"client":"x"})", "الزبون"},
      {"deal_close_public", R"({"input":{"expectedVersion":1,"propertyId":"p","type":"sale","amount":"5",)"
                            R"("buyer":"b","phone":"07"}})", "البيانات"},
      {"deal_close_public", R"({"input":{"expectedVersion":1,"propertyId":"p","type":"sale","amount":"5",)"
                            R"("period":null,"buyer":"b","phone":"07"}})", "البيانات"},
      {"deal_close_public", R"({"input":{"expectedVersion":1,"propertyId":"p","type":"sale","amount":"5",)"
                            R"("period":"monthly","buyer":"b","phone":"07","currency":null,"counterpart":null,)"
                            R"("mortgageYears":null,"whatever":{"x":[1]}}})", ""},
      {"commission_update", R"({"input":{}})", "المعرّف"},
      {"commission_update", R"({"id":"d"})", "البيانات"},
      {"receipt_create", R"({"id":"d","amount":"5","date":null,"expectedVersion":null})", ""},
      {"receipt_create", R"({"id":"d","amount":"5","date":""})", ""},
      {"receipt_create", R"({"id":"d","amount":5})", "المبلغ"},
      {"receipt_create", R"({"id":"d","amount":"5","date":7})", "التاريخ"},
      {"receipt_correct", R"({"id":"d","receiptId":"r","amount":"5","reason":"x"})", "رقم النسخة"},
      {"receipt_printed", R"({"id":"d"})", "رقم الدفعة"},
      {"refund_create", R"({"id":"d","amount":"5","reason":"x"})", ""},
      {"refund_create", R"({"id":"d","amount":"5"})", "السبب"},
      {"deal_relist", R"({"id":"d","reason":"x","options":{}})", "التاريخ"},
      {"deal_relist", R"({"id":"d","reason":"x","date":"2025-03-01"})", "الخيارات"},
      {"reminder_set", R"({"clientId":"c","days":null,"date":"2025-03-02"})", ""},
      {"reminder_set", R"({"clientId":"c","note":1})", "الملاحظة"},
      {"reminder_postpone", R"({"clientId":"c","days":-1})", "المدة"},
      {"reminder_postpone", R"({"clientId":"c","days":1.5})", "المدة"},
      {"reminder_postpone", R"({"clientId":"c","days":"3"})", "المدة"},
      {"reminder_postpone", R"({"clientId":"c"})", "المدة"},
      {"reminder_done", R"(null)", "الطلب"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, json::parse(c.payload));
    // Rows that decode must fail as well, because the session is locked throughout.
    ASSERT_FALSE(answer) << c.command << " " << c.payload;
    const std::string refusal = std::string(kPayloadRefusalPrefix) + std::string(c.refused);
    if (c.refused.empty()) {
      // Later checks differ between commands, so this asks just that the failure is not a payload
      // refusal.
      EXPECT_FALSE(answer.error().message.starts_with(kPayloadRefusalPrefix)) << c.command << " " << c.payload;
    } else {
      EXPECT_EQ(answer.error().message, refusal) << c.command << " " << c.payload;
    }
  }
}

// A payload as deep as the parsed text of `levels` nested arrays, optionally under a
// member of an object; parsed (the parser keeps no recursion) rather than built by copies.
json nested_payload(int levels, bool under_member) {
  // Two levels give "[[]]", so the depth equals the number of opening brackets.
  std::string text = std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
  // The enclosing object adds a level: 127 arrays under the member make a payload 128 deep.
  if (under_member) text = R"({"operationId":"op-deep","version":)" + text + "}";
  return json::parse(text);
}

TEST_F(Dispatch, PayloadsNestedTooDeepAreRefusedBeforeAnyCommandRuns) {
  unlock();
  // The whole error is compared, since a command's own reader also answers kValidationError and
  // the message is what tells them apart.
  const CoreError too_deep = core_error(code::kValidationError, kPayloadTooDeepMessage);
  struct Case {
    std::string_view command;
    int levels;
    bool under_member;
  };
  // Write commands (the request hash would copy and write the tree), a read row, an
  // entry arm and a name of no command: all refused the same way, before anything runs.
  for (const Case& c : {Case{"rules_accept", 20000, false}, Case{"rules_accept", 100000, false},
                        Case{"rules_accept", 20000, true}, Case{"property_save", 100000, true},
                        Case{"clients_page", 20000, true}, Case{"backup_create", 20000, false},
                        Case{"no_such_command", 129, false}, Case{"rules_accept", 128, true}}) {
    LogCapture log;
    // The limit is met from above in both shapes: 129 bare arrays, and 128 arrays inside an
    // object, are each one level too deep.
    auto answer = call(c.command, nested_payload(c.levels, c.under_member));
    ASSERT_FALSE(answer) << c.command << " " << c.levels;
    EXPECT_EQ(answer.error(), too_deep) << c.command << " " << c.levels;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, fmt::format("command {} failed: VALIDATION_ERROR", c.command));
  }
  // 128 levels (the object and 127 arrays in its member) are within the limit: the
  // command's own reader answers.
  auto at_limit = call("rules_accept", nested_payload(127, true));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().code, code::kValidationError);
  EXPECT_NE(at_limit.error().message, kPayloadTooDeepMessage);
  // Bare arrays at exactly 128 levels pass the depth check, so the name lookup is what refuses
  // this call.
  auto no_such = call("no_such_command", nested_payload(128, false));
  ASSERT_FALSE(no_such);
  EXPECT_EQ(no_such.error().code, code::kUnknownCommand);
  // Nothing was accepted or recorded by the refused writes.
  grant("office");
  auto audit = call("audit_list");
  ASSERT_TRUE(audit);
  EXPECT_EQ(*audit, json::array());
}

TEST_F(Dispatch, WriteDispatcherRefusesNamesOutsideItsTable) {
  PostCommitRemovals removals;
  for (std::string_view name : {"bootstrap", "Property_save", "property_save "}) {
    // Calls the write dispatcher directly. "bootstrap" is a valid command elsewhere but is not in
    // this table, so it is as unknown here as a misspelt name.
    auto answer = dispatch_write_command(backend(), name, json::object(), removals);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core_error(code::kUnknownCommand, kUnknownCommandMessage)) << name;
  }
}

TEST_F(Dispatch, FailureLineLevelFollowsTheCode) {
  struct Case {
    std::string_view command;
    json payload;
    std::string_view code;
    LogLevel level;
  };
  // A locked session and a bad payload are logged as information, whereas a name that matches no
  // command is a warning.
  const Case cases[] = {
      {"audit_list", json::object(), code::kSessionLocked, LogLevel::kInfo},
      {"access_status", json::object(), code::kValidationError, LogLevel::kInfo},
      {"nothing", json::object(), code::kUnknownCommand, LogLevel::kWarn},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(code_of(c.command, c.payload), c.code);
    bool found = false;
    // Searches for the failure line instead of expecting it to be the sole one, so other lines do
    // not upset the test.
    for (const auto& line : log.lines()) {
      if (line.message == fmt::format("command {} failed: {}", c.command, c.code)) {
        found = true;
        EXPECT_EQ(line.level, c.level) << c.command;
      }
    }
    EXPECT_TRUE(found) << c.command;
  }
  // A command that succeeds writes nothing to the log.
  LogCapture quiet;
  EXPECT_EQ(code_of("bootstrap"), "ok");
  EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(Dispatch, SessionLockRaisesTheEpochEveryTime) {
  unlock();
  grant("office");
  // Given a value so that the last check below has something to see cleared.
  backend().session.sensitive_until = backend().session.moment() + std::chrono::seconds(60);
  const std::uint64_t epoch = backend().session.session_epoch;
  // The second pass locks a session that is already locked, and the epoch must still go up, to the
  // starting value plus 2.
  for (int i = 1; i <= 2; ++i) {
    auto answer = call("session_lock");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json::object());
    EXPECT_EQ(backend().session.session_epoch, epoch + i);
  }
  EXPECT_FALSE(backend().session.unlocked);
  EXPECT_TRUE(backend().session.granted_sections.empty());
  EXPECT_FALSE(backend().session.sensitive_until);
}

TEST_F(Dispatch, AccessRevokeWorksOnALockedSession) {
  grant("owner:p1");
  auto answer = call("access_revoke", json{{"scope", "owner:p1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json::object());
  EXPECT_TRUE(backend().session.granted_sections.empty());
  // Revoking a scope that was not granted succeeds, so callers need not check first.
  EXPECT_EQ(code_of("access_revoke", json{{"scope", "never-granted"}}), "ok");
}

// The answer is identical to that for a made-up name, so it gives no hint that these commands
// exist. The session is unlocked to rule out the lock as the reason.
TEST_F(Dispatch, DeveloperCommandsAreUnknownWithTheFlagOff) {
  unlock();
  for (std::string_view name : {"dev_seed_demo", "dev_seed_scenarios"}) {
    auto answer = call(name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core_error(code::kUnknownCommand, kUnknownCommandMessage)) << name;
  }
}

// A name repeated within one table or across two is inserted once but counted twice, leaving the
// set smaller than the total.
TEST_F(Dispatch, TablesHoldEveryCommandNameOnce) {
  std::set<std::string_view> names;
  std::size_t total = 0;
  for (const StoreCommand& row : store_commands()) names.insert(row.name), ++total;
  for (std::string_view name : write_command_names()) names.insert(name), ++total;
  for (std::string_view name : entry_arm_names()) names.insert(name), ++total;
  EXPECT_EQ(names.size(), total);
  // The three sizes are fixed at 38, 17 and 6, so adding or removing a command means updating the
  // matching count.
  EXPECT_EQ(store_commands().size(), 38u);
  EXPECT_EQ(write_command_names().size(), 17u);
  EXPECT_EQ(entry_arm_names().size(), 6u);
  for (std::string_view name : write_command_names()) EXPECT_TRUE(is_write_command(name)) << name;
  EXPECT_FALSE(is_write_command("Property_save"));
  EXPECT_FALSE(is_write_command("property_save "));
}

TEST_F(Dispatch, DamagedDatabaseAnswerLeavesTheCheckMarker) {
  // A connection on a file that is no database answers the damaged-database text.
  const std::filesystem::path junk = dir_ / "junk.sqlite";
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before it is opened. They lack the SQLite header, but SQLite does not read a file until it is
  // first used, so opening succeeds and the command meets the damage.
  std::ofstream(junk, std::ios::binary) << std::string(4096, 'x');
  auto conn = Connection::open(junk, store_open_flags());
  ASSERT_TRUE(conn);
  backend().conn = std::move(*conn);

  // The second round finds the marker already there: it must hold the same single line, neither
  // appended to nor causing a different error.
  for (int i = 0; i < 2; ++i) {
    LogCapture log;
    auto answer = call("bootstrap");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kDatabaseDamagedMessage);
    EXPECT_EQ(slurp(dir_ / "check-database"), "a damaged page was met\n");
    EXPECT_TRUE(log.contains("command bootstrap failed: STORAGE_ERROR"));
  }
  // A leftover ".part" file would mean that the marker's write stopped before its final rename.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "check-database.part"));
}

// A broken store answers the same code as a damaged database, so the marker must depend on the
// damage and not on kStorageError alone.
TEST_F(Dispatch, OtherStorageErrorsLeaveNoMarker) {
  backend().store_broken = true;
  EXPECT_EQ(code_of("bootstrap"), code::kStorageError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "check-database"));
}

TEST_F(Dispatch, MarkerThatCannotBeWrittenIsOnlyLogged) {
  platform::FaultScope faults;
  // The fault applies to every open while the scope lives, so trying again could not create the
  // marker either.
  faults.fail_code(platform::FsOp::kOpen, platform::win::kAccessDenied, platform::kAlways);
  LogCapture log;
  // Called directly, without a failing command, so the log holds what the marker attempt itself
  // reports.
  request_database_check(dir_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "check-database"));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().level, LogLevel::kWarn);
  EXPECT_EQ(log.lines().back().message, "could not ask for a database check at the next start: PermissionDenied");
}

}  // namespace
}  // namespace quarn
