// The password box: the program's own file run again as a child with the one
// argument "--secret-box", showing a small dialog whose texts come only from the
// QUARN_SECRET_* variables and writing the typed text to its standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_platform.h"
#include "startup/startup_kinds.h"

namespace quarn {

inline constexpr std::string_view kSecretBoxFlag = "--secret-box";

// The three texts handed to the child.
struct SecretBoxTexts {
  std::string prompt;
  std::string ok;
  std::string cancel;
};

// The answer of a child that ended as `end` (none: not started, or its output or end
// could not be collected) after writing `out`: exit 0 with valid UTF-8 is kTyped with
// one trailing line feed and then one carriage return dropped; exit 1 or output that
// is not UTF-8 is kCancelled; any other exit code, a signal or none is kNotShown.
// `out` is wiped.
SecretAnswer read_secret_answer(const std::optional<shell_platform::ChildEnd>& end, std::string& out);

// Runs `program` with `args` and the texts in QUARN_SECRET_PROMPT, QUARN_SECRET_OK
// and QUARN_SECRET_CANCEL, standard input empty, blocking until it ends; answers as
// read_secret_answer. Writes no log line.
SecretAnswer ask_secret_with_program(const std::string& program, const std::vector<std::string>& args,
                                     const SecretBoxTexts& texts);

// The same with this program's own file and "--secret-box"; kNotShown when the
// program's file cannot be told.
SecretAnswer ask_secret_in_box(const SecretBoxTexts& texts);

// The child's side, run from main before anything else: shows the dialog and answers
// the exit code: 0 after writing the typed text (confirmed), 1 when cancelled or
// closed, 2 when no display can be opened or the text cannot be written.
int run_secret_box();

}  // namespace quarn
