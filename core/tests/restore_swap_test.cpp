// The restore command through the command entry: the good road (the restored data in
// place, the session locked, the installation's own codes kept, the safety backups
// pruned), its grants, the swap failing at each of its steps and rolled back to the
// live data byte for byte, and a rollback that fails and keeps both sides for support.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/backup_listing.h"
#include "backup/manifest_reader.h"
#include "backup/restore_db_check.h"
#include "backup/restore_journal.h"
#include "backup/restore_recovery.h"
#include "backup/restore_swap.h"
#include "crash_runner.h"
#include "dispatch.h"
#include "logging.h"
#include "office_code.h"
#include "platform/platform.h"
#include "property_fixture.h"
#include "restore_fixture.h"
#include "sqlite_open_fault.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::tree_of;

constexpr std::string_view kLockedMessage = "الجلسة مقفلة. أدخل رمز المكتب.";
const std::string kPhotoKept = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kPhotoAdded = "aaaaaaaa-0000-4000-8000-000000000002";
// Not a passing lock, so nothing retries it.
constexpr std::uint32_t kDeviceError = platform::win::kWriteProtect;

class BackupRestore : public testing::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    create(sale_input("250000"));
    kept_property_ = create(sale_input("300000"));
    insert_media(kPhotoKept, "public", "attached", kept_property_);
    fs::remove_all(usb_);
    fs::create_directories(usb_);
    grant();
    auto made = call("backup_create", {{"path", archive_.string()}});
    ASSERT_TRUE(made) << made.error().code;
    // What the office did after that backup.
    create(sale_input("410000"));
    insert_media(kPhotoAdded, "public", "attached", kept_property_);
    grant();
  }
  void TearDown() override {
    fs::remove_all(usb_);
    PropertyFixture::TearDown();
  }

  void grant() {
    auto granted = call("access_authorize", {{"password", code_}, {"scope", "backup"}});
    ASSERT_TRUE(granted) << granted.error().code;
  }
  Result<json> restore() { return call("backup_restore", {{"path", archive_.string()}}); }
  bool has_grant() { return backend().session.granted_sections.contains("backup"); }
  std::size_t listed_properties() {
    auto list = call("properties_list");
    EXPECT_TRUE(list) << list.error().code;
    return list ? (*list)["properties"].size() : 0;
  }
  void advance_a_minute() { clock_->advance(std::chrono::minutes(1)); }

  // The live data as a restore must leave it when it fails: every file but the
  // backups folder's (where the safety backup stays) and the shared-memory index.
  std::map<std::string, std::string> live_files() {
    auto all = tree_of(dir_);
    std::erase_if(all, [](const auto& kv) {
      return kv.first.starts_with("backups") || kv.first.ends_with("-shm") || kv.first.ends_with("-wal");
    });
    return all;
  }
  // Checkpoints the log into the database file so its bytes are the whole data.
  void settle_database() { ASSERT_TRUE(conn().exec("PRAGMA wal_checkpoint(TRUNCATE)")); }

  const fs::path usb_ = fs::temp_directory_path() / ("quarn-restore-usb-" + std::to_string(::getpid()));
  const fs::path archive_ = usb_ / "office.quarnbak";
  std::string code_ = std::string(initial_office_code());
  std::string kept_property_;
};

