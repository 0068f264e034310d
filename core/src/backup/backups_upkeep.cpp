/*
 * Two sweeps delete files from the backups folder, both starting from the same listing of its
 * archives. The first walks that listing and deletes past a quota. The second marks and sweeps: it
 * gathers names from the manifests, then deletes stored files outside that set, and gives up
 * before deleting anything if a listing or read failure could leave the set short.
 */
#include "backup/backups_upkeep.h"

#include <cstdint>
#include <set>
#include <string>

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "backup/manifest.h"
#include "backup/manifest_reader.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "platform/fs.h"

namespace quarn {

namespace fs = std::filesystem;

void prune_pre_restore_backups(const fs::path& backups) {
  auto listed = list_backup_files(backups);
  if (!listed) return;
  int kept = 0;
  for (const BackupFileEntry& entry : listed->entries) {
    if (!entry.file_name.starts_with(kPreRestorePrefix)) continue;
    // Only names with the prefix count towards the quota: of five such archives the first two
    // listed stay and three go.
    if (kept < 2) {
      ++kept;
      continue;
    }
    (void)remove_file_retrying(entry.path);
  }
}

void clean_media_store(const fs::path& backups) {
  const fs::path store = backups / kMediaFolderName;
  // Listed before the manifests are read, so a file that enters the store later is not in `stored`
  // and cannot be deleted here.
  auto stored = platform::list_folder(store);
  if (!stored) return;
  auto listed = list_backup_files(backups);
  if (!listed || listed->unreadable_entries > 0) {
    write_log(LogLevel::kWarn, "media store not cleaned: the backups folder could not be listed in full");
    return;
  }
  std::set<std::string, std::less<>> referenced;
  for (const BackupFileEntry& entry : listed->entries) {
    auto manifest = read_backup_manifest(entry.path);
    if (!manifest) {
      // Such an archive may still reference stored files, so the whole sweep stops.
      if (!manifest.error().damaged) {
        write_log(LogLevel::kWarn, fmt::format("media store not cleaned: backup {} could not be read", entry.file_name));
        return;
      }
      write_log(LogLevel::kWarn, fmt::format("media store: backup {} is not a readable backup", entry.file_name));
      continue;
    }
    for (const ManifestFile& file : manifest->files) {
      if (file.external && file.path.starts_with(kMediaEntryPrefix))
        referenced.insert(file.path.substr(kMediaEntryPrefix.size()));
    }
  }
  std::uint64_t removed = 0;
  for (const platform::FolderEntry& entry : *stored) {
    if (referenced.contains(entry.name)) continue;
    if (remove_file_retrying(store / entry.name)) ++removed;
  }
  if (removed > 0) write_log(LogLevel::kInfo, fmt::format("media store: {} unused files removed", removed));
}

}  // namespace quarn
