#include "scenarios.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../sqlite_open_fault.h"
#include "backend.h"
#include "backup/backup_create.h"
#include "backup/maintenance.h"
#include "backup/manifest_reader.h"
#include "backup/restore_extract.h"
#include "backup/restore_recovery.h"
#include "clock.h"
#include "dispatch.h"
#include "files.h"
#include "meta.h"
#include "open_data.h"
#include "startup/startup_placement.h"
#include "session.h"
#include "store.h"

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

// The failing step of a "restore-fail-" scenario, made to fail once with a code that
// is not retried: 10.1 moving the side files (kept by the connection, as another
// program holding the database leaves them), 10.2 copying the database, 10.3 moving
// the live media aside, 10.4 placing the database, 10.5 placing the media, 11
// reopening the store.
void inject_swap_fault(std::string_view step, const fs::path& data, platform::FaultScope& faults, Backend& backend) {
  using platform::FsOp;
  constexpr std::uint32_t kCode = platform::win::kWriteProtect;
  if (step == "10.1" || step == "log") {
    int persist = 1;
    sqlite3_file_control(backend.conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (step == "10.1") faults.fail_path(FsOp::kRename, data / "quarn.sqlite-wal", kCode, 1);
  } else if (step == "10.2") {
    faults.fail_code(FsOp::kCopy, kCode);
  } else if (step == "10.3") {
    faults.fail_path(FsOp::kRename, data / "media", kCode, 1);
  } else if (step == "10.4") {
    faults.fail_path(FsOp::kRename, data / "quarn.sqlite", kCode, 1);
  } else if (step == "10.5") {
    faults.fail_path(FsOp::kRename, data / "media", kCode, 1, 1);
  } else if (step == "held") {
    // The media placement fails, and so does the rollback's return of the database.
    faults.fail_path(FsOp::kRename, data / "media", kCode, 1, 1);
    faults.fail_path(FsOp::kRename, data / "quarn.sqlite", kCode, 1, 1);
  }
}

// backup_restore of the archive DATA + "-b.quarnbak" beside the data folder at
// 2025-03-07T08:00:00Z, on a store opened without the start's clean-ups (they would
// add file operations of their own) and a session holding the "backup" grant. With
// no failing step it must succeed; with one, the swap must fail and roll back.
// The Backend of the data folder, opened without the start's clean-ups (they would
// add file operations of their own), at the fixed moment 2025-03-07T08:00:00Z.
std::optional<Backend> open_backend(const fs::path& data) {
  using namespace std::chrono;
  auto clock = std::make_shared<FixedClock>(sys_days(year(2025) / March / 7) + hours(8));
  auto conn = open_store(data / kDatabaseFileName);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().message.c_str());
    return std::nullopt;
  }
  return Backend{
      .data_dir = data,
      .media_root = data,
      .conn = std::move(*conn),
      .clock = clock,
      .options = {},
      .session = Session(clock),
      .caches = {},
      .installation_id = "crash-runner-installation",
      .other_windows_logins = 0,
      .store_broken = false,
      .restore_recovery = std::nullopt,
      .data_lock = nullptr,
  };
}

bool run_restore(const fs::path& data, platform::FaultScope& faults, std::string_view failing_step) {
  std::optional<Backend> opened = open_backend(data);
  if (!opened) return false;
  Backend& backend = *opened;
  unlock_session(backend.session);
  backend.session.granted_sections.insert("backup");
  inject_swap_fault(failing_step, data, faults, backend);
  // The safety backup's snapshot is the first open of the database; the reopen the second.
  std::optional<testing::SqliteOpenFault> reopen_fault;
  if (failing_step == "11") reopen_fault.emplace(data / kDatabaseFileName, 1);
  SharedBackend shared(std::move(backend));
  auto answer = dispatch_command(shared, "backup_restore", {{"path", data.string() + "-b.quarnbak"}});
  if (!answer) std::fprintf(stderr, "%s %s\n", answer.error().code.c_str(), answer.error().message.c_str());
  if (failing_step.empty() || failing_step == "log") return answer.has_value();
  if (failing_step == "held") return !answer && answer.error().code == code::kRestoreRollbackFailed;
  return !answer && answer.error().code == code::kStorageError;
}

// The maintenance thread's daily backup into "backups", due at the Backend's moment,
// and the rotation of the automatic backups found there.
bool run_auto_backup(const fs::path& data) {
  std::optional<Backend> opened = open_backend(data);
  if (!opened) return false;
  SharedBackend shared(std::move(*opened));
  run_daily_backup(shared);
  SharedBackend::Guard backend = shared.lock();
  auto ok = meta_get(backend->conn, "backup.auto_ok");
  return ok && ok->has_value();
}

// A start of the program as far as the data goes: the opening of the data, which
// settles an interrupted restore first and stops when it could not be settled.
bool run_start(const fs::path& data) {
  auto backend = open_data(data, BackendOptions{}, std::make_shared<SystemClock>());
  if (!backend) std::fprintf(stderr, "%s\n", backend.error().message.c_str());
  return backend.has_value();
}

}  // namespace

CrashScenario crash_scenario(std::string_view name) {
  if (name == "atomic-write") {
    // "note.txt" replaced with "new text" through its ".part" file.
    return [](const fs::path& data, platform::FaultScope&) {
      auto written = write_file_atomically(data / "note.txt", "new text");
      if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return written.has_value();
    };
  }
  if (name == "startup-restore") return [](const fs::path& data, platform::FaultScope&) { return run_startup_placement(data); };
  if (name == "backup-manual") return [](const fs::path& data, platform::FaultScope&) { return run_backup(data, false); };
  if (name == "backup-store") return [](const fs::path& data, platform::FaultScope&) { return run_backup(data, true); };
  if (name == "restore") return [](const fs::path& data, platform::FaultScope& f) { return run_restore(data, f, ""); };
  // The restore over a live database whose log SQLite keeps, so that the swap moves it aside.
  if (name == "restore-log") return [](const fs::path& data, platform::FaultScope& f) { return run_restore(data, f, "log"); };
  // "restore-fail-10.1" to "restore-fail-10.5" and "restore-fail-11": the swap step
  // fails and the rollback runs, so killing it at each later operation kills the rollback.
  for (std::string_view step : {"10.1", "10.2", "10.3", "10.4", "10.5", "11", "held"}) {
    if (name == "restore-fail-" + std::string(step)) {
      return [step](const fs::path& data, platform::FaultScope& f) { return run_restore(data, f, step); };
    }
  }
  if (name == "auto-backup") return [](const fs::path& data, platform::FaultScope&) { return run_auto_backup(data); };
  if (name == "recover") {
    // The recovery at start alone, whatever it finds.
    return [](const fs::path& data, platform::FaultScope&) {
      (void)recover_interrupted_restore(data);
      return true;
    };
  }
  if (name == "start") return [](const fs::path& data, platform::FaultScope&) { return run_start(data); };
  return {};
}

}  // namespace quarn
