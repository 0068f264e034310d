#include "scenarios.h"

#include <chrono>
#include <cstdio>

#include "backend.h"
#include "backup/backup_create.h"
#include "backup/restore_recovery.h"
#include "clock.h"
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

// A start of the program as far as the data goes: the restore recovery, then the
// opening of the store. A settle that failed stops the start, as the opening does.
bool run_start(const fs::path& data) {
  const RecoveryResult recovery = recover_interrupted_restore(data);
  if (recovery.settle_failed) {
    std::fprintf(stderr, "the interrupted restore could not be settled\n");
    return false;
  }
  auto backend = open_backend(data, BackendOptions{}, std::make_shared<SystemClock>());
  if (!backend) std::fprintf(stderr, "%s\n", backend.error().message.c_str());
  return backend.has_value();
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
  if (name == "recover") {
    // The recovery at start alone, whatever it finds.
    return [](const fs::path& data) {
      (void)recover_interrupted_restore(data);
      return true;
    };
  }
  if (name == "start") return run_start;
  return {};
}

}  // namespace quarn
