// The read-only backup commands of the store dispatcher: the backups folder's list,
// the state of the last automatic and manual backups, and the description of one
// archive before a restore. They run with the Backend lock held and change nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kAutoResultUnreadableMessage =
    "تعذرت قراءة نتيجة آخر نسخة تلقائية. اضغط «حفظ نسخة احتياطية الآن» لتتأكد من أن النسخ يعمل.";
inline constexpr std::string_view kBackupUnreadableMessage =
    "تعذرت قراءة ملف النسخة الاحتياطية. تأكد أنه ما زال في مكانه ثم أعد المحاولة.";

// The stored text as its JSON object, whatever its members; any other text or value
// logs WARN "a stored failure could not be read; shown as unreadable" and answers
// {"at": at, "code": "UNREADABLE", "message": fallback}.
nlohmann::json read_stored_failure(std::string_view stored, std::string_view fallback, std::string_view at);

// None without a stored text; else read_stored_failure with the automatic-backup
// fallback text and the clock's current time.
std::optional<nlohmann::json> read_auto_backup_result(const std::optional<std::string>& stored, const Clock& clock);

// The latest `at` of the audit rows "backup.create" whose "missingMedia" is absent,
// null or 0; none when there is none. Failures through map_storage_error.
Result<std::optional<std::string>> query_last_manual_backup(Connection& conn);

// backup_list (the session check done by the dispatcher): the archives of the
// data folder's "backups" as an array, newest first; the folder is never created.
Result<nlohmann::json> handle_backup_list(Backend& backend);

// backup_status: {"autoError", "autoMissingMedia", "lastAutoOk", "lastManualOk"};
// the first failing read is the answer.
Result<nlohmann::json> handle_backup_status(Backend& backend);

// backup_inspect of `path` (the grant check done by the dispatcher): its name,
// size, last write and, when its manifest reads, "contents" with the manifest's
// creation time, counts and number of external media (else null). A path whose
// metadata cannot be read answers BACKUP_UNREADABLE; one that leads to anything but
// a regular file (a folder, FIFO or device) BACKUP_CORRUPT, before anything is opened.
// Logs nothing.
Result<nlohmann::json> handle_backup_inspect(std::string_view path);

}  // namespace quarn
