/*
 * Finds the automatic backups a start-up could restore from and puts them in order of preference.
 * find_startup_backups lists the backups folder, reads each manifest, drops what
 * is_restorable_manifest refuses and sorts the rest with compare_startup_candidates. The time is
 * passed in, so one sort judges all candidates against the same clock. Entries that could not be
 * read are counted in the result beside the candidates.
 */
#include "startup/startup_backups.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "backup/backup_listing.h"
#include "backup/manifest_reader.h"
#include "dates.h"
#include "logging.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Creation more than a day ahead of the clock: such a stamp cannot be trusted to
// name the newest backup.
constexpr std::chrono::seconds kFutureSlack{86'400};

// A stamp that cannot be parsed does not count as future. One 25 hours ahead does; one exactly 24
// hours ahead does not.
bool from_the_future(system_clock::time_point now, const std::string& created_at) {
  const auto created = parse_rfc3339(created_at);
  return created && *created - now > kFutureSlack;
}

}  // namespace

bool is_restorable_manifest(const Manifest& manifest) {
  return manifest.format == kBackupFormat && (manifest.version == 1 || manifest.version == 2) &&
         manifest.schema_version <= 5 &&
         std::ranges::any_of(manifest.files, [](const ManifestFile& f) { return f.path == kDatabaseEntryName; });
}

std::weak_ordering compare_startup_candidates(system_clock::time_point now, const RankedCandidate& a,
                                              const RankedCandidate& b) {
  // less means preferred, so it sorts to the front. The future test looks at created_at even where
  // stamp holds another time, and such candidates go last but stay in the list.
  const bool a_future = from_the_future(now, a.candidate.created_at);
  const bool b_future = from_the_future(now, b.candidate.created_at);
  if (a_future != b_future) return a_future ? std::weak_ordering::greater : std::weak_ordering::less;
  const auto a_stamp = parse_rfc3339(a.stamp);
  const auto b_stamp = parse_rfc3339(b.stamp);
  if (a_stamp.has_value() != b_stamp.has_value())
    return a_stamp ? std::weak_ordering::less : std::weak_ordering::greater;
  // The later time comes first. Equal times, or two stamps that both fail to parse, fall through
  // to the text of created_at.
  if (a_stamp && *a_stamp != *b_stamp) return *a_stamp > *b_stamp ? std::weak_ordering::less : std::weak_ordering::greater;
  // Byte order; std::string compares its chars as unsigned.
  const int bytes = a.candidate.created_at.compare(b.candidate.created_at);
  if (bytes != 0) return bytes > 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

StartupBackups find_startup_backups(const fs::path& data_dir, system_clock::time_point now) {
  StartupBackups out;
  auto listing = list_backup_files(data_dir / kBackupsFolderName);
  if (!listing) {
    write_log(LogLevel::kWarn, fmt::format("start-up: the backups folder could not be listed: {}", listing.error().code));
    // Marks the failure in the result, which would otherwise look like an empty folder.
    out.unreadable = 1;
    return out;
  }
  out.unreadable = listing->unreadable_entries;
  std::vector<RankedCandidate> ranked;
  for (const BackupFileEntry& entry : listing->entries) {
    if (!entry.file_name.starts_with(kAutoBackupPrefix)) continue;
    auto manifest = read_backup_manifest(entry.path);
    if (!manifest) {
      // A damaged backup is passed over without a log line and is not counted as unreadable.
      if (manifest.error().damaged) continue;
      write_log(LogLevel::kWarn, fmt::format("start-up: backup {} could not be read", entry.file_name));
      ++out.unreadable;
      continue;
    }
    if (!is_restorable_manifest(*manifest)) continue;
    // Copied before the next line moves created_at out of the manifest.
    std::string stamp = manifest->trusted_at.value_or(manifest->created_at);
    ranked.push_back({StartupCandidate{entry.path, std::move(manifest->created_at)}, std::move(stamp)});
  }
  // Stable, so equivalent candidates keep the order of the listing.
  std::ranges::stable_sort(ranked, [now](const RankedCandidate& a, const RankedCandidate& b) {
    return compare_startup_candidates(now, a, b) < 0;
  });
  for (RankedCandidate& r : ranked) out.candidates.push_back(std::move(r.candidate));
  return out;
}

}  // namespace quarn
