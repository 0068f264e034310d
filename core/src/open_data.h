// Opening the data at start: from a data folder to a ready Backend. It settles an
// interrupted restore, refuses to make an empty database where the folder shows that
// data existed, saves an old-schema database before upgrading it, opens and checks the
// store, prepares the media folders, stores the initial office code and clears what
// earlier runs left behind. Runs on the main thread before any command can arrive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "backup/restore_recovery.h"
#include "clock.h"
#include "data_lock.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kDataMissingMessage =
    "ملف بيانات QUARN غير موجود في مجلد البيانات، مع أن المجلد فيه نسخ احتياطية أو بيانات محفوظة جانباً. لم "
    "يُنشئ البرنامج ملفاً جديداً فارغاً حتى لا تضيع بياناتك.";

// Stored replies of idempotent writes older than this many seconds are pruned at start.
inline constexpr std::int64_t kOperationResultSeconds = 2592000;

// How the restore recovery is reached; open_data without it calls
// recover_interrupted_restore, tests stand in for an earlier restore with their own.
using RestoreRecovery = std::function<RecoveryResult(const std::filesystem::path&)>;

// Builds the one Backend over `data_dir` (absolute), in this order: takes the data
// folder's lock (lock_data_folder, which creates the folder); settles an interrupted
// restore; refuses a missing database when the folder held
// data; saves a schema 1-3 database before upgrading it; opens the store; checks it
// (the full check while "check-database" is there, else the quick one); makes "media"
// and "staging" and sweeps old staging files; reads or makes the installation id
// ("installation-id"); stores the initial office code when none is stored; clears
// what earlier runs left (clean_up_at_start); logs INFO "data opened: schema {n},
// restore recovery {None|Some(..)}". The Backend starts locked, without grants, not
// broken, with `clock` as its store clock and the recovery's outcome.
// Fails, with nothing left open, with: lock_data_folder's DATA_IN_USE while another
// opener holds the folder (nothing in it read or changed then); the mapped file error
// of the folder, the lock file, the id file or the media folders; STORAGE_ERROR "قاعدة البيانات غير متاحة بعد تعذر
// الاسترجاع…" when an earlier restore could not be settled (nothing else is done
// then, "media" included); DATA_MISSING; STORAGE_ERROR with the disk-full text when
// there is no room for the copy before an upgrade (the file keeps its version);
// open_store's error; the mapped error of a check that cannot run; STORAGE_ERROR with
// the damaged-database text when the check finds damage (after a quick check the
// marker asks the next start for the full one); the office code's storage error.
Result<Backend> open_data(const std::filesystem::path& data_dir, BackendOptions options,
                          std::shared_ptr<const Clock> clock);
Result<Backend> open_data(const std::filesystem::path& data_dir, BackendOptions options,
                          std::shared_ptr<const Clock> clock, const RestoreRecovery& recover);
// The same over the folder of `held`, a lock the caller took before it worked in the
// folder itself (the shell, before the data move); the Backend keeps it.
Result<Backend> open_data(std::shared_ptr<const DataLock> held, BackendOptions options,
                          std::shared_ptr<const Clock> clock);

// True only for a regular file (not a link, not a folder) of 0 bytes; false whenever
// its metadata cannot be read.
bool is_empty_file(const std::filesystem::path& path);

// True as soon as one entry of `folder` (file or folder) has a name, as text with
// ill-formed sequences replaced, that begins with one of `prefixes` (bytes, case
// counts). False for a folder that cannot be listed.
bool folder_has_prefixed_entry(const std::filesystem::path& folder, const std::array<std::string_view, 3>& prefixes);

// The start-up clean-up on a built Backend, in order: remove_pending_deletes,
// drop_abandoned_media (a failure logs WARN "could not remove abandoned media:
// {code}"), sweep_thumbnails, prune_operations (a failure logs WARN "could not prune
// old operation results: {code}"). Never fails.
void clean_up_at_start(Backend& backend);

// Deletes the stored replies whose `at` lies more than kOperationResultSeconds before
// the store clock's time, outside any explicit transaction, and answers how many went;
// map_storage_error of a failure.
Result<std::uint64_t> prune_operations(Backend& backend);

// The recovery outcome as the summary line shows it: "None", or "Some(Completed)",
// "Some(RolledBack)", "Some(Held)".
std::string restore_outcome_label(const std::optional<RestoreOutcome>& outcome);

}  // namespace quarn
