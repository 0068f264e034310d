/*
 * Deletes automatic backups that are no longer worth keeping. rotate_auto_backups lists the
 * folder, has read_candidates turn the listing and the manifests into candidates, lets
 * choose_kept_auto_backups pick the survivors and removes the rest by path. The choice touches no
 * file, so the rule can be followed from its arguments alone. Deleting starts only once the whole
 * candidate list is known, because one unread archive could be the newest sound one.
 */
#include "backup/auto_rotation.h"

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "backup/backups_upkeep.h"
#include "backup/manifest_reader.h"
#include "dates.h"
#include "files.h"
#include "logging.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Comparing text gives time order only while the moments share one form, which is why
// manifest_moment rewrites a manifest's time with rfc3339_seconds. Equal moments keep their
// listing order.
void sort_newest_first(std::vector<RotationCandidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const RotationCandidate& a, const RotationCandidate& b) { return a.modified > b.modified; });
}

bool holds_path(const std::vector<RotationCandidate>& list, std::string_view path) {
  return std::any_of(list.begin(), list.end(), [&](const RotationCandidate& c) { return c.path == path; });
}

// The manifest's own time as a stored-moment text, when it has one that parses.
std::optional<std::string> manifest_moment(const Manifest& manifest) {
  // trusted_at wins over created_at when the manifest has both; if the chosen text does not parse,
  // the other is not tried and the file's last write stands.
  const std::string& text = manifest.trusted_at ? *manifest.trusted_at : manifest.created_at;
  auto moment = parse_rfc3339(text);
  if (!moment) return std::nullopt;
  return rfc3339_seconds(*moment);
}

// The candidates of the listed automatic backups, or the reason the rotation is
// blocked: the file name of the first one that could not be opened or read.
std::variant<std::vector<RotationCandidate>, std::string> read_candidates(const BackupFileList& listing) {
  std::vector<RotationCandidate> out;
  for (const BackupFileEntry& entry : listing.entries) {
    if (!is_auto_backup_name(entry.file_name)) continue;
    RotationCandidate candidate{entry.file_name, entry.path, entry.bytes, entry.modified, false};
    auto manifest = read_backup_manifest(fs::path(entry.path));
    if (manifest) {
      // A damaged manifest leaves sound false and the candidate in the list, so such an archive
      // still takes up one of the seven places and can be deleted. Only an archive that could not
      // be read at all ends the rotation.
      candidate.sound = manifest->format == kBackupFormat && manifest->missing_media.empty();
      if (auto moment = manifest_moment(*manifest)) candidate.modified = std::move(*moment);
    } else if (!manifest.error().damaged) {
      return entry.file_name;
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace

bool is_auto_backup_name(std::string_view file_name) { return file_name.starts_with(kAutoBackupPrefix); }

std::vector<RotationCandidate> choose_kept_auto_backups(std::vector<RotationCandidate> candidates,
                                                        std::string_view written) {
  sort_newest_first(candidates);
  const auto newest_sound =
      std::find_if(candidates.begin(), candidates.end(), [](const RotationCandidate& c) { return c.sound; });
  const std::optional<std::string> sound_path =
      newest_sound == candidates.end() ? std::nullopt : std::optional<std::string>(newest_sound->path);

  // The written archive goes in first, so it has its place even if its moment sorts behind seven
  // others, as after the clock was set back.
  std::vector<RotationCandidate> kept;
  for (const RotationCandidate& c : candidates)
    if (c.path == written) kept.push_back(c);
  for (const RotationCandidate& c : candidates)
    if (c.path != written && kept.size() < kKeptAutoBackups) kept.push_back(c);
  // This can bring the list to eight: seven newer unsound archives and the older sound one.
  if (sound_path && !holds_path(kept, *sound_path)) {
    for (const RotationCandidate& c : candidates)
      if (c.path == *sound_path) kept.push_back(c);
  }
  sort_newest_first(kept);

  std::uint64_t total = 0;
  for (const RotationCandidate& c : kept) total += c.bytes;
  // From the oldest towards the newest, never past the two protected ones.
  for (std::size_t i = kept.size(); i-- > 0 && total > kAutoBackupSizeBudget;) {
    if (kept[i].path == written || (sound_path && kept[i].path == *sound_path)) continue;
    total -= kept[i].bytes;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return kept;
}

void rotate_auto_backups(const fs::path& backups_folder, const fs::path& written) {
  std::optional<std::string> blocked;
  std::vector<RotationCandidate> candidates;
  auto listing = list_backup_files(backups_folder);
  if (!listing) {
    blocked = fmt::format("the folder ({})", listing.error().code);
  } else if (listing->unreadable_entries > 0) {
    blocked = fmt::format("{} entries", listing->unreadable_entries);
  } else {
    auto read = read_candidates(*listing);
    if (auto* reason = std::get_if<std::string>(&read)) {
      blocked = std::move(*reason);
    } else {
      candidates = std::get<std::vector<RotationCandidate>>(std::move(read));
    }
  }
  if (blocked) {
    write_log(LogLevel::kWarn, fmt::format("automatic backups not rotated: {} could not be read", *blocked));
    return;
  }
  // Paths are compared as text, so the written path must be spelled as the listing spells it to be
  // recognised as protected.
  const std::string written_path = path_text(written);
  const std::vector<RotationCandidate> kept = choose_kept_auto_backups(candidates, written_path);
  for (const RotationCandidate& c : candidates) {
    // A file that cannot be removed now is looked at again by the next rotation.
    if (!holds_path(kept, c.path)) (void)remove_file_retrying(fs::path(c.path));
  }
  // Both clean-ups run after the deletions, and a blocked rotation returns before reaching them.
  prune_pre_restore_backups(backups_folder);
  clean_media_store(backups_folder);
}

}  // namespace quarn
