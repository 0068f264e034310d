/*
 * Serves thumbnails from a folder on disk and makes them when they are absent, either for a caller
 * that waits or ahead of time on one background thread. Both routes run through
 * get_or_make_thumbnail, which looks on disk, takes a slot in the in-flight registry, looks again,
 * and then makes and stores both sizes. The registry limits how many makers run at once and keeps
 * two of them out of the same folder. A size that cannot be stored is still handed to its
 * requester as bytes.
 */
#include "thumbnail_worker.h"

#include <deque>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "files.h"
#include "logging.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace quarn {

namespace fs = std::filesystem;

bool is_thumbnail_source_type(std::string_view mime) {
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/webp";
}

// Keeps the first 16 hex digits in lower case and skips everything else, so no separator or dot
// reaches the file name: "AB-12xz" gives "ab12". Text without a hex digit gives "0", so the name
// never starts with its dash.
std::string thumbnail_stem(std::string_view text) {
  std::string stem;
  for (char c : text) {
    if (stem.size() == 16) break;
    if (c >= '0' && c <= '9') stem.push_back(c);
    else if (c >= 'a' && c <= 'f') stem.push_back(c);
    else if (c >= 'A' && c <= 'F') stem.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return stem.empty() ? "0" : stem;
}

fs::path thumbnail_folder(const ThumbnailJob& job) { return job.thumbnail_root / job.id; }

fs::path thumbnail_path(const ThumbnailJob& job, ThumbnailKind kind) {
  return thumbnail_folder(job) / fmt::format("{}-{}.jpg", thumbnail_stem(job.sha256), thumbnail_kind_text(kind));
}

fs::path original_marker_path(const ThumbnailJob& job, ThumbnailKind kind) {
  return thumbnail_folder(job) / fmt::format("{}-{}.orig", thumbnail_stem(job.sha256), thumbnail_kind_text(kind));
}

// Gives a file answer for a stored thumbnail, a default answer for a marker, and none when the
// size has yet to be made. An empty thumbnail file counts as absent and is made again, whereas a
// marker is created empty, so its size is not tested.
std::optional<ThumbnailAnswer> cached_thumbnail(const ThumbnailJob& job, ThumbnailKind kind) {
  fs::path file = thumbnail_path(job, kind);
  if (auto info = platform::path_info(file); info && info->kind == platform::PathKind::kFile && info->size > 0) {
    return ThumbnailAnswer{ThumbnailAnswer::Kind::kFile, std::move(file), {}};
  }
  if (auto info = platform::path_info(original_marker_path(job, kind));
      info && info->kind == platform::PathKind::kFile) {
    return ThumbnailAnswer{};
  }
  return std::nullopt;
}

// Does more than answer: it also creates the job's folder and deletes files there that belong to
// another stem. If the free space cannot be read, the space test is skipped, and if the folder
// cannot be listed, the clearing is. In this flow it runs while the caller holds the folder's
// slot, so it does not delete another maker's files.
bool has_room_for_thumbnail(const ThumbnailJob& job, std::uint64_t bytes) {
  if (auto free = platform::free_disk_space(job.thumbnail_root); free && *free < bytes + kThumbnailSpaceMargin) {
    return false;
  }
  const fs::path folder = thumbnail_folder(job);
  if (!platform::create_folders(folder)) return false;
  if (auto entries = platform::list_folder(folder)) {
    // The dash is part of the prefix so that a short stem such as "ab" does not also keep the
    // files of "ab12".
    const std::string prefix = thumbnail_stem(job.sha256) + "-";
    for (const auto& entry : *entries) {
      if (entry.kind == platform::PathKind::kFolder || entry.name.starts_with(prefix)) continue;
      (void)platform::remove_file(folder / entry.name);
    }
  }
  return true;
}

void mark_original_shown(const ThumbnailJob& job, ThumbnailKind kind) {
  // Zero bytes still require the margin to be free, and the call also creates the folder that the
  // marker goes into. If no marker gets written, a later request simply tries again.
  if (!has_room_for_thumbnail(job, 0)) return;
  if (auto file = platform::open_file(original_marker_path(job, kind), platform::OpenMode::kCreateTruncate)) {
    (void)file->close();
  }
}

// ---- The in-flight registry --------------------------------------------------

unsigned ThumbnailInFlight::max_in_flight_for(unsigned processors) {
  // Half the processors, held between 1 and 2: 0 to 3 processors give 1, and 4 or more give 2.
  return std::min(2u, std::max(1u, processors / 2));
}

// Blocks until a place is free and no other maker has this folder. A thread that already holds the
// folder's slot must not call it again, as it would wait for itself.
ThumbnailInFlight::Slot ThumbnailInFlight::register_maker(const fs::path& folder) {
  std::unique_lock lock(mu_);
  ++waiting_;
  changed_.wait(lock, [&] { return making_ < max_in_flight_ && !folders_.contains(folder); });
  --waiting_;
  ++making_;
  folders_.insert(folder);
  return Slot(this, folder);
}

ThumbnailInFlight::Counts ThumbnailInFlight::counts() const {
  std::lock_guard lock(mu_);
  return {making_, waiting_};
}

void release_thumbnail_slot(ThumbnailInFlight::Slot& slot) {
  // Clearing the owner first makes a second release of the same slot do nothing, so the count
  // drops once for each registration.
  ThumbnailInFlight* owner = std::exchange(slot.owner_, nullptr);
  if (owner == nullptr) return;
  {
    std::lock_guard lock(owner->mu_);
    --owner->making_;
    owner->folders_.erase(slot.folder_);
  }
  // Waiters want different folders, so waking just one could pick a thread that is still blocked
  // while another that could go on keeps sleeping.
  owner->changed_.notify_all();
}

ThumbnailInFlight& thumbnail_in_flight() {
  // Never destroyed: the worker may still use it while the process ends.
  static auto* registry = new ThumbnailInFlight(platform::processor_count());
  return *registry;
}

// ---- Making and storing ------------------------------------------------------

namespace {

// Writes `jpeg` as the thumbnail of `kind` through its ".part" name. Not flushed:
// the rename alone keeps readers from a partial file.
FsStatus write_thumbnail(const fs::path& target, const std::string& jpeg) {
  fs::path part = target;
  part += ".part";
  // The rename comes only after a successful close, so a file whose writing failed at any point
  // never gets the final name.
  FsStatus status = [&]() -> FsStatus {
    auto file = create_fresh_file(part);
    if (!file) return platform::fs_fail(std::move(file.error()));
    if (auto w = file->write_all(jpeg); !w) return w;
    if (auto c = file->close(); !c) return c;
    return rename_retrying(part, target);
  }();
  // The result of this removal is ignored because the first failure is the one to report.
  if (!status) (void)platform::remove_file(part);
  return status;
}

// Stores one made size; the answer for `requested` is set when it is this kind.
void store_output(const ThumbnailJob& job, ThumbnailOutput& output, ThumbnailKind requested,
                  ThumbnailAnswer& answer) {
  const bool wanted = output.kind == requested;
  if (!output.jpeg) {
    mark_original_shown(job, output.kind);
    if (wanted) answer = ThumbnailAnswer{};
    return;
  }
  // Moves the JPEG out of the output, so it has to be the last use of those bytes on its path.
  auto as_bytes = [&] {
    if (wanted) answer = ThumbnailAnswer{ThumbnailAnswer::Kind::kBytes, {}, std::move(*output.jpeg)};
  };
  if (!has_room_for_thumbnail(job, output.jpeg->size())) return as_bytes();
  fs::path target = thumbnail_path(job, output.kind);
  if (auto written = write_thumbnail(target, *output.jpeg); !written) {
    write_log(LogLevel::kWarn, fmt::format("thumbnail not kept: {}", written.error().kind));
    return as_bytes();
  }
  if (wanted) answer = ThumbnailAnswer{ThumbnailAnswer::Kind::kFile, std::move(target), {}};
}

}  // namespace

// The type test and the first lookup need no slot, so a stored thumbnail is served without waiting
// for running makers.
ThumbnailAnswer get_or_make_thumbnail(const ThumbnailJob& job, ThumbnailKind kind, ThumbnailInFlight& in_flight,
                                      const ThumbnailMaker& maker) {
  if (!is_thumbnail_source_type(job.mime)) return {};
  if (auto cached = cached_thumbnail(job, kind)) return std::move(*cached);

  // Has to be held through the storing below, because the second lookup relies on the previous
  // maker of this folder having finished its files.
  ThumbnailInFlight::Slot slot = in_flight.register_maker(thumbnail_folder(job));
  if (auto cached = cached_thumbnail(job, kind)) return std::move(*cached);  // made meanwhile

  // Starts as kIo, the one error that leaves no marker, and keeps that value if the maker throws
  // before the assignment.
  ThumbnailMakeResult made = tl::unexpected(ThumbnailError::kIo);
  // A failure thrown while making (memory running out) is logged and treated as
  // passing: nothing is marked, so a later request tries again.
  (void)run_catching_panic([&] { made = maker(job.source); });
  ThumbnailAnswer answer;
  if (!made) {
    if (made.error() != ThumbnailError::kIo) {
      write_log(LogLevel::kInfo,
                fmt::format("thumbnail not made ({}); the original is shown", thumbnail_error_name(made.error())));
      // Both sizes come from the same decode, so both are marked, and later requests stop at
      // cached_thumbnail instead of decoding again.
      mark_original_shown(job, ThumbnailKind::kPreview);
      mark_original_shown(job, ThumbnailKind::kCard);
    }
    return answer;
  }
  // Every size made is stored, not just the requested one, so a request for the card also fills in
  // the preview.
  for (ThumbnailOutput& output : *made) store_output(job, output, kind, answer);
  return answer;
}

ThumbnailAnswer get_or_make_thumbnail(const ThumbnailJob& job, ThumbnailKind kind) {
  if (!is_thumbnail_source_type(job.mime)) return {};
  return get_or_make_thumbnail(job, kind, thumbnail_in_flight(), make_thumbnails);
}

// ---- The worker ----------------------------------------------------------------

namespace {

// An unbounded first-in first-out channel with one receiver, the worker.
class ThumbnailQueue {
 public:
  // False when there is no receiver (the worker never started).
  bool send(ThumbnailJob job) {
    {
      std::lock_guard lock(mu_);
      if (!receiving_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }
  ThumbnailJob receive() {
    std::unique_lock lock(mu_);
    // The condition covers both spurious wake-ups and a job that was sent before the wait began.
    ready_.wait(lock, [&] { return !jobs_.empty(); });
    ThumbnailJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }
  void set_receiving(bool receiving) {
    std::lock_guard lock(mu_);
    receiving_ = receiving;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<ThumbnailJob> jobs_;  // guarded by mu_
  bool receiving_ = false;         // guarded by mu_
};

constexpr std::string_view kWorkerName = "quarn-thumbs";

// Asks for the card only, yet storing covers both sizes, so one pass prepares the preview too.
[[noreturn]] void thumbnail_worker_loop(ThumbnailQueue& queue) {
  for (;;) {
    ThumbnailJob job = queue.receive();
    // A source removed meanwhile is skipped.
    if (auto info = platform::path_info(job.source); info && info->kind == platform::PathKind::kFile) {
      (void)get_or_make_thumbnail(job, ThumbnailKind::kCard);
    }
  }
}

ThumbnailQueue* start_thumbnail_worker() {
  // Lives for the process: the worker is never joined.
  auto* queue = new ThumbnailQueue;
  // Set before the thread starts, so the first job can be queued without waiting for it to run.
  queue->set_receiving(true);
  try {
    std::thread([queue] {
      platform::name_current_thread(std::string(kWorkerName));
      set_thread_name(std::string(kWorkerName));
      // The loop function leaves only by an exception. It is then entered again with the remaining
      // jobs still queued, and the job that threw is not retried.
      for (;;) (void)run_catching_panic([queue] { thumbnail_worker_loop(*queue); });
    }).detach();
  } catch (const std::system_error&) {
    // From here on send refuses jobs, which would otherwise pile up with nothing to take them out.
    queue->set_receiving(false);
    write_log(LogLevel::kWarn, "thumbnail thread not started; thumbnails are made when first shown");
  }
  return queue;
}

}  // namespace

// Unsupported types return before the static is reached, so they never start the thread.
// Concurrent first callers wait for the one initialisation.
void queue_thumbnail_job(ThumbnailJob job) {
  if (!is_thumbnail_source_type(job.mime)) return;
  static ThumbnailQueue* const queue = start_thumbnail_worker();  // once, whatever its outcome
  (void)queue->send(std::move(job));
}

}  // namespace quarn
