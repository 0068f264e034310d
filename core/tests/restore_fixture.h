// Small databases and backup archives for the restore tests: a database file as the
// migrations make it (small pages, so archives stay small enough to sweep), archives
// crafted with the test archive builder around a manifest, and a data folder whose
// live database and media can be compared byte for byte before and after.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backup/manifest.h"
#include "backup/restore_extract.h"
#include "logging.h"
#include "sha256.h"
#include "sqlite.h"
#include "store.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace quarn::testing {

inline const std::string kMediaA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const std::string kMediaB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A database file at `path` migrated to `version` (512-byte pages, journal mode
// DELETE), then changed by `change`.
inline void make_database(const std::filesystem::path& path, std::int64_t version,
                          const std::function<void(Connection&)>& change = {}) {
  std::filesystem::remove(path);
  std::filesystem::create_directories(path.parent_path());
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA page_size = 512"));
  ASSERT_TRUE(migrate_schema(*conn, version));
  if (change) change(*conn);
}

// The bytes of such a database.
inline std::string database_bytes(std::int64_t version, const std::function<void(Connection&)>& change = {}) {
  TempDir tmp;
  const auto path = tmp.file("db.sqlite");
  make_database(path, version, change);
  return file_bytes(path);
}

// The manifest record of `bytes` stored under `path`.
inline ManifestFile record_of(std::string path, std::string_view bytes, bool external = false) {
  return ManifestFile{std::move(path), hex_sha256(bytes), bytes.size(), external};
}

// A manifest of this system's kind around `files`, version by its external files.
inline Manifest manifest_of(std::vector<ManifestFile> files) {
  Manifest m;
  m.format = "quarn-backup";
  m.version = backup_manifest_version(files);
  m.schema_version = 5;
  m.created_at = "2025-03-06T21:30:00.000Z";
  m.properties = 1;
  m.files = std::move(files);
  return m;
}

// An archive of `entries` (the database deflated, everything else stored) followed by
// "manifest.json" holding `manifest_text`.
inline ZipBuilder archive_builder(const std::vector<std::pair<std::string, std::string>>& entries,
                                  const std::string& manifest_text) {
  ZipBuilder b;
  for (const auto& [name, bytes] : entries)
    b.add(name, bytes, name == "quarn.sqlite" ? kZipMethodDeflate : kZipMethodStored);
  b.add("manifest.json", manifest_text, kZipMethodDeflate);
  return b;
}

inline std::string archive_bytes(const std::vector<std::pair<std::string, std::string>>& entries,
                                 const Manifest& manifest) {
  return archive_builder(entries, write_backup_manifest(manifest)).build();
}

// The WARN lines captured so far, in order.
inline std::vector<std::string> warn_lines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.level == LogLevel::kWarn) out.push_back(line.message);
  return out;
}

// Every file under `root` (relative path → bytes), folders as "<folder>".
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    out[rel] = e.is_directory() ? std::string("<folder>") : file_bytes(e.path());
  }
  return out;
}

// The names in `folder` that begin with `prefix`, sorted; none for a missing folder.
inline std::vector<std::string> names_in(const std::filesystem::path& folder, std::string_view prefix = {}) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A data folder with a live database and one live media file, and a folder "in"
// for the archives under test, inside a fresh temporary folder or, when given, a
// fresh folder of `root`.
class RestoreFixture : public ::testing::Test {
 protected:
  explicit RestoreFixture(const std::filesystem::path& root = {})
      : root_(root.empty() ? tmp_.path() : root / tmp_.path().filename()),
        data_(root_ / "data"),
        in_(root_ / "in") {}
  ~RestoreFixture() override {
    std::error_code ec;
    if (root_ != tmp_.path()) std::filesystem::remove_all(root_, ec);
  }

  void SetUp() override {
    make_database(data_ / "quarn.sqlite", 4, [](Connection& c) {
      ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', 'live')"));
    });
    put_file(data_ / "media" / kMediaB, "the live copy of photo B");
    std::filesystem::create_directories(in_);
    db_ = database_bytes(4);
  }

  // The files of the data folder a restore must leave alone.
  std::map<std::string, std::string> live_state() {
    auto all = tree_of(data_);
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("restore-work-"); });
    return all;
  }

  // The names of the data folder's work folders.
  std::vector<std::string> work_folders() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("restore-work-")) out.push_back(name);
    }
    return out;
  }

  std::filesystem::path put_archive(const std::string& bytes, const std::string& name = "x.quarnbak") {
    put_file(in_ / name, bytes);
    return in_ / name;
  }

  // A sound archive with the database and photo A inside it.
  std::string sound_archive() {
    const std::string photo = "photo A's bytes";
    return archive_bytes({{"quarn.sqlite", db_}, {"media/" + kMediaA, photo}},
                         manifest_of({record_of("quarn.sqlite", db_), record_of("media/" + kMediaA, photo)}));
  }

  TempDir tmp_;
  const std::filesystem::path root_;
  const std::filesystem::path data_;
  const std::filesystem::path in_;
  std::string db_;
};

}  // namespace quarn::testing
