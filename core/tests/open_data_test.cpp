// Opening the data at start on prepared data folders: the first start, the
// missing-database guard, the copy before an upgrade, the database check and its
// marker, the restore recovery's outcome and refusal, and the start-up clean-up.
#include "open_data.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "backup/manifest_reader.h"
#include "backup/restore_db_check.h"
#include "backup/restore_journal.h"
#include "backup/restore_recovery.h"
#include "bootstrap.h"
#include "dates.h"
#include "logging.h"
#include "media.h"
#include "meta.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "store.h"
#include "store_errors.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FaultScope;
using platform::FsOp;
using testing::put_file;

// The ids rise in order, so queries sorted by id return rows in the order declared here. kDead
// never gets a media row; it names files and folders that no row owns.
const std::string kPublic = "11111111-1111-4111-8111-111111111111";
const std::string kDocument = "22222222-2222-4222-8222-222222222222";
const std::string kDead = "33333333-3333-4333-8333-333333333333";
const std::string kStaged25h = "44444444-4444-4444-8444-444444444444";
const std::string kStaged23h = "55555555-5555-4555-8555-555555555555";
const std::string kAttachedOld = "66666666-6666-4666-8666-666666666666";

// Sets the last write of `path` to `age` before now (negative: in the future).
void age_file(const fs::path& path, std::chrono::seconds age) {
  // Staging files are aged on the file system's own clock. Row ages in add_media and add_operation
  // are counted back from clock_ instead, so the two are set separately.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Opens the data in a temporary folder of its own for each test. The data folder does not exist at
// first, so a test can lay out what an earlier run left there before it calls open().
class OpenData : public ::testing::Test {
 protected:
  Result<Backend> open(const RestoreRecovery& recover = recover_interrupted_restore) {
    // Cleared on each opening, so last_line() and logged() speak only of the latest one.
    log_.clear();
    return open_data(dir_, {}, clock_, recover);
  }
  // Opens, expecting success, and closes again (the connection goes with the Backend).
  void open_ok() {
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().code << " " << opened.error().message;
  }
  // The value -2 stands for a file that could not be opened or read, and equals no version the
  // tests expect. The read-only flag keeps this look from creating or changing the file.
  std::int64_t file_version() {
    auto conn = Connection::open(db(), SQLITE_OPEN_READONLY);
    return conn ? read_user_version(*conn).value_or(-2) : -2;
  }
  fs::path db() const { return dir_ / "quarn.sqlite"; }
  std::string last_line() const { return log_.lines().empty() ? "" : log_.lines().back().message; }
  bool logged(LogLevel level, std::string_view message) const {
    for (const auto& line : log_.lines())
      if (line.level == level && line.message == message) return true;
    return false;
  }

  testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "data";
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(testing::fixture_epoch());
  LogCapture log_;
};

TEST_F(OpenData, AFirstStartMakesSchemaFourAndTheOfficeCode) {
  std::string id;
  {
    // Scoped so that the first Backend and its connection are gone before the folder is opened
    // again.
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().code;
  EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery None");
  EXPECT_EQ(log_.lines().back().level, LogLevel::kInfo);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
  EXPECT_TRUE(fs::is_directory(dir_ / "media"));
  EXPECT_TRUE(fs::is_directory(dir_ / "staging"));
  EXPECT_FALSE(opened->store_broken);
  EXPECT_FALSE(opened->restore_recovery);
  auto stored = meta_get(opened->conn, "office.password");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(stored->value().starts_with("$argon2"));
  // The initial code must not appear in any line the first start logs.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.message.find(initial_office_code()), std::string::npos);
    id = opened->installation_id;
    EXPECT_GE(id.size(), 12u);
    // A stored code is never replaced, and the installation keeps its id.
    ASSERT_TRUE(meta_set(opened->conn, "office.password", "kept"));
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(meta_get(again->conn, "office.password")->value(), "kept");
  EXPECT_EQ(again->installation_id, id);
}

// A missing database can mean a first start or a loss. Automatic, pre-restore and pre-upgrade
// copies, a set-aside database or an unsettled restore point to a loss, and the opening is
// refused, since a new empty database would hide it. A manual backup alone does not count.
TEST_F(OpenData, AMissingDatabaseIsMadeOnlyWhereNoDataWasKept) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // "name/" makes a folder
    bool refused;
  };
  // A database of zero bytes counts as missing, unless a log with content lies beside it: those
  // 4096 bytes may hold pages not yet written to the main file, so the opening goes on.
  const Case cases[] = {
      {"an automatic backup", {{"backups/auto-20250301-0900.quarnbak", "x"}}, true},
      {"a backup before a restore", {{"backups/pre-restore-1.quarnbak", "x"}}, true},
      {"a copy before an upgrade", {{"backups/pre-upgrade-v3-v4.quarnbak", "x"}}, true},
      {"a manual backup only", {{"backups/quarn-backup-20250301-090000.quarnbak", "x"}}, false},
      {"a set-aside database", {{"broken-1", "x"}}, true},
      {"another case is another name", {{"Broken-1", "x"}}, false},
      // The restore recovery runs first: it keeps an old side holding media that no
      // journal claims, and clears work folders and empty old sides before the check.
      {"a restore's old data with its media", {{"media/", ""}, {"restore-old-1/media/", ""}}, true},
      {"a restore's empty old side", {{"restore-old-1/", ""}}, false},
      {"a restore's work folder", {{"restore-work-1/", ""}}, false},
      {"a restore journal", {{"restore.journal", "{}"}}, true},
      {"an empty database beside its empty log", {{"quarn.sqlite", ""}, {"backups/auto-1.quarnbak", "x"}}, true},
      {"an empty database beside a log with pages",
       {{"quarn.sqlite", ""}, {"quarn.sqlite-wal", std::string(4096, 'w')}, {"backups/auto-1.quarnbak", "x"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    for (const auto& [name, content] : c.files) {
      if (name.ends_with('/')) {
        fs::create_directories(dir_ / name);
      } else {
        put_file(dir_ / name, content);
      }
    }
    // Noted before the opening, to show afterwards that a refusal neither made nor removed the
    // database or the media folder.
    const bool had_db = fs::exists(db());
    const bool had_media = fs::exists(dir_ / "media");
    auto opened = open();
    EXPECT_EQ(!opened, c.refused);
    if (opened) continue;
    EXPECT_EQ(opened.error().code, code::kDataMissing);
    EXPECT_EQ(opened.error().message, kDataMissingMessage);
    EXPECT_EQ(last_line(), "start-up: the database is missing but the folder held data; not making an empty one");
    EXPECT_EQ(fs::exists(db()), had_db);
    if (had_db) {
      // The file must still have no bytes: a schema written here would make the next start take
      // the empty database for the real one.
      EXPECT_EQ(fs::file_size(db()), 0u);
    }
    EXPECT_EQ(fs::exists(dir_ / "media"), had_media);
  }
}

TEST_F(OpenData, AnOldSchemaIsSavedBeforeItIsUpgraded) {
  const std::string copy = "pre-upgrade-v3-v4.quarnbak";
  testing::make_database(db(), 3);
  open_ok();
  EXPECT_TRUE(logged(LogLevel::kInfo, "schema 3 -> 4: saving pre-upgrade-v3-v4.quarnbak first"));
  EXPECT_EQ(file_version(), 4);
  // The copy holds the database as it was, and it passes the restore's own check.
  auto manifest = read_backup_manifest(dir_ / "backups" / copy);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->created_at, "2025-03-01T09:00:00.000Z");
  auto archive = testing::open_archive_file(dir_ / "backups" / copy);
  ASSERT_TRUE(archive);
  // The entry is written out to a file first, because both the restore's check and the version
  // read take a path.
  put_file(tmp_.path() / "copy.sqlite", *testing::read_named_entry(*archive, "quarn.sqlite"));
  EXPECT_TRUE(verify_extracted_database(tmp_.path() / "copy.sqlite"));
  auto saved = Connection::open(tmp_.path() / "copy.sqlite", SQLITE_OPEN_READONLY);
  // Version 3 inside the copy shows that it was taken before the migration ran.
  EXPECT_EQ(read_user_version(*saved).value(), 3);

  // No room for the copy: the file stays at its old version.
  testing::make_database(db(), 3);
  // The copy from the first part has to go, otherwise the check after the refusal could not tell
  // that no new one was made.
  fs::remove_all(dir_ / "backups");
  {
    FaultScope faults;
    faults.answer_free_space(1);
    auto refused = open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::kStorageError);
    EXPECT_EQ(refused.error().message, kDiskFullMessage);
    EXPECT_TRUE(logged(LogLevel::kError, "start-up: no room to save the data before upgrading it; not upgraded"));
  }
  EXPECT_EQ(file_version(), 3);
  EXPECT_FALSE(fs::exists(dir_ / "backups" / copy));

  // Any other failure: logged with its code, and the upgrade goes on without a copy.
  {
    FaultScope faults;
    faults.fail_code(FsOp::kCreateFolder, platform::win::kAccessDenied, 1, 1);  // "backups"
    open_ok();
    EXPECT_TRUE(logged(LogLevel::kError, "start-up: the data could not be saved before upgrading it: STORAGE_ERROR"));
  }
  EXPECT_EQ(file_version(), 4);

  // Version 0 and 4 need no copy.
  for (std::int64_t version : {0, 4}) {
    fs::remove_all(dir_);
    testing::make_database(db(), version);
    open_ok();
    EXPECT_FALSE(fs::exists(dir_ / "backups")) << version;
    EXPECT_EQ(file_version(), 4);
  }
}

// A schema 4 database with a table of its own whose last page is overwritten: opening
// and migrating never read it, only the check does.
void make_damaged_database(const fs::path& path) {
  testing::make_database(path, 4, [](Connection& c) {
    ASSERT_TRUE(c.exec("CREATE TABLE filler (v TEXT)"));
    // Forty rows of 300 characters put 12,000 bytes of text into the table, so its rows fill the
    // end of the file that is overwritten below.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(c.exec(fmt::format("INSERT INTO filler VALUES ('{}')", std::string(300, 'f'))));
  });
  std::string bytes = testing::file_bytes(path);
  // Overwrites 112 bytes, from 512 to 400 before the end. The file keeps its length and its
  // header, so SQLite still accepts it as a database.
  for (std::size_t i = bytes.size() - 512; i < bytes.size() - 400; ++i) bytes[i] = static_cast<char>(0xA5);
  put_file(path, bytes);
}

TEST_F(OpenData, ADamagedDatabaseStopsTheOpeningAndAsksForTheFullCheck) {
  make_damaged_database(db());
  // The first opening runs the quick check and leaves the check-database marker. The second finds
  // the marker and runs the full check, which fails as well, so the marker stays for the next
  // start.
  for (const char* check : {"quick", "full"}) {
    SCOPED_TRACE(check);
    auto refused = open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::kStorageError);
    EXPECT_EQ(refused.error().message, kDatabaseDamagedMessage);
    EXPECT_TRUE(logged(LogLevel::kError, fmt::format("start-up check ({}): the database is damaged", check)));
    EXPECT_TRUE(fs::exists(dir_ / "check-database"));
    // The opening stops at the check, before it makes the media folder.
    EXPECT_FALSE(fs::exists(dir_ / "media"));
  }
  // Whole again (put back from a copy): the full check passes and the marker goes.
  testing::make_database(db(), 4);
  open_ok();
  EXPECT_TRUE(logged(LogLevel::kInfo, "start-up check: the database is whole"));
  EXPECT_FALSE(fs::exists(dir_ / "check-database"));
  open_ok();
  EXPECT_FALSE(logged(LogLevel::kInfo, "start-up check: the database is whole"));
}

