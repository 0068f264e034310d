/*
 * Writes one backup from a frozen view of the database to a finished archive. take_snapshot opens
 * a read transaction, run_backup copies the database into a work folder and cleans the copy, and
 * write_archive_file streams it with the media and the manifest into a temporary file that is
 * renamed at the end. Media is either embedded or kept in a store folder next to the archive. A
 * requested backup holds the backup lock throughout but the Backend lock only at its start and
 * end, so other commands can run during the long writing.
 */
#include "backup/backup_create.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "backup/backup_lock.h"
#include "backup/backup_space.h"
#include "baghdad_zone.h"
#include "dates.h"
#include "dispatch.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "meta.h"
#include "payload.h"
#include "session.h"
#include "sha256.h"
#include "store.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// How long the snapshot connection waits for another connection's lock before its reads fail as
// busy.
constexpr int kSnapshotBusyMillis = 5000;
// Only attached media belongs in a backup; rows of any other status are neither copied nor
// reported as missing.
constexpr std::string_view kMediaSql = "SELECT id, bytes, sha256 FROM media WHERE status = 'attached'";
// clean_database_copy deletes these from the copy only; the live store keeps them, and
// backup_status reports them.
constexpr std::array<std::string_view, 3> kAutoStateKeys = {"backup.auto_ok", "backup.auto_error",
                                                            "backup.auto_missing"};
// Statistics a restore's schema check would refuse; the live store never makes them,
// but a copy must never carry them.
constexpr std::string_view kCleanCopySql =
    "DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat2; DROP TABLE IF EXISTS sqlite_stat3; "
    "DROP TABLE IF EXISTS sqlite_stat4; PRAGMA journal_mode = DELETE; VACUUM;";
// NOMUTEX leaves out SQLite's own locking of the connection, so a copy must be used by one thread
// at a time.
constexpr int kCopyFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The archive path with ".quarnbak" (or whatever extension) replaced by ".quarnbak.part".
fs::path temporary_archive_path(const fs::path& archive) {
  // The temporary file lies in the archive's own folder, so the final rename stays on one volume
  // and moves no data.
  fs::path part = archive;
  part.replace_extension(".quarnbak.part");
  return part;
}

// Serves the space estimate only: a write-ahead log that does not exist counts as 0, and a size
// that cannot be read does not stop the backup.
std::uint64_t size_or_zero(const fs::path& path) {
  auto size = platform::file_size(path);
  return size ? *size : 0;
}

// Reads through the snapshot, so the media list belongs to the same moment as the database copy.
// Whether a stored file still exists is not checked here; that shows when it is opened.
Result<std::vector<BackupMediaEntry>> read_media_entries(Connection& snapshot, const fs::path& data_folder) {
  auto stmt = snapshot.prepare(kMediaSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<BackupMediaEntry> entries;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) break;
    auto id = stmt->column_text(0);
    if (!id) return fail(map_storage_error(id.error()));
    auto bytes = stmt->column_int64(1);
    if (!bytes) return fail(map_storage_error(bytes.error()));
    auto sha = stmt->column_text(2);
    if (!sha) return fail(map_storage_error(sha.error()));
    auto stored = media_file_path(data_folder, *id);
    if (!stored) return fail(stored.error());
    // A negative recorded size becomes 0, since the plain cast would turn -1 into
    // 18,446,744,073,709,551,615 and the space check could not pass.
    entries.push_back(BackupMediaEntry{std::move(*id), std::move(*stored),
                                       *bytes < 0 ? 0 : static_cast<std::uint64_t>(*bytes), std::move(*sha)});
  }
  return entries;
}

// The work copy of the database, opened without flushes: it is only read back into
// the archive, which is flushed itself, and a copy cut short is thrown away.
Result<Connection> open_database_copy(const fs::path& copy) {
  auto conn = Connection::open(copy, kCopyFlags);
  if (!conn) return fail(map_storage_error(conn.error()));
  if (auto st = conn->exec("PRAGMA synchronous = OFF"); !st) return fail(map_storage_error(st.error()));
  return std::move(*conn);
}

