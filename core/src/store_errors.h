// Turns failures of the SQLite layer and of the file system into the one error
// value of the commands, with a fixed code and a fixed Arabic message. The
// damaged-database message is the signal the command entry looks for.
#pragma once

#include <optional>
#include <string_view>

#include "error.h"
#include "platform/fs.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kStorageBusyMessage = "قاعدة البيانات مشغولة. أعد المحاولة بعد لحظات.";
inline constexpr std::string_view kDiskFullMessage = "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.";
inline constexpr std::string_view kDatabaseDamagedMessage =
    "ملف بيانات QUARN تالف، وقد يحدث هذا بعد انقطاع الكهرباء. أغلق البرنامج وافتحه من جديد ليفحص الملف ويعرض "
    "استعادة آخر نسخة احتياطية سليمة.";
inline constexpr std::string_view kStorageFailedMessage =
    "تعذر الحفظ في قاعدة البيانات. لم تُحفظ العملية؛ أعد المحاولة.";

// STORAGE_ERROR by SQLite's primary result code: busy/locked and full give their
// texts with no log line; corrupt/not-a-database and everything else (layer errors
// included) first log ERROR "sqlite error: {message}" and give the damaged-database
// or the generic text. Never fails.
CoreError map_storage_error(const SqlError& e);

// The user's error for a failed file operation, decided by its Windows code or its
// kind: disk full gives STORAGE_ERROR, too large for the volume FILE_TOO_LARGE and
// not found FILE_MISSING, with no log line; anything else first logs ERROR
// "io error: {kind} (os Some({code}))" ("(os None)" without a code) and gives
// STORAGE_ERROR with the text of its code (drive gone, access denied, write
// protection, bad name, online-only file, antivirus) or the generic file text.
// Never fails.
CoreError map_io_error(const platform::FsError& e);

// The user's text for a Windows code that names a cause the user can act on (drive
// gone, access denied, write protection, bad name, online-only file, antivirus);
// none for any other code.
std::optional<std::string_view> file_error_message(std::uint32_t win_code);

}  // namespace quarn
