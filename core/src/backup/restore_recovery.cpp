#include "backup/restore_recovery.h"

#include <fmt/format.h>

#include "backup/backup_space.h"
#include "backup/restore_extract.h"
#include "backup/restore_journal.h"
#include "backup/restore_swap.h"
#include "files.h"
#include "logging.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseName = "quarn.sqlite";
constexpr std::string_view kMediaName = "media";
constexpr std::string_view kBackupWorkPrefix = "backup-work-";

// Something, of any kind, is at `path`.
bool is_present(const fs::path& path) { return platform::path_exists(path); }

// A real folder at `path`: a link to a folder does not count.
bool is_folder(const fs::path& path) {
  auto info = platform::path_info(path);
  return info && info->kind == platform::PathKind::kFolder;
}

bool is_file(const fs::path& path) {
  auto info = platform::path_info(path);
  return info && info->kind == platform::PathKind::kFile;
}

// A folder move of the settling, on the disk before the journal is rewritten or a
// folder removed in reliance on it.
FsStatus move_folder(const fs::path& from, const fs::path& to) {
  if (auto moved = rename_with_retries(from, to); !moved) return moved;
  return flush_rename_folders(from, to);
}

// The outcome's name as log lines print it.
std::string_view outcome_name(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::kRolledBack:
      return "RolledBack";
    case RestoreOutcome::kCompleted:
      return "Completed";
    case RestoreOutcome::kHeld:
      return "Held";
  }
  return "Held";
}

void log_held() {
  write_log(LogLevel::kWarn, "an earlier restore could not be rolled back; its folders are kept for support");
}

// The journal of `data_dir` when there is one that can be read and that names two
// restore folders; else none, with the reason logged (a missing journal and bad
// names say nothing).
std::optional<Journal> read_journal(const fs::path& data_dir) {
  auto bytes = platform::read_file(data_dir / kRestoreJournalName);
  if (!bytes) {
    if (!platform::is_not_found(bytes.error())) {
      write_log(LogLevel::kError,
                fmt::format("the restore journal could not be opened: {}; its folders are kept", bytes.error().kind));
    }
    return std::nullopt;
  }
  auto journal = parse_restore_journal(*bytes);
  if (!journal) {
    write_log(LogLevel::kError, "the restore journal cannot be read; its folders are kept for support");
    return std::nullopt;
  }
  if (!is_restore_folder_name(journal->old, kRestoreOldPrefix) ||
      !is_restore_folder_name(journal->work, kRestoreWorkPrefix)) {
    return std::nullopt;
  }
  return std::move(*journal);
}

// How settling from the folders went: an outcome, or none for a state that neither
// the swap nor its rollback leaves, where everything is kept as it is.
using Settled = FsResult<std::optional<RestoreOutcome>>;

Settled settled(RestoreOutcome outcome) { return std::optional<RestoreOutcome>(outcome); }

constexpr std::string_view kSideFileSuffixesBack[] = {"-wal", "-shm"};

// Puts the old folder's copy of the database back at P in place of the restored one,
// whose own side files go first: SQLite must never read one database's log beside
// another's file.
FsStatus return_database(const fs::path& data_dir, const fs::path& old) {
  const fs::path live = data_dir / kDatabaseName;
  for (std::string_view suffix : kSideFileSuffixesBack) {
    fs::path side = live;
    side += suffix;
    if (auto removed = remove_file_retrying(side); !removed && !platform::is_not_found(removed.error())) return removed;
  }
  return rename_retrying(old / kDatabaseName, live);
}

// True when the two files hold the same bytes; false when they differ or either
// cannot be read.
bool same_content(const fs::path& a, const fs::path& b) {
  auto size_a = platform::file_size(a);
  auto size_b = platform::file_size(b);
  if (!size_a || !size_b || *size_a != *size_b) return false;
  auto file_a = platform::open_file(a, platform::OpenMode::kRead);
  auto file_b = platform::open_file(b, platform::OpenMode::kRead);
  if (!file_a || !file_b) return false;
  constexpr std::size_t kPiece = 1024 * 1024;
  std::string piece_a(kPiece, '\0');
  std::string piece_b(kPiece, '\0');
  for (std::uint64_t done = 0; done < *size_a;) {
    auto n = file_a->read(piece_a.data(), kPiece);
    if (!n || *n == 0) return false;
    for (std::size_t got = 0; got < *n;) {
      auto m = file_b->read(piece_b.data() + got, *n - got);
      if (!m || *m == 0) return false;
      got += *m;
    }
    if (piece_a.compare(0, *n, piece_b, 0, *n) != 0) return false;
    done += *n;
  }
  return true;
}

