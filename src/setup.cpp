#include "setup.h"

#include <chrono>

#include <fmt/format.h>

#include "app.h"
#include "app_config.h"
#include "app_state.h"
#include "bridge.h"
#include "build_facts.h"
#include "data_lock.h"
#include "data_move.h"
#include "data_move_report.h"
#include "list_preparation.h"
#include "logging.h"
#include "login_marker.h"
#include "maintenance_start.h"
#include "open_data.h"
#include "platform/platform.h"
#include "shell_platform.h"
#include "startup/startup_backups.h"
#include "startup/startup_restore.h"
#include "startup_dialog.h"
#include "startup_ui.h"
#include "video_server.h"
#include "window_sizing.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

#ifdef NDEBUG
constexpr std::string_view kProfile = "release";
#else
constexpr std::string_view kProfile = "debug";
#endif

// The core's side of the open loop. The core opens the data (on a first start that
// includes hashing the new office code, a good part of a second) on a thread of its
// own while the main loop goes on, so the pages load meanwhile; their calls wait for
// the shared state all the same. `held` is the data folder's lock once taken: kept
// across the loop's tries, so that a restore chosen in the dialog runs under it too.
StartupSteps startup_steps(const fs::path& data_dir, std::shared_ptr<const DataLock> held) {
  StartupSteps steps;
  steps.open = [data_dir, held]() mutable -> Result<Backend> {
    if (!held) {
      auto taken = lock_data_folder(data_dir);
      if (!taken) return fail(taken.error());
      held = std::move(*taken);
    }
    std::optional<Result<Backend>> opened;
    shell_platform::run_beside_main_loop(
        "quarn-open", [&] { opened.emplace(open_data(held, BackendOptions{}, std::make_shared<SystemClock>())); });
    return std::move(*opened);
  };
  steps.automatic_backups = [](const fs::path& dir) { return find_startup_backups(dir, std::chrono::system_clock::now()); };
  steps.restore = [data_dir](StartupFailureKind kind, StartupChoice choice, const StartupCandidate& offered,
                             std::uint32_t& wrong_codes, StartupPrompts& prompts) {
    run_startup_restore(data_dir, kind, choice, offered, wrong_codes, prompts);
  };
  steps.support_line = support_contact_line();
  return steps;
}

}  // namespace

std::optional<DataFolders> app_data_folders() {
  const char* data = g_get_user_data_dir();
  const char* config = g_get_user_config_dir();
  if (data == nullptr || *data == '\0' || config == nullptr || *config == '\0') return std::nullopt;
  return DataFolders{fs::path(data) / std::string(kAppId), fs::path(config) / std::string(kAppId)};
}

std::string start_line() { return fmt::format("{} {} starting ({} {}, {})", kProductName, kVersion, kBuildOs, kBuildArch, kProfile); }

bool start_log_file(const fs::path& data_dir) {
  if (auto installed = install_log_file(data_dir / std::string(kLogFolderName)); !installed) {
    platform::write_stderr(fmt::format("[quarn] log file unavailable: {}\n", installed.error().kind));
    return false;
  }
  return true;
}

void setup_app(GtkWindow* window, bool after_update) {
  size_main_window(window);

  const std::optional<DataFolders> folders = app_data_folders();
  if (!folders) fatal_startup_error(kDataFoldersUnknownText);
  // Local's lock comes before the move writes there and before the log file opens:
  // a folder another process holds is left as it is.
  DataFolderSteps hold{.take = [&] { return move_data_under_lock(folders->roaming, folders->local); },
                       .after_update = after_update,
                       .support_line = support_contact_line()};
  std::optional<LockedDataMove> held = hold_data_folder(folders->local, hold, startup_ui());
  if (!held) shell_platform::exit_process(1);
  const DataMoveOutcome& moved = held->moved;
  const fs::path data_dir = moved.data_dir;
  start_log_file(data_dir);
  if (!report_data_move(moved, startup_ui())) fatal_startup_error(kMoveDatabaseApartText);
  write_log(LogLevel::kInfo, start_line());

  // Data kept in Roaming opens under that folder's lock (taken at the opening when
  // Roaming had none before).
  std::shared_ptr<const DataLock> lock = data_dir == folders->local ? held->local_lock : held->roaming_lock;
  StartupCounters counters;
  std::optional<Backend> backend =
      open_data_at_start(data_dir, startup_steps(data_dir, std::move(lock)), startup_ui(), counters);
  if (!backend) shell_platform::exit_process(1);
  backend->other_windows_logins = note_windows_login(data_dir);
  auto state = std::make_shared<AppState>(std::move(*backend));
  // The directory's first cards are read while the office signs in.
  start_list_preparation(*state->backend.lock(), &finished_text_envelope);
  app_state_slot().set(state);
  start_maintenance(data_dir, state);
  report_video_server();
}

}  // namespace quarn
