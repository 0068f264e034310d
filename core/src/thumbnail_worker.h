// The thumbnail cache of public photos and the worker thread "quarn-thumbs" that
// fills it after an upload. Below the thumbnail root, each media id has a folder
// holding "<stem>-card.jpg" and "<stem>-preview.jpg", or the empty markers
// "<stem>-card.orig" and "<stem>-preview.orig" that mean the original is shown;
// the stem comes from the file's SHA-256, so files of older content are stale.
//
// Locks: the in-flight registry's mutex is the only lock taken here. It is never
// held with the Backend lock, nor while a file is decoded, encoded or written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "thumbnail_make.h"

namespace quarn {

// Everything needed to make and find the thumbnails of one media item.
struct ThumbnailJob {
  std::filesystem::path thumbnail_root;  // thumbs_dir of the data folder
  std::string id;                        // the media id
  std::string sha256;                    // the media row's sha256
  std::string mime;                      // the media row's mime
  std::filesystem::path source;          // the stored media file
};

// What a thumbnail request is served with.
struct ThumbnailAnswer {
  enum class Kind {
    kFile,      // the stored JPEG at `file`
    kBytes,     // JPEG `bytes` made but not stored
    kOriginal,  // no thumbnail: the media file itself
  };
  Kind kind = Kind::kOriginal;
  std::filesystem::path file;
  std::string bytes;
};

// Free space kept on the data volume beyond each thumbnail.
inline constexpr std::uint64_t kThumbnailSpaceMargin = 268'435'456;

// True exactly for "image/jpeg", "image/png" and "image/webp", byte for byte.
bool is_thumbnail_source_type(std::string_view mime);

// The first 16 ASCII hexadecimal digits of `text`, other characters skipped, in
// lower case; "0" when it has none.
std::string thumbnail_stem(std::string_view text);

// thumbnail_root/id: the folder of the item's thumbnails.
std::filesystem::path thumbnail_folder(const ThumbnailJob& job);
// The folder's "<stem>-<kind>.jpg".
std::filesystem::path thumbnail_path(const ThumbnailJob& job, ThumbnailKind kind);
// The folder's "<stem>-<kind>.orig".
std::filesystem::path original_marker_path(const ThumbnailJob& job, ThumbnailKind kind);

// The cached answer for `kind`: File when the thumbnail is a regular file (not a
// link) larger than zero bytes, else Original when the marker is a regular file,
// else none. Takes no lock.
std::optional<ThumbnailAnswer> cached_thumbnail(const ThumbnailJob& job, ThumbnailKind kind);

// False when the volume of the thumbnail root is known to have less than
// `bytes` + kThumbnailSpaceMargin free, or the item's folder cannot be created.
// Otherwise deletes the folder's files whose names do not begin with "<stem>-"
// (failures ignored, sub-folders kept) and answers true.
bool has_room_for_thumbnail(const ThumbnailJob& job, std::uint64_t bytes);

// Writes the empty marker of `kind` when has_room_for_thumbnail(job, 0) holds;
// every failure is ignored.
void mark_original_shown(const ThumbnailJob& job, ThumbnailKind kind);

// The process-wide bound on thumbnails made at once, and the set of item folders
// being made, so that one item is made by one caller at a time.
class ThumbnailInFlight {
 public:
  // min(2, max(1, processors / 2)); 1 when the count is 0.
  static unsigned max_in_flight_for(unsigned processors);

  explicit ThumbnailInFlight(unsigned processors) : max_in_flight_(max_in_flight_for(processors)) {}
  unsigned max_in_flight() const { return max_in_flight_; }

  // One registered maker; released when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(other.owner_), folder_(std::move(other.folder_)) { other.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release_thumbnail_slot(*this); }
    friend void release_thumbnail_slot(Slot& slot);

   private:
    friend class ThumbnailInFlight;
    Slot(ThumbnailInFlight* owner, std::filesystem::path folder) : owner_(owner), folder_(std::move(folder)) {}
    ThumbnailInFlight* owner_;
    std::filesystem::path folder_;
  };

  // Waits until fewer than max_in_flight makers are registered and none for
  // `folder`, then registers one for it.
  Slot register_maker(const std::filesystem::path& folder);

  // For tests: makers registered, and callers waiting in register_maker.
  struct Counts {
    unsigned making = 0;
    unsigned waiting = 0;
  };
  Counts counts() const;

 private:
  friend void release_thumbnail_slot(Slot& slot);
  const unsigned max_in_flight_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::filesystem::path> folders_;  // guarded by mu_
  unsigned making_ = 0;                      // guarded by mu_
  unsigned waiting_ = 0;                     // guarded by mu_
};

// Unregisters the slot's maker and wakes every waiter; a second call does nothing.
void release_thumbnail_slot(ThumbnailInFlight::Slot& slot);

// The process's registry, sized from the processor count at first use.
ThumbnailInFlight& thumbnail_in_flight();

using ThumbnailMaker = std::function<ThumbnailMakeResult(const std::filesystem::path& source)>;

// The thumbnail of `kind` for the job, made when missing: Original for a type that
// gets no thumbnails, a cached answer when there is one; otherwise both kinds are
// made (at most max_in_flight items at once, one maker per item), stored with their
// markers and the requested kind answered as File, Bytes when it could not be kept,
// or Original. Undecodable content gets both markers and an INFO line; an Io failure
// writes nothing, so a later request tries again. Never fails.
ThumbnailAnswer get_or_make_thumbnail(const ThumbnailJob& job, ThumbnailKind kind);

// The same with a registry and a maker of the caller's (tests count and hold makes).
ThumbnailAnswer get_or_make_thumbnail(const ThumbnailJob& job, ThumbnailKind kind, ThumbnailInFlight& in_flight,
                                      const ThumbnailMaker& maker);

// Hands a finished public upload's job to "quarn-thumbs", which makes its card (and
// so both kinds) when its source is still a regular file. Jobs of other types are
// dropped. The first job of a source type starts the worker, once per process; if
// it cannot start, a WARN is logged once and jobs are dropped from then on, leaving
// thumbnails to be made when first shown. Never blocks on making, never fails.
void queue_thumbnail_job(ThumbnailJob job);

}  // namespace quarn
