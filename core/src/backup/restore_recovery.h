// Every start settles what an interrupted restore or backup left in the data folder
// before the database is opened: it finishes or rolls back an unsettled restore from
// the journal and the folders it finds, keeps everything of a restore whose rollback
// failed, and clears the leftovers of finished restores and interrupted backups.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backend.h"

namespace quarn {

struct RecoveryResult {
  // None when there was nothing to settle.
  std::optional<RestoreOutcome> outcome;
  // The journal names a restore that could not be settled this time (the journal is
  // kept; the outcome is kHeld). The data must not be opened: an empty media folder
  // made now would mislead the next start.
  bool settle_failed = false;
};

// Settles the restore journal and the restore and backup work folders of `data_dir`.
// The old side files go back to the data folder only beside the database they were
// taken from: when the restored database is already at "quarn.sqlite", a rollback
// first removes its side files and returns the old folder's copy over it; without a
// journal, an old folder whose copy differs from "quarn.sqlite" moves nothing.
// Never fails: every error is logged or swallowed, and the caller goes on.
RecoveryResult recover_interrupted_restore(const std::filesystem::path& data_dir);

// True while restore folders may hold the office's data: "restore.journal" (of any
// kind, readable or not) is in `data_dir`, or a "restore-old-" folder that the
// recovery's clean-up keeps (marked "restore-held", or holding "media" without a
// "restore-finished" file). After the recovery has run, such leftovers are a restore
// that could not be settled or is kept for support; nothing may then put other data
// in place of the live database. A lone "restore-work-" folder holds only a backup's
// copy and does not count.
bool paused_restore_present(const std::filesystem::path& data_dir);

// Returns the database's side files ("quarn.sqlite-wal", then "quarn.sqlite-shm")
// from the restore folder `folder` to `data_dir`: each one present there whose target
// is free is renamed back; the database file itself is never moved. Answers the first
// rename's error (a later side file is then not tried).
FsStatus move_side_files_back(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// The sub-folders of `folder` whose names begin with `prefix` (byte-exact), as paths
// sorted by name; links and entries that cannot be read are left out. Empty when the
// folder cannot be listed.
std::vector<std::filesystem::path> list_folders_with_prefix(const std::filesystem::path& folder,
                                                            std::string_view prefix);

}  // namespace quarn
