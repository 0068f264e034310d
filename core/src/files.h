// File operations in the data folder that survive short-lived locks: other
// programs (antivirus, indexer, cloud sync) often hold a file for a moment, so
// removals, renames and copies retry the sharing and access errors that pass by
// themselves, and small files that others read are replaced in one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/fs.h"

namespace quarn {

// `file` with `suffix` appended to its last name ("quarn.sqlite" + "-wal").
std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix);

// Up to this many attempts while an error looks like a passing lock.
inline constexpr int kFileRetryAttempts = 10;

// The attempts of rename_with_retries: their sleeps add up to exactly 30 s.
inline constexpr int kRenameAttemptLimit = 63;

// True for the Windows codes that retrying may cure: 5 (access denied),
// 32 (sharing violation) and 33 (lock violation).
bool is_passing_lock(const FsError& e);

// Removes one file. Answers the last error; a missing file fails at once with a
// not-found error, which callers that only want the file gone treat as success.
FsStatus remove_file_retrying(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file at `to`; never copies across volumes.
// Tries up to `attempts` times while the error looks like a passing lock (the sleeps
// of kRenameAttemptLimit attempts add up to 30 s). Answers the last error.
FsStatus rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                         int attempts = kFileRetryAttempts);

// Renames a folder (or file) that other programs may hold for a while, never
// replacing anything at `to`: tries up to kRenameAttemptLimit times while the error
// looks like a passing lock, sleeping min(n, 5) x 100 ms after the n-th failure.
// When the whole took a second or more it logs WARN "folder rename took {:.1} s
// ({})" with "done" or "gave up". Answers the last error.
FsStatus rename_with_retries(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens a new, empty file at `path` for writing: an old file there is first removed
// with remove_file_retrying (a missing one is fine), then the file is created,
// failing if the name was taken meanwhile. Other handles may read, write and
// remove it. Answers the open file, or the removal's or the creation's error.
FsResult<platform::File> create_fresh_file(const std::filesystem::path& path);

// Removes a folder with everything inside (links are removed, never followed).
// Answers the last error; a missing folder fails at once with a not-found error.
FsStatus remove_folder_retrying(const std::filesystem::path& folder);

// Copies `source` to "quarn.sqlite" in `target_folder`, overwriting it, and forces
// the copy to the disk before it is closed (the copy is what a rollback or an undo
// puts back); answers the bytes copied, or the last error. The folder's entry is the
// caller's to flush.
FsResult<std::uint64_t> copy_database_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target_folder);

// Forces the existing file at `path` to the disk (opened for writing, as Windows needs
// for that). Answers the open's or the flush's error.
FsStatus flush_existing_file(const std::filesystem::path& path);

// Forces the folder entries a rename from `from` to `to` changed to the disk: the
// folder of `to`, then the folder of `from` when it is another one. Answers the
// first error; both are tried.
FsStatus flush_rename_folders(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `target` with `bytes` so that a reader sees the old file or the whole new
// one: writes "<target>.part" (a stale one is removed first), flushes it and renames
// it over the target. The target's folder must exist. On failure answers the first
// error, leaves the target as it was and removes the ".part" file as far as it can.
FsStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quarn
