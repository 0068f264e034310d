/*
 * Runs the store against real temporary database files and covers schema migration, connection
 * settings, the plot-key refresh and the stamping of early entries. A typical test puts a file
 * into an old or broken state, starts a LogCapture, calls open_store, migrate_schema or
 * stamp_early_entries, and then reads back the version, rows and log. The capture has to start
 * after the preparation, because migrating a file writes log lines too. A failed migration refuses
 * the open and keeps the old version, whereas a failed repair is rolled back and logged while the
 * connection stays usable.
 */
#include "store.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deal_records.h"
#include "logging.h"
#include "store_errors.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

// sqlite_master as one JSON array per line: [type, name, tbl_name, sql or null].
std::string schema_dump(Connection& conn) {
  // Sorting by type and name makes the dump independent of the order in which objects were
  // created, so a fresh database and one migrated step by step can be compared as plain text.
  auto stmt = conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  EXPECT_TRUE(stmt);
  std::string out;
  // A failed step ends the loop just as the last row does, so a read error shows up as a dump that
  // is too short to match.
  while (stmt->step().value_or(false)) {
    nlohmann::json row = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) row.push_back(stmt->column_text(i).value_or("?"));
    // SQLite stores NULL as the sql of the indexes it creates by itself for PRIMARY KEY and
    // UNIQUE. Such a row is kept with a JSON null, so a lost constraint still changes the dump.
    auto sql = stmt->column_optional_text(3).value_or(std::nullopt);
    row.push_back(sql ? nlohmann::json(*sql) : nlohmann::json());
    out += row.dump() + "\n";
  }
  return out;
}

std::string golden_schema() {
  // Binary mode keeps the line ends as stored, since the dump is compared byte for byte and uses a
  // bare \n. If the file cannot be opened the result is empty, and the comparison fails.
  std::ifstream in(std::string(QUARN_TEST_DATA_DIR) + "/schema_v4.jsonl", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> messages(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back(l.message);
  return out;
}

// A database taken to `version` by the store's own steps, then closed.
void make_database_at(const std::filesystem::path& file, std::int64_t version) {
  Connection c = testing::raw_connection(file);
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but
  // carries on.
  ASSERT_TRUE(apply_connection_pragmas(c));
  ASSERT_TRUE(migrate_schema(c, version));
}

// Each step logs its own start, but one closing line covers the whole run from the first version
// to the last. A run of four steps therefore gives five lines.
TEST(StoreOpenTest, FreshFileReachesVersionFourWithTheGoldenSchema) {
  TempDir dir;
  LogCapture log;
  auto conn = open_store(dir.file("quarn.sqlite"));
  ASSERT_TRUE(conn) << conn.error().code;
  EXPECT_EQ(read_user_version(*conn).value(), 4);
  EXPECT_EQ(schema_dump(*conn), golden_schema());
  EXPECT_EQ(messages(log), (std::vector<std::string>{
                               "schema migration 0 -> 1 started",
                               "schema migration 1 -> 2 started",
                               "schema migration 2 -> 3 started",
                               "schema migration 3 -> 4 started",
                               "schema migration 0 -> 4 done",
                           }));
  EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            9);
  // Indexes that SQLite makes by itself have no sql, so the filter counts only those the steps
  // create by name.
  EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 6);
}

// SQLite keeps the text of a CREATE statement, inner blanks and line breaks included, in
// sqlite_master. Reindenting a step would therefore give new databases a different schema text
// from existing ones, and the golden comparison would fail.
TEST(StoreOpenTest, StepTextsKeepTheirLayout) {
  for (std::size_t i = 0; i < kMigrationSteps.size(); ++i) {
    const auto text = kMigrationSteps[i];
    EXPECT_EQ(text.substr(0, 5), "\n    ") << "step " << i + 1;
    // The last six characters are the semicolon, the newline and four spaces.
    EXPECT_EQ(text.substr(text.size() - 6), ";\n    ") << "step " << i + 1;
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    EXPECT_EQ(text.find(" \n"), std::string_view::npos) << "no trailing blank on a line";
  }
}

// Reaching version 4 over four separate connections must end in the same schema as one run from 0.
// With v = 3, for example, the pass starts at 2 and logs "schema migration 2 -> 3 done". The
// closing open_store then finds no step left to run.
TEST(StoreOpenTest, OneStepPerOpenGivesTheSameSchema) {
  TempDir dir;
  const auto file = dir.file("stepwise.sqlite");
  for (std::int64_t v = 1; v <= 4; ++v) {
    LogCapture log;
    Connection c = testing::raw_connection(file);
    ASSERT_TRUE(apply_connection_pragmas(c));
    ASSERT_TRUE(migrate_schema(c, v));
    EXPECT_TRUE(log.contains(fmt::format("schema migration {} -> {} done", v - 1, v)));
  }
  auto conn = open_store(file);
  ASSERT_TRUE(conn);
  EXPECT_EQ(schema_dump(*conn), golden_schema());
}

