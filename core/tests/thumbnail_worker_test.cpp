/*
 * Checks a disk cache of two JPEG sizes per media item, from its file names up to the background
 * worker. A job carries the item's folder, hash, type and source; a request answers from what the
 * item's folder already holds, or runs a maker and stores a thumbnail or an empty marker meaning
 * the original is good enough. The answer is a file, bytes that could not be kept, or the
 * original. Storage tests swap in a fixed maker and injected faults, concurrency tests a gated
 * maker and their own in-flight registry, so neither depends on real decoding or timing. The
 * worker test uses the shared queue and real images.
 */
#include "thumbnail_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "image_fixture.h"
#include "jpeg_encode.h"
#include "logging.h"
#include "media.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Kind = ThumbnailAnswer::Kind;
using quarn::testing::jpeg_file;
using quarn::testing::photo;
using quarn::testing::png_file;

// The first sixteen digits include upper-case letters, so the file names built from this hash also
// prove the lowering to lower case.
constexpr std::string_view kSha = "ABCDEF0123456789aaaabbbbccccdddd0000111122223333444455556666777f";
// Must stay equal to the first sixteen hex digits of kSha in lower case; the folder listings below
// are compared against it.
constexpr std::string_view kStem = "abcdef0123456789";

class ThumbnailCache : public ::testing::Test {
 protected:
  // A public media item stored as media/<id> holding `bytes`.
  ThumbnailJob item(const std::string& bytes, std::string mime = "image/jpeg", int n = 1) {
    // Number 1 gives "00000001-1111-4222-8333-444455556666". Jobs that share a number share a
    // source and a thumbnail folder, so a test that needs independent items must pass different
    // numbers.
    std::string id = fmt::format("{:08d}-1111-4222-8333-444455556666", n);
    fs::create_directories(tmp_.path() / "media");
    fs::path source = *media_file_path(tmp_.path(), id);
    // Written by relative name while the job's source comes from media_file_path; the two must
    // name the same file, or the job would point at nothing.
    tmp_.put("media/" + id, bytes);
    return ThumbnailJob{thumbs_dir(tmp_.path()), id, std::string(kSha), std::move(mime), source};
  }
  // Looks at the entry itself without following links, so a dangling link still counts as present.
  static bool exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before a test compares
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  quarn::testing::TempDir tmp_;
};

// Characters that are not hex digits are skipped rather than ending the stem: in the dashed row
// the dashes and the "g" drop out, leaving a to f and 0 to 9, sixteen digits. With no hex digit at
// all the stem is "0", so a file name never starts with an empty stem, and short input is not
// padded.
TEST(ThumbnailNames, StemTakesSixteenHexDigitsInLowerCase) {
  struct Case {
    std::string_view text, stem;
  } cases[] = {
      {"", "0"},
      {"xyz-!", "0"},
      {"0123456789abcdef0123", "0123456789abcdef"},
      {"ABCDEF0123456789FFFF", "abcdef0123456789"},
      {"a-b-c-d-e-f-g-0-1-2-3-4-5-6-7-8-9", "abcdef0123456789"},
      {"12ab", "12ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbnail_stem(c.text), c.stem) << c.text;

  ThumbnailJob job{"/t", "id", "ABCDEF0123456789FFFF", "image/png", "/m/id"};
  EXPECT_EQ(thumbnail_path(job, ThumbnailKind::kCard), fs::path("/t/id/abcdef0123456789-card.jpg"));
  EXPECT_EQ(original_marker_path(job, ThumbnailKind::kPreview), fs::path("/t/id/abcdef0123456789-preview.orig"));
  job.sha256 = "";
  EXPECT_EQ(thumbnail_path(job, ThumbnailKind::kPreview), fs::path("/t/id/0-preview.jpg"));
}

// The match is exact: another letter case, the "image/jpg" spelling or a trailing parameter is
// enough to refuse a type.
TEST(ThumbnailNames, OnlyJpegPngAndWebpAreSources) {
  for (std::string_view m : {"image/jpeg", "image/png", "image/webp"}) EXPECT_TRUE(is_thumbnail_source_type(m)) << m;
  for (std::string_view m : {"image/gif", "image/avif", "image/bmp", "image/jpg", "image/JPEG", "image/png; x=1",
                             "video/mp4", "application/pdf", ""}) {
    EXPECT_FALSE(is_thumbnail_source_type(m)) << m;
  }
}

TEST(ThumbnailInFlightLimit, HalfTheProcessorsBetweenOneAndTwo) {
  // Halving rounds down and the result is held between 1 and 2: 3 gives 1, 5 gives 2, 64 gives 32
  // and is cut to 2, and 0 is raised to 1 so that work can still proceed.
  struct Case {
    unsigned processors, max;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 2}, {64, 2}};
  for (const Case& c : cases) EXPECT_EQ(ThumbnailInFlight::max_in_flight_for(c.processors), c.max) << c.processors;
}

// One request for the card settles both kinds, because the image is small enough for the original
// to serve as either. The exact listing also shows that no thumbnail or partial file is left
// beside the markers.
TEST_F(ThumbnailCache, SmallPngGetsBothMarkers) {
  ThumbnailJob job = item(png_file(Image(photo(300, 200, 3))), "image/png");
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kOriginal);
  EXPECT_EQ(names_in(thumbs_dir(tmp_.path()) / job.id),
            (std::vector<std::string>{std::string(kStem) + "-card.orig", std::string(kStem) + "-preview.orig"}));
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kPreview).kind, Kind::kOriginal);
}

