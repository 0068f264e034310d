// The start-up failure dialog: its buttons by the kind of failure, its text, the
// mapping of the box's answer to a choice, and the open loop of the setup step that
// shows it until the data opens or the user closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "data_move.h"
#include "error.h"
#include "startup/startup_diagnosis.h"
#include "startup/startup_kinds.h"
#include "startup_ui.h"

namespace quarn {

// A busy database is opened again this many times without a dialog, this far apart.
inline constexpr int kSilentBusyRetries = 3;
inline constexpr std::uint32_t kBusyRetrySeconds = 2;

// The button's label.
std::string_view startup_choice_label(StartupChoice choice);

// An optional first button (a restore or Retry, by the kind and whether a candidate
// was found; Retry and never a restore for RestoreHeld), then OpenDataFolder and Close.
std::vector<StartupChoice> startup_dialog_buttons(StartupFailureKind kind, bool candidate_found);

// "{n} MB" below 1 GiB (bytes / 2^20, rounded down), else "{n.n} GB" (one decimal).
std::string free_space_figure(std::uint64_t bytes);

// The box's text: the kind's text (for DiskFull with `free_bytes`), the restore
// line, the unreadable-backups line, then the data folder and the error code, both
// in left-to-right isolates.
std::string startup_dialog_text(const std::filesystem::path& data_dir, std::string_view error_code,
                                const StartupDiagnosis& diagnosis, std::uint64_t free_bytes);

// The choice for the box's answer: "OK" or "Yes" the first button, "No" the second
// of three (Close of two), "Cancel" Close, a button's label that button, anything
// else (an empty answer: the box was closed) Close.
StartupChoice choice_of_answer(std::string_view answer, const std::vector<StartupChoice>& buttons);

// The core's side of the start, handed in so that tests can stand in for it.
struct StartupSteps {
  // Opens the data (the core's open with the open options and the store clock).
  std::function<Result<Backend>()> open;
  // The automatic backups the diagnosis may offer.
  StartupBackupSource automatic_backups;
  // The restore the user chose, with the failure's kind, the choice, the offered
  // candidate and the step's wrong-code counter; it tells the user its outcome.
  std::function<void(StartupFailureKind, StartupChoice, const StartupCandidate&, std::uint32_t&, StartupPrompts&)>
      restore;
  // Appended to the dialog's text: the support contact line, empty unless the build names one.
  std::string support_line;
};

// The two counters of one setup step; never reset by the loop itself.
struct StartupCounters {
  int busy_retries = 0;
  std::uint32_t wrong_codes = 0;
};

// The open loop: opens the data; after each failure logs ERROR "start-up: the data
// could not be opened: {code}", diagnoses it, waits and opens again for the first
// three busy failures, else shows the dialog and handles the choice (Retry and
// OpenDataFolder open again at once, a restore runs and then opens again). Answers
// the Backend once the data opened, or none after the user closed (INFO "closed by
// the user after a start-up failure" is logged; the caller ends with exit code 1).
std::optional<Backend> open_data_at_start(const std::filesystem::path& data_dir, const StartupSteps& steps,
                                          StartupUi& ui, StartupCounters& counters);

// The start's hold on the Local data folder, handed in so that tests can stand in for it.
struct DataFolderSteps {
  // Takes Local's lock and moves the data from Roaming under it (move_data_under_lock).
  std::function<Result<LockedDataMove>()> take;
  // Started by an installed update: the old process may still hold the folder.
  bool after_update = false;
  // As StartupSteps::support_line.
  std::string support_line;
};

// The first step of the start, before anything is written in the data folder or its
// log: takes the folder (steps.take). After an update a folder held by another
// process is tried again every kAfterUpdateRetry for up to kAfterUpdateWait (shell_flags.h).
// Then each failure logs ERROR "start-up: the data folder could not be taken: {code}"
// and shows the dialog of its diagnosis (for DATA_IN_USE: its text, Retry and Close;
// no backup is ever offered); Retry and OpenDataFolder try again. Answers the held
// folder and the move's outcome, or none after the user closed (logged as the open
// loop logs it; the caller ends with exit code 1).
std::optional<LockedDataMove> hold_data_folder(const std::filesystem::path& local, const DataFolderSteps& steps,
                                               StartupUi& ui);

}  // namespace quarn
