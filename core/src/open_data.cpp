#include "open_data.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "backup/backup_create.h"
#include "backup/backup_listing.h"
#include "backup/restore_db_check.h"
#include "backup/restore_journal.h"
#include "dates.h"
#include "dispatch.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "media_cleanup.h"
#include "office_code.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "store.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWalFileName = "quarn.sqlite-wal";

// The file in the data folder that keeps the installation id between runs.
constexpr std::string_view kInstallationIdFile = "installation-id";
constexpr std::size_t kInstallationIdLength = 32;

bool is_installation_id(std::string_view text) {
  if (text.size() != kInstallationIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the kept id, or makes a new random one and keeps it. An unreadable or malformed
// file is replaced: the id is only a label of this installation.
Result<std::string> load_installation_id(const fs::path& data_dir) {
  const fs::path file = data_dir / kInstallationIdFile;
  if (auto kept = platform::read_file(file); kept && is_installation_id(*kept)) return *kept;

  std::array<unsigned char, kInstallationIdLength / 2> bytes{};
  if (!platform::secure_random_bytes(bytes.data(), bytes.size())) {
    return fail(code::kStorageError, kStorageFailedMessage);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xf]);
  }
  if (auto written = write_file_atomically(file, id); !written) return fail(map_io_error(written.error()));
  return id;
}

bool metadata_readable(const fs::path& path) { return platform::followed_path_info(path).has_value(); }

// An absent database is made empty by open_store; that is only right when nothing in
// the folder shows that data was kept here before.
bool database_absent(const fs::path& data_dir) {
  const fs::path db = data_dir / kDatabaseFileName;
  if (!metadata_readable(db)) return true;
  if (!is_empty_file(db)) return false;
  // A 0-byte file beside a log with pages in it still holds data.
  auto wal = platform::file_size(data_dir / kWalFileName);
  return !wal || *wal == 0;
}

bool folder_held_data(const fs::path& data_dir) {
  return metadata_readable(data_dir / kRestoreJournalName) ||
         folder_has_prefixed_entry(data_dir, {"broken-", "restore-old-", "restore-work-"}) ||
         folder_has_prefixed_entry(data_dir / kBackupsFolderName, {"auto-", "pre-restore-", "pre-upgrade-"});
}

// The database check of every start: a damaged file stops the opening before anything
// writes to it.
Status check_database(Connection& conn, const fs::path& data_dir) {
  const fs::path marker = data_dir / kCheckDatabaseMarker;
  const bool full = metadata_readable(marker);
  auto answer = run_integrity_check(conn, !full);
  if (!answer) return fail(map_storage_error(answer.error()));
  if (*answer != "ok") {
    write_log(LogLevel::kError, fmt::format("start-up check ({}): the database is damaged", full ? "full" : "quick"));
    if (!full) request_database_check(data_dir);
    return fail(code::kStorageError, kDatabaseDamagedMessage);
  }
  if (full) {
    write_log(LogLevel::kInfo, "start-up check: the database is whole");
    (void)remove_file_retrying(marker);
  }
  return {};
}

}  // namespace

bool is_empty_file(const fs::path& path) {
  auto info = platform::path_info(path);
  return info && info->kind == platform::PathKind::kFile && info->size == 0;
}

bool folder_has_prefixed_entry(const fs::path& folder, const std::array<std::string_view, 3>& prefixes) {
  auto entries = platform::list_folder(folder);
  if (!entries) return false;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string name = path_text(entry.name);
    for (std::string_view prefix : prefixes) {
      if (name.starts_with(prefix)) return true;
    }
  }
  return false;
}

