/*
 * Turns a failed opening of the data folder into one failure kind and, for some kinds, a backup to
 * offer. diagnose_startup_failure first runs a chain of rules in which the first match wins,
 * starting with the error itself and going on to looks at the disk. The kind then decides where a
 * candidate comes from: the pre-update copies, judged by name and manifest, or the automatic
 * backups, whose database bytes are hashed. Failures met on the way become values such as
 * look.error or a Soundness, so later rules and later backups still get their turn.
 */
#include "startup/startup_diagnosis.h"

#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

#include "backend.h"
#include "backup/archive_reader.h"
#include "backup/backup_listing.h"
#include "backup/manifest_reader.h"
#include "backup/restore_recovery.h"
#include "dispatch.h"
#include "files.h"
#include "logging.h"
#include "open_data.h"
#include "platform/file_attributes.h"
#include "platform/fs.h"
#include "sha256.h"
#include "sqlite.h"
#include "store.h"
#include "store_errors.h"
#include "uuid.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPreUpdatePrefix = "pre-upgrade-v4-v";
constexpr std::string_view kPreUpdateSuffix = ".quarnbak";
constexpr int kDiagnosisBusyTimeoutMs = 5000;
// Archives are hashed in pieces of 1 MiB, so memory use does not grow with the database.
constexpr std::size_t kHashPiece = 1024 * 1024;

// What the read-only look at the database found.
struct DatabaseLook {
  // Cleared only by a definite answer that the file is missing; a path that cannot be examined
  // counts as present.
  bool present = false;
  bool answered = false;  // both statements answered
  std::int64_t version = 0;
  std::string check;
  // Set when opening or a statement failed; version may already be filled if only the check
  // failed.
  std::optional<SqlError> error;
};

