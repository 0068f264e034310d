#include "backup/restore_extract.h"

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend.h"
#include "backup/backup_space.h"
#include "backup/manifest_reader.h"
#include "backup/restore_db_check.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "sha256.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The manifest's "schemaVersion" of the newest data this build reads.
constexpr std::int64_t kNewestBackupSchema = 5;

tl::unexpected<CoreError> corrupt() { return fail(code::kBackupCorrupt, kBackupCorruptMessage); }

// A failure of the archive reader: an I/O failure by its code, anything else damaged data.
CoreError archive_read_error(const ArchiveError& error) {
  if (error.io) return map_file_error(*error.io);
  return core_error(code::kBackupCorrupt, kBackupCorruptMessage);
}

// The texts the store gives a file failure; 53 (network path gone) reads here as a
// drive that is no longer connected.
std::optional<std::string_view> file_error_text(std::uint32_t code) {
  return file_error_message(code == 53 ? 21 : code);
}

// The name rule of a file record: the database, never external, or "media/" and a
// 36-character id, external only in a version 2 manifest. Only paths that pass it
// are ever joined to the work folder.
bool acceptable_record(const ManifestFile& file, std::uint32_t version) {
  if (file.path == kDatabaseEntryName) return !file.external;
  if (!file.path.starts_with(kMediaEntryPrefix)) return false;
  if (!is_media_id(std::string_view(file.path).substr(kMediaEntryPrefix.size()))) return false;
  return version == 2 || !file.external;
}

// Steps 7 and 8: the file list's names, repeats and sizes; answers the sum of "bytes".
Result<std::uint64_t> check_file_list(const Manifest& manifest) {
  std::set<std::string_view> seen;
  std::uint64_t sum = 0;
  bool has_database = false;
  for (const ManifestFile& file : manifest.files) {
    if (!acceptable_record(file, manifest.version)) return corrupt();
    if (!seen.insert(file.path).second) return corrupt();
    if (__builtin_add_overflow(sum, file.bytes, &sum)) return corrupt();
    has_database = has_database || file.path == kDatabaseEntryName;
  }
  if (sum > kRestoreMaxBytes || !has_database) return corrupt();
  return sum;
}

// Streams what `fill` hands out into `target`, created or emptied, through a SHA-256
// digest: `fill(out, buffer, size)` puts up to `size` bytes both into the buffer and
// at out's position and answers their count (0 at the end). True when exactly
// `record.bytes` bytes came with its digest; false as soon as more came (at most one
// byte more is written) or at the end otherwise. A failed fill answers its error, a
// failed create or close map_io_error's. The target is closed on every path and never
// flushed.
template <class Fill>
Result<bool> stream_verified(Fill fill, const fs::path& target, const ManifestFile& record, Sha256Pipeline& hashes) {
  auto out = platform::open_file(target, platform::OpenMode::kCreateTruncateReadWrite);
  if (!out) return fail(map_io_error(out.error()));
  std::uint64_t total = 0;
  Result<bool> copied = [&]() -> Result<bool> {
    for (;;) {
      const std::uint64_t left = record.bytes - total;
      const std::size_t size = left < Sha256Pipeline::kPieceBytes ? static_cast<std::size_t>(left) + 1
                                                                   : Sha256Pipeline::kPieceBytes;
      char* buffer = hashes.buffer();
      Result<std::size_t> n = fill(*out, buffer, size);
      if (!n) return fail(n.error());
      if (*n == 0) return true;
      total += *n;
      if (total > record.bytes) return false;
      hashes.update(*n);
    }
  }();
  // Ended on every way out, so that the next file (another place of the same photo)
  // starts a digest of its own.
  const std::size_t number = hashes.end_file();
  if (!copied || !*copied) return copied;
  // The database alone is flushed, once every file is in: its bytes set off for the
  // disk now, so that the flush then waits less.
  if (record.path == kDatabaseEntryName) out->start_writeback(0, total);
  if (auto st = out->close(); !st) return fail(map_io_error(st.error()));
  return total == record.bytes && hashes.digest(number) == record.sha256;
}

// extract_entry_verified through the restore's own digest pipeline.
Result<bool> extract_verified(ArchiveEntryReader& entry, const fs::path& target, const ManifestFile& record,
                              Sha256Pipeline& hashes) {
  auto fill = [&](platform::File& out, char* buffer, std::size_t size) -> Result<std::size_t> {
    auto n = entry.read_into(out, buffer, size);
    if (!n) return fail(archive_read_error(n.error()));
    if (!*n) return fail(map_io_error(n->error()));
    return **n;
  };
  return stream_verified(fill, target, record, hashes);
}

