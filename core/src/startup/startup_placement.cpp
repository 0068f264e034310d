#include "startup/startup_placement.h"

#include <sqlite3.h>

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend.h"
#include "backup/backup_listing.h"
#include "backup/restore_carry_over.h"
#include "dates.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "meta.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSideFileSuffixes[] = {"-wal", "-shm"};
constexpr std::string_view kUndoFailedMessage =
    "تعذر وضع النسخة الاحتياطية مكان البيانات وتعذرت إعادة بعض الملفات إلى مكانها. ملفاتك محفوظة في المجلدين: {} و "
    "{} . لا تحذفهما وراجع الدعم.";

// The damaged database, read only, or none when it cannot be opened. SQLite opens a
// file lazily, so its header and schema are read here: a file that is no database
// counts as one that cannot be opened, and the carry-overs are skipped quietly.
std::optional<Connection> open_replaced(const fs::path& database) {
  auto conn = Connection::open(database, SQLITE_OPEN_READONLY);
  if (!conn || !conn->exec("SELECT count(*) FROM sqlite_master")) return std::nullopt;
  return std::move(*conn);
}

std::vector<MetaPair> read_auto_backup_keys(const fs::path& database) {
  auto conn = open_replaced(database);
  if (!conn) return {};
  auto pairs = meta_get_many_raw(*conn, std::vector<std::string>(kAutoBackupKeys.begin(), kAutoBackupKeys.end()));
  (void)conn->close();
  return pairs ? std::move(*pairs) : std::vector<MetaPair>{};
}

void carry_side_state(const fs::path& database, const fs::path& restored) {
  auto conn = open_replaced(database);
  if (!conn) return;
  if (auto st = carry_over_side_meta(*conn, restored); !st)
    write_log(LogLevel::kWarn, fmt::format("start-up restore: security meta not carried over ({})", st.error().code));
  if (auto st = carry_over_receipt_prints(*conn, restored); !st)
    write_log(LogLevel::kWarn, fmt::format("start-up restore: receipt prints not carried over ({})", st.error().code));
  (void)conn->close();
}

// The moves made so far, in their order, so that a failure can take them back.
struct Placement {
  fs::path data_dir;
  fs::path work_dir;
  std::optional<fs::path> broken;
  std::vector<std::string_view> moved_suffixes;
  std::vector<std::string> moved_media;

  fs::path database() const { return data_dir / kDatabaseFileName; }
  fs::path live_media() const { return data_dir / kMediaFolderName; }
  fs::path work_media() const { return work_dir / kMediaFolderName; }
  fs::path broken_database() const { return *broken / kDatabaseFileName; }
};

// Steps that change the data folder; the restored database's rename is the last.
FsStatus place(Placement& p, std::string_view broken_name) {
  p.broken = p.data_dir / std::string(broken_name);
  // The extraction left the photos unflushed and the carry-over wrote into the
  // restored database: all of it on the disk before any of it is placed.
  if (auto st = platform::flush_file_system(p.work_dir); !st) return st;
  if (auto st = platform::create_folders(*p.broken); !st) return st;
  if (!platform::path_exists(p.live_media()))
    if (auto st = platform::create_folders(p.live_media()); !st) return st;
  if (auto restored = platform::list_folder(p.work_media())) {
    for (const platform::FolderEntry& e : *restored) {
      // A live photo of the same name stays; the restored copy goes with W.
      if (platform::path_exists(p.live_media() / e.name)) continue;
      if (auto st = rename_retrying(p.work_media() / e.name, p.live_media() / e.name); !st) return st;
      p.moved_media.push_back(e.name);
    }
  }
  if (!p.moved_media.empty())
    if (auto st = platform::flush_folder(p.live_media()); !st) return st;
  for (std::string_view suffix : kSideFileSuffixes) {
    const fs::path side = with_suffix(p.database(), suffix);
    if (!platform::path_exists(side)) continue;
    if (auto st = flush_existing_file(side); !st) return st;  // an undo puts it back
    if (auto st = rename_retrying(side, with_suffix(p.broken_database(), suffix)); !st) return st;
    p.moved_suffixes.push_back(suffix);
  }
  if (platform::path_exists(p.database())) {
    if (auto copied = copy_database_file(p.database(), *p.broken); !copied) return fs_fail(copied.error());
    // The copy must be on the disk before the rename below replaces its source: a
    // power cut must not leave an empty copy and no damaged database.
    auto copy = platform::open_file(p.broken_database(), platform::OpenMode::kReadWrite);
    if (!copy) return fs_fail(copy.error());
    if (auto st = copy->flush(); !st) return st;
    if (auto st = copy->close(); !st) return st;
  }
  // The kept files' entries on the disk before the live database is replaced.
  if (auto st = platform::flush_folder(*p.broken); !st) return st;
  if (auto st = platform::flush_folder(p.data_dir); !st) return st;
  if (auto st = rename_retrying(p.work_dir / kDatabaseFileName, p.database()); !st) return st;
  // Placed: a folder that cannot be flushed now does not undo the placement.
  (void)platform::flush_folder(p.data_dir);
  return {};
}

