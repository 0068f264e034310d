/*
 * Checks the write path: how a JSON request becomes canonical text and a hash, and how
 * run_write_path wraps a command in a transaction that can be repeated without running twice. The
 * first tests cover the pure helpers, where canonical text feeds the request text and that feeds
 * the hash. The WritePath tests then push requests through a fake command whose outcome, extra SQL
 * and queued removals are set in fixture fields before the call. They judge the result by row
 * counts, the run counter, the list of removals and whether a transaction is still open.
 */
#include "write_tx.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "logging.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

using nlohmann::json;
using testing::BackendFixture;

// Byte order puts "B" (0x42) before "a" (0x61), and "é" after "e" because its UTF-8 form starts
// with 0xC3. Array elements keep their places; only the members of objects are sorted.
TEST(CanonicalJson, MembersInByteOrderAtEveryDepthAndNoBlanks) {
  const json value = json::parse(R"({"b":{"z":1,"a":[{"y":null,"x":true}]},"a":"t","B":false,"é":1,"e":2})");
  EXPECT_EQ(canonical_json(value), R"({"B":false,"a":"t","b":{"a":[{"x":true,"y":null}],"z":1},"e":2,"é":1})");
}

// The two integer limits must come back digit for digit, which a detour through double would not
// allow. 3 and 3.0 stay different texts, so they also hash differently. A slash stays bare,
// control characters without a short escape get lower-case hex, and other non-ASCII text is
// written as plain UTF-8.
TEST(CanonicalJson, NumbersAndTexts) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"3", "3"},
      {"3.0", "3.0"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {R"("a/b")", R"("a/b")"},
      {R"("q\"b\\")", R"("q\"b\\")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0001\u001F")", R"("\u0001\u001f")"},
      {R"("\u0627\u00e9")", "\"\u0627\u00e9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_json(json::parse(c.in)), c.out) << c.in;
}

TEST(OperationId, OnlyATextMemberOfAnObjectCounts) {
  EXPECT_EQ(operation_id(json{{"operationId", "op-1"}}), "op-1");
  // An empty text is still an id, distinct from nullopt, which stands for having no id at all.
  EXPECT_EQ(operation_id(json{{"operationId", ""}}), "");
  EXPECT_EQ(operation_id(json{{"operationId", 7}}), std::nullopt);
  EXPECT_EQ(operation_id(json{{"operationId", nullptr}}), std::nullopt);
  EXPECT_EQ(operation_id(json::object()), std::nullopt);
  EXPECT_EQ(operation_id(json::array({"operationId"})), std::nullopt);
  EXPECT_EQ(operation_id(json{{"input", {{"operationId", "inner"}}}}), std::nullopt);
}

TEST(RequestText, LeavesOutOnlyTheTopLevelOperationId) {
  EXPECT_EQ(request_text("x", json{{"operationId", "o"}, {"id", "p"}}), "x\n{\"id\":\"p\"}");
  // The member is dropped whatever its type: 5 is no valid operation id, yet it does not reach the
  // text either.
  EXPECT_EQ(request_text("x", json{{"operationId", 5}, {"id", "p"}}), "x\n{\"id\":\"p\"}");
  EXPECT_EQ(request_text("x", json{{"input", {{"operationId", "o"}}}}), "x\n{\"input\":{\"operationId\":\"o\"}}");
  EXPECT_EQ(request_text("x", json(nullptr)), "x\nnull");
  EXPECT_EQ(request_text("x", json::array({1, 2})), "x\n[1,2]");
}

// The hash must not depend on member order or on the operation id, or a repeated request would
// look like a new one. The command name takes part, so equal payloads sent to two commands differ.
TEST(RequestHash, EqualRequestsHashEquallyAndAnyDifferenceShows) {
  const std::string hash = request_hash("receipt_create", json::parse(R"({"id":"d","amount":"5","operationId":"a"})"));
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Known digest of "x\n{}".
  EXPECT_EQ(request_hash("x", json::object()), "70de19b125c6d57a2481032ea83c2f05d42d6c2d2e82e87310a17174533b466b");
  EXPECT_EQ(hash, request_hash("receipt_create", json::parse(R"({"amount":"5","operationId":"b","id":"d"})")));
  EXPECT_NE(hash, request_hash("receipt_create", json::parse(R"({"id":"d","amount":"6"})")));
  EXPECT_NE(hash, request_hash("refund_create", json::parse(R"({"id":"d","amount":"5"})")));
}

