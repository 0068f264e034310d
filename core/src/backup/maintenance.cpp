#include "backup/maintenance.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/auto_rotation.h"
#include "backup/backup_create.h"
#include "backup/backup_listing.h"
#include "backup/backup_lock.h"
#include "dates.h"
#include "dispatch.h"
#include "json.h"
#include "logging.h"
#include "meta.h"
#include "platform/platform.h"
#include "sqlite.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kStampWriteSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The engine's busy timeout sleeps inside the engine; this one waits through the
// platform layer in steps like the engine's, so that tests record the waits of a
// busy database instead of sitting through them.
int busy_wait(void*, int count) {
  constexpr std::array<int, 12> kDelays = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto step = [&](int n) { return milliseconds(kDelays[static_cast<std::size_t>(std::min(n, 11))]); };
  milliseconds slept{0};
  for (int n = 0; n < count; ++n) slept += step(n);
  if (slept >= kWeeklyCheckBusyTimeout) return 0;
  platform::sleep_for(std::min(step(count), kWeeklyCheckBusyTimeout - slept));
  return 1;
}

// True when `stamp` is a moment from `start` back to less than a week before it.
bool checked_recently(const std::string& stamp, std::chrono::system_clock::time_point start) {
  auto moment = parse_rfc3339(stamp);
  if (!moment) return false;
  const auto age = start - *moment;
  return age >= std::chrono::system_clock::duration::zero() && age < kWeeklyCheckInterval;
}

// The first column of the first row of "PRAGMA integrity_check".
SqlResult<std::string> integrity_check_text(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA integrity_check");
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return sql_fail(0, "the integrity check gave no answer");
  return stmt->column_text(0);
}

void check_database(Connection& conn, const fs::path& data_folder, std::chrono::system_clock::time_point start) {
  auto stamp = meta_get_raw(conn, kIntegrityCheckedKey);
  // The engine refused the read: try again next cycle. A value of another kind is
  // no stamp, so the check runs.
  if (!stamp && stamp.error().code != 0) return;
  if (stamp && *stamp && checked_recently(**stamp, start)) return;

  auto answer = integrity_check_text(conn);
  if (!answer) {
    const int primary = answer.error().primary_code();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return;
    write_log(LogLevel::kError, fmt::format("weekly database check could not run: {}", answer.error().message));
    request_database_check(data_folder);
    return;
  }
  if (*answer != "ok") {
    write_log(LogLevel::kError, "weekly database check: the database is damaged; the next start offers the repair");
    request_database_check(data_folder);
    return;
  }
  // A stamp that cannot be written only means the check runs again next cycle.
  if (auto stmt = conn.prepare(kStampWriteSql)) {
    (void)stmt->bind_texts({kIntegrityCheckedKey, rfc3339_seconds(start)}).and_then([&] { return stmt->run(); });
  }
  write_log(LogLevel::kInfo, "weekly database check: the database is whole");
}

// True unless an automatic backup was last written less than a day before `now`;
// times that do not parse or lie after `now` do not count.
bool auto_backup_due(const BackupFileList& listing, std::chrono::system_clock::time_point now) {
  std::optional<std::chrono::sys_time<milliseconds>> latest;
  for (const BackupFileEntry& entry : listing.entries) {
    if (!is_auto_backup_name(entry.file_name)) continue;
    auto moment = parse_rfc3339(entry.modified);
    if (!moment || *moment > now) continue;
    if (!latest || *moment > *latest) latest = moment;
  }
  return !latest || now - *latest >= kAutoBackupInterval;
}

// Under the Backend lock: the snapshot of a due automatic backup, none when none is
// due, or the failure that ends the attempt.
Result<std::optional<BackupJob>> prepare_auto_backup(Backend& backend) {
  const fs::path folder = backend.data_dir / kBackupsFolderName;
  if (auto made = platform::create_folders(folder); !made) return fail(map_io_error(made.error()));
  auto listing = list_backup_files(folder);
  if (!listing) return fail(listing.error());
  if (!auto_backup_due(*listing, backend.clock->now())) return std::nullopt;
  const std::string name =
      fmt::format("{}{}.{}", kAutoBackupPrefix, baghdad_file_stamp(backend.clock->now()), kArchiveExtension);
  auto job = prepare_backup(backend, folder / name, true);
  if (!job) return fail(job.error());
  return std::optional<BackupJob>(std::move(*job));
}