// One archive entry into `target`, after the directory's size and ratio tests.
Status extract_archive_file(ArchiveReader& archive, const ManifestFile& record, const fs::path& target,
                            Sha256Pipeline& hashes) {
  auto entry = archive.find(record.path);
  if (!entry) return fail(archive_read_error(entry.error()));
  if (entry->size != record.bytes) return corrupt();
  const std::uint64_t compressed = entry->compressed_size == 0 ? 1 : entry->compressed_size;
  if (entry->size >= kRestoreRatioFloor && entry->size / compressed > kRestoreMaxRatio) return corrupt();
  auto reader = archive.open_entry(*entry);
  if (!reader) return fail(archive_read_error(reader.error()));
  auto verified = extract_verified(*reader, target, record, hashes);
  if (!verified) return fail(verified.error());
  if (!*verified) return corrupt();
  return {};
}

// One try at copying an external media file from `source` into `target`: true on a
// match; a failure that is not a missing file is remembered in `remembered`.
bool copy_from_place(const fs::path& source, const fs::path& target, const ManifestFile& record,
                     std::optional<CoreError>& remembered, Sha256Pipeline& hashes) {
  auto in = platform::open_file(source, platform::OpenMode::kRead);
  if (!in) {
    if (!platform::is_not_found(in.error())) remembered = stored_photo_read_error(in.error());
    return false;
  }
  auto fill = [&](platform::File& out, char* buffer, std::size_t size) -> Result<std::size_t> {
    auto n = in->read(buffer, size);
    if (!n) return fail(stored_photo_read_error(n.error()));
    if (auto st = out.write_all(std::string_view(buffer, *n)); !st) return fail(map_io_error(st.error()));
    return *n;
  };
  auto copied = stream_verified(fill, target, record, hashes);
  if (!copied) {
    remembered = std::move(copied.error());
    return false;
  }
  return *copied;
}

// An external media file: the store beside the archive first, then the live media
// folder. True when copied; false when neither place has it and neither failed for
// another reason than a missing file; otherwise the last such failure.
Result<bool> copy_external_media(const ManifestFile& record, const fs::path& archive, const fs::path& data_folder,
                                 const fs::path& target, Sha256Pipeline& hashes) {
  const std::string id = record.path.substr(kMediaEntryPrefix.size());
  std::vector<fs::path> places;
  if (archive.has_parent_path()) places.push_back(archive.parent_path() / kMediaFolderName / id);
  places.push_back(data_folder / kMediaFolderName / id);
  std::optional<CoreError> remembered;
  for (const fs::path& place : places) {
    if (copy_from_place(place, target, record, remembered, hashes)) return true;
  }
  (void)remove_file_retrying(target);
  if (!remembered) return false;
  write_log(LogLevel::kWarn, fmt::format("restore refused: media {} could not be copied: {}", id, remembered->code));
  return fail(std::move(*remembered));
}

// Steps 2 to 14 into the made work folder; every file and the archive are closed
// when it answers, so the caller can remove the folder.
Result<Manifest> extract_into(const fs::path& work, const fs::path& data_folder, const fs::path& archive_path,
                              platform::File file) {
  auto archive = ArchiveReader::open(std::move(file));
  if (!archive) return fail(archive_read_error(archive.error()));
  auto read = parse_manifest_json(*archive);
  if (!read) return corrupt();
  Manifest manifest = std::move(*read);
  if (manifest.format != kBackupFormat || (manifest.version != 1 && manifest.version != 2)) return corrupt();
  if (manifest.schema_version > kNewestBackupSchema) return fail(code::kVersionUnsupported, kBackupNewerMessage);
  auto sum = check_file_list(manifest);
  if (!sum) return fail(sum.error());

  if (auto free = platform::free_disk_space(work); free && *free < *sum + kRestoreSpaceMargin) {
    write_log(LogLevel::kWarn, fmt::format("restore refused: not enough free space for {} bytes", *sum));
    return fail(code::kDiskSpaceLow, kDiskSpaceLowMessage);
  }

  const fs::path database = work / kDatabaseFileName;
  std::vector<std::string> not_found;
  Sha256Pipeline hashes;  // one hashing thread for every file of the restore
  // Step 13's check, begun on a thread of its own once the database is in, so that
  // it runs beside the media's extraction; its answer is still taken at step 13. A
  // refusal before that point drops it unasked (the destructor stops and joins it,
  // before the caller removes the work folder), and the check writes its log lines
  // only when asked, so the log holds what it held with the check run at step 13.
  std::optional<ExtractedDatabaseCheck> check;
  for (const ManifestFile& record : manifest.files) {
    const fs::path target = work / fs::path(record.path);
    if (!record.external) {
      if (auto st = extract_archive_file(*archive, record, target, hashes); !st) return fail(st.error());
      if (record.path == kDatabaseEntryName) check.emplace(database);
      continue;
    }
    auto copied = copy_external_media(record, archive_path, data_folder, target, hashes);
    if (!copied) return fail(copied.error());
    if (!*copied) not_found.push_back(record.path.substr(kMediaEntryPrefix.size()));
  }

  // Only the database is flushed here; the swap flushes the media before its journal.
  auto db = platform::open_file(database, platform::OpenMode::kReadWrite);
  if (!db) return fail(map_io_error(db.error()));
  if (auto st = db->flush(); !st) return fail(map_io_error(st.error()));
  if (auto st = db->close(); !st) return fail(map_io_error(st.error()));

  if (!not_found.empty()) {
    write_log(LogLevel::kWarn, fmt::format("restore: {} media not found in the store", not_found.size()));
    manifest.missing_media.insert(manifest.missing_media.end(), not_found.begin(), not_found.end());
  }
  // The file list always holds the database, so the check was begun above.
  if (auto st = check ? check->finish() : verify_extracted_database(database); !st) return fail(st.error());
  return manifest;
}

}  // namespace

