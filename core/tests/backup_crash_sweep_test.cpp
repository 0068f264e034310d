// A backup killed at each of its mutating file operations, as a power cut or a killed
// process would end it: the live data stays as it was, no finished archive name holds
// an archive that fails its manifest, and what is left over is at most one temporary
// archive and one work folder, which a later start removes.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crash_fixture.h"
#include "crash_runner.h"
#include "platform/platform.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::dump_database;
using testing::media_digests;
using testing::verify_archive;

class BackupCrashSweep : public testing::CrashFixture {
 protected:
  // Runs `scenario` once whole and then killed at each of its mutating operations,
  // checking each outcome; answers the number of kill points.
  std::size_t sweep(const std::string& scenario) {
    const fs::path whole = fresh_copy(scenario + "-whole");
    const testing::RunnerOutcome full = testing::run_crash_runner(whole, scenario, 0);
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_FALSE(full.lines.empty());
    check_after(whole, scenario, true);
    for (std::size_t n = 1; n <= full.lines.size(); ++n) {
      SCOPED_TRACE(scenario + " killed at " + std::to_string(n) + ": " + full.lines[n - 1]);
      const fs::path data = fresh_copy(scenario + "-" + std::to_string(n));
      EXPECT_EQ(testing::run_crash_runner(data, scenario, static_cast<int>(n)).exit_code, platform::kCrashExitCode);
      check_after(data, scenario, false);
    }
    return full.lines.size();
  }

  void check_after(const fs::path& data, const std::string& scenario, bool finished) {
    EXPECT_EQ(dump_database(data / "quarn.sqlite"), before_dump_);
    EXPECT_EQ(media_digests(data / "media"), before_media_);
    const fs::path usb = data.string() + "-usb";
    std::size_t parts = 0, work = 0, archives = 0;
    for (const fs::path& folder : {data, data / "backups", usb}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".quarnbak.part")) ++parts;
        if (name.starts_with("backup-work-")) ++work;
        if (name.ends_with(".quarnbak")) {
          ++archives;
          EXPECT_EQ(verify_archive(e.path()), "") << name;
        }
      }
    }
    EXPECT_LE(parts, 1u);
    EXPECT_LE(work, 1u);
    if (finished) {
      EXPECT_EQ(archives, 1u) << scenario;
      EXPECT_EQ(parts + work, 0u) << scenario;
    }
  }

};

TEST_F(BackupCrashSweep, AManualBackupKilledAnywhereLeavesTheDataAndNoBadArchive) {
  const std::size_t points = sweep("backup-manual");
  EXPECT_GT(points, 5u);
  RecordProperty("kill_points", static_cast<int>(points));
}

// The daily backup and the rotation of the automatic backups, killed at each of their
// operations: the live data stays, every automatic backup left is whole, and never
// fewer than the kept number of them are left, because the older ones go only once
// the new one is on the disk.
TEST_F(BackupCrashSweep, TheDailyBackupAndItsRotationKilledAnywhereKeepEnoughWholeBackups) {
  const auto prepare = [&](const std::string& name) { return with_old_auto_backups(name); };
  const auto auto_backups = [](const fs::path& data) {
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(data / "backups")) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("auto-") || !name.ends_with(".quarnbak")) continue;
      ++count;
      EXPECT_EQ(verify_archive(e.path()), "") << name;
    }
    return count;
  };
  const fs::path whole = prepare("auto-whole");
  const testing::RunnerOutcome full = testing::run_crash_runner(whole, "auto-backup", 0);
  ASSERT_EQ(full.exit_code, 0);
  EXPECT_EQ(auto_backups(whole), 7u);
  std::size_t removals = 0;
  for (const std::string& line : full.lines)
    removals += line.starts_with("remove ") && line.find("/backups/auto-") != std::string::npos && line.ends_with(".quarnbak");
  EXPECT_EQ(removals, 2u);
  for (std::size_t n = 1; n <= full.lines.size(); ++n) {
    SCOPED_TRACE("killed at " + std::to_string(n) + ": " + full.lines[n - 1]);
    const fs::path data = prepare("auto-" + std::to_string(n));
    EXPECT_EQ(testing::run_crash_runner(data, "auto-backup", static_cast<int>(n)).exit_code, platform::kCrashExitCode);
    EXPECT_EQ(dump_database(data / "quarn.sqlite"), before_dump_);
    EXPECT_EQ(media_digests(data / "media"), before_media_);
    EXPECT_GE(auto_backups(data), 7u);
    fs::remove_all(data);
  }
  RecordProperty("kill_points", static_cast<int>(full.lines.size()));
}

TEST_F(BackupCrashSweep, AMediaStoreBackupKilledAnywhereLeavesTheDataAndNoBadArchive) {
  const std::size_t points = sweep("backup-store");
  EXPECT_GT(points, 5u);
  RecordProperty("kill_points", static_cast<int>(points));
}

}  // namespace
}  // namespace quarn
