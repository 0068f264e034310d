#include "scenarios.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "backup/backup_create.h"
#include "backup/manifest_reader.h"
#include "backup/restore_extract.h"
#include "files.h"
#include "startup/startup_placement.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A backup at 2025-03-06T21:30:00Z: self-contained into the existing folder DATA +
// "-usb" beside the data folder, or in media-store mode as "backups/auto-test.quarnbak".
bool run_backup(const fs::path& data, bool media_store) {
  using namespace std::chrono;
  const system_clock::time_point moment = sys_days(year(2025) / March / 6) + hours(21) + minutes(30);
  const fs::path target = media_store ? data / "backups" / "auto-test.quarnbak" : fs::path(data.string() + "-usb");
  auto job = take_snapshot(data, moment, target, media_store);
  if (!job) {
    std::fprintf(stderr, "%s\n", job.error().message.c_str());
    return false;
  }
  auto written = write_backup_archive(std::move(*job));
  if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
  return written.has_value();
}

// The start-up placement of "backups/auto-test.quarnbak", already verified and
// extracted into the data folder's one "restore-work-" folder, over the data there.
bool run_startup_placement(const fs::path& data) {
  const fs::path archive = data / "backups" / "auto-test.quarnbak";
  auto manifest = read_backup_manifest(archive);
  if (!manifest) {
    std::fprintf(stderr, "the archive's manifest could not be read\n");
    return false;
  }
  std::optional<fs::path> work;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with(kRestoreWorkPrefix)) work = e.path();
  if (!work) {
    std::fprintf(stderr, "no work folder\n");
    return false;
  }
  const StartupCandidate candidate{archive, manifest->created_at};
  auto placed = restore_at_startup(data, RestorePlan(std::move(*manifest), archive, *work), candidate, SystemClock());
  if (!placed) std::fprintf(stderr, "%s\n", placed.error().message.c_str());
  return placed.has_value();
}

}  // namespace

CrashScenario crash_scenario(std::string_view name) {
  if (name == "atomic-write") {
    // "note.txt" replaced with "new text" through its ".part" file.
    return [](const fs::path& data) {
      auto written = write_file_atomically(data / "note.txt", "new text");
      if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return written.has_value();
    };
  }
  if (name == "backup-manual") return [](const fs::path& data) { return run_backup(data, false); };
  if (name == "backup-store") return [](const fs::path& data) { return run_backup(data, true); };
  if (name == "startup-restore") return run_startup_placement;
  return {};
}

}  // namespace quarn
