// The start-up placement killed at each of its file operations and started again:
// after the next start's recovery the data folder holds the damaged database (its
// log beside it or set aside in the broken folder) or the restored one, never none,
// and no live photo is gone.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_extract.h"
#include "backup/restore_recovery.h"
#include "crash_runner.h"
#include "crash_fixture.h"
#include "platform/platform.h"
#include "restore_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::kMediaA;
using testing::kMediaB;

const std::string kMediaC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

class StartupRestoreCrashSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path db = base_ / "quarn.sqlite";
    testing::make_database(db, 4, [](Connection& c) {
      ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('backup.auto_ok', '2025-03-08T03:00:00.000Z'), "
                         "('office.password', 'the live hash')"));
    });
    // A connection kept open holds committed rows in the log, as a crashed program would.
    auto conn = Connection::open(db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    live_ = std::move(*conn);
    ASSERT_TRUE(live_->exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(live_->exec("INSERT INTO meta (key, value) VALUES ('note', 'only in the log')"));
    ASSERT_TRUE(fs::exists(base_ / "quarn.sqlite-wal"));
    testing::put_file(base_ / "media" / kMediaB, "the live copy of photo B");
    testing::put_file(base_ / "media" / kMediaC, "a photo added after the backup");
    const std::string restored_db = testing::database_bytes(4);
    const std::string a = "photo A from the backup", b = "the backup's photo B";
    testing::put_file(base_ / "backups" / "auto-test.quarnbak",
                      testing::archive_bytes({{"quarn.sqlite", restored_db}, {"media/" + kMediaA, a},
                                              {"media/" + kMediaB, b}},
                                             testing::manifest_of({testing::record_of("quarn.sqlite", restored_db),
                                                                   testing::record_of("media/" + kMediaA, a),
                                                                   testing::record_of("media/" + kMediaB, b)})));
    damaged_main_ = file_bytes(db);
    damaged_log_ = file_bytes(base_ / "quarn.sqlite-wal");
    live_media_ = testing::media_digests(base_ / "media");
  }

  // A copy of the data folder with the backup verified and extracted into its work
  // folder, as the start-up restore has it when the placement begins.
  fs::path fresh_copy(const std::string& name) {
    const fs::path data = tmp_.path() / name;
    fs::copy(base_, data, fs::copy_options::recursive);
    auto plan = verify_and_extract_backup(data, data / "backups" / "auto-test.quarnbak");
    EXPECT_TRUE(plan) << plan.error().code;
    if (plan) (void)plan->take_work_dir();
    return data;
  }

  std::vector<fs::path> broken_folders(const fs::path& data) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with("broken-")) out.push_back(e.path());
    return out;
  }

  // Starts again on `data` and checks what it holds; answers whether the restored
  // database is in place.
  bool check_after_restart(const fs::path& data) {
    (void)recover_interrupted_restore(data);
    const fs::path db = data / "quarn.sqlite";
    EXPECT_TRUE(fs::is_regular_file(db));
    const auto broken = broken_folders(data);
    EXPECT_LE(broken.size(), 1u);
    const bool damaged = file_bytes(db) == damaged_main_;
    if (damaged) {
      // The log that holds its last rows is beside it or set aside, never lost.
      const bool beside = file_bytes(data / "quarn.sqlite-wal") == damaged_log_;
      const bool aside = broken.size() == 1 && file_bytes(broken[0] / "quarn.sqlite-wal") == damaged_log_;
      EXPECT_TRUE(beside || aside);
    } else {
      EXPECT_FALSE(fs::exists(data / "quarn.sqlite-wal"));
      if (!restored_dump_.empty()) {
        EXPECT_EQ(testing::dump_database(db), restored_dump_);
      }
    }
    const auto media = testing::media_digests(data / "media");
    for (const auto& [name, digest] : live_media_) {
      auto it = media.find(name);
      EXPECT_TRUE(it != media.end() && it->second == digest) << name;
    }
    return !damaged;
  }

  testing::TempDir tmp_;
  const fs::path base_ = tmp_.path() / "data";
  std::optional<Connection> live_;
  std::string damaged_main_, damaged_log_, restored_dump_;
  std::map<std::string, std::string> live_media_;
};

TEST_F(StartupRestoreCrashSweep, APlacementKilledAnywhereLeavesADatabaseAndEveryLivePhoto) {
  const fs::path whole = fresh_copy("whole");
  const testing::RunnerOutcome full = testing::run_crash_runner(whole, "startup-restore", 0);
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_GT(full.lines.size(), 4u);
  ASSERT_TRUE(check_after_restart(whole));
  restored_dump_ = testing::dump_database(whole / "quarn.sqlite");
  EXPECT_NE(restored_dump_.find("backup.auto_ok"), std::string::npos);  // carried over from the damaged data
  const auto broken = broken_folders(whole);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(file_bytes(broken[0] / "quarn.sqlite"), damaged_main_);
  EXPECT_EQ(file_bytes(whole / "media" / kMediaA), "photo A from the backup");
  for (std::size_t n = 1; n <= full.lines.size(); ++n) {
    SCOPED_TRACE("killed at " + std::to_string(n) + ": " + full.lines[n - 1]);
    const fs::path data = fresh_copy("killed-" + std::to_string(n));
    EXPECT_EQ(testing::run_crash_runner(data, "startup-restore", static_cast<int>(n)).exit_code,
              platform::kCrashExitCode);
    check_after_restart(data);
  }
  RecordProperty("kill_points", static_cast<int>(full.lines.size()));
}

}  // namespace
}  // namespace quarn