TEST(StoreOpenTest, CurrentDatabaseOpensWithoutMigrating) {
  TempDir dir;
  // The returned connection is a temporary that is destroyed at the end of this statement, so the
  // second open meets a closed, fully migrated file.
  ASSERT_TRUE(open_store(dir.file("q.sqlite")));
  LogCapture log;
  auto conn = open_store(dir.file("q.sqlite"));
  ASSERT_TRUE(conn);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
}

// The stored user_version picks the first step to run. Starting at 2, steps 3 and 4 run, and the
// closing line names 2 as the start instead of 0.
TEST(StoreOpenTest, PartlyMigratedDatabaseGetsOnlyTheMissingSteps) {
  TempDir dir;
  make_database_at(dir.file("q.sqlite"), 2);
  LogCapture log;
  auto conn = open_store(dir.file("q.sqlite"));
  ASSERT_TRUE(conn);
  EXPECT_EQ(messages(log), (std::vector<std::string>{
                               "schema migration 2 -> 3 started",
                               "schema migration 3 -> 4 started",
                               "schema migration 2 -> 4 done",
                           }));
  EXPECT_EQ(schema_dump(*conn), golden_schema());
}

TEST(StoreOpenTest, ConnectionCarriesItsSettings) {
  TempDir dir;
  auto conn = open_store(dir.file("q.sqlite"));
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
  // SQLite reports FULL as 2. WAL mode is stored in the database file, but this setting,
  // foreign_keys and busy_timeout belong to the connection and have to be set on every open.
  EXPECT_EQ(query_int(*conn, "PRAGMA synchronous"), 2);
  EXPECT_EQ(query_int(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*conn, "PRAGMA busy_timeout"), 5000);
}

TEST(StoreOpenTest, NewerDatabaseIsRefusedAndLeftAlone) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  {
    Connection c = testing::raw_connection(file);
    // Setting user_version writes only the file header, so the database claims version 5 while
    // holding no tables. A step that ran by mistake would show up in the sqlite_master count
    // below.
    exec_ok(c, "PRAGMA user_version = 5");
  }
  LogCapture log;
  auto refused = open_store(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core_error(code::kVersionUnsupported, kVersionUnsupportedMessage));
  // A database from a later version is an expected refusal with its own error code, so it is not
  // logged as a failure.
  EXPECT_TRUE(log.lines().empty());

  Connection c = testing::raw_connection(file);
  EXPECT_EQ(read_user_version(c).value(), 5);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master"), 0);
  // Refused before foreign keys were touched.
  ASSERT_TRUE(apply_connection_pragmas(c));
  EXPECT_FALSE(migrate_schema(c, 4));
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
}

// A version below zero counts as a failed migration, not as an unsupported version, and it leaves
// an error line. Both the version and the empty schema must stay as they were.
TEST(StoreOpenTest, NegativeVersionIsNotMigrated) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  {
    Connection c = testing::raw_connection(file);
    exec_ok(c, "PRAGMA user_version = -3");
  }
  LogCapture log;
  auto refused = open_store(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core_error(code::kStorageError, kMigrationFailedMessage));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::kError);
  EXPECT_EQ(log.lines()[0].message.rfind("schema migration -3 failed (", 0), 0u) << log.lines()[0].message;

  Connection c = testing::raw_connection(file);
  EXPECT_EQ(read_user_version(c).value(), -3);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(StoreOpenTest, BrokenForeignKeyAfterAStepRollsEverythingBack) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  make_database_at(file, 1);
  {
    Connection c = testing::raw_connection(file);
    // The plain connection does not enforce foreign keys, which is why a media row can point at
    // the property 'gone' that does not exist. The check after step 2 then finds exactly this one
    // broken reference.
    exec_ok(c,
            "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, status, created_at) "
            "VALUES ('m1', 'gone', 'public', 'image', 'a.jpg', 'image/jpeg', 1, 'ab', 'attached', 'x')");
  }
  LogCapture log;
  Connection c = testing::raw_connection(file);
  ASSERT_TRUE(apply_connection_pragmas(c));
  auto r = migrate_schema(c, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core_error(code::kStorageError, kMigrationFailedMessage));
  // Step 3 must not start once the check after step 2 has failed, so there is no third line.
  EXPECT_EQ(messages(log), (std::vector<std::string>{
                               "schema migration 1 -> 2 started",
                               "schema migration 2 left 1 broken foreign keys; every step rolled back",
                           }));
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(read_user_version(c).value(), 1);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('audit_entity', 'receipt_prints')"), 0);
  EXPECT_FALSE(c.in_transaction());
}

