// What the crash tests share: a small data folder (three properties, three photos
// and a "-wal"), fresh copies of it for each run, and the checks of what a run left:
// a dump of every table, the digests of a media folder and an archive verified
// against its manifest.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/archive_reader.h"
#include "backup/backup_create.h"
#include "backup/manifest_reader.h"
#include "crash_runner.h"
#include "platform/platform.h"
#include "property_fixture.h"
#include "sha256.h"
#include "zip_builder.h"

namespace quarn::testing {

// Every row of every table, in a stable order, as text: equal dumps are equal data
// whatever the pages or the write-ahead log look like.
inline std::string dump_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY type, name", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    out.append(name).append(": ").append(sql ? sql : "").append("\n");
    if (sql && std::string_view(sql).starts_with("CREATE TABLE") && !std::string_view(name).starts_with("sqlite_"))
      tables.emplace_back(name);
  }
  sqlite3_finalize(stmt);
  for (const std::string& table : tables) {
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.append(table).append(":");
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        out.append(" ").append(std::to_string(sqlite3_column_type(stmt, c))).append("=");
        if (bytes) out.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
      out.append("\n");
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

inline std::map<std::string, std::string> media_digests(const std::filesystem::path& folder) {
  std::map<std::string, std::string> digests;
  if (!std::filesystem::exists(folder)) return digests;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) digests[e.path().filename().string()] = hex_sha256(*platform::read_file(e.path()));
  return digests;
}

// Empty when the archive and every file its manifest names (in the archive, or in
// the media store beside it) are whole; else what is wrong.
inline std::string verify_archive(const std::filesystem::path& path) {
  auto manifest = read_backup_manifest(path);
  if (!manifest) return "manifest unreadable";
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return "cannot open";
  auto archive = ArchiveReader::open(std::move(*file));
  if (!archive) return "not an archive";
  for (const ManifestFile& f : manifest->files) {
    std::string bytes;
    if (f.external) {
      auto stored = platform::read_file(path.parent_path() / "media" / std::filesystem::path(f.path).filename());
      if (!stored) return f.path + " missing from the store";
      bytes = std::move(*stored);
    } else {
      auto entry = read_named_entry(*archive, f.path);
      if (!entry) return f.path + " unreadable";
      bytes = std::move(*entry);
    }
    if (bytes.size() != f.bytes || hex_sha256(bytes) != f.sha256) return f.path + " differs";
  }
  return {};
}

class CrashFixture : public PropertyFixture {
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
    std::filesystem::create_directories(dir_ / "backups");
    ASSERT_TRUE(std::filesystem::exists(dir_ / "quarn.sqlite-wal"));
    before_dump_ = dump_database(dir_ / "quarn.sqlite");
    before_media_ = media_digests(dir_ / "media");
  }
  void TearDown() override {
    for (const std::filesystem::path& p : made_) std::filesystem::remove_all(p);
    PropertyFixture::TearDown();
  }

  // A copy of the fixture's data folder (its shared-memory file left out) and an
  // empty "-usb" folder beside it; in memory when the system offers it, because
  // removing folders on the test disk waits on discard.
  std::filesystem::path fresh_copy(const std::string& name) {
    const std::filesystem::path root =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : dir_.parent_path();
    const std::filesystem::path data = root / (dir_.filename().string() + "-" + name);
    const std::filesystem::path usb = data.string() + "-usb";
    made_.push_back(data);
    made_.push_back(usb);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(usb);
    std::filesystem::create_directories(usb);
    std::filesystem::copy(dir_, data, std::filesystem::copy_options::recursive);
    std::filesystem::remove(data / "quarn.sqlite-shm");
    return data;
  }

  // B: the fixture's data written as an archive at `moment` into a folder beside the
  // data folder; then A, the live data, gains one property with a photo. Answers the
  // archive's path, or an empty path after a failed assertion.
  std::filesystem::path archive_then_one_more(std::chrono::system_clock::time_point moment) {
    const std::filesystem::path archives = dir_.parent_path() / (dir_.filename().string() + "-archives");
    made_.push_back(archives);
    std::filesystem::create_directories(archives);
    auto job = take_snapshot(dir_, moment, archives, false);
    EXPECT_TRUE(job);
    if (!job) return {};
    auto written = write_backup_archive(std::move(*job));
    EXPECT_TRUE(written);
    if (!written) return {};
    const std::string id = create(sale_input("520000"));
    const std::string photo = "aaaaaaaa-0000-4000-8000-000000000004";
    insert_media(photo, "public", "attached", id);
    std::ofstream(media_file(photo), std::ios::binary | std::ios::trunc) << std::string(4321, 'd');
    EXPECT_TRUE(conn().exec("UPDATE media SET bytes = 4321 WHERE id = '" + photo + "'"));
    return written->path;
  }

  // A fresh copy with eight automatic backups from before, so that the daily backup's
  // rotation removes some.
  std::filesystem::path with_old_auto_backups(const std::string& name) {
    const std::filesystem::path data = fresh_copy(name);
    EXPECT_EQ(run_crash_runner(data, "backup-store", 0).exit_code, 0);
    for (int day = 1; day <= 8; ++day)
      std::filesystem::copy_file(data / "backups" / "auto-test.quarnbak",
                                 data / "backups" / ("auto-2025-02-0" + std::to_string(day) + "_03-00-00.quarnbak"));
    std::filesystem::remove(data / "backups" / "auto-test.quarnbak");
    return data;
  }

  std::string before_dump_;
  std::map<std::string, std::string> before_media_;
  std::vector<std::filesystem::path> made_;
};

}  // namespace quarn::testing
