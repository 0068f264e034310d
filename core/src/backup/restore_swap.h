// The second and third stages of a restore: the verified extraction put in place of
// the live data (a safety backup of the live data, the installation's own state
// carried over, the journal written, the database file and the media folder swapped
// through a "restore-old-" folder, the store reopened), rolled back step by step when
// a swap step fails, and once it succeeded, settled and tidied without the Backend lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "backend.h"
#include "backup/manifest.h"
#include "backup/restore_extract.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kRestoreFinishedMarker = "restore-finished";
inline constexpr std::string_view kRestoreHeldMarker = "restore-held";
// Where restored media that had to make way for the old ones are set aside, inside the work folder.
inline constexpr std::string_view kRejectedMediaName = "media-rejected";
inline constexpr std::string_view kRestoreRollbackFailedMessage =
    "تعذر إكمال الاسترجاع وتعذرت إعادة بياناتك السابقة تلقائياً. بياناتك السابقة محفوظة كما هي في المجلد: {} ونسخة "
    "احتياطية منها في: {} . لا تحذفهما؛ أغلق البرنامج وراجع الدعم.";

// The folders a successful swap leaves for finish_restore to settle.
struct RestoreFinish {
  std::filesystem::path data_folder;
  std::filesystem::path old_dir;   // "restore-old-" + UUID: the replaced data
  std::filesystem::path work_dir;  // "restore-work-" + UUID: what is left of the extraction
  std::filesystem::path backups_folder;
};

struct RestoreSwap {
  BackupResult result;
  RestoreFinish finish;
};

// With the Backend lock held: writes the safety backup "backups"/"pre-restore-" +
// UTC stamp, carries the live state into the plan's database and drops its uploads
// whose files the plan does not bring (drop_uploads_without_files), writes the journal,
// detaches the store, moves the live database side files, a copy of the database and
// the media folder into "restore-old-" + UUID, places the restored database and media
// and reopens the store. A failure before the first move answers its error with the
// live data untouched (the work folder, the old folder and the journal removed; a
// written safety backup kept). A failure of a move or of the reopen rolls back and
// answers that error, or RESTORE_ROLLBACK_FAILED naming the old folder and the safety
// backup when the rollback failed (the folders kept, the journal {hold: true}, the
// store left broken).
Result<RestoreSwap> swap_in_restored_data(Backend& backend, RestorePlan plan);

// Without the Backend lock, under the backup lock: records "completed" in the journal,
// marks the old folder "restore-finished", removes the work folder and the journal,
// then prunes the safety backups and cleans the media store. Never fails; what it
// cannot do is logged and left for the next start.
void finish_restore(const RestoreFinish& finish);

// Puts an in-memory database of the current schema in place of the store connection
// and marks the store broken. The store connection must close (every cached statement
// finalized, none lent out); when it does not, or the placeholder cannot be made, the
// mapped error is answered and the Backend is as it was.
Status detach_store(Backend& backend);

// open_store on the data folder's database; on success the placeholder is closed, the
// new connection takes its place, the broken flag is cleared and the page caches, which
// describe the replaced data, are emptied. On failure answers open_store's error with
// the Backend as it was.
Status reopen_store_after_restore(Backend& backend);

// Discards a plan: while it still owns its work folder, that folder is removed (the
// outcome ignored).
void drop_restore_plan(RestorePlan plan);

}  // namespace quarn
