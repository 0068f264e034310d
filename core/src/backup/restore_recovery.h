// Every start settles what an interrupted restore or backup left in the data folder
// before the database is opened: it finishes or rolls back an unsettled restore from
// the journal and the folders it finds, keeps everything of a restore whose rollback
// failed, and clears the leftovers of finished restores and interrupted backups.
#pragma once

#include <filesystem>
#include <optional>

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
// Never fails: every error is logged or swallowed, and the caller goes on.
RecoveryResult recover_interrupted_restore(const std::filesystem::path& data_dir);

}  // namespace quarn
