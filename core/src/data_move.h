// Moving the data folder out of the roaming profile: every entry of the Roaming
// folder is renamed into the Local one (never copied, so no free space is needed),
// the database last; a failed move is undone, and a move that cannot be undone is
// finished forward. The two folders themselves are the only state: every start
// decides again from what it finds. Nothing here writes a log line, since the log
// writer starts only once the folder to use is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data_lock.h"
#include "error.h"
#include "platform/fs.h"

namespace quarn {

enum class DataMoveVariant {
  kUntouched,      // nothing to move (Local)
  kMoved,          // `moved` entries arrived in Local
  kBothPresent,    // Local holds a database; Roaming left untouched (Local)
  kKeptRoaming,    // nothing moved, everything back in Roaming; `message` says why (Roaming)
  kHalfDone,       // entries split between the folders; the next start goes on (either)
  kDatabaseApart,  // the database's files are split between the folders (Roaming)
};

// Which folder to use for this run and what became of the move.
struct DataMoveOutcome {
  std::filesystem::path data_dir;
  DataMoveVariant variant = DataMoveVariant::kUntouched;
  std::uint64_t moved = 0;  // for kMoved
  std::string message;      // for kKeptRoaming, kHalfDone and kDatabaseApart

  bool operator==(const DataMoveOutcome&) const = default;
};

// Moves what `roaming` holds into `local` and answers the folder to use; a lock file
// (kDataLockFileName) in Roaming is no data and stays there. Never fails: every
// problem becomes an outcome. Untouched when the two paths are the same or
// Roaming is no folder (an empty Roaming folder is removed first); BothPresent when
// Local holds "quarn.sqlite". A name in both folders is fine only when one of them is
// an empty folder (it is removed first) or it is "logs" holding plain files only
// (merged under "roaming-" names); any other one keeps Roaming. The entries move with
// rename_entry, the database's files last and "quarn.sqlite" at the very end; the
// first failed rename puts every moved entry back (KeptRoaming with its
// describe_entry_error text) or, when that undo fails too, finish_data_move decides.
DataMoveOutcome move_data_from_roaming(const std::filesystem::path& roaming, const std::filesystem::path& local);

// The move with the data-folder locks held: Local's is taken first
// (lock_data_folder), so that no other process of the program works in Local while
// entries arrive there, then Roaming's when Roaming has a lock file (data an earlier
// run kept there). The caller keeps them for opening the data. When the outcome's
// folder is Local, Roaming's lock file is removed, then the Roaming folder if that
// left it empty, and no Roaming lock is answered. A refused lock answers its error
// (DATA_IN_USE while another process holds either folder) with nothing moved and no
// entry of either folder changed (Local at most made, with its lock file).
struct LockedDataMove {
  std::shared_ptr<const DataLock> local_lock;
  std::shared_ptr<const DataLock> roaming_lock;  // for a move that kept the data in Roaming
  DataMoveOutcome moved;
};
Result<LockedDataMove> move_data_under_lock(const std::filesystem::path& roaming, const std::filesystem::path& local);

// The names of `folder`'s entries in listing order, or "unreadable: {kind}" when it
// cannot be listed. (This system reads a folder's listing as a whole, so one entry
// that cannot be read fails the listing too.)
tl::expected<std::vector<std::string>, std::string> list_folder_names(const std::filesystem::path& folder);

// The names not in `listed` (compared as bytes), in their order.
std::vector<std::string> drop_listed_names(const std::vector<std::string>& names,
                                           const std::vector<std::string>& listed);

// True when `path` leads (links followed) to a folder whose listing has no entry; a
// folder that cannot be listed, or anything else, is not empty.
bool is_empty_folder(const std::filesystem::path& path);

// Renames one entry without replacing a folder: a folder with rename_with_retries
// (about 30 s of retries); anything else with rename_retrying, with `long_retry` for
// kRenameAttemptLimit attempts (30 s) instead of the usual ones. A rename between two
// volumes fails at once (CrossesDevices). Answers the last error.
FsStatus rename_entry(const std::filesystem::path& from, const std::filesystem::path& to, bool long_retry);

// Puts `moved` back from `local` into `roaming`, the last name first, without the long
// retry. Answers how many renames failed; the failures are otherwise ignored.
std::size_t move_entries_back(const std::vector<std::string>& moved, const std::filesystem::path& local,
                              const std::filesystem::path& roaming);

// Moves each entry of `roaming_logs` into `local_logs` under the first free name of
// "roaming-{name}", "roaming-2-{name}", "roaming-3-{name}", ... (entry names as text),
// then removes the empty `roaming_logs`. Answers the listing's error, the first failed
// rename (the merge stops there) or the folder removal's error.
FsStatus merge_roaming_logs(const std::filesystem::path& roaming_logs, const std::filesystem::path& local_logs);

// Goes on forward after an undo that left entries in Local: every name of
// `set_aside`, then of `move_list`, missing from Local and present in Roaming is
// renamed into Local with the long retry, except that after a failure no database file
// is moved. No failure: Moved with the length of `move_list`. A failure: the message is
// "{first_failure}; then {this failure}"; HalfDone on Local when "quarn.sqlite" is
// there; else the database's files that reached Local go back (long retry) and the
// answer is HalfDone on Roaming, or DatabaseApart when one of them cannot.
DataMoveOutcome finish_data_move(const std::filesystem::path& roaming, const std::filesystem::path& local,
                                 const std::vector<std::string>& move_list,
                                 const std::vector<std::string>& set_aside, std::string_view first_failure);

// "{name}: {kind} (os Some({code}))", or "(os None)" for an error without a code; the
// name as text, ill-formed sequences replaced.
std::string describe_entry_error(std::string_view name, const FsError& error);

// The move order, a strict "less than" for a stable sort: everything else first, then
// the database's side files (names beginning with "quarn.sqlite" and longer), then
// "quarn.sqlite" itself. Names compare as bytes.
bool compare_data_entry_names(std::string_view a, std::string_view b);

// True for "quarn.sqlite" and its side files.
bool is_database_file_name(std::string_view name);

}  // namespace quarn
