// Removing media files once nothing can bring their rows back: after a write
// command's commit, after a cancelled or refused upload and at start. Windows may
// keep a file open for a while; a file that stays after the retries is written to the
// list "pending-deletes" in the data folder, which the next start works through.
//
// The list: UTF-8 text, one entry per line, each the file's path relative to the
// data folder with "/" between its parts and a line feed after it; this writer only
// appends the shapes "media/<id>" and "staging/<id>.part", one line per failed removal.
#pragma once

#include <filesystem>
#include <string_view>

namespace quarn {

// Removes the thumbnail folder of `id` when it exists; every failure is dropped
// silently (the start-up sweep removes what stays behind).
void remove_thumbnails(const std::filesystem::path& root, std::string_view id);

// Removes the file at `path` (inside `root`) with retries; a missing file counts as
// removed. A file that stays is logged at WARN "file still in use, removed at the next
// start: {kind}" and appended to root/"pending-deletes" as its root-relative path with
// "/" separators and a line feed, flushed to the disk (with the folder, when the append
// created the list). A path outside `root` or not valid UTF-8 is not recorded; a list
// that cannot be written logs WARN "could not queue a file for removal: {kind}".
// Never fails towards the caller.
void queue_pending_delete(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes the stored file of `id` (through queue_pending_delete) and its thumbnails;
// a bad id does nothing. Called after a write command's commit. Never fails.
void remove_stored_media(const std::filesystem::path& root, std::string_view id);

// Removes the open upload's file, the stored file and the thumbnails of `id`, each
// through queue_pending_delete; a bad id does nothing. Never fails.
void remove_upload_files(const std::filesystem::path& root, std::string_view id);

}  // namespace quarn
