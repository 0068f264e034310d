/*
 * Puts the start-up prompts on the screen with GTK and GLib. NativeStartupUi hands boxes to the
 * shell's box functions, starts the file manager and waits in a main loop. UiStartupPrompts passes
 * a restore's prompts on to whichever StartupUi it was given, and adds its own log line and box
 * when the password box could not be shown.
 */
#include "startup_ui.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "logging.h"
#include "platform/fs.h"
#include "shell_platform.h"

namespace quarn {
namespace {

gboolean end_wait(gpointer data) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  // Removing the source after its first run keeps GLib from calling this again with a loop that
  // wait_seconds has already released.
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string NativeStartupUi::show_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) {
  return show_message_box(level, text, buttons);
}

SecretAnswer NativeStartupUi::ask_secret(const SecretBoxTexts& texts) { return ask_secret_in_box(texts); }

bool NativeStartupUi::open_folder(const std::filesystem::path& folder, std::string& kind) {
  // The result is an allocated path or null, so the early return has nothing to free.
  gchar* program = g_find_program_in_path("xdg-open");
  if (program == nullptr) {
    kind = std::string(platform::kind::kNotFound);
    return false;
  }
  std::string error;
  int os_error = 0;
  const bool started = shell_platform::start_detached(program, {folder.string()}, error, &os_error);
  // Done before g_free, since the error still names `program`.
  if (!started) kind = platform::error_from_errno(os_error, "start", program).kind;
  g_free(program);
  return started;
}

void NativeStartupUi::wait_seconds(std::uint32_t seconds) {
  // A loop of its own over the main context: the window keeps being drawn, and the
  // pages are not served yet, since nothing answers them before the shared state exists.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(seconds * 1000u, end_wait, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

SecretAnswer UiStartupPrompts::ask_secret(std::string_view prompt) {
  SecretAnswer answer =
      ui_.ask_secret(SecretBoxTexts{std::string(prompt), std::string(kRestoreSecretOk), std::string(kRestoreSecretCancel)});
  if (answer.kind == SecretAnswer::Kind::kNotShown) {
    write_log(LogLevel::kWarn, "start-up restore: the password box could not be shown");
    ui_.show_box(MessageLevel::kError, kSecretBoxNotShownText, {std::string(kBackButton)});
  }
  return answer;
}

void UiStartupPrompts::show_message(BoxLevel level, std::string_view text, std::string_view button) {
  ui_.show_box(level == BoxLevel::kInfo ? MessageLevel::kInfo : MessageLevel::kError, text, {std::string(button)});
}

void UiStartupPrompts::wait_seconds(std::uint32_t seconds) { ui_.wait_seconds(seconds); }

}  // namespace quarn
