// Removal of media files after a commit and at the next start: the retries for a file
// held open, the "pending-deletes" list and the media steps of the start-up clean-up.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging.h"
#include "media_cleanup.h"
#include "media_removal.h"
#include "platform/platform.h"
#include "property_fixture.h"

namespace quarn {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The ids sort as a, b, c; a test that checks order inserts them in another one, so that sorting
// by id would show.
const std::string kA = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kB = "bbbbbbbb-0000-4000-8000-00000000000b";
const std::string kC = "cccccccc-0000-4000-8000-00000000000c";

class MediaRemoval : public testing::PropertyFixture {
 protected:
  // A property whose public media are `ids`, each attached with its file and thumbnails.
  std::string property_with_photos(const std::vector<std::string>& ids) {
    // The rows start as "staged" and become "attached" when the property that lists them is
    // created.
    for (const std::string& id : ids) insert_media(id, "public", "staged");
    json input = sale_input();
    input["media"] = ids;
    return create(input);
  }
  // Saves the property with an empty media list, which removes the rows of its photos. The
  // expected version 1 fits a property that has just been created, so call this once, before any
  // other save.
  Result<json> drop_all_photos(const std::string& property_id) {
    json input = sale_input();
    input["media"] = json::array();
    input["expectedVersion"] = 1;
    return save(json{{"id", property_id}, {"input", input}});
  }
  std::filesystem::path list_file() const { return dir_ / std::string(kPendingDeletesFileName); }
  std::string pending() {
    auto text = platform::read_file(list_file());
    return text ? *text : "<none>";
  }
  // Writes a file under the data folder, making its parent folders and replacing earlier content.
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
  void put(const std::filesystem::path& relative, std::string_view content = "x") {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    auto file = platform::open_file(dir_ / relative, platform::OpenMode::kCreateTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(content));
  }
  bool exists(const std::filesystem::path& relative) const { return std::filesystem::exists(dir_ / relative); }
  // Plays the next start inside one test by opening the Backend again on the same folder. Faults
  // still in scope apply to the start-up clean-up, whose results can be checked as soon as this
  // returns.
  void reopen() {
    open(BackendOptions{});
    unlock_session(session());
  }
};

TEST_F(MediaRemoval, AFailedCommitKeepsEveryFile) {
  const std::string id = property_with_photos({kA, kB});
  // A deferred foreign key broken by every media delete makes the COMMIT itself fail.
  ASSERT_TRUE(conn().exec(
      "CREATE TEMP TABLE guard_parent (id INTEGER PRIMARY KEY);"
      "CREATE TEMP TABLE guard (parent INTEGER REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TEMP TRIGGER guard_media AFTER DELETE ON main.media BEGIN INSERT INTO guard VALUES (1); END;"));
  // Deleting a media row makes the trigger insert parent 1, which guard_parent does not hold. The
  // deferred check lets the deletes through and fails only at COMMIT, so files removed before that
  // point would be lost while their rows came back.
  auto answer = drop_all_photos(id);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, code::kStorageError);
  for (const std::string& m : {kA, kB}) {
    EXPECT_TRUE(stored_file_exists(m)) << m;
    EXPECT_TRUE(std::filesystem::exists(thumbs_dir(dir_) / m)) << m;
    EXPECT_EQ(column("media", "status", m), "attached") << m;
  }
  // Nothing may be queued either: a line left here would name files whose rows are still attached.
  EXPECT_EQ(pending(), "<none>");
}

TEST_F(MediaRemoval, AFileHeldOpenWaitsForTheNextStart) {
  const std::string id = property_with_photos({kA, kB});
  platform::SleepRecorder sleeps;
  LogCapture log;
  {
    // The fault lives only in this block, so the reopening further down finds the file free.
    platform::FaultScope faults;
    faults.hold_open(media_file(kA));
    ASSERT_TRUE(drop_all_photos(id));
    // The count covers the two stored files only; the thumbnails, which are gone by now as well,
    // do not add to it.
    EXPECT_EQ(faults.attempts(platform::FsOp::kRemove), 10 + 1) << "ten tries for a, one for b";
  }
  // Nine waits lie between ten tries: they grow by 100 ms up to 500 ms and come to 3.5 seconds,
  // with none after the last try. The file of b goes at the first try and adds no wait.
  EXPECT_EQ(sleeps.sleeps(), (std::vector<std::chrono::milliseconds>{100ms, 200ms, 300ms, 400ms, 500ms, 500ms, 500ms,
                                                                      500ms, 500ms}));
  EXPECT_TRUE(log.contains("file still in use, removed at the next start: ResourceBusy"));
  // Lines are relative to the data folder, with forward slashes and a closing newline.
  EXPECT_EQ(pending(), "media/" + kA + "\n");
  EXPECT_TRUE(stored_file_exists(kA));
  EXPECT_FALSE(stored_file_exists(kB));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / kA)) << "its thumbnails go at once";

  log.clear();
  reopen();
  EXPECT_FALSE(stored_file_exists(kA));
  // Once its last line is done the list itself is deleted, not left empty.
  EXPECT_EQ(pending(), "<none>");
  EXPECT_TRUE(log.contains("removed 1 file(s) left locked by the last run"));
}

