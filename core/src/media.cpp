#include "media.h"

#include <algorithm>

#include <fmt/format.h>

#include "files.h"
#include "logging.h"
#include "platform/fs.h"

namespace quarn {

bool is_media_id(std::string_view id) {
  return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
         });
}

Status check_media_id(std::string_view id) {
  if (!is_media_id(id)) return fail(code::kValidationError, kInvalidMediaIdMessage);
  return {};
}

Result<std::filesystem::path> media_file_path(const std::filesystem::path& root, std::string_view id) {
  if (auto ok = check_media_id(id); !ok) return fail(std::move(ok.error()));
  return root / "media" / std::string(id);
}

std::filesystem::path thumbs_dir(const std::filesystem::path& root) { return root / "cache" / "thumbs"; }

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
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return;
  std::string line = relative.generic_string();
  for (char& c : line) {
    if (c == '\\') c = '/';
  }
  line.push_back('\n');

  auto record = [&]() -> FsStatus {
    auto file = platform::open_file(root / std::string(kPendingDeletesFileName), platform::OpenMode::kAppend);
    if (!file) return platform::fs_fail(std::move(file.error()));
    if (auto ok = file->write_all(line); !ok) return ok;
    if (auto ok = file->flush(); !ok) return ok;
    return file->close();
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

}  // namespace quarn
