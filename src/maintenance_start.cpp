/*
 * Starts the maintenance thread on the Backend inside the shared state, choosing its first wait
 * from the build and, with automation, the environment.
 */
#include "maintenance_start.h"

#include <charconv>
#include <string>

#include "backup/maintenance.h"
#include "shell_platform.h"

namespace quarn {
namespace {

std::chrono::seconds first_wait() {
#ifdef QUARN_AUTOMATION
  const std::string text = shell_platform::environment_value("QUARN_MAINTENANCE_FIRST_WAIT");
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "5" gives 5 s, while "5s", "-1" or an overflow falls back to
  // the usual wait.
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && seconds >= 0) {
    return std::chrono::seconds(seconds);
  }
#endif
  return kMaintenanceFirstWait;
}

}  // namespace

void start_maintenance(const std::filesystem::path& data_dir, const std::shared_ptr<AppState>& state) {
  // The aliasing pointer points at the backend but shares ownership of the whole AppState, so the
  // state lives as long as the thread holds it.
  start_maintenance_thread(data_dir, std::shared_ptr<SharedBackend>(state, &state->backend), first_wait());
}

}  // namespace quarn