Settled roll_back_media(const fs::path& data_dir, const fs::path& old, const fs::path& old_media) {
  if (auto moved = move_side_files_back(data_dir, old); !moved) return fs_fail(moved.error());
  if (auto moved = move_folder(old_media, data_dir / kMediaName); !moved) return fs_fail(moved.error());
  return settled(RestoreOutcome::kRolledBack);
}

// Puts one side of an unsettled restore in place from what its folders hold.
Settled settle_from_folders(const fs::path& data_dir, const fs::path& old, const fs::path& work) {
  const fs::path live_media = data_dir / kMediaName;
  const fs::path old_media = old / kMediaName;
  const fs::path work_media = work / kMediaName;
  const bool has_live = is_present(live_media);
  const bool has_old_media = is_present(old_media);
  const bool has_work_media = is_present(work_media);

  // The old media were moved aside and the old database is no longer in the old
  // folder: the rollback had returned the database, so only its media and side
  // files are still to go back (the restored media, when placed, make way first).
  if (has_old_media && !is_present(old / kDatabaseName)) {
    if (has_live && has_work_media) return std::optional<RestoreOutcome>{};
    if (has_live) {
      if (auto moved = move_folder(live_media, work / kRejectedMediaName); !moved) return fs_fail(moved.error());
    }
    if (auto moved = move_folder(old_media, live_media); !moved) return fs_fail(moved.error());
    if (auto moved = move_side_files_back(data_dir, old); !moved) return fs_fail(moved.error());
    return settled(RestoreOutcome::kRolledBack);
  }
  if (has_live) {
    if (!has_old_media) {
      if (auto moved = move_side_files_back(data_dir, old); !moved) return fs_fail(moved.error());
      return settled(RestoreOutcome::kRolledBack);
    }
    // Live, old and restored media all at once: no step of a restore leaves that,
    // and rolling back would put old media beside a database nobody can name.
    if (has_work_media) return std::optional<RestoreOutcome>{};
    return settled(RestoreOutcome::kCompleted);
  }
  if (!is_present(work / kDatabaseName) && has_work_media) {
    if (auto moved = move_folder(work_media, live_media); !moved) return fs_fail(moved.error());
    return settled(RestoreOutcome::kCompleted);
  }
  if (has_old_media) {
    // The restored database left the work folder: it is the one at P, and the old
    // side files belong to the copy in the old folder, which goes back first.
    if (!is_present(work / kDatabaseName)) {
      if (auto back = return_database(data_dir, old); !back) return fs_fail(back.error());
    }
    return roll_back_media(data_dir, old, old_media);
  }
  return fs_fail(FsError{std::nullopt, "Other", "no media folder to settle on"});
}

// What the journal path answers, and whether the clean-up follows (not after Held).
struct JournalSettling {
  RecoveryResult result;
  bool clean_up = false;
};

const JournalSettling kHeldAsItIs{{RestoreOutcome::kHeld, false}, false};

JournalSettling settle_journal(const fs::path& data_dir, const Journal& journal) {
  const fs::path old = data_dir / journal.old;
  const fs::path work = data_dir / journal.work;
  // A recorded "held" is never written by a restore; it is kept as a held one would be.
  if (journal.hold || journal.settled == RestoreOutcome::kHeld || is_present(old / kRestoreHeldMarker)) {
    log_held();
    return kHeldAsItIs;
  }
  RestoreOutcome outcome;
  if (journal.settled && is_present(data_dir / kMediaName)) {
    outcome = *journal.settled;
  } else {
    Settled done = settle_from_folders(data_dir, old, work);
    if (!done) {
      write_log(LogLevel::kError, fmt::format("interrupted restore could not be settled: {}", done.error().kind));
      return JournalSettling{{RestoreOutcome::kHeld, true}, false};
    }
    if (!*done) {
      log_held();
      return kHeldAsItIs;
    }
    outcome = **done;
    // Recorded before the folders go, so that a start cut short while removing them
    // still tells the same outcome the next time instead of judging emptied folders.
    if (!journal.settled || *journal.settled != outcome) {
      (void)write_restore_journal(data_dir, Journal{journal.old, journal.work, false, outcome});
    }
  }
  write_log(LogLevel::kWarn, fmt::format("interrupted restore found at start-up: {}", outcome_name(outcome)));
  (void)remove_folder_retrying(work);
  (void)remove_folder_retrying(old);
  (void)remove_file_retrying(data_dir / kRestoreJournalName);
  return JournalSettling{{outcome, false}, true};
}

// The first folder of `prefix` in `data_dir` whose "media" is a folder and, when
// `without_database`, that holds no database.
std::optional<fs::path> first_folder_with_media(const fs::path& data_dir, std::string_view prefix,
                                                bool without_database) {
  for (const fs::path& folder : list_folders_with_prefix(data_dir, prefix)) {
    if (is_folder(folder / kMediaName) && !(without_database && is_present(folder / kDatabaseName))) return folder;
  }
  return std::nullopt;
}

