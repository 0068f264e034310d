// The real file dialog under a display: made on the main thread for a caller on
// another thread, answered, and its answer handed back. Skipped without a display.
#include "gtk_dialogs.h"

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace quarn {
namespace {

GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_FILE_CHOOSER_DIALOG(it->data);
  g_list_free(windows);
  return found;
}

// Runs the main loop until `done` or about 20 seconds have passed.
template <class Done>
bool spin_until(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  return done();
}

void spin_for_a_moment() {
  for (int i = 0; i < 30; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

TEST(GtkDialog, SaveDialogIsShownForACallThreadAndAnswersThePlace) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  const auto folder = std::filesystem::temp_directory_path() / ("quarn-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  const DialogRequest request{DialogKind::kSaveFile, "حفظ نسخة احتياطية", "quarn-backup-2025-03-07.quarnbak",
                              "QUARN backup", "quarnbak"};
  DialogAnswer answer;
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    answer = gtk_dialog_port().ask(request);
    answered = true;
  });

  ASSERT_TRUE(spin_until([] { return open_chooser() != nullptr; }));
  GtkFileChooserDialog* dialog = open_chooser();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "حفظ نسخة احتياطية");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "quarn-backup-2025-03-07.quarnbak");
  g_free(name);
  // In the user's documents or home, never the folder the program was started from.
  gchar* opened_in = gtk_file_chooser_get_current_folder(chooser);
  EXPECT_EQ(std::string(opened_in ? opened_in : ""), user_start_folder());
  EXPECT_NE(user_start_folder(), std::filesystem::current_path().string());
  g_free(opened_in);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "QUARN backup");
  EXPECT_FALSE(answered);  // the caller waits while the dialog is open

  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  spin_for_a_moment();  // the chooser reads the folder before it answers with it
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answered.load(); }));
  caller.join();
  EXPECT_EQ(answer.kind, DialogAnswer::Kind::kPath);
  EXPECT_EQ(answer.text, (folder / "quarn-backup-2025-03-07.quarnbak").string());

  // Dismissed, the same dialog answers nothing.
  answered = false;
  std::thread again([&] {
    answer = gtk_dialog_port().ask(request);
    answered = true;
  });
  ASSERT_TRUE(spin_until([] { return open_chooser() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(open_chooser()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answered.load(); }));
  again.join();
  EXPECT_EQ(answer.kind, DialogAnswer::Kind::kCancelled);

  g_main_context_release(nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quarn
