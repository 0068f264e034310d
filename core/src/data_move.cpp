/*
 * Moves the entries of the Roaming data folder into Local by renaming them one at a time, and
 * reports which folder holds the data afterwards. Name clashes are settled before the first
 * rename; any clash that cannot be settled leaves the data in Roaming. The database is renamed
 * last, so its presence in Local marks a finished move. A failed rename is undone in reverse; if
 * the undo fails too, the move is pushed forward instead, keeping the database and its companion
 * files together where possible. The locked entry point holds the folder locks around all of this.
 */
#include "data_move.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "backend.h"
#include "backup/backup_listing.h"
#include "files.h"
#include "logging.h"
#include "platform/fs.h"
#include "text.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

DataMoveOutcome outcome(fs::path folder, DataMoveVariant variant, std::string message = {}) {
  return DataMoveOutcome{std::move(folder), variant, 0, std::move(message)};
}

DataMoveOutcome moved_into(fs::path local, std::uint64_t count) {
  return DataMoveOutcome{std::move(local), DataMoveVariant::kMoved, count, {}};
}

// Follows links, so a link that ends at a folder counts as one; a path that cannot be examined
// does not.
bool leads_to_folder(const fs::path& path) {
  auto info = platform::followed_path_info(path);
  return info && info->kind == platform::PathKind::kFolder;
}

// A log folder that can be merged file by file: it can be listed and holds neither
// folders nor links, so nothing inside it is left behind or followed.
bool holds_plain_entries_only(const fs::path& folder) {
  // A folder that cannot be listed answers false, which makes a clash over "logs" keep the data in
  // Roaming.
  auto entries = platform::list_folder(folder);
  if (!entries) return false;
  return std::none_of(entries->begin(), entries->end(), [](const platform::FolderEntry& e) {
    return e.kind == platform::PathKind::kFolder || e.kind == platform::PathKind::kLink;
  });
}

// The rank is the move order: 0 for ordinary entries, 1 for names that extend the database's name,
// 2 for the database itself. A name that is not valid UTF-8 ranks 0 even when it starts like the
// database.
int move_rank(std::string_view name) {
  if (name == kDatabaseFileName) return 2;
  if (name.starts_with(kDatabaseFileName) && is_valid_utf8(name)) return 1;
  return 0;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> list_folder_names(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  if (!entries) return tl::unexpected(fmt::format("unreadable: {}", entries.error().kind));
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (platform::FolderEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::vector<std::string> drop_listed_names(const std::vector<std::string>& names,
                                           const std::vector<std::string>& listed) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) kept.push_back(name);
  }
  return kept;
}

// A folder that cannot be listed counts as not empty, so it is not treated as one that may give
// way.
bool is_empty_folder(const fs::path& path) {
  if (!leads_to_folder(path)) return false;
  auto entries = platform::list_folder(path);
  return entries && entries->empty();
}

// `long_retry` matters only for entries that are not folders; folders take their own retrying
// rename either way.
FsStatus rename_entry(const fs::path& from, const fs::path& to, bool long_retry) {
  auto info = platform::path_info(from);
  if (info && info->kind == platform::PathKind::kFolder) return rename_with_retries(from, to);
  return rename_retrying(from, to, long_retry ? kRenameAttemptLimit : kFileRetryAttempts);
}

// The two folders' entries on the disk after entries moved between them, before the
// data is opened from either; failures are dropped (the entries are where they are).
void flush_moved_entries(const fs::path& roaming, const fs::path& local) {
  (void)platform::flush_folder(local);
  (void)platform::flush_folder(roaming);
}

// Goes on past a failure so that as much as possible returns, and answers how many entries stayed
// in Local. The caller takes 0 as a complete undo.
std::size_t move_entries_back(const std::vector<std::string>& moved, const fs::path& local, const fs::path& roaming) {
  std::size_t failures = 0;
  for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
    if (!rename_entry(local / *name, roaming / *name, false)) ++failures;
  }
  return failures;
}

FsStatus merge_roaming_logs(const fs::path& roaming_logs, const fs::path& local_logs) {
  auto entries = platform::list_folder(roaming_logs);
  if (!entries) return fs_fail(entries.error());
  for (const platform::FolderEntry& entry : *entries) {
    const std::string name = path_text(entry.name);
    fs::path target = local_logs / ("roaming-" + name);
    // With "roaming-a.log" taken, the next tries are "roaming-2-a.log", then "roaming-3-a.log", so
    // no log already in Local is overwritten.
    for (int n = 2; platform::path_exists(target); ++n) target = local_logs / fmt::format("roaming-{}-{}", n, name);
    // Stops at the first failure: logs renamed so far stay in Local, the rest stay in Roaming.
    if (auto renamed = rename_retrying(roaming_logs / entry.name, target); !renamed) return renamed;
  }
  return platform::remove_empty_folder(roaming_logs);
}

