/*
 * Deletes media files and thumbnail folders without handing any failure back to the caller. The
 * two functions that take a media id turn it into paths, then pass each file to
 * queue_pending_delete and the id to remove_thumbnails. A file that resists removal becomes one
 * line in a list under the data folder, so the work can be finished at a later start.
 */
#include "media_removal.h"

#include <fmt/format.h>

#include "files.h"
#include "logging.h"
#include "media.h"
#include "platform/fs.h"
#include "text.h"

namespace quarn {

void remove_thumbnails(const std::filesystem::path& root, std::string_view id) {
  const std::filesystem::path folder = thumbs_dir(root) / std::string(id);
  auto info = platform::path_info(folder);
  if (!info || info->kind == platform::PathKind::kMissing) return;
  (void)remove_folder_retrying(folder);
}

void queue_pending_delete(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto removed = remove_file_retrying(path);
  if (removed || platform::is_not_found(removed.error())) return;
  write_log(LogLevel::kWarn, fmt::format("file still in use, removed at the next start: {}", removed.error().kind));

  const std::filesystem::path relative = path.lexically_relative(root);
  // Without a common base lexically_relative gives an empty path, and a path beside the root
  // starts with "..": for root /d, /d/media/x becomes media/x and is kept, while /e/x becomes
  // ../e/x and is dropped.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return;
  std::string line = relative.generic_string();
  if (!is_valid_utf8(line)) return;
  for (char& c : line) {
    if (c == '\\') c = '/';
  }
  line.push_back('\n');

  const std::filesystem::path list = root / std::string(kPendingDeletesFileName);
  auto record = [&]() -> FsStatus {
    // Asked before the append opens the list, because afterwards the file would exist in either
    // case and the folder flush for a new list would be lost.
    const bool created = !platform::path_exists(list);
    auto file = platform::open_file(list, platform::OpenMode::kAppend);
    if (!file) return platform::fs_fail(std::move(file.error()));
    if (auto ok = file->write_all(line); !ok) return ok;
    if (auto ok = file->flush(); !ok) return ok;
    if (auto ok = file->close(); !ok) return ok;
    // The new name must survive a power cut too; the line itself is already on the disk.
    if (created) (void)platform::flush_folder(root);
    return {};
  };
  if (auto ok = record(); !ok) {
    write_log(LogLevel::kWarn, fmt::format("could not queue a file for removal: {}", ok.error().kind));
  }
}

void remove_stored_media(const std::filesystem::path& root, std::string_view id) {
  auto path = media_file_path(root, id);
  if (!path) return;
  queue_pending_delete(root, *path);
  remove_thumbnails(root, id);
}

void remove_upload_files(const std::filesystem::path& root, std::string_view id) {
  auto staging = staging_file_path(root, id);
  auto stored = media_file_path(root, id);
  // Both paths are worked out before the first removal, so a bad id leaves every file untouched.
  if (!staging || !stored) return;
  queue_pending_delete(root, *staging);
  queue_pending_delete(root, *stored);
  remove_thumbnails(root, id);
}

}  // namespace quarn