// Deletes the automatic-backup state, drops statistics, sets the journal mode and vacuums.
Status clean_database_copy(const fs::path& copy) {
  auto conn = open_database_copy(copy);
  if (!conn) return fail(conn.error());
  // The deletions come before the VACUUM in kCleanCopySql, which rebuilds the file without the
  // space they freed. Leaving WAL mode matters as well: the archive takes only the main database
  // file, so nothing may remain in a separate log.
  for (std::string_view key : kAutoStateKeys) {
    if (auto st = meta_delete(*conn, key); !st) return fail(st.error());
  }
  if (auto st = conn->exec(kCleanCopySql); !st) return fail(map_storage_error(st.error()));
  return {};
}

// Turns the writer's failures into application errors, so the steps below can pass on one kind of
// failure.
Status archive_status(ArchiveStatus status) {
  if (!status) return fail(archive_error_to_app_error(status.error()));
  return {};
}

// A file handed through a digest pipeline: its byte count and its number there.
struct HashedCopy {
  // Counted from the bytes actually read, not from the size recorded in the media table.
  std::uint64_t bytes = 0;
  std::size_t digest = 0;
};

// Reads `source` to its end piece by piece, handing each to `put` while `hashes`
// hashes it; answers the byte count and the file's number in `hashes`, or the first
// failure (a read's through map_io_error, `put`'s as it answered).
template <class Put>
Result<HashedCopy> copy_hashed(platform::File& source, Sha256Pipeline& hashes, Put put) {
  std::uint64_t total = 0;
  for (;;) {
    // The piece is read straight into the pipeline's buffer and used from there by both the
    // hashing and put, so put must not keep the view after it returns.
    char* buffer = hashes.buffer();
    auto n = source.read(buffer, Sha256Pipeline::kPieceBytes);
    if (!n) return fail(map_io_error(n.error()));
    // A read of 0 bytes means the end of the file; an empty source therefore calls put not once
    // and still gets its number from end_file.
    if (*n == 0) break;
    hashes.update(*n);
    if (Status st = put(std::string_view(buffer, *n)); !st) return fail(st.error());
    total += *n;
  }
  return HashedCopy{total, hashes.end_file()};
}

Result<HashedCopy> stream_hashed(platform::File& file, ArchiveWriter& writer, Sha256Pipeline& hashes) {
  return copy_hashed(file, hashes, [&](std::string_view piece) { return archive_status(writer.write(piece)); });
}

// A manifest record whose digest is still being made, as file `digest` of the pipeline.
struct PendingRecord {
  // Its sha256 stays empty until write_archive_file fills it in from the pipeline.
  ManifestFile file;
  std::size_t digest = 0;
};

// `name` as a Stored or Deflate entry holding all of `file`.
Result<PendingRecord> add_file_entry(platform::File& file, std::string_view name, ArchiveMethod method,
                                     ArchiveWriter& writer, Sha256Pipeline& hashes) {
  // A failure between start and finish leaves the entry open, and the writer cannot go on from
  // there; the whole temporary archive is given up.
  if (auto st = archive_status(writer.start_entry(name, method)); !st) return fail(st.error());
  auto copied = stream_hashed(file, writer, hashes);
  if (!copied) return fail(copied.error());
  if (auto st = archive_status(writer.finish_entry()); !st) return fail(st.error());
  return PendingRecord{ManifestFile{std::string(name), std::string(), copied->bytes, false}, copied->digest};
}

