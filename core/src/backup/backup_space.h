// The checks a backup makes before it writes anything: room on the target volume and
// on the data folder's volume, the size a FAT volume cannot hold, and the clearing
// of temporary archives an interrupted backup left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error.h"

namespace quarn {

inline constexpr std::uint64_t kSameVolumeMargin = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kDataFolderMargin = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kOtherVolumeMargin = 1'048'576;   // plus Y / 50
// 63 × 2^26 bytes: an archive needing this much or more does not fit on FAT.
inline constexpr std::uint64_t kFatLimit = 4'227'858'432;

inline constexpr std::string_view kDiskSpaceLowMessage =
    "لا توجد مساحة كافية على القرص لهذه العملية. حرر مساحة أو اختر قرصاً آخر ثم أعد المحاولة.";

// a + b, or the largest value when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The target passes when its free space is unknown or covers Y plus the margin (Y / 50
// + 1 MiB on another volume, 256 MiB on the same one or when a root is unknown); the
// data folder passes when its free space is unknown or covers D + 256 MiB. Else logs
// WARN "backup skipped: not enough free space (needs about {Y} bytes)" and answers
// DISK_SPACE_LOW.
Status check_backup_space(const std::filesystem::path& data_folder, const std::filesystem::path& archive_folder,
                          std::uint64_t d, std::uint64_t y);

// Refuses Y ≥ kFatLimit on a FAT volume: WARN "backup refused: about {Y} bytes for a
// FAT file system" and fat32_limit_error(Y). An unknown file system passes.
Status check_fat32_limit(const std::filesystem::path& archive_folder, std::uint64_t y);

// The volume of the nearest existing of `path` and its ancestors, as lower-case
// text that is the same for every path of one volume; none when unknown.
std::optional<std::string> volume_root_of(const std::filesystem::path& path);

// The file-system name of that volume with a–z in upper case; none when unknown.
std::optional<std::string> volume_file_system_name(const std::filesystem::path& path);

// True for "FAT", "FAT12", "FAT16", "FAT32" and "MSDOS" (after upper-casing); false
// for none and every other name (exFAT and NTFS included).
bool is_fat_file_system(const std::optional<std::string>& name);

// BACKUP_FAT32_LIMIT with Y in GiB to one decimal ("3.9" for kFatLimit).
CoreError fat32_limit_error(std::uint64_t y);

// Removes the files of `folder` whose names end in ".quarnbak.part" (at least 14
// bytes) and that were last written at least an hour ago; folders, links, newer
// files and files of a future time stay. Never fails, logs nothing.
void clean_partial_backups(const std::filesystem::path& folder);

// True when `path` (following links) was last written at least 3600 s before now
// (not in the future); false when its time cannot be read.
bool older_than_one_hour(const std::filesystem::path& path);

}  // namespace quarn
