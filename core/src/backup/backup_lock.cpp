/*
 * Hands out guards on one file-local mutex, which is not recursive.
 */
#include "backup/backup_lock.h"

namespace quarn {
namespace {
std::mutex g_backup_mutex;
}  // namespace

BackupLockGuard lock_backup_operations() { return BackupLockGuard(g_backup_mutex); }

}  // namespace quarn
