// The backup lock: one process-wide mutex that every backup and restore holds for
// its whole run, so two of them never write the backups folder or the data folder
// at once. Lock order: the backup lock before the Backend lock, never while holding it.
#pragma once

#include <mutex>

namespace quarn {

// Holds the backup lock while it lives.
using BackupLockGuard = std::unique_lock<std::mutex>;

// Waits until no one else holds the backup lock and answers its guard. The lock
// keeps no state: a holder that unwound (an exception, a failed step) left it free
// and usable, so later callers take it as usual.
BackupLockGuard lock_backup_operations();

}  // namespace quarn
