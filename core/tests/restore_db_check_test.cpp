// The checks of a database taken from a backup: soundness, user version and the
// exact schema the migrations make, and the helpers the carry-over uses.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_db_check.h"
#include "logging.h"
#include "restore_fixture.h"
#include "store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::warn_lines;

// One row of the table below. `make` puts a file at the path it is given, or leaves the path
// empty, and the other fields say what both ways of running the check must then answer. For a row
// whose code is "ok", the message is not compared, but the warnings still are.
struct DatabaseCase {
  // Besides labelling the trace, this text is matched in the loop: the row "no file at all" gets
  // one more expectation, which would silently stop running if the row were renamed.
  std::string what;
  std::function<void(const fs::path&)> make;
  std::string code;  // "ok" for success
  std::string message;
  std::vector<std::string> warns;
};

// Hands `sql` to the database builder as a step to run on the open connection; an empty string
// runs nothing. The ASSERT returns from the lambda alone, so a statement that fails marks the test
// failed while the caller carries on with the file as it stands.
void make_version(const fs::path& p, std::int64_t version, const std::string& sql = "") {
  testing::make_database(p, version, [&](Connection& c) {
    if (!sql.empty()) {
      ASSERT_TRUE(c.exec(sql)) << sql;
    }
  });
}

// The warning expected when the schemas differ. "Extra" counts objects the file has beyond its
// version's schema, and "missing" those it lacks. An object whose SQL text was altered counts once
// on both sides.
std::string schema_line(std::int64_t v, int extra, int missing) {
  return "restore refused: schema differs from version " + std::to_string(v) + " (" + std::to_string(extra) +
         " extra, " + std::to_string(missing) + " missing objects)";
}