TEST_F(ThumbnailCache, MidSizedJpegGetsThePreviewMarkerAndTheCardFile) {
  // 1200x900 lies between the two sizes: small enough to stand in for its own preview, too large
  // to be its own card.
  ThumbnailJob job = item(jpeg_file(photo(1200, 900, 3)));
  ThumbnailAnswer card = get_or_make_thumbnail(job, ThumbnailKind::kCard);
  ASSERT_EQ(card.kind, Kind::kFile);
  EXPECT_EQ(card.file, thumbnail_path(job, ThumbnailKind::kCard));
  EXPECT_GT(fs::file_size(card.file), 0u);
  EXPECT_TRUE(exists(original_marker_path(job, ThumbnailKind::kPreview)));
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kPreview).kind, Kind::kOriginal);
  EXPECT_EQ(names_in(thumbnail_folder(job)),
            (std::vector<std::string>{std::string(kStem) + "-card.jpg", std::string(kStem) + "-preview.orig"}));
}

TEST_F(ThumbnailCache, CachedAnswersNeedARegularFileAndAThumbnailAboveZeroBytes) {
  // These bytes are no image, which does not matter here: cached_thumbnail is only asked what is
  // on disk.
  ThumbnailJob job = item("unused");
  fs::create_directories(thumbnail_folder(job));
  EXPECT_FALSE(cached_thumbnail(job, ThumbnailKind::kCard));
  // TempDir::put is given a path relative to the temporary folder, hence the conversion from the
  // full path.
  tmp_.put(thumbnail_path(job, ThumbnailKind::kCard).lexically_relative(tmp_.path()).string(), "");
  EXPECT_FALSE(cached_thumbnail(job, ThumbnailKind::kCard));  // zero bytes: missing
  tmp_.put(original_marker_path(job, ThumbnailKind::kCard).lexically_relative(tmp_.path()).string(), "");
  EXPECT_EQ(cached_thumbnail(job, ThumbnailKind::kCard)->kind, Kind::kOriginal);  // an empty marker counts
  fs::create_directories(thumbnail_path(job, ThumbnailKind::kPreview));            // a folder is no thumbnail
  EXPECT_FALSE(cached_thumbnail(job, ThumbnailKind::kPreview));
  // The link leads to a regular file with content, so a check that followed links would wrongly
  // accept it as a marker.
  fs::create_symlink(job.source, original_marker_path(job, ThumbnailKind::kPreview));
  EXPECT_FALSE(cached_thumbnail(job, ThumbnailKind::kPreview));  // nor is a link
}

