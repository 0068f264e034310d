// File dialogs answered from a script, for the real-window tests of builds with
// automation: no person is there to pick a place. The answers file holds one answer a
// line, in the order the dialogs open: a path, or "cancel". It is read again at each
// dialog, so a test may add answers as it goes. The record file takes one JSON line
// per dialog shown: {"kind": "save" | "open" | "folder", "offeredName", "title"}.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "file_dialogs.h"

namespace quarn {

class ScriptedDialogPort final : public DialogPort {
 public:
  // `record` empty: nothing is recorded.
  ScriptedDialogPort(std::string answers, std::string record);

  // Records the dialog, then answers the next line of the answers file not yet
  // taken; with no such line, or an unreadable file, it answers as cancelled (and
  // logs WARN) and the line stays for the next dialog.
  DialogAnswer ask(const DialogRequest& request) override;

 private:
  std::mutex mutex_;  // a leaf lock: one dialog at a time, as a person would
  std::string answers_;
  std::string record_;
  std::size_t answered_ = 0;  // lines of the answers file taken so far
};

// The dialog port of this process: in builds with automation, when QUARN_DIALOG_ANSWERS
// names a file, a ScriptedDialogPort over it (recording into QUARN_DIALOG_RECORD when
// set); otherwise the native dialogs.
DialogPort& file_dialog_port();

}  // namespace quarn
