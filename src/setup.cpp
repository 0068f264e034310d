#include "setup.h"

#include <chrono>

#include <fmt/format.h>

#include "app.h"
#include "app_config.h"
#include "app_state.h"
#include "bridge.h"
#include "build_facts.h"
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
// the shared state all the same.
StartupSteps startup_steps(const fs::path& data_dir) {
  StartupSteps steps;
  steps.open = [data_dir] {
    std::optional<Result<Backend>> opened;
    shell_platform::run_beside_main_loop(
        "quarn-open", [&] { opened.emplace(open_data(data_dir, BackendOptions{}, std::make_shared<SystemClock>())); });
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

void setup_app(GtkWindow* window) {
  size_main_window(window);

  const std::optional<DataFolders> folders = app_data_folders();
  if (!folders) fatal_startup_error(kDataFoldersUnknownText);
  const DataMoveOutcome moved = move_data_from_roaming(folders->roaming, folders->local);
  const fs::path data_dir = moved.data_dir;
  start_log_file(data_dir);
  if (!report_data_move(moved, startup_ui())) fatal_startup_error(kMoveDatabaseApartText);
  write_log(LogLevel::kInfo, start_line());

  StartupCounters counters;
  std::optional<Backend> backend = open_data_at_start(data_dir, startup_steps(data_dir), startup_ui(), counters);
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
