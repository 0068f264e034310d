/*
 * Turns a failure kind into the fixed word that the diagnosis prints in its closing log line.
 */
#include "startup/startup_kinds.h"

namespace quarn {

std::string_view startup_failure_kind_name(StartupFailureKind kind) {
  switch (kind) {
    case StartupFailureKind::kNewerVersion: return "NewerVersion";
    case StartupFailureKind::kCorrupt: return "Corrupt";
    case StartupFailureKind::kBusy: return "Busy";
    case StartupFailureKind::kReadOnly: return "ReadOnly";
    case StartupFailureKind::kDiskFull: return "DiskFull";
    case StartupFailureKind::kMissing: return "Missing";
    case StartupFailureKind::kUpgradeFailed: return "UpgradeFailed";
    case StartupFailureKind::kUnknown: return "Unknown";
    case StartupFailureKind::kRestoreHeld: return "RestoreHeld";
    case StartupFailureKind::kInUse: return "InUse";
  }
  // Reached only by a value that is none of the enumerators, since each has its case above.
  return "Unknown";
}

}  // namespace quarn
