// The archives of one folder as the folder listing reports them, without opening any
// of them: the backups list, the rotation, the pruning and the start-up restore all
// read the backups folder through this one listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

inline constexpr std::string_view kBackupsFolderName = "backups";
inline constexpr std::string_view kArchiveExtension = "quarnbak";

// One archive of a folder, members in their declared order.
struct BackupFileEntry {
  std::string file_name;
  std::string path;        // the folder joined with the file name
  std::uint64_t bytes = 0;  // 0 for anything that is not a plain file
  std::string modified;    // last write, as a stored-moment text

  bool operator==(const BackupFileEntry&) const = default;
};

struct BackupFileList {
  std::vector<BackupFileEntry> entries;  // newest first
  std::uint64_t unreadable_entries = 0;
};

// A file-system name as text: every ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when the name's extension (after its last "."; a name that only begins with
// "." has none) is exactly "quarnbak".
bool has_archive_extension(std::string_view name);

// The regular files of `folder` whose extension is "quarnbak" (a folder, link, FIFO
// or device so named is left out silently), newest `modified` first, entries of equal
// times in the listing's order.
// A missing folder answers an empty list and logs nothing; a folder that cannot be
// listed logs WARN "backups folder could not be read: {kind}" and answers
// map_io_error's error; an entry that cannot be read logs WARN "backups folder: an
// entry could not be read: {kind}" and is counted, the rest answered. Takes no lock.
Result<BackupFileList> list_backup_files(const std::filesystem::path& folder);

// The answer object of one entry: "fileName", "path", "bytes", "modified".
nlohmann::json backup_entry_to_value(const BackupFileEntry& entry);

}  // namespace quarn
