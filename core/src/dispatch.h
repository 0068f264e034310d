// The command entry and the store dispatcher: the one road of every command from the
// command bridge into the core, with its lock sections, its access gates, the
// damaged-database marker and the failure log line.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "command_answer.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kUnknownCommandMessage = "أمر غير معروف لهذا الإصدار من البرنامج.";
inline constexpr std::string_view kStoreBrokenMessage =
    "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.";

// Runs one command as the bridge hands it over (the name compared byte for byte, the
// payload as received) and answers its JSON value or its refusal. Names of the entry's
// own arms run their lock sections; every other name holds the Backend lock from start
// to answer through call_store. After all locks are released a failure is logged as
// "command {name} failed: {code}", at INFO for FORBIDDEN, DUPLICATE, SESSION_LOCKED,
// VALIDATION_ERROR and VERSION_CONFLICT and at WARN otherwise. An exception that
// escapes a command answers INTERNAL. A payload nested deeper than kMaxPayloadDepth is
// refused with VALIDATION_ERROR before any command sees it. Lock order: backup lock,
// Backend lock, log lock.
// Writers of answers (the bridge, quarn-script) take this form and write a finished
// text as it is; dispatch_command answers the same as a value.
Result<Answer> dispatch_command_answer(SharedBackend& shared, std::string_view command,
                                       const nlohmann::json& payload);
Result<nlohmann::json> dispatch_command(SharedBackend& shared, std::string_view command,
                                        const nlohmann::json& payload);

// With the Backend lock held: dispatch_store_command, and when its refusal carries the
// damaged-database message, a database check asked for the next start. The result is
// answered unchanged.
Result<Answer> call_store(Backend& backend, std::string_view command, const nlohmann::json& payload);

// The store dispatcher, with the Backend lock held: STORAGE_ERROR for every name while
// the store is broken; the write path for the 17 write commands; otherwise the row of
// the read-command table (its gate when it checks here, then its fields and handler).
// A name of no row answers UNKNOWN_COMMAND, as does a row whose handler is not built.
Result<Answer> dispatch_store_command(Backend& backend, std::string_view command,
                                      const nlohmann::json& payload);

// The marker in the data folder that asks the next start for the full integrity check.
inline constexpr std::string_view kCheckDatabaseMarker = "check-database";

// Leaves the marker "check-database" in the data folder, so that the next start runs
// the full integrity check. A failure only logs WARN "could not ask for a database
// check at the next start: {kind}".
void request_database_check(const std::filesystem::path& data_dir);

// The gate that a read command's row checks before it reads any field. Rows whose
// gate belongs to their handler (after the fields) say kNone here.
enum class Gate {
  kNone,
  kSession,            // an unlocked session
  kOfficeGrant,        // an unlocked session with the "office" grant (it stays)
  kBackupGrant,        // an unlocked session with the "backup" grant (it stays)
  kDeveloper,          // the developer flag; off, the name is unknown
  kDeveloperSession,   // the developer flag, then an unlocked session
};

// Reads the row's payload fields in their fixed order and calls its handler.
using StoreHandler = Result<Answer> (*)(Backend& backend, const nlohmann::json& payload);

// One row of the read-command table. A row without a handler answers UNKNOWN_COMMAND
// until the subsystem that owns the handler fills it in.
struct StoreCommand {
  std::string_view name;
  Gate gate;
  StoreHandler handler;
};

// The read and session commands of the store dispatcher, in the table's order.
std::span<const StoreCommand> store_commands();

// One of the entry's own arms (backups, restores, diagnostics, media export): it runs
// with no lock held and takes the backup lock and the Backend lock for its own sections.
using EntryArm = Result<nlohmann::json> (*)(SharedBackend& shared, const nlohmann::json& payload);

struct EntryCommand {
  std::string_view name;
  EntryArm arm;  // none until its subsystem is built
};

// The names the command entry takes itself, in its table's order.
std::span<const std::string_view> entry_arm_names();

}  // namespace quarn