TEST_F(ThumbnailCache, ZeroByteCardIsMadeAgain) {
  // Large enough that both kinds need a real thumbnail, so asking for the card alone must leave a
  // preview file too.
  ThumbnailJob job = item(jpeg_file(photo(2000, 1500, 3)));
  fs::create_directories(thumbnail_folder(job));
  tmp_.put(thumbnail_path(job, ThumbnailKind::kCard).lexically_relative(tmp_.path()).string(), "");
  ThumbnailAnswer card = get_or_make_thumbnail(job, ThumbnailKind::kCard);
  ASSERT_EQ(card.kind, Kind::kFile);
  EXPECT_GT(fs::file_size(card.file), 0u);
  EXPECT_GT(fs::file_size(thumbnail_path(job, ThumbnailKind::kPreview)), 0u);  // both kinds from one decode
}

// Leftovers of an earlier hash and a partial file of the current one are removed once the new
// files are stored, while a subfolder is left alone.
TEST_F(ThumbnailCache, FilesOfAnotherStemGoWhenTheCurrentStemIsStored) {
  ThumbnailJob job = item(jpeg_file(photo(1200, 900, 3)));
  const fs::path folder = thumbnail_folder(job);
  fs::create_directories(folder / "keep-folder");
  tmp_.put((folder / "1111111111111111-card.jpg").lexically_relative(tmp_.path()).string(), "old");
  tmp_.put((folder / "0-preview.orig").lexically_relative(tmp_.path()).string(), "");
  tmp_.put((folder / (std::string(kStem) + "-card.jpg.part")).lexically_relative(tmp_.path()).string(), "half");
  ASSERT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kFile);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{std::string(kStem) + "-card.jpg",
                                                        std::string(kStem) + "-preview.orig", "keep-folder"}));
}

TEST_F(ThumbnailCache, OtherTypesAreServedAsTheOriginalAndNothingIsWritten) {
  // The content is a valid JPEG each time, so only the declared type can be the reason that
  // nothing is made.
  for (std::string mime : {"video/mp4", "image/gif", "image/JPEG"}) {
    ThumbnailJob job = item(jpeg_file(photo(1200, 900, 3)), mime);
    EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kOriginal) << mime;
    EXPECT_FALSE(exists(thumbs_dir(tmp_.path()))) << mime;
  }
}

TEST_F(ThumbnailCache, UndecodableContentIsLoggedAndMarked) {
  const std::string jpeg = jpeg_file(photo(64, 48, 3));
  // Content whose format is not accepted reports "Unsupported"; a recognised format that fails to
  // decode reports "Corrupt". The avif row gives its length, 24, because it starts with a zero
  // byte, and splits the literal after \x1c because the following "f" would otherwise be read as
  // part of the hex escape.
  struct Case {
    const char* name;
    std::string bytes;
    std::string mime;
    std::string_view error;
  } cases[] = {
      {"gif as webp", "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00", "image/webp", "Unsupported"},
      {"bmp as png", "BM\x3e\x00\x00\x00\x00\x00\x00\x00\x3e\x00\x00\x00\x28\x00", "image/png", "Unsupported"},
      {"avif as webp", std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1", 24), "image/webp", "Unsupported"},
      {"png signature and garbage", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage garbage", "image/png", "Corrupt"},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), "image/jpeg", "Corrupt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    LogCapture log;
    // A new number per case keeps the markers of the previous case from answering this one.
    ThumbnailJob job = item(c.bytes, c.mime, ++n);
    EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kPreview).kind, Kind::kOriginal) << c.name;
    EXPECT_TRUE(log.contains(fmt::format("thumbnail not made ({}); the original is shown", c.error))) << c.name;
    EXPECT_TRUE(exists(original_marker_path(job, ThumbnailKind::kPreview))) << c.name;
    // The card was not asked for, yet it is marked too: content that fails to decode fails for
    // both kinds.
    EXPECT_TRUE(exists(original_marker_path(job, ThumbnailKind::kCard))) << c.name;
    // Cleared so that the check below sees only what the second request logs.
    log.clear();
    EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kOriginal) << c.name;
    EXPECT_TRUE(log.lines().empty()) << c.name;  // not tried again
  }
}

