// Putting a verified backup in place of a database that no longer opens, at start:
// no store is open yet and no journal is written. The damaged database is copied
// into a "broken-" folder of its own and its side files are moved there, restored
// photos are merged into the live media folder, and the restored database replaces
// the damaged file last. A failed step undoes the moves made so far.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/restore_extract.h"
#include "clock.h"
#include "error.h"
#include "platform/fs.h"
#include "startup/startup_kinds.h"

namespace quarn {

inline constexpr std::string_view kBrokenFolderPrefix = "broken-";
inline constexpr std::string_view kRestoreNotPlacedMessage =
    "تعذر وضع النسخة الاحتياطية مكان البيانات (قد يكون برنامج حماية يستخدم الملف)، فبقي كل شيء كما كان. أعد المحاولة "
    "بعد قليل.";

struct StartupRestoreDone {
  std::filesystem::path backup_path;
  std::string created_at;
  std::filesystem::path broken_dir;  // holds the damaged database and its side files
};

// "broken-" + the UTC time of `now` as "%Y%m%d-%H%M%S" + "-" + 8 random lower-case
// hexadecimal digits; INTERNAL when the random source fails.
Result<std::string> broken_folder_name(std::chrono::system_clock::time_point now);

// Places `plan` (made from `candidate`) in `data_dir`, the caller holding the backup
// lock. Carries the replaced database's automatic-backup keys over and drops the
// restored uploads whose files W does not bring (drop_uploads_without_files; a failure
// of either answers its error, W removed and nothing else changed), then its security meta
// and receipt prints (best effort, WARN lines), makes the broken folder B, merges
// the restored photos into "media" without replacing a live one, moves "-wal" and
// "-shm" into B, copies the damaged database into B (flushed to the disk) and renames
// the restored one over it. A file failure there logs ERROR "start-up restore: the backup could not
// be put in place: {code}", undoes the moves and answers RESTORE_NOT_PLACED: with
// everything put back, B is removed and W kept; when an undo step failed, B and W
// are both kept and named in the message. Success removes W and logs WARN
// "start-up restore: {archive name} put in place; the previous database is kept aside".
Result<StartupRestoreDone> restore_at_startup(const std::filesystem::path& data_dir, RestorePlan plan,
                                              const StartupCandidate& candidate, const Clock& clock);

// For one undo step: a failed `result` logs ERROR "start-up restore undo failed at
// {step}: {kind}" and clears `undo_ok`; a success does nothing.
void log_startup_undo_failure(bool& undo_ok, std::string_view step, const FsStatus& result);

}  // namespace quarn
