/*
 * Carries a restore chosen at start from the user's choice to the message about its result.
 * run_startup_restore refuses while a paused restore is present, reads the stored code's hash to
 * learn whether to prompt, and passes the typed code on to be checked before an archive is
 * verified and placed. The hash is read again for that check, so the prompt alone decides nothing.
 * The count of wrong codes belongs to the caller and must live across calls, because the waits
 * grow with it.
 */
#include "startup/startup_restore.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "backend.h"
#include "backup/backup_listing.h"
#include "backup/backup_lock.h"
#include "backup/restore_extract.h"
#include "backup/restore_recovery.h"
#include "dates.h"
#include "logging.h"
#include "meta.h"
#include "office_record.h"
#include "secrets.h"
#include "sqlite.h"
#include "startup/startup_backups.h"
#include "startup/startup_placement.h"
#include "text.h"

// Where an office reaches support, named by the build; none by default.
#ifndef QUARN_SUPPORT_CONTACT
#define QUARN_SUPPORT_CONTACT ""
#endif

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kLongestWrongCodeWait = 60;

// For these kinds the database may still be readable, so the code stored in it is asked for before
// it is replaced. For the others no hash is read and no box is shown.
bool is_gated(StartupFailureKind kind) {
  return kind == StartupFailureKind::kNewerVersion || kind == StartupFailureKind::kUnknown;
}

// The raw meta values, each empty when its key is absent. The profile serves only to tell whether
// the office was set up.
struct StoredCode {
  std::optional<std::string> profile;
  std::optional<std::string> password;
};

// An error means the database could not be read, which callers treat differently from a key that
// is absent.
SqlResult<StoredCode> read_stored_code(const fs::path& database) {
  auto conn = Connection::open(database, SQLITE_OPEN_READONLY);
  if (!conn) return tl::unexpected(conn.error());
  StoredCode out;
  auto profile = meta_get_raw(*conn, "office.profile");
  if (!profile) return tl::unexpected(profile.error());
  auto password = meta_get_raw(*conn, "office.password");
  if (!password) return tl::unexpected(password.error());
  (void)conn->close();
  return StoredCode{std::move(*profile), std::move(*password)};
}

// The verified plan of the chosen archive placed, or the error the user is told.
Result<StartupRestoreDone> verify_and_place(const fs::path& data_dir, StartupFailureKind kind, StartupChoice choice,
                                           const StartupCandidate& offered, std::optional<std::string_view> code,
                                           const Clock& clock) {
  const bool pre_update = choice == StartupChoice::kRestorePreUpdate;
  // A pre-update restore is checked as NewerVersion whatever kind was passed in, so an unreadable
  // code refuses it.
  if (auto ok = check_restore_password(data_dir, pre_update ? StartupFailureKind::kNewerVersion : kind, code); !ok)
    return fail(ok.error());
  // Held until the function returns, since restore_at_startup needs its caller to hold it and the
  // listing must stay true until then.
  const BackupLockGuard lock = lock_backup_operations();
  if (pre_update) {
    auto plan = verify_and_extract_backup(data_dir, offered.path);
    if (!plan) return fail(plan.error());
    return restore_at_startup(data_dir, std::move(*plan), offered, clock);
  }
  // The folder is listed afresh, so the archive placed may differ from the offered one, which only
  // the pre-update branch uses.
  const StartupBackups found = find_startup_backups(data_dir, clock.now());
  if (found.candidates.empty()) return fail(code::kNoBackup, kNoBackupMessage);
  CoreError last;
  for (const StartupCandidate& candidate : found.candidates) {
    auto plan = verify_and_extract_backup(data_dir, candidate.path);
    // Only a failed verification moves on to the next archive; once one is verified, the result of
    // placing it is final, even a failure.
    if (plan) return restore_at_startup(data_dir, std::move(*plan), candidate, clock);
    write_log(LogLevel::kWarn, fmt::format("start-up restore: backup skipped ({})", plan.error().code));
    last = std::move(plan.error());
  }
  // When no archive could be verified, the user is told the error of the last one tried.
  return fail(std::move(last));
}

}  // namespace

// Three answers: a hash means a code must be typed, an empty optional means none is needed, and an
// error refuses the restore.
Result<std::optional<std::string>> read_restore_password_hash(const fs::path& data_dir, StartupFailureKind kind) {
  if (!is_gated(kind)) return std::optional<std::string>{};
  auto stored = read_stored_code(data_dir / kDatabaseFileName);
  if (!stored) {
    write_log(LogLevel::kWarn, fmt::format("start-up restore: the office code could not be read ({})",
                                           stored.error().message));
    // An unreadable database refuses the restore for NewerVersion; for Unknown it counts as
    // holding no code.
    if (kind == StartupFailureKind::kNewerVersion) return fail(code::kPasswordUnreadable, kPasswordUnreadableMessage);
    return std::optional<std::string>{};
  }
  if (stored->password && is_phc_syntax(*stored->password)) return std::move(stored->password);
  bool initialized = false;
  if (stored->profile) {
    auto office = parse_office(*stored->profile);
    initialized = office && office->initialized;
  }
  // A stored value that is no hash, or a set-up office without one, is refused instead of being
  // taken for an office without a code.
  if (stored->password || initialized) {
    write_log(LogLevel::kWarn, "start-up restore: the office code is missing or cannot be read");
    return fail(code::kPasswordUnreadable, kPasswordUnreadableMessage);
  }
  return std::optional<std::string>{};
}

