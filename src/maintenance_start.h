// Starting the maintenance thread over the shared state the setup step registered.
#pragma once

#include <filesystem>
#include <memory>

#include "app_state.h"

namespace quarn {

// Starts the core's maintenance thread over `state`'s Backend (see
// start_maintenance_thread). In builds with automation, QUARN_MAINTENANCE_FIRST_WAIT
// (whole seconds) replaces the first wait, so that a real-window test decides
// whether the thread's backups appear while it runs; the delivered program always
// waits the usual 20 s.
void start_maintenance(const std::filesystem::path& data_dir, const std::shared_ptr<AppState>& state);

}  // namespace quarn