// Runs when a rename failed and its undo failed as well, so entries lie on both sides. It tries
// the whole move again with long retries. If something still fails, it brings the database files
// together on one side and names that side as the data folder.
DataMoveOutcome finish_data_move(const fs::path& roaming, const fs::path& local,
                                 const std::vector<std::string>& move_list, const std::vector<std::string>& set_aside,
                                 std::string_view first_failure) {
  std::optional<std::string> failure;
  auto walk = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      // Entries already in Local, or no longer in Roaming, need no step, which lets the walk start
      // from any half-moved state.
      if (platform::path_exists(local / name) || !platform::path_exists(roaming / name)) continue;
      // After a failure the database stays whole on one side rather than follow.
      if (failure && is_database_file_name(name)) continue;
      // Only the first failure is kept for the message; ordinary entries after it are still moved.
      if (auto renamed = rename_entry(roaming / name, local / name, true); !renamed && !failure) {
        failure = describe_entry_error(name, renamed.error());
      }
    }
  };
  // The set-aside names are included because the partial undo may have carried their Local entries
  // over to Roaming.
  walk(set_aside);
  walk(move_list);
  flush_moved_entries(roaming, local);
  if (!failure) {
    (void)platform::remove_empty_folder(roaming);
    return moved_into(local, move_list.size());
  }
  std::string message = fmt::format("{}; then {}", first_failure, *failure);
  // Where the database lies decides which folder is answered.
  if (platform::path_exists(local / kDatabaseFileName)) return outcome(local, DataMoveVariant::kHalfDone, message);
  // The database is still in Roaming, so companion files that reached Local must go back to it.
  // Say D-wal moved and D then failed: D-wal is renamed back. If that fails too, the answer is
  // kDatabaseApart.
  bool apart = false;
  for (const std::string& name : move_list) {
    if (!is_database_file_name(name) || !platform::path_exists(local / name) || platform::path_exists(roaming / name))
      continue;
    if (!rename_entry(local / name, roaming / name, true)) apart = true;
  }
  flush_moved_entries(roaming, local);
  return outcome(roaming, apart ? DataMoveVariant::kDatabaseApart : DataMoveVariant::kHalfDone, std::move(message));
}

