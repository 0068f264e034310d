// The media steps of the start-up clean-up: what earlier runs left behind in the
// folders "staging", "media" and "cache"/"thumbs" and in the media table. They run on
// the main thread before any command can arrive, and none of them stops the opening.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "error.h"
#include "name_table.h"
#include "platform/fs.h"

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

// The entries of thumbs_dir(data folder), listed before drop_abandoned_media's pass
// so that the pass strikes out each public id it reads: the sweep then needs no pass
// of its own, and the office's tens of thousands of ids are never gathered.
class ThumbnailFolders {
 public:
  // Lists the folder; a missing or unlistable folder gives no entries.
  static ThumbnailFolders list(const std::filesystem::path& data_dir);
  ThumbnailFolders() = default;
  ThumbnailFolders(ThumbnailFolders&&) = default;
  ThumbnailFolders& operator=(ThumbnailFolders&&) = default;

  // True once a committed drop struck out every public id, each read as text.
  bool complete() const { return complete_; }

 private:
  friend Result<std::uint64_t> drop_abandoned_media(Backend& backend, ThumbnailFolders* thumbnails);
  friend void sweep_thumbnails(Backend& backend, const ThumbnailFolders* known);

  // Marks the entry named `name`, if there is one, as named by a public id: at once
  // for a full batch of names, otherwise by the next strike_out_queued(). `name` need
  // not outlive the call.
  void strike_out(std::string_view name);
  // Settles the names strike_out still holds.
  void strike_out_queued();

  // One folder entry: its name is names_[offset, offset + length).
  struct Entry {
    std::size_t offset;
    std::size_t length;
    platform::PathKind kind;
  };
  std::string_view name_of(const Entry& entry) const { return std::string_view(names_).substr(entry.offset, entry.length); }

  // Every name end to end in one block: a lookup that finds its slot reads the name
  // from here, not from a string of its own elsewhere in memory.
  std::string names_;
  std::vector<Entry> entries_;
  // Per entry of entries_: a public id named it.
  std::vector<bool> named_;
  // The entries by name: the pass looks up every public id and most are no folder's
  // name, so most lookups end in the table's small filter.
  NameTable table_;
  // The names strike_out holds until a batch is full, each in a place of its own in
  // queued_ (a longer one is looked up at once); the first queued_count_ are held.
  static constexpr std::size_t kQueuedNameBytes = 64;
  std::array<char, NameTable::kBatch * kQueuedNameBytes> queued_{};
  std::array<std::uint8_t, NameTable::kBatch> queued_lengths_{};
  std::size_t queued_count_ = 0;
  bool complete_ = false;
};

// Deletes, in one BEGIN IMMEDIATE transaction, the "staging" and "staged" rows created
// more than kAbandonedUploadSeconds before the store clock's time, then removes their
// stored files and thumbnails (remove_stored_media) and answers how many rows went
// with a readable id. A row going whose id cannot be read is deleted all the same,
// with its damaged-row WARN line; attached rows, also those no property owns any
// more, are left alone.
// With a transaction already open: WARN "drop_abandoned_media: a transaction is
// already open" and STORAGE_ERROR with the busy text. An SQL failure rolls back,
// removes no file and answers map_storage_error. With `thumbnails`, the same pass also
// strikes out of it the id of each public row that stays; it is complete() only after
// a commit with every such id readable.
Result<std::uint64_t> drop_abandoned_media(Backend& backend, ThumbnailFolders* thumbnails = nullptr);

// Removes every entry of thumbs_dir(data folder) that is not named by a public media
// id (folders with everything inside, other entries as files; links are never
// followed) and logs INFO "thumbnails: {n} unused folder(s) removed" when any went.
// The entries and the ids struck out are `known` when that is complete(), otherwise
// the folder is listed and the ids read from the table now.
// A missing or unreadable folder is skipped; when the ids cannot be read nothing is
// removed and WARN "thumbnails not swept: the media list could not be read" is logged.
void sweep_thumbnails(Backend& backend, const ThumbnailFolders* known = nullptr);

}  // namespace quarn
