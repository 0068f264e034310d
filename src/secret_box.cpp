/*
 * Asks for a secret in a child process and brings the typed text back through that child's
 * standard output. On the parent's side the program's own path is looked up, the child is run with
 * the box's texts in its environment, and its exit code and output are turned into an answer. On
 * the child's side run_secret_box builds the window, waits in the GTK main loop until a handler
 * quits it, then writes the text and returns an exit code. The two sides agree only through the
 * exit codes and the variable names, so these must change together.
 */
#include "secret_box.h"

#include <gtk/gtk.h>
#include <string.h>

#include "text.h"

namespace quarn {
namespace {

constexpr int kBoxWidth = 440;
constexpr int kBoxHeight = 165;

// Exit codes of the child.
constexpr int kTypedExit = 0;
constexpr int kCancelledExit = 1;
constexpr int kFailedExit = 2;

// Uses explicit_bzero because a compiler may drop a plain memset on memory that is not read again.
// The clearing must come second: it sets size() to 0, and nothing would be overwritten.
void wipe(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// Lives on run_secret_box's stack while the main loop runs. `confirmed` starts false and only
// on_confirm sets it, so any other way out counts as cancelled.
struct BoxState {
  GtkWidget* entry = nullptr;
  bool confirmed = false;
};

// Serves both the OK button and Enter in the entry. The handlers are noexcept because GTK calls
// them from C code, through which no exception may pass.
void on_confirm(GtkWidget*, gpointer data) noexcept {
  static_cast<BoxState*>(data)->confirmed = true;
  gtk_main_quit();
}
void on_cancel(GtkWidget*, gpointer) noexcept { gtk_main_quit(); }
gboolean on_close(GtkWidget*, GdkEvent*, gpointer) noexcept {
  gtk_main_quit();
  // TRUE stops GTK's own handling, which would destroy the window.
  return TRUE;
}
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) noexcept {
  // FALSE lets other keys travel on to the entry; otherwise nothing could be typed.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_main_quit();
  return TRUE;
}

// Places `widget` as a left-to-right layout would at `x`, mirrored for right to left.
void place(GtkFixed* fixed, GtkWidget* widget, int x, int y, int width, int height) {
  gtk_widget_set_size_request(widget, width, height);
  // GtkFixed does not mirror positions itself. OK, at x 12 and 110 wide, lands at 440 - 12 - 110 =
  // 318; Cancel, at x 130, lands at 200, to the left of OK.
  gtk_fixed_put(fixed, widget, kBoxWidth - x - width, y);
}

std::string env_text(const char* name) {
  // Null when the variable is unset, and a std::string must not be built from null.
  const char* value = g_getenv(name);
  return value ? value : "";
}

}  // namespace

SecretAnswer read_secret_answer(const std::optional<shell_platform::ChildEnd>& end, std::string& out) {
  SecretAnswer answer;
  // The end is judged before the output, so whatever a failed or killed child wrote is not used.
  if (!end || !end->exited || (end->code != kTypedExit && end->code != kCancelledExit)) {
    answer.kind = SecretAnswer::Kind::kNotShown;
  } else if (end->code == kCancelledExit || !is_valid_utf8(out)) {
    answer.kind = SecretAnswer::Kind::kCancelled;
  } else {
    std::string_view typed(out);
    // At most one of each goes, in this order: "ab\r\n" gives "ab", while "ab\n\n" keeps its first
    // line feed.
    if (typed.ends_with('\n')) typed.remove_suffix(1);
    if (typed.ends_with('\r')) typed.remove_suffix(1);
    answer.kind = SecretAnswer::Kind::kTyped;
    answer.text = std::string(typed);
  }
  // Reached from each branch, and only after the copy above, since `typed` is a view into `out`.
  wipe(out);
  return answer;
}

SecretAnswer ask_secret_with_program(const std::string& program, const std::vector<std::string>& args,
                                     const SecretBoxTexts& texts) {
  std::string out, err, error;
  out.reserve(4096);  // fewer copies of a typed text left behind in freed memory
  const auto end = shell_platform::run_child(program, args,
                                             {"QUARN_SECRET_PROMPT=" + texts.prompt, "QUARN_SECRET_OK=" + texts.ok,
                                              "QUARN_SECRET_CANCEL=" + texts.cancel},
                                             out, err, error);
  return read_secret_answer(end, out);
}

SecretAnswer ask_secret_in_box(const SecretBoxTexts& texts) {
  std::string error;
  const std::string self = shell_platform::current_program_path(error);
  if (self.empty()) return SecretAnswer{SecretAnswer::Kind::kNotShown, {}};
  return ask_secret_with_program(self, {std::string(kSecretBoxFlag)}, texts);
}

int run_secret_box() {
  // The checking form returns false without a display, where gtk_init would end the process itself
  // and the child could not choose its exit code.
  if (!gtk_init_check(nullptr, nullptr)) return kFailedExit;
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  BoxState state;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "QUARN");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkFixed* fixed = GTK_FIXED(gtk_fixed_new());
  gtk_widget_set_size_request(GTK_WIDGET(fixed), kBoxWidth, kBoxHeight);
  GtkWidget* label = gtk_label_new(env_text("QUARN_SECRET_PROMPT").c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);  // the start, which is the right in this direction
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);  // wrap at the placed width, not the text's
  place(fixed, label, 12, 12, 416, 62);
  state.entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(state.entry), FALSE);
  place(fixed, state.entry, 12, 82, 416, 24);
  GtkWidget* ok = gtk_button_new_with_label(env_text("QUARN_SECRET_OK").c_str());
  place(fixed, ok, 12, 122, 110, 30);
  GtkWidget* cancel = gtk_button_new_with_label(env_text("QUARN_SECRET_CANCEL").c_str());
  place(fixed, cancel, 130, 122, 110, 30);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(fixed));

  g_signal_connect(ok, "clicked", G_CALLBACK(on_confirm), &state);
  g_signal_connect(state.entry, "activate", G_CALLBACK(on_confirm), &state);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close), nullptr);
  // Connected on the window, so it sees Escape before the window passes the key to the focused
  // entry.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(state.entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();

  // Leaves before the entry is read, so a cancelled text is not written out.
  if (!state.confirmed) return kCancelledExit;
  // Copied, because the pointer belongs to the entry and the next line changes its text.
  std::string typed = gtk_entry_get_text(GTK_ENTRY(state.entry));
  gtk_entry_set_text(GTK_ENTRY(state.entry), "");
  // The result is kept so that the wipe runs whether or not the write succeeded. A failed write
  // ends in exit 2, which the parent reads as not shown rather than cancelled.
  const bool written = shell_platform::write_stdout(typed);
  wipe(typed);
  return written ? kTypedExit : kFailedExit;
}

}  // namespace quarn
