#include "backup/restore_swap.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup/backup_create.h"
#include "backup/backup_listing.h"
#include "backup/backups_upkeep.h"
#include "backup/restore_carry_over.h"
#include "backup/restore_journal.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "meta.h"
#include "store.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kSideSuffixes = {"-wal", "-shm"};

tl::unexpected<CoreError> io_fail(const FsError& e) { return fail(map_io_error(e)); }

// Everything the swap and its rollback need to know about one restore.
struct SwapState {
  fs::path data;
  fs::path live_db;  // P: the data folder's database file
  fs::path old_dir;
  fs::path work_dir;
  fs::path safety_backup;
  Journal journal;
  // What step 10 did, so the rollback undoes exactly that.
  std::vector<std::string_view> moved_side_files;
  bool live_media_aside = false;
  bool database_placed = false;
  bool restored_media_placed = false;
};

Result<BackupResult> restore_result(const RestorePlan& plan) {
  const Manifest& m = plan.manifest;
  BackupResult result{.file_name = path_text(plan.backup_path.filename()),
                      .path = path_text(plan.backup_path),
                      .created_at = m.created_at,
                      .properties = m.properties,
                      .deals = m.deals,
                      .clients = m.clients,
                      .media_files = 0,
                      .bytes = 0,
                      .missing_media = m.missing_media};
  for (const ManifestFile& file : m.files) {
    if (!file.path.starts_with(kMediaEntryPrefix)) continue;
    const std::string_view id = std::string_view(file.path).substr(kMediaEntryPrefix.size());
    if (std::find(m.missing_media.begin(), m.missing_media.end(), id) == m.missing_media.end()) ++result.media_files;
  }
  auto bytes = platform::file_size(plan.backup_path);
  if (!bytes) return io_fail(bytes.error());
  result.bytes = *bytes;
  return result;
}

// Steps 7 and 8: the carry-over into the restored database, then the journal on a
// disk that already holds the extracted files.
Status carry_over_and_record(Backend& backend, const SwapState& s, const std::vector<MetaPair>& auto_state) {
  const fs::path restored = s.work_dir / kDatabaseFileName;
  if (auto st = carry_over_auto_backup_keys(restored, auto_state); !st) return st;
  if (auto st = carry_over_side_meta(backend.conn, restored); !st) return st;
  if (auto carried = carry_over_receipt_prints(backend.conn, restored); !carried) return fail(carried.error());
  if (auto st = carry_over_rules(backend.conn, restored); !st) return st;
  if (auto st = drop_uploads_without_files(restored, s.work_dir / kMediaFolderName); !st) return st;
  // The extraction wrote its files without flushing them; once the journal names the
  // folders, the next start may rely on what they hold.
  if (auto flushed = platform::flush_file_system(s.data); !flushed) return io_fail(flushed.error());
  return write_restore_journal(s.data, s.journal);
}

// Step 10, each move recorded as it happens. What the old folder holds is on the disk
// before the restored database replaces the live one, and each placement is on the
// disk before the next: a power cut then leaves a state that the recovery at the next
// start reads right.
Status move_data(SwapState& s) {
  for (std::string_view suffix : kSideSuffixes) {
    const fs::path side = with_suffix(s.live_db, suffix);
    if (!platform::path_exists(side)) continue;
    // SQLite may not have forced its log to the disk; a rollback puts it back.
    if (auto flushed = flush_existing_file(side); !flushed) return io_fail(flushed.error());
    if (auto moved = rename_retrying(side, with_suffix(s.old_dir / kDatabaseFileName, suffix)); !moved)
      return io_fail(moved.error());
    s.moved_side_files.push_back(suffix);
  }
  if (auto copied = copy_database_file(s.live_db, s.old_dir); !copied) return io_fail(copied.error());
  // The copy and the moved side files named on the disk: the copy is what a rollback
  // puts back once the restored database has replaced the live one.
  if (auto flushed = platform::flush_folder(s.old_dir); !flushed) return io_fail(flushed.error());
  if (auto moved = rename_with_retries(s.data / kMediaFolderName, s.old_dir / kMediaFolderName); !moved)
    return io_fail(moved.error());
  s.live_media_aside = true;
  if (auto flushed = flush_rename_folders(s.data / kMediaFolderName, s.old_dir / kMediaFolderName); !flushed)
    return io_fail(flushed.error());
  if (auto placed = rename_retrying(s.work_dir / kDatabaseFileName, s.live_db); !placed) return io_fail(placed.error());
  s.database_placed = true;
  if (auto flushed = flush_rename_folders(s.work_dir / kDatabaseFileName, s.live_db); !flushed)
    return io_fail(flushed.error());
  if (auto placed = rename_with_retries(s.work_dir / kMediaFolderName, s.data / kMediaFolderName); !placed)
    return io_fail(placed.error());
  s.restored_media_placed = true;
  if (auto flushed = flush_rename_folders(s.work_dir / kMediaFolderName, s.data / kMediaFolderName); !flushed)
    return io_fail(flushed.error());
  return {};
}

