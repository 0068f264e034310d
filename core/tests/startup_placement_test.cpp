// Putting a verified backup in place of damaged data at start: what the broken
// folder, the data folder and the media folder hold afterwards, the carry-over from
// data that can or cannot be read, and the undo when a step fails.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_extract.h"
#include "files.h"
#include "logging.h"
#include "meta.h"
#include "platform/platform.h"
#include "startup/startup_placement.h"
#include "startup_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;
using testing::file_bytes;
using testing::kMediaA;
using testing::kMediaB;
using testing::put_file;

// Runs real archives through verify_and_extract_backup and restore_at_startup, then compares
// folder trees, meta rows and log lines with what they held before. Each test first shapes the
// live data, then extracts a plan, then places it, because snapshots and injected faults must fall
// between extraction and placement. The plan owns a work folder whose path has to be read before
// the plan is moved into the placement. Success empties that work folder into the data folder and
// keeps the old database in a "broken-" folder; a failed step has to leave the live files as they
// were.
const std::string kDamaged = "a damaged database file";

// The candidate handed to the placement and the archive that is extracted are two different files,
// so the tests can tell which values the result takes from the candidate.
class StartupPlacement : public testing::StartupFixture {
 protected:
  // The base set-up comes first because put_auto writes below data_ and packs db_, both inherited.
  void SetUp() override {
    StartupFixture::SetUp();
    archive_ = put_auto("auto-20250307-003000.quarnbak", "2025-03-06T21:30:00.000Z");
  }

  // A plan of an archive holding photos A and B, B's name already live.
  RestorePlan plan() {
    // B's bytes differ from the live copy on purpose: afterwards the content alone shows which of
    // the two survived under the shared name.
    const std::string a = "photo A's bytes", b = "the backup's photo B";
    const fs::path path = put_archive(testing::archive_bytes(
        {{"quarn.sqlite", db_}, {"media/" + kMediaA, a}, {"media/" + kMediaB, b}},
        testing::manifest_of({testing::record_of("quarn.sqlite", db_), testing::record_of("media/" + kMediaA, a),
                              testing::record_of("media/" + kMediaB, b)})));
    auto p = verify_and_extract_backup(data_, path);
    EXPECT_TRUE(p) << p.error().code;
    return std::move(*p);
  }

  // Takes the plan by value, so callers move it in and must copy work_dir out beforehand. The
  // clock is fixed at now_, which makes the time in the broken folder's name predictable.
  Result<StartupRestoreDone> place(RestorePlan p) {
    return restore_at_startup(data_, std::move(p), StartupCandidate{archive_, "2025-03-06T21:30:00.000Z"},
                              FixedClock(now_));
  }

  // None of the three files is real SQLite content, so byte comparison shows whether each was
  // moved, kept or replaced. The files are rewritten on every call, which lets a loop start each
  // round from the same state.
  void damaged_with_side_files() {
    put_file(data_ / "quarn.sqlite", kDamaged);
    put_file(data_ / "quarn.sqlite-wal", "the damaged log");
    put_file(data_ / "quarn.sqlite-shm", "the damaged index");
  }

  // Opens the placed database read-only so that looking at it does not change it. A key without a
  // row comes back as nullopt, which the tests use to show that nothing was carried over.
  std::optional<std::string> placed_meta(const std::string& key) {
    auto conn = Connection::open(data_ / "quarn.sqlite", SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn);
    auto value = meta_get(*conn, key);
    EXPECT_TRUE(value);
    return *value;
  }

  // Passed to the placement as the chosen candidate; the tests expect its path in the result and
  // its file name in the log. plan() extracts another archive.
  fs::path archive_;
};