// The text stored under "backup.auto_error": members in their declared order, which
// is also their byte order.
std::string auto_backup_error_text(const CoreError& error, std::string_view at) {
  return value_to_text(nlohmann::json{{"at", at}, {"code", error.code}, {"message", error.message}});
}

}  // namespace

void run_maintenance_loop(const fs::path& data_folder, std::shared_ptr<SharedBackend> shared,
                          std::shared_ptr<const Clock> system_clock, std::chrono::seconds first_wait) {
  platform::sleep_for(first_wait);
  for (;;) {
    const auto start = system_clock->now();
    (void)run_catching_panic([&] {
      run_weekly_check(data_folder, start);
      run_daily_backup(*shared);
    });
    // Counted from the end of the cycle, so the cycles drift by their own length.
    platform::sleep_for(kMaintenanceCyclePause);
  }
}

void start_maintenance_thread(fs::path data_folder, std::shared_ptr<SharedBackend> shared,
                              std::chrono::seconds first_wait) {
  try {
    std::thread([data_folder = std::move(data_folder), shared = std::move(shared), first_wait] {
      (void)run_catching_panic([&] {
        run_maintenance_loop(data_folder, shared, std::make_shared<SystemClock>(), first_wait);
      });
    }).detach();
  } catch (const std::system_error& e) {
    write_log(LogLevel::kError, fmt::format("the maintenance thread could not start: {}", e.what()));
  }
}

void run_weekly_check(const fs::path& data_folder, std::chrono::system_clock::time_point start) {
  // A restore renames the database files under the backup lock; an open connection
  // would follow them into the moved folder and could write there.
  BackupLockGuard backup_lock = lock_backup_operations();
  auto conn = Connection::open(data_folder / kDatabaseFileName, SQLITE_OPEN_READWRITE);
  if (!conn) return;
  sqlite3_busy_handler(conn->handle(), busy_wait, nullptr);
  check_database(*conn, data_folder, start);
  // Every statement is finalized by now; a refused close still closes in the destructor.
  (void)conn->close();
}

void run_daily_backup(SharedBackend& shared) {
  BackupLockGuard backup_lock = lock_backup_operations();
  std::optional<BackupJob> job;
  std::optional<CoreError> failure;
  fs::path backups_folder;
  {
    SharedBackend::Guard backend = shared.lock();
    backups_folder = backend->data_dir / kBackupsFolderName;
    auto prepared = prepare_auto_backup(*backend);
    if (!prepared) {
      failure = std::move(prepared.error());
    } else if (!*prepared) {
      return;  // not due: the Backend lock goes first, then the backup lock
    } else {
      job = std::move(**prepared);
    }
  }
  Result<BackupResult> outcome = failure ? Result<BackupResult>(tl::unexpected(*failure))
                                         : write_backup_archive(std::move(*job));
  if (outcome) {
    rotate_auto_backups(backups_folder, fs::path(outcome->path));
  } else {
    write_log(LogLevel::kWarn, fmt::format("automatic backup failed: {}", outcome.error().code));
  }
  SharedBackend::Guard backend = shared.lock();
  record_auto_backup_result(*backend, outcome);
}

void record_auto_backup_result(Backend& backend, const Result<BackupResult>& outcome) {
  const std::string now = rfc3339_seconds(backend.clock->now());
  Status recorded = [&]() -> Status {
    // A store marked broken may have no open database behind its connection.
    if (backend.store_broken) return fail(code::kStorageError, kStoreBrokenMessage);
    Connection& conn = backend.conn;
    if (!outcome) return meta_set(conn, kAutoErrorKey, auto_backup_error_text(outcome.error(), now));
    if (auto st = meta_set(conn, kAutoOkKey, now); !st) return st;
    if (auto st = meta_delete(conn, kAutoErrorKey); !st) return st;
    if (!outcome->missing_media.empty())
      return meta_set(conn, kAutoMissingKey, std::to_string(outcome->missing_media.size()));
    return meta_delete(conn, kAutoMissingKey);
  }();
  if (!recorded) {
    write_log(LogLevel::kWarn,
              fmt::format("could not record the automatic backup result: {}", recorded.error().code));
  }
}

}  // namespace quarn
