// The maintenance thread: once a week the engine's full integrity check of the
// database, once a day an automatic backup into the backups folder with the rotation
// of the older ones, and the outcome recorded in the meta table for backup_status,
// the diagnostics and the restore carry-over. It runs for the life of the process.
//
// Lock order: the backup lock, then the Backend lock; the weekly check holds the
// backup lock only, for as long as its own connection is open.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "backend.h"
#include "backup/manifest.h"
#include "clock.h"
#include "error.h"

namespace quarn {

inline constexpr std::chrono::seconds kMaintenanceFirstWait{20};
inline constexpr std::chrono::seconds kMaintenanceCyclePause{3600};
inline constexpr std::chrono::milliseconds kWeeklyCheckBusyTimeout{10'000};
inline constexpr std::chrono::seconds kWeeklyCheckInterval{604'800};
inline constexpr std::chrono::seconds kAutoBackupInterval{86'400};

inline constexpr std::string_view kIntegrityCheckedKey = "db.integrity_checked_at";
inline constexpr std::string_view kAutoOkKey = "backup.auto_ok";
inline constexpr std::string_view kAutoErrorKey = "backup.auto_error";
inline constexpr std::string_view kAutoMissingKey = "backup.auto_missing";

// The thread's body: sleeps `first_wait` (kMaintenanceFirstWait unless a test build
// says otherwise), then forever takes the cycle's start from `system_clock`, runs
// run_weekly_check and run_daily_backup, and sleeps kMaintenanceCyclePause. A failure
// escaping a cycle is logged as a panic and the next cycle comes as usual. Never returns.
[[noreturn]] void run_maintenance_loop(const std::filesystem::path& data_folder, std::shared_ptr<SharedBackend> shared,
                                       std::shared_ptr<const Clock> system_clock,
                                       std::chrono::seconds first_wait = kMaintenanceFirstWait);

// Starts run_maintenance_loop on the system clock on an unnamed thread of its own,
// detached at once and never joined. When the system refuses the thread it logs ERROR
// "the maintenance thread could not start: {reason}" and the program goes on without it.
void start_maintenance_thread(std::filesystem::path data_folder, std::shared_ptr<SharedBackend> shared,
                              std::chrono::seconds first_wait = kMaintenanceFirstWait);

// The weekly integrity check of "quarn.sqlite" in `data_folder` on a connection of
// its own (never created, none of the store's settings, busy waits of up to 10 s),
// run unless the stamp "db.integrity_checked_at" lies less than a week before
// `start`. "ok" stores `start` as the stamp (a failure to store it is ignored) and
// logs INFO "weekly database check: the database is whole"; damage logs ERROR
// "weekly database check: the database is damaged; the next start offers the repair"
// and asks for the check at the next start; a busy or locked database postpones it
// silently; any other failure logs ERROR "weekly database check could not run: {}"
// and asks for the check. A connection that cannot be opened or a stamp that cannot
// be read skips it silently. Holds the backup lock while the connection is open.
void run_weekly_check(const std::filesystem::path& data_folder, std::chrono::system_clock::time_point start);

// The daily automatic backup: under the backup lock, and the Backend lock for the
// due test and the snapshot, an archive "auto-" + the Baghdad "%Y%m%d-%H%M%S" of the
// store clock + ".quarnbak" in the backups folder (media-store layout), when no
// automatic backup was written a day or more before the store clock's now (future
// ones do not count). After a written one the rotation runs; after every attempt
// the result is recorded. A failure logs WARN "automatic backup failed: {code}".
void run_daily_backup(SharedBackend& shared);

// Under the Backend lock, at the store clock's now: a failure stores
// "backup.auto_error" as the compact {"at","code","message"} and touches nothing
// else; a success stores "backup.auto_ok", deletes "backup.auto_error", and stores
// the number of missing media under "backup.auto_missing" or deletes it. The first
// write that fails ends the recording with WARN "could not record the automatic
// backup result: {code}"; a store marked broken records nothing and says so.
void record_auto_backup_result(Backend& backend, const Result<BackupResult>& outcome);

}  // namespace quarn
