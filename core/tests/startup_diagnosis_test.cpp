// The start-up diagnosis over prepared data folders: databases and archives made by
// the core's own writers, failures injected through the platform layer.
#include "startup/startup_diagnosis.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_listing.h"
#include "dispatch.h"
#include "platform/platform.h"
#include "restore_fixture.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::archive_bytes;
using testing::database_bytes;
using testing::make_database;
using testing::manifest_of;
using testing::put_file;
using testing::record_of;
using testing::TempDir;
using testing::warn_lines;

// Names no cause of its own: with this same error the tests expect Busy, Corrupt, ReadOnly,
// DiskFull, NewerVersion or Unknown, so the kind must come from looking at the folder and the
// database.
const CoreError kStorageFailure = core_error("STORAGE_ERROR", "تعذر الحفظ في قاعدة البيانات. لم تُحفظ العملية؛ أعد المحاولة.");

// Each test builds its own data folder below a temporary one and then calls diagnose. The fixture
// does not create data() itself, so a test that writes no file there has to make the folder first.
class StartupDiagnosisTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path db() const { return data() / "quarn.sqlite"; }
  fs::path backups() const { return data() / "backups"; }

  // A sound archive around a version-4 database, its manifest created at `created_at`.
  std::string archive(const std::string& created_at, bool wrong_digest = false) {
    // The same bytes are recorded in the manifest and packed into the archive, so the two agree
    // unless wrong_digest is set.
    const std::string bytes = database_bytes(4);
    Manifest m = manifest_of({record_of("quarn.sqlite", bytes)});
    m.created_at = created_at;
    // Still 64 characters, the length of a SHA-256 in hex, so the record keeps its shape and the
    // fault shows only when the database's bytes are hashed.
    if (wrong_digest) m.files[0].sha256 = std::string(64, '0');
    return archive_bytes({{"quarn.sqlite", bytes}}, m);
  }

  // The automatic backups named, newest first, as the backup side would list them.
  StartupBackupSource listed(std::vector<std::pair<std::string, std::string>> names_and_times,
                             std::uint64_t unreadable = 0) {
    // The list is captured by value and stays valid after listed() returns; `this` is needed for
    // backups(). The folder argument is ignored and the order given is kept, so the caller must
    // name the newest first.
    return [=, this](const fs::path&) {
      StartupBackups list{{}, unreadable};
      for (const auto& [name, at] : names_and_times) list.candidates.push_back({backups() / name, at});
      return list;
    };
  }

  // With the default source no automatic backups are listed, yet pre-update copies in the backups
  // folder can still be offered, as the first test shows.
  StartupDiagnosis diagnose(const CoreError& error, const StartupBackupSource& source = {}) {
    return diagnose_startup_failure(data(), error, source);
  }

  // Names of the files the write check made and did not remove. The iterator throws when data()
  // does not exist, so call this only once the folder is there.
  std::vector<std::string> probes_left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with(".quarn-write-")) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir tmp_;
  LogCapture log_;
};

