/*
 * Collects facts about the installation into one JSON object. Each helper reads one source, such
 * as a count, a stored meta text, the backup folder or the disk, and turns its own failure into a
 * substitute, so build_diagnostics_summary needs no error path and one broken source does not cost
 * the other facts. The database reads share the Backend's connection, which is why the command
 * holds the Backend lock until the object is complete.
 */
#include "diagnostics/diagnostics_summary.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "backup/backup_listing.h"
#include "backup/backup_space.h"
#include "build_facts.h"
#include "dates.h"
#include "meta.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "store.h"

namespace quarn {
namespace {

using nlohmann::json;

struct CountQuery {
  std::string_view key;
  std::string_view sql;
};

// Fixed queries only: nothing from outside reaches this SQL.
constexpr CountQuery kCountQueries[] = {
    {"auditRows", "SELECT COUNT(*) FROM audit"},
    {"clients", "SELECT COUNT(*) FROM clients"},
    {"deals", "SELECT COUNT(*) FROM deals"},
    {"mediaAttached", "SELECT COUNT(*) FROM media WHERE status = 'attached'"},
    {"mediaBytes", "SELECT COALESCE(SUM(bytes), 0) FROM media WHERE status = 'attached'"},
    {"properties", "SELECT COUNT(*) FROM properties"},
};

// Column 0 of the first row as an integer; -1 on any failure (a missing table too).
std::int64_t single_count(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return -1;
  auto row = (*stmt)->step();
  // COUNT and the SUM inside COALESCE yield a row even for an empty table, so 0 means nothing was
  // found and -1 means the query failed.
  if (!row || !*row) return -1;
  auto value = (*stmt)->column_int64(0);
  return value ? *value : -1;
}

// The stored text as a JSON string; null when absent or unreadable.
json meta_text(Connection& conn, std::string_view key) {
  auto stored = meta_get(conn, key);
  if (!stored || !*stored) return nullptr;
  return **stored;
}

// {at, code} of the stored failure, never its message: the message may quote office data.
json auto_error_of(Connection& conn) {
  auto stored = meta_get(conn, "backup.auto_error");
  if (!stored || !*stored) return nullptr;
  // With exceptions off, broken JSON comes back as a discarded value instead of throwing, and the
  // whole fact becomes null. Valid JSON that is no object gives an object whose "at" and "code"
  // are both null.
  const json parsed = json::parse(**stored, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  auto member = [&](const char* name) -> json {
    // parsed is const, and there operator[] cannot add a missing key but requires it to exist,
    // hence the contains check before the read.
    if (!parsed.is_object() || !parsed.contains(name)) return nullptr;
    return parsed[name];
  };
  return json{{"at", member("at")}, {"code", member("code")}};
}

json backup_files(const std::filesystem::path& data_dir) {
  json files = json::array();
  auto list = list_backup_files(data_dir / kBackupsFolderName);
  if (!list) return files;
  for (const BackupFileEntry& entry : list->entries) {
    // Tested before adding, so the list stops at exactly 20 files; an unreadable folder has
    // already answered the empty array above.
    if (files.size() == kDiagnosticsBackupFiles) break;
    files.push_back(json{{"bytes", entry.bytes}, {"file", entry.file_name}, {"modified", entry.modified}});
  }
  return files;
}

template <class T>
json value_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json disk_facts(const std::filesystem::path& data_dir) {
  auto database = platform::file_size(data_dir / kDatabaseFileName);
  return json{{"databaseBytes", database ? json(*database) : json(nullptr)},
              {"fileSystem", value_or_null(volume_file_system_name(data_dir))},
              {"freeBytes", value_or_null(platform::free_disk_space(data_dir))}};
}

}  // namespace

std::string short_machine_id(std::string_view id) {
  constexpr std::size_t kLength = 12;
  if (id.size() == kLength) return std::string(id);
  // A UTF-8 continuation byte has the form 10xxxxxx, so a byte 12 that masks to 0x80 means the cut
  // would split a character: 0xA7 gives 0x80 and the answer is "", while 'a' (0x61) gives 0x40 and
  // the first 12 bytes are answered.
  const bool cut_between_characters = id.size() > kLength && (static_cast<unsigned char>(id[kLength]) & 0xC0) != 0x80;
  return cut_between_characters ? std::string(id.substr(0, kLength)) : std::string();
}

json build_diagnostics_summary(Backend& backend) {
  json counts = json::object();
  for (const CountQuery& q : kCountQueries) counts[std::string(q.key)] = single_count(backend.conn, q.sql);
  auto version = read_user_version(backend.conn);
  // The computer's zone, so the system clock and not the store clock.
  const long offset = platform::local_utc_offset_seconds(std::chrono::system_clock::now());
  json summary = json::object();
  summary["appVersion"] = kAppVersion;
  summary["arch"] = kBuildArch;
  summary["backup"] = json{{"autoError", auto_error_of(backend.conn)},
                           {"autoMissingMedia", meta_text(backend.conn, "backup.auto_missing")},
                           {"files", backup_files(backend.data_dir)},
                           {"lastAutoOk", meta_text(backend.conn, "backup.auto_ok")}};
  summary["counts"] = std::move(counts);
  summary["disk"] = disk_facts(backend.data_dir);
  summary["generatedAt"] = rfc3339_seconds(backend.clock->now());
  // Whole minutes from seconds, with the sign kept: 10800 gives 180 and -12600 gives -210.
  summary["machine"] = json{{"utcOffsetMinutes", offset / 60}};
  summary["machineId"] = short_machine_id(backend.installation_id);
  summary["os"] = kBuildOs;
  summary["restoreRecovery"] =
      backend.restore_recovery ? json(restore_outcome_text(*backend.restore_recovery)) : json(nullptr);
  summary["schemaVersion"] = version ? *version : -1;
  return summary;
}

Result<nlohmann::json> handle_diagnostics_summary(SharedBackend& shared, const nlohmann::json&) {
  // The guard is released only after the returned value has been built.
  SharedBackend::Guard backend = shared.lock();
  return build_diagnostics_summary(*backend);
}

}  // namespace quarn