void log_rollback_step_failure(std::string_view step, const FsError& error) {
  write_log(LogLevel::kError, fmt::format("restore rollback failed at {}: {}", step, error.kind));
}

// Removes the restore's folders, then its journal, after a refused or rolled-back
// swap, in the order the recovery at the next start expects to meet them: a refused
// swap's from the work folder on, a rolled-back one's (its journal saying so) from
// the old folder on.
void remove_restore_leftovers(const SwapState& s, bool work_first) {
  (void)remove_folder_retrying(work_first ? s.work_dir : s.old_dir);
  (void)remove_folder_retrying(work_first ? s.old_dir : s.work_dir);
  (void)remove_file_retrying(s.data / kRestoreJournalName);
}

// Puts the live data back as far as it can without ever joining one side's pieces to
// the other's: the old side files and media return only once the old database is at
// P. Answers true when everything is back and the store reopened.
bool roll_back_moves(Backend& backend, const SwapState& s) {
  // Detached again so that no connection holds the database while files move back;
  // the placeholder left by a failed attempt holds no file, so the moves still run.
  bool failed = !detach_store(backend);
  bool old_database_at_p = !s.database_placed;
  if (s.database_placed) {
    for (std::string_view suffix : kSideSuffixes) {
      auto removed = remove_file_retrying(with_suffix(s.live_db, suffix));
      if (!removed && !platform::is_not_found(removed.error())) {
        log_rollback_step_failure("remove restored database", removed.error());
        failed = true;
      }
    }
    if (!failed) {
      if (auto back = rename_retrying(s.old_dir / kDatabaseFileName, s.live_db); back) {
        old_database_at_p = true;
      } else {
        log_rollback_step_failure("return database", back.error());
        failed = true;
      }
    }
  }
  if (!old_database_at_p) return false;
  for (std::string_view suffix : s.moved_side_files) {
    if (auto back = rename_retrying(with_suffix(s.old_dir / kDatabaseFileName, suffix), with_suffix(s.live_db, suffix));
        !back) {
      log_rollback_step_failure("return database", back.error());
      failed = true;
    }
  }
  // The returned database on the disk before the media follow it.
  if (s.database_placed || !s.moved_side_files.empty()) {
    if (auto flushed = flush_rename_folders(s.old_dir / kDatabaseFileName, s.live_db); !flushed) {
      log_rollback_step_failure("return database", flushed.error());
      failed = true;
    }
  }
  bool media_free = true;
  if (s.restored_media_placed) {
    if (auto aside = rename_with_retries(s.data / kMediaFolderName, s.work_dir / kRejectedMediaName); !aside) {
      log_rollback_step_failure("set aside restored media", aside.error());
      failed = true;
      media_free = false;
    } else if (auto flushed = flush_rename_folders(s.data / kMediaFolderName, s.work_dir / kRejectedMediaName);
               !flushed) {
      log_rollback_step_failure("set aside restored media", flushed.error());
      failed = true;
    }
  }
  if (s.live_media_aside && media_free) {
    if (auto back = rename_with_retries(s.old_dir / kMediaFolderName, s.data / kMediaFolderName); !back) {
      log_rollback_step_failure("return media", back.error());
      failed = true;
    } else if (auto flushed = flush_rename_folders(s.old_dir / kMediaFolderName, s.data / kMediaFolderName);
               !flushed) {
      log_rollback_step_failure("return media", flushed.error());
      failed = true;
    }
  }
  if (failed) return false;
  if (auto reopened = reopen_store_after_restore(backend); !reopened) {
    write_log(LogLevel::kError,
              fmt::format("restore rollback could not reopen the database: {}", reopened.error().code));
    return false;
  }
  return true;
}

// Swap steps 9 to 11 failed with `error`: the rollback, then the rolled-back or the
// held outcome.
CoreError roll_back(Backend& backend, SwapState& s, CoreError error) {
  write_log(LogLevel::kError, fmt::format("restore failed during the swap: {}; rolling back", error.code));
  // A store that was never detached (step 9 failed) has had nothing moved: the live
  // data is in place and the connection still open on it.
  const bool rolled_back = !backend.store_broken || roll_back_moves(backend, s);
  if (rolled_back) {
    s.journal.settled = RestoreOutcome::kRolledBack;
    if (auto st = write_restore_journal(s.data, s.journal); !st) {
      write_log(LogLevel::kWarn, fmt::format("restore outcome not recorded before clean-up: {}", st.error().code));
    }
    remove_restore_leftovers(s, false);
    return error;
  }
  if (auto marked = write_file_atomically(s.old_dir / kRestoreHeldMarker, "held"); !marked) {
    write_log(LogLevel::kError, fmt::format("restore-old folder not marked as held: {}", marked.error().kind));
  }
  s.journal.hold = true;
  s.journal.settled.reset();
  if (auto st = write_restore_journal(s.data, s.journal); !st) {
    write_log(LogLevel::kError, fmt::format("restore journal not marked as held: {}", st.error().code));
  }
  write_log(LogLevel::kError, "restore rollback failed; folders kept for support");
  return core_error_with_text(
      std::string(code::kRestoreRollbackFailed),
      fmt::format(fmt::runtime(kRestoreRollbackFailedMessage), path_text(s.old_dir), path_text(s.safety_backup)));
}

}  // namespace