// A write command of the test's own: it writes one meta row and one audit row, queues
// the removals it is told to, and then answers, refuses or throws as told.
class WritePath : public BackendFixture {
 protected:
  // Picks how the step ends once its rows are written and its removals queued, so the refusing and
  // throwing cases have something to undo.
  enum class Outcome { kAnswer, kRefuse, kThrow };

  // The lambdas capture the fixture, so a test can change outcome_, queue_ or extra_sql_ between
  // two calls and the next run follows the new values.
  WriteSteps steps() {
    WriteSteps s;
    s.run = [this](Backend& b, std::string_view, const json& payload, PostCommitRemovals& removals) -> Result<json> {
      ++runs_;
      // Access is asked for inside the step, which is why SetUp unlocks the session. A replay does
      // not come through here, so it can answer after the session is locked.
      if (auto gate = require_access(b.session, std::nullopt, false); !gate) return fail(gate.error());
      // The key carries the run number, k1 for the first run, which gives meta_rows its 'k%'
      // pattern and keeps it apart from the 'stray' key other tests insert.
      EXPECT_TRUE(b.conn.exec("INSERT INTO meta(key, value) VALUES ('k" + std::to_string(runs_) +
                              "', 'v') ON CONFLICT(key) DO NOTHING"));
      EXPECT_TRUE(b.conn.exec(
          "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES ('t', 'test.write', 'e', 'i', '{}')"));
      if (!extra_sql_.empty()) {
        EXPECT_TRUE(b.conn.exec(extra_sql_));
      }
      // Queued before the outcome is decided, so a refused or thrown run leaves ids in the list
      // that the caller has to drop.
      for (const std::string& id : queue_) removals.push_back(id);
      switch (outcome_) {
        case Outcome::kAnswer:
          // value() throws on anything but an object, and some tests send an array, hence the
          // check; a missing "n" echoes 0.
          return json{{"run", runs_}, {"echo", payload.is_object() ? payload.value("n", 0) : 0}};
        case Outcome::kRefuse:
          return fail(code::kVersionConflict, "changed");
        case Outcome::kThrow:
          throw std::runtime_error("boom");
      }
      return json();
    };
    s.remove_media = [this](const std::filesystem::path& root, std::string_view id) {
      EXPECT_EQ(root, dir_);
      // Removals must come after the transaction has ended, since a rollback could not undo them.
      // Every test that removes something checks this here.
      EXPECT_FALSE(backend().conn.in_transaction());
      removed_.emplace_back(id);
    };
    return s;
  }

  Result<json> write(std::string_view command, const json& payload) {
    return run_write_path(backend(), command, payload, steps());
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = backend().conn.prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    // The fallback of -1 can equal no real count, so an unreadable column fails the comparison
    // instead of passing as zero.
    return stmt->column_int64(0).value_or(-1);
  }
  std::int64_t audit_rows() { return count("SELECT COUNT(*) FROM audit"); }
  std::int64_t operation_rows() { return count("SELECT COUNT(*) FROM operations"); }
  std::int64_t meta_rows() { return count("SELECT COUNT(*) FROM meta WHERE key LIKE 'k%'"); }

  void SetUp() override {
    BackendFixture::SetUp();
    unlock_session(backend().session);
  }

  // Raised on entry, before the access check, so refused and throwing runs count too.
  int runs_ = 0;
  Outcome outcome_ = Outcome::kAnswer;
  std::vector<std::string> queue_;
  std::vector<std::string> removed_;
  // Run by the command after its own rows, to make the steps after it fail.
  std::string extra_sql_;
};

TEST_F(WritePath, ReplayAnswersTheStoredResultWithoutRunningAgain) {
  const json first = {{"operationId", "op"}, {"n", 1}, {"input", {{"a", 1}, {"b", 2}}}};
  auto answer = write("receipt_create", first);
  ASSERT_TRUE(answer);
  // Run 1 echoes n = 1. A second execution would answer run 2, so the equal replay below shows the
  // stored answer was used.
  EXPECT_EQ(*answer, (json{{"run", 1}, {"echo", 1}}));

  // Same members in another order, after the session was locked.
  lock_session(backend().session);
  const json again = json::parse(R"({"input":{"b":2,"a":1},"n":1,"operationId":"op"})");
  auto replay = write("receipt_create", again);
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, *answer);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(audit_rows(), 1);
  EXPECT_EQ(operation_rows(), 1);
}

