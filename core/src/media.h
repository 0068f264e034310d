// The media store's layout in the data folder: media ids, the folders "media" and
// "staging", the paths built from an id and the thumbnail folder. Every path is built
// only from an id that passed check_media_id, so no id reaches outside its folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace quarn {

inline constexpr std::string_view kMediaRolePublic = "public";
inline constexpr std::string_view kMediaRoleDocument = "document";

inline constexpr std::string_view kInvalidMediaIdMessage = "معرّف الملف غير صالح.";

// The folders of the data folder that hold stored files and open uploads.
inline constexpr std::string_view kMediaFolderName = "media";
inline constexpr std::string_view kStagingFolderName = "staging";
inline constexpr std::string_view kCacheFolderName = "cache";
// What follows the id in the name of an open upload's file.
inline constexpr std::string_view kStagingSuffix = ".part";

// The name of the removal list in the data folder.
inline constexpr std::string_view kPendingDeletesFileName = "pending-deletes";

// The media ids whose stored files a write command drops; acted on only after its commit.
using PostCommitRemovals = std::vector<std::string>;

// True for exactly 36 bytes of "0"-"9", "a"-"f", "A"-"F" or "-" (hyphen positions are
// not checked): such an id cannot name anything outside its folder.
bool is_media_id(std::string_view id);

// Passes an id is_media_id accepts; anything else is VALIDATION_ERROR kInvalidMediaIdMessage.
Status check_media_id(std::string_view id);

// root/"media"/id after check_media_id, or its refusal.
Result<std::filesystem::path> media_file_path(const std::filesystem::path& root, std::string_view id);

// root/"staging"/(id + ".part") after check_media_id, or its refusal.
Result<std::filesystem::path> staging_file_path(const std::filesystem::path& root, std::string_view id);

// root/"cache"/"thumbs"; nothing is created or checked.
std::filesystem::path thumbs_dir(const std::filesystem::path& root);

// Creates root/"media" and then root/"staging" with all missing parents and answers
// `root`. The first failure answers map_io_error of it; the second folder is then
// not tried.
Result<std::filesystem::path> ensure_media_folders(const std::filesystem::path& root);

}  // namespace quarn
