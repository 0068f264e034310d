// quarn-bare-window [--stay]: the floor the program's start and memory are measured
// beside. One toolkit window of the program's size holding one web view, with no core
// and no bridge, shows a static page in the pages' fonts, served from a scheme of its
// own as the program serves its pages. The page posts "painted" to the quarnPainted
// handler two frames after its load; with QUARN_PAINT_MARK naming a file, the steady
// clock's reading at that message (nanoseconds of CLOCK_MONOTONIC, what a script's
// time.monotonic_ns() reads) is written there as one line, as the program's automation
// build writes its sign-in screen's mark. The window then closes, or stays open with
// --stay for a memory reading. Exits 1 when the page's folder cannot be read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kScheme = "quarn-bare";
bool g_stay = false;
bool g_marked = false;

const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// Answers a file of the page's folder by its path; no "..", so nothing outside it.
void on_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* body = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((std::string(QUARN_BARE_PAGE) + path).c_str(), &body, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s in the page's folder", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

void on_painted(WebKitUserContentManager*, gpointer, gpointer) noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (g_marked) return;
  g_marked = true;
  if (const char* mark = std::getenv("QUARN_PAINT_MARK"); mark != nullptr && *mark != '\0') {
    if (FILE* out = std::fopen(mark, "w")) {
      std::fprintf(out, "%lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
      std::fclose(out);
    } else {
      std::fprintf(stderr, "quarn-bare-window: the mark file %s could not be written\n", mark);
    }
  }
  if (!g_stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      g_stay = true;
    } else {
      std::fprintf(stderr, "usage: quarn-bare-window [--stay]\n");
      return 2;
    }
  }
  if (!g_file_test(QUARN_BARE_PAGE "/index.html", G_FILE_TEST_IS_REGULAR)) {
    std::fprintf(stderr, "quarn-bare-window: no page in %s\n", QUARN_BARE_PAGE);
    return 1;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "QUARN bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 740);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-received::quarnPainted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "quarnPainted");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (std::string(kScheme) + "://localhost/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