TEST_F(WritePath, StoredRowHoldsTheCanonicalAnswerAndTheStamp) {
  ASSERT_TRUE(write("receipt_create", json{{"operationId", "op"}, {"n", 2}}));
  auto stmt = backend().conn.prepare("SELECT id, command, request_hash, result, at FROM operations");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_text(0).value_or(""), "op");
  EXPECT_EQ(stmt->column_text(1).value_or(""), "receipt_create");
  // The expected hash is built without the operation id and still matches, because the id is left
  // out of the hashed text.
  EXPECT_EQ(stmt->column_text(2).value_or(""), request_hash("receipt_create", json{{"n", 2}}));
  EXPECT_EQ(stmt->column_text(3).value_or(""), R"({"echo":2,"run":1})");
  EXPECT_EQ(stmt->column_text(4).value_or(""), "2025-03-01T09:00:00.000Z");
}

TEST_F(WritePath, ReusedIdForAnotherRequestIsAConflict) {
  ASSERT_TRUE(write("receipt_create", json{{"operationId", "op"}, {"n", 1}}));
  // One id is reused with another n, with another command, and with n missing. Each must be
  // refused before the command runs, so the run and audit counts stay at 1.
  for (const auto& [command, payload] : {std::pair{"receipt_create", json{{"operationId", "op"}, {"n", 2}}},
                                         std::pair{"refund_create", json{{"operationId", "op"}, {"n", 1}}},
                                         std::pair{"receipt_create", json{{"operationId", "op"}}}}) {
    auto answer = write(command, payload);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), core_error(code::kIdempotencyConflict, kIdempotencyConflictMessage));
  }
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(audit_rows(), 1);
}

TEST_F(WritePath, IdThatIsNoTextRunsEveryTime) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(write("receipt_create", json{{"operationId", 42}, {"n", 1}}));
  ASSERT_TRUE(write("receipt_create", json::array({1})));
  // Without a usable id nothing is looked up or stored: the two calls with 42 and the one with an
  // array payload all execute.
  EXPECT_EQ(runs_, 3);
  EXPECT_EQ(audit_rows(), 3);
  EXPECT_EQ(operation_rows(), 0);
}

TEST_F(WritePath, EmptyTextIsAValidId) {
  ASSERT_TRUE(write("receipt_create", json{{"operationId", ""}}));
  ASSERT_TRUE(write("receipt_create", json{{"operationId", ""}}));
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(operation_rows(), 1);
}

