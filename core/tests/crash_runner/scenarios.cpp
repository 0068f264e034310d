#include "scenarios.h"

#include <chrono>
#include <cstdio>

#include "backup/backup_create.h"
#include "files.h"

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
  return {};
}

}  // namespace quarn