// The self-contained media step: the stored file as a Stored entry, or none when missing.
Result<std::optional<PendingRecord>> embed_media(const BackupMediaEntry& entry, ArchiveWriter& writer,
                                                 Sha256Pipeline& hashes) {
  auto file = platform::open_file(entry.stored_path, platform::OpenMode::kRead);
  if (!file) {
    // The file is opened before the entry is started, so a missing one leaves no trace in the
    // archive. Only "not found" counts as missing; a refused or failed open ends the backup,
    // because the file may well be there.
    if (platform::is_not_found(file.error())) return std::optional<PendingRecord>();
    return fail(map_io_error(file.error()));
  }
  // Media is stored without compression, unlike the database and the manifest.
  auto record = add_file_entry(*file, std::string(kMediaEntryPrefix) + entry.id, ArchiveMethod::kStored, writer, hashes);
  if (!record) return fail(record.error());
  return std::optional<PendingRecord>(std::move(*record));
}

// Copies the stored file into `part`, hashing it; answers its record.
Result<ManifestFile> copy_into_store(platform::File& source, const fs::path& part, const std::string& name,
                                     Sha256Pipeline& hashes) {
  // The digest can be asked for at once here, because the whole file has passed through the
  // pipeline when copy_hashed returns.
  auto target = create_fresh_file(part);
  if (!target) return fail(map_io_error(target.error()));
  auto copied = copy_hashed(source, hashes, [&](std::string_view piece) -> Status {
    if (auto st = target->write_all(piece); !st) return fail(map_io_error(st.error()));
    return {};
  });
  if (!copied) return fail(copied.error());
  // Later backups trust a store file by its name and size: it is on the disk before it
  // gets that name.
  if (auto st = target->flush(); !st) return fail(map_io_error(st.error()));
  if (auto st = target->close(); !st) return fail(map_io_error(st.error()));
  return ManifestFile{name, hashes.digest(copied->digest), copied->bytes, true};
}

// The media-store step: reuse a store file of the recorded size, else copy the stored
// file in through id + ".part". None when the stored file is missing.
Result<std::optional<ManifestFile>> store_media(const BackupMediaEntry& entry, const fs::path& store,
                                                Sha256Pipeline& hashes) {
  const std::string name = std::string(kMediaEntryPrefix) + entry.id;
  // The manifest needs a digest, and a reused file is not read again, so reuse also requires a
  // recorded hash. Without one the file is copied anew and hashed on the way.
  if (file_size_matches(store, entry) && !entry.recorded_sha256.empty()) {
    return std::optional<ManifestFile>(ManifestFile{name, entry.recorded_sha256, entry.recorded_bytes, true});
  }
  auto source = platform::open_file(entry.stored_path, platform::OpenMode::kRead);
  if (!source) {
    if (platform::is_not_found(source.error())) return std::optional<ManifestFile>();
    return fail(map_io_error(source.error()));
  }
  // The store folder is made only when a file is about to go into it, so a backup whose media is
  // all missing creates none.
  if (auto st = platform::create_folders(store); !st) return fail(map_io_error(st.error()));
  const fs::path part = store / (entry.id + ".part");
  auto record = copy_into_store(*source, part, name, hashes);
  (void)source->close();
  if (!record) {
    (void)remove_file_retrying(part);
    return fail(record.error());
  }
  // A mismatch is logged but does not end the backup; the record carries the hash of the bytes
  // that were copied, not the one from the import.
  if (!entry.recorded_sha256.empty() && entry.recorded_sha256 != record->sha256) {
    write_log(LogLevel::kWarn, fmt::format("media {} on disk does not match its import hash", entry.id));
  }
  // The file gets its final name only after it is complete and flushed, so a copy that was cut
  // short is never taken for a finished one by file_size_matches.
  if (auto st = rename_retrying(part, store / entry.id); !st) return fail(map_io_error(st.error()));
  return std::optional<ManifestFile>(std::move(*record));
}