// A restore whose rollback had put the old database back when the program stopped:
// the real recovery finishes it before the opening, and the pages are told.
TEST_F(OpenData, AnInterruptedRollbackIsFinishedAndReportedToThePages) {
  open_ok();
  const std::string old_name = "restore-old-aaaaaaaa-0000-4000-8000-000000000001";
  const std::string work_name = "restore-work-aaaaaaaa-0000-4000-8000-000000000002";
  // The office's photo is still on the old side and the restored one still in media, so the
  // recovery has to exchange them: afterwards media holds the first and not the second, and the
  // old side is gone.
  put_file(dir_ / old_name / "media" / kPublic, "the office's own photo");
  put_file(dir_ / "media" / kDocument, "a restored photo");
  fs::create_directories(dir_ / work_name);
  ASSERT_TRUE(write_restore_journal(dir_, Journal{old_name, work_name, false, std::nullopt}));
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery Some(RolledBack)");
  // The outcome is told twice in different words: Some(RolledBack) in the log, and rolledBack in
  // the bootstrap answer.
  EXPECT_EQ((*handle_bootstrap(*opened))["restoreRecovery"], "rolledBack");
  EXPECT_EQ(testing::file_bytes(dir_ / "media" / kPublic), "the office's own photo");
  EXPECT_FALSE(fs::exists(dir_ / "media" / kDocument));
  EXPECT_FALSE(fs::exists(dir_ / old_name));
  EXPECT_FALSE(fs::exists(dir_ / work_name));
  EXPECT_FALSE(fs::exists(dir_ / kRestoreJournalName));
}