// The success case in full: names, moved files, merged media and the log line.
TEST_F(StartupPlacement, TheBrokenFolderHoldsTheDamagedFilesAndTheDataFolderOnlyTheRestoredDatabase) {
  damaged_with_side_files();
  LogCapture log;
  RestorePlan p = plan();
  // Copied now because the plan is moved away on the next line.
  const fs::path work = *p.work_dir;
  auto done = place(std::move(p));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->backup_path, archive_);
  EXPECT_EQ(done->created_at, "2025-03-06T21:30:00.000Z");
  const std::string broken = done->broken_dir.filename().string();
  // The middle part is now_ in UTC, 2025-03-08T12:00:00Z written as 20250308-120000; the eight hex
  // digits differ from one placement to the next.
  EXPECT_TRUE(std::regex_match(broken, std::regex("broken-20250308-120000-[0-9a-f]{8}"))) << broken;
  EXPECT_EQ(done->broken_dir, data_ / broken);
  // The shared-memory index is SQLite's to rewrite whenever the log is read.
  auto kept = testing::tree_of(done->broken_dir);
  // erase returning 1 proves the index file was moved along with the others, while its bytes are
  // left out of the comparison below.
  EXPECT_EQ(kept.erase("quarn.sqlite-shm"), 1u);
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"quarn.sqlite", kDamaged},
                                                      {"quarn.sqlite-wal", "the damaged log"}}));
  // Side files left beside the restored database would belong to another database, and SQLite
  // could try to apply the log to it.
  EXPECT_FALSE(fs::exists(data_ / "quarn.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data_ / "quarn.sqlite-shm"));
  EXPECT_EQ(file_bytes(data_ / "quarn.sqlite").substr(0, 15), "SQLite format 3");
  // The live photo B stays; the restored A joins it; W and the backup's B are gone.
  EXPECT_EQ(testing::tree_of(data_ / "media"),
            (std::map<std::string, std::string>{{kMediaA, "photo A's bytes"}, {kMediaB, "the live copy of photo B"}}));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(log.contains("start-up restore: auto-20250307-003000.quarnbak put in place; the previous database is kept aside"));
}

// The values expected in the readable round exist only in the live database, since the unreadable
// round finds none of them after placing the same backup. That is how the test knows they were
// carried over.
TEST_F(StartupPlacement, ReadableDamagedDataCarriesItsStateAndUnreadableDataCarriesNothing) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "unreadable");
    if (readable) {
      testing::make_database(data_ / "quarn.sqlite", 4, [](Connection& c) {
        ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('backup.auto_ok', '2025-03-08T03:00:00.000Z'), "
                           "('office.password', 'the live hash'), ('security.lock_minutes', '5')"));
      });
    } else {
      // Overwrites the database that the first round restored, so nothing from that round can be
      // read back in this one.
      put_file(data_ / "quarn.sqlite", kDamaged);
    }
    LogCapture log;
    auto done = place(plan());
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(placed_meta("backup.auto_ok"),
              readable ? std::optional<std::string>("2025-03-08T03:00:00.000Z") : std::nullopt);
    EXPECT_EQ(placed_meta("office.password"), readable ? std::optional<std::string>("the live hash") : std::nullopt);
    EXPECT_EQ(placed_meta("security.lock_minutes"), readable ? std::optional<std::string>("5") : std::nullopt);
    EXPECT_EQ(testing::warn_lines(log).size(), 1u);  // only the line that it was put in place
  }
}

// A missing database is no obstacle: there is nothing to set aside, yet the placement still makes
// its broken folder.
TEST_F(StartupPlacement, AMissingDatabaseIsReplacedByTheRestoredOneAndTwoPlacementsGetTwoFolders) {
  fs::remove(data_ / "quarn.sqlite");
  fs::remove_all(data_ / "media");
  auto first = place(plan());
  ASSERT_TRUE(first);
  EXPECT_TRUE(testing::tree_of(first->broken_dir).empty());
  // With no live media folder there is no name clash, so both A and B come from the archive.
  EXPECT_EQ(testing::tree_of(data_ / "media").size(), 2u);
  auto second = place(plan());
  ASSERT_TRUE(second);
  // Both placements run at the same fixed time, so the first 23 characters,
  // "broken-20250308-120000-", are equal and only the random ending keeps the folders apart.
  EXPECT_NE(first->broken_dir, second->broken_dir);
  EXPECT_EQ(first->broken_dir.filename().string().substr(0, 23), second->broken_dir.filename().string().substr(0, 23));
}

