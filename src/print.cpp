/*
 * Prints the web view's page through WebKit and GTK, and reads and checks the page's print
 * request. start_print takes the single print slot and queues run_print, which builds the page
 * setup and settings and opens the dialog. The outcome comes back through the "failed" and
 * "finished" signals or a cancelled dialog, and all these ways end in `answer`, which frees the
 * slot and replies once. A PrintJob, owned by whichever of them ends the print, carries the
 * callback between these steps.
 */
#include "print.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "bridge.h"
#include "gtk_dialogs.h"
#include "logging.h"
#include "text.h"

namespace quarn {
namespace {

using nlohmann::json;

// Main-thread state: one print at a time, so that a second press cannot open a
// second dialog over the first.
bool g_printing = false;

#ifdef QUARN_AUTOMATION
enum class TestMode { kDialog, kFolder, kCancel };
struct TestPrint {
  TestMode mode = TestMode::kDialog;
  std::string folder;
  int next = 1;
};
// Lock order: taken alone, never with another lock held.
std::mutex g_test_mutex;
// Guarded by g_test_mutex, unlike g_printing, which belongs to the main thread alone.
TestPrint g_test;

// The test setting now in force, and the file the next print goes to.
std::pair<TestMode, std::string> take_test_target() {
  std::lock_guard lock(g_test_mutex);
  if (g_test.mode != TestMode::kFolder) return {g_test.mode, {}};
  // Each print in folder mode uses up a number: the first goes to "print-1.pdf", the next to
  // "print-2.pdf", until set_test_print starts again at 1.
  gchar* path = g_build_filename(g_test.folder.c_str(), fmt::format("print-{}.pdf", g_test.next++).c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return {TestMode::kFolder, out};
}
#endif

// Allocated in run_print and freed in `answer`; the signal handlers get it as their data.
struct PrintJob {
  std::function<void(std::string)> done;
  bool failed = false;
};

void answer(PrintJob* job, std::string envelope) {
  // The slot is freed and the job deleted before the callback runs, so the callback may start the
  // next print at once.
  g_printing = false;
  auto done = std::move(job->done);
  delete job;
  done(std::move(envelope));
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) noexcept {
  auto* job = static_cast<PrintJob*>(data);
  // Only notes the failure. Replying here would free the job that on_finished still reads.
  job->failed = true;
  write_log(LogLevel::kError, fmt::format("printing failed: {}", error ? error->message : "unknown error"));
}

// Emitted after the print ended, failed ones included.
void on_finished(WebKitPrintOperation* operation, gpointer data) noexcept {
  auto* job = static_cast<PrintJob*>(data);
  const bool failed = job->failed;
  // Drops the reference run_print got when it made the operation; until then the operation has to
  // outlive run_print, which returns while printing goes on.
  g_object_unref(operation);
  answer(job, failed ? error_envelope(std::string(kPrintFailedMessage)) : ok_envelope(json{{"printed", true}}));
}

struct PendingPrint {
  WebKitWebView* view;  // a reference of its own
  GtkWindow* parent;
  PrintRequest request;
  std::function<void(std::string)> done;
};

// Runs from an idle source, so that the page's call has returned before the dialog
// runs its own loop.
gboolean run_print(gpointer data) noexcept {
  std::unique_ptr<PendingPrint> pending(static_cast<PendingPrint*>(data));
  auto* job = new PrintJob{std::move(pending->done)};
  WebKitPrintOperation* operation = webkit_print_operation_new(pending->view);
  // Gives back the reference start_print took to keep the view alive until this source ran.
  g_object_unref(pending->view);

  GtkPageSetup* setup = make_page_setup(pending->request);
  GtkPrintSettings* settings = make_print_settings(pending->request, setup, user_start_folder());
  webkit_print_operation_set_page_setup(operation, setup);
  g_signal_connect(operation, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), job);

  bool dialog = true;
#ifdef QUARN_AUTOMATION
  auto [mode, file] = take_test_target();
  if (mode == TestMode::kCancel) {
    g_object_unref(setup);
    g_object_unref(settings);
    // Without this, a later signal from the operation would reach the job that `answer` is about
    // to delete.
    g_signal_handlers_disconnect_by_data(operation, job);
    g_object_unref(operation);
    answer(job, ok_envelope(json{{"printed", false}}));
    return G_SOURCE_REMOVE;
  }
  if (mode == TestMode::kFolder) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // Replaces the output address make_print_settings chose, so the test's PDF goes to its
    // numbered file with no dialog.
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    dialog = false;
  }
#endif
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(setup);
  g_object_unref(settings);