TEST_F(OpenData, TheRecoveryOutcomeIsKeptAndAFailedSettleOpensNothing) {
  // A recovery that touches nothing and only reports, so the test sees what the opening makes of
  // the answer.
  auto rolled_back = [](const fs::path&) { return RecoveryResult{RestoreOutcome::kRolledBack, false}; };
  {
    auto opened = open(rolled_back);
    ASSERT_TRUE(opened);
    EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery Some(RolledBack)");
    EXPECT_EQ((*handle_bootstrap(*opened))["restoreRecovery"], "rolledBack");
  }
  // A restore that could not be settled: no "media" (it would mislead the next start)
  // and nothing cleaned, until a later start settles it.
  fs::remove_all(dir_ / "media");
  put_file(dir_ / "staging" / "old.part", "x");
  // At 48 hours the file is well past the age at which the clean-up removes it, so finding it
  // after the refusal shows that the clean-up did not run.
  age_file(dir_ / "staging" / "old.part", 48h);
  bool settled = false;
  // Reads settled by reference, so the same callable first holds the restore and, once the flag is
  // set, reports it complete.
  auto recovery = [&](const fs::path&) {
    return settled ? RecoveryResult{RestoreOutcome::kCompleted, false} : RecoveryResult{RestoreOutcome::kHeld, true};
  };
  auto refused = open(recovery);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, code::kStorageError);
  EXPECT_EQ(refused.error().message,
            "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.");
  EXPECT_EQ(last_line(), "start-up: an earlier restore could not be settled; not opening the data");
  EXPECT_EQ(log_.lines().back().level, LogLevel::kError);
  EXPECT_FALSE(fs::exists(dir_ / "media"));
  EXPECT_TRUE(fs::exists(dir_ / "staging" / "old.part"));
  settled = true;
  auto opened = open(recovery);
  ASSERT_TRUE(opened);
  EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery Some(Completed)");
  EXPECT_TRUE(fs::exists(dir_ / "media"));
  EXPECT_FALSE(fs::exists(dir_ / "staging" / "old.part"));
}