TEST_F(MediaRemoval, TheFirstLineOfTheListIsFlushedWithItsFolder) {
  put("media/" + kA);
  put("media/" + kB);
  platform::SleepRecorder sleeps;
  platform::FaultScope faults;
  faults.hold_open(dir_ / "media" / kA);
  faults.hold_open(dir_ / "media" / kB);
  queue_pending_delete(dir_, dir_ / "media" / kA);
  // Creating the list adds an entry to the data folder, and that entry needs a flush of its own to
  // survive a crash. The later append changes only the file, hence 2 + 1 = 3.
  EXPECT_EQ(faults.attempts(platform::FsOp::kFlush), 2) << "the list and the data folder";
  queue_pending_delete(dir_, dir_ / "media" / kB);
  EXPECT_EQ(faults.attempts(platform::FsOp::kFlush), 3) << "an append to an existing list flushes the list only";
  // A path outside the data folder gets no line, so the list still holds two lines at the end.
  faults.hold_open("/elsewhere/" + kC);
  queue_pending_delete(dir_, "/elsewhere/" + kC);
  EXPECT_EQ(pending(), "media/" + kA + "\nmedia/" + kB + "\n");
}

TEST_F(MediaRemoval, TheListIsWorkedThroughAtTheNextStart) {
  const std::string row_again = kC;
  // The first list mixes CRLF, spaces, a blank line and a duplicate, and still counts one removal.
  // A line whose id has a row again is dropped and its file kept. Paths outside the media folders
  // are dropped unused, even "./media/..." which leads to an existing file: the written form has
  // to match. One line that is not UTF-8 leaves the whole list untouched, the valid line before it
  // included.
  struct Case {
    std::string label;
    std::string list;
    std::vector<std::string> files;         // laid out before the opening
    std::vector<std::string> left;          // still there after it
    std::string list_after;                 // "<none>" when the list is gone
    int removed;                            // the INFO line's count, 0 for none
  } cases[] = {
      {"one file twice", "media/" + kA + "\r\n  media/" + kA + "  \n\n", {"media/" + kA}, {}, "<none>", 1},
      {"every shape the writer makes, and a thumbnail",
       "media/" + kA + "\nstaging/" + kB + ".part\ncache/thumbs/" + kA + "/card.jpg\n",
       {"media/" + kA, "staging/" + kB + ".part", "cache/thumbs/" + kA + "/card.jpg"}, {}, "<none>", 3},
      {"an id with a row again", "media/" + row_again + "\n", {"media/" + row_again}, {"media/" + row_again},
       "<none>", 0},
      {"paths outside the media folders",
       "../x\nquarn.sqlite\n/abs/y\nC:/z\nmedia/../quarn.sqlite\n./media/" + kA + "\nlogs/quarn.log\nmedia\n",
       {"media/" + kA, "logs/quarn.log"}, {"media/" + kA, "logs/quarn.log", "quarn.sqlite"}, "<none>", 0},
      {"a file already gone", "media/" + kB + "\n", {}, {}, "<none>", 0},
      {"not UTF-8", "media/" + kA + "\n\xff\xfe\n", {"media/" + kA}, {"media/" + kA}, "media/" + kA + "\n\xff\xfe\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Gives row_again an attached row, owned by a property without photos, in every case; the
    // deletes at the end of the loop make room for inserting the same id again.
    insert_media(row_again, "public", "attached", property_with_photos({}));
    for (const std::string& f : c.files) put(f);
    put(kPendingDeletesFileName, c.list);
    // Starts after the set-up, so that it holds the lines of the reopening only.
    LogCapture log;
    reopen();
    for (const std::string& f : c.files) {
      const bool kept = std::find(c.left.begin(), c.left.end(), f) != c.left.end();
      EXPECT_EQ(exists(f), kept) << f;
    }
    EXPECT_TRUE(exists("quarn.sqlite"));
    EXPECT_EQ(pending(), c.list_after);
    // With a count of 0 the text looked for is "removed 0 file(s) ...", which must not be logged.
    EXPECT_EQ(log.contains("removed " + std::to_string(c.removed) + " file(s) left locked by the last run"),
              c.removed > 0);
    ASSERT_TRUE(conn().exec("DELETE FROM media; DELETE FROM properties;"));
    // Only the list that is not UTF-8 is still there at this point; for the others the call finds
    // nothing and does no harm.
    std::filesystem::remove(list_file());
  }
}

TEST_F(MediaRemoval, ALockedLineIsKeptAndTheRestDropped) {
  put("media/" + kA);
  put("media/" + kB);
  // One line to refuse, a listed twice, and b with a leading space. Only b is locked, so the new
  // list is the single line for b without the space, and a counts as one removal.
  put(kPendingDeletesFileName, "../x\nmedia/" + kA + "\n media/" + kB + "\nmedia/" + kA + "\n");
  platform::SleepRecorder sleeps;
  LogCapture log;
  {
    platform::FaultScope faults;
    faults.hold_open(dir_ / "media" / kB);
    reopen();
  }
  EXPECT_FALSE(exists("media/" + kA));
  EXPECT_TRUE(exists("media/" + kB));
  EXPECT_EQ(pending(), "media/" + kB + "\n");
  EXPECT_TRUE(log.contains("removed 1 file(s) left locked by the last run"));

  // A list that cannot be rewritten says so and stays as it was.
  {
    platform::FaultScope faults;
    faults.hold_open(dir_ / "media" / kB);
    // kAlways makes every removal fail while this scope lives, not just the first; the
    // kAccessDenied given here appears in the log as PermissionDenied.
    faults.fail_code(platform::FsOp::kRemove, platform::win::kAccessDenied, platform::kAlways);
    reopen();
  }
  EXPECT_TRUE(log.contains("could not update the removal list: PermissionDenied"));
  EXPECT_EQ(pending(), "media/" + kB + "\n");
}

TEST_F(MediaRemoval, AbandonedUploadsGoAtTheOpening) {
  const auto opening = clock_->now();
  // The row takes its creation time from this clock, but the staging file gets the real time from
  // the file system, so its last write is moved back by hand below.
  clock_->set(opening - 48h);
  auto begun = call("media_begin", json{{"name", "a"}, {"mime", "image/png"}, {"role", "public"}});
  ASSERT_TRUE(begun);
  const std::string open_upload = (*begun)["id"];
  std::filesystem::last_write_time(dir_ / "staging" / (open_upload + ".part"),
                                   std::filesystem::last_write_time(dir_ / "staging" / (open_upload + ".part")) - 48h);
  insert_media(kA, "public", "staged");  // created 2026, after the opening: kept
  // The ages follow from the opening at 2025-03-01 09:00 UTC: a, from February 27 at 09:00, is 48
  // hours old, and b, from February 28 at 10:00, is 23 hours old.
  ASSERT_TRUE(conn().exec("UPDATE media SET created_at = '2025-02-27T09:00:00.000Z' WHERE id = '" + kA + "'"));
  insert_media(kB, "public", "staged");
  ASSERT_TRUE(conn().exec("UPDATE media SET created_at = '2025-02-28T10:00:00.000Z' WHERE id = '" + kB + "'"));
  const std::string property = property_with_photos({kC});
  // Far older than the others, yet kept, because it is attached: age matters only for uploads that
  // no property took.
  ASSERT_TRUE(conn().exec("UPDATE media SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = '" + kC + "'"));

  // Has to come before the reopening, which measures the ages from this time.
  clock_->set(opening);
  reopen();
  EXPECT_EQ(column("media", "status", open_upload), "<no row>");
  EXPECT_FALSE(exists("staging/" + open_upload + ".part"));
  EXPECT_EQ(column("media", "status", kA), "<no row>") << "48 hours old";
  EXPECT_FALSE(stored_file_exists(kA));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / kA));
  EXPECT_EQ(column("media", "status", kB), "staged") << "23 hours old";
  EXPECT_TRUE(stored_file_exists(kB));
  EXPECT_EQ(column("media", "status", kC), "attached");
  EXPECT_TRUE(stored_file_exists(kC));
}