// Steps 11 to 16: the temporary archive written, flushed and renamed into place.
Result<Manifest> write_archive_file(const BackupJob& job, const fs::path& copy, const fs::path& part,
                                    const DatabaseCopyCounts& counts,
                                    const std::vector<BackupMediaEntry>& media) {
  const fs::path folder = job.archive_path.parent_path();
  if (!folder.empty()) {
    if (auto st = platform::create_folders(folder); !st) return fail(map_io_error(st.error()));
  }
  auto file = create_fresh_file(part);
  if (!file) return fail(map_io_error(file.error()));
  // The writer keeps a pointer to the file, so the file is declared first and outlives it.
  ArchiveWriter writer(*file);
  Manifest manifest;
  // The hashing runs behind the writing; the digests are gathered before the manifest.
  Sha256Pipeline hashes;
  std::vector<std::pair<std::size_t, std::size_t>> pending;  // (record, file number in `hashes`)
  // Records the index before the push, so a digest later finds its own record whatever else was
  // added in between.
  auto keep_pending = [&](PendingRecord record) {
    pending.emplace_back(manifest.files.size(), record.digest);
    manifest.files.push_back(std::move(record.file));
  };
  {
    auto db = platform::open_file(copy, platform::OpenMode::kRead);
    if (!db) return fail(map_io_error(db.error()));
    auto record = add_file_entry(*db, kDatabaseEntryName, ArchiveMethod::kDeflate, writer, hashes);
    if (!record) return fail(record.error());
    keep_pending(std::move(*record));
  }
  // Every media row ends either as a record in files or as an id in missing_media, so a missing
  // file makes the backup incomplete without stopping it.
  for (const BackupMediaEntry& entry : media) {
    if (job.media_store) {
      auto record = store_media(entry, *job.media_store, hashes);
      if (!record) return fail(record.error());
      if (*record) {
        // Store records arrive with their digest already set and need no place in pending.
        manifest.files.push_back(std::move(**record));
      } else {
        manifest.missing_media.push_back(entry.id);
      }
      continue;
    }
    auto record = embed_media(entry, writer, hashes);
    if (!record) return fail(record.error());
    if (*record) {
      keep_pending(std::move(**record));
    } else {
      manifest.missing_media.push_back(entry.id);
    }
  }
  // By now the archive bytes of the database and the media are written, so waiting for the last
  // digests no longer delays the copying.
  for (auto [record, number] : pending) manifest.files[record].sha256 = hashes.digest(number);
  manifest.format = std::string(kBackupFormat);
  manifest.version = backup_manifest_version(manifest.files);
  manifest.schema_version = manifest_schema_version(counts.user_version);
  manifest.created_at = job.created_at;
  manifest.properties = counts.properties;
  manifest.deals = counts.deals;
  manifest.clients = counts.clients;
  const std::string text = write_backup_manifest(manifest);
  // The manifest is the last entry because it lists the digests, sizes and missing ids that are
  // known only after everything else was streamed.
  if (auto st = archive_status(writer.start_entry(kManifestEntryName, ArchiveMethod::kDeflate)); !st)
    return fail(st.error());
  if (auto st = archive_status(writer.write(text)); !st) return fail(st.error());
  if (auto st = archive_status(writer.finish_entry()); !st) return fail(st.error());
  if (auto st = archive_status(writer.finish()); !st) return fail(st.error());
  // The names of store files renamed into place reach the disk before an archive names
  // them; a store never made holds none (a backup without media files makes none).
  if (job.media_store && platform::path_exists(*job.media_store)) {
    if (auto st = platform::flush_folder(*job.media_store); !st) return fail(map_io_error(st.error()));
  }
  // The order protects the final name: the contents are flushed, the file is closed and only then
  // renamed. Renaming first could leave an archive under its real name with data that never
  // reached the disk.
  if (auto st = file->flush(); !st) return fail(map_io_error(st.error()));
  if (auto st = file->close(); !st) return fail(map_io_error(st.error()));
  if (auto st = rename_retrying(part, job.archive_path); !st) return fail(map_io_error(st.error()));
  // Flushing the folder makes the rename itself durable. A bare file name has an empty parent,
  // which stands for the current folder.
  if (auto st = platform::flush_folder(folder.empty() ? fs::path(".") : folder); !st)
    return fail(map_io_error(st.error()));
  return manifest;
}