// The no-journal path: with no live media folder, the media of a placed restore or,
// failing that, of a replaced side go back in place. Failures are dropped.
std::optional<RestoreOutcome> settle_without_journal(const fs::path& data_dir) {
  const fs::path live_media = data_dir / kMediaName;
  if (is_present(live_media)) return std::nullopt;
  const std::optional<fs::path> work = first_folder_with_media(data_dir, kRestoreWorkPrefix, true);
  const std::optional<fs::path> old = first_folder_with_media(data_dir, kRestoreOldPrefix, false);
  std::optional<RestoreOutcome> outcome;
  if (work) {
    if (move_folder(*work / kMediaName, live_media)) outcome = RestoreOutcome::kCompleted;
  } else if (old) {
    // Without a journal nothing tells which database is at P: the old side files go
    // back only beside the database they were taken from, the old folder's copy
    // showing it (a copy returned already shows it too). Otherwise nothing moves.
    const fs::path copy = *old / kDatabaseName;
    const bool belongs = !is_present(copy) || same_content(copy, data_dir / kDatabaseName);
    if (belongs && roll_back_media(data_dir, *old, *old / kMediaName)) outcome = RestoreOutcome::kRolledBack;
  }
  if (outcome) {
    write_log(LogLevel::kWarn,
              fmt::format("interrupted restore (no journal) found at start-up: {}", outcome_name(*outcome)));
  }
  return outcome;
}

// Clears what finished restores, interrupted backups and temporary archives left;
// restore folders only while no journal claims them.
void clean_up(const fs::path& data_dir) {
  fs::path part = data_dir / kRestoreJournalName;
  part += ".part";
  (void)remove_file_retrying(part);
  if (!is_present(data_dir / kRestoreJournalName)) {
    for (const fs::path& work : list_folders_with_prefix(data_dir, kRestoreWorkPrefix)) {
      (void)remove_folder_retrying(work);
    }
    for (const fs::path& old : list_folders_with_prefix(data_dir, kRestoreOldPrefix)) {
      if (is_present(old / kRestoreHeldMarker)) {
        write_log(LogLevel::kWarn, "a restore-old folder whose rollback failed is kept for support");
      } else if (!is_present(old / kMediaName) || is_file(old / kRestoreFinishedMarker)) {
        (void)remove_folder_retrying(old);
      } else {
        write_log(LogLevel::kWarn, "a restore-old folder with media is kept (no journal claims it)");
      }
    }
  }
  for (const fs::path& work : list_folders_with_prefix(data_dir, kBackupWorkPrefix)) {
    if (older_than_one_hour(work)) (void)remove_folder_retrying(work);
  }
  clean_partial_backups(data_dir / "backups");
}

}  // namespace

RecoveryResult recover_interrupted_restore(const fs::path& data_dir) {
  RecoveryResult result;
  if (std::optional<Journal> journal = read_journal(data_dir)) {
    JournalSettling settling = settle_journal(data_dir, *journal);
    if (!settling.clean_up) return settling.result;
    result = settling.result;
  } else {
    result.outcome = settle_without_journal(data_dir);
  }
  clean_up(data_dir);
  return result;
}

bool paused_restore_present(const fs::path& data_dir) {
  // A journal claims its folders, whatever they hold.
  if (is_present(data_dir / kRestoreJournalName)) return true;
  // Without one, only what the clean-up keeps: an old folder whose rollback failed,
  // or one still holding media of a restore that never finished.
  for (const fs::path& old : list_folders_with_prefix(data_dir, kRestoreOldPrefix)) {
    if (is_present(old / kRestoreHeldMarker)) return true;
    if (is_present(old / kMediaName) && !is_file(old / kRestoreFinishedMarker)) return true;
  }
  return false;
}

FsStatus move_side_files_back(const fs::path& data_dir, const fs::path& folder) {
  for (std::string_view suffix : kSideFileSuffixesBack) {
    fs::path source = folder / kDatabaseName;
    source += suffix;
    fs::path target = data_dir / kDatabaseName;
    target += suffix;
    if (!is_present(source) || is_present(target)) continue;
    if (auto moved = rename_retrying(source, target); !moved) return moved;
    if (auto flushed = flush_rename_folders(source, target); !flushed) return flushed;
  }
  return {};
}

std::vector<fs::path> list_folders_with_prefix(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> folders;
  auto listing = platform::list_folder(folder);
  if (!listing) return folders;
  // The listing comes sorted by name as bytes, which is the order wanted.
  for (const platform::FolderEntry& entry : *listing) {
    if (entry.name.starts_with(prefix) && entry.kind == platform::PathKind::kFolder) {
      folders.push_back(folder / entry.name);
    }
  }
  return folders;
}

}  // namespace quarn