// The files of the deleted rows go in the table's row order, which is the order of
// their lines in "pending-deletes" when they are held open.
TEST_F(MediaRemoval, AbandonedFilesGoInTheRowsOrder) {
  // Inserted as c, a, b with one shared creation time, so neither the ids nor the times can
  // produce the expected order. The order of the hold_open calls below has no effect on it.
  for (const std::string& id : {kC, kA, kB}) {
    insert_media(id, "public", "staged");
    ASSERT_TRUE(conn().exec("UPDATE media SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = '" + id + "'"));
  }
  platform::SleepRecorder sleeps;
  platform::FaultScope faults;
  for (const std::string& id : {kA, kB, kC}) faults.hold_open(media_file(id));
  // The result counts deleted rows: it is 3 although all three files are still held open.
  EXPECT_EQ(drop_abandoned_media(backend()).value(), 3u);
  EXPECT_EQ(pending(), "media/" + kC + "\nmedia/" + kA + "\nmedia/" + kB + "\n");
}

// Damaged rows never stop the pass: an abandoned row whose id cannot be read goes
// with the others (it names no file), and an attached row no property owns stays.
TEST_F(MediaRemoval, DamagedRowsDoNotStopTheDropOfAbandonedUploads) {
  for (const std::string& id : {kA, kB}) {
    insert_media(id, "public", "staged");
    ASSERT_TRUE(conn().exec("UPDATE media SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = '" + id + "'"));
  }
  // The byte 0xFF never occurs in UTF-8, so this id cannot be read back as text.
  ASSERT_TRUE(conn().exec("UPDATE media SET id = CAST(x'ff' AS TEXT) WHERE id = '" + kB + "'"));
  insert_media(kC, "public", "attached");
  LogCapture log;
  // Both abandoned rows go, but only the one with a readable id is counted. The row count below
  // shows that the damaged one is gone too, since it cannot be looked up by its id.
  EXPECT_EQ(drop_abandoned_media(backend()).value(), 1u);
  EXPECT_EQ(column("media", "status", kA), "<no row>");
  EXPECT_FALSE(stored_file_exists(kA));
  EXPECT_EQ(column("media", "status", kC), "attached");
  auto left = conn().prepare("SELECT count(*) FROM media");
  ASSERT_TRUE(left && left->step());
  EXPECT_EQ(left->column_int64(0).value(), 1);
  EXPECT_TRUE(log.contains("unreadable row in media: id (unreadable)"));
}

