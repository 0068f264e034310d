// The native file dialogs of the dialog step, over GTK: made and answered on the
// main thread while the calling thread waits.
#pragma once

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

// The process's dialog port.
DialogPort& gtk_dialog_port();

}  // namespace quarn