// A source that cannot be opened may come back, so unlike undecodable content it leaves neither a
// marker nor a log line. Once the bytes are back at the same path, the same job yields a file.
TEST_F(ThumbnailCache, SourceThatCannotBeOpenedIsTriedAgainLater) {
  LogCapture log;
  ThumbnailJob job = item("");
  fs::remove(job.source);
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kOriginal);
  EXPECT_FALSE(exists(thumbnail_folder(job)));
  EXPECT_TRUE(log.lines().empty());
  tmp_.put("media/" + job.id, jpeg_file(photo(1200, 900, 3)));
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard).kind, Kind::kFile);
}

// ---- Room and write failures -----------------------------------------------------------

// A maker that answers fixed outputs and counts its calls.
struct FixedMaker {
  // The length is 2 bytes plus the 11 of " card bytes"; the free space limits below are computed
  // from it.
  std::string card = std::string("\xFF\xD8 card bytes", 13);
  std::atomic<int> calls{0};
  ThumbnailMaker maker() {
    // The lambda holds a pointer to this object, which must outlive every use of the maker. An
    // output without bytes becomes an original marker, one with bytes a thumbnail file.
    return [this](const fs::path&) -> ThumbnailMakeResult {
      ++calls;
      return std::vector<ThumbnailOutput>{{ThumbnailKind::kPreview, std::nullopt}, {ThumbnailKind::kCard, card}};
    };
  }
};

// The limit is inclusive: for the 13-byte card, margin + 13 free bytes store it and margin + 12 do
// not. Each block uses its own item number, so a result stored by one block cannot answer the
// next.
TEST_F(ThumbnailCache, FreeSpaceMustCoverTheJpegAndTheMargin) {
  FixedMaker fixed;
  ThumbnailInFlight registry(8);
  {
    platform::FaultScope faults;
    faults.answer_free_space(fixed.card.size() + kThumbnailSpaceMargin);
    ThumbnailJob job = item("x", "image/jpeg", 1);
    ThumbnailAnswer a = get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker());
    EXPECT_EQ(a.kind, Kind::kFile);
  }
  {
    platform::FaultScope faults;
    faults.answer_free_space(fixed.card.size() + kThumbnailSpaceMargin - 1);
    ThumbnailJob job = item("x", "image/jpeg", 2);
    ThumbnailAnswer a = get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker());
    // Lack of room does not lose the work: the made JPEG is handed back in memory, and no marker
    // is written for the card, so a later request can try to store it again.
    EXPECT_EQ(a.kind, Kind::kBytes);
    EXPECT_EQ(a.bytes, fixed.card);
    EXPECT_FALSE(exists(thumbnail_path(job, ThumbnailKind::kCard)));
    EXPECT_FALSE(exists(original_marker_path(job, ThumbnailKind::kCard)));
    EXPECT_TRUE(exists(original_marker_path(job, ThumbnailKind::kPreview)));  // a marker needs the margin alone
  }
  {
    platform::FaultScope faults;
    faults.answer_free_space(kThumbnailSpaceMargin - 1);
    ThumbnailJob job = item("x", "image/jpeg", 3);
    EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kPreview, registry, fixed.maker()).kind, Kind::kOriginal);
    EXPECT_FALSE(exists(thumbnail_folder(job)));  // nothing at all below the margin
  }
  {
    // Free space that cannot be told passes.
    platform::FaultScope faults;
    // The volume query itself fails here, and an unknown amount of free space must not block
    // storing.
    faults.fail_code(platform::FsOp::kVolume, platform::win::kNotReady, platform::kAlways);
    ThumbnailJob job = item("x", "image/jpeg", 4);
    EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker()).kind, Kind::kFile);
  }
}

TEST_F(ThumbnailCache, FolderThatCannotBeMadeStoresNothing) {
  FixedMaker fixed;
  ThumbnailInFlight registry(8);
  // Made before the faults are set, so the fixture's own setup stays outside the failure.
  ThumbnailJob job = item("x");
  platform::FaultScope faults;
  faults.fail_code(platform::FsOp::kCreateFolder, platform::win::kAccessDenied, platform::kAlways);
  ThumbnailAnswer a = get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker());
  EXPECT_EQ(a.kind, Kind::kBytes);
  EXPECT_FALSE(exists(thumbs_dir(tmp_.path())));
}