TEST(StoreOpenTest, FailingStepKeepsTheOldVersion) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  make_database_at(file, 2);
  {
    Connection c = testing::raw_connection(file);
    // This table takes the name that step 3 wants to create, so the step fails inside SQLite
    // itself and the library's own text appears in the log line.
    exec_ok(c, "CREATE TABLE client_reminders (x)");
  }
  LogCapture log;
  auto r = open_store(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core_error(code::kStorageError, kMigrationFailedMessage));
  const auto lines = messages(log);
  // The two lines read by index must exist, but further lines are accepted here.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "schema migration 2 -> 3 started");
  EXPECT_EQ(lines[1], "schema migration 3 failed (table client_reminders already exists); every step rolled back");

  Connection c = testing::raw_connection(file);
  EXPECT_EQ(read_user_version(c).value(), 2);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'client_reminders_due'"), 0);
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 0) << "a plain connection: the setting belongs to each connection";
}

// Works on migrate_schema directly because a failed open_store hands back no connection whose
// settings could be read. The index deals_sort takes a name in advance and makes the step to
// version 4 fail.
TEST(StoreOpenTest, FailedMigrationLeavesForeignKeysOn) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  make_database_at(file, 3);
  Connection c = testing::raw_connection(file);
  ASSERT_TRUE(apply_connection_pragmas(c));
  exec_ok(c, "CREATE INDEX deals_sort ON deals(id)");
  EXPECT_FALSE(migrate_schema(c, 4));
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(read_user_version(c).value(), 3);
}

TEST(StoreOpenTest, LockedDatabaseAnswersTheBusyErrorUnchanged) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  make_database_at(file, 3);
  Connection holder = testing::raw_connection(file);
  // BEGIN IMMEDIATE takes the write lock at once, before anything is written. In WAL mode others
  // can still read, so the migration can see version 3 but cannot start its own write.
  exec_ok(holder, "BEGIN IMMEDIATE");

  Connection c = testing::raw_connection(file);
  ASSERT_TRUE(apply_connection_pragmas(c));
  // Shortens the wait from the 5000 ms that an opened store carries to 50 ms, so the test does not
  // stall on the lock.
  exec_ok(c, "PRAGMA busy_timeout = 50");
  LogCapture log;
  auto r = migrate_schema(c, 4);
  ASSERT_FALSE(r);
  // A lock is temporary and retrying can help, so the caller has to see the busy text and not the
  // migration-failed text.
  EXPECT_EQ(r.error(), core_error(code::kStorageError, kStorageBusyMessage));
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  exec_ok(holder, "ROLLBACK");
  EXPECT_EQ(read_user_version(c).value(), 3);
}

// Steps only lead upwards and end at 4. A target of 2 for a database at 4 is refused as
// unsupported, and a target of 5 is refused because the run could not get there.
TEST(StoreOpenTest, TargetBelowTheCurrentVersionIsUnsupported) {
  TempDir dir;
  const auto file = dir.file("q.sqlite");
  make_database_at(file, 4);
  Connection c = testing::raw_connection(file);
  auto r = migrate_schema(c, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code::kVersionUnsupported);
  EXPECT_FALSE(migrate_schema(c, 5)) << "no step reaches 5";
}

TEST(StoreOpenTest, UnopenablePathAnswersAStorageError) {
  TempDir dir;
  LogCapture log;
  // SQLite creates a missing database file but not its missing folders, so this path cannot be
  // opened.
  auto r = open_store(dir.file("missing/folder/q.sqlite"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core_error(code::kStorageError, kStorageFailedMessage));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("sqlite error: ", 0), 0u);
}

// ---- Plot-key refresh ----

class PlotKeyRefreshTest : public ::testing::Test {
 protected:
  // Builds the current schema and closes it again when c goes out of scope. Each test then inserts
  // rows with outdated keys over a raw connection, and its own open_store performs the refresh.
  void SetUp() override {
    auto c = open_store(file());
    ASSERT_TRUE(c);
  }
  std::filesystem::path file() const { return dir_.file("quarn.sqlite"); }