// Uploads no property took are dropped when the restore does not bring their files,
// before the database is placed; one whose file it brings stays, and attached rows stay
// whether their file came or is missing (the lists show those as missing).
TEST_F(StartupPlacement, UploadsWithoutTheirFilesAreDroppedBeforeThePlacement) {
  // Has its file in the archive below; the other three ids do not, so status alone decides which
  // of those rows stay.
  const std::string staged_kept = kMediaA, staged_gone = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  const std::string staging_gone = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  const std::string attached_missing = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  const std::string db = testing::database_bytes(4, [&](Connection& c) {
    for (const auto& [id, status] : {std::pair{staged_kept, "staged"}, std::pair{staged_gone, "staged"},
                                     std::pair{staging_gone, "staging"}, std::pair{attached_missing, "attached"}}) {
      // property_id is NULL in every row, the attached one included, so the outcome cannot depend
      // on that column.
      ASSERT_TRUE(c.exec("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, "
                         "created_at) VALUES ('" + id + "', NULL, 'public', 'image', 'p', 'image/png', 3, '', 0, '" +
                         status + "', '2025-03-06T21:00:00.000Z')"));
    }
  });
  const std::string a = "photo A's bytes";
  const fs::path path = put_archive(testing::archive_bytes(
      {{"quarn.sqlite", db}, {"media/" + kMediaA, a}},
      testing::manifest_of({testing::record_of("quarn.sqlite", db), testing::record_of("media/" + kMediaA, a)})));
  auto p = verify_and_extract_backup(data_, path);
  ASSERT_TRUE(p) << p.error().code;
  LogCapture log;
  auto done = place(std::move(*p));
  ASSERT_TRUE(done) << done.error().message;
  auto conn = Connection::open(data_ / "quarn.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT id FROM media ORDER BY id");
  ASSERT_TRUE(stmt);
  std::vector<std::string> ids;
  while (*stmt->step()) ids.push_back(*stmt->column_text(0));
  // The staged row with a file and the attached row without one remain; "staged" and "staging"
  // rows without files are both gone.
  EXPECT_EQ(ids, (std::vector<std::string>{staged_kept, attached_missing}));
  for (const std::string& id : {staged_gone, staging_gone})
    EXPECT_TRUE(log.contains("restore: upload " + id + " dropped; its file is not in the backup")) << id;
}

