#include "app.h"

#include <chrono>
#include <source_location>

#include <fmt/format.h>

#include "app_config.h"
#include "bridge_channel.h"
#include "logging.h"
#include "platform/platform.h"
#include "setup.h"
#include "shell_flags.h"
#include "shell_platform.h"
#include "video_server.h"
#include "web_view.h"
#include "window_icon.h"

namespace quarn {
namespace {

constexpr std::string_view kWindowFailureText =
    "تعذر فتح نافذة QUARN. تأكد من تثبيت Microsoft Edge WebView2 وتحديث Windows ثم أعد تشغيل البرنامج.";
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
// The engine's program for the pages' web process.
constexpr std::string_view kWebProcessProgram = "WebKitWebProcess";
// How long a web process is given to end by itself once the window has gone.
constexpr std::chrono::milliseconds kWebProcessGrace{1000};

// Main-thread state of the shell, set up once by run() and the first activation.
struct Shell {
  ShellFlags flags;
  AppConfig config;
  GtkWindow* window = nullptr;
  // Made and loading before the window exists; the window takes it in on activation.
  WebKitWebView* view = nullptr;
  // While the setup step runs, the close button does nothing: the step owns the process.
  bool setting_up = false;
  // The window was destroyed: late answers about the pages leave it alone.
  bool window_gone = false;
};
Shell g_shell;

std::string place(std::source_location where = std::source_location::current()) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

// The configuration is built on a thread of its own with a large stack, as the
// generated tables may want; the main thread waits for it.
void build_config_or_exit() {
  bool built = false;
  std::string error, thread_error;
  auto outcome = shell_platform::run_on_thread(
      "quarn-config", [&] { built = build_app_config(embedded_assets(), g_shell.config, error); }, kConfigStackBytes,
      thread_error);
  if (outcome == shell_platform::ThreadRun::kNotStarted) {
    log_panic(current_thread_name(), place(), "unable to create thread with 8MiB stack: " + thread_error);
    shell_platform::exit_process(101);
  }
  if (outcome == shell_platform::ThreadRun::kPanicked) shell_platform::exit_process(101);  // logged already
  if (!built) {
    platform::write_stderr("the application configuration cannot be built: " + error + "\n");
    shell_platform::exit_process(101);
  }
}

// Without a GPU the web engine's GPU painting runs on Mesa's software rasteriser, which
// compiles every shader a page needs through LLVM at its first use: on the sign-in
// screen alone that cost more CPU than the rest of the web process's start. Skia's CPU
// painting draws the same pixels without the compiler. A GPU shows as a render node;
// a machine with one keeps GPU painting, and a choice already in the environment stays.
// Called before any other thread runs: the web processes inherit the environment.
void paint_on_cpu_without_gpu() {
  if (!shell_platform::has_gpu_render_node())
    shell_platform::set_environment_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

// A second start ends here with 0 when the per-user lock is held: it asks the
// running instance to come forward over the session bus when one is reachable,
// and touches nothing else. The lock covers the case the bus cannot: with no bus
// reachable the toolkit's uniqueness silently does nothing. A start after an update
// first waits for the old instance to end, so it never hands over to a process
// that is ending.
void hand_over_if_running(bool after_update) {
  const char* dir = g_get_user_runtime_dir();
  g_mkdir_with_parents(dir, 0700);
  const std::string path = std::string(dir) + "/" + std::string(kAppId) + ".lock";
  std::string error;
  auto state = shell_platform::acquire_instance_lock(path, error);
  const auto deadline = std::chrono::steady_clock::now() + kAfterUpdateWait;
  while (after_update && state == shell_platform::LockState::kHeldElsewhere &&
         std::chrono::steady_clock::now() < deadline) {
    platform::sleep_for(kAfterUpdateRetry);
    state = shell_platform::acquire_instance_lock(path, error);
  }
  switch (state) {
    case shell_platform::LockState::kAcquired:
      return;
    case shell_platform::LockState::kFailed:
      write_log(LogLevel::kWarn, "single-instance lock unavailable: " + error);
      return;
    case shell_platform::LockState::kHeldElsewhere:
      break;
  }
  // A plain GApplication: registering it as the remote side starts no toolkit.
  GApplication* probe = g_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (g_application_register(probe, nullptr, nullptr) && g_application_get_is_remote(probe)) {
    g_application_activate(probe);
    if (GDBusConnection* bus = g_application_get_dbus_connection(probe))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  shell_platform::exit_process(0);
}

void on_second_instance() {
  // Bring the running window forward; a minimised one leaves that state first.
  gtk_window_deiconify(g_shell.window);
  gtk_window_present(g_shell.window);
  // A raised window whose pages are gone or hung would still be of no use.
  check_pages_answer(g_shell.view, [](bool answered) {
    if (!answered && !g_shell.window_gone) restart_pages(g_shell.view);
  });
}

// The close button: ignored while the setup step runs; handed to the pages while they
// listen for it (they may have unsaved work); otherwise the window closes. Pages that
// are gone, or that do not answer in time, cannot close it themselves: it closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (g_shell.setting_up) return TRUE;
  if (pages_gone() || !pages_listen_to(kCloseRequestedEvent)) return FALSE;
  emit_event(std::string(kCloseRequestedEvent), nullptr);
  check_pages_answer(g_shell.view, [](bool answered) {
    if (answered || g_shell.window_gone) return;
    write_log(LogLevel::kWarn, "the pages did not answer the close request; the window closes");
    gtk_widget_destroy(GTK_WIDGET(g_shell.window));
  });
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer) noexcept { g_shell.window_gone = true; }

gboolean on_view_close(WebKitWebView*, gpointer window) noexcept {
  gtk_widget_destroy(GTK_WIDGET(window));
  return TRUE;
}

void on_activate(GtkApplication* app, gpointer) noexcept {
  if (g_shell.window != nullptr) {
    on_second_instance();
    return;
  }
  GtkWidget* window = gtk_application_window_new(app);
  WebKitWebView* view = window ? g_shell.view : nullptr;
  if (view == nullptr) {
    write_log(LogLevel::kError, "the window could not start: the window or its web view could not be made");
    fatal_startup_error(kWindowFailureText);
  }
  g_shell.window = GTK_WINDOW(window);
  gtk_window_set_title(g_shell.window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(g_shell.window, kWindowWidth, kWindowHeight);
  // A WebDriver session may look at layouts narrower than the office's minimum.
  if (!g_shell.flags.automation) {
    GdkGeometry limits{};
    limits.min_width = kWindowMinWidth;
    limits.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(g_shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(g_shell.window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);  // the window's now
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_shell.setting_up = true;
  setup_app(g_shell.window, g_shell.flags.after_update);
  g_shell.setting_up = false;
}

}  // namespace

GtkWindow* main_window() { return g_shell.window; }

const ShellFlags& shell_flags() { return g_shell.flags; }

std::string show_message_box(MessageLevel level, std::string_view text, const std::vector<std::string>& buttons) {
  if (gdk_display_get_default() == nullptr) return {};
  GtkMessageType type = level == MessageLevel::kError     ? GTK_MESSAGE_ERROR
                        : level == MessageLevel::kWarning ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  const std::string body(text);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(kProductName).c_str());
  for (std::size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(box), buttons[i].c_str(), static_cast<gint>(i));
  gint answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (answer < 0 || static_cast<std::size_t>(answer) >= buttons.size()) return {};
  return buttons[static_cast<std::size_t>(answer)];
}

void fatal_startup_error(std::string_view message) {
  write_log(LogLevel::kError, fmt::format("start-up stopped: {}", message));
  show_message_box(MessageLevel::kError, message, {"إغلاق"});
  shell_platform::exit_process(1);
}

void run(int argc, char** argv) {
  install_panic_hook();
  g_shell.flags = parse_shell_flags(argc, argv);
  paint_on_cpu_without_gpu();
  build_config_or_exit();
  hand_over_if_running(g_shell.flags.after_update);

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    write_log(LogLevel::kError,
              fmt::format("the window could not start: cannot open display {}", display ? display : "(none)"));
    fatal_startup_error(kWindowFailureText);
  }
  // The office reads right to left, and so do the toolkit's own widgets: the lists of
  // the pages' drop-downs, the file, print and message dialogs. The toolkit's start
  // sets the locale's direction, so this comes after it and before any widget.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  set_default_window_icon();

  // The pages load from here on, unseen, while the application registers, the window
  // is made and the setup step opens the data: the web processes' start is the longest
  // wait of a start. The page runs up to `bootstrap`, whose answer, as every call's,
  // waits for the shared state the setup step registers. The video server comes first,
  // as the policy the page is served with names its origin.
  g_shell.view = create_main_web_view(g_shell.config, g_shell.flags.automation);
  if (g_shell.view != nullptr) {
    g_object_ref_sink(g_shell.view);  // held until the window takes it
    start_video_server();
    show_pages(g_shell.view, g_shell.config);
  }

  GtkApplication* app = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    // A bus that answers badly (an instance dying as we start) must not stop the
    // program: the lock taken above already keeps it single.
    write_log(LogLevel::kWarn, fmt::format("session bus registration failed: {}", error->message));
    g_error_free(error);
    g_object_unref(app);
    app = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_NON_UNIQUE);
  }
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  // The toolkit sees only the program name: the shell's flags are its own.
  char* toolkit_argv[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, toolkit_argv);
  // The window is gone. A web process that answers leaves by itself (its page closed, or
  // this process ended), after its last writes; one that is stopped or hung cannot, and
  // would stay behind holding the session bus.
  shell_platform::end_children_named(kWebProcessProgram, kWebProcessGrace);
  shell_platform::exit_process(status);
}

}  // namespace quarn