// Only a folder whose name is exactly a public id stays, among many folders, names of
// every length around the eight-byte steps and names one byte away from another's;
// the drop's pass and the sweep's own read of the table agree.
TEST_F(MediaRemoval, AFolderStaysOnlyWhenAPublicIdNamesItExactly) {
  std::vector<std::string> named;
  std::vector<std::string> unnamed;
  // The product wraps at 32 bits and scatters the leading digits: n = 1 gives 9e3779b1 and n = 2
  // gives 3c6ef362. Every third n goes to `unnamed`, which makes 100 there and 200 in `named`.
  for (std::uint32_t n = 0; n < 300; ++n)
    (n % 3 == 0 ? unnamed : named).push_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", n * 2654435761u, n));
  // Lengths 1, 7, 8, 9 and 16. The unnamed ones below are close to them: "abcdefgH" differs in its
  // last byte only, and the others are a byte longer or shorter than a named one.
  for (const char* name : {"a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnop"}) named.push_back(name);
  for (const char* name : {"ab", "abcdefgH", "abcdefghij", "abcdefghijklmno", "abcdefghijklmnopq"})
    unnamed.push_back(name);
  for (const std::string& id : named) insert_media(id, "public", "attached");
  // This id is in the table, but as a document, so a folder with its name has to go.
  insert_media(kA, "document", "attached");
  unnamed.push_back(kA);
  // Public ids that name no folder: every one of them is looked up and found absent.
  for (const std::string& id : {kB, std::string("abcdefghijklmnopqrstuvwxyz")}) insert_media(id, "public", "attached");

  struct Case {
    const char* what;
    bool drop_first;
  } cases[] = {{"the drop's pass", true}, {"the sweep's own read", false}};
  const std::filesystem::path thumbs = thumbs_dir(dir_);
  for (const Case& c : cases) {
    // Each case needs the full set again, because the sweep of the case before removed the unnamed
    // folders.
    std::filesystem::remove_all(thumbs);
    for (const auto* names : {&named, &unnamed})
      for (const std::string& name : *names) std::filesystem::create_directories(thumbs / name);
    LogCapture log;
    // Has to follow the creation of the folders, since the sweep works from this list.
    ThumbnailFolders folders = ThumbnailFolders::list(dir_);
    if (c.drop_first) {
      // Every row is attached, so this deletes none; its pass over the table marks the folders
      // that public ids name. complete() confirms the marking is finished before the sweep relies
      // on it.
      ASSERT_TRUE(drop_abandoned_media(backend(), &folders)) << c.what;
      ASSERT_TRUE(folders.complete()) << c.what;
    }
    sweep_thumbnails(backend(), &folders);
    for (const std::string& name : named) EXPECT_TRUE(std::filesystem::exists(thumbs / name)) << c.what << " " << name;
    for (const std::string& name : unnamed) EXPECT_FALSE(std::filesystem::exists(thumbs / name)) << c.what << " " << name;
    // 100 generated names, five short ones and the document's id: 106 folders.
    EXPECT_TRUE(log.contains(fmt::format("thumbnails: {} unused folder(s) removed", unnamed.size()))) << c.what;
  }
}