RestorePlan::RestorePlan(Manifest manifest, fs::path backup_path, fs::path work_dir)
    : manifest(std::move(manifest)), backup_path(std::move(backup_path)), work_dir(std::move(work_dir)) {}

RestorePlan::~RestorePlan() {
  if (work_dir) (void)remove_folder_retrying(*work_dir);
}

RestorePlan::RestorePlan(RestorePlan&& other) noexcept
    : manifest(std::move(other.manifest)), backup_path(std::move(other.backup_path)), work_dir(other.take_work_dir()) {}

RestorePlan& RestorePlan::operator=(RestorePlan&& other) noexcept {
  if (this != &other) {
    if (work_dir) (void)remove_folder_retrying(*work_dir);
    manifest = std::move(other.manifest);
    backup_path = std::move(other.backup_path);
    work_dir = other.take_work_dir();
  }
  return *this;
}

std::optional<fs::path> RestorePlan::take_work_dir() { return std::exchange(work_dir, std::nullopt); }

Result<RestorePlan> verify_and_extract_backup(const fs::path& data_folder, const fs::path& archive) {
  auto refuse = [](CoreError error) -> tl::unexpected<CoreError> {
    write_log(LogLevel::kWarn, fmt::format("restore refused: {}", error.code));
    return fail(std::move(error));
  };
  // Opened before anything is made: a folder, a FIFO or a device in the archive's place
  // is refused at once, without waiting on it and without a work folder to clear.
  auto file = open_archive_file(archive);
  if (!file) return refuse(std::move(file.error()));
  auto uuid = new_uuid_v4();
  if (!uuid) return fail(uuid.error());
  const fs::path work = data_folder / (std::string(kRestoreWorkPrefix) + *uuid);
  if (auto st = platform::create_folders(work / kMediaFolderName); !st) return fail(map_io_error(st.error()));
  auto manifest = extract_into(work, data_folder, archive, std::move(*file));
  if (!manifest) {
    (void)remove_folder_retrying(work);
    return refuse(std::move(manifest.error()));
  }
  return RestorePlan(std::move(*manifest), archive, work);
}

Result<bool> extract_entry_verified(ArchiveEntryReader& entry, const fs::path& target, const ManifestFile& record) {
  Sha256Pipeline hashes;
  return extract_verified(entry, target, record, hashes);
}

CoreError map_file_error(const FsError& error) {
  if (!error.win_code) return core_error(code::kBackupCorrupt, kBackupCorruptMessage);
  auto text = file_error_text(*error.win_code);
  if (!text) return core_error(code::kBackupCorrupt, kBackupCorruptMessage);
  write_log(LogLevel::kWarn, fmt::format("backup could not be read: os Some({})", *error.win_code));
  return core_error(code::kStorageError, *text);
}

CoreError stored_photo_read_error(const FsError& error) {
  const std::string os = error.win_code ? fmt::format("Some({})", *error.win_code) : std::string("None");
  const std::string_view kind = error.kind.empty() ? platform::kind::kUncategorized : std::string_view(error.kind);
  write_log(LogLevel::kWarn, fmt::format("restore: a stored photo could not be read: {} (os {})", kind, os));
  return core_error(code::kStorageError, kStoredPhotoUnreadableMessage);
}

}  // namespace quarn