TEST_F(WritePath, RefusalRollsBackAndLeavesTheIdFree) {
  outcome_ = Outcome::kRefuse;
  queue_ = {"m1"};
  auto refused = write("receipt_create", json{{"operationId", "op"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, code::kVersionConflict);
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(meta_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_TRUE(removed_.empty());
  EXPECT_FALSE(backend().conn.in_transaction());

  outcome_ = Outcome::kAnswer;
  ASSERT_TRUE(write("receipt_create", json{{"operationId", "op"}}));
  // The refused attempt counts as run 1. Had it stored its refusal under "op", this call would
  // have replayed it instead of running. "m1" is removed once, so the refused run's queue did not
  // carry over.
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(removed_, (std::vector<std::string>{"m1"}));
}

TEST_F(WritePath, ExceptionIsRolledBackAnsweredInternalAndLogged) {
  outcome_ = Outcome::kThrow;
  queue_ = {"m1"};
  LogCapture log;
  auto answer = write("property_save", json{{"operationId", "op"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), core_error(code::kInternal, kInternalMessage));
  // The panic's own line, then the rollback's.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::kError);
  EXPECT_TRUE(log.lines()[0].message.starts_with("panic in thread ")) << log.lines()[0].message;
  EXPECT_TRUE(log.lines()[0].message.ends_with(": boom")) << log.lines()[0].message;
  EXPECT_EQ(log.lines()[1].level, LogLevel::kError);
  EXPECT_EQ(log.lines()[1].message, "panic inside property_save; rolling back");
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(meta_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_TRUE(removed_.empty());

  outcome_ = Outcome::kAnswer;
  EXPECT_TRUE(write("property_save", json{{"operationId", "op"}}));
  EXPECT_EQ(audit_rows(), 1);
}

TEST_F(WritePath, RemovalsRunInOrderOnlyAfterTheCommit) {
  // Deliberately unsorted, so that sorting the ids on the way would show up in the comparison.
  queue_ = {"m3", "m1", "m2"};
  ASSERT_TRUE(write("property_save", json::object()));
  EXPECT_EQ(removed_, queue_);
}

TEST_F(WritePath, TransactionLeftOpenIsRolledBackBeforeBegin) {
  ASSERT_TRUE(backend().conn.exec("BEGIN"));
  ASSERT_TRUE(backend().conn.exec("INSERT INTO meta(key, value) VALUES ('stray', 'x')"));
  ASSERT_TRUE(write("receipt_create", json::object()));
  // Had the write joined the open transaction, its commit would have kept the stray row as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'stray'"), 0);
  EXPECT_EQ(audit_rows(), 1);
  EXPECT_FALSE(backend().conn.in_transaction());
}

TEST_F(WritePath, UnreadableStoredAnswerIsAJsonRefusal) {
  ASSERT_TRUE(write("receipt_create", json{{"operationId", "op"}}));
  // Only the result is cut short; the stored hash still matches, so the call takes the replay path
  // and meets the end of the text while parsing. It must report that rather than run the command
  // again.
  ASSERT_TRUE(backend().conn.exec("UPDATE operations SET result = '{\"run\":' WHERE id = 'op'"));
  auto answer = write("receipt_create", json{{"operationId", "op"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), map_json_error(DecodeError{DecodeCategory::kEof, ""}));
  EXPECT_EQ(runs_, 1);
}

TEST_F(WritePath, FailedCommitIsRolledBackAndRemovesNothing) {
  // A foreign key checked only at COMMIT makes the commit itself fail.
  extra_sql_ =
      "PRAGMA defer_foreign_keys = ON; INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, "
      "status, created_at) VALUES ('m', 'no-such-property', 'public', 'image', 'n', 'image/png', 1, 'h', 'attached', "
      "'t')";
  queue_ = {"m"};
  auto answer = write("receipt_create", json{{"operationId", "op"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
  // SQLite keeps the transaction open when COMMIT fails on a deferred foreign key, so an explicit
  // rollback is needed before the connection can be used again.
  EXPECT_FALSE(backend().conn.in_transaction());
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_TRUE(removed_.empty());
}

TEST_F(WritePath, FailureToStoreTheAnswerRollsTheCommandBack) {
  // The command takes the operation id itself, so storing the answer under it fails.
  extra_sql_ = "INSERT INTO operations (id, command, request_hash, result, at) VALUES ('op', 'x', 'h', '{}', 't')";
  queue_ = {"m"};
  auto answer = write("receipt_create", json{{"operationId", "op"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
  EXPECT_FALSE(backend().conn.in_transaction());
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_TRUE(removed_.empty());
}

TEST_F(WritePath, BusyDatabaseRefusesBeforeTheCommandRuns) {
  auto other = Connection::open(dir_ / kDatabaseFileName, store_open_flags());
  ASSERT_TRUE(other);
  // Holds the write lock from a second connection, so the write path cannot begin its own
  // transaction.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  // Ten milliseconds keep the wait for the lock short.
  ASSERT_TRUE(backend().conn.exec("PRAGMA busy_timeout = 10"));
  auto answer = write("receipt_create", json{{"operationId", "op"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), core_error(code::kStorageError, kStorageBusyMessage));
  EXPECT_EQ(runs_, 0);
  EXPECT_FALSE(backend().conn.in_transaction());
  ASSERT_TRUE(other->exec("ROLLBACK"));
  // The busy refusal left nothing under "op", so the same request goes through once the lock is
  // released.
  EXPECT_TRUE(write("receipt_create", json{{"operationId", "op"}}));
}

TEST_F(WritePath, ResetConnectionLeavesAnIdleConnectionAlone) {
  LogCapture log;
  // With no transaction open there is nothing to roll back, and the call must not log an error
  // about it; the second call does roll back, also silently.
  reset_connection(backend());
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(backend().conn.exec("BEGIN; INSERT INTO meta(key, value) VALUES ('stray', 'x');"));
  reset_connection(backend());
  EXPECT_FALSE(backend().conn.in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'stray'"), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quarn