// Covers the steps of storing a file: opening the partial file, writing it and renaming it into
// place. When the rename fails the partial file is already complete, so it has to be removed
// explicitly. In each case the caller still gets the bytes.
TEST_F(ThumbnailCache, FailedWriteOrRenameIsLoggedAndLeavesNoPart) {
  struct Case {
    platform::FsOp op;
    std::uint32_t code;
    std::string_view kind;
  } cases[] = {
      {platform::FsOp::kRename, platform::win::kDiskFull, "StorageFull"},
      {platform::FsOp::kWrite, platform::win::kDiskFull, "StorageFull"},
      {platform::FsOp::kOpen, platform::win::kWriteProtect, "ReadOnlyFilesystem"},
  };
  int n = 0;
  for (const Case& c : cases) {
    FixedMaker fixed;
    ThumbnailInFlight registry(8);
    ThumbnailJob job = item("x", "image/jpeg", ++n);
    LogCapture log;
    platform::FaultScope faults;
    faults.fail_code(c.op, c.code, platform::kAlways);
    ThumbnailAnswer a = get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker());
    EXPECT_EQ(a.kind, Kind::kBytes) << c.kind;
    EXPECT_EQ(a.bytes, fixed.card) << c.kind;
    EXPECT_TRUE(log.contains(fmt::format("thumbnail not kept: {}", c.kind))) << c.kind;
    fs::path part = thumbnail_path(job, ThumbnailKind::kCard);
    // Appends to the file name itself; the /= operator would add a new path component instead.
    part += ".part";
    EXPECT_FALSE(exists(part)) << c.kind;
    EXPECT_FALSE(exists(thumbnail_path(job, ThumbnailKind::kCard))) << c.kind;
  }
}

// ---- Making at once -------------------------------------------------------------------

