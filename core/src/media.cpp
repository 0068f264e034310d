/*
 * Joins checked media ids onto the data folder's subfolders as plain path arithmetic;
 * ensure_media_folders is the one function here that touches the disk.
 */
#include "media.h"

#include <algorithm>

#include "platform/fs.h"
#include "store_errors.h"

namespace quarn {

bool is_media_id(std::string_view id) {
  // No dot or separator passes, so "..", "a/b" or a drive prefix is refused even at 36 bytes. The
  // size test also refuses the empty id, which all_of alone would accept because it is true over
  // no characters.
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
  return root / kMediaFolderName / std::string(id);
}

Result<std::filesystem::path> staging_file_path(const std::filesystem::path& root, std::string_view id) {
  if (auto ok = check_media_id(id); !ok) return fail(std::move(ok.error()));
  return root / kStagingFolderName / (std::string(id) + std::string(kStagingSuffix));
}

std::filesystem::path thumbs_dir(const std::filesystem::path& root) { return root / kCacheFolderName / "thumbs"; }

Result<std::filesystem::path> ensure_media_folders(const std::filesystem::path& root) {
  for (std::string_view folder : {kMediaFolderName, kStagingFolderName}) {
    if (auto made = platform::create_folders(root / folder); !made) return fail(map_io_error(made.error()));
  }
  return root;
}

}  // namespace quarn
