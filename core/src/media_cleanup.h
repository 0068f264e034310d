// The media steps of the start-up clean-up: what earlier runs left behind in the
// folders "staging", "media" and "cache"/"thumbs" and in the media table. They run on
// the main thread before any command can arrive, and none of them stops the opening.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "error.h"

namespace quarn {

// A staging file older than this many whole seconds is left over from an earlier run;
// so is a "staging" or "staged" row created longer ago than that.
inline constexpr std::int64_t kAbandonedUploadSeconds = 86400;

// Removes every entry of root/"staging" whose last write, by the folder listing, is
// not after `now` and more than kAbandonedUploadSeconds whole seconds before it.
// `now` is the system's wall clock, not the store clock. Failures (a folder that
// cannot be listed, an entry that cannot be removed) are ignored without a log line.
void sweep_staging(const std::filesystem::path& root, std::chrono::system_clock::time_point now);

// Works through the list "pending-deletes" of the data folder. A missing, unreadable
// or non-UTF-8 list is left as it is. Each line (a CR before its LF dropped, blanks
// trimmed, empty and repeated lines skipped) must be a relative path of plain names
// inside "media", "staging" or "cache"; other lines are dropped without removing
// anything. A "media/<id>" whose id has a row again (or whose lookup fails) is dropped
// and its file kept; otherwise the file is removed with retries: removed or already
// gone drops the line, any other failure keeps it. Kept lines are written back
// atomically, each once in first-seen order; with none kept the list is removed.
// Logs WARN "could not update the removal list: {kind}" and INFO "removed {n} file(s)
// left locked by the last run". Never fails.
void remove_pending_deletes(Backend& backend);

// The ids of the public media rows that a committed drop_abandoned_media left, as its
// pass over the table read them, so that sweep_thumbnails needs no pass of its own. The
// ids lie one after another in one buffer, not in a string each: an office holds tens
// of thousands.
class PublicMediaIds {
 public:
  // True once the drop committed and every public id read as text.
  bool complete() const { return complete_; }
  // Calls `visit` with each id, in the order the pass read them.
  template <class Visit>
  void for_each(Visit visit) const {
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      visit(std::string_view(bytes_).substr(start, end - start));
      start = end;
    }
  }

 private:
  friend Result<std::uint64_t> drop_abandoned_media(Backend& backend, PublicMediaIds* public_ids);
  void clear() {
    bytes_.clear();
    ends_.clear();
    complete_ = false;
  }
  void add(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(bytes_.size());
  }

  std::string bytes_;
  std::vector<std::size_t> ends_;
  bool complete_ = false;
};

// Deletes, in one BEGIN IMMEDIATE transaction, the "staging" and "staged" rows created
// more than kAbandonedUploadSeconds before the store clock's time, then removes their
// stored files and thumbnails (remove_stored_media) and answers how many rows went.
// With a transaction already open: WARN "drop_abandoned_media: a transaction is
// already open" and STORAGE_ERROR with the busy text. An SQL failure rolls back,
// removes no file and answers map_storage_error. With `public_ids`, the same pass also
// gathers there the ids of the public rows that stay; it is complete() only after a
// commit with every such id readable.
Result<std::uint64_t> drop_abandoned_media(Backend& backend, PublicMediaIds* public_ids = nullptr);

// Removes every entry of thumbs_dir(data folder) that is not named by a public media
// id (folders with everything inside, other entries as files; links are never
// followed) and logs INFO "thumbnails: {n} unused folder(s) removed" when any went.
// The ids are `known` when that is complete(), otherwise read from the table.
// A missing or unreadable folder is skipped; when the ids cannot be read nothing is
// removed and WARN "thumbnails not swept: the media list could not be read" is logged.
void sweep_thumbnails(Backend& backend, const PublicMediaIds* known = nullptr);

}  // namespace quarn
