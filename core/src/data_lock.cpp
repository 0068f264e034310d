/*
 * Creates the data folder, locks the file inside it and hands both out as a shared DataLock.
 */
#include "data_lock.h"

#include "store_errors.h"

namespace quarn {

Result<std::shared_ptr<const DataLock>> lock_data_folder(const std::filesystem::path& data_dir) {
  // The folder comes first because the lock file lives inside it.
  if (auto made = platform::create_folders(data_dir); !made) return fail(map_io_error(made.error()));
  auto locked = platform::lock_file_exclusive(data_dir / kDataLockFileName);
  if (!locked) {
    if (locked.error().win_code == platform::win::kLockViolation) return fail(code::kDataInUse, kDataInUseMessage);
    return fail(map_io_error(locked.error()));
  }
  return std::make_shared<const DataLock>(data_dir, std::move(*locked));
}

}  // namespace quarn