class OpenDataCleanUp : public OpenData {
 protected:
  void SetUp() override { open_ok(); }

  // Adds a row and a file under the same id, as an upload leaves them. The creation time is the
  // fixed clock minus age, so 25h is exact whenever the test runs. The size of 1 in the row does
  // not match the file's text, and these tests do not depend on it.
  void add_media(Backend& b, const std::string& id, const char* role, const char* status,
                 std::chrono::system_clock::duration age) {
    auto stmt = b.conn.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, NULL, ?2, 'image', 'p.jpg', 'image/jpeg', 1, '', 0, ?3, ?4)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_texts({id, role, status, rfc3339_seconds(clock_->now() - age)}));
    ASSERT_TRUE(stmt->run());
    put_file(dir_ / "media" / id, "file of " + id);
  }
  void add_operation(Backend& b, const std::string& id, std::chrono::system_clock::duration age) {
    auto stmt = b.conn.prepare("INSERT INTO operations (id, command, request_hash, result, at) VALUES (?1, 'x', 'h', '{}', ?2)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_texts({id, rfc3339_seconds(clock_->now() - age)}));
    ASSERT_TRUE(stmt->run());
  }
  std::vector<std::string> ids(Backend& b, std::string_view sql) {
    auto stmt = b.conn.prepare(sql);
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }
  fs::path list() const { return dir_ / "pending-deletes"; }
};

