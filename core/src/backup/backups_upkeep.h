// Keeping the backups folder from growing without bound: only the two newest safety
// backups of restores stay, and files of the shared media store that no readable
// backup references any more are removed. Both run under the backup lock held by
// their caller and never under the Backend lock; neither answers anything.
#pragma once

#include <filesystem>
#include <string_view>

namespace quarn {

// The file-name prefix of the safety backups a restore writes before it replaces the data.
inline constexpr std::string_view kPreRestorePrefix = "pre-restore-";

// Removes every archive of `backups` whose name begins with "pre-restore-" but the
// two most recently modified (by list_backup_files' order). A folder that cannot be
// listed is left alone; failed removals are ignored; nothing is logged.
void prune_pre_restore_backups(const std::filesystem::path& backups);

// Removes the files of `backups`/"media" whose names no readable archive of `backups`
// references as an external "media/" entry. Removes nothing when the store cannot be
// listed (silently), when the folder's archives cannot all be listed (WARN "media
// store not cleaned: the backups folder could not be listed in full") or when one
// archive cannot be read at all (WARN "media store not cleaned: backup {} could not
// be read"); a damaged archive only logs WARN "media store: backup {} is not a
// readable backup" and protects nothing. Logs INFO "media store: {} unused files
// removed" when it removed any; failed removals are left for the next run.
void clean_media_store(const std::filesystem::path& backups);

}  // namespace quarn
