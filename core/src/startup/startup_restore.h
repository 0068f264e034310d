// The restore a start offers when the data cannot be opened: the office-code gate
// over the damaged data, the choice and verification of the archive, its placement,
// what the user is told, and the growing wait after wrong codes. Runs on the main
// thread inside the shell's setup step, before any store or command exists; the
// user is reached only through the StartupPrompts the shell hands in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "error.h"
#include "startup/startup_kinds.h"

namespace quarn {

inline constexpr std::string_view kRestorePasswordPrompt =
    "أدخل رمز المكتب للاستعادة. تُحفظ البيانات الحالية جانباً في مجلد البيانات ولا تُحذف.";
inline constexpr std::string_view kPasswordRequiredMessage = "أدخل رمز المكتب للاستعادة.";
inline constexpr std::string_view kPasswordInvalidMessage = "الرمز غير صحيح. أعد المحاولة.";
inline constexpr std::string_view kPasswordUnreadableMessage =
    "تعذر التحقق من رمز المكتب في البيانات الحالية، فلم تتم الاستعادة. ثبّت أحدث إصدار من QUARN أو راجع الدعم.";
inline constexpr std::string_view kNoBackupMessage = "لا توجد نسخة احتياطية تلقائية سليمة على هذا الجهاز.";
inline constexpr std::string_view kRestoreHeldCode = "RESTORE_HELD";
inline constexpr std::string_view kRestoreHeldMessage =
    "استرجاع سابق لم يكتمل، وقد تكون بيانات المكتب محفوظة في مجلدات الاسترجاع داخل مجلد البيانات، فلم تُوضع نسخة "
    "احتياطية مكانها. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.";

// The stored office-code hash of data folder / "quarn.sqlite" that a restore over it
// must be allowed by, read read-only; none for kinds other than NewerVersion and
// Unknown. A database that cannot be opened or read logs WARN "start-up restore: the
// office code could not be read ({sqlite text})" and answers PASSWORD_UNREADABLE for
// NewerVersion, none for Unknown. A stored code that is no PHC string, or none while
// the office profile is initialized, logs WARN "start-up restore: the office code is
// missing or cannot be read" and answers PASSWORD_UNREADABLE. No code and a profile
// not initialized (absent or undecodable counts so): none.
Result<std::optional<std::string>> read_restore_password_hash(const std::filesystem::path& data_dir,
                                                              StartupFailureKind kind);

// Success when no code guards the data or `code` matches it. Answers the reader's
// error, PASSWORD_REQUIRED when a code guards it and none was given, or after WARN
// "start-up restore: wrong office code or password" PASSWORD_INVALID.
Status check_restore_password(const std::filesystem::path& data_dir, StartupFailureKind kind,
                              std::optional<std::string_view> code);

// The shell's step after the user picked kRestorePreUpdate (restoring `offered`) or
// kRestoreAutoBackup (the best automatic backup that verifies, found afresh); any
// other choice does nothing. While paused_restore_present (restore folders may hold
// the office's data) it refuses at once with RESTORE_HELD kRestoreHeldMessage, told
// like any other failure. Asks for the office code when one guards the data (a
// cancelled or unshown box ends it with nothing said and the counter kept), holds
// the backup lock over the verification and placement only, then tells the outcome
// in one box: success sets `wrong_codes` to 0; a failure logs ERROR "start-up
// restore failed: {code}" and, for PASSWORD_INVALID, counts one more wrong code
// (stopping at the largest value) and waits 2, 4, 8, 16, 32 and then 60 s through
// `prompts` before its box; other PASSWORD_ codes keep the count, any other code
// clears it. Never fails; the shell then opens the data again.
void run_startup_restore(const std::filesystem::path& data_dir, StartupFailureKind kind, StartupChoice choice,
                         const StartupCandidate& offered, std::uint32_t& wrong_codes, StartupPrompts& prompts,
                         const Clock& clock = SystemClock());

// The seconds waited after the `n`-th wrong code in a row (n >= 1).
std::uint32_t wrong_code_wait_seconds(std::uint32_t n);

// Two line feeds and where to reach support, for the shell's start-up error boxes;
// empty when the build names no support contact.
std::string support_contact_line();

}  // namespace quarn