  // A nullopt leaves the key out of the JSON altogether, which is a different case from a blank
  // value such as " ".
  static std::string specs(std::optional<std::string> section, std::optional<std::string> plot) {
    nlohmann::json j = {{"propertyType", "land"}, {"district", "الكرادة"}, {"areaSqm", "100"}};
    if (section) j["sectionNumber"] = *section;
    if (plot) j["plotNumber"] = *plot;
    return j.dump();
  }
  // Inserts a row with a stored key given as SQL (a quoted text, NULL or a blob).
  void insert(Connection& c, const std::string& id, int sort, const std::string& specifications,
              const std::string& key_sql) {
    // key_sql becomes part of the statement text, so it can be an expression, NULL or a blob
    // literal, which a bound text could not express. The doubled braces are fmt's escape and reach
    // SQLite as '{}'.
    auto stmt = c.prepare(
        fmt::format("INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, "
                    "plot_key, sort_key) VALUES (?1, 1, ?2, '{{}}', '{{}}', 'x', 'x', {}, ?3)",
                    key_sql));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, id));
    ASSERT_TRUE(stmt->bind_text(2, specifications));
    ASSERT_TRUE(stmt->bind_int64(3, sort));
    ASSERT_TRUE(stmt->run());
  }
  std::string key_of(Connection& c, const std::string& id) {
    return query_text(c, fmt::format("SELECT plot_key FROM properties WHERE id = '{}'", id));
  }
  // Joins section and plot with character 31, the separator inside a stored key. It is built in
  // SQL because the key is inserted as an expression.
  static std::string sql_key(std::string_view s, std::string_view p) {
    return fmt::format("'{}' || char(31) || '{}'", s, p);
  }
  testing::TempDir dir_;
};

TEST_F(PlotKeyRefreshTest, StoredKeysFollowTheCurrentRule) {
  {
    Connection c = testing::raw_connection(file());
    insert(c, "old-rule", 1, specs("٠١٢", "05"), sql_key("012", "05"));
    insert(c, "no-section", 2, specs(std::nullopt, "7"), "'legacy'");
    insert(c, "blank-plot", 3, specs("4", " "), "'legacy2'");
    insert(c, "null-key", 4, specs("9", "9"), "NULL");
    // Written as raw text because a nlohmann object cannot hold the same key twice.
    insert(c, "repeated", 5, R"({"propertyType":"land","district":"d","areaSqm":"1","sectionNumber":"3","sectionNumber":"3","plotNumber":"3"})",
           "'kept'");
    insert(c, "bad-type", 6, R"({"propertyType":"castle","district":"d","areaSqm":"1","sectionNumber":"6","plotNumber":"6"})",
           "'kept2'");
    insert(c, "current", 7, specs("8", "8"), sql_key("8", "8"));
  }
  LogCapture log;
  auto c = open_store(file());
  ASSERT_TRUE(c);
  EXPECT_TRUE(log.lines().empty());
  // The rule turns Arabic digits into ASCII and drops leading zeros, so ٠١٢ and 05 become 12 and
  // 5. The literal is split because a hex escape takes in every hex digit that follows, and
  // "\x1f5" would be read as one character.
  EXPECT_EQ(key_of(*c, "old-rule"), std::string("12\x1f" "5"));
  EXPECT_EQ(key_of(*c, "no-section"), "legacy") << "a key the rule cannot build is never cleared";
  EXPECT_EQ(key_of(*c, "blank-plot"), "legacy2");
  EXPECT_EQ(key_of(*c, "null-key"), "<null>") << "only stored keys are refreshed";
  EXPECT_EQ(key_of(*c, "repeated"), "kept") << "a repeated key makes the text unreadable";
  EXPECT_EQ(key_of(*c, "bad-type"), "kept2");
  EXPECT_EQ(key_of(*c, "current"), std::string("8\x1f" "8"));
}

