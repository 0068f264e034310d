/*
 * Shows a file dialog for a caller on any thread and hands back its answer. A worker thread puts a
 * DialogJob on its own stack, posts open_on_main to the main loop and sleeps until on_response has
 * filled the job, so the main loop must be running. On the main thread the dialog runs in a nested
 * loop instead. Both ways build the dialog with make_dialog and read it with read_answer.
 */
#include "gtk_dialogs.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "app.h"

namespace quarn {
namespace {

// One dialog in flight: filled on the main thread, waited for on the caller's.
struct DialogJob {
  // Points at the caller's own request, which stays alive because ask does not return before the
  // answer is in.
  const DialogRequest* request = nullptr;
  DialogAnswer answer;
  std::mutex mutex;
  std::condition_variable answered;
  // Guarded by `mutex` together with `answer`. It is needed because an unfilled answer looks just
  // like a cancelled one.
  bool done = false;
};

GtkFileChooserNative* make_dialog(const DialogRequest& request) {
  GtkFileChooserAction action = request.kind == DialogKind::kSaveFile   ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.kind == DialogKind::kOpenFile ? GTK_FILE_CHOOSER_ACTION_OPEN
                                                                        : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), main_window(), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Places without a local path can then be picked too; they come back as an address, which
  // dialog_place_to_path judges and can refuse with a message.
  gtk_file_chooser_set_local_only(chooser, FALSE);
  // The folder first: setting it keeps the offered name, not the other way round.
  const std::string start = user_start_folder();
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (request.kind == DialogKind::kSaveFile) {
    // GTK 3 does not ask before replacing an existing file unless told to.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.offered_name.empty()) gtk_file_chooser_set_current_name(chooser, request.offered_name.c_str());
  }
  if (!request.filter_name.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // The point is added here, so "quarnbak" becomes the pattern "*.quarnbak".
    gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  return dialog;
}

DialogAnswer read_answer(GtkFileChooserNative* dialog, gint response) {
  DialogAnswer answer;
  // Any response but acceptance, closing the window included, leaves the default kCancelled.
  if (response != GTK_RESPONSE_ACCEPT) return answer;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Null when the place has no local path; the address is tried next, and if that is null too the
  // answer stays kCancelled. Both strings are owned here and freed once copied.
  if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
    answer = DialogAnswer{DialogAnswer::Kind::kPath, path};
    g_free(path);
  } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
    answer = DialogAnswer{DialogAnswer::Kind::kAddress, uri};
    g_free(uri);
  }
  return answer;
}

// Called by GTK on the main thread; noexcept keeps an exception from unwinding through its C
// frames.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* job = static_cast<DialogJob*>(data);
  DialogAnswer answer = read_answer(GTK_FILE_CHOOSER_NATIVE(dialog), response);
  // Drops the reference from gtk_file_chooser_native_new, so the answer has to be read before
  // this.
  g_object_unref(dialog);
  {
    std::lock_guard lock(job->mutex);
    job->answer = std::move(answer);
    job->done = true;
  }
  job->answered.notify_one();
}

gboolean open_on_main(gpointer data) noexcept {
  auto* job = static_cast<DialogJob*>(data);
  GtkFileChooserNative* dialog = make_dialog(*job->request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // The source must run once only; a repeat would open a second dialog for the same job.
  return G_SOURCE_REMOVE;
}

}  // namespace

DialogAnswer GtkDialogPort::ask(const DialogRequest& request) {
  // Waiting on the thread that runs the main loop would block the very loop that has to show the
  // dialog.
  if (g_main_context_is_owner(g_main_context_default())) {
    GtkFileChooserNative* dialog = make_dialog(request);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    DialogAnswer answer = read_answer(dialog, response);
    g_object_unref(dialog);
    return answer;
  }
  DialogJob job;
  job.request = &request;
  // An idle source, never an immediate call: the dialog must be made by the main loop.
  g_idle_add(open_on_main, &job);
  std::unique_lock lock(job.mutex);
  // If the answer came before this wait, `done` is already true and it returns at once; a spurious
  // wake-up goes back to sleep.
  job.answered.wait(lock, [&] { return job.done; });
  return std::move(job.answer);
}

std::string user_start_folder() {
  // Both strings belong to GLib and must not be freed; the documents folder is null when none is
  // configured.
  return choose_start_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
}

DialogPort& gtk_dialog_port() {
  static GtkDialogPort port;
  return port;
}

}  // namespace quarn