  if (!dialog) {
    // Returns without waiting for the print; on_finished replies later and releases the operation.
    webkit_print_operation_print(operation);
    return G_SOURCE_REMOVE;
  }
  if (webkit_print_operation_run_dialog(operation, pending->parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // Cancelling is a normal outcome, answered with "printed": false and no error. The handlers go
    // first so that the job cannot be answered a second time. For any other response the reply is
    // left to on_finished.
    g_signal_handlers_disconnect_by_data(operation, job);
    g_object_unref(operation);
    answer(job, ok_envelope(json{{"printed", false}}));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> print_file_name(std::string_view name) {
  // The limit counts bytes, not letters, so an Arabic name reaches it at about half the letters of
  // a Latin one.
  if (name.empty() || name.size() > kMaxPrintFileNameBytes || !is_valid_utf8(name)) return std::nullopt;
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ')
    return std::nullopt;
  // The unsigned type matters: as a signed char, each byte of a non-Latin letter would be
  // negative, fall below 0x20 and have the name refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
  std::string out(name);
  // The size check keeps the pointer from going before the start of the text. Case is ignored, so
  // "Bill.PDF" stays as it is while "Bill" becomes "Bill.pdf".
  const bool has_pdf = out.size() >= 4 && g_ascii_strcasecmp(out.c_str() + out.size() - 4, ".pdf") == 0;
  if (!has_pdf) {
    // Checked again because the ending adds 4 bytes: a name that fitted without it may now be too
    // long.
    if (out.size() + 4 > kMaxPrintFileNameBytes) return std::nullopt;
    out += ".pdf";
  }
  return out;
}

// The caller owns the result. The paper size is read from `setup`, so the settings and the page
// setup agree.
GtkPrintSettings* make_print_settings(const PrintRequest& request, GtkPageSetup* setup, const std::string& folder) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  if (!folder.empty()) {
    // Else the print-to-file offers "output.pdf" in the folder the program was started from.
    gchar* path = g_build_filename(folder.c_str(), request.file_name.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    // The conversion fails for a path that is not absolute; the settings then go without an output
    // address, as with an empty folder.
    if (uri != nullptr) {
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    }
    g_free(uri);
    g_free(path);
  }
  return settings;
}

std::variant<PrintRequest, std::string> read_print_args(const json& args) {
  auto paper = args.find("paper");
  if (paper == args.end() || !paper->is_string()) return std::string("invalid args `paper` for command `quarn_print`");
  PrintRequest request;
  const std::string& name = paper->get_ref<const std::string&>();
  if (name == "a5") {
    request.paper = Paper::kA5;
  } else if (name == "a4") {
    request.paper = Paper::kA4;
  } else if (name == "80mm") {
    request.paper = Paper::kRoll80;
    auto length = args.find("lengthMm");
    if (length == args.end() || !length->is_number()) return std::string("invalid args `lengthMm` for command `quarn_print`");
    request.length_mm = length->get<double>();
    // NaN would pass both comparisons, so it needs the isfinite test. The length must be above 0
    // and may equal the maximum.
    if (!std::isfinite(request.length_mm) || request.length_mm <= 0 || request.length_mm > kMaxRollLengthMm)
      return std::string("invalid args `lengthMm` for command `quarn_print`");
  } else {
    return std::string("invalid args `paper` for command `quarn_print`");
  }
  // A missing name leaves the request's default, but one that is present must be usable: null, a
  // number or a refused name fails the whole call. The extension is already added in the name
  // kept.
  if (auto name = args.find("fileName"); name != args.end()) {
    std::optional<std::string> file = name->is_string() ? print_file_name(name->get_ref<const std::string&>()) : std::nullopt;
    if (!file) return std::string("invalid args `fileName` for command `quarn_print`");
    request.file_name = std::move(*file);
  }
  return request;
}

// Margins in millimetres. With 10 on each side an A5 sheet of 148 × 210 keeps 128 × 190 for the
// page, and with 14 an A4 sheet of 210 × 297 keeps 182 × 269.
PaperMargins paper_margins(Paper paper) {
  switch (paper) {
    case Paper::kA5:
      return {10, 10, 10, 10};
    case Paper::kA4:
      return {14, 14, 14, 14};
    case Paper::kRoll80:
      return {4, 4, 8, 4};
  }
  return {};
}

GtkPageSetup* make_page_setup(const PrintRequest& request) {
  GtkPaperSize* size = nullptr;
  switch (request.paper) {
    case Paper::kA5:
      size = gtk_paper_size_new(GTK_PAPER_NAME_A5);
      break;
    case Paper::kA4:
      size = gtk_paper_size_new(GTK_PAPER_NAME_A4);
      break;
    case Paper::kRoll80:
      // The roll has a fixed width of 80 mm and takes its height from the request, so
      // read_print_args must have checked the length before.
      size = gtk_paper_size_new_custom("quarn-roll-80mm", "80 mm", 80, request.length_mm, GTK_UNIT_MM);
      break;
  }
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(setup, size);
  // The setup keeps a copy of the size, so this one can be freed here.
  gtk_paper_size_free(size);
  const PaperMargins m = paper_margins(request.paper);
  gtk_page_setup_set_top_margin(setup, m.top, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, m.right, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, m.bottom, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, m.left, GTK_UNIT_MM);
  return setup;
}

void start_print(WebKitWebView* view, GtkWindow* parent, const PrintRequest& request,
                 std::function<void(std::string)> done) {
  if (g_printing) {
    done(error_envelope(std::string(kPrintBusyMessage)));
    return;
  }
  // Set here and not in run_print, so that a second call made before the idle source runs is
  // already refused.
  g_printing = true;
  // The request is copied because the caller's may be gone by the time the source runs.
  g_idle_add(run_print, new PendingPrint{WEBKIT_WEB_VIEW(g_object_ref(view)), parent, request, std::move(done)});
}

#ifdef QUARN_AUTOMATION
std::optional<std::string> set_test_print(const json& payload) {
  // Must come before the lookup of "cancel", since value() throws on JSON that is not an object.
  if (!payload.is_object()) return std::string("the print setting is not an object");
  auto folder = payload.find("folder");
  const bool cancel = payload.value("cancel", false);
  if (folder != payload.end() && (!folder->is_string() || cancel))
    return std::string("the print setting names no folder, or a folder and cancel");
  std::lock_guard lock(g_test_mutex);
  // Starts from the defaults, so an object with neither key brings the dialog back, and the file
  // numbers begin at 1 again. A refused setting returns earlier and leaves the old one in force.
  g_test = TestPrint{};
  if (cancel) {
    g_test.mode = TestMode::kCancel;
  } else if (folder != payload.end()) {
    g_test.mode = TestMode::kFolder;
    g_test.folder = folder->get<std::string>();
  }
  return std::nullopt;
}
#endif

}  // namespace quarn