DataMoveOutcome move_data_from_roaming(const fs::path& roaming, const fs::path& local) {
  // A trailing separator on both, so that "x" and "x/." are one folder.
  if ((roaming / "").lexically_normal() == (local / "").lexically_normal() || !leads_to_folder(roaming)) {
    return outcome(local, DataMoveVariant::kUntouched);
  }
  auto names = list_folder_names(roaming);
  if (!names) return outcome(roaming, DataMoveVariant::kKeptRoaming, names.error());
  // The lock file stays out of the move: it is no data, and Local has one of its own when the
  // locks are held, which would otherwise count as a clash.
  std::erase(*names, std::string(kDataLockFileName));
  if (names->empty()) {
    (void)platform::remove_empty_folder(roaming);
    return outcome(local, DataMoveVariant::kUntouched);
  }
  // The database moves last, so one already in Local is not the trace of an interrupted move;
  // Local is used and Roaming's entries are left alone.
  if (platform::path_exists(local / kDatabaseFileName)) return outcome(local, DataMoveVariant::kBothPresent);

  // Names in both folders: an empty folder on either side gives way; "logs" of plain
  // files merges; anything else keeps the data where it is.
  std::vector<std::string> set_aside;
  std::vector<std::string> clear_first;
  bool merge_logs = false;
  for (const std::string& name : *names) {
    if (!platform::path_exists(local / name)) continue;
    if (is_empty_folder(roaming / name)) {
      // The empty Roaming folder will be removed and Local's entry of that name stays.
      set_aside.push_back(name);
    } else if (is_empty_folder(local / name)) {
      // The empty Local folder must go before the rename, to free the name for Roaming's entry.
      clear_first.push_back(name);
    } else if (name == kLogFolderName && leads_to_folder(local / name) && holds_plain_entries_only(roaming / name)) {
      set_aside.push_back(name);
      merge_logs = true;
    } else {
      return outcome(roaming, DataMoveVariant::kKeptRoaming, fmt::format("{} exists in both", path_text(name)));
    }
  }
  // Starts only after every name has passed the clash check, so a refused clash changes nothing in
  // either folder.
  if (merge_logs) {
    if (auto merged = merge_roaming_logs(roaming / kLogFolderName, local / kLogFolderName); !merged) {
      return outcome(roaming, DataMoveVariant::kKeptRoaming,
                     fmt::format("{} exists in both ({})", kLogFolderName, merged.error().kind));
    }
  }
  // The merge already removed the Roaming "logs".
  auto clear = [&](const std::vector<std::string>& list, const fs::path& folder,
                   bool skip_logs) -> std::optional<std::string> {
    for (const std::string& name : list) {
      if (skip_logs && name == kLogFolderName) continue;
      if (auto removed = platform::remove_empty_folder(folder / name); !removed) {
        return fmt::format("{} exists in both ({})", path_text(name), removed.error().kind);
      }
    }
    return std::nullopt;
  };
  if (auto failed = clear(set_aside, roaming, merge_logs)) return outcome(roaming, DataMoveVariant::kKeptRoaming, *failed);
  if (auto failed = clear(clear_first, local, false)) return outcome(roaming, DataMoveVariant::kKeptRoaming, *failed);
  if (auto made = platform::create_folders(local); !made) {
    return outcome(roaming, DataMoveVariant::kKeptRoaming, fmt::format("create local: {}", made.error().kind));
  }

  std::vector<std::string> move_list = drop_listed_names(*names, set_aside);
  // With D as the database, the list D, D-wal, backups becomes backups, D-wal, D. If the process
  // ends midway, the database is still in Roaming and the next run takes up the names left there.
  std::stable_sort(move_list.begin(), move_list.end(),
                   [](const std::string& a, const std::string& b) { return compare_data_entry_names(a, b); });
  // The set-aside names count as moved: their Local entries go back too on an undo.
  std::vector<std::string> moved = set_aside;
  for (const std::string& name : move_list) {
    if (auto renamed = rename_entry(roaming / name, local / name, false); !renamed) {
      std::string text = describe_entry_error(name, renamed.error());
      // If the third of three entries fails, the second goes back first, then the first, then the
      // set-aside names.
      const std::size_t not_back = move_entries_back(moved, local, roaming);
      flush_moved_entries(roaming, local);
      if (not_back == 0) {
        return outcome(roaming, DataMoveVariant::kKeptRoaming, std::move(text));
      }
      // Some entries are stuck in Local, so Roaming is no longer whole and going forward is tried
      // instead.
      return finish_data_move(roaming, local, move_list, set_aside, text);
    }
    moved.push_back(name);
  }
  flush_moved_entries(roaming, local);
  (void)platform::remove_empty_folder(roaming);
  // The count leaves out set-aside names, merged logs among them.
  return moved_into(local, move_list.size());
}

// Takes Local's lock before anything is moved, and refuses without moving when either lock is held
// elsewhere. The result carries the locks, so they outlast the move for as long as the caller
// keeps them.
Result<LockedDataMove> move_data_under_lock(const fs::path& roaming, const fs::path& local) {
  auto local_lock = lock_data_folder(local);
  if (!local_lock) return fail(local_lock.error());
  // Data an earlier run kept in Roaming may be open there now: its holder keeps it.
  std::shared_ptr<const DataLock> roaming_lock;
  // Locking would create a missing folder, so Roaming is locked only where a lock file already
  // exists.
  if (platform::path_exists(roaming / kDataLockFileName)) {
    auto held = lock_data_folder(roaming);
    if (!held) return fail(held.error());
    roaming_lock = std::move(*held);
  }
  DataMoveOutcome moved = move_data_from_roaming(roaming, local);
  if (roaming_lock && moved.data_dir == local) {
    // The data left Roaming: its lock file goes too, and the folder once it is empty.
    (void)platform::remove_file(roaming / kDataLockFileName);
    (void)platform::remove_empty_folder(roaming);
    roaming_lock.reset();
  }
  return LockedDataMove{std::move(*local_lock), std::move(roaming_lock), std::move(moved)};
}

std::string describe_entry_error(std::string_view name, const FsError& error) {
  // An error with system code 32 ends in "(os Some(32))", one without a code in "(os None)".
  const std::string os = error.win_code ? fmt::format("Some({})", *error.win_code) : std::string("None");
  return fmt::format("{}: {} (os {})", path_text(fs::path(std::string(name))), error.kind, os);
}

bool compare_data_entry_names(std::string_view a, std::string_view b) { return move_rank(a) < move_rank(b); }

// True for the database and for names that extend its name, the group that must stay in one
// folder.
bool is_database_file_name(std::string_view name) { return move_rank(name) > 0; }

}  // namespace quarn
