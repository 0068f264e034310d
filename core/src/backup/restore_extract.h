// The first stage of every restore: a backup archive checked from the cheap to the
// costly (its manifest and file list, the room on the disk, every file's size and
// SHA-256, then the database itself) and extracted into a fresh work folder inside
// the data folder, or refused with one error. The live database is never opened;
// the live media folder and the backups media store are only read; the work folder
// is the one thing written, and a refusal removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "backup/archive_reader.h"
#include "backup/manifest.h"
#include "error.h"
#include "platform/fs.h"

namespace quarn {

inline constexpr std::string_view kRestoreWorkPrefix = "restore-work-";
// The most bytes the files of one backup may add up to (1 TiB).
inline constexpr std::uint64_t kRestoreMaxBytes = std::uint64_t{1} << 40;
// Room kept free on the work folder's volume beyond the backup's files (256 MiB).
inline constexpr std::uint64_t kRestoreSpaceMargin = 268'435'456;
// Entries of at least this size may expand at most kRestoreMaxRatio times.
inline constexpr std::uint64_t kRestoreRatioFloor = 1'048'576;
inline constexpr std::uint64_t kRestoreMaxRatio = 200;
inline constexpr std::string_view kStoredPhotoUnreadableMessage =
    "تعذرت قراءة صورة من الصور المحفوظة على هذا الجهاز، فلم يكتمل الاسترجاع ولم يتغير أي شيء في بياناتك. أعد المحاولة "
    "بعد لحظات، وإذا تكرر ذلك فراجع الدعم.";

// A verified extraction, owned by the caller. While it holds `work_dir`, dropping the
// plan removes that folder with everything in it (the outcome ignored); a consumer
// that moves the folder's contents into place takes it first with take_work_dir.
struct RestorePlan {
  // The archive's manifest, with the ids of external media found nowhere appended
  // to "missingMedia" after the archive's own.
  Manifest manifest;
  std::filesystem::path backup_path;
  // data folder / "restore-work-" + a fresh UUID, holding "quarn.sqlite" (flushed)
  // and "media" with one file per media id.
  std::optional<std::filesystem::path> work_dir;

  RestorePlan(Manifest manifest, std::filesystem::path backup_path, std::filesystem::path work_dir);
  ~RestorePlan();
  RestorePlan(RestorePlan&& other) noexcept;
  RestorePlan& operator=(RestorePlan&& other) noexcept;
  RestorePlan(const RestorePlan&) = delete;
  RestorePlan& operator=(const RestorePlan&) = delete;

  // Hands the work folder over; the plan then removes nothing. None when taken before.
  std::optional<std::filesystem::path> take_work_dir();
};

// Verifies the archive at `archive` and extracts it into a new work folder of
// `data_folder`. Takes no lock and opens no connection to the live database; the
// archive is opened once and its entries are found by name, and nothing is
// decompressed before the size, ratio and free-space checks. The database's
// integrity check runs on a thread of its own beside the media's extraction
// (ExtractedDatabaseCheck); its answer is taken last. The archive is opened first
// (open_archive_file): anything but a regular file there, or a failed open, logs
// WARN "restore refused: {code}" and answers BACKUP_CORRUPT or map_io_error's error
// before a work folder is made. A failure to make the
// work folder answers map_io_error's error with nothing removed or logged; every
// later refusal removes the work folder, logs WARN "restore refused: {code}" and
// answers BACKUP_CORRUPT, VERSION_UNSUPPORTED, DISK_SPACE_LOW, a STORAGE_ERROR of
// map_file_error or stored_photo_read_error, map_io_error's error or
// verify_extracted_database's.
Result<RestorePlan> verify_and_extract_backup(const std::filesystem::path& data_folder,
                                              const std::filesystem::path& archive);

// Streams `entry` into `target` (created, or emptied when it exists; never
// flushed) piece by piece, hashed on a second thread (Sha256Pipeline); a Stored
// entry is copied inside the system where it can be and hashed as read back from
// `target`. True when exactly `record.bytes` bytes came and their lower-case digest
// equals `record.sha256`; false as soon as more came (with at most one byte more
// written), or at the end otherwise. A failed read answers
// map_file_error's error (a data failure of the reader BACKUP_CORRUPT), a failed
// create, write or close map_io_error's. The target is closed on every path and
// stays partly written on false or a failure.
Result<bool> extract_entry_verified(ArchiveEntryReader& entry, const std::filesystem::path& target,
                                    const ManifestFile& record);

// The user's error for an I/O failure met while reading an archive, by its
// Windows-equivalent code: a drive or share gone (21, 53, 55, 59, 64, 1167), write
// protection (19), access denied (5), a refused name (123, 206), antivirus (225,
// 226) or an online-only cloud file (362, 377, 388, 389, 391, 393, 395, 398) logs WARN
// "backup could not be read: os Some({code})" and answers STORAGE_ERROR with its
// text; no code or another one answers BACKUP_CORRUPT with no line.
CoreError map_file_error(const FsError& error);

// The user's error for a media file of the store or the live media folder that
// failed to open or read: logs WARN "restore: a stored photo could not be read:
// {kind} (os Some({code}))" ("(os None)" without a code) and answers STORAGE_ERROR
// kStoredPhotoUnreadableMessage.
CoreError stored_photo_read_error(const FsError& error);

}  // namespace quarn
