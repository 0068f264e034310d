// The data folder's own lock: one process at a time opens the office's data. The
// lock is an exclusive advisory lock on a file of its own in the data folder, taken
// before anything in the folder is read, moved or cleaned and kept for the Backend's
// life; the system drops it when the process ends, so a kill never leaves it behind.
// The file holds no office data: backups, restores, the data move, the start-up
// clean-up and the diagnostics leave it where it is.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "error.h"
#include "platform/fs.h"

namespace quarn {

// The lock file's name in the data folder.
inline constexpr std::string_view kDataLockFileName = "quarn.lock";

inline constexpr std::string_view kDataInUseMessage =
    "البيانات مفتوحة في نافذة أخرى من البرنامج على هذا الجهاز. أغلقها ثم أعد المحاولة.";

// A held lock on one data folder; released when the last owner drops it.
class DataLock {
 public:
  DataLock(std::filesystem::path folder, platform::File file) : folder_(std::move(folder)), file_(std::move(file)) {}
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  // The data folder the lock holds, as it was given.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  platform::File file_;
};

// Creates `data_dir` with its parents when missing and takes its lock without
// waiting. Fails, with nothing else in the folder read or written, with DATA_IN_USE
// kDataInUseMessage while another opener holds it (another process, or another open
// in this one), else with map_io_error of the folder's or the lock file's failure.
Result<std::shared_ptr<const DataLock>> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace quarn
