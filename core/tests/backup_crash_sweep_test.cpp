// A backup killed at each of its mutating file operations, as a power cut or a killed
// process would end it: the live data stays as it was, no finished archive name holds
// an archive that fails its manifest, and what is left over is at most one temporary
// archive and one work folder, which a later start removes.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/archive_reader.h"
#include "backup/manifest_reader.h"
#include "crash_runner.h"
#include "crash_sweep_support.h"
#include "platform/platform.h"
#include "property_fixture.h"
#include "sha256.h"
#include "zip_builder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::dump_database;
using testing::media_digests;

// Empty when the archive and every file its manifest names (in the archive, or in
// the media store beside it) are whole; else what is wrong.
std::string verify_archive(const fs::path& path) {
  auto manifest = read_backup_manifest(path);
  if (!manifest) return "manifest unreadable";
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return "cannot open";
  auto archive = ArchiveReader::open(std::move(*file));
  if (!archive) return "not an archive";
  for (const ManifestFile& f : manifest->files) {
    std::string bytes;
    if (f.external) {
      auto stored = platform::read_file(path.parent_path() / "media" / fs::path(f.path).filename());
      if (!stored) return f.path + " missing from the store";
      bytes = std::move(*stored);
    } else {
      auto entry = testing::read_named_entry(*archive, f.path);
      if (!entry) return f.path + " unreadable";
      bytes = std::move(*entry);
    }
    if (bytes.size() != f.bytes || hex_sha256(bytes) != f.sha256) return f.path + " differs";
  }
  return {};
}

class BackupCrashSweep : public testing::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    const std::string first = create(sale_input("250000"));
    create(sale_input("300000"));
    create(sale_input("410000"));
    const std::string photos[] = {"aaaaaaaa-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000002",
                                  "aaaaaaaa-0000-4000-8000-000000000003"};
    for (int i = 0; i < 3; ++i) {
      insert_media(photos[i], "public", "attached", first);
      const std::string content(1000 * (i + 1), static_cast<char>('a' + i));
      std::ofstream(media_file(photos[i]), std::ios::binary | std::ios::trunc) << content;
      ASSERT_TRUE(conn().exec("UPDATE media SET bytes = " + std::to_string(content.size()) + " WHERE id = '" +
                              photos[i] + "'"));
    }
    fs::create_directories(dir_ / "backups");
    ASSERT_TRUE(fs::exists(dir_ / "quarn.sqlite-wal"));
    before_dump_ = dump_database(dir_ / "quarn.sqlite");
    before_media_ = media_digests(dir_ / "media");
  }
  void TearDown() override {
    for (const fs::path& p : made_) fs::remove_all(p);
    PropertyFixture::TearDown();
  }

  // A copy of the fixture's data folder (its shared-memory file left out) and an
  // empty "-usb" folder beside it.
  fs::path fresh_copy(const std::string& name) {
    const fs::path data = dir_.parent_path() / (dir_.filename().string() + "-" + name);
    const fs::path usb = data.string() + "-usb";
    made_.push_back(data);
    made_.push_back(usb);
    fs::remove_all(data);
    fs::remove_all(usb);
    fs::create_directories(usb);
    fs::copy(dir_, data, fs::copy_options::recursive);
    fs::remove(data / "quarn.sqlite-shm");
    return data;
  }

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

  std::string before_dump_;
  std::map<std::string, std::string> before_media_;
  std::vector<fs::path> made_;
};

TEST_F(BackupCrashSweep, AManualBackupKilledAnywhereLeavesTheDataAndNoBadArchive) {
  const std::size_t points = sweep("backup-manual");
  EXPECT_GT(points, 5u);
  RecordProperty("kill_points", static_cast<int>(points));
}

TEST_F(BackupCrashSweep, AMediaStoreBackupKilledAnywhereLeavesTheDataAndNoBadArchive) {
  const std::size_t points = sweep("backup-store");
  EXPECT_GT(points, 5u);
  RecordProperty("kill_points", static_cast<int>(points));
}

}  // namespace
}  // namespace quarn