// Lays out leftovers beside near twins that must stay, closes the database, and opens it once more
// to see which of them go.
TEST_F(OpenDataCleanUp, WhatEarlierRunsLeftGoesAtTheNextOpening) {
  {
    auto b = open();
    ASSERT_TRUE(b);
    add_media(*b, kPublic, "public", "attached", 48h);
    add_media(*b, kDocument, "document", "attached", 48h);
    add_media(*b, kStaged25h, "public", "staged", 25h);
    add_media(*b, kStaged23h, "public", "staged", 23h);
    add_media(*b, kAttachedOld, "public", "attached", 24h * 400);
    add_operation(*b, "op-31", 24h * 31);
    add_operation(*b, "op-29", 24h * 29);
  }
  put_file(dir_ / "staging" / "day-less-a-minute", "s");
  put_file(dir_ / "staging" / "day-and-a-second", "s");
  put_file(dir_ / "staging" / "ahead", "s");
  // 86340 seconds is 60 short of a day of 86400, and 86401 is one over. The negative age dates the
  // third file in the future, which must not count as old.
  age_file(dir_ / "staging" / "day-less-a-minute", 86340s);
  age_file(dir_ / "staging" / "day-and-a-second", 86401s);
  age_file(dir_ / "staging" / "ahead", -60s);
  put_file(dir_ / "media" / kDead, "dead");
  const fs::path thumbs = thumbs_dir(dir_);
  put_file(thumbs / kPublic / "card.jpg", "t");
  put_file(thumbs / kPublic / "stale.jpg", "t");
  put_file(thumbs / kDocument / "card.jpg", "t");
  put_file(tmp_.path() / "elsewhere" / "keep.txt", "outside");
  // The link must go as an entry of its own. Following it would delete keep.txt, which lies
  // outside the data folder.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", thumbs / "a-link");
  // The list mixes a repeated file, a CRLF ending, a path climbing out, absolute paths, the
  // database, a padded name and a thumbnail. Lines that leave the folder or name the database must
  // delete nothing. A media line is checked against the rows first, so kDead goes while kPublic,
  // which has a row, stays.
  put_file(list(), fmt::format("media/{0}\nmedia/{0}\r\n../outside\n/x\nC:/x\nquarn.sqlite\n  media/{1}  \n"
                               "cache/thumbs/{1}/stale.jpg\n",
                               kDead, kPublic));

  auto b = open();
  ASSERT_TRUE(b);
  struct Check {
    const char* what;
    fs::path path;
    bool stays;
  };
  const Check checks[] = {
      {"a staging file a minute short of a day", dir_ / "staging" / "day-less-a-minute", true},
      {"a staging file a day and a second old", dir_ / "staging" / "day-and-a-second", false},
      {"a staging file dated ahead", dir_ / "staging" / "ahead", true},
      {"a listed file, listed twice", dir_ / "media" / kDead, false},
      {"the database named in the list", db(), true},
      {"a listed file of a live row", dir_ / "media" / kPublic, true},
      {"a listed thumbnail, removed without a lookup", thumbs / kPublic / "stale.jpg", false},
      {"the list itself, all done", list(), false},
      {"a staged upload of 25 hours", dir_ / "media" / kStaged25h, false},
      {"a staged upload of 23 hours", dir_ / "media" / kStaged23h, true},
      {"an old attached file", dir_ / "media" / kAttachedOld, true},
      {"a public photo's thumbnails", thumbs / kPublic / "card.jpg", true},
      {"a document's thumbnails", thumbs / kDocument, false},
      {"a link among the thumbnails", thumbs / "a-link", false},
      {"the link's target", tmp_.path() / "elsewhere" / "keep.txt", true},
  };
  // symlink_status looks at the link itself; a plain exists on the path would follow it and answer
  // for the target.
  for (const Check& c : checks) EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.stays) << c.what;
  // Age counts only for staged rows: the one of 25 hours is gone, while the attached one of 400
  // days stays.
  EXPECT_EQ(ids(*b, "SELECT id FROM media ORDER BY id"),
            (std::vector<std::string>{kPublic, kDocument, kStaged23h, kAttachedOld}));
  EXPECT_EQ(ids(*b, "SELECT id FROM operations"), std::vector<std::string>{"op-29"});
  // The two are kDead, counted once though listed twice, and the stale thumbnail.
  EXPECT_TRUE(logged(LogLevel::kInfo, "removed 2 file(s) left locked by the last run"));
  // The two are the document's folder and the link; the public photo keeps its folder.
  EXPECT_TRUE(logged(LogLevel::kInfo, "thumbnails: 2 unused folder(s) removed"));
  EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery None");
}

