// File dialogs answered from a script, for the real-window tests of builds with
// automation: no person is there to pick a place. The answers file holds one answer a
// line, in the order the dialogs open: a path, or "cancel"; for the page's file
// chooser also a JSON array of paths, several files chosen in one dialog. It is read
// again at each dialog, so a test may add answers as it goes. The record file takes
// one JSON line per dialog shown: {"kind": "save" | "open" | "folder", "offeredName",
// "title"}, or {"kind": "files", "multiple"} for the page's file chooser.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_dialogs.h"
#include "startup_ui.h"

namespace quarn {

class ScriptedDialogPort final : public DialogPort {
 public:
  // `record` empty: nothing is recorded.
  ScriptedDialogPort(std::string answers, std::string record);

  // Records the dialog, then answers the next line of the answers file not yet
  // taken; with no such line, or an unreadable file, it answers as cancelled (and
  // logs WARN) and the line stays for the next dialog.
  DialogAnswer ask(const DialogRequest& request) override;

  // The page's file chooser: records it, then answers the files of the next line
  // (chosen_files); a chooser of one file takes the first of them. None (cancelled)
  // with no line left or an unreadable file, as ask does.
  std::vector<std::string> choose_files(bool multiple);

 private:
  std::mutex mutex_;  // a leaf lock: one dialog at a time, as a person would
  std::string answers_;
  std::string record_;
  std::size_t answered_ = 0;  // lines of the answers file taken so far
};

// The start-up boxes answered from a script, in the same way: the answers file holds
// one line per box in the order they open: for a message box the label to press (or
// a standard answer such as "Cancel"), for the password box the text to type or
// "cancel". The record file takes one JSON line per box: {"buttons", "kind": "box",
// "level", "text"} or {"cancel", "kind": "secret", "ok", "prompt"}; never what was
// typed. The data folder and the waits are the native ones.
class ScriptedStartupUi final : public StartupUi {
 public:
  // `record` empty: nothing is recorded.
  ScriptedStartupUi(std::string answers, std::string record);

  // Records the box, then answers the next line not yet taken; with no such line,
  // or an unreadable file, "" (closed) and logs WARN.
  std::string show_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) override;
  // Records the box, then the next line as typed text, or "cancel" as cancelled;
  // with no line left it answers cancelled and logs WARN.
  SecretAnswer ask_secret(const SecretBoxTexts& texts) override;
  bool open_folder(const std::filesystem::path& folder, std::string& kind) override;
  void wait_seconds(std::uint32_t seconds) override;

 private:
  std::optional<std::string> next_answer(const nlohmann::json& record_line);

  std::mutex mutex_;  // a leaf lock
  std::string answers_;
  std::string record_;
  std::size_t answered_ = 0;
  NativeStartupUi native_;
};

// The files an answer line names for the page's file chooser: none for "cancel" or an
// empty line; for a line that starts with "[" the paths of its JSON array, in order;
// else the line as one path. An array that does not parse or holds anything but
// non-empty texts names none and logs WARN.
std::vector<std::string> chosen_files(std::string_view line);

// The scripted dialogs of this process, or nullptr when its dialogs are the native
// ones (a build without automation, or QUARN_DIALOG_ANSWERS unset).
ScriptedDialogPort* scripted_dialog_port();

// The dialog port of this process: in builds with automation, when QUARN_DIALOG_ANSWERS
// names a file, a ScriptedDialogPort over it (recording into QUARN_DIALOG_RECORD when
// set); otherwise the native dialogs.
DialogPort& file_dialog_port();

}  // namespace quarn
