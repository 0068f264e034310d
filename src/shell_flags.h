// The shell's own command-line flags. The windowing toolkit is handed only the
// program name, so no flag reaches it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarn {

// How long a start after an update waits for the old instance to let go of its locks
// (the instance lock, the data folder's), and how often it tries again meanwhile.
inline constexpr std::chrono::seconds kAfterUpdateWait{30};
inline constexpr std::chrono::milliseconds kAfterUpdateRetry{100};

struct ShellFlags {
  // Hand the main web view to a WebDriver session. Only builds made with
  // QUARN_AUTOMATION know the flag; other builds ignore it like any unknown flag.
  bool automation = false;
  // Started by an installed update: wait for the old instance to end first.
  bool after_update = false;
  // --update-manifest=URL, --update-ca=FILE, --update-pubkey=TEXT: the updater's
  // address, trust store and key for tests; only builds with automation know them.
  std::optional<std::string> update_manifest, update_ca, update_pubkey;
  // --box-answers=FILE, --box-record=FILE: the start-up boxes answered from a script
  // and recorded (see ScriptedStartupUi); only builds with automation know them.
  std::optional<std::string> box_answers, box_record;
};

// Reads the flags of argv[1..argc-1]; unknown arguments are ignored.
ShellFlags parse_shell_flags(int argc, const char* const* argv);

// True when this build was made with automation support.
bool automation_supported();

}  // namespace quarn
