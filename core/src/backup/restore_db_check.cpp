/*
 * Decides whether a database file taken from a backup can be used, in two halves:
 * open_sound_database opens it and runs the integrity check, then check_sound_database compares
 * its version and schema with what migrate_schema builds in memory. verify_extracted_database runs
 * both in turn, while ExtractedDatabaseCheck puts the first half on a thread and leaves the second
 * to finish(). The connection passes from one half to the next, so the file is opened once per
 * check. Faults found in the file answer with backup error codes, while failures of the in-memory
 * database keep their own.
 */
#include "backup/restore_db_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logging.h"
#include "store.h"
#include "store_errors.h"

namespace quarn {

namespace {

// How many virtual-machine steps the integrity check runs between looks at its stop flag.
constexpr int kStopLookEvery = 1000;

// SQLite's progress handler: a nonzero answer interrupts the running statement.
int stop_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; }

}  // namespace

Result<Connection> open_sound_database(const std::filesystem::path& file, const std::atomic<bool>* stop) {
  auto conn = Connection::open(file, SQLITE_OPEN_READONLY);
  if (!conn) return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  // Before any other statement, so that nothing stored in the backup's schema runs
  // with full trust while it is checked.
  if (!conn->exec("PRAGMA trusted_schema = OFF")) return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  // The integrity check walks every index against its table: a 16 MiB page cache
  // nearly halves its time on a large office's database, within the restore's memory
  // bound. A refusal here changes nothing but speed.
  (void)conn->exec("PRAGMA cache_size = -16384");
  // The flag is polled during the check, so a stop set before the handler is installed is still
  // noticed. The const_cast only fits SQLite's void* parameter; stop_requested just loads the
  // value.
  if (stop) {
    sqlite3_progress_handler(conn->handle(), kStopLookEvery, stop_requested, const_cast<std::atomic<bool>*>(stop));
  }
  auto integrity = run_integrity_check(*conn);
  // The connection goes on to the caller, whose later statements would otherwise keep polling the
  // flag and could be interrupted by it.
  if (stop) sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
  if (!integrity || *integrity != "ok") return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  return std::move(*conn);
}

Status check_sound_database(Connection& conn) {
  auto version = read_user_version(conn);
  if (!version) return fail(version.error());
  // Newer versions are turned away first, so check_backup_schema asks migrate_schema only for
  // versions up to kSchemaVersion.
  if (*version > kSchemaVersion) return fail(code::kVersionUnsupported, kBackupNewerMessage);
  return check_backup_schema(conn, *version);
}

Status verify_extracted_database(const std::filesystem::path& file) {
  auto conn = open_sound_database(file);
  if (!conn) return fail(conn.error());
  return check_sound_database(*conn);
}

ExtractedDatabaseCheck::ExtractedDatabaseCheck(std::filesystem::path file) : file_(std::move(file)) {
  try {
    // Started in the body, once all members are initialized, because run() uses them at once. If
    // the start throws, `thread_` stays unjoinable, and that is how finish() knows to do the work
    // itself.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() then makes the whole check itself.
  }
}

ExtractedDatabaseCheck::~ExtractedDatabaseCheck() {
  if (!thread_.joinable()) return;
  // Set before the join; otherwise the destructor would wait for the whole integrity check. After
  // finish() the thread is no longer joinable and this point is not reached.
  stop_ = true;
  thread_.join();
}