TEST_F(StartupDiagnosisTest, NewerDatabaseOffersTheNewestSoundPreUpdateCopy) {
  // Only the version number is raised to 5; the tables stay those of version 4, so the number
  // alone marks the database as newer.
  make_database(db(), 4, [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version = 5")); });
  put_file(backups() / "pre-upgrade-v4-v5.quarnbak", archive("2025-01-02T10:00:00.000Z"));
  // Created on 3 January against 2 January for the v5 copy, so this one must win. As text "v12"
  // sorts before "v5", so taking the last name in order would pick the wrong file.
  put_file(backups() / "pre-upgrade-v4-v12.quarnbak", archive("2025-01-03T10:00:00.000Z"));
  // Not copies of this version's schema, or not sound: never offered.
  put_file(backups() / "pre-upgrade-v3-v5.quarnbak", archive("2026-01-01T00:00:00.000Z"));
  // Dated 2026, as is the v3 copy, later than both real candidates: if the name check let either
  // through, it would win and the expected path would no longer match.
  put_file(backups() / "pre-upgrade-v4-v4.quarnbak", archive("2026-01-01T00:00:00.000Z"));
  // The name is acceptable here, so only reading the archive can rule it out.
  put_file(backups() / "pre-upgrade-v4-v6.quarnbak", "no archive at all");

  // By the core's code, and by the version the database itself holds.
  for (const CoreError& error : {core_error("VERSION_UNSUPPORTED", "x"), kStorageFailure}) {
    const StartupDiagnosis d = diagnose(error);
    EXPECT_EQ(d.kind, StartupFailureKind::kNewerVersion);
    ASSERT_TRUE(d.candidate);
    EXPECT_EQ(d.candidate->path, backups() / "pre-upgrade-v4-v12.quarnbak");
    EXPECT_EQ(d.candidate->created_at, "2025-01-03T10:00:00.000Z");
  }
  EXPECT_TRUE(log_.contains("start-up diagnosis: NewerVersion, restore offered: true"));
}

TEST_F(StartupDiagnosisTest, NewerDatabaseWithoutCopyOffersNothing) {
  make_database(db(), 4, [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version = 5")); });
  const StartupDiagnosis d = diagnose(core_error("VERSION_UNSUPPORTED", "x"));
  EXPECT_EQ(d.kind, StartupFailureKind::kNewerVersion);
  EXPECT_FALSE(d.candidate);
  // The whole list is compared, so an additional warning would fail the test as well.
  EXPECT_EQ(warn_lines(log_), std::vector<std::string>{"start-up diagnosis: NewerVersion, restore offered: false"});
}

TEST_F(StartupDiagnosisTest, KindsFromTheErrorAndTheFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& db)> prepare;
    CoreError error;
    StartupFailureKind kind;
  };
  // Neighbouring cases separate the error from the folder. DATA_MISSING gives Missing with no file
  // but Corrupt with an empty one; the general storage error gives Unknown with no file at all, so
  // an absent database is not enough for Missing.
  const std::vector<Case> cases = {
      {"busy text", [](const fs::path& p) { make_database(p, 4); }, core_error("STORAGE_ERROR", kStorageBusyMessage),
       StartupFailureKind::kBusy},
      {"failed upgrade", [](const fs::path& p) { make_database(p, 4); },
       core_error("STORAGE_ERROR", "تعذر تحديث قاعدة البيانات إلى هذا الإصدار. لم يتغير شيء؛ راجع الدعم."),
       StartupFailureKind::kUpgradeFailed},
      {"missing file", [](const fs::path& p) { fs::create_directories(p.parent_path()); },
       core_error("DATA_MISSING", "x"), StartupFailureKind::kMissing},
      {"empty file", [](const fs::path& p) { put_file(p, ""); }, core_error("DATA_MISSING", "x"),
       StartupFailureKind::kCorrupt},
      {"not a database", [](const fs::path& p) { put_file(p, std::string(4096, 'z')); }, kStorageFailure,
       StartupFailureKind::kCorrupt},
      {"sound database", [](const fs::path& p) { make_database(p, 4); }, kStorageFailure, StartupFailureKind::kUnknown},
      {"no database", [](const fs::path& p) { fs::create_directories(p.parent_path()); }, kStorageFailure,
       StartupFailureKind::kUnknown},
      {"disk-full text", [](const fs::path& p) { make_database(p, 4); }, core_error("STORAGE_ERROR", kDiskFullMessage),
       StartupFailureKind::kDiskFull},
      {"read-only attribute",
       [](const fs::path& p) {
         make_database(p, 4);
         // The write bits go only after the database is complete. The file can still be read and
         // is sound, which leaves the lost write permission as the reason for the failure.
         fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       kStorageFailure, StartupFailureKind::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from no folder keeps one case's database from deciding the next one's kind.
    fs::remove_all(data());
    c.prepare(db());
    EXPECT_EQ(diagnose(c.error).kind, c.kind);
    EXPECT_TRUE(probes_left().empty());
  }
}

TEST_F(StartupDiagnosisTest, DamagedPagesAreCorruptEvenWhenTheHeaderReads) {
  make_database(db(), 4, [](Connection& c) {
    ASSERT_TRUE(c.exec("CREATE TABLE t (x TEXT); CREATE INDEX t_x ON t (x);"));
    // Each row holds 80 hex characters, stored in the table and again in the index, so 200 rows
    // spread over many pages and give the loop below plenty to damage.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.exec("INSERT INTO t VALUES (hex(randomblob(40)))"));
  });
  std::string bytes = testing::file_bytes(db());
  // Overwrites bytes 2048, 2055, 2062 and so on. The first 2048 bytes, SQLite's 100-byte header
  // among them, stay intact, so a check that stopped at the header would find nothing wrong.
  for (std::size_t i = 2048; i < bytes.size(); i += 7) bytes[i] = '\x5a';
  put_file(db(), bytes);
  EXPECT_EQ(diagnose(kStorageFailure).kind, StartupFailureKind::kCorrupt);
}

TEST_F(StartupDiagnosisTest, LittleFreeSpaceIsAFullDisk) {
  make_database(db(), 4);
  platform::FaultScope faults;
  // One byte under the limit counts as full and exactly the limit does not, which pins the
  // comparison as strictly less than.
  faults.answer_free_space(kStartupLowSpaceBytes - 1);
  EXPECT_EQ(diagnose(kStorageFailure).kind, StartupFailureKind::kDiskFull);
  faults.answer_free_space(kStartupLowSpaceBytes);
  EXPECT_EQ(diagnose(kStorageFailure).kind, StartupFailureKind::kUnknown);
}

TEST_F(StartupDiagnosisTest, AFolderNoFileCanBeMadeInIsReadOnlyAndKeepsNoProbe) {
  make_database(db(), 4);
  // With kOpen the probe file is never made; with kWrite it is made first and then fails, so the
  // clean-up must also run on the failing path. The scope inside the loop ends one fault before
  // the next begins.
  for (platform::FsOp op : {platform::FsOp::kOpen, platform::FsOp::kWrite}) {
    platform::FaultScope faults;
    faults.fail_code(op, platform::win::kAccessDenied, platform::kAlways);
    EXPECT_EQ(diagnose(kStorageFailure).kind, StartupFailureKind::kReadOnly);
    EXPECT_TRUE(probes_left().empty());
  }
}

TEST_F(StartupDiagnosisTest, ADatabaseAnotherConnectionHoldsIsBusy) {
  make_database(db(), 4);
  auto holder = Connection::open(db(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder);
  // The transaction is left open on purpose: its lock lasts as long as holder does, and closing
  // the connection before diagnose would roll back and free the database.
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE; INSERT INTO meta (key, value) VALUES ('k', 'v');"));
  const StartupDiagnosis d = diagnose(kStorageFailure, listed({}));
  EXPECT_EQ(d.kind, StartupFailureKind::kBusy);
  EXPECT_FALSE(d.candidate);
  EXPECT_TRUE(log_.contains("start-up diagnosis: Busy, restore offered: false"));
}

TEST_F(StartupDiagnosisTest, TheFirstSoundAutomaticBackupIsOffered) {
  put_file(db(), std::string(4096, 'z'));
  // Listed first as the newest, but its digest does not match, so the diagnosis must warn, pass
  // over it and go on to auto-1.
  put_file(backups() / "auto-2.quarnbak", archive("2025-02-02T00:00:00.000Z", /*wrong_digest=*/true));
  put_file(backups() / "auto-1.quarnbak", archive("2025-02-01T00:00:00.000Z"));
  const StartupDiagnosis d = diagnose(
      kStorageFailure, listed({{"auto-2.quarnbak", "2025-02-02T00:00:00.000Z"}, {"auto-1.quarnbak", "2025-02-01T00:00:00.000Z"}}));
  EXPECT_EQ(d.kind, StartupFailureKind::kCorrupt);
  ASSERT_TRUE(d.candidate);
  EXPECT_EQ(d.candidate->path, backups() / "auto-1.quarnbak");
  // A damaged backup is reported in the log but not counted as unreadable; that number is for
  // files that could not be read.
  EXPECT_EQ(d.unreadable_backups, 0u);
  EXPECT_EQ(warn_lines(log_), (std::vector<std::string>{"start-up: an automatic backup is damaged and is not offered",
                                                         "start-up diagnosis: Corrupt, restore offered: true"}));
}

// Whatever else is wrong, restore folders left by a restore that could not be settled
// may hold the office's data: no backup is offered over them, not even a sound one.
TEST_F(StartupDiagnosisTest, RestoreFoldersLeftBehindOfferNoRestore) {
  const std::pair<const char*, std::string> leftovers[] = {
      {"journal", "restore.journal"},
      {"old folder with media", "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/media/x"},
      {"old folder held", "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/restore-held"},
  };
  // Errors that would otherwise lead to different kinds. Crossed with the three leftovers they
  // make nine rounds, and in each the leftover must outrank the error.
  const std::pair<const char*, CoreError> failures[] = {
      {"store broken", core_error("STORAGE_ERROR", kStoreBrokenMessage)},
      {"newer version", core_error("VERSION_UNSUPPORTED", "x")},
      {"damaged", kStorageFailure},
  };
  for (const auto& [what, leftover] : leftovers) {
    for (const auto& [failure, error] : failures) {
      SCOPED_TRACE(std::string(what) + ", " + failure);
      fs::remove_all(data());
      put_file(db(), std::string(4096, 'z'));
      // Both sorts of backup are present and sound, so a missing candidate can only come from the
      // leftover, not from having nothing to offer.
      put_file(backups() / "auto-1.quarnbak", archive("2025-02-01T00:00:00.000Z"));
      put_file(backups() / "pre-upgrade-v4-v5.quarnbak", archive("2025-02-01T00:00:00.000Z"));
      put_file(data() / leftover, "kept");
      // A fresh capture for each round, since the exact comparison below allows just one warning.
      LogCapture log;
      const StartupDiagnosis d = diagnose(error, listed({{"auto-1.quarnbak", "2025-02-01T00:00:00.000Z"}}));
      EXPECT_EQ(d.kind, StartupFailureKind::kRestoreHeld);
      EXPECT_FALSE(d.candidate);
      EXPECT_EQ(warn_lines(log), (std::vector<std::string>{"start-up diagnosis: RestoreHeld, restore offered: false"}));
    }
  }
  // What the clean-up would remove, or keeps by design, holds no paused data: a
  // "broken-" folder, a finished restore's old folder, a work folder with only a
  // backup's copy in it.
  for (const char* kept : {"broken-20250201-000000-0123abcd/quarn.sqlite",
                           "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/restore-finished",
                           "restore-work-6fa459ea-ee8a-4ca4-894e-db77e160355e/quarn.sqlite"}) {
    SCOPED_TRACE(kept);
    fs::remove_all(data());
    put_file(db(), std::string(4096, 'z'));
    put_file(data() / kept, "kept");
    // Adds the same media file that counted as paused data above, so the restore-finished mark
    // alone makes the difference.
    if (std::string_view(kept).ends_with("restore-finished"))
      put_file(data() / "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427/media/x", "x");
    EXPECT_EQ(diagnose(kStorageFailure).kind, StartupFailureKind::kCorrupt);
  }
}

TEST_F(StartupDiagnosisTest, DamagedAndUnreadableBackupsAreNotOffered) {
  fs::create_directories(data());
  const std::string sound = archive("2025-02-01T00:00:00.000Z");
  put_file(backups() / "auto-cut.quarnbak", sound.substr(0, sound.size() / 2));
  // The bytes are sound; only the sharing violation injected for this path keeps it from being
  // offered.
  put_file(backups() / "auto-held.quarnbak", sound);
  put_file(backups() / "auto-nodb.quarnbak",
           archive_bytes({{"other", "x"}}, manifest_of({record_of("media/aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "x")})));
  platform::FaultScope faults;
  faults.fail_path(platform::FsOp::kOpen, backups() / "auto-held.quarnbak", platform::win::kSharingViolation);
  const StartupDiagnosis d = diagnose(core_error("DATA_MISSING", "x"),
                                      listed({{"auto-cut.quarnbak", "c"}, {"auto-held.quarnbak", "b"}, {"auto-nodb.quarnbak", "a"}},
                                             /*unreadable=*/2));
  EXPECT_EQ(d.kind, StartupFailureKind::kMissing);
  EXPECT_FALSE(d.candidate);
  // The source already reports 2 and the held file adds 1, making 3. The cut archive and the one
  // without a database count as damaged instead.
  EXPECT_EQ(d.unreadable_backups, 3u);
  // Warnings follow the order of the list: cut, held, then the one without a database, with the
  // result last.
  EXPECT_EQ(warn_lines(log_), (std::vector<std::string>{"start-up: an automatic backup is damaged and is not offered",
                                                         "start-up: an automatic backup could not be read and is not offered",
                                                         "start-up: an automatic backup is damaged and is not offered",
                                                         "start-up diagnosis: Missing, restore offered: false"}));
}

// The number after the second "v" must be all digits and above 4. Leading zeros are accepted, so
// "05" counts as 5, and so are 21 digits, more than a 64-bit integer can hold, so the comparison
// must not overflow. Prefix and extension must match exactly, letter case included.
TEST(PreUpdateCopyName, OnlyCopiesOfSchemaFourIntoANewerOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pre-upgrade-v4-v5.quarnbak", true},   {"pre-upgrade-v4-v10.quarnbak", true},
      {"pre-upgrade-v4-v05.quarnbak", true},  {"pre-upgrade-v4-v123456789012345678901.quarnbak", true},
      {"pre-upgrade-v4-v4.quarnbak", false},  {"pre-upgrade-v4-v.quarnbak", false},
      {"pre-upgrade-v4-v5x.quarnbak", false}, {"pre-upgrade-v3-v5.quarnbak", false},
      {"pre-upgrade-v4-v5.zip", false},       {"Pre-upgrade-v4-v5.quarnbak", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_pre_update_copy_name(name), expected) << name;
}

}  // namespace
}  // namespace quarn
