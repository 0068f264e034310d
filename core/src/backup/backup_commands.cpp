/*
 * Answers questions about backups without changing any. The list comes from the folder, the status
 * from the meta values left by automatic backups plus the audit table, and the inspection from one
 * archive's metadata and manifest. Storage failures go back to the caller as errors, while stored
 * text or a manifest that cannot be understood becomes part of a normal answer.
 */
#include "backup/backup_commands.h"

#include <algorithm>
#include <filesystem>

#include "backup/backup_listing.h"
#include "backup/manifest_reader.h"
#include "backup/restore_db_check.h"
#include "dates.h"
#include "logging.h"
#include "meta.h"
#include "platform/fs.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

// finish_backup writes an audit row for an incomplete backup too, with the number of missing files
// in its detail, so the filter keeps such a row from counting as a good backup. json_extract gives
// NULL for an absent member, which COALESCE turns into 0.
constexpr std::string_view kLastManualBackupSql =
    "SELECT MAX(at) FROM audit WHERE action = 'backup.create' "
    "AND COALESCE(json_extract(detail, '$.missingMedia'), 0) = 0";

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

nlohmann::json read_stored_failure(std::string_view stored, std::string_view fallback, std::string_view at) {
  // With exceptions switched off, broken text gives a discarded value, which is not an object and
  // so takes the same fallback as a number or an array.
  nlohmann::json value = nlohmann::json::parse(stored, nullptr, false);
  if (value.is_object()) return value;
  write_log(LogLevel::kWarn, "a stored failure could not be read; shown as unreadable");
  return nlohmann::json{{"at", at}, {"code", "UNREADABLE"}, {"message", fallback}};
}

std::optional<nlohmann::json> read_auto_backup_result(const std::optional<std::string>& stored, const Clock& clock) {
  if (!stored) return std::nullopt;
  return read_stored_failure(*stored, kAutoResultUnreadableMessage, rfc3339_seconds(clock.now()));
}

// MAX over no matching rows still answers one row holding NULL, so "never backed up" normally
// arrives through the optional column and not through a missing row.
Result<std::optional<std::string>> query_last_manual_backup(Connection& conn) {
  auto stmt = conn.prepare_cached(kLastManualBackupSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto& s = **stmt;
  auto row = s.step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return std::optional<std::string>();
  auto at = s.column_optional_text(0);
  if (!at) return fail(map_storage_error(at.error()));
  return *at;
}

Result<nlohmann::json> handle_backup_list(Backend& backend) {
  auto list = list_backup_files(backend.data_dir / kBackupsFolderName);
  if (!list) return fail(list.error());
  nlohmann::json entries = nlohmann::json::array();
  for (const BackupFileEntry& entry : list->entries) entries.push_back(backup_entry_to_value(entry));
  return entries;
}

// The values are read one after another under the caller's lock. An absent value shows as null,
// and a missing-media count that is absent or does not parse shows as 0.
Result<nlohmann::json> handle_backup_status(Backend& backend) {
  auto auto_ok = meta_get(backend.conn, "backup.auto_ok");
  if (!auto_ok) return fail(auto_ok.error());
  auto auto_error = meta_get(backend.conn, "backup.auto_error");
  if (!auto_error) return fail(auto_error.error());
  const std::optional<nlohmann::json> failure = read_auto_backup_result(*auto_error, *backend.clock);
  auto auto_missing = meta_get(backend.conn, "backup.auto_missing");
  if (!auto_missing) return fail(auto_missing.error());
  auto last_manual = query_last_manual_backup(backend.conn);
  if (!last_manual) return fail(last_manual.error());
  nlohmann::json status = nlohmann::json::object();
  status["lastAutoOk"] = optional_text(*auto_ok);
  status["autoError"] = failure.value_or(nlohmann::json());
  status["autoMissingMedia"] = parse_stored_count(*auto_missing).value_or(0);
  status["lastManualOk"] = optional_text(*last_manual);
  return status;
}

Result<nlohmann::json> handle_backup_inspect(std::string_view path) {
  const std::filesystem::path file(path);
  // Links are followed, so the kind, size and time belong to the file that would be opened.
  auto info = platform::followed_path_info(file);
  if (!info) return fail(code::kBackupUnreadable, kBackupUnreadableMessage);
  // Only a regular file is opened: a FIFO would hold the command (and the Backend lock)
  // for ever, and a folder is no backup of 0 bytes.
  if (info->kind != platform::PathKind::kFile) return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  nlohmann::json answer = nlohmann::json::object();
  answer["fileName"] = path_text(file.filename());
  answer["path"] = std::string(path);
  answer["bytes"] = info->size;
  answer["modified"] = rfc3339_seconds(info->modified);
  auto manifest = read_backup_manifest(file);
  // An unreadable manifest is still a successful answer: name, size and time are kept and null
  // contents mark the archive as not understood.
  if (!manifest) {
    answer["contents"] = nullptr;
    return answer;
  }
  // External files are those kept in a media store beside the archive, which the archive names but
  // does not hold.
  const auto external = std::count_if(manifest->files.begin(), manifest->files.end(),
                                      [](const ManifestFile& f) { return f.external; });
  answer["contents"] = nlohmann::json{{"createdAt", manifest->created_at},
                                      {"properties", manifest->properties},
                                      {"deals", manifest->deals},
                                      {"clients", manifest->clients},
                                      {"externalMedia", external}};
  return answer;
}

}  // namespace quarn
