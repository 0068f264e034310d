/*
 * Wraps the platform's file calls so that brief locks held by other programs do not fail an
 * operation, and so that written data reaches the disk in a sound order. Removals, renames and the
 * database copy go through one retry loop, which asks is_passing_lock whether another attempt
 * makes sense. The atomic write builds on these pieces: a fresh part file is written, flushed and
 * closed, then renamed over the target, and the folder is flushed last.
 */
#include "files.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "logging.h"
#include "platform/platform.h"

namespace quarn {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  // Appending with += keeps the suffix in the same file name; /= would make it a child path.
  fs::path out = file;
  out += std::string(suffix);
  return out;
}

bool is_passing_lock(const FsError& e) {
  // An error without a Windows code counts as lasting, so the retry loop gives up on it at once.
  if (!e.win_code) return false;
  auto c = *e.win_code;
  return c == platform::win::kAccessDenied || c == platform::win::kSharingViolation ||
         c == platform::win::kLockViolation;
}

namespace {

// Runs `attempt` until it succeeds, fails with an error that is no passing lock,
// or has been tried kFileRetryAttempts times; sleeps min(n, 5) x 100 ms after the
// n-th failed attempt.
template <class Attempt>
auto retry_file_operation(Attempt&& attempt, int limit = kFileRetryAttempts) -> decltype(attempt()) {
  // Needs a limit of at least 1, since n starts at 1 and is compared for equality. No sleep
  // follows the last attempt: 10 attempts sleep 100+200+300+400 ms and then 5 x 500 ms, 3.5 s in
  // all.
  for (int n = 1;; ++n) {
    auto result = attempt();
    if (result || n == limit || !is_passing_lock(result.error())) return result;
    platform::sleep_for(std::chrono::milliseconds(100 * std::min(n, 5)));
  }
}

}  // namespace

FsStatus remove_file_retrying(const fs::path& path) {
  return retry_file_operation([&] { return platform::remove_file(path); });
}

FsStatus rename_retrying(const fs::path& from, const fs::path& to, int attempts) {
  return retry_file_operation([&] { return platform::rename_replacing(from, to); }, attempts);
}

FsStatus rename_with_retries(const fs::path& from, const fs::path& to) {
  const auto start = platform::monotonic_now();
  auto result = retry_file_operation([&] { return platform::rename_no_replace(from, to); }, kRenameAttemptLimit);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(platform::monotonic_now() - start);
  // The time covers the attempts as well as the sleeps; 1500 ms is logged as "1.5 s".
  if (took >= std::chrono::seconds(1)) {
    write_log(LogLevel::kWarn, fmt::format("folder rename took {:.1f} s ({})",
                                           static_cast<double>(took.count()) / 1000.0, result ? "done" : "gave up"));
  }
  return result;
}

FsResult<platform::File> create_fresh_file(const fs::path& path) {
  if (auto removed = remove_file_retrying(path); !removed && !platform::is_not_found(removed.error())) {
    return fs_fail(removed.error());
  }
  return platform::open_file(path, platform::OpenMode::kCreateNew);
}

FsStatus remove_folder_retrying(const fs::path& folder) {
  return retry_file_operation([&] { return platform::remove_folder_tree(folder); });
}

FsResult<std::uint64_t> copy_database_file(const fs::path& source, const fs::path& target_folder) {
  // Each retry starts the whole copy again.
  return retry_file_operation([&] { return platform::copy_file_flushed(source, target_folder / "quarn.sqlite"); });
}

FsStatus flush_existing_file(const fs::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::kReadWrite);
  if (!file) return fs_fail(file.error());
  if (auto st = file->flush(); !st) return st;
  return file->close();
}

namespace {
// A bare file name has an empty parent path, so "." stands for the current folder.
fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}
}  // namespace

FsStatus flush_rename_folders(const fs::path& from, const fs::path& to) {
  FsStatus first = platform::flush_folder(folder_of(to));
  // Paths compare by their text, so two spellings of one folder only cost a second flush.
  if (folder_of(from) != folder_of(to)) {
    FsStatus second = platform::flush_folder(folder_of(from));
    if (first && !second) first = second;
  }
  return first;
}

namespace {

// The flush must succeed before the caller renames the part file; otherwise a power loss could
// leave the target's name on incomplete content.
FsStatus write_part_file(const fs::path& part, std::string_view bytes) {
  auto file = create_fresh_file(part);
  if (!file) return fs_fail(file.error());
  if (auto w = file->write_all(bytes); !w) return w;
  if (auto f = file->flush(); !f) return f;
  return file->close();
}

}  // namespace

FsStatus write_file_atomically(const fs::path& target, std::string_view bytes) {
  fs::path part = target;
  // The part file sits beside the target, which keeps the rename within one folder.
  part += ".part";
  FsStatus status = write_part_file(part, bytes);
  if (status) status = rename_retrying(part, target);
  // The cleanup's own result is ignored so that the caller gets the error that stopped the write.
  if (!status) {
    (void)remove_file_retrying(part);
    return status;
  }
  // Makes the rename itself durable; the new content is already on the disk, so
  // a folder that cannot be flushed does not undo the write.
  (void)platform::flush_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

}  // namespace quarn