TEST_F(PlotKeyRefreshTest, OlderPropertyWinsACollidingKey) {
  {
    Connection c = testing::raw_connection(file());
    // Both come out as 12/5 under the current rule; neither holds it yet.
    insert(c, "newer", 9, specs("12", "5"), sql_key("12", "05"));
    // Inserted after "newer" but with the smaller sort key, so that insertion order cannot be what
    // decides the winner.
    insert(c, "older", 3, specs("012", "5"), sql_key("012", "5"));
    // A key freed earlier in the same run can be taken by a later row.
    insert(c, "holder", 20, specs("1", "1"), sql_key("7", "7"));
    insert(c, "wants-freed", 21, specs("007", "7"), sql_key("007", "7"));
    // A key that another property keeps is never taken from it.
    insert(c, "blocker", 30, specs("5", "5"), sql_key("5", "5"));
    insert(c, "wants-blocked", 2, specs("05", "5"), sql_key("05", "5"));
  }
  auto c = open_store(file());
  ASSERT_TRUE(c);
  // Rows are taken by rising sort key. "older" (3) gets 12/5, so "newer" (9) finds it in use and
  // keeps 12/05. "holder" (20) moves from 7/7 to 1/1, which lets "wants-freed" (21) take 7/7.
  // "wants-blocked" (2) keeps 05/5 because "blocker" holds 5/5.
  EXPECT_EQ(key_of(*c, "older"), std::string("12\x1f" "5"));
  EXPECT_EQ(key_of(*c, "newer"), std::string("12\x1f" "05"));
  EXPECT_EQ(key_of(*c, "holder"), std::string("1\x1f" "1"));
  EXPECT_EQ(key_of(*c, "wants-freed"), std::string("7\x1f" "7"));
  EXPECT_EQ(key_of(*c, "blocker"), std::string("5\x1f" "5"));
  EXPECT_EQ(key_of(*c, "wants-blocked"), std::string("05\x1f" "5"));

  // A second open changes nothing and logs nothing.
  const std::string before = query_text(*c, "SELECT group_concat(id || '=' || plot_key, ',') FROM properties");
  LogCapture log;
  auto again = open_store(file());
  ASSERT_TRUE(again);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(query_text(*again, "SELECT group_concat(id || '=' || plot_key, ',') FROM properties"), before);
}

TEST_F(PlotKeyRefreshTest, UnreadableRowRollsTheRefreshBackAndOpensAnyway) {
  {
    Connection c = testing::raw_connection(file());
    insert(c, "first", 1, specs("012", "1"), sql_key("012", "1"));
    // A blob where text is expected makes reading this row fail. "first" has the lower sort key
    // and was due to become 12/1, so finding 012/1 afterwards shows that its change was undone as
    // well.
    insert(c, "blob-key", 2, specs("2", "2"), "x'01'");
  }
  LogCapture log;
  auto c = open_store(file());
  ASSERT_TRUE(c) << "the repair never fails the open";
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message.rfind("sqlite error: ", 0), 0u);
  EXPECT_EQ(lines[1].level, LogLevel::kWarn);
  EXPECT_EQ(lines[1].message, "plot keys not refreshed: STORAGE_ERROR");
  EXPECT_EQ(key_of(*c, "first"), std::string("012\x1f" "1"));
  EXPECT_FALSE(c->in_transaction());
}

// ---- Entry stamps ----

TEST(NextEntryStampTest, ReadsRfc3339AndNeverGoesBack) {
  struct Case {
    std::string_view at;
    std::optional<std::string_view> stamp;
  };
  // Offsets are converted to UTC: 01:00 at +03:00 is 22:00 on the previous day, and 10:00 at
  // -01:30 is 11:30. Fractions are cut to milliseconds, not rounded, so .123999 becomes .123.
  // Impossible dates, hour 24, missing seconds, a missing offset, an empty fraction and an offset
  // without a colon give no stamp.
  const Case fresh[] = {
      {"2024-01-01T10:00:00Z", "2024-01-01T10:00:00.000Z"},
      {"2024-01-01t10:00:00z", "2024-01-01T10:00:00.000Z"},
      {"2024-01-01 10:00:00.5Z", "2024-01-01T10:00:00.500Z"},
      {"2024-01-01T10:00:00.123999Z", "2024-01-01T10:00:00.123Z"},
      {"2024-01-01T01:00:00+03:00", "2023-12-31T22:00:00.000Z"},
      {"2024-01-01T10:00:00.042-01:30", "2024-01-01T11:30:00.042Z"},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T10:00Z", std::nullopt},
      {"2024-01-01T10:00:00", std::nullopt},
      {"2024-01-01T10:00:00.Z", std::nullopt},
      {"2024-01-01T10:00:00+0300", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"not a moment", std::nullopt},
  };
  for (const auto& c : fresh) {
    // Each case needs an empty clock, because an earlier stamp could push the result forward.
    StampClock clock;
    auto stamp = next_entry_stamp(clock, c.at, false);
    EXPECT_EQ(stamp, c.stamp ? std::optional<std::string>(*c.stamp) : std::nullopt) << c.at;
    EXPECT_EQ(clock.has_value(), c.stamp.has_value()) << "an unreadable moment leaves the clock alone";
  }

  // The clock holds the last stamp given. A moment that is not later than it yields the last stamp
  // plus one millisecond, hence .001 and then .002. With the last argument true, the stamp lies
  // one millisecond after the moment even when the clock is behind it.
  StampClock clock;
  EXPECT_EQ(next_entry_stamp(clock, "2024-01-01T10:00:00Z", false), "2024-01-01T10:00:00.000Z");
  EXPECT_EQ(next_entry_stamp(clock, "2024-01-01T10:00:00Z", false), "2024-01-01T10:00:00.001Z") << "same moment";
  EXPECT_EQ(next_entry_stamp(clock, "2023-01-01T00:00:00Z", false), "2024-01-01T10:00:00.002Z") << "earlier moment";
  EXPECT_EQ(next_entry_stamp(clock, "bad", false), std::nullopt);
  EXPECT_EQ(next_entry_stamp(clock, "2024-01-01T10:00:05Z", true), "2024-01-01T10:00:05.001Z") << "late";
  // Sub-millisecond moments still give distinct texts.
  StampClock fine;
  EXPECT_EQ(next_entry_stamp(fine, "2024-01-01T10:00:00.0004Z", false), "2024-01-01T10:00:00.000Z");
  // Cut to milliseconds, .0007 is .000 again and equals the last stamp, so it moves on to .001.
  EXPECT_EQ(next_entry_stamp(fine, "2024-01-01T10:00:00.0007Z", false), "2024-01-01T10:00:00.001Z");
}

