/*
 * Turns a folder into a sorted list of archives, judging entries by name, kind, size and time. The
 * extension test comes first, so unrelated entries are neither looked up nor counted as
 * unreadable. Names are shown as repaired text, while lookups keep the raw name. A folder that
 * cannot be listed fails the call, but a bad entry only raises a count.
 */
#include "backup/backup_listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "dates.h"
#include "logging.h"
#include "platform/fs.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {

// The result can outgrow the reserved size, since one bad byte may become the three bytes of
// U+FFFD. The loop ends only because c.len is never 0.
std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::string_view rest = raw;
  while (!rest.empty()) {
    const Utf8Char c = next_utf8_char(rest);
    append_utf8(out, c.cp);
    rest.remove_prefix(c.len);
  }
  return out;
}

// Looks at the last dot, so "a.quarnbak" passes while "a.quarnbak.part" yields "part" and does
// not. Case counts.
bool has_archive_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == kArchiveExtension;
}

Result<BackupFileList> list_backup_files(const std::filesystem::path& folder) {
  auto listing = platform::list_folder(folder);
  if (!listing) {
    if (platform::is_not_found(listing.error())) return BackupFileList{};
    write_log(LogLevel::kWarn, fmt::format("backups folder could not be read: {}", listing.error().kind));
    return fail(map_io_error(listing.error()));
  }
  BackupFileList list;
  for (const platform::FolderEntry& item : *listing) {
    const std::string name = path_text(item.name);
    if (!has_archive_extension(name)) continue;
    // Joined from the raw name, because repaired text may not match the name on disk.
    const std::filesystem::path path = folder / item.name;
    auto info = platform::path_info(path);
    if (!info || info->kind == platform::PathKind::kMissing) {
      // Gone between the listing and the look: as unreadable as an entry can be.
      const std::string_view kind = info ? platform::kind::kNotFound : std::string_view(info.error().kind);
      write_log(LogLevel::kWarn, fmt::format("backups folder: an entry could not be read: {}", kind));
      ++list.unreadable_entries;
      continue;
    }
    // Only regular files are archives: a folder, a link or a FIFO named like one is
    // never listed, so no caller opens it (a FIFO would block its reader).
    if (info->kind != platform::PathKind::kFile) continue;
    list.entries.push_back(BackupFileEntry{name, path_text(path), info->size, rfc3339_seconds(info->modified)});
  }
  // Compares text, so newest first relies on rfc3339_seconds writing one fixed-width form in one
  // zone.
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const BackupFileEntry& a, const BackupFileEntry& b) { return a.modified > b.modified; });
  return list;
}

nlohmann::json backup_entry_to_value(const BackupFileEntry& entry) {
  nlohmann::json value = nlohmann::json::object();
  value["fileName"] = entry.file_name;
  value["path"] = entry.path;
  value["bytes"] = entry.bytes;
  value["modified"] = entry.modified;
  return value;
}

}  // namespace quarn
