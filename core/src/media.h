// The media store's layout and the removal of stored files: media ids, the paths
// built from them, the thumbnail folder, and removal after a command's commit with
// the "pending-deletes" list for files that Windows keeps locked.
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

// root/"cache"/"thumbs"; nothing is created or checked.
std::filesystem::path thumbs_dir(const std::filesystem::path& root);

// Removes the thumbnail folder of `id` when it exists; every failure is dropped
// silently (the start-up sweep removes what stays behind).
void remove_thumbnails(const std::filesystem::path& root, std::string_view id);

// Removes the file at `path` (inside `root`) with retries; a missing file counts as
// removed. A file that stays is logged at WARN and appended to root/"pending-deletes"
// as its root-relative path with "/" separators and a line feed, flushed to the disk,
// so that the next start removes it. Never fails towards the caller.
void queue_pending_delete(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes the stored file of `id` (through queue_pending_delete) and its thumbnails;
// a bad id does nothing. Called after a write command's commit. Never fails.
void remove_stored_media(const std::filesystem::path& root, std::string_view id);

}  // namespace quarn