class EntryStampTest : public ::testing::Test {
 protected:
  // The connection stays open for the whole test, so stamp_early_entries can be called on it
  // directly after the rows are inserted.
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  // A deal with receipts r0.. (stamped when the text is given) and extra keys.
  static std::string deal(const std::vector<std::optional<std::string>>& receipts,
                          nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json j = {{"id", "d"},          {"propertyId", "p"},   {"title", "t"},     {"type", "sale"},
                        {"amount", "1.000"},  {"period", "monthly"}, {"rate", "0"},      {"months", 1},
                        {"start", "2024-01-01"}, {"date", "2024-01-01"}, {"fee", "0.000"}, {"buyer", "b"},
                        {"phone", "07"},      {"returned", false},   {"version", 0}};
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < receipts.size(); ++i) {
      nlohmann::json r = {{"id", fmt::format("r{}", i)}, {"amount", "1.000"}, {"date", "2024-01-01"}};
      if (receipts[i]) r["recordedAt"] = *receipts[i];
      list.push_back(r);
    }
    j["receipts"] = list;
    // Extra keys are written last and replace base values, so {"returned", true} overrides the
    // false above.
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j.dump();
  }
  void insert_deal(const std::string& id, const std::string& data) {
    auto s = conn_.prepare("INSERT INTO deals (id, property_id, data, sort_key) VALUES (?1, 'p', ?2, 1)");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind_texts({id, data}));
    ASSERT_TRUE(s->run());
  }
  void audit(const std::string& deal_id, const std::string& action, const std::string& at,
             const std::string& detail = "{}") {
    auto s = conn_.prepare("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, 'deal', ?3, ?4)");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind_texts({at, action, deal_id, detail}));
    ASSERT_TRUE(s->run());
  }
  std::string data_of(const std::string& id) {
    return query_text(conn_, fmt::format("SELECT data FROM deals WHERE id = '{}'", id));
  }
  Deal deal_of(const std::string& id) {
    auto d = parse_deal(data_of(id));
    EXPECT_TRUE(d) << data_of(id);
    // An unreadable deal is reported by the check above, and an empty Deal is returned so that the
    // calling test can go on.
    return d.value_or(Deal{});
  }
  static std::vector<std::optional<std::string>> receipt_stamps(const Deal& d) {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : d.receipts) out.push_back(r.recorded_at);
    return out;
  }
  using Stamps = std::vector<std::optional<std::string>>;
  testing::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the database is closed while its
  // folder object still exists.
  Connection conn_;
};

