// The checks a database taken from a backup must pass before it may replace the
// live one: a sound SQLite file, a schema version this build knows, and exactly the
// schema objects that this build's own migrations make for that version. Also the
// two small helpers the carry-over of live state uses on such a database.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "error.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kBackupCorruptMessage =
    "ملف النسخة الاحتياطية تالف أو غير مكتمل. لم يتغير أي شيء في بياناتك.";
inline constexpr std::string_view kBackupSchemaMessage =
    "ملف النسخة الاحتياطية تالف أو غير مدعوم: بنية قاعدة البيانات فيه لا تطابق برنامج QUARN. لم يتغير أي شيء في "
    "بياناتك.";
inline constexpr std::string_view kBackupNewerMessage =
    "النسخة الاحتياطية من إصدار أحدث من البرنامج. حدّث البرنامج أولاً.";

// One row of "sqlite_master"; `sql` is none for the indexes SQLite makes itself.
struct SchemaRow {
  std::string type;
  std::string name;
  std::string tbl_name;
  std::optional<std::string> sql;

  auto operator<=>(const SchemaRow&) const = default;
  bool operator==(const SchemaRow&) const = default;
};

// The schema rows of one database; identical rows count once.
using SchemaSet = std::set<SchemaRow>;

// The extracted database at `file`: opened read-only with "PRAGMA trusted_schema =
// OFF" before anything else, then the integrity check, the user version and the
// schema. A file that does not open, a failing pragma or integrity check (or one
// not answering "ok") gives BACKUP_CORRUPT kBackupCorruptMessage; version 5 or more
// VERSION_UNSUPPORTED kBackupNewerMessage; a read_user_version failure as it comes;
// then check_backup_schema's answer. The file is never written; every connection
// is closed before the answer.
Status verify_extracted_database(const std::filesystem::path& file);

// The first half of verify_extracted_database: `file` opened read-only with
// "PRAGMA trusted_schema = OFF" before anything else, and its integrity check. The
// open connection when the check answers "ok"; otherwise BACKUP_CORRUPT
// kBackupCorruptMessage (also when `stop` turns true while the check runs, which
// interrupts it). Writes no log line and takes no lock, so it may run on a thread
// of its own.
Result<Connection> open_sound_database(const std::filesystem::path& file, const std::atomic<bool>* stop = nullptr);

// The second half: the user version (5 or more VERSION_UNSUPPORTED
// kBackupNewerMessage, a read_user_version failure as it comes), then
// check_backup_schema's answer and its log line.
Status check_sound_database(Connection& conn);

// verify_extracted_database begun as soon as the extracted database is complete, so
// that its costly integrity check runs on a thread of its own beside the extraction
// of the media, while the answer is still taken where the restore's steps take it.
//
// Ordering contract: the thread runs open_sound_database only, which writes no log
// line, takes no lock and touches no file but `file`, through its own read-only
// connection; the live database is never opened. `opened_` and `failure_` are
// written by the thread alone before it ends and read by the owner only after
// join(), which orders the two; `stop_` is the one value both touch while the
// thread runs. The rest of the check, with every log line it may write, runs in
// finish() on the owner's thread, so the log reads as if the whole check had run
// there. Nothing may write the file while the thread runs. The restore still opens
// it to flush it at its own step; on POSIX systems closing that descriptor drops the
// thread's shared lock on the file, which guards nothing here since nothing writes it.
class ExtractedDatabaseCheck {
 public:
  // Starts the first half on a thread; when none can be started, finish() makes
  // the whole check on the caller's thread.
  explicit ExtractedDatabaseCheck(std::filesystem::path file);
  // Stops a check whose answer was not taken (interrupting its integrity check) and
  // joins the thread; its connection is closed.
  ~ExtractedDatabaseCheck();
  ExtractedDatabaseCheck(const ExtractedDatabaseCheck&) = delete;
  ExtractedDatabaseCheck& operator=(const ExtractedDatabaseCheck&) = delete;

  // verify_extracted_database's answer for the file, with the same log lines, once
  // the thread is done; a failure thrown on the thread is thrown again here. Called
  // at most once.
  Status finish();

 private:
  void run();

  std::filesystem::path file_;
  std::atomic<bool> stop_{false};
  std::optional<Result<Connection>> opened_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Compares the schema of `conn` with that of a fresh in-memory database migrated
// to `version` by migrate_schema. A version below 1 gives BACKUP_CORRUPT
// kBackupSchemaMessage at once; an unreadable schema of `conn` BACKUP_CORRUPT
// kBackupCorruptMessage; a different set logs WARN "restore refused: schema differs
// from version {v} ({extra} extra, {missing} missing objects)" and gives BACKUP_CORRUPT
// kBackupSchemaMessage. Failures of the in-memory database answer as they come.
Status check_backup_schema(Connection& conn, std::int64_t version);

// Every row of "SELECT type, name, tbl_name, sql FROM sqlite_master" (tables,
// indexes, triggers, views); failures map_storage_error.
Result<SchemaSet> read_schema_objects(Connection& conn);

// The first column of the first row of "PRAGMA integrity_check" ("PRAGMA
// quick_check" when `quick`); no row is a failure.
SqlResult<std::string> run_integrity_check(Connection& conn, bool quick = false);

// True when the database of `conn` has a table named `name` (the carry-over asks
// for "receipt_prints"); failures map_storage_error.
Result<bool> table_exists(Connection& conn, std::string_view name);

// The outcome of closing a connection as the carry-over answers it: success, or
// map_storage_error of the failure.
Status sql_result_to_app(const SqlStatus& closed);

// Closes `conn` (it is dropped whatever happens) and answers the outcome through
// sql_result_to_app. The connection layer closes with sqlite3_close_v2, which
// finishes a close itself once the last statement is finalized and has no failure
// to report, so this answers success; it stands where a checked close belongs.
Status close_connection(Connection& conn);

}  // namespace quarn
