// The store connection: opening the office's one database with its settings, the
// four schema migration steps that bring it to version 4, and the repairs that run
// after every open.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "sqlite.h"

namespace quarn {

// The schema version this build writes and reads.
inline constexpr std::int64_t kSchemaVersion = 4;

// The text of migration step n (1..4) is kMigrationSteps[n - 1]. SQLite keeps each
// CREATE text as written and the backup check compares them with those of a freshly
// migrated database, so these texts must never change, not even in their blanks.
extern const std::array<std::string_view, 4> kMigrationSteps;

// The connection settings batch, run right after every open.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;";

inline constexpr std::string_view kVersionUnsupportedMessage =
    "قاعدة البيانات من إصدار أحدث من البرنامج. حدّث البرنامج قبل فتحها.";
inline constexpr std::string_view kMigrationFailedMessage =
    "تعذر تحديث قاعدة البيانات إلى هذا الإصدار. لم يتغير شيء؛ راجع الدعم.";

// Opens the read-write store connection on `path` (created when missing), applies
// the settings, migrates to kSchemaVersion and runs the repairs at open (whose
// failures are only logged). Answers the mapped storage error of the open or the
// settings, or the error of the migration; the connection is closed then.
Result<Connection> open_store(const std::filesystem::path& path);

// Runs the settings batch; the first failing statement stops it and is mapped.
Status apply_connection_pragmas(Connection& conn);

// Brings the database to `target` (0..kSchemaVersion) in one transaction, logging
// each step. A newer database answers VERSION_UNSUPPORTED, a negative version or a
// failing step STORAGE_ERROR with the migration text (the busy, disk-full and
// damaged-database errors pass unchanged); the database then holds what it held.
// Foreign keys are on again afterwards whatever happened.
Status migrate_schema(Connection& conn, std::int64_t target);

// The schema version from "PRAGMA user_version"; a failure is mapped.
Result<std::int64_t> read_user_version(Connection& conn);

// Rewrites every stored plot key to the current key rule, oldest property first,
// never clearing a key nor taking one another property holds. Failures roll back
// and are logged at WARN; nothing is answered.
void refresh_plot_keys(Connection& conn);

// Gives deals whose receipts, refunds or return lack a moment the moments of their
// audit rows, so every receipt and refund carries recordedAt and every returned
// deal returnedAt. Deals whose rows do not match their entries are left as they are.
// Failures roll back and are logged at WARN; nothing is answered.
void stamp_early_entries(Connection& conn);

// The stamp clock of one deal: the last moment handed out, to the millisecond.
using StampClock = std::optional<std::chrono::sys_time<std::chrono::milliseconds>>;

// The stamp for an audit row's `at` (RFC 3339: date, "T", "t" or a blank, time with
// an optional fraction, "Z" or a numeric offset), one millisecond later when `late`,
// and never at or before the clock's moment (then the clock's moment plus 1 ms).
// Moves the clock to the moment used. Answers none, the clock untouched, when `at`
// does not parse.
std::optional<std::string> next_entry_stamp(StampClock& clock, std::string_view at, bool late);

}  // namespace quarn
