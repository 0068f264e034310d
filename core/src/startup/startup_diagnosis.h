// Why the data could not be opened at start, worked out by looking at the data folder
// without changing it, and which backup the start-up failure dialog may offer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "error.h"
#include "startup/startup_backups.h"
#include "startup/startup_kinds.h"

namespace quarn {

// Free space below this counts as a full disk.
inline constexpr std::uint64_t kStartupLowSpaceBytes = 64ull * 1024 * 1024;
// The write probe's name is this prefix and a new UUID.
inline constexpr std::string_view kWriteProbePrefix = ".quarn-write-";

// The automatic backups a start may offer for a data folder, as find_startup_backups
// lists them; handed in so that tests can stand in for the listing.
using StartupBackupSource = std::function<StartupBackups(const std::filesystem::path& data_dir)>;

struct StartupDiagnosis {
  StartupFailureKind kind = StartupFailureKind::kUnknown;
  std::optional<StartupCandidate> candidate;
  // Automatic backups left out because they could not be read.
  std::uint64_t unreadable_backups = 0;
};

// The kind of the failure `error` of opening `data_dir` (first rule that applies:
// InUse for DATA_IN_USE, with nothing in the folder looked at; RestoreHeld while
// paused_restore_present, with no candidate; the error's code and texts, then a read-only look at the database, the free space,
// the read-only attribute and a write probe that is removed again), then the
// candidate: the newest sound pre-update copy for NewerVersion, the first sound
// automatic backup of `automatic_backups` (its database entry read and hashed) for
// Corrupt, Missing and Unknown, none otherwise. Logs WARN for a backups folder that
// cannot be listed, for each damaged or unreadable automatic backup, and
// "start-up diagnosis: {kind}, restore offered: {true|false}". Never fails: a check
// that cannot run falls through to the next rule.
StartupDiagnosis diagnose_startup_failure(const std::filesystem::path& data_dir, const CoreError& error,
                                          const StartupBackupSource& automatic_backups);

// True when the name is "pre-upgrade-v4-v{n}.quarnbak" with n a whole number of 5 or more.
bool is_pre_update_copy_name(std::string_view name);

}  // namespace quarn
