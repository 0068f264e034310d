#include "store_errors.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "logging.h"

namespace quarn {

CoreError map_storage_error(const SqlError& e) {
  switch (e.primary_code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return core_error(code::kStorageError, kStorageBusyMessage);
    case SQLITE_FULL:
      return core_error(code::kStorageError, kDiskFullMessage);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      write_log(LogLevel::kError, fmt::format("sqlite error: {}", e.message));
      return core_error(code::kStorageError, kDatabaseDamagedMessage);
    default:
      write_log(LogLevel::kError, fmt::format("sqlite error: {}", e.message));
      return core_error(code::kStorageError, kStorageFailedMessage);
  }
}

}  // namespace quarn