DatabaseLook look_at_database(const fs::path& data_dir) {
  DatabaseLook look;
  const fs::path db = data_dir / std::string(kDatabaseFileName);
  if (auto info = platform::path_info(db); info && info->kind == platform::PathKind::kMissing) return look;
  look.present = true;
  const bool full_check = platform::path_exists(data_dir / std::string(kCheckDatabaseMarker));
  auto conn = Connection::open(db, SQLITE_OPEN_READONLY);
  if (!conn) {
    look.error = conn.error();
    return look;
  }
  sqlite3_busy_timeout(conn->handle(), kDiagnosisBusyTimeoutMs);
  // Hands the statement back still standing on its first row, so the caller can read columns. A
  // result without rows becomes an error, which leaves callers a single failure path.
  auto first_row = [&](std::string_view sql) -> SqlResult<Statement> {
    auto stmt = conn->prepare(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return sql_fail(0, "no row");
    return std::move(*stmt);
  };
  auto version = first_row("PRAGMA user_version");
  if (!version) {
    look.error = version.error();
    return look;
  }
  auto number = version->column_int64(0);
  if (!number) {
    look.error = number.error();
    return look;
  }
  look.version = *number;
  // quick_check skips comparing index content with the tables and is faster; the marker file asks
  // for the thorough check. Only the first row is read: a sound database answers "ok", and other
  // text is the first problem found.
  auto check = first_row(full_check ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  auto text = check ? check->column_text(0) : SqlResult<std::string>(tl::unexpected(check.error()));
  if (!text) {
    look.error = text.error();
    return look;
  }
  // Set only here, so a true value vouches for both version and check.
  look.answered = true;
  look.check = std::move(*text);
  return look;
}

bool is_busy(const std::optional<SqlError>& error) {
  return error && (error->primary_code() == SQLITE_BUSY || error->primary_code() == SQLITE_LOCKED);
}

// Writes the probe file and removes it again; false when it could not be written.
bool data_folder_writable(const fs::path& data_dir) {
  auto id = new_uuid_v4();
  if (!id) return true;  // no probe name: nothing can be told
  const fs::path probe = data_dir / fmt::format("{}{}", kWriteProbePrefix, *id);
  auto file = platform::open_file(probe, platform::OpenMode::kCreateNew);
  if (!file) return false;
  const bool written = file->write_all("x").has_value();
  // Closed even after a failed write, because the probe is removed next, and checked because a
  // write error may show only at closing.
  const bool closed = file->close().has_value();
  (void)remove_file_retrying(probe);  // a probe left behind is harmless
  return written && closed;
}

StartupFailureKind kind_of_failure(const fs::path& data_dir, const CoreError& error) {
  // The folder belongs to another process: not even a look inside it.
  if (error.code == code::kDataInUse) return StartupFailureKind::kInUse;
  // Before every other rule: whatever else is wrong, the paused data must stay where it is.
  if (paused_restore_present(data_dir)) return StartupFailureKind::kRestoreHeld;
  // From here on the order decides the answer when several causes hold at once.
  if (error.code == code::kVersionUnsupported) return StartupFailureKind::kNewerVersion;
  // These rules compare the whole message with a constant, so an error whose text was extended or
  // reworded falls through to the looks below.
  if (error.message == kStorageBusyMessage) return StartupFailureKind::kBusy;
  if (error.message == kMigrationFailedMessage) return StartupFailureKind::kUpgradeFailed;
  const fs::path db = data_dir / std::string(kDatabaseFileName);
  // A database file of zero bytes exists but holds nothing, so it is reported as corrupt rather
  // than missing.
  if (error.code == code::kDataMissing)
    return is_empty_file(db) ? StartupFailureKind::kCorrupt : StartupFailureKind::kMissing;
  const DatabaseLook look = look_at_database(data_dir);
  // Catches a newer database even when the opening failed with another code, and whatever the
  // check said.
  if (look.answered && look.version > kSchemaVersion) return StartupFailureKind::kNewerVersion;
  if (is_busy(look.error)) return StartupFailureKind::kBusy;
  // Comes before the write probe, which a full disk could also make fail and which would then
  // report ReadOnly. When free space cannot be read, the rule is skipped.
  if (auto free = platform::free_disk_space(data_dir); free && *free < kStartupLowSpaceBytes)
    return StartupFailureKind::kDiskFull;
  if (error.message == kDiskFullMessage) return StartupFailureKind::kDiskFull;
  // The file can be read-only inside a writable folder, which the probe alone would not reveal.
  if (platform::has_read_only_attribute(db)) return StartupFailureKind::kReadOnly;
  if (!data_folder_writable(data_dir)) return StartupFailureKind::kReadOnly;
  // Nothing found explains the failure. What remains for Corrupt is a present database that gave
  // an error other than busy, or a check text other than "ok".
  if (!look.present || (look.answered && look.check == "ok")) return StartupFailureKind::kUnknown;
  return StartupFailureKind::kCorrupt;
}

// Goes through the whole listing, since the newest copy may stand anywhere in it. Copies with an
// unreadable or unsuitable manifest are passed over without being counted.
std::optional<StartupCandidate> pre_update_copy(const fs::path& data_dir) {
  auto listed = list_backup_files(data_dir / std::string(kBackupsFolderName));
  if (!listed) {
    write_log(LogLevel::kWarn,
              fmt::format("start-up: the backups folder could not be listed: {}", listed.error().code));
    return std::nullopt;
  }
  std::optional<StartupCandidate> best;
  for (const auto& entry : listed->entries) {
    if (!is_pre_update_copy_name(entry.file_name)) continue;
    auto manifest = read_backup_manifest(entry.path);
    if (!manifest || !is_restorable_manifest(*manifest)) continue;
    // Compared as text, which is time order for UTC stamps of one format: "2025-02-01T…" is
    // greater than "2025-01-31T…". Of equal stamps the first listed stays.
    if (!best || manifest->created_at > best->created_at)
      best = StartupCandidate{fs::path(entry.path), manifest->created_at};
  }
  return best;
}

// Damaged means the content is wrong; unreadable means reading failed, and only that is counted
// for the user.
enum class Soundness { kSound, kDamaged, kUnreadable };

// An unexpected end means the file is shorter than its own structure says, so it is damage and not
// a reading problem.
Soundness of_io(const FsError& e) {
  return e.kind == platform::kind::kUnexpectedEof ? Soundness::kDamaged : Soundness::kUnreadable;
}
Soundness of_archive(const ArchiveError& e) { return e.is_io() ? of_io(*e.io) : Soundness::kDamaged; }

// Reads the database entry of the archive whole and compares it with its manifest record.
Soundness check_automatic_backup(const fs::path& path) {
  auto manifest = read_backup_manifest(path);
  if (!manifest) return manifest.error().damaged ? Soundness::kDamaged : Soundness::kUnreadable;
  // Points into manifest, which must outlive it. If several records carry the path, the last one
  // counts.
  const ManifestFile* record = nullptr;
  for (const auto& f : manifest->files)
    if (f.path == kDatabaseEntryName) record = &f;
  if (record == nullptr) return Soundness::kDamaged;
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return of_io(file.error());
  auto archive = ArchiveReader::open(std::move(*file));
  if (!archive) return of_archive(archive.error());
  auto entry = archive->find(kDatabaseEntryName);
  if (!entry) return of_archive(entry.error());
  auto reader = archive->open_entry(*entry);
  if (!reader) return of_archive(reader.error());
  Sha256 digest;
  std::string piece(kHashPiece, '\0');
  std::uint64_t count = 0;
  for (;;) {
    auto n = reader->read(piece.data(), piece.size());
    if (!n) return of_archive(n.error());
    if (*n == 0) break;
    count += *n;
    // Stops as soon as the entry outgrows its record: with 100 bytes recorded, the 101st ends the
    // reading. An entry that ends at 99 is caught by the comparison after the loop.
    if (count > record->bytes) return Soundness::kDamaged;
    digest.update(std::string_view(piece.data(), *n));
  }
  return count == record->bytes && digest.hex_digest() == record->sha256 ? Soundness::kSound : Soundness::kDamaged;
}

// The list is best first, so the first sound archive is the answer and those after it are not
// read. The count therefore grows only by unreadable archives that stand before it.
std::optional<StartupCandidate> sound_automatic_backup(const StartupBackups& list, std::uint64_t& unreadable) {
  for (const auto& candidate : list.candidates) {
    switch (check_automatic_backup(candidate.path)) {
      case Soundness::kSound:
        return candidate;
      case Soundness::kDamaged:
        write_log(LogLevel::kWarn, "start-up: an automatic backup is damaged and is not offered");
        break;
      case Soundness::kUnreadable:
        write_log(LogLevel::kWarn, "start-up: an automatic backup could not be read and is not offered");
        ++unreadable;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_pre_update_copy_name(std::string_view name) {
  if (!name.starts_with(kPreUpdatePrefix) || !name.ends_with(kPreUpdateSuffix)) return false;
  // Leaves at least one character between prefix and suffix, which the front() calls below rely
  // on.
  if (name.size() <= kPreUpdatePrefix.size() + kPreUpdateSuffix.size()) return false;
  std::string_view digits =
      name.substr(kPreUpdatePrefix.size(), name.size() - kPreUpdatePrefix.size() - kPreUpdateSuffix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone, two digits mean at least 10, so no conversion is needed and a long
  // number cannot overflow. "5" and "012" pass; "4" and "0004" do not.
  return digits.size() > 1 || digits.front() >= '5';
}

StartupDiagnosis diagnose_startup_failure(const fs::path& data_dir, const CoreError& error,
                                          const StartupBackupSource& automatic_backups) {
  StartupDiagnosis out;
  out.kind = kind_of_failure(data_dir, error);
  switch (out.kind) {
    case StartupFailureKind::kNewerVersion:
      out.candidate = pre_update_copy(data_dir);
      break;
    case StartupFailureKind::kCorrupt:
    case StartupFailureKind::kMissing:
    case StartupFailureKind::kUnknown: {
      // An empty function counts as a source without backups.
      StartupBackups list = automatic_backups ? automatic_backups(data_dir) : StartupBackups{};
      // Must come before the call below, which adds to it by reference: 2 from the listing and 1
      // unreadable archive give 3.
      out.unreadable_backups = list.unreadable;
      out.candidate = sound_automatic_backup(list, out.unreadable_backups);
      break;
    }
    // The other kinds offer nothing, and the backup source is not called for them.
    default:
      break;
  }
  write_log(LogLevel::kWarn, fmt::format("start-up diagnosis: {}, restore offered: {}",
                                         startup_failure_kind_name(out.kind), out.candidate ? "true" : "false"));
  return out;
}

}  // namespace quarn