TEST(RestoreDbCheck, ExtractedDatabasesPassOnlyWithTheirOwnSchema) {
  const std::string corrupt(kBackupCorruptMessage);
  const std::string schema(kBackupSchemaMessage);
  const std::vector<DatabaseCase> cases = {
      {"version 1", [](const fs::path& p) { make_version(p, 1); }, "ok", "", {}},
      {"version 2", [](const fs::path& p) { make_version(p, 2); }, "ok", "", {}},
      {"version 3", [](const fs::path& p) { make_version(p, 3); }, "ok", "", {}},
      {"version 4", [](const fs::path& p) { make_version(p, 4); }, "ok", "", {}},
      {"version 4 with rows", [](const fs::path& p) {
         // Rows in the tables must not count as a difference, because the comparison covers schema
         // objects and not their contents.
         make_version(p, 4, "INSERT INTO meta VALUES ('a', 'b'); INSERT INTO audit (at, action, entity, entity_id, "
                            "detail) VALUES ('t', 'x', 'y', 'z', '{}')");
       },
       "ok", "", {}},
      {"no file at all", [](const fs::path&) {}, "BACKUP_CORRUPT", corrupt, {}},
      {"not SQLite", [](const fs::path& p) { testing::put_file(p, std::string(2048, 'n')); }, "BACKUP_CORRUPT",
       corrupt, {}},
      {"an empty file", [](const fs::path& p) { testing::put_file(p, ""); }, "BACKUP_CORRUPT", schema, {}},
      {"a damaged page", [](const fs::path& p) {
         // Bytes 1024 to 1535 are overwritten and the length stays the same. The start of the
         // file, with SQLite's header, is left alone, so the damage has to be found further in
         // than the header.
         make_version(p, 4);
         std::string bytes = testing::file_bytes(p);
         for (std::size_t i = 1024; i < 1536; ++i) bytes[i] = static_cast<char>(0xA5);
         testing::put_file(p, bytes);
       },
       "BACKUP_CORRUPT", corrupt, {}},
      {"an index missing rows", [](const fs::path& p) {
         // Points properties_sort at the root page of deals_sort, so the index and its table no
         // longer agree. No object's name or SQL text changes, which is why the row expects the
         // corrupt message and no schema line.
         make_version(p, 4, "INSERT INTO clients VALUES ('c', '{}', 1); PRAGMA writable_schema = ON; UPDATE "
                            "sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = "
                            "'deals_sort') WHERE name = 'properties_sort'; INSERT INTO properties (id, version, "
                            "specifications, offer, state, created_at, updated_at, sort_key) VALUES ('p', 1, '{}', "
                            "'{}', '{}', 'a', 'a', 1)");
       },
       "BACKUP_CORRUPT", corrupt, {}},
      {"user version 5", [](const fs::path& p) { make_version(p, 4, "PRAGMA user_version = 5"); },
       "VERSION_UNSUPPORTED", std::string(kBackupNewerMessage), {}},
      {"user version 0", [](const fs::path& p) { make_version(p, 4, "PRAGMA user_version = 0"); }, "BACKUP_CORRUPT",
       schema, {}},
      {"user version -1", [](const fs::path& p) { make_version(p, 4, "PRAGMA user_version = -1"); },
       "BACKUP_CORRUPT", schema, {}},
      {"version 3 holding version 4's schema", [](const fs::path& p) { make_version(p, 4, "PRAGMA user_version = 3"); },
       "BACKUP_CORRUPT", schema, {schema_line(3, 1, 0)}},
      {"one index more", [](const fs::path& p) { make_version(p, 4, "CREATE INDEX extra ON clients(sort_key)"); },
       "BACKUP_CORRUPT", schema, {schema_line(4, 1, 0)}},
      {"one index less", [](const fs::path& p) { make_version(p, 4, "DROP INDEX deals_sort"); }, "BACKUP_CORRUPT",
       schema, {schema_line(4, 0, 1)}},
      {"a table's SQL with other spacing", [](const fs::path& p) {
         // SQLite would treat both texts as the same table, but the comparison is on the exact
         // text. The altered row is therefore one extra object and the expected row one missing
         // object.
         make_version(p, 4, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'data TEXT NOT "
                            "NULL', 'data  TEXT NOT NULL') WHERE name = 'clients'");
       },
       "BACKUP_CORRUPT", schema, {schema_line(4, 1, 1)}},
      {"a column under another name", [](const fs::path& p) {
         // RENAME COLUMN makes SQLite rewrite the stored CREATE TABLE text, so this again counts
         // as one extra and one missing object, although the number of objects is unchanged.
         make_version(p, 4, "ALTER TABLE clients RENAME COLUMN data TO body");
       },
       "BACKUP_CORRUPT", schema, {schema_line(4, 1, 1)}},
      {"a trigger", [](const fs::path& p) {
         // A trigger is an object of its own in the schema, so nothing is missing and one is
         // extra. Left in, this one would empty audit at the next insert into meta.
         make_version(p, 4, "CREATE TRIGGER t AFTER INSERT ON meta BEGIN DELETE FROM audit; END");
       },
       "BACKUP_CORRUPT", schema, {schema_line(4, 1, 0)}},
      {"a view", [](const fs::path& p) { make_version(p, 4, "CREATE VIEW v AS SELECT key FROM meta"); },
       "BACKUP_CORRUPT", schema, {schema_line(4, 1, 0)}},
  };
  // The restore begins the check on a thread of its own; its answer and lines are
  // the same as on the caller's thread.
  const std::vector<std::pair<std::string, std::function<Status(const fs::path&)>>> checks = {
      {"on the caller's thread", [](const fs::path& f) { return verify_extracted_database(f); }},
      {"begun on a thread of its own", [](const fs::path& f) { return ExtractedDatabaseCheck(f).finish(); }},
  };
  // Both ways of running the check go through the whole table, and every round gets a new folder,
  // so no round sees a file of an earlier one.
  for (const auto& [how, check] : checks)
    for (const DatabaseCase& c : cases) {
      SCOPED_TRACE(how + ": " + c.what);
      testing::TempDir tmp;
      const fs::path file = tmp.file("quarn.sqlite");
      c.make(file);
      const std::string before = testing::file_bytes(file);
      // Begun after the file is made, so that lines written while building the database are not
      // taken for the check's own.
      LogCapture log;
      auto checked = check(file);
      if (c.code == "ok") {
        EXPECT_TRUE(checked) << checked.error().code << " " << checked.error().message;
      } else {
        // An ASSERT and not an EXPECT, because error() below may be asked only of a failed result.
        // A failure here ends the whole test, with the remaining rows not run.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, c.code);
        EXPECT_EQ(checked.error().message, c.message);
      }
      EXPECT_EQ(warn_lines(log), c.warns);
      EXPECT_EQ(testing::file_bytes(file), before);  // never written
      if (c.what == "no file at all") {
        // SQLite can create an empty database when it opens a path that does not exist; the check
        // must leave the path absent.
        EXPECT_FALSE(fs::exists(file));
      }
    }
}

// A database whose integrity check runs for many thousand steps.
void make_busy_database(const fs::path& p) {
  // The recursive query counts i from 1 up to 3000, so clients gains the rows c1 to c3000 with i
  // as the last column's value.
  make_version(p, 4,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
               "INSERT INTO clients SELECT 'c' || i, '{}', i FROM n");
}

