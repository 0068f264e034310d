// Process start and the process-level operations of the shell: the one way it
// stops because it cannot start, its message box, and the main window.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell_flags.h"

namespace quarn {

// The program's entry: prepares the process, builds the configuration and the
// window and runs the event loop. Never returns; the process ends with 0 (window
// closed, or a second start handed over), 1 (the shell cannot start) or 101 (the
// configuration cannot be built).
[[noreturn]] void run(int argc, char** argv);

// Logs "start-up stopped: {message}", shows `message` in an error box when a
// display is open, and ends the process with exit code 1.
[[noreturn]] void fatal_startup_error(std::string_view message);

enum class MessageLevel { kInfo, kWarning, kError };

// Shows a modal box titled "QUARN" with `text` and one to three `buttons` (the
// last of two or three cancels) and blocks until the user answers. Answers the
// chosen label; an empty text when the box was closed without a choice or no
// display is open. Main thread only.
std::string show_message_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons);

// The main window; nullptr until it is made. Main thread only.
GtkWindow* main_window();

// The flags the program was started with; set before any thread but the main one runs.
const ShellFlags& shell_flags();

}  // namespace quarn
