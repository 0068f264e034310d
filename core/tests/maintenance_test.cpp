// The maintenance thread's work, one cycle step at a time on a fixed store clock: the
// weekly integrity check with its stamp, the daily automatic backup with its due
// test and recorded result, and the rotation of the automatic backups (its choice
// of the kept ones as a table over candidates).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "backup/auto_rotation.h"
#include "backup/backup_create.h"
#include "backup/maintenance.h"
#include "backup/manifest.h"
#include "backup/manifest_reader.h"
#include "dates.h"
#include "logging.h"
#include "meta.h"
#include "platform/platform.h"
#include "sqlite.h"
#include "store_errors.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using platform::FsOp;

// The size of a candidate in the budget table is given in GiB and multiplied by this, so a row's
// 2.5 becomes 2,684,354,560 bytes.
constexpr std::uint64_t kGiB = 1'073'741'824;
// The weekly check tests take the presence of this line in the log as the sign that a check really
// ran, and its absence as the sign that it was skipped.
const std::string kWhole = "weekly database check: the database is whole";
const std::string kDamaged = "weekly database check: the database is damaged; the next start offers the repair";

// 2025-03-06T21:30:00Z, 00:30 of the 7th in Baghdad.
system_clock::time_point moment() { return sys_days(year(2025) / March / 6) + hours(21) + minutes(30); }

// File times count from an epoch of their own, so a store time must pass through from_sys. The
// cast comes first because the two clocks may tick in different units.
fs::file_time_type file_time(system_clock::time_point at) {
  return file_clock::from_sys(time_point_cast<file_clock::duration>(at));
}

// The explicit zero start gives an empty list of sleeps a total of 0 ms and keeps the sum in
// milliseconds.
milliseconds total(const std::vector<milliseconds>& sleeps) {
  return std::accumulate(sleeps.begin(), sleeps.end(), milliseconds(0));
}

// Signed-in store whose clock stands at moment() until a test moves it. The weekly check gets its
// time as an argument, while the daily backup gets only shared_ and takes its time from that
// clock, so a test steers "now" with clock_->set or clock_->advance.
class Maintenance : public testing::SignedInFixture {
 protected:
  // The base is set up first; setting the clock afterwards replaces whatever time the base left
  // there.
  void SetUp() override {
    SignedInFixture::SetUp();
    clock_->set(moment());
  }

  fs::path backups() const { return dir_ / "backups"; }

  // A file of `content` in the backups folder, last written at `at`.
  fs::path put(const std::string& name, const std::string& content, system_clock::time_point at) {
    // An existing folder is no error here, so put can be called repeatedly and in any order with
    // put_archive.
    fs::create_directories(backups());
    const fs::path path = backups() / name;
    // The temporary stream is closed at the end of this statement. That must come before the write
    // time is set, since a later flush would stamp the file with the real time again.
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, file_time(at));
    return path;
  }

  // An archive holding only a manifest created at `created_at`, with `missing` media
  // missing, and `filler` bytes of a stored entry behind it.
  fs::path put_archive(const std::string& name, const std::string& created_at, bool missing = false,
                       std::size_t filler = 0) {
    Manifest manifest;
    manifest.format = std::string(kBackupFormat);
    manifest.version = 2;
    manifest.schema_version = 5;
    manifest.created_at = created_at;
    // One missing id is enough for the rotation not to count the archive as sound.
    if (missing) manifest.missing_media = {"11111111-1111-4111-8111-111111111111"};
    fs::create_directories(backups());
    const fs::path path = backups() / name;
    std::vector<testing::ArchiveContent> entries = {
        {"manifest.json", ArchiveMethod::kDeflate, write_backup_manifest(manifest)}};
    // The filler is stored and not deflated, because a run of one letter would shrink to almost
    // nothing and the file would no longer be large. The manifest stays the first entry.
    if (filler > 0) entries.push_back({"media/filler", ArchiveMethod::kStored, std::string(filler, 'f')});
    testing::write_archive_file(path, entries);
    return path;
  }

  // A directory is listed in no promised order, hence the sort. It goes by bytes, so "Auto-" comes
  // before "auto-". The backups folder must exist, otherwise the iterator throws.
  std::vector<std::string> names_in_backups() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(backups()))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Filters with the same name test the program exports, and keeps the sorted order of
  // names_in_backups.
  std::vector<std::string> auto_names() const {
    std::vector<std::string> names;
    for (const std::string& n : names_in_backups())
      if (is_auto_backup_name(n)) names.push_back(n);
    return names;
  }

  // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
  void set_meta(std::string_view key, std::string_view value) { ASSERT_TRUE(meta_set(backend().conn, key, value)); }

  // An attached media row whose file is not in the data folder.
  void add_missing_media() {
    ASSERT_TRUE(backend().conn.exec(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('22222222-2222-4222-8222-222222222222', NULL, 'public', 'image', 'gone.jpg', 'image/jpeg', 5, '', 0, "
        "'attached', '2025-03-01T00:00:00.000Z')"));
  }
};

