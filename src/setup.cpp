#include "setup.h"

#include <fmt/format.h>

#include "app.h"
#include "app_config.h"
#include "app_state.h"
#include "open_data.h"
#include "build_facts.h"
#include "logging.h"
#include "platform/platform.h"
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

constexpr std::string_view kOpenFailureText = "تعذر فتح بيانات QUARN.";

std::string isolated(std::string_view text) { return fmt::format("\u2066{}\u2069", text); }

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

std::string open_failure_text(const fs::path& data_dir, std::string_view code) {
  return fmt::format("{}\n\nمجلد البيانات:\n{}\nرمز الخطأ:\n{}", kOpenFailureText, isolated(data_dir.string()),
                     isolated(code));
}

void setup_app(GtkWindow* window) {
  size_main_window(window);

  const std::optional<DataFolders> folders = app_data_folders();
  if (!folders) fatal_startup_error(kDataFoldersUnknownText);
  // The data stays in the Local folder; nothing is carried over from Roaming yet.
  const fs::path data_dir = folders->local;
  start_log_file(data_dir);
  write_log(LogLevel::kInfo, start_line());

  Result<Backend> backend = open_data(data_dir, BackendOptions{}, std::make_shared<SystemClock>());
  if (!backend) {
    write_log(LogLevel::kError, fmt::format("start-up: the data could not be opened: {}", backend.error().code));
    fatal_startup_error(open_failure_text(data_dir, backend.error().code));
  }
  app_state_slot().set(std::make_shared<AppState>(std::move(*backend)));
  start_video_server();
}

}  // namespace quarn
