#include "web_view.h"

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "bridge_channel.h"
#include "bridge_native.h"
#include "build_facts.h"
#include "logging.h"
#include "media_protocol.h"
#include "page_server.h"
#include "picked_files.h"
#include "platform/platform.h"
#include "scripted_dialogs.h"
#include "shell_platform.h"
#include "video_server.h"

namespace quarn {
namespace {

// The web view's own storage (local storage, IndexedDB, caches) lives beside the
// office's data folder, not in it: backups, moves and diagnostics of the data
// folder never carry it.
std::string webview_folder(const char* base) { return std::string(base) + "/" + std::string(kAppId) + ".webview"; }

void finish_request(WebKitURISchemeRequest* request, const PageResponse& page) {
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  const std::string type(page.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (page.with_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(video_origin()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_pages_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto* config = static_cast<const AppConfig*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish_request(request, serve_page(config->assets, path ? path : ""));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_pages_address(uri)) return FALSE;  // the default: go on
      std::string shown = uri ? uri : "";
      // The video server's secret stays out of the log.
      if (!video_base().empty() && shown.starts_with(video_base()))
        shown.replace(0, video_base().size(), video_origin() + "/<secret>");
      write_log(LogLevel::kWarn, "navigation refused: " + shown);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A reload or a step back would lose what the user typed into a form.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) noexcept {
  const bool inspect = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        drop.push_back(item);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        if (!inspect) drop.push_back(item);
        break;
      default:
        break;
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return FALSE;
}

// Hands the chosen files to the page's picker; none cancels the pick.
void answer_file_chooser(WebKitFileChooserRequest* request, const std::vector<std::string>& files) {
  if (files.empty()) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  picked_files().remember(files);
  std::vector<const gchar*> paths;
  for (const std::string& file : files) paths.push_back(file.c_str());
  paths.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, paths.data());
}

void on_file_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  std::vector<std::string> files;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it != nullptr; it = it->next) files.emplace_back(static_cast<const char*>(it->data));
    g_slist_free_full(names, g_free);
  }
  answer_file_chooser(request, files);
  g_object_unref(request);
  g_object_unref(dialog);
}

// The page's file pickers (<input type="file">): a native chooser that takes several
// files when the input allows several (shift-click, ctrl+A), with the input's types
// as its filter. In builds with automation the scripted answers, when set, choose.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) noexcept {
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  if (ScriptedDialogPort* scripted = scripted_dialog_port()) {
    answer_file_chooser(request, scripted->choose_files(multiple));
    return TRUE;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? "اختيار الملفات" : "اختيار ملف", main_window(),
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_add_filter(chooser, filter);  // adds its own reference
  // The request is answered from the dialog's response, after this handler returned.
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

// ---- The web process's end ------------------------------------------------
// The core lives in this process and is unharmed when the pages' process ends: the
// pages are loaded again (the sign-in screen), unless they keep ending at once.

// More ends than this within kEndsWindow and the pages are left blank: a page that
// ends its process as it loads would otherwise be loaded again for ever.
constexpr std::size_t kMostEndsInWindow = 3;
constexpr std::chrono::seconds kEndsWindow{60};
// How long a page may take to run a trivial script before it counts as hung.
constexpr std::chrono::seconds kPageAnswerWait{5};

struct PagesLife {
  const AppConfig* config = nullptr;
  // The process ended and no page has loaded since.
  bool gone = false;
  std::deque<std::chrono::steady_clock::time_point> ends;
};
PagesLife g_pages;

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the shell";
  }
  return "ended";
}

void load_start_page(WebKitWebView* view) { webkit_web_view_load_uri(view, g_pages.config->start_uri.c_str()); }

// From the main loop, once the engine has finished with the process that ended: a load
// asked for inside the signal of an end the shell asked for does not take.
gboolean load_start_page_later(gpointer view) noexcept {
  load_start_page(WEBKIT_WEB_VIEW(view));
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) noexcept {
  g_pages.gone = true;
  const auto now = platform::monotonic_now();
  while (!g_pages.ends.empty() && now - g_pages.ends.front() > kEndsWindow) g_pages.ends.pop_front();
  g_pages.ends.push_back(now);
  if (g_pages.ends.size() > kMostEndsInWindow) {
    write_log(LogLevel::kError,
              fmt::format("the web process {}; it ended {} times within a minute, the pages are not loaded again",
                          termination_reason(reason), g_pages.ends.size()));
    return;
  }
  write_log(LogLevel::kWarn, fmt::format("the web process {}; the pages are loaded again", termination_reason(reason)));
  g_idle_add(load_start_page_later, g_object_ref(view));
}

void on_pages_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
  if (event == WEBKIT_LOAD_COMMITTED) g_pages.gone = false;
}

// One question to the page: whether it runs a trivial script in time. Held by the
// answer's callback and by the timer; what `then` does may end the page's process and
// so run the answer's callback inside the timer's.
struct AnswerCheck {
  WebKitWebView* view;
  GCancellable* cancel;
  std::function<void(bool)> then;
  guint timer = 0;
  int holders = 2;
  bool settled = false;
};