// ---- Weekly check -------------------------------------------------------------

TEST_F(Maintenance, WeeklyCheckRunsByTheAgeOfItsStamp) {
  // A check is due when the stamp is 604,800 seconds (seven days) old or older, lies ahead of the
  // clock, cannot be read as a time, or is absent. `start` is both the time of the check and, as
  // text, the stamp expected after it.
  const auto start = moment();
  const std::string start_text = rfc3339_seconds(start);
  struct Row {
    std::optional<std::string> stamp;
    bool runs;
  };
  // The first and fourth rows are the two sides of the limit: 604,799 seconds do not run the
  // check, 604,800 do. The row with an offset is 2025-02-28T21:30:00Z, exactly six days before the
  // start, so it is still fresh. One second in the future already counts as a bad stamp.
  const std::vector<Row> rows = {
      {rfc3339_seconds(start - seconds(604'799)), false},
      {rfc3339_seconds(start), false},
      {"2025-03-01T00:30:00+03:00", false},  // any offset, no fraction
      {rfc3339_seconds(start - seconds(604'800)), true},
      {rfc3339_seconds(start + seconds(1)), true},
      {"last tuesday", true},
      {std::nullopt, true},
  };
  for (const Row& row : rows) {
    const std::string label = row.stamp.value_or("<none>");
    if (row.stamp) {
      set_meta(kIntegrityCheckedKey, *row.stamp);
    } else {
      // The stamp written by the row before must go, or the row without a stamp would be tested
      // with a fresh one.
      ASSERT_TRUE(meta_delete(backend().conn, kIntegrityCheckedKey));
    }
    // A new capture for each row, so that the line logged by an earlier row cannot satisfy a later
    // one.
    LogCapture log;
    run_weekly_check(dir_, start);
    EXPECT_EQ(log.contains(kWhole), row.runs) << label;
    // A run replaces the stamp with the start time. A skipped check leaves the old text exactly as
    // it was, offset form included.
    EXPECT_EQ(meta(kIntegrityCheckedKey), row.runs ? std::optional<std::string>(start_text) : row.stamp) << label;
  }
  // The marker file that asks for a check at the next start belongs to damage alone; several
  // checks of a whole database have not made one.
  EXPECT_FALSE(fs::exists(dir_ / "check-database"));
}

// SQLite can create a file on opening it, so a check of a folder without a database must neither
// leave an empty one behind nor log a result for it.
TEST_F(Maintenance, WeeklyCheckOfAMissingDatabaseCreatesNothing) {
  testing::TempDir empty;
  LogCapture log;
  run_weekly_check(empty.path(), moment());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A database whose index disagrees with its table: one key byte changed on the
// index's own page.
class DamagedIndex : public ::testing::Test {
 protected:
  // Builds a small database, then edits its file directly. The index is so small that its root
  // page holds both keys. Changing 'a' to 'A' keeps the length and still sorts before
  // 'beta-marker', so the page stays well formed and only the comparison of index and table can
  // find the damage.
  void SetUp() override {
    auto conn = Connection::open(dir_.path() / "quarn.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
                           "CREATE TABLE t (name TEXT); CREATE INDEX t_name ON t (name);"
                           "INSERT INTO t VALUES ('alpha-marker'), ('beta-marker');"));
    auto root = conn->prepare("SELECT rootpage FROM sqlite_master WHERE name = 't_name'");
    ASSERT_TRUE(root && *root->step());
    const std::int64_t page = *root->column_int64(0);
    // Releases the statement before the close, since SQLite would otherwise refuse the close or
    // put it off.
    root = Statement();
    // The connection must be gone before the file is handled as plain bytes, so that nothing it
    // holds is still to be written over the edit.
    ASSERT_TRUE(conn->close());

    const fs::path file = dir_.path() / "quarn.sqlite";
    std::string bytes = *platform::read_file(file);
    // SQLite numbers pages from 1, so a root page 4 begins at byte 3 * 4096 = 12,288. Searching
    // from there skips copies of the text on earlier pages, such as the one in the table itself.
    const std::size_t page_start = static_cast<std::size_t>(page - 1) * 4096;
    const std::size_t at = bytes.find("alpha-marker", page_start);
    ASSERT_NE(at, std::string::npos);
    // A hit past the end of the page would be some other copy of the text, and changing that would
    // not damage the index.
    ASSERT_LT(at, page_start + 4096);
    bytes[at] = 'A';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  testing::TempDir dir_;
};

// No stamp is written for a damaged database, so the check is still due an hour later and the
// second cycle reports the same error again.
TEST_F(DamagedIndex, IsReportedInEveryCycleAndAsksForTheCheckAtStart) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Removed in each round, so that the marker found below was made by this very cycle. In the
    // first round there is nothing to remove, which is no error.
    fs::remove(dir_.path() / "check-database");
    LogCapture log;
    run_weekly_check(dir_.path(), moment() + hours(cycle));
    // Exactly one line, so the damage is not reported twice within a cycle and no other message
    // comes with it.
    ASSERT_EQ(log.lines().size(), 1u) << "cycle " << cycle;
    EXPECT_EQ(log.lines()[0].level, LogLevel::kError);
    EXPECT_EQ(log.lines()[0].message, kDamaged);
    EXPECT_TRUE(fs::exists(dir_.path() / "check-database")) << "cycle " << cycle;
  }
  auto conn = Connection::open(dir_.path() / "quarn.sqlite", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  EXPECT_EQ(*meta_get_raw(*conn, kIntegrityCheckedKey), std::nullopt) << "the stamp stays as it was";
}

TEST_F(Maintenance, WeeklyCheckOfALockedDatabaseIsPostponedSilently) {
  // A stamp more than a year old makes the check due. Without it a fresh stamp could also explain
  // the silence.
  set_meta(kIntegrityCheckedKey, "2024-01-01T00:00:00.000Z");
  shared_.reset();  // the store connection's shared lock would keep the other one out too
  auto holder = Connection::open(dir_ / "quarn.sqlite", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder);
  // In exclusive locking mode SQLite keeps its lock after a transaction has ended. The insert is
  // what makes it take the write lock in the first place, so the database stays shut to others for
  // as long as `holder` is open.
  ASSERT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE hold (x); INSERT INTO hold VALUES (1);"));
  {
    platform::SleepRecorder sleeps;
    LogCapture log;
    run_weekly_check(dir_, moment());
    EXPECT_TRUE(log.lines().empty());
    // The recorded waits add up to the full timeout, so the check waited for its whole allowance
    // before giving up.
    EXPECT_EQ(total(sleeps.sleeps()), kWeeklyCheckBusyTimeout) << "the busy wait went through the platform layer";
  }
  // Read through the holder, because another connection would be kept out by the lock. The old
  // stamp means that the check stays due.
  EXPECT_EQ(*meta_get_raw(*holder, kIntegrityCheckedKey), "2024-01-01T00:00:00.000Z");
  EXPECT_FALSE(fs::exists(dir_ / "check-database"));
}

// ---- Daily backup -------------------------------------------------------------

TEST_F(Maintenance, ABackupIsDueADayAfterTheNewestAutomaticOne) {
  // Exactly 24 hours old at moment(). The content is no archive, so its age cannot come from a
  // manifest. The two files below are five minutes old and would hold the backup back if manual or
  // upgrade backups counted.
  put("auto-20250306-003000.quarnbak", "not a zip", moment() - hours(24));
  put("quarn-backup-20250307-000000.quarnbak", "manual", moment() - minutes(5));
  put("pre-upgrade-v3-v4.quarnbak", "upgrade", moment() - minutes(5));
  // One second short of the day: the automatic backup is 23:59:59 old, so the run must do nothing.
  clock_->set(moment() - seconds(1));
  run_daily_backup(*shared_);
  EXPECT_EQ(auto_names(), std::vector<std::string>{"auto-20250306-003000.quarnbak"});
  EXPECT_EQ(meta(kAutoOkKey), std::nullopt) << "nothing recorded when none is due";

  clock_->set(moment());
  LogCapture log;
  run_daily_backup(*shared_);
  // The file name carries the local time, 00:30 of the 7th, while the recorded result and the
  // manifest carry 21:30 UTC of the 6th. The older file stays, as two are fewer than the rotation
  // keeps.
  EXPECT_EQ(auto_names(),
            (std::vector<std::string>{"auto-20250306-003000.quarnbak", "auto-20250307-003000.quarnbak"}));
  EXPECT_EQ(meta(kAutoOkKey), "2025-03-06T21:30:00.000Z");
  auto manifest = read_backup_manifest(backups() / "auto-20250307-003000.quarnbak");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->created_at, "2025-03-06T21:30:00.000Z");
  // The older file cannot be read as an archive, yet the rotation after the backup passes over
  // that without a warning.
  for (const auto& line : log.lines()) EXPECT_NE(line.level, LogLevel::kWarn) << line.message;
}

TEST_F(Maintenance, AnAutomaticBackupFromTheFutureDoesNotCount) {
  // If a file dated ahead of the clock counted as the newest, no backup would be due until the
  // clock had passed it by a full day.
  put("auto-20250310-000000.quarnbak", "x", moment() + hours(1));
  run_daily_backup(*shared_);
  EXPECT_TRUE(fs::exists(backups() / "auto-20250307-003000.quarnbak"));
}

TEST_F(Maintenance, AFailureIsRecordedAndTheNextSuccessClearsIt) {
  // The traces of an earlier success with three missing files. The failure must leave both alone,
  // and the later success must replace the one and remove the other.
  set_meta(kAutoOkKey, "2025-03-01T21:30:00.000Z");
  set_meta(kAutoMissingKey, "3");
  {
    platform::FaultScope faults;
    // Writes through the platform layer fail for the whole scope, so retrying does not help. The
    // error can still be recorded in the store, as it is read back below.
    faults.fail(FsOp::kWrite, platform::error_from_win_code(platform::win::kDiskFull, "injected"), platform::kAlways);
    LogCapture log;
    run_daily_backup(*shared_);
    EXPECT_TRUE(log.contains("automatic backup failed: STORAGE_ERROR"));
  }
  const std::optional<std::string> stored = meta(kAutoErrorKey);
  ASSERT_TRUE(stored);
  const std::string expected_head = R"({"at":"2025-03-06T21:30:00.000Z","code":"STORAGE_ERROR","message":")";
  // Compared as text up to the message, which pins the order of the keys as well as their values.
  // The message is parsed separately, so its escaping does not matter.
  EXPECT_EQ(stored->substr(0, expected_head.size()), expected_head);
  // The stored message is the fixed text for a full disk, not the "injected" text of the
  // underlying error.
  EXPECT_EQ(json::parse(*stored)["message"], json(std::string(kDiskFullMessage)));
  EXPECT_EQ(meta(kAutoOkKey), "2025-03-01T21:30:00.000Z") << "the last success stays visible";
  EXPECT_EQ(meta(kAutoMissingKey), "3");
  // The failed attempt leaves no file under an automatic name; such a file could count as the
  // newest backup and put off the next try.
  EXPECT_TRUE(auto_names().empty());

  // One hour and not a day: a failure does not start a new waiting time, so the next cycle tries
  // again.
  clock_->advance(hours(1));
  run_daily_backup(*shared_);
  EXPECT_EQ(meta(kAutoErrorKey), std::nullopt);
  EXPECT_EQ(meta(kAutoOkKey), "2025-03-06T22:30:00.000Z");
  EXPECT_EQ(meta(kAutoMissingKey), std::nullopt);
}

// The count is 1 after a backup that succeeded without the file, and missing media are not
// recorded as an error.
TEST_F(Maintenance, MissingMediaAreCountedOnlyAfterASuccessWithThem) {
  add_missing_media();
  run_daily_backup(*shared_);
  EXPECT_EQ(meta(kAutoMissingKey), "1");
  EXPECT_EQ(meta(kAutoErrorKey), std::nullopt);

  ASSERT_TRUE(backend().conn.exec("DELETE FROM media"));
  // A full day on, so that the second backup is due. Having nothing missing, it removes the key
  // instead of storing "0".
  clock_->advance(hours(24));
  run_daily_backup(*shared_);
  EXPECT_EQ(meta(kAutoMissingKey), std::nullopt);
  EXPECT_EQ(auto_names().size(), 2u);
}

TEST_F(Maintenance, ABrokenStoreRecordsNothing) {
  // The flag makes the backup fail and then also the attempt to record that failure, which is why
  // two log lines are expected. It is lifted again before the store is read.
  backend().store_broken = true;
  LogCapture log;
  run_daily_backup(*shared_);
  EXPECT_TRUE(log.contains("automatic backup failed: STORAGE_ERROR"));
  EXPECT_TRUE(log.contains("could not record the automatic backup result: STORAGE_ERROR"));
  backend().store_broken = false;
  EXPECT_EQ(meta(kAutoErrorKey), std::nullopt);
}

TEST_F(Maintenance, TheFirstFailingWriteEndsTheRecording) {
  set_meta(kAutoErrorKey, "{}");
  set_meta(kAutoMissingKey, "4");
  // The trigger aborts the deletion of the error key and nothing else. That puts the failure
  // between the other two steps: the success time is set before it, the missing count would be
  // cleared after it.
  ASSERT_TRUE(backend().conn.exec("CREATE TRIGGER keep_error BEFORE DELETE ON meta WHEN old.key = 'backup.auto_error' "
                                  "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  // A default result stands for a success with no missing media, so recording it would normally
  // clear both keys seeded above.
  BackupResult result;
  LogCapture log;
  record_auto_backup_result(backend(), result);
  EXPECT_TRUE(log.contains("could not record the automatic backup result: STORAGE_ERROR"));
  // The success time stays although a later step failed, so the three writes are not undone
  // together.
  EXPECT_EQ(meta(kAutoOkKey), "2025-03-06T21:30:00.000Z");
  EXPECT_EQ(meta(kAutoErrorKey), "{}");
  EXPECT_EQ(meta(kAutoMissingKey), "4") << "not reached";
}

// ---- Rotation -----------------------------------------------------------------

std::string day_stamp(int day) { return fmt::format("2025-02-{:02}T09:00:00.000Z", day); }

TEST_F(Maintenance, TheNewOneAndTheSixNewestOthersStay) {
  // Ten archives, a day apart. With the one the run adds, seven stay: the new one and days 5 to
  // 10. Days 1 to 4 go.
  for (int day = 1; day <= 10; ++day)
    put_archive(fmt::format("auto-202502{:02}-120000.quarnbak", day), day_stamp(day));
  // Written last but made long ago: its manifest's time decides, not the write.
  put_archive("auto-20250101-120000.quarnbak", "2025-01-01T12:00:00+03:00");
  // A file that is no archive takes part in the rotation and is removed here. It does not stop the
  // rotation, unlike a file that cannot be opened.
  put("auto-broken.quarnbak", "no zip at all", moment() - hours(24 * 60));
  // This file and the next three are 400 days old, older than the others, and still stay: their
  // names do not mark them as automatic. "Auto-" with a capital shows that the case of the prefix
  // counts.
  put("quarn-backup-20240101-000000.quarnbak", "manual", moment() - hours(24 * 400));
  put("pre-upgrade-v2-v4.quarnbak", "upgrade", moment() - hours(24 * 400));
  put("pre-restore-20240101-000000.quarnbak", "safety", moment() - hours(24 * 400));
  put("Auto-20240101-000000.quarnbak", "not ours", moment() - hours(24 * 400));
  LogCapture log;
  run_daily_backup(*shared_);
  EXPECT_EQ(names_in_backups(), (std::vector<std::string>{
                                    "Auto-20240101-000000.quarnbak",
                                    "auto-20250205-120000.quarnbak",
                                    "auto-20250206-120000.quarnbak",
                                    "auto-20250207-120000.quarnbak",
                                    "auto-20250208-120000.quarnbak",
                                    "auto-20250209-120000.quarnbak",
                                    "auto-20250210-120000.quarnbak",
                                    "auto-20250307-003000.quarnbak",
                                    "pre-restore-20240101-000000.quarnbak",
                                    "pre-upgrade-v2-v4.quarnbak",
                                    "quarn-backup-20240101-000000.quarnbak",
                                }));
  EXPECT_FALSE(log.contains("automatic backups not rotated"));
}

TEST_F(Maintenance, TheNewestSoundOneStaysAsAnEighth) {
  // Day 1 is the only archive without missing media. Day 12 and the six before it fill the seven
  // places, so day 1 is kept on top of them and days 2 to 5 go.
  for (int day = 1; day <= 12; ++day)
    put_archive(fmt::format("auto-202502{:02}-120000.quarnbak", day), day_stamp(day), day != 1);
  const fs::path written = backups() / "auto-20250212-120000.quarnbak";
  rotate_auto_backups(backups(), written);
  EXPECT_EQ(auto_names(), (std::vector<std::string>{
                              "auto-20250201-120000.quarnbak",
                              "auto-20250206-120000.quarnbak",
                              "auto-20250207-120000.quarnbak",
                              "auto-20250208-120000.quarnbak",
                              "auto-20250209-120000.quarnbak",
                              "auto-20250210-120000.quarnbak",
                              "auto-20250211-120000.quarnbak",
                              "auto-20250212-120000.quarnbak",
                          }));
}

TEST_F(Maintenance, AnUnreadableAutomaticBackupStopsTheRotation) {
  for (int day = 1; day <= 10; ++day)
    put_archive(fmt::format("auto-202502{:02}-120000.quarnbak", day), day_stamp(day));
  // Day 4 would be removed in a normal rotation. As it cannot be opened, its place in the order is
  // not settled, and the whole rotation is given up instead of judging the rest without it.
  const fs::path locked = backups() / "auto-20250204-120000.quarnbak";
  const std::vector<std::string> before = names_in_backups();
  platform::FaultScope faults;
  // The fault hits this one path, so the new backup itself can still be written.
  faults.fail_path(FsOp::kOpen, locked, platform::win::kSharingViolation);
  LogCapture log;
  run_daily_backup(*shared_);
  std::vector<std::string> after = before;
  after.push_back("auto-20250307-003000.quarnbak");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(names_in_backups(), after) << "nothing deleted";
  EXPECT_TRUE(log.contains("automatic backups not rotated: auto-20250204-120000.quarnbak could not be read"));
  EXPECT_EQ(meta(kAutoOkKey), "2025-03-06T21:30:00.000Z") << "the backup still counts as written";
}

TEST_F(Maintenance, TheRotationReadsOnlyManifests) {
  // Each archive carries 3 MiB (3 << 20 bytes) behind its manifest. A rotation that read whole
  // files would show up in the count of reads.
  for (int day = 1; day <= 9; ++day)
    put_archive(fmt::format("auto-202502{:02}-120000.quarnbak", day), day_stamp(day), false, 3 << 20);
  int one_manifest = 0;
  {
    // This scope injects no fault and merely counts. It closes before the next one opens, so the
    // reads measured here are not part of the rotation's count.
    platform::FaultScope faults;
    ASSERT_TRUE(read_backup_manifest(backups() / "auto-20250201-120000.quarnbak"));
    one_manifest = faults.attempts(FsOp::kRead);
  }
  platform::FaultScope faults;
  rotate_auto_backups(backups(), backups() / "auto-20250209-120000.quarnbak");
  // Nine archives at the price of one manifest each: none is read twice, and the two that are
  // removed cost no more than the seven that stay.
  EXPECT_EQ(faults.attempts(FsOp::kRead), 9 * one_manifest);
  EXPECT_LT(one_manifest, 8) << "a few reads of directory and manifest, not the 3 MiB behind them";
  EXPECT_EQ(auto_names().size(), 7u);
}

TEST(AutoRotation, TheKeptListWithinTheSizeBudget) {
  // Times are left out of the table, since the position of a candidate gives its age.
  struct Row {
    std::string label;
    // name, GiB, sound; in listing order, newest first ("new" is the one just written)
    std::vector<std::tuple<std::string, double, bool>> candidates;
    std::vector<std::string> kept;
  };
  // The budget is 4 GiB, as the row that meets it exactly shows. Over it, candidates go from the
  // oldest on, sparing the new one and the newest sound one, until the sum fits. Sizes 1, 1, 2, 1
  // make 5, so dropping d is enough and the larger c stays. Sizes 3, 1, 3 make 7; b goes, and the
  // remaining 6 are accepted because both are protected.
  const std::vector<Row> rows = {
      {"three of 2 GiB: the oldest unprotected one goes",
       {{"new", 2, true}, {"b", 2, true}, {"c", 2, true}},
       {"new", "b"}},
      {"the newest sound one is the oldest: the middle one goes",
       {{"new", 2, false}, {"b", 2, false}, {"c", 2, true}},
       {"new", "c"}},
      {"the protected two may exceed the budget on their own",
       {{"new", 3, false}, {"b", 1, false}, {"c", 3, true}},
       {"new", "c"}},
      {"exactly the budget keeps all",
       {{"new", 1, true}, {"b", 1, true}, {"c", 1, true}, {"d", 1, true}},
       {"new", "b", "c", "d"}},
      {"the walk stops once within the budget",
       {{"new", 1, true}, {"b", 1, true}, {"c", 2, true}, {"d", 1, true}},
       {"new", "b", "c"}},
      {"no sound one: only the new one is protected",
       {{"new", 2.5, false}, {"b", 2, false}, {"c", 2, false}},
       {"new"}},
      {"seven at most, then the newest sound one as an eighth",
       {{"new", 0, false},
        {"b", 0, false},
        {"c", 0, false},
        {"d", 0, false},
        {"e", 0, false},
        {"f", 0, false},
        {"g", 0, false},
        {"h", 0, false},
        {"i", 0, true}},
       {"new", "b", "c", "d", "e", "f", "g", "i"}},
  };
  for (const Row& row : rows) {
    std::vector<RotationCandidate> candidates;
    // Each further candidate is dated a day earlier: the first is 28 February, the second the
    // 27th, and so on.
    int age = 0;
    for (const auto& [name, gib, sound] : row.candidates) {
      candidates.push_back({"auto-" + name, "/b/auto-" + name, static_cast<std::uint64_t>(gib * kGiB),
                            fmt::format("2025-02-{:02}T09:00:00.000Z", 28 - age++), sound});
    }
    // The first five characters, "auto-", are cut off again, so that the result can be compared
    // with the short names in the table.
    std::vector<std::string> kept;
    for (const RotationCandidate& c : choose_kept_auto_backups(candidates, "/b/auto-new"))
      kept.push_back(c.file_name.substr(5));
    EXPECT_EQ(kept, row.kept) << row.label;
  }
}

TEST(AutoRotation, EqualTimesKeepTheListingOrderAndTheNewOneComesFirst) {
  // Nine candidates of the same time. With the new one taking one of the seven places, six are
  // left, and they go to auto-0 up to auto-5 in listing order. At 10 bytes apiece the size budget
  // plays no part.
  std::vector<RotationCandidate> candidates;
  for (int i = 0; i < 9; ++i)
    candidates.push_back({fmt::format("auto-{}", i), fmt::format("/b/auto-{}", i), 10, "2025-02-01T09:00:00.000Z", true});
  // The one just written, listed last and older by its time, is kept all the same.
  candidates.push_back({"auto-new", "/b/auto-new", 10, "2025-01-01T09:00:00.000Z", true});
  std::vector<std::string> kept;
  for (const RotationCandidate& c : choose_kept_auto_backups(candidates, "/b/auto-new")) kept.push_back(c.file_name);
  // The new one stands last, because the result is still ordered by time. Being protected earns it
  // a place, not a higher rank.
  EXPECT_EQ(kept, (std::vector<std::string>{"auto-0", "auto-1", "auto-2", "auto-3", "auto-4", "auto-5", "auto-new"}));
}

}  // namespace
}  // namespace quarn