// Steps 1 to 17 of one backup; the caller cleans up and logs.
Result<BackupResult> run_backup(BackupJob& job, const fs::path& part, std::optional<fs::path>& work) {
  const fs::path archive_folder = job.archive_path.parent_path();
  if (!job.use_media_store) clean_partial_backups(archive_folder);
  if (auto st = ensure_media_folders(job.data_folder); !st) return fail(st.error());
  auto media = read_media_entries(job.snapshot, job.data_folder);
  if (!media) return fail(media.error());

  // The log counts too, since committed pages may still be there and not in the main file.
  const std::uint64_t d = saturating_add(size_or_zero(job.data_folder / kDatabaseFileName),
                                         size_or_zero(job.data_folder / "quarn.sqlite-wal"));
  std::uint64_t m = 0;
  for (const BackupMediaEntry& entry : *media) {
    // Files already in the store cost no new space. With a 40 MB database, a 10 MB log and 100 MB
    // of media of which 30 MB is in the store, d is 50 MB, m is 70 MB and y is 120 MB.
    if (job.media_store && file_size_matches(*job.media_store, entry)) continue;
    m = saturating_add(m, entry.recorded_bytes);
  }
  const std::uint64_t y = saturating_add(d, m);
  // Room is needed in two places, possibly on one volume: d for the work copy in the data folder
  // and y for what goes to the archive folder. Both are upper guesses made before anything large
  // is written.
  if (auto st = check_backup_space(job.data_folder, archive_folder, d, y); !st) return fail(st.error());
  // Without a store all media goes into the one archive file, so the total is also held against
  // the largest file a FAT32 volume takes.
  if (!job.use_media_store) {
    if (auto st = check_fat32_limit(archive_folder, y); !st) return fail(st.error());
  }

  auto uuid = new_uuid_v4();
  if (!uuid) return fail(uuid.error());
  // The random part keeps this work folder apart from one left behind by an earlier run.
  const fs::path work_folder = job.data_folder / ("backup-work-" + *uuid);
  if (auto st = platform::create_folders(work_folder); !st) return fail(map_io_error(st.error()));
  work = work_folder;
  const fs::path copy = work_folder / kDatabaseFileName;
  auto counts = copy_database_online(job.snapshot, copy);
  // An open read transaction keeps SQLite from resetting the write-ahead log, which would keep
  // growing while large media is copied. The media list and the counts are already in memory, so
  // the snapshot is no longer needed, even when the copy failed.
  job.snapshot = Connection();  // the read transaction ends before the archive is written
  if (!counts) return fail(counts.error());
  if (auto st = clean_database_copy(copy); !st) return fail(st.error());

  auto manifest = write_archive_file(job, copy, part, *counts, *media);
  if (!manifest) return fail(manifest.error());

  BackupResult result;
  result.file_name = path_text(job.archive_path.filename());
  result.path = path_text(job.archive_path);
  result.created_at = manifest->created_at;
  result.properties = manifest->properties;
  result.deals = manifest->deals;
  result.clients = manifest->clients;
  // All records but the database are media, embedded or in the store; missing files have no record
  // and are not counted.
  result.media_files = manifest->files.size() - 1;
  result.missing_media = manifest->missing_media;
  auto size = platform::file_size(job.archive_path);
  if (!size) return fail(map_io_error(size.error()));
  result.bytes = *size;
  return result;
}

}  // namespace

std::string file_name_stamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // Rounds down to whole seconds, also before 1970, where a plain cast would round up: 07:08:09.9
  // gives "070809". The moment is written as it stands, so any zone shift must be added before.
  const auto secs = floor<seconds>(moment);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(secs - day);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string baghdad_file_stamp(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // The offset is added to the moment and the sum is written as if it were UTC. With an offset of
  // 10,800 seconds, 22:30:00 UTC becomes 01:30:00 of the next day, and the date in the name moves
  // with it.
  return file_name_stamp(secs + std::chrono::seconds(baghdad_offset_seconds(secs.time_since_epoch().count())));
}