// Each row breaks a different step of the placement, and the same checks must hold wherever it
// stopped.
TEST_F(StartupPlacement, AFailedStepPutsEverythingBack) {
  using platform::win::kIoDevice;
  using platform::win::kWriteProtect;
  struct Row {
    const char* what;
    // Receives the work folder as an argument because its name is known only once the plan has
    // been extracted.
    std::function<void(FaultScope&, const fs::path& work)> fault;
  } rows[] = {
      {"the last rename, the damaged file held open",
       [](FaultScope& f, const fs::path& work) {
         // The path is the source of the final rename, the one that puts the restored database in
         // place, so every earlier step has already happened and must be undone.
         f.fail_path(FsOp::kRename, work / "quarn.sqlite", platform::win::kSharingViolation);
       }},
      {"the copy of the damaged file", [](FaultScope& f, const fs::path&) { f.fail_code(FsOp::kCopy, kWriteProtect, platform::kAlways); }},
      {"the copy's flush", [](FaultScope& f, const fs::path&) { f.fail_code(FsOp::kFlush, kIoDevice); }},
      {"the broken folder", [](FaultScope& f, const fs::path&) { f.fail_code(FsOp::kCreateFolder, kWriteProtect); }},
      {"the second side file", [](FaultScope& f, const fs::path&) { f.fail_code(FsOp::kRename, kWriteProtect, 1, 2); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    damaged_with_side_files();
    RestorePlan p = plan();
    const fs::path work = *p.work_dir;
    // Taken after the extraction and before any fault is armed, so a difference later can only
    // come from the placement.
    const auto before = live_state();
    LogCapture log;
    platform::SleepRecorder sleeps;
    // Armed only after plan() has run; otherwise the faults on folder creation, flush or rename
    // could hit the extraction instead.
    FaultScope faults;
    r.fault(faults, work);
    auto done = place(std::move(p));
    ASSERT_FALSE(done);
    // The caller gets one code and one message whichever step failed; the underlying STORAGE_ERROR
    // appears only in the log.
    EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
    EXPECT_EQ(done.error().message,
              "تعذر وضع النسخة الاحتياطية مكان البيانات (قد يكون برنامج حماية يستخدم الملف)، فبقي كل شيء كما كان. "
              "أعد المحاولة بعد قليل.");
    // Side files and photos back, no broken folder; W kept with the restored files.
    auto after = live_state();
    after.erase("quarn.sqlite-shm");
    auto expected = before;
    expected.erase("quarn.sqlite-shm");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(entries_named("broken-").empty());
    EXPECT_TRUE(fs::exists(work / "quarn.sqlite"));
    // Photo A is back in the work folder, so the undo returns photos to where they came from and
    // does not merely delete them from the live media.
    EXPECT_TRUE(fs::exists(work / "media" / kMediaA));
    EXPECT_TRUE(log.contains("start-up restore: the backup could not be put in place: STORAGE_ERROR"));
    // Clears the kept work folder so that the next row starts without leftovers.
    fs::remove_all(work);
  }
}

// When the undo itself fails, no folder may be removed, because the user's files are now spread
// over both; the message has to name the two paths.
TEST_F(StartupPlacement, AFailedUndoKeepsBothFoldersAndNamesThem) {
  damaged_with_side_files();
  RestorePlan p = plan();
  const fs::path work = *p.work_dir;
  LogCapture log;
  platform::SleepRecorder sleeps;
  FaultScope faults;
  // Makes the last rename fail, which starts the undo whose own failure is set up next.
  faults.fail_path(FsOp::kRename, work / "quarn.sqlite", platform::win::kSharingViolation);
  // Photo A, the two side files and every try of the last rename pass; then the two
  // side files come back and every try of the photo's undo fails.
  faults.fail_code(FsOp::kRename, platform::win::kAccessDenied, platform::kAlways, 3 + kFileRetryAttempts + 2);
  auto done = place(std::move(p));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
  const auto broken = entries_named("broken-");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(done.error().message, "تعذر وضع النسخة الاحتياطية مكان البيانات وتعذرت إعادة بعض الملفات إلى مكانها. "
                                  "ملفاتك محفوظة في المجلدين: " +
                                      (data_ / broken[0]).string() + " و " + work.string() +
                                      " . لا تحذفهما وراجع الدعم.");
  EXPECT_TRUE(log.contains("start-up restore undo failed at photo: PermissionDenied"));
  // The undo goes step by step and reports each failure separately: the side files were returned,
  // only the photo was not.
  EXPECT_FALSE(log.contains("start-up restore undo failed at side file: PermissionDenied"));
  EXPECT_EQ(file_bytes(data_ / "quarn.sqlite-wal"), "the damaged log");
  // The damaged database is copied into the broken folder, not moved, so until the last rename
  // succeeds the original stays in its place.
  EXPECT_EQ(file_bytes(data_ / "quarn.sqlite"), kDamaged);
  EXPECT_TRUE(fs::exists(work / "quarn.sqlite"));
}

// The state is carried into the extracted database before any live file is touched, so a failure
// there needs no undo.
TEST_F(StartupPlacement, AFailedCarryOverChangesNothing) {
  testing::make_database(data_ / "quarn.sqlite", 4, [](Connection& c) {
    // Gives the live data something to carry over, so that the extracted database really has to be
    // written.
    ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('backup.auto_ok', 'x')"));
  });
  RestorePlan p = plan();
  const fs::path work = *p.work_dir;
  // Spoils the extracted database after it passed verification, so the error arises in the
  // carry-over itself.
  put_file(work / "quarn.sqlite", "not a database any more");
  const auto before = live_state();
  auto done = place(std::move(p));
  ASSERT_FALSE(done);
  // The storage error comes through unchanged, not as RESTORE_NOT_PLACED, and the work folder is
  // removed instead of kept.
  EXPECT_EQ(done.error().code, "STORAGE_ERROR");
  EXPECT_EQ(live_state(), before);
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(entries_named("broken-").empty());
}

TEST(StartupUndoLog, AFailedStepIsLoggedByItsKindAndClearsTheFlag) {
  LogCapture log;
  bool ok = true;
  // A successful status neither logs nor touches the flag, so the helper can be called after every
  // undo step without a check first.
  log_startup_undo_failure(ok, "photo", FsStatus{});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(log.lines().empty());
  // 5 is the Windows access-denied code, and the log shows it as the error kind, not as the
  // "denied" text.
  log_startup_undo_failure(ok, "side file", platform::fs_fail(platform::error_from_win_code(5, "denied")));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("start-up restore undo failed at side file: PermissionDenied"));
}

}  // namespace
}  // namespace quarn
