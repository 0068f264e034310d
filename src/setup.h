// The setup step: run once on the main thread while the pages load. It sizes and
// shows the window, settles the data folder, starts the log file, opens the office's
// data through the core (the main loop turning meanwhile), registers the shared state
// the command bridge waits for and reports a loopback video server that did not start.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quarn {

inline constexpr std::string_view kDataFoldersUnknownText = "تعذر تحديد مجلد بيانات QUARN على هذا الجهاز. راجع الدعم.";

// The identifier's per-user folders: Local ($XDG_DATA_HOME/com.quarn.realestate),
// where the data lives, and Roaming ($XDG_CONFIG_HOME/com.quarn.realestate).
struct DataFolders {
  std::filesystem::path local;
  std::filesystem::path roaming;
};

// The folders, none when the system names no user data or configuration folder.
std::optional<DataFolders> app_data_folders();

// "QUARN 1.0.20 starting (linux x86_64, release)": the product, its version, the
// operating-system family, the processor and the build profile, fixed at build time.
std::string start_line();

// Creates "logs" in `data_dir` and installs "quarn.log" there as the log file. When
// that fails writes "[quarn] log file unavailable: {kind}" to standard error and
// answers false; lines then keep going to standard error.
bool start_log_file(const std::filesystem::path& data_dir);

// The whole step for `window` (hidden until sized here); `after_update` for a start by
// an installed update, which waits for the old process's data-folder lock. Returns
// once the shared state is registered; ends the process with exit code 1 when the
// data folders cannot be told (through fatal_startup_error) or the user closes the
// start-up failure dialog (another process holding the data folder included).
void setup_app(GtkWindow* window, bool after_update);

}  // namespace quarn
