// Thinning out the automatic backups of the backups folder after a new one was
// written: the newest seven stay (the new one among them), the newest sound one
// stays whatever its age, and the kept ones together stay within a size budget as
// far as the two protected ones allow. Only manifests are read; manual,
// "pre-restore-" and "pre-upgrade-" archives are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr std::string_view kAutoBackupPrefix = "auto-";
// The newest automatic backups the rotation keeps, the new one included.
inline constexpr std::size_t kKeptAutoBackups = 7;
// The total size the kept automatic backups should stay within (4 GiB).
inline constexpr std::uint64_t kAutoBackupSizeBudget = 4'294'967'296;

// True when `file_name` begins with "auto-", byte for byte.
bool is_auto_backup_name(std::string_view file_name);

// One automatic backup as the rotation sees it.
struct RotationCandidate {
  std::string file_name;
  std::string path;
  std::uint64_t bytes = 0;
  std::string modified;  // the backup's own time, else its last write; a stored-moment text
  bool sound = false;    // its manifest read, of this system's format, with no missing media

  bool operator==(const RotationCandidate&) const = default;
};

// The candidates to keep, newest first, from all candidates in listing order: the
// one at `written` (the archive just written), then the newest others up to seven in
// all, then the newest sound one when it is not among them; then, walking from the
// oldest kept one, unprotected ones dropped while the total exceeds the size budget
// (the one just written and the newest sound one are never dropped). Sorts are
// stable by `modified`, compared byte by byte. Cannot fail.
std::vector<RotationCandidate> choose_kept_auto_backups(std::vector<RotationCandidate> candidates,
                                                        std::string_view written);

// Lists `backups_folder`, reads each automatic backup's manifest and deletes those
// choose_kept_auto_backups leaves out (a failed deletion is left for the next
// rotation, without a log line). When the folder cannot be listed, holds unreadable
// entries, or an automatic backup cannot be opened or read, it logs WARN "automatic
// backups not rotated: {reason} could not be read" and deletes nothing. Takes no lock;
// the caller holds the backup lock.
void rotate_auto_backups(const std::filesystem::path& backups_folder, const std::filesystem::path& written);

}  // namespace quarn