TEST_F(BackupRestore, PutsTheBackupInPlaceLocksTheSessionAndKeepsTheCodes) {
  // Codes changed after the backup belong to the installation and survive it.
  ASSERT_TRUE(call("password_change", {{"current", code_}, {"next", "2468135"}}));
  code_ = "2468135";
  ASSERT_TRUE(call("session_login", {{"password", code_}}));
  ASSERT_TRUE(call("pin_set", {{"password", code_}, {"pin", "2580"}}));
  ASSERT_EQ(listed_properties(), 3u);
  grant();

  auto answer = restore();
  ASSERT_TRUE(answer) << answer.error().code << " " << answer.error().message;
  EXPECT_EQ(*answer, (json{{"bytes", fs::file_size(archive_)},
                           {"clients", 0},
                           {"createdAt", (*answer)["createdAt"]},
                           {"deals", 0},
                           {"fileName", "office.quarnbak"},
                           {"mediaFiles", 1},
                           {"missingMedia", json::array()},
                           {"path", archive_.string()},
                           {"properties", 2}}));
  EXPECT_FALSE(has_grant());
  auto locked = call("properties_list");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");
  EXPECT_EQ(locked.error().message, kLockedMessage);

  ASSERT_TRUE(call("session_login", {{"password", code_}}));
  EXPECT_EQ(listed_properties(), 2u);
  EXPECT_TRUE(stored_file_exists(kPhotoKept));
  EXPECT_FALSE(stored_file_exists(kPhotoAdded));
  ASSERT_TRUE(call("session_lock"));
  EXPECT_TRUE(call("session_login_pin", {{"pin", "2580"}}));

  // Settled: the journal and the work folder gone, the old data marked finished.
  EXPECT_FALSE(fs::exists(dir_ / kRestoreJournalName));
  EXPECT_TRUE(testing::names_in(dir_, "restore-work-").empty());
  const auto old = testing::names_in(dir_, "restore-old-");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(testing::file_bytes(dir_ / old[0] / "restore-finished"), "finished");
  const auto safety = testing::names_in(dir_ / "backups", "pre-restore-");
  ASSERT_EQ(safety, std::vector<std::string>{"pre-restore-20250301-090000.quarnbak"});
  auto manifest = read_backup_manifest(dir_ / "backups" / safety[0]);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->properties, 3);
}

TEST_F(BackupRestore, ThreeRestoresKeepTheTwoNewestSafetyBackups) {
  for (int i = 0; i < 3; ++i) {
    advance_a_minute();
    if (i > 0) {
      ASSERT_TRUE(call("session_login", {{"password", code_}}));
    }
    grant();
    auto answer = restore();
    ASSERT_TRUE(answer) << answer.error().code;
  }
  EXPECT_EQ(testing::names_in(dir_ / "backups", "pre-restore-"),
            (std::vector<std::string>{"pre-restore-20250301-090200.quarnbak", "pre-restore-20250301-090300.quarnbak"}));
}

TEST_F(BackupRestore, GrantsAndRefusalsBeforeTheSwap) {
  // No "path": the grant stays for the next try.
  auto no_path = call("backup_restore", json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error().code, "VALIDATION_ERROR");
  EXPECT_TRUE(has_grant());

  // A failed verification uses the grant up and leaves the data alone.
  settle_database();
  const auto before = live_files();
  testing::put_file(usb_ / "broken.quarnbak", "not an archive");
  auto broken = call("backup_restore", {{"path", (usb_ / "broken.quarnbak").string()}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "BACKUP_CORRUPT");
  EXPECT_FALSE(has_grant());
  EXPECT_EQ(live_files(), before);
  auto again = restore();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "FORBIDDEN");

  // A broken store answers before any access check, even on a locked session.
  ASSERT_TRUE(call("session_lock"));
  backend().store_broken = true;
  auto refused = restore();
  backend().store_broken = false;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "STORAGE_ERROR");
  EXPECT_EQ(refused.error().message, kStoreBrokenMessage);
}