TEST_F(EntryStampTest, ReceiptsTakeTheirAuditMomentsOnceOnly) {
  insert_deal("d1", deal({std::nullopt, std::nullopt}));
  audit("d1", "receipt.create", "2024-05-01T10:00:00.000Z");
  audit("other", "receipt.create", "2024-05-01T10:30:00.000Z");  // another deal's row
  audit("d1", "receipt.create", "2024-05-02T11:00:00.250Z");
  LogCapture log;
  stamp_early_entries(conn_);
  EXPECT_EQ(messages(log), std::vector<std::string>{"entry stamps added to 1 deal(s) from earlier builds"});
  EXPECT_EQ(receipt_stamps(deal_of("d1")), (Stamps{"2024-05-01T10:00:00.000Z", "2024-05-02T11:00:00.250Z"}));

  // Written back by the deal writer, so a second run reads the deal as complete.
  std::string text;
  write_deal_json(text, deal_of("d1"));
  // The stored text must equal the deal writer's own output byte for byte, and opening the store
  // again must leave it that way.
  EXPECT_EQ(data_of("d1"), text);
  log.clear();
  auto again = open_store(dir_.file("quarn.sqlite"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(data_of("d1"), text);
}

TEST_F(EntryStampTest, AuditActionsFeedTheStampsAsTheRowsSay) {
  struct Case {
    std::string name;
    std::string data;
    std::vector<std::array<std::string, 3>> rows;  // action, at, detail
    std::optional<Stamps> receipts;                 // none: the deal is left unchanged
  };
  const std::string t0 = "2024-05-01T10:00:00.000Z";
  const std::string t1 = "2024-05-01T11:00:00.000Z";
  const std::string t2 = "2024-05-01T12:00:00.000Z";
  // Rows count in the order they were inserted, not by time: t1 followed by t0 gives 11:00:00.000
  // and 11:00:00.001. Four commission updates at t2 without a usable collected amount move the
  // clock to .003, so the next receipt gets .004 although its own row says t1.
  const Case cases[] = {
      {"same moment twice", deal({std::nullopt, std::nullopt}),
       {{"receipt.create", t1, "{}"}, {"receipt.create", t1, "{}"}},
       Stamps{"2024-05-01T11:00:00.000Z", "2024-05-01T11:00:00.001Z"}},
      {"moment before the previous stamp", deal({std::nullopt, std::nullopt}),
       {{"receipt.create", t1, "{}"}, {"receipt.create", t0, "{}"}},
       Stamps{"2024-05-01T11:00:00.000Z", "2024-05-01T11:00:00.001Z"}},
      {"collected commission is a late receipt", deal({std::nullopt}),
       {{"commission.update", t1, R"({"collected":"5"})"}}, Stamps{"2024-05-01T11:00:00.001Z"}},
      {"zero, missing or non-text collected only moves the clock", deal({std::nullopt}),
       {{"commission.update", t2, R"({"collected":"0"})"},
        {"commission.update", t2, R"({"rate":"1"})"},
        {"commission.update", t2, R"({"collected":5})"},
        {"commission.update", t2, "not json"},
        {"receipt.create", t1, "{}"}},
       Stamps{"2024-05-01T12:00:00.004Z"}},
      {"a correction only moves the clock", deal({std::nullopt}),
       {{"receipt.correct", t2, "{}"}, {"receipt.create", t1, "{}"}}, Stamps{"2024-05-01T12:00:00.001Z"}},
      {"other actions do not move the clock", deal({std::nullopt}),
       {{"receipt.print", t2, "{}"}, {"receipt.create", t1, "{}"}}, Stamps{"2024-05-01T11:00:00.000Z"}},
      {"close without a pending commission is dropped when one too many",
       deal({std::nullopt, std::nullopt}),
       {{"deal.close", t0, "{}"}, {"receipt.create", t1, "{}"}, {"receipt.create", t2, "{}"}},
       Stamps{"2024-05-01T11:00:00.000Z", "2024-05-01T12:00:00.000Z"}},
      {"close without a pending commission stamps the first receipt", deal({std::nullopt, std::nullopt}),
       {{"deal.close", t0, "{}"}, {"receipt.create", t1, "{}"}},
       Stamps{"2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z"}},
      {"pending commission true ignores the close", deal({std::nullopt}, {{"commissionPending", true}}),
       {{"deal.close", t2, "{}"}, {"receipt.create", t1, "{}"}}, Stamps{"2024-05-01T11:00:00.000Z"}},
      {"pending commission false ignores the close", deal({std::nullopt}, {{"commissionPending", false}}),
       {{"deal.close", t0, "{}"}, {"receipt.create", t1, "{}"}}, Stamps{"2024-05-01T11:00:00.000Z"}},
      {"a stamped receipt keeps its moment", deal({"2020-01-01T00:00:00.000Z", std::nullopt}),
       {{"receipt.create", t0, "{}"}, {"receipt.create", t1, "{}"}},
       Stamps{"2020-01-01T00:00:00.000Z", "2024-05-01T11:00:00.000Z"}},
      {"three receipts, two stamps", deal({std::nullopt, std::nullopt, std::nullopt}),
       {{"receipt.create", t0, "{}"}, {"receipt.create", t1, "{}"}}, std::nullopt},
      {"an audit moment that is no date", deal({std::nullopt}), {{"receipt.create", "yesterday", "{}"}},
       std::nullopt},
      {"no audit rows at all", deal({std::nullopt}), {}, std::nullopt},
  };
  // deal.close counts as a receipt only if commissionPending is absent and the numbers then fit.
  // Two receipts with one create use the close as the first stamp; with two creates it is one too
  // many and is dropped. A receipt that has a stamp still uses up its row, so the next one takes
  // t1.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("deal-{}", n++);
    insert_deal(id, c.data);
    for (const auto& r : c.rows) audit(id, r[0], r[1], r[2]);
    LogCapture log;
    stamp_early_entries(conn_);
    if (c.receipts) {
      EXPECT_EQ(receipt_stamps(deal_of(id)), *c.receipts) << c.name;
      // Deals from earlier cases are still in the table but are already complete, so the count
      // stays at 1.
      EXPECT_EQ(messages(log), std::vector<std::string>{"entry stamps added to 1 deal(s) from earlier builds"})
          << c.name;
    } else {
      // With three receipts and two stamps there is no telling which receipt lacks its row, so the
      // deal keeps its text instead of being filled in part.
      EXPECT_EQ(data_of(id), c.data) << c.name;
      EXPECT_TRUE(log.lines().empty()) << c.name << ": left unchanged and not counted";
    }
  }
}

TEST_F(EntryStampTest, RefundsAndTheReturnAreStampedToo) {
  const nlohmann::json refunds = nlohmann::json::array(
      {{{"id", "f1"}, {"amount", "1.000"}, {"date", "2024-01-02"}, {"reason", "x"}}});
  insert_deal("returned", deal({}, {{"returned", true}, {"refunds", refunds}}));
  audit("returned", "refund.create", "2024-06-01T08:00:00.000Z");
  audit("returned", "deal.relist", "2024-06-02T08:00:00.000Z");
  audit("returned", "deal.relist", "2024-06-03T08:00:00.000Z");
  // A returned deal without a relist row has no moment to take, and an empty refund list has
  // nothing to stamp. Neither is changed, so only "returned" is counted.
  insert_deal("no-relist", deal({}, {{"returned", true}}));
  insert_deal("empty-refunds", deal({}, {{"refunds", nlohmann::json::array()}}));

  LogCapture log;
  stamp_early_entries(conn_);
  const Deal d = deal_of("returned");
  ASSERT_TRUE(d.refunds);
  EXPECT_EQ((*d.refunds)[0].recorded_at, "2024-06-01T08:00:00.000Z");
  EXPECT_EQ(d.returned_at, "2024-06-03T08:00:00.000Z") << "the later relist wins";
  EXPECT_EQ(deal_of("no-relist").returned_at, std::nullopt);
  EXPECT_EQ(messages(log), std::vector<std::string>{"entry stamps added to 1 deal(s) from earlier builds"});
}

// Both texts are rejected, one for its syntax and one for its repeated key. The rows are neither
// changed nor marked, so the second run meets them again and repeats the same warning.
TEST_F(EntryStampTest, UnreadableDealsAreCountedOnEveryRun) {
  insert_deal("broken", "{not json");
  insert_deal("repeated", R"({"receipts":[],"receipts":[]})");
  for (int run = 0; run < 2; ++run) {
    LogCapture log;
    stamp_early_entries(conn_);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::kWarn);
    EXPECT_EQ(log.lines()[0].message, "entry stamps: 2 deal(s) could not be read");
  }
  EXPECT_EQ(data_of("broken"), "{not json");
}

TEST_F(EntryStampTest, StorageFailureRollsTheRepairBack) {
  insert_deal("d1", deal({std::nullopt}));
  audit("d1", "receipt.create", "2024-05-01T10:00:00.000Z");
  // The blob in data makes reading this row fail, although d1 has a matching audit row and could
  // have been stamped.
  exec_ok(conn_, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('blob', 'p', x'00', 2)");
  LogCapture log;
  stamp_early_entries(conn_);
  const auto lines = messages(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("sqlite error: ", 0), 0u);
  EXPECT_EQ(lines[1], "early entries not stamped: STORAGE_ERROR");
  // The list holds one empty element: the receipt is there but has no stamp, so no part of the
  // repair was kept.
  EXPECT_EQ(receipt_stamps(deal_of("d1")), Stamps{std::nullopt});
  EXPECT_FALSE(conn_.in_transaction());
}

}  // namespace
}  // namespace quarn