// Access is checked before the grant is spent, so a refused call uses up nothing, while a request
// with a bad path still costs the grant.
Result<std::string> check_backup_request(Backend& backend, const nlohmann::json& payload) {
  if (backend.store_broken) return fail(code::kStorageError, kStoreBrokenMessage);
  if (auto st = require_access(backend.session, "backup", true); !st) return fail(st.error());
  // One grant serves one backup, whatever happens next.
  backend.session.granted_sections.erase(std::string("backup"));
  return read_payload_string(payload, "path");
}

Result<BackupJob> prepare_backup(Backend& backend, const fs::path& target, bool use_media_store) {
  if (backend.store_broken) return fail(code::kStorageError, kStoreBrokenMessage);
  return take_snapshot(backend.data_dir, backend.clock->now(), target, use_media_store);
}

// The job it returns owns the connection with the open transaction; the view stays frozen until
// that connection is replaced or destroyed.
Result<BackupJob> take_snapshot(const fs::path& data_folder, std::chrono::system_clock::time_point now,
                                const fs::path& target, bool use_media_store) {
  BackupJob job;
  job.data_folder = data_folder;
  job.use_media_store = use_media_store;
  auto info = platform::followed_path_info(target);
  // An existing folder gets a file name with the local time; anything else, including a path that
  // does not exist yet, is taken as the archive file itself.
  job.archive_path = info && info->kind == platform::PathKind::kFolder
                         ? target / ("quarn-backup-" + baghdad_file_stamp(now) + ".quarnbak")
                         : target;
  if (use_media_store) job.media_store = job.archive_path.parent_path() / "media";
  // Opened without the CREATE flag, so a missing database is a failure and not a new, empty
  // backup.
  auto conn = Connection::open(data_folder / kDatabaseFileName,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(map_storage_error(conn.error()));
  sqlite3_busy_timeout(conn->handle(), kSnapshotBusyMillis);
  // A plain BEGIN takes no snapshot yet; SQLite fixes the view at the first read. The two reads
  // below force that now, while a caller holding the Backend lock still keeps it, and their values
  // are not needed.
  if (auto st = conn->exec("BEGIN"); !st) return fail(map_storage_error(st.error()));
  if (auto v = read_user_version(*conn); !v) return fail(v.error());
  if (auto n = count_rows(*conn, "meta"); !n) return fail(n.error());
  job.snapshot = std::move(*conn);
  job.created_at = rfc3339_seconds(now);
  return job;
}

Result<std::int64_t> count_rows(Connection& conn, std::string_view table) {
  // A table name cannot be bound as a parameter, so it goes into the SQL text as it is; pass fixed
  // names only.
  auto stmt = conn.prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return fail(map_storage_error(SqlError{SQLITE_ERROR, "COUNT(*) answered no row"}));
  auto n = stmt->column_int64(0);
  if (!n) return fail(map_storage_error(n.error()));
  return *n;
}

// Copies pages through SQLite's backup interface, so the target holds exactly what the snapshot
// sees. The inner block closes the copy before clean_database_copy opens it again.
Result<DatabaseCopyCounts> copy_database_online(Connection& snapshot, const fs::path& target) {
  {
    auto copy = open_database_copy(target);
    if (!copy) return fail(copy.error());
    sqlite3_backup* backup = sqlite3_backup_init(copy->handle(), "main", snapshot.handle(), "main");
    if (backup == nullptr) {
      // sqlite3_backup_init leaves its error on the destination connection, so that is the one
      // asked here.
      return fail(map_storage_error(SqlError{sqlite3_extended_errcode(copy->handle()),
                                             sqlite3_errmsg(copy->handle())}));
    }
    // A count of -1 copies all pages in one step, so SQLITE_DONE is the only good end; SQLITE_OK
    // would mean pages were left over. Finishing comes before either result is judged, so the
    // backup object is released on every path.
    const int step = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (step == SQLITE_BUSY || step == SQLITE_LOCKED || step == SQLITE_OK) {
      return fail(code::kStorageError, kDatabaseCopyFailedMessage);
    }
    if (step != SQLITE_DONE) return fail(map_storage_error(SqlError{step, sqlite3_errstr(step)}));
    if (finished != SQLITE_OK) return fail(map_storage_error(SqlError{finished, sqlite3_errstr(finished)}));
  }
  DatabaseCopyCounts counts;
  // Counted in the same read transaction as the copied pages, so the numbers in the manifest agree
  // with the database in the archive.
  auto version = read_user_version(snapshot);
  if (!version) return fail(version.error());
  counts.user_version = *version;
  for (auto [table, field] : {std::pair{"properties", &counts.properties}, std::pair{"deals", &counts.deals},
                              std::pair{"clients", &counts.clients}}) {
    auto n = count_rows(snapshot, table);
    if (!n) return fail(n.error());
    *field = *n;
  }
  return counts;
}

// Expects the entry to be open already and leaves it open; the name goes only into the record. It
// has a pipeline of its own, so the digest is ready in the answer.
Result<ManifestFile> stream_file_into_archive(platform::File& file, ArchiveWriter& writer, std::string_view name) {
  Sha256Pipeline hashes;
  auto copied = stream_hashed(file, writer, hashes);
  if (!copied) return fail(copied.error());
  return ManifestFile{std::string(name), hashes.digest(copied->digest), copied->bytes, false};
}

// Compares sizes only and reads no contents. A file that is absent or cannot be measured does not
// match, which leads to a fresh copy.
bool file_size_matches(const fs::path& folder, const BackupMediaEntry& entry) {
  auto size = platform::file_size(folder / entry.id);
  return size && *size == entry.recorded_bytes;
}

CoreError archive_error_to_app_error(const ArchiveError& error) {
  if (error.io) return map_io_error(*error.io);
  // The writer's description goes to the log alone, and the user gets a fixed message; I/O
  // failures keep their own mapping and are not logged here.
  write_log(LogLevel::kError, fmt::format("backup write error: {}", error.description));
  return core_error(code::kStorageError, kArchiveWriteFailedMessage);
}

// Takes the job over and cleans up on success and failure alike, so callers need not remove
// anything.
Result<BackupResult> write_backup_archive(BackupJob job) {
  const fs::path part = temporary_archive_path(job.archive_path);
  std::optional<fs::path> work;
  Result<BackupResult> result = run_backup(job, part, work);
  // A failure before the copy leaves the snapshot open, so it is closed here in any case; after a
  // normal run this changes nothing.
  job.snapshot = Connection();
  // The temporary archive is created only after the work folder. Without one, this run made no
  // temporary file, and whatever has that name is left alone.
  if (work) {
    if (!result) (void)remove_file_retrying(part);
    (void)remove_folder_retrying(*work);
  }
  if (result) {
    write_log(LogLevel::kInfo, fmt::format("backup written: {} ({} media, {} missing, {} bytes)", result->file_name,
                                           result->media_files, result->missing_media.size(), result->bytes));
  } else {
    write_log(LogLevel::kWarn, fmt::format("backup failed: {}", result.error().code));
  }
  return result;
}

Result<nlohmann::json> finish_backup(Backend& backend, const BackupResult& result) {
  nlohmann::json detail = nlohmann::json::object();
  detail["missingMedia"] = result.missing_media.size();
  detail["properties"] = result.properties;
  // The row is written for an incomplete backup as well, and its missingMedia count is what
  // query_last_manual_backup filters on.
  if (auto st = audit_insert(backend.conn, *backend.clock, "backup.create", "backup", result.file_name, detail); !st)
    return fail(st.error());
  if (result.missing_media.empty()) return backup_result_to_value(result);
  // The archive stays in place although the answer is an error, so the caller must not take this
  // code to mean that nothing was saved.
  return fail(core_error_with_text(
      code::kBackupIncomplete,
      fmt::format("حُفظت النسخة الاحتياطية «{}» لكنها ناقصة: {} من الصور أو المستندات المرفقة غير موجودة على الجهاز "
                  "فلم تُنسخ. باقي البيانات محفوظة فيها.",
                  result.file_name, result.missing_media.size())));
}

Result<nlohmann::json> handle_backup_create(SharedBackend& shared, const nlohmann::json& payload) {
  // The backup lock is taken before the Backend lock; code that needs both must keep this order,
  // or two threads could wait for each other.
  BackupLockGuard backup_lock = lock_backup_operations();
  std::optional<BackupJob> job;
  {
    // The inner block ends the Backend lock before the archive is written. The job carries all
    // that the writing needs, its own database connection included.
    SharedBackend::Guard backend = shared.lock();
    auto path = check_backup_request(*backend, payload);
    if (!path) return fail(path.error());
    auto prepared = prepare_backup(*backend, fs::path(*path), false);
    if (!prepared) return fail(prepared.error());
    // The data folder's own backups folder is where backups belong.
    if (lies_in_data_folder(prepared->archive_path, backend->data_dir, kBackupsFolderName))
      return fail(code::kValidationError, kPlaceRefusedMessage);
    job = std::move(*prepared);
  }
  auto result = write_backup_archive(std::move(*job));
  if (!result) return fail(result.error());
  // Taken again because the audit row goes through the shared connection; the backup lock is still
  // held, so no other backup comes between the archive and its row.
  SharedBackend::Guard backend = shared.lock();
  auto answer = finish_backup(*backend, *result);
  backup_lock.unlock();
  return answer;
}

Status save_data_before_upgrade(const fs::path& data_folder, std::chrono::system_clock::time_point now) {
  // The lambda gathers the early returns into one status, so the choice between stopping and going
  // on is made in one place below.
  Status saved = [&]() -> Status {
    std::int64_t old_version = 0;
    {
      // No settings on the probe: it must not turn the old file into a WAL database.
      auto probe = Connection::open(data_folder / kDatabaseFileName, store_open_flags());
      if (!probe) return fail(map_storage_error(probe.error()));
      auto version = read_user_version(*probe);
      if (!version) return fail(version.error());
      old_version = *version;
    }
    // Only stores of schema 1, 2 or 3 are saved first; for any other version there is nothing to
    // do, and the answer is success.
    if (old_version < 1 || old_version > 3) return {};
    const fs::path backups = data_folder / kBackupsFolderName;
    // The name holds versions and no time, so a repeated start from the same version aims at the
    // same file and does not pile up copies.
    const std::string name = fmt::format("pre-upgrade-v{}-v{}.quarnbak", old_version, kSchemaVersion);
    if (auto st = platform::create_folders(backups); !st) return fail(map_io_error(st.error()));
    write_log(LogLevel::kInfo, fmt::format("schema {} -> {}: saving {} first", old_version, kSchemaVersion, name));
    // Media goes to the store in the backups folder and not into the archive, so files already
    // there from earlier backups need no second copy.
    auto job = take_snapshot(data_folder, now, backups / name, true);
    if (!job) return fail(job.error());
    auto written = write_backup_archive(std::move(*job));
    if (!written) return fail(written.error());
    return {};
  }();
  if (saved) return {};
  // A full disk shows in two ways: the space check answers with its own code, while a write that
  // runs out of room is known by its message. Both become one storage error, which is the only
  // failure that reaches the caller.
  if (saved.error().code == code::kDiskSpaceLow || saved.error().message == kDiskFullMessage) {
    write_log(LogLevel::kError, "start-up: no room to save the data before upgrading it; not upgraded");
    return fail(code::kStorageError, kDiskFullMessage);
  }
  // Any other failure is logged and answered as success, so the caller cannot tell from the status
  // that no copy was saved.
  write_log(LogLevel::kError,
            fmt::format("start-up: the data could not be saved before upgrading it: {}", saved.error().code));
  return {};
}

}  // namespace quarn
