/*
 * Decides from sizes and volume facts whether a backup may start, and clears out old temporary
 * archives. Unknown free space or an unknown file system does not block a backup. Volume lookups
 * start at the nearest existing ancestor, so a folder not yet created can still be judged. The
 * checks reserve nothing, so a later write can still run out of room.
 */
#include "backup/backup_space.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "files.h"
#include "logging.h"
#include "platform/fs.h"
#include "text.h"

namespace quarn {
namespace {

constexpr std::string_view kPartialSuffix = ".quarnbak.part";

// The nearest of `path` and its ancestors that exists (following links), if any.
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path) {
  // With only "/mnt/usb" present, "/mnt/usb/new/sub" climbs two steps. A root is its own parent,
  // which stops an absolute path; a relative one runs out and becomes empty.
  for (std::filesystem::path p = path; !p.empty();) {
    if (platform::followed_path_info(p)) return p;
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  return std::nullopt;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Tests by subtraction, which cannot wrap. A wrapped sum would turn a huge need into a small one
// that passes.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Status check_backup_space(const std::filesystem::path& data_folder, const std::filesystem::path& archive_folder,
                          std::uint64_t d, std::uint64_t y) {
  const std::optional<std::string> a = volume_root_of(data_folder);
  const std::optional<std::string> b = volume_root_of(archive_folder);
  const bool other_volume = a && b && *a != *b;
  // For y = 1,000,000,000 another volume needs 1,000,000,000 + 20,000,000 + 1,048,576 =
  // 1,021,048,576 bytes, and the same volume 1,268,435,456.
  const std::uint64_t target_needs = other_volume ? saturating_add(saturating_add(y, y / 50), kOtherVolumeMargin)
                                                  : saturating_add(y, kSameVolumeMargin);
  const std::optional<std::uint64_t> f = platform::free_disk_space(archive_folder);
  const std::optional<std::uint64_t> g = platform::free_disk_space(data_folder);
  const bool target_ok = !f || *f >= target_needs;
  const bool data_ok = !g || *g >= saturating_add(d, kDataFolderMargin);
  if (target_ok && data_ok) return {};
  write_log(LogLevel::kWarn, fmt::format("backup skipped: not enough free space (needs about {} bytes)", y));
  return fail(code::kDiskSpaceLow, kDiskSpaceLowMessage);
}

Status check_fat32_limit(const std::filesystem::path& archive_folder, std::uint64_t y) {
  // Size is tested first, so the volume is queried only for large archives. The limit itself is
  // refused; it lies 64 MiB below 4 GiB.
  if (y < kFatLimit || !is_fat_file_system(volume_file_system_name(archive_folder))) return {};
  write_log(LogLevel::kWarn, fmt::format("backup refused: about {} bytes for a FAT file system", y));
  return fail(fat32_limit_error(y));
}

std::optional<std::string> volume_root_of(const std::filesystem::path& path) {
  auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  auto id = platform::volume_id(*existing);
  if (!id) return std::nullopt;
  // Callers compare these texts for equality, so both sides need the same case folding.
  return full_lower_case_text(*id);
}

std::optional<std::string> volume_file_system_name(const std::filesystem::path& path) {
  auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  auto name = platform::volume_file_system(*existing);
  if (!name) return std::nullopt;
  return ascii_upper(*name);
}

bool is_fat_file_system(const std::optional<std::string>& name) {
  if (!name) return false;
  // Upper-cased again so that names from elsewhere work too. Whole names are compared, so "EXFAT"
  // does not match "FAT".
  const std::string upper = ascii_upper(*name);
  return upper == "FAT" || upper == "FAT12" || upper == "FAT16" || upper == "FAT32" || upper == "MSDOS";
}

CoreError fat32_limit_error(std::uint64_t y) {
  // Binary units: 5,000,000,000 bytes show as 4.7.
  const double gib = static_cast<double>(y) / 1'073'741'824.0;
  return core_error_with_text(
      code::kBackupFat32Limit,
      fmt::format("ذاكرة USB المختارة بنظام FAT32، وهذا النظام لا يقبل ملفاً أكبر من 4 غيغابايت، وحجم النسخة "
                  "الاحتياطية نحو {:.1f} غيغابايت. استخدم ذاكرة بنظام exFAT أو NTFS، أو احفظ النسخة على قرص "
                  "الحاسوب. لم يتغير شيء في بياناتك.",
                  gib));
}

void clean_partial_backups(const std::filesystem::path& folder) {
  auto listing = platform::list_folder(folder);
  if (!listing) return;
  for (const platform::FolderEntry& entry : *listing) {
    const std::string name = path_text(entry.name);
    if (name.size() < kPartialSuffix.size() || !name.ends_with(kPartialSuffix)) continue;
    // Links are never followed into removing what they name; folders are no archives.
    if (entry.kind != platform::PathKind::kFile) continue;
    const std::filesystem::path path = folder / entry.name;
    // The age test spares an archive that may still be being written. A failed removal is ignored,
    // and the file can be tried again on a later call.
    if (older_than_one_hour(path)) (void)remove_file_retrying(path);
  }
}

bool older_than_one_hour(const std::filesystem::path& path) {
  auto info = platform::followed_path_info(path);
  if (!info) return false;
  const auto now = std::chrono::system_clock::now();
  // Exactly 3600 s counts as old, 3599 s does not. A clock set back can make a file look future,
  // and it is then kept.
  return now >= info->modified && now - info->modified >= std::chrono::seconds(3600);
}

}  // namespace quarn