Status check_restore_password(const fs::path& data_dir, StartupFailureKind kind, std::optional<std::string_view> code) {
  auto hash = read_restore_password_hash(data_dir, kind);
  if (!hash) return fail(hash.error());
  if (!*hash) return {};
  // Kept apart from a wrong code, because only kPasswordInvalid raises the count and causes a
  // wait.
  if (!code) return fail(code::kPasswordRequired, kPasswordRequiredMessage);
  if (verify_secret(**hash, *code)) return {};
  write_log(LogLevel::kWarn, "start-up restore: wrong office code or password");
  return fail(code::kPasswordInvalid, kPasswordInvalidMessage);
}

// Doubles from 2 s: n of 1 to 5 gives 2, 4, 8, 16 and 32, and from 6 on the 64 is cut to 60. The
// shift stops at 16 because 2u shifted by 32 or more would be undefined.
std::uint32_t wrong_code_wait_seconds(std::uint32_t n) {
  const std::uint32_t shift = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, 16);
  return std::min<std::uint32_t>(2u << shift, kLongestWrongCodeWait);
}

void run_startup_restore(const fs::path& data_dir, StartupFailureKind kind, StartupChoice choice,
                         const StartupCandidate& offered, std::uint32_t& wrong_codes, StartupPrompts& prompts,
                         const Clock& clock) {
  if (choice != StartupChoice::kRestorePreUpdate && choice != StartupChoice::kRestoreAutoBackup) return;
  Result<StartupRestoreDone> outcome = fail(code::kInternal, kInternalMessage);
  // Never over a restore whose folders may still hold the office's data.
  const bool held = paused_restore_present(data_dir);
  // A held restore becomes an error here, so the database is not read and the common failure path
  // below reports it.
  auto hash = held ? Result<std::optional<std::string>>(fail(kRestoreHeldCode, kRestoreHeldMessage))
                   : read_restore_password_hash(data_dir, kind);
  if (!hash) {
    outcome = fail(hash.error());
  } else {
    SecretAnswer answer;
    if (*hash) {
      answer = prompts.ask_secret(kRestorePasswordPrompt);
      // A cancelled box is no wrong code; an unshown one the shell has already told.
      if (answer.kind != SecretAnswer::Kind::kTyped) return;
    }
    std::optional<std::string_view> code;
    // A view into answer.text, so the text may be wiped only after verify_and_place has returned.
    if (*hash) code = answer.text;
    outcome = verify_and_place(data_dir, kind, choice, offered, code, clock);
    wipe_secret_text(answer.text);
  }
  if (outcome) {
    wrong_codes = 0;
    prompts.show_message(BoxLevel::kInfo,
                         fmt::format("تمت استعادة النسخة الاحتياطية التلقائية من {}. حُفظ الملف السابق في:\n{}",
                                     local_time_label(outcome->created_at),
                                     isolate_left_to_right(path_text(outcome->broken_dir))),
                         "متابعة");
    return;
  }
  const CoreError& error = outcome.error();
  write_log(LogLevel::kError, fmt::format("start-up restore failed: {}", error.code));
  if (error.code == code::kPasswordInvalid) {
    // Stops at the maximum instead of wrapping to 0, which would shorten the wait again.
    if (wrong_codes < std::numeric_limits<std::uint32_t>::max()) ++wrong_codes;
    // The wait comes before the message, so the user cannot go back and try again sooner.
    prompts.wait_seconds(wrong_code_wait_seconds(wrong_codes));
  } else if (!error.code.starts_with("PASSWORD_")) {
    // Failures that are not about the code start the count afresh; the remaining password errors
    // leave it as it is.
    wrong_codes = 0;
  }
  prompts.show_message(BoxLevel::kError, "تعذرت الاستعادة: " + error.message, "رجوع");
}

// Empty when the build names no contact, so it can be appended to a message without a test. The
// isolation keeps a left-to-right contact in order inside the Arabic text.
std::string support_contact_line() {
  constexpr std::string_view contact = QUARN_SUPPORT_CONTACT;
  if (contact.empty()) return {};
  return "\n\nللتواصل مع الدعم: " + isolate_left_to_right(contact);
}

}  // namespace quarn
