// The automatic backups a start that cannot open its data may offer: those of the
// backups folder whose manifests look sound, best first. Both the start-up failure
// dialog and the restore itself read them here, so they offer and try the same list.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.h"
#include "startup/startup_kinds.h"

namespace quarn {

inline constexpr std::string_view kAutoBackupPrefix = "auto-";

// A listed candidate with the stamp it is sorted by: the manifest's "trustedAt" when
// present, else its "createdAt".
struct RankedCandidate {
  StartupCandidate candidate;
  std::string stamp;
};

struct StartupBackups {
  std::vector<StartupCandidate> candidates;  // best first
  // Entries and archives of the backups folder that could not be read.
  std::uint64_t unreadable = 0;
};

// True for a manifest of this system's kind that a start may restore: format
// "quarn-backup", version 1 or 2, schemaVersion 5 or less, and a file "quarn.sqlite".
bool is_restorable_manifest(const Manifest& manifest);

// The order of two candidates at `now` (less: `a` first), by the first rule that
// tells them apart: one whose "createdAt" lies more than 86,400 s after `now` comes
// after one that does not; one whose stamp parses as RFC 3339 comes first, and of
// two that parse the later; then the greater "createdAt" bytes. Equal otherwise.
std::weak_ordering compare_startup_candidates(std::chrono::system_clock::time_point now, const RankedCandidate& a,
                                              const RankedCandidate& b);

// The "auto-" archives of data folder / "backups" whose manifests read and are
// restorable, sorted stably by compare_startup_candidates at `now` from the
// listing's order (newest modified first). A damaged archive or an unsound manifest
// is skipped silently; one that cannot be read logs WARN "start-up: backup {name}
// could not be read" and is counted with the listing's unreadable entries; a folder
// that cannot be listed logs WARN "start-up: the backups folder could not be listed:
// {code}" and answers no candidate and a count of 1. Never fails.
StartupBackups find_startup_backups(const std::filesystem::path& data_dir,
                                    std::chrono::system_clock::time_point now);

}  // namespace quarn