// An archive is opened only when it is a regular file, links followed: a FIFO would
// block its reader (under the Backend lock) for ever, and a folder is no backup. The
// refusal says nothing changed and leaves no work folder and the data as it was.
TEST_F(BackupRestore, OnlyARegularFileIsInspectedOrRestored) {
  const fs::path fifo = usb_ / "pipe.quarnbak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(usb_ / "folder.quarnbak");
  fs::create_symlink(archive_, usb_ / "link.quarnbak");
  struct Case {
    fs::path path;
    std::string inspected;
    std::string restored;
  };
  const Case cases[] = {
      {fifo, "BACKUP_CORRUPT", "BACKUP_CORRUPT"},
      {usb_ / "folder.quarnbak", "BACKUP_CORRUPT", "BACKUP_CORRUPT"},
      {usb_ / "gone.quarnbak", "BACKUP_UNREADABLE", "FILE_MISSING"},
      {usb_ / "link.quarnbak", "ok", "ok"},
      {archive_, "ok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    grant();
    EXPECT_EQ(code_of("backup_inspect", {{"path", c.path.string()}}), c.inspected);
    settle_database();
    const auto before = live_files();
    auto restored = call("backup_restore", {{"path", c.path.string()}});
    EXPECT_EQ(restored ? std::string("ok") : restored.error().code, c.restored);
    EXPECT_EQ(testing::names_in(dir_, "restore-work-"), std::vector<std::string>{});
    if (restored) {
      EXPECT_EQ(code_of("properties_list"), "SESSION_LOCKED");
      ASSERT_TRUE(call("session_login", {{"password", code_}}));
      EXPECT_EQ(listed_properties(), 2u);
      continue;
    }
    if (c.restored == "BACKUP_CORRUPT") {
      EXPECT_EQ(restored.error().message, kBackupCorruptMessage);
    }
    EXPECT_EQ(live_files(), before);
  }
}

// A photo uploaded but not yet saved with its property when the backup was made: the
// backup holds its row but not its file, so the restore drops the row. A save that
// names it is refused instead of attaching a missing photo, and the next backup is whole.
TEST_F(BackupRestore, AnUploadNotYetSavedDoesNotComeBackWithoutItsFile) {
  auto begun = call("media_begin", json{{"name", "front.png"}, {"mime", "image/png"}, {"role", "public"}});
  ASSERT_TRUE(begun);
  const std::string upload = (*begun)["id"];
  ASSERT_TRUE(call("media_chunk", json{{"id", upload}, {"offset", 0}, {"data", "iVBORw0KGgo="}}));
  ASSERT_TRUE(call("media_finish", json{{"id", upload}}));
  const fs::path with_upload = usb_ / "with-upload.quarnbak";
  auto made = call("backup_create", {{"path", with_upload.string()}});
  ASSERT_TRUE(made) << made.error().code;

  grant();
  LogCapture log;
  auto restored = call("backup_restore", {{"path", with_upload.string()}});
  ASSERT_TRUE(restored) << restored.error().code;
  EXPECT_TRUE(log.contains("restore: upload " + upload + " dropped; its file is not in the backup"));
  ASSERT_TRUE(call("session_login", {{"password", code_}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE id = '" + upload + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE status = 'attached'"), 2) << "the attached photos stay";

  json input = sale_input();
  input["media"] = {upload};
  auto saved = save(json{{"input", input}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "FILE_MISSING");

  grant();
  auto whole = call("backup_create", {{"path", (usb_ / "after.quarnbak").string()}});
  ASSERT_TRUE(whole) << whole.error().code << " " << whole.error().message;
  EXPECT_EQ((*whole)["missingMedia"], json::array());
}

TEST_F(BackupRestore, ASafetyBackupOrAJournalThatCannotBeWrittenRefusesTheRestore) {
  settle_database();
  const auto before = live_files();
  {
    platform::FaultScope faults;
    faults.answer_free_space(0);
    auto answer = restore();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "DISK_SPACE_LOW");
  }
  EXPECT_EQ(live_files(), before);
  EXPECT_TRUE(testing::names_in(dir_, "restore").empty());
  EXPECT_TRUE(testing::names_in(dir_ / "backups", "pre-restore-").empty());
  EXPECT_EQ(listed_properties(), 3u);

  grant();
  {
    platform::FaultScope faults;
    faults.fail_path(platform::FsOp::kRename, dir_ / kRestoreJournalName, kDeviceError);
    auto answer = restore();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
  }
  EXPECT_EQ(live_files(), before);
  EXPECT_TRUE(testing::names_in(dir_, "restore").empty()) << "work, old and journal removed";
  EXPECT_EQ(testing::names_in(dir_ / "backups", "pre-restore-").size(), 1u) << "the safety backup stays";
  EXPECT_EQ(listed_properties(), 3u);
}

// One failing swap step, the way a test injects it.
struct SwapFault {
  std::string step;
  std::function<void(platform::FaultScope&, const fs::path& data)> inject;
};

TEST_F(BackupRestore, ASwapStepThatFailsIsRolledBackToTheLiveData) {
  const std::vector<SwapFault> faults = {
      {"10.1 side files",
       [](platform::FaultScope& f, const fs::path& d) {
         f.fail_path(platform::FsOp::kRename, d / "quarn.sqlite-wal", kDeviceError, 1);
       }},
      {"10.2 database copy", [](platform::FaultScope& f, const fs::path&) { f.fail_code(platform::FsOp::kCopy, kDeviceError); }},
      {"10.3 live media aside",
       [](platform::FaultScope& f, const fs::path& d) {
         f.fail_path(platform::FsOp::kRename, d / "media", kDeviceError, 1);
       }},
      {"10.4 database placed",
       [](platform::FaultScope& f, const fs::path& d) {
         f.fail_path(platform::FsOp::kRename, d / "quarn.sqlite", kDeviceError, 1);
       }},
      {"10.5 media placed",
       [](platform::FaultScope& f, const fs::path& d) {
         f.fail_path(platform::FsOp::kRename, d / "media", kDeviceError, 1, 1);
       }},
  };
  for (const SwapFault& fault : faults) {
    SCOPED_TRACE(fault.step);
    if (fault.step.starts_with("10.1")) {
      // Side files that outlive the connection, as another program holding the
      // database leaves them.
      int persist = 1;
      ASSERT_EQ(sqlite3_file_control(conn().handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
    }
    settle_database();
    const auto before = live_files();
    LogCapture log;
    Result<json> answer;
    {
      platform::FaultScope scope;
      fault.inject(scope, dir_);
      answer = restore();
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
    EXPECT_TRUE(log.contains("restore failed during the swap: STORAGE_ERROR; rolling back"));
    EXPECT_EQ(live_files(), before);
    EXPECT_TRUE(testing::names_in(dir_, "restore").empty()) << "folders and journal removed";
    EXPECT_FALSE(backend().store_broken);
    EXPECT_FALSE(has_grant());
    EXPECT_EQ(listed_properties(), 3u) << "the session stays unlocked on the live data";
    grant();
  }
}

TEST_F(BackupRestore, AReopenThatFailsIsRolledBack) {
  settle_database();
  const auto before = live_files();
  LogCapture log;
  Result<json> answer;
  {
    // The safety backup's snapshot opens the database first; the reopen is the second.
    testing::SqliteOpenFault fault(dir_ / "quarn.sqlite", 1);
    answer = restore();
    EXPECT_EQ(fault.failed(), 1);
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(log.contains("restore failed during the swap: STORAGE_ERROR; rolling back"));
  EXPECT_EQ(live_files(), before);
  EXPECT_TRUE(testing::names_in(dir_, "restore").empty());
  EXPECT_EQ(listed_properties(), 3u);
}

TEST_F(BackupRestore, AStoreThatCannotDetachMovesNothing) {
  settle_database();
  const auto before = live_files();
  Result<json> answer;
  {
    // A statement still lent out keeps the connection from closing.
    auto lent = conn().prepare_cached("SELECT 1");
    ASSERT_TRUE(lent);
    answer = restore();
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "STORAGE_ERROR");
  EXPECT_EQ(live_files(), before);
  EXPECT_TRUE(testing::names_in(dir_, "restore").empty());
  EXPECT_FALSE(backend().store_broken);
  EXPECT_EQ(listed_properties(), 3u);
}

TEST_F(BackupRestore, ARollbackThatFailsKeepsBothSidesAndTheStoreBroken) {
  settle_database();
  const auto live_media = tree_of(dir_ / "media");
  LogCapture log;
  Result<json> answer;
  {
    platform::FaultScope scope;
    scope.fail_path(platform::FsOp::kRename, dir_ / "media", kDeviceError, 1, 1);
    scope.fail_path(platform::FsOp::kRemove, dir_ / "quarn.sqlite-wal", kDeviceError);
    answer = restore();
  }
  ASSERT_FALSE(answer);
  const auto old = testing::names_in(dir_, "restore-old-");
  ASSERT_EQ(old.size(), 1u);
  const auto safety = testing::names_in(dir_ / "backups", "pre-restore-");
  ASSERT_EQ(safety.size(), 1u);
  EXPECT_EQ(answer.error().code, "RESTORE_ROLLBACK_FAILED");
  EXPECT_EQ(answer.error().message,
            "تعذر إكمال الاسترجاع وتعذرت إعادة بياناتك السابقة تلقائياً. بياناتك السابقة محفوظة كما هي في المجلد: " +
                (dir_ / old[0]).string() + " ونسخة احتياطية منها في: " + (dir_ / "backups" / safety[0]).string() +
                " . لا تحذفهما؛ أغلق البرنامج وراجع الدعم.");
  EXPECT_TRUE(log.contains("restore rollback failed at remove restored database: ReadOnlyFilesystem"));
  EXPECT_TRUE(log.contains("restore rollback failed; folders kept for support"));

  // The old side is whole where the message says; the journal holds the folders.
  EXPECT_EQ(testing::file_bytes(dir_ / old[0] / "restore-held"), "held");
  EXPECT_TRUE(fs::exists(dir_ / old[0] / "quarn.sqlite"));
  EXPECT_EQ(tree_of(dir_ / old[0] / "media"), live_media);
  auto journal = parse_restore_journal(testing::file_bytes(dir_ / kRestoreJournalName));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->old, old[0]);
  EXPECT_TRUE(journal->hold);
  EXPECT_FALSE(journal->settled);

  auto save = call("property_save", json{{"input", sale_input()}});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().code, "STORAGE_ERROR");
  EXPECT_EQ(save.error().message, "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.");
  EXPECT_EQ(code_of("backup_list"), "STORAGE_ERROR");
  EXPECT_EQ(code_of("backup_restore", {{"path", archive_.string()}}), "STORAGE_ERROR");

  // The next start keeps everything for support.
  shared_.reset();
  LogCapture start;
  EXPECT_EQ(recover_interrupted_restore(dir_).outcome, RestoreOutcome::kHeld);
  EXPECT_TRUE(start.contains("an earlier restore could not be rolled back; its folders are kept for support"));
  EXPECT_TRUE(fs::exists(dir_ / old[0] / "media"));
}

// The crash runner's restore scenarios run whole on a copy of this fixture (the archive
// beside the copy as "-b.quarnbak"): the good road restores, each failing swap step
// rolls back to the copy's live data.
TEST_F(BackupRestore, TheCrashRunnersRestoreScenariosRunWhole) {
  settle_database();
  for (const std::string scenario : {"restore", "restore-fail-10.1", "restore-fail-10.2", "restore-fail-10.3",
                                     "restore-fail-10.4", "restore-fail-10.5", "restore-fail-11"}) {
    SCOPED_TRACE(scenario);
    const fs::path data = usb_ / "data";
    fs::remove_all(data);
    fs::copy(dir_, data, fs::copy_options::recursive);
    fs::copy_file(archive_, data.string() + "-b.quarnbak", fs::copy_options::overwrite_existing);
    auto before = tree_of(data);
    std::erase_if(before, [](const auto& kv) { return kv.first.ends_with("-shm") || kv.first.ends_with("-wal"); });

    const auto outcome = testing::run_crash_runner(data, scenario, 0);
    ASSERT_EQ(outcome.exit_code, 0);
    EXPECT_FALSE(outcome.lines.empty());
    EXPECT_TRUE(testing::names_in(data, "restore-work-").empty());
    EXPECT_FALSE(fs::exists(data / kRestoreJournalName));
    auto after = tree_of(data);
    std::erase_if(after, [](const auto& kv) {
      return kv.first.starts_with("backups") || kv.first.ends_with("-shm") || kv.first.ends_with("-wal");
    });
    if (scenario == "restore") {
      EXPECT_EQ(testing::names_in(data, "restore-old-").size(), 1u);
      EXPECT_TRUE(after.contains("media/" + kPhotoKept));
      EXPECT_FALSE(after.contains("media/" + kPhotoAdded));
    } else {
      std::erase_if(before, [](const auto& kv) { return kv.first.starts_with("backups"); });
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace quarn
