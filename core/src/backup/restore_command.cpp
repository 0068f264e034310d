#include "backup/restore_command.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "backup/backup_lock.h"
#include "backup/restore_extract.h"
#include "backup/restore_swap.h"
#include "dispatch.h"
#include "payload.h"
#include "session.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Runs finish_restore once for a swapped restore, at the latest when it goes out of
// scope, so that a command cut short after the swap still settles it.
class FinishOnce {
 public:
  FinishOnce() = default;
  FinishOnce(const FinishOnce&) = delete;
  FinishOnce& operator=(const FinishOnce&) = delete;
  ~FinishOnce() { run(); }
  void hold(RestoreFinish finish) { finish_ = std::move(finish); }
  void run() {
    if (auto finish = std::exchange(finish_, std::nullopt)) finish_restore(*finish);
  }

 private:
  std::optional<RestoreFinish> finish_;
};

void drop_backup_grant(Session& session) { session.granted_sections.erase(std::string("backup")); }

}  // namespace

Result<nlohmann::json> handle_backup_restore(SharedBackend& shared, const nlohmann::json& payload) {
  // Lock order: the backup lock, then the Backend lock in turns.
  BackupLockGuard backup_lock = lock_backup_operations();
  fs::path data;
  std::string path;
  {
    SharedBackend::Guard backend = shared.lock();
    if (backend->store_broken) return fail(code::kStorageError, kStoreBrokenMessage);
    if (auto gate = require_access(backend->session, "backup", false); !gate) return fail(gate.error());
    auto read = read_payload_string(payload, "path");
    if (!read) return fail(read.error());
    path = std::move(*read);
    data = backend->data_dir;
  }
  auto plan = verify_and_extract_backup(data, fs::path(path));
  if (!plan) {
    drop_backup_grant(shared.lock()->session);
    return fail(plan.error());
  }

  // Declared after the backup lock, so the finish runs while it is still held.
  FinishOnce finish;
  BackupResult result;
  Status refused;
  {
    SharedBackend::Guard backend = shared.lock();
    // The session may have changed while the archive was verified.
    refused = require_access(backend->session, "backup", false);
    if (refused) {
      // One grant serves one restore, whatever its outcome.
      drop_backup_grant(backend->session);
      auto swapped = swap_in_restored_data(*backend, std::move(*plan));
      if (!swapped) return fail(swapped.error());
      finish.hold(std::move(swapped->finish));
      lock_session(backend->session);
      result = std::move(swapped->result);
    }
  }
  if (!refused) {
    // The work folder is removed without the Backend lock.
    drop_restore_plan(std::move(*plan));
    return fail(refused.error());
  }
  finish.run();
  return backup_result_to_value(result);
}

}  // namespace quarn