Result<std::uint64_t> prune_operations(Backend& backend) {
  const std::string cutoff = rfc3339_seconds(backend.clock->now() - std::chrono::seconds(kOperationResultSeconds));
  auto stmt = backend.conn.prepare("DELETE FROM operations WHERE at < ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = stmt->bind_text(1, cutoff); !bound) return fail(map_storage_error(bound.error()));
  if (auto ran = stmt->run(); !ran) return fail(map_storage_error(ran.error()));
  return static_cast<std::uint64_t>(backend.conn.changes());
}

void clean_up_at_start(Backend& backend) {
  remove_pending_deletes(backend);
  // Listed first, so that the drop's pass over the media table also serves the sweep.
  ThumbnailFolders thumbnails = ThumbnailFolders::list(backend.data_dir);
  if (auto dropped = drop_abandoned_media(backend, &thumbnails); !dropped) {
    write_log(LogLevel::kWarn, fmt::format("could not remove abandoned media: {}", dropped.error().code));
  }
  sweep_thumbnails(backend, &thumbnails);
  if (auto pruned = prune_operations(backend); !pruned) {
    write_log(LogLevel::kWarn, fmt::format("could not prune old operation results: {}", pruned.error().code));
  }
}

std::string restore_outcome_label(const std::optional<RestoreOutcome>& outcome) {
  if (!outcome) return "None";
  switch (*outcome) {
    case RestoreOutcome::kCompleted:
      return "Some(Completed)";
    case RestoreOutcome::kRolledBack:
      return "Some(RolledBack)";
    case RestoreOutcome::kHeld:
      return "Some(Held)";
  }
  return "Some(Held)";
}

namespace {

// open_data from step 2 on, the folder's lock held.
Result<Backend> open_locked_data(std::shared_ptr<const DataLock> lock, BackendOptions options,
                                 std::shared_ptr<const Clock> clock, const RestoreRecovery& recover) {
  const fs::path data_dir = lock->folder();
  // 2: whatever an interrupted restore left in the folder.
  const RecoveryResult recovery = recover(data_dir);
  if (recovery.settle_failed) {
    // An empty "media" made now would make the next start settle against the wrong
    // folder and drop the office's photos: touch nothing until the recovery succeeds.
    write_log(LogLevel::kError, "start-up: an earlier restore could not be settled; not opening the data");
    return fail(code::kStorageError, kStoreBrokenMessage);
  }

  // 3: never an empty database where the folder shows that data existed.
  if (database_absent(data_dir) && folder_held_data(data_dir)) {
    write_log(LogLevel::kError, "start-up: the database is missing but the folder held data; not making an empty one");
    return fail(code::kDataMissing, kDataMissingMessage);
  }

  // 4-5: a copy of an old-schema database before it is upgraded.
  const auto moment = clock->now();
  if (metadata_readable(data_dir / kDatabaseFileName)) {
    if (auto saved = save_data_before_upgrade(data_dir, moment); !saved) return fail(saved.error());
  }

  // 6-7: the store, migrated and checked.
  auto conn = open_store(data_dir / kDatabaseFileName);
  if (!conn) return fail(conn.error());
  if (auto checked = check_database(*conn, data_dir); !checked) return fail(checked.error());

  // 8-9: the media folders, and uploads that never finished.
  auto media_root = ensure_media_folders(data_dir);
  if (!media_root) return fail(media_root.error());
  sweep_staging(*media_root, std::chrono::system_clock::now());

  // 10: the Backend.
  auto id = load_installation_id(data_dir);
  if (!id) return fail(id.error());
  Backend backend{
      .data_dir = data_dir,
      .media_root = *media_root,
      .conn = std::move(*conn),
      .clock = clock,
      .options = options,
      .session = Session(clock),
      .caches = {},
      .installation_id = std::move(*id),
      .other_windows_logins = 0,
      .store_broken = false,
      .restore_recovery = recovery.outcome,
      .data_lock = std::move(lock),
  };

  // 11: a new data folder takes the initial office code, so that the office can sign in.
  if (auto code = ensure_office_password(backend.conn); !code) return fail(code.error());

  // 12-14: what earlier runs left behind, then the summary line.
  clean_up_at_start(backend);
  auto version = read_user_version(backend.conn);
  write_log(LogLevel::kInfo, fmt::format("data opened: schema {}, restore recovery {}", version ? *version : -1,
                                         restore_outcome_label(backend.restore_recovery)));
  return backend;
}

}  // namespace

Result<Backend> open_data(const fs::path& data_dir, BackendOptions options, std::shared_ptr<const Clock> clock) {
  return open_data(data_dir, options, std::move(clock), recover_interrupted_restore);
}

Result<Backend> open_data(const fs::path& data_dir, BackendOptions options, std::shared_ptr<const Clock> clock,
                          const RestoreRecovery& recover) {
  // 1: the folder and its lock, before anything in it is read: a second process
  // working beside the first would write into files the first has moved away.
  auto lock = lock_data_folder(data_dir);
  if (!lock) return fail(lock.error());
  return open_locked_data(std::move(*lock), options, std::move(clock), recover);
}

Result<Backend> open_data(std::shared_ptr<const DataLock> held, BackendOptions options,
                          std::shared_ptr<const Clock> clock) {
  return open_locked_data(std::move(held), options, std::move(clock), recover_interrupted_restore);
}

}  // namespace quarn
