// The records of a backup: the manifest "manifest.json" with its file list, its
// pretty-printed text and its decoding, and the result every backup and restore
// answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

inline constexpr std::string_view kBackupFormat = "quarn-backup";
inline constexpr std::string_view kManifestEntryName = "manifest.json";
inline constexpr std::string_view kDatabaseEntryName = "quarn.sqlite";
inline constexpr std::string_view kMediaEntryPrefix = "media/";

// One file of a backup: the database copy or one media file.
struct ManifestFile {
  std::string path;    // "quarn.sqlite" or "media/" + id
  std::string sha256;  // 64 lower-case hexadecimal digits when written by this system
  std::uint64_t bytes = 0;
  bool external = false;  // in the media store beside the archive, not an entry of it

  bool operator==(const ManifestFile&) const = default;
};

// The manifest document, members in their written order.
struct Manifest {
  std::string format;
  std::uint32_t version = 0;
  std::int64_t schema_version = 0;
  std::string created_at;
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
  std::vector<ManifestFile> files;
  std::vector<std::string> missing_media;
  // Read when present; never written by this system.
  std::optional<std::string> trusted_at;

  bool operator==(const Manifest&) const = default;
};

// What a finished backup or restore answers.
struct BackupResult {
  std::string file_name;
  std::string path;
  std::string created_at;
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
  std::uint64_t media_files = 0;  // media records of the manifest, embedded and external
  std::uint64_t bytes = 0;        // size of the archive file
  std::vector<std::string> missing_media;

  bool operator==(const BackupResult&) const = default;
};

// The manifest's "version" for `files`: 2 when any of them is external, else 1.
std::uint32_t backup_manifest_version(const std::vector<ManifestFile>& files);

// The manifest's "schemaVersion" for a database's schema version: 1 → 1, 2 → 3,
// 3 → 4, any other value → 5.
std::int64_t manifest_schema_version(std::int64_t user_version);

// The manifest text: every member on its own line, two spaces per level, `"key":
// value`, an empty array as "[]", no line feed after the final brace. "external"
// is written only when true, "missingMedia" only when not empty, "trustedAt"
// never. Cannot fail.
std::string write_backup_manifest(const Manifest& manifest);

// Decodes a manifest text: exactly one JSON object with only white space around
// it. Keys match exactly; undeclared keys are skipped with their values; a
// declared key given twice, a missing required one, or a value of the wrong kind
// ("version" an unsigned 32-bit integer, "bytes" an unsigned 64-bit one, the
// counts and "schemaVersion" signed 64-bit ones) is refused. "missingMedia" may be
// absent, "trustedAt" absent or null. No value is judged beyond its kind.
Decoded<Manifest> decode_backup_manifest(std::string_view text);

// The answer object of a backup or restore: "bytes", "clients", "createdAt",
// "deals", "fileName", "mediaFiles", "missingMedia" (also when empty), "path",
// "properties", in that (byte) order. Cannot fail.
nlohmann::json backup_result_to_value(const BackupResult& result);

}  // namespace quarn