TEST_F(MediaRemoval, DroppingAbandonedMediaWantsNoOpenTransaction) {
  LogCapture log;
  // SQLite does not nest BEGIN, so the drop must refuse here and leave the caller's transaction
  // alone. The user is told to try again shortly, while the log gives the real cause.
  ASSERT_TRUE(conn().exec("BEGIN"));
  auto dropped = drop_abandoned_media(backend());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), core_error(code::kStorageError, "قاعدة البيانات مشغولة. أعد المحاولة بعد لحظات."));
  EXPECT_TRUE(log.contains("drop_abandoned_media: a transaction is already open"));
  ASSERT_TRUE(conn().exec("ROLLBACK"));
  // The same call works once the transaction has ended; 0 means there was nothing to drop.
  EXPECT_EQ(drop_abandoned_media(backend()).value(), 0u);
}

TEST_F(MediaRemoval, StagingFilesGoAfterOneDayByTheirLastWrite) {
  // The file times and the sweep share this one value, so the limit can be tested to the second:
  // 86400 s is kept and 86401 s is not. A time in the future gives a negative age and is kept.
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool kept;
  } cases[] = {
      {"day.part", 86400s, true},
      {"day-and-a-second.part", 86401s, false},
      {"future.part", -3600s, true},
      {"fresh.part", 0s, true},
  };
  for (const Case& c : cases) {
    put("staging/" + c.name);
    std::filesystem::last_write_time(dir_ / "staging" / c.name, std::chrono::file_clock::from_sys(now - c.age));
  }
  sweep_staging(dir_, now);
  for (const Case& c : cases) EXPECT_EQ(exists("staging/" + c.name), c.kept) << c.name;
}

TEST_F(MediaRemoval, ThumbnailFoldersStayOnlyForPublicMedia) {
  const std::string property = property_with_photos({kA});
  insert_media(kB, "document", "staged");  // with a thumbnail folder of its own
  put("cache/thumbs/stray.jpg");
  std::filesystem::create_directories(thumbs_dir(dir_) / kC / "inner");
  // Following this link would empty the media folder itself.
  std::filesystem::create_symlink(dir_ / "media", thumbs_dir(dir_) / "link");
  LogCapture log;
  sweep_thumbnails(backend());
  EXPECT_TRUE(std::filesystem::exists(thumbs_dir(dir_) / kA));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / kB));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / kC));
  EXPECT_FALSE(std::filesystem::exists(thumbs_dir(dir_) / "stray.jpg"));
  EXPECT_FALSE(std::filesystem::is_symlink(thumbs_dir(dir_) / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "media" / kA)) << "a link is removed, never followed";
  // The folders of b and c, the stray file and the link: whatever lies there counts, not just
  // folders.
  EXPECT_TRUE(log.contains("thumbnails: 4 unused folder(s) removed"));

  log.clear();
  // Nothing is left to remove, so nothing is logged; the same holds below when the whole cache
  // folder is missing.
  sweep_thumbnails(backend());
  EXPECT_TRUE(log.lines().empty());
  std::filesystem::remove_all(dir_ / "cache");
  sweep_thumbnails(backend());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quarn