// An exception leaving a thread's function would end the process, so it is stored instead. When
// run() ends, either `opened_` holds a result or `failure_` is set, and finish() relies on that.
void ExtractedDatabaseCheck::run() {
  try {
    set_thread_name("restore-db-check");
    opened_.emplace(open_sound_database(file_, &stop_));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

Status ExtractedDatabaseCheck::finish() {
  // A second call would also land here, the thread being joined already, and would repeat the
  // whole check.
  if (!thread_.joinable()) return verify_extracted_database(file_);
  thread_.join();
  // What the check would have thrown on the caller's thread, thrown at the same step.
  if (failure_) std::rethrow_exception(failure_);
  if (!*opened_) return fail(opened_->error());
  return check_sound_database(**opened_);
}

Status check_backup_schema(Connection& conn, std::int64_t version) {
  // SQLite reports user version 0 for a database that never set one, so such a file is refused
  // here before anything is built.
  if (version < 1) return fail(code::kBackupCorrupt, kBackupSchemaMessage);
  auto fresh = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  if (!fresh) return fail(map_storage_error(fresh.error()));
  // The reference is made by running the migrations, not kept as a list: a backup of version 3 is
  // compared with an empty database migrated to exactly 3.
  if (auto st = migrate_schema(*fresh, version); !st) return fail(st.error());
  auto expected = read_schema_objects(*fresh);
  if (!expected) return fail(expected.error());
  auto actual = read_schema_objects(conn);
  // An unreadable schema here is the backup's fault and answers as corrupt, unlike the same
  // failure on `fresh` above.
  if (!actual) return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  if (*actual == *expected) return {};
  std::vector<SchemaRow> extra;
  std::vector<SchemaRow> missing;
  // set_difference needs both ranges sorted alike, which the sets' ordering by SchemaRow's members
  // provides. An object whose `sql` text alone differs shows up on both sides, as 1 extra and 1
  // missing.
  std::set_difference(actual->begin(), actual->end(), expected->begin(), expected->end(), std::back_inserter(extra));
  std::set_difference(expected->begin(), expected->end(), actual->begin(), actual->end(), std::back_inserter(missing));
  write_log(LogLevel::kWarn, fmt::format("restore refused: schema differs from version {} ({} extra, {} missing objects)",
                                         version, extra.size(), missing.size()));
  return fail(code::kBackupCorrupt, kBackupSchemaMessage);
}

Result<SchemaSet> read_schema_objects(Connection& conn) {
  auto stmt = conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SchemaSet rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return rows;
    auto type = stmt->column_text(0);
    if (!type) return fail(map_storage_error(type.error()));
    auto name = stmt->column_text(1);
    if (!name) return fail(map_storage_error(name.error()));
    auto table = stmt->column_text(2);
    if (!table) return fail(map_storage_error(table.error()));
    // Read as optional because the column is NULL for automatic indexes; those rows still take
    // part in the comparison.
    auto sql = stmt->column_optional_text(3);
    if (!sql) return fail(map_storage_error(sql.error()));
    rows.insert(SchemaRow{std::move(*type), std::move(*name), std::move(*table), std::move(*sql)});
  }
}

SqlResult<std::string> run_integrity_check(Connection& conn, bool quick) {
  const std::string_view pragma = quick ? "PRAGMA quick_check" : "PRAGMA integrity_check";
  auto stmt = conn.prepare(pragma);
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return tl::unexpected(row.error());
  // Code 0 marks a failure that has no SQLite error behind it. When problems are found SQLite may
  // answer many rows; the first is enough, as a sound database gives the single row "ok".
  if (!*row) return sql_fail(0, fmt::format("{} answered no row", pragma));
  return stmt->column_text(0);
}

Result<bool> table_exists(Connection& conn, std::string_view name) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  // The name is bound and compared byte for byte, so its case must match the stored one.
  if (auto st = stmt->bind_text(1, name); !st) return fail(map_storage_error(st.error()));
  auto row = stmt->step();
  if (!row) return fail(map_storage_error(row.error()));
  return *row;
}

Status sql_result_to_app(const SqlStatus& closed) {
  if (!closed) return fail(map_storage_error(closed.error()));
  return {};
}

Status close_connection(Connection& conn) {
  // Assigning an empty Connection releases the old handle now, not at the end of the caller's
  // scope, and leaves `conn` fit to be destroyed later.
  conn = Connection();
  return sql_result_to_app(SqlStatus{});
}

}  // namespace quarn