// A maker that holds every call until opened, and records how many ran at once.
struct GatedMaker {
  // Guards all the fields below. The one condition variable serves both the test waiting for calls
  // and the makers waiting for the gate, so it is signalled with notify_all; waking a single
  // waiter could pick the wrong side.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int active = 0, peak = 0, calls = 0;
  ThumbnailMaker maker() {
    return [this](const fs::path&) -> ThumbnailMakeResult {
      std::unique_lock lock(mu);
      ++calls;
      peak = std::max(peak, ++active);
      cv.notify_all();
      // Waiting gives up the lock, which lets further makers enter and be counted in active and
      // peak. The gate is not closed again, so calls after release() pass straight through.
      cv.wait(lock, [&] { return open; });
      --active;
      return std::vector<ThumbnailOutput>{{ThumbnailKind::kPreview, std::string("\xFF\xD8 preview", 10)},
                                          {ThumbnailKind::kCard, std::string("\xFF\xD8 card", 7)}};
    };
  }
  // Returns once n makers have entered, which with a closed gate means they are being held inside.
  void wait_for_calls(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Waits until the registry shows `making` makers and `waiting` waiters.
void wait_for_counts(const ThumbnailInFlight& registry, unsigned making, unsigned waiting) {
  // Polls, because the counts are only read here, not signalled. There is no time limit: if the
  // expected pair never appears, the test hangs rather than fails.
  while (true) {
    auto c = registry.counts();
    if (c.making == making && c.waiting == waiting) return;
    std::this_thread::yield();
  }
}

TEST_F(ThumbnailCache, TwoRequestsForOneItemMakeItOnce) {
  GatedMaker gated;
  ThumbnailInFlight registry(8);
  ThumbnailJob job = item("x");
  ThumbnailAnswer first, second;
  std::thread a([&] { first = get_or_make_thumbnail(job, ThumbnailKind::kPreview, registry, gated.maker()); });
  // The first request must be inside the maker before the second starts; otherwise the second
  // might find the finished file and never have to wait.
  gated.wait_for_calls(1);
  std::thread b([&] { second = get_or_make_thumbnail(job, ThumbnailKind::kPreview, registry, gated.maker()); });
  wait_for_counts(registry, 1, 1);  // the second waits for the item although a slot is free
  gated.release();
  a.join();
  b.join();
  EXPECT_EQ(gated.calls, 1);
  EXPECT_EQ(first.kind, Kind::kFile);
  // The second request ran no maker of its own, yet gets the file that the first one stored.
  EXPECT_EQ(second.kind, Kind::kFile);
  EXPECT_EQ(second.file, thumbnail_path(job, ThumbnailKind::kPreview));
  EXPECT_EQ(registry.counts().making, 0u);
}

TEST_F(ThumbnailCache, ThreeItemsAreMadeOneOrTwoAtATime) {
  // With 2 processors one item is made while two wait; with 8, two are made while one waits.
  for (unsigned processors : {2u, 8u}) {
    SCOPED_TRACE(processors);
    GatedMaker gated;
    ThumbnailInFlight registry(processors);
    const int limit = static_cast<int>(registry.max_in_flight());
    std::vector<ThumbnailJob> jobs;
    // Gives numbers 20 to 22 in the first round and 80 to 82 in the second, so no item is already
    // cached when its round starts.
    for (int i = 0; i < 3; ++i) jobs.push_back(item("x", "image/png", static_cast<int>(processors) * 10 + i));
    std::vector<std::thread> threads;
    for (const auto& job : jobs) {
      threads.emplace_back([&, job] { (void)get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, gated.maker()); });
    }
    gated.wait_for_calls(limit);
    wait_for_counts(registry, static_cast<unsigned>(limit), static_cast<unsigned>(3 - limit));
    {
      // Two makers may still be held at this point, so the count is read under their lock; after
      // the joins below no lock is needed.
      std::lock_guard lock(gated.mu);
      EXPECT_EQ(gated.calls, limit);
    }
    gated.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(gated.calls, 3);
    EXPECT_EQ(gated.peak, limit);
    for (const auto& job : jobs) EXPECT_TRUE(exists(thumbnail_path(job, ThumbnailKind::kCard)));
  }
}

TEST_F(ThumbnailCache, SlotIsReleasedWhenTheMakerThrows) {
  // Two processors allow a single maker, so a slot lost to the exception would leave the second
  // request waiting for ever.
  ThumbnailInFlight registry(2);
  ThumbnailJob job = item("x");
  LogCapture log;
  ThumbnailMaker throwing = [](const fs::path&) -> ThumbnailMakeResult { throw std::bad_alloc(); };
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, throwing).kind, Kind::kOriginal);
  EXPECT_EQ(registry.counts().making, 0u);
  EXPECT_FALSE(exists(thumbnail_folder(job)));  // not marked: tried again later
  FixedMaker fixed;
  EXPECT_EQ(get_or_make_thumbnail(job, ThumbnailKind::kCard, registry, fixed.maker()).kind, Kind::kFile);
}

// ---- The worker -----------------------------------------------------------------------

// Waits, without a time limit of its own, until `path` is a file above zero bytes.
void wait_for_file(const fs::path& path) {
  while (!(fs::exists(path) && fs::file_size(path) > 0)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ThumbnailCache, WorkerMakesQueuedJobsInOrderAndDropsOthers) {
  // Valid JPEG bytes under a video type: only the type can keep this job from being made.
  ThumbnailJob video = item(jpeg_file(photo(1200, 900, 3)), "video/mp4", 1);
  ThumbnailJob gone = item(jpeg_file(photo(1200, 900, 3)), "image/jpeg", 2);
  // Removed before queueing, so the worker meets a job whose source has already gone and must
  // carry on to the next.
  fs::remove(gone.source);
  ThumbnailJob photo_job = item(jpeg_file(photo(1200, 900, 3)), "image/jpeg", 3);
  queue_thumbnail_job(video);
  queue_thumbnail_job(gone);
  queue_thumbnail_job(photo_job);
  wait_for_file(thumbnail_path(photo_job, ThumbnailKind::kCard));
  // The wait above is for the card alone, so this check relies on the preview marker being stored
  // no later than the card.
  EXPECT_TRUE(exists(original_marker_path(photo_job, ThumbnailKind::kPreview)));
  // The jobs are taken one at a time in order, so the earlier ones are settled.
  EXPECT_FALSE(exists(thumbnail_folder(video)));
  EXPECT_FALSE(exists(thumbnail_folder(gone)));
}

}  // namespace
}  // namespace quarn