// Takes the moves back in the order made; answers whether every one succeeded.
bool undo(const Placement& p) {
  bool undo_ok = true;
  for (std::string_view suffix : p.moved_suffixes)
    log_startup_undo_failure(
        undo_ok, "side file",
        rename_retrying(with_suffix(p.broken_database(), suffix), with_suffix(p.database(), suffix)));
  for (const std::string& name : p.moved_media)
    log_startup_undo_failure(undo_ok, "photo", rename_retrying(p.live_media() / name, p.work_media() / name));
  if (!p.moved_suffixes.empty())
    log_startup_undo_failure(undo_ok, "side file", flush_rename_folders(p.broken_database(), p.database()));
  if (!p.moved_media.empty()) {
    log_startup_undo_failure(undo_ok, "photo", platform::flush_folder(p.work_media()));
    log_startup_undo_failure(undo_ok, "photo", platform::flush_folder(p.live_media()));
  }
  return undo_ok;
}

}  // namespace

Result<std::string> broken_folder_name(std::chrono::system_clock::time_point now) {
  auto uuid = new_uuid_v4();
  if (!uuid) return fail(uuid.error());
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" → "YYYYMMDD-HHMMSS"
  const std::string t = rfc3339_seconds(now);
  const std::string stamp =
      t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2) + t.substr(17, 2);
  return std::string(kBrokenFolderPrefix) + stamp + "-" + uuid->substr(0, 8);
}

Result<StartupRestoreDone> restore_at_startup(const fs::path& data_dir, RestorePlan plan,
                                              const StartupCandidate& candidate, const Clock& clock) {
  if (!plan.work_dir) return fail(code::kInternal, kInternalMessage);
  Placement p{data_dir, *plan.work_dir, std::nullopt, {}, {}};
  const fs::path restored = p.work_dir / kDatabaseFileName;
  if (auto st = carry_over_auto_backup_keys(restored, read_auto_backup_keys(p.database())); !st)
    return fail(st.error());
  if (auto st = drop_uploads_without_files(restored, p.work_media()); !st) return fail(st.error());
  carry_side_state(p.database(), restored);

  // A failure from here on is answered after the moves made so far are taken back.
  auto not_placed = [&](std::string_view error_code) -> Result<StartupRestoreDone> {
    write_log(LogLevel::kError, fmt::format("start-up restore: the backup could not be put in place: {}", error_code));
    const bool undone = undo(p);
    // W keeps the restored database for the recovery at the next start to remove.
    (void)plan.take_work_dir();
    if (undone) {
      if (p.broken && platform::path_exists(*p.broken)) (void)remove_folder_retrying(*p.broken);
      return fail(code::kRestoreNotPlaced, kRestoreNotPlacedMessage);
    }
    return fail(core_error_with_text(
        code::kRestoreNotPlaced,
        fmt::format(fmt::runtime(kUndoFailedMessage), path_text(*p.broken), path_text(p.work_dir))));
  };
  auto name = broken_folder_name(clock.now());
  if (!name) return not_placed(name.error().code);
  if (auto placed = place(p, *name); !placed) return not_placed(map_io_error(placed.error()).code);
  { RestorePlan done = std::move(plan); }  // removes W with the restored photos L already had
  write_log(LogLevel::kWarn, fmt::format("start-up restore: {} put in place; the previous database is kept aside",
                                         path_text(candidate.path.filename())));
  return StartupRestoreDone{candidate.path, candidate.created_at, *p.broken};
}

void log_startup_undo_failure(bool& undo_ok, std::string_view step, const FsStatus& result) {
  if (result) return;
  write_log(LogLevel::kError, fmt::format("start-up restore undo failed at {}: {}", step, result.error().kind));
  undo_ok = false;
}

}  // namespace quarn