TEST_F(OpenDataCleanUp, ALockedOrUnreadableListIsKept) {
  put_file(dir_ / "media" / kDead, "dead");
  put_file(list(), fmt::format("media/{}\n\n", kDead));
  {
    platform::SleepRecorder sleeps;
    FaultScope faults;
    // Deleting the held file fails, so its line is kept for the next start. The blank line is
    // dropped when the list is written again.
    faults.hold_open(dir_ / "media" / kDead);
    open_ok();
  }
  EXPECT_EQ(testing::file_bytes(list()), fmt::format("media/{}\n", kDead));
  EXPECT_TRUE(fs::exists(dir_ / "media" / kDead));

  // The bytes FF and FE cannot occur in UTF-8, so the list is refused as a whole: even its
  // readable first line is not acted on, and the content stays as it was.
  const std::string not_text = fmt::format("media/{}\n\xff\xfe\n", kDead);
  put_file(list(), not_text);
  open_ok();
  EXPECT_EQ(testing::file_bytes(list()), not_text);
  EXPECT_TRUE(fs::exists(dir_ / "media" / kDead));
}

TEST_F(OpenDataCleanUp, FailingStepsAreLoggedAndTheRestRuns) {
  {
  auto b = open();
  ASSERT_TRUE(b);
  add_operation(*b, "op-31", 24h * 31);
  put_file(thumbs_dir(dir_) / kDead / "card.jpg", "t");
  // SQLite transactions do not nest, so with this one open the media drop cannot start its own.
  // The clean-up is called directly because a new opening would use another connection, without
  // the open transaction.
  ASSERT_TRUE(b->conn.exec("BEGIN"));
  log_.clear();
  clean_up_at_start(*b);
  EXPECT_EQ(testing::warn_lines(log_), (std::vector<std::string>{"drop_abandoned_media: a transaction is already open",
                                                                  "could not remove abandoned media: STORAGE_ERROR"}));
  // The sweep and the pruning ran despite the failed drop. The pruning's delete falls inside the
  // open transaction and is kept by the COMMIT below.
  EXPECT_FALSE(fs::exists(thumbs_dir(dir_) / kDead));
  EXPECT_TRUE(ids(*b, "SELECT id FROM operations").empty());
  ASSERT_TRUE(b->conn.exec("COMMIT"));

  // A database that refuses the deletes: both steps fail, the opening does not.
  ASSERT_TRUE(b->conn.exec("CREATE TRIGGER no_prune BEFORE DELETE ON operations BEGIN SELECT RAISE(ABORT, 'no'); END;"
                           "CREATE TRIGGER no_drop BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  // The triggers block deletes, not inserts, so these rows can still be added. They are stored in
  // the database file, not TEMP, so the new connection of the opening below meets them too.
  add_operation(*b, "op-40", 24h * 40);
  add_media(*b, kStaged25h, "public", "staged", 25h);
  }
  open_ok();
  EXPECT_TRUE(logged(LogLevel::kWarn, "could not remove abandoned media: STORAGE_ERROR"));
  EXPECT_TRUE(logged(LogLevel::kWarn, "could not prune old operation results: STORAGE_ERROR"));
  // The row could not be deleted, so its file stays; removing it would leave a row with no file.
  EXPECT_TRUE(fs::exists(dir_ / "media" / kStaged25h));
  EXPECT_EQ(last_line(), "data opened: schema 4, restore recovery None");
}

// The drop's pass over the media table also tells the sweep which public rows stay;
// where that pass cannot, the sweep reads the table itself, with the same outcome.
TEST_F(OpenDataCleanUp, TheSweepSeesThePublicRowsTheDropLeft) {
  // In the first case the drop takes the staged upload and its thumbnails, which leaves one folder
  // to the sweep, the document's. In the second the staged row survives, so its thumbnails are
  // still in use and again only the document's folder goes. In the third the blob id makes the
  // list unreadable: the drop still works, but the sweep removes nothing, since it cannot tell
  // which folders are unused.
  struct Case {
    const char* what;
    const char* before;  // SQL run on the prepared folder before the opening
    bool staged_stays;
    bool document_thumbnails_stay;
    LogLevel level;
    const char* sweep_line;
  } cases[] = {
      {"the drop's own pass", "", false, false, LogLevel::kInfo, "thumbnails: 1 unused folder(s) removed"},
      {"a drop the database refuses",
       "CREATE TRIGGER no_drop BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'no'); END;", true, false,
       LogLevel::kInfo, "thumbnails: 1 unused folder(s) removed"},
      {"a public id that is not text",
       "INSERT INTO media (id, role, kind, name, mime, bytes, sha256, status, created_at) "
       "VALUES (X'FF', 'public', 'image', 'p.jpg', 'image/jpeg', 1, '', 'attached', '2025-01-01T00:00:00Z');",
       false, true, LogLevel::kWarn, "thumbnails not swept: the media list could not be read"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh folder, since a trigger or row left by the one before would change
    // its result.
    fs::remove_all(dir_);
    {
      auto b = open();
      ASSERT_TRUE(b) << c.what;
      add_media(*b, kPublic, "public", "attached", 48h);
      add_media(*b, kDocument, "document", "attached", 48h);
      add_media(*b, kStaged25h, "public", "staged", 25h);
      ASSERT_TRUE(b->conn.exec(c.before)) << c.what;
    }
    const fs::path thumbs = thumbs_dir(dir_);
    for (const std::string& id : {kPublic, kDocument, kStaged25h}) put_file(thumbs / id / "card.jpg", "t");

    ASSERT_TRUE(open()) << c.what;
    EXPECT_TRUE(fs::exists(thumbs / kPublic)) << c.what;
    EXPECT_EQ(fs::exists(thumbs / kStaged25h), c.staged_stays) << c.what;
    EXPECT_EQ(fs::exists(dir_ / "media" / kStaged25h), c.staged_stays) << c.what;
    EXPECT_EQ(fs::exists(thumbs / kDocument), c.document_thumbnails_stay) << c.what;
    EXPECT_TRUE(logged(c.level, c.sweep_line)) << c.what;
  }
}

TEST(OpenDataFiles, AnEmptyFileIsARegularFileOfNoBytes) {
  testing::TempDir tmp;
  tmp.put("empty", "");
  tmp.put("full", "x");
  fs::create_directory(tmp.file("folder"));
  fs::create_symlink(tmp.file("empty"), tmp.file("link"));
  EXPECT_TRUE(is_empty_file(tmp.file("empty")));
  for (const char* name : {"full", "folder", "link", "missing"}) EXPECT_FALSE(is_empty_file(tmp.file(name))) << name;
  FaultScope faults;
  // When the file's information cannot be read the answer is no, so a database that cannot be
  // examined does not pass for an empty one.
  faults.fail_code(FsOp::kInfo, 5);
  EXPECT_FALSE(is_empty_file(tmp.file("empty")));
}

// The match is exact and at the start of the name, so neither Auto-1 nor x-auto-1 counts. A folder
// counts as well as a file, and a missing folder simply holds no match.
TEST(OpenDataFiles, PrefixesAreComparedAsTheyAreWritten) {
  testing::TempDir tmp;
  const std::array<std::string_view, 3> prefixes = {"auto-", "pre-restore-", "pre-upgrade-"};
  EXPECT_FALSE(folder_has_prefixed_entry(tmp.path(), prefixes));
  tmp.put("Auto-1", "");
  tmp.put("x-auto-1", "");
  EXPECT_FALSE(folder_has_prefixed_entry(tmp.path(), prefixes));
  fs::create_directory(tmp.file("pre-upgrade-v2-v4.quarnbak"));
  EXPECT_TRUE(folder_has_prefixed_entry(tmp.path(), prefixes));
  EXPECT_FALSE(folder_has_prefixed_entry(tmp.file("missing"), prefixes));
}

}  // namespace
}  // namespace quarn
