// Writing one backup archive from the live data: a snapshot prepared under the
// Backend lock, the archive written with that lock released (the database copied,
// cleaned and deflated, the media stored in the archive or in the shared media store
// beside it), and for the command its audit row and answer. Callers hold the backup
// lock for the whole run (lock order: backup lock, Backend lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "backup/archive_error.h"
#include "backup/archive_writer.h"
#include "backup/manifest.h"
#include "data_place.h"
#include "error.h"
#include "platform/fs.h"
#include "sqlite.h"

namespace quarn {

inline constexpr std::string_view kArchiveWriteFailedMessage =
    "تعذر كتابة ملف النسخة الاحتياطية. تأكد من المساحة والصلاحيات ثم أعد المحاولة.";
inline constexpr std::string_view kDatabaseCopyFailedMessage = "تعذر نسخ قاعدة البيانات. أعد المحاولة.";

// The local time of `now` in Asia/Baghdad as "%Y%m%d-%H%M%S", as archive names carry
// it whatever zone the computer uses.
std::string baghdad_file_stamp(std::chrono::system_clock::time_point now);

// One backup from its snapshot to its written archive.
struct BackupJob {
  std::filesystem::path archive_path;
  std::filesystem::path data_folder;
  std::string created_at;                           // the snapshot's moment, stored-moment text
  std::optional<std::filesystem::path> media_store;  // "media" beside the archive, in media-store mode
  Connection snapshot;                              // inside an open read transaction
  bool use_media_store = false;
};

// One attached media file as the writer sees it.
struct BackupMediaEntry {
  std::string id;
  std::filesystem::path stored_path;
  std::uint64_t recorded_bytes = 0;  // the row's bytes, a negative value taken as 0
  std::string recorded_sha256;       // possibly empty
};

struct DatabaseCopyCounts {
  std::int64_t user_version = 0;
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
};

// `moment` as "%Y%m%d-%H%M%S", taken as it is (no zone conversion), for file names.
std::string file_name_stamp(std::chrono::system_clock::time_point moment);

// The command's checks under the Backend lock: STORAGE_ERROR while the store is
// broken; require_access "backup" (extending); then the grant is used up whatever
// follows; then "path" through read_payload_string.
Result<std::string> check_backup_request(Backend& backend, const nlohmann::json& payload);

// Under the Backend lock: STORAGE_ERROR while broken, else take_snapshot at the
// store clock's time.
Result<BackupJob> prepare_backup(Backend& backend, const std::filesystem::path& target, bool use_media_store);

// The job for `target` (an existing folder receives "quarn-backup-" + the Asia/Baghdad
// stamp "%Y%m%d-%H%M%S" + ".quarnbak") with its own connection to "quarn.sqlite"
// inside a read transaction. SQLite failures answer map_storage_error's error.
Result<BackupJob> take_snapshot(const std::filesystem::path& data_folder, std::chrono::system_clock::time_point now,
                                const std::filesystem::path& target, bool use_media_store);

// Writes the job's archive under its temporary name, flushes it and renames it into
// place; consumes the job (its connection is closed on every path). On failure no
// temporary archive and no work folder stay (as far as their removal succeeds) and
// WARN "backup failed: {code}" is logged; media-store files already renamed stay.
Result<BackupResult> write_backup_archive(BackupJob job);

// Under the Backend lock: the audit row "backup.create" and the answer, or
// BACKUP_INCOMPLETE when media were missing (the archive and the row stay).
Result<nlohmann::json> finish_backup(Backend& backend, const BackupResult& result);

// Copies every page of the snapshot's database into `target` in one online-backup
// step and reads the counts inside the snapshot. Busy, locked or an unfinished copy
// answer STORAGE_ERROR kDatabaseCopyFailedMessage; other failures map_storage_error.
Result<DatabaseCopyCounts> copy_database_online(Connection& snapshot, const std::filesystem::path& target);

// "SELECT COUNT(*) FROM " + table; only this module's fixed table names reach it.
Result<std::int64_t> count_rows(Connection& conn, std::string_view table);

// Reads `file` to its end piece by piece into the entry just started, hashing as it
// goes; answers {entry name, digest, bytes, external false}. Failures map_io_error
// (the writer's own through archive_error_to_app_error).
Result<ManifestFile> stream_file_into_archive(platform::File& file, ArchiveWriter& writer, std::string_view name);

// True when the file named by the entry's id in `folder` (following links) has the
// recorded size; any failure gives false.
bool file_size_matches(const std::filesystem::path& folder, const BackupMediaEntry& entry);

// An I/O failure of the archive writer → map_io_error; any other → ERROR "backup write
// error: {description}" and STORAGE_ERROR kArchiveWriteFailedMessage.
CoreError archive_error_to_app_error(const ArchiveError& error);

// The command backup_create as the command entry hands it over: the backup lock for
// the whole run, the Backend lock for the checks and the snapshot and again for the
// audit row, never while the archive is written.
Result<nlohmann::json> handle_backup_create(SharedBackend& shared, const nlohmann::json& payload);

// The data opening's backup before a schema upgrade: reads the schema version of the
// existing "quarn.sqlite" on a probe connection (the store's open flags, no settings),
// closed again before anything else; for version 1, 2 or 3 (any other does nothing)
// logs INFO "schema {old} -> 4: saving {name} first" and writes
// "pre-upgrade-v{old}-v4.quarnbak" in the backups folder, in media-store mode, dated
// `now`. No room (DISK_SPACE_LOW or the disk-full text) logs ERROR and answers
// STORAGE_ERROR with the disk-full text, so the upgrade is not made; any other failure
// (the probe's included) logs ERROR with its code and answers success, so the upgrade
// goes on without the backup.
Status save_data_before_upgrade(const std::filesystem::path& data_folder, std::chrono::system_clock::time_point now);

}  // namespace quarn