void settle(AnswerCheck* check, bool answered) {
  if (check->settled) return;
  check->settled = true;
  auto then = std::move(check->then);
  then(answered);
}

void release(AnswerCheck* check) {
  if (--check->holders > 0) return;
  g_object_unref(check->cancel);
  g_object_unref(check->view);
  delete check;
}

void on_check_answer(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto* check = static_cast<AnswerCheck*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (check->timer != 0) {
    g_source_remove(check->timer);
    check->timer = 0;
    release(check);  // the timer's hold
  }
  settle(check, value != nullptr);
  release(check);
}

gboolean on_check_timeout(gpointer data) noexcept {
  auto* check = static_cast<AnswerCheck*>(data);
  check->timer = 0;
  g_cancellable_cancel(check->cancel);
  settle(check, false);
  release(check);
  return G_SOURCE_REMOVE;
}

#ifdef QUARN_AUTOMATION
WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer view) noexcept {
  return static_cast<WebKitWebView*>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 1, 0, 20);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), view);
}
#endif

// The bridge's web-process extension, from the folder "web-extensions" beside the
// program, told the pages' origin and the program's version (an extension of another
// version stays out of the pages). Without it the pages use the message road alone.
void load_web_extensions(WebKitWebContext* context) {
  std::string error;
  const std::string program = shell_platform::current_program_path(error);
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) {
    write_log(LogLevel::kWarn, fmt::format("the web extensions are not loaded: {}", error));
    return;
  }
  const std::string folder = program.substr(0, slash) + "/web-extensions";
  std::string version(kAppVersion);
#ifdef QUARN_AUTOMATION
  // The tests' stand-in for an extension left behind by an update of the program alone.
  if (std::string other = shell_platform::environment_value("QUARN_TEST_SHELL_VERSION"); !other.empty())
    version = std::move(other);
#endif
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", std::string(kPagesOrigin).c_str(), version.c_str()));
}

WebKitWebContext* make_context(const AppConfig& config, bool automation) {
  const std::string data = webview_folder(g_get_user_data_dir());
  const std::string cache = webview_folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  if (context == nullptr) return nullptr;
  // The cache model stays the engine's default: the one for a program that shows one
  // document at a time never drops decoded pictures no longer drawn, and held a camera
  // photo's decode (180-260 MiB) after the viewer had gone, where the default gave it back.

  const std::string pages(kPagesScheme), media(kMediaScheme);
  webkit_web_context_register_uri_scheme(context, pages.c_str(), on_pages_request, const_cast<AppConfig*>(&config),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, media.c_str(), media_protocol_handler, nullptr, nullptr);
  // Secure: the pages get a secure context (random UUIDs, storage) and may load media
  // without a mixed-content block. CORS-enabled: module scripts load with crossorigin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {pages, media}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  load_web_extensions(context);
  webkit_web_context_set_automation_allowed(context, automation);
  return context;
}

}  // namespace

WebKitWebView* create_main_web_view(const AppConfig& config, bool automation) {
  WebKitWebContext* context = make_context(config, automation);
  if (context == nullptr) return nullptr;

  WebKitSettings* settings = webkit_settings_new();
#ifdef QUARN_AUTOMATION
  const bool test_build = true;
#else
  const bool test_build = false;
#endif
  webkit_settings_set_enable_developer_extras(settings, test_build);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_build);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  auto* view = static_cast<WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                        settings, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  // The context stays alive for the whole process: there is one, and one view on it.
  if (view == nullptr) return nullptr;

  // Nothing dropped on the view reaches the pages; files come through the dialogs.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
#ifdef QUARN_AUTOMATION
  if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
#endif
  g_pages.config = &config;
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_pages_load_changed), nullptr);
  install_bridge(view);
  install_native_road(view);
  return view;
}

void show_pages(WebKitWebView* view, const AppConfig& config) {
  add_page_shim(view, video_base());
  webkit_web_view_load_uri(view, config.start_uri.c_str());
}

bool pages_gone() { return g_pages.gone; }

void check_pages_answer(WebKitWebView* view, std::function<void(bool)> then) {
  if (g_pages.gone) {
    then(false);
    return;
  }
  // A page on its way in has no script to run yet; its load is the shell's own doing.
  if (webkit_web_view_is_loading(view)) {
    then(true);
    return;
  }
  auto* check = new AnswerCheck{WEBKIT_WEB_VIEW(g_object_ref(view)), g_cancellable_new(), std::move(then)};
  check->timer =
      g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kPageAnswerWait).count()), on_check_timeout, check);
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, check->cancel, on_check_answer, check);
}

void restart_pages(WebKitWebView* view) {
  g_pages.ends.clear();  // asked for: the guard against a loop of ends starts afresh
  if (g_pages.gone) {
    write_log(LogLevel::kWarn, "the pages are loaded again");
    load_start_page(view);
    return;
  }
  write_log(LogLevel::kWarn, "the pages do not answer; their web process is ended and they are loaded again");
  webkit_web_view_terminate_web_process(view);  // its end loads them again
}

}  // namespace quarn