TEST(RestoreDbCheck, AStopInterruptsTheIntegrityCheck) {
  testing::TempDir tmp;
  const fs::path file = tmp.file("quarn.sqlite");
  make_busy_database(file);
  // The round without a stop comes first and shows that the database passes. The refusal in the
  // second round can then come from the flag alone.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    // Set before the call, so the outcome does not depend on timing. It is declared before
    // `opened` and therefore outlives the connection held there.
    const std::atomic<bool> flag{stop};
    LogCapture log;
    auto opened = open_sound_database(file, &flag);
    // Holds for both rounds: an interrupted check is reported through its result and writes no
    // line of its own.
    EXPECT_TRUE(log.lines().empty());
    if (!stop) {
      ASSERT_TRUE(opened) << opened.error().code;
      EXPECT_TRUE(check_sound_database(*opened));
      continue;
    }
    // A check cut short never passes the database.
    ASSERT_FALSE(opened);
    // The answer is the one a damaged database gets, so a caller that raised the flag cannot tell
    // the two apart by code or message.
    EXPECT_EQ(opened.error().code, "BACKUP_CORRUPT");
    EXPECT_EQ(opened.error().message, kBackupCorruptMessage);
  }
}

// A check dropped before its answer is taken, at once or while it runs: nothing
// reaches the log, the file is unchanged, and no read of it is left open.
TEST(RestoreDbCheck, ACheckDroppedUnaskedSaysNothing) {
  testing::TempDir tmp;
  // The busy file gives the check enough work to be caught while running. The other would produce
  // a schema warning if its answer were taken, so it shows that a dropped check keeps its lines
  // back.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> files = {
      {"a busy sound database", make_busy_database},
      {"one index more", [](const fs::path& p) { make_version(p, 4, "CREATE INDEX extra ON clients(sort_key)"); }},
  };
  for (const auto& [what, make] : files) {
    SCOPED_TRACE(what);
    const fs::path file = tmp.file("quarn.sqlite");
    make(file);
    const std::string before = testing::file_bytes(file);
    LogCapture log;
    for (int i = 0; i < 20; ++i) {
      // Destroyed at the end of the round without finish() being called, and the next round starts
      // a new check on the same file right away.
      ExtractedDatabaseCheck check(file);
      // Odd rounds give the other thread a chance to start, while even rounds drop the check at
      // once, so both moments are tried ten times.
      if (i % 2) std::this_thread::yield();  // now and then a little way in
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(testing::file_bytes(file), before);
    // No connection left behind: the file can be taken at once.
    auto exclusive = Connection::open(file, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(exclusive);
    EXPECT_TRUE(exclusive->exec("BEGIN EXCLUSIVE; COMMIT"));
  }
}

TEST(RestoreDbCheck, TheSchemaSetHoldsEveryKindOfObject) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(migrate_schema(*conn, 4));
  auto set = read_schema_objects(*conn);
  ASSERT_TRUE(set);
  std::set<std::string> types;
  bool automatic_index = false;
  for (const SchemaRow& row : *set) {
    types.insert(row.type);
    // SQLite stores NULL as the SQL of an index it makes itself for a constraint. The flag becomes
    // true only if that row is in the set and its SQL is absent, not an empty text.
    if (row.name == "sqlite_autoindex_receipt_prints_1") automatic_index = !row.sql.has_value();
  }
  // Version 4 has no trigger and no view, which is why the table above expects either of them to
  // count as extra.
  EXPECT_EQ(types, (std::set<std::string>{"index", "table"}));
  EXPECT_TRUE(automatic_index);
  // A row is found by its type, name, table and exact SQL together, so another spacing here would
  // miss it.
  EXPECT_TRUE(set->count(SchemaRow{"index", "deals_sort", "deals", "CREATE INDEX deals_sort ON deals(sort_key DESC)"}));

  auto answer = run_integrity_check(*conn);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "ok");
}

TEST(RestoreDbCheck, TableExistsAndTheCheckedClose) {
  // The table receipt_prints arrives with version 2, so version 1 gives the negative answer and
  // the later ones the positive.
  for (std::int64_t version : {1, 2, 4}) {
    SCOPED_TRACE(version);
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    ASSERT_TRUE(conn && migrate_schema(*conn, version));
    auto exists = table_exists(*conn, "receipt_prints");
    ASSERT_TRUE(exists);
    EXPECT_EQ(*exists, version >= 2);
    EXPECT_FALSE(*table_exists(*conn, "deals_sort"));  // an index, not a table
    EXPECT_TRUE(close_connection(*conn));
    // After a successful close the object no longer holds a connection.
    EXPECT_FALSE(conn->valid());
  }
  // A default SqlStatus is a success and must stay one; a SQLite error comes out under the
  // application's own code.
  EXPECT_TRUE(sql_result_to_app(SqlStatus{}));
  auto failed = sql_result_to_app(SqlStatus(tl::unexpected(SqlError{SQLITE_BUSY, "busy"})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "STORAGE_ERROR");
}

}  // namespace
}  // namespace quarn
