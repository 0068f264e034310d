// The native file dialogs of the dialog step, over GTK: made and answered on the
// main thread while the calling thread waits.
#pragma once

#include <string>

#include "file_dialogs.h"

namespace quarn {

class GtkDialogPort final : public DialogPort {
 public:
  // Shows the dialog on the main thread, modal to the main window when there is
  // one, and blocks the calling thread until it is answered. Called on the main
  // thread itself it runs the dialog in a nested loop. Answers kCancelled when the
  // dialog is dismissed or cannot be made.
  DialogAnswer ask(const DialogRequest& request) override;
};

// The folder the dialogs and the print-to-file open in for this user: the desktop's
// documents folder when it exists, else home (choose_start_folder).
std::string user_start_folder();

// The process's dialog port.
DialogPort& gtk_dialog_port();

}  // namespace quarn