Result<RestoreSwap> swap_in_restored_data(Backend& backend, RestorePlan plan) {
  auto result = restore_result(plan);
  if (!result) return fail(result.error());
  SwapState s;
  s.data = backend.data_dir;
  s.live_db = s.data / kDatabaseFileName;
  const fs::path backups = s.data / kBackupsFolderName;
  if (auto made = platform::create_folders(backups); !made) return io_fail(made.error());

  s.safety_backup = backups / ("pre-restore-" + file_name_stamp(backend.clock->now()) + ".quarnbak");
  auto job = prepare_backup(backend, s.safety_backup, true);
  if (!job) return fail(job.error());
  if (auto written = write_backup_archive(std::move(*job)); !written) return fail(written.error());

  auto auto_state = meta_get_many(backend.conn, {kAutoBackupKeys.begin(), kAutoBackupKeys.end()});
  if (!auto_state) return fail(auto_state.error());
  auto uuid = new_uuid_v4();
  if (!uuid) return fail(uuid.error());
  s.old_dir = s.data / (std::string(kRestoreOldPrefix) + *uuid);
  if (auto made = platform::create_folders(s.old_dir); !made) return io_fail(made.error());

  auto work = plan.take_work_dir();
  if (!work) return fail(code::kInternal, kInternalMessage);
  s.work_dir = std::move(*work);
  s.journal = Journal{.old = path_text(s.old_dir.filename()),
                      .work = path_text(s.work_dir.filename()),
                      .hold = false,
                      .settled = std::nullopt};
  if (auto recorded = carry_over_and_record(backend, s, *auto_state); !recorded) {
    remove_restore_leftovers(s, true);
    return fail(recorded.error());
  }

  Status swapped = detach_store(backend);
  if (swapped) swapped = move_data(s);
  if (swapped) swapped = reopen_store_after_restore(backend);
  if (!swapped) return fail(roll_back(backend, s, std::move(swapped.error())));

  write_log(LogLevel::kInfo, fmt::format("restore done: {} properties, {} media, {} missing", result->properties,
                                         result->media_files, result->missing_media.size()));
  return RestoreSwap{
      .result = std::move(*result),
      .finish = RestoreFinish{
          .data_folder = s.data, .old_dir = s.old_dir, .work_dir = s.work_dir, .backups_folder = backups}};
}

void finish_restore(const RestoreFinish& finish) {
  const Journal settled{.old = path_text(finish.old_dir.filename()),
                        .work = path_text(finish.work_dir.filename()),
                        .hold = false,
                        .settled = RestoreOutcome::kCompleted};
  if (auto st = write_restore_journal(finish.data_folder, settled); !st) {
    write_log(LogLevel::kWarn, fmt::format("restore outcome not recorded before clean-up: {}", st.error().code));
  }
  if (auto marked = write_file_atomically(finish.old_dir / kRestoreFinishedMarker, "finished"); !marked) {
    write_log(LogLevel::kWarn, fmt::format("restore-old folder not marked as finished: {}", marked.error().kind));
  }
  (void)remove_folder_retrying(finish.work_dir);
  (void)remove_file_retrying(finish.data_folder / kRestoreJournalName);
  prune_pre_restore_backups(finish.backups_folder);
  clean_media_store(finish.backups_folder);
}

Status detach_store(Backend& backend) {
  auto placeholder = Connection::open(":memory:", store_open_flags());
  if (!placeholder) return fail(map_storage_error(placeholder.error()));
  if (auto st = apply_connection_pragmas(*placeholder); !st) return st;
  if (auto st = migrate_schema(*placeholder, kSchemaVersion); !st) return st;
  // Its reader of the file that is about to be swapped ends first.
  backend.caches.prepared_lists.reset();
  if (auto closed = backend.conn.close(); !closed) return fail(map_storage_error(closed.error()));
  backend.conn = std::move(*placeholder);
  backend.store_broken = true;
  return {};
}

Status reopen_store_after_restore(Backend& backend) {
  auto conn = open_store(backend.data_dir / kDatabaseFileName);
  if (!conn) return fail(conn.error());
  (void)backend.conn.close();
  backend.conn = std::move(*conn);
  backend.store_broken = false;
  backend.caches = PageCaches{};
  return {};
}

void drop_restore_plan(RestorePlan plan) { RestorePlan dropped = std::move(plan); }

}  // namespace quarn
