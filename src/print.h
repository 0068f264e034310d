// Printing the pages' print view of the main web view on the paper the pages ask for.
// The web view takes its paper from the print operation's page setup, not from the
// page's own page rule, so the shell sets the paper and the margins here and the
// pages leave their page margins at zero.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quarn {

enum class Paper { kA5, kA4, kRoll80 };

// Margins in millimetres.
struct PaperMargins {
  double top = 0, right = 0, bottom = 0, left = 0;
};

// The name the print-to-file offers when the page names none.
inline constexpr std::string_view kDefaultPrintFileName = "quarn-print.pdf";
// The longest name, in bytes, a page may offer for the print-to-file.
inline constexpr std::size_t kMaxPrintFileNameBytes = 120;

struct PrintRequest {
  Paper paper = Paper::kA5;
  double length_mm = 0;  // the roll's length; 0 for the sheets
  std::string file_name = std::string(kDefaultPrintFileName);  // offered by the print-to-file, ".pdf" ending
};

// The longest roll a receipt may ask for.
inline constexpr double kMaxRollLengthMm = 5000;

inline constexpr std::string_view kPrintFailedMessage = "تعذرت طباعة الورقة. تأكد من الطابعة ثم أعد المحاولة.";
inline constexpr std::string_view kPrintBusyMessage = "تجري طباعة ورقة أخرى. انتظر حتى تنتهي ثم أعد المحاولة.";

// Reads the arguments of quarn_print: "paper" one of "a5", "a4", "80mm"; for "80mm"
// "lengthMm" a number above 0 and at most kMaxRollLengthMm (ignored for the sheets);
// optional "fileName", the name the print-to-file offers: a plain file name (see
// print_file_name), ".pdf" added when it has no such ending. Answers the request, or
// an English text naming the fault.
std::variant<PrintRequest, std::string> read_print_args(const nlohmann::json& args);

// `name` as the print-to-file's file name: with ".pdf" added unless it ends so (any
// case); none when it is no plain name of a file in one folder: empty, longer than
// kMaxPrintFileNameBytes, not UTF-8, "." or "..", starting with a point, ending with
// a blank or a point, or holding a separator, a control character or one of <>:"|?*
// (which the office's system refuses in names).
std::optional<std::string> print_file_name(std::string_view name);

// The print settings of `request` in portrait on its paper; the print-to-file offers
// `request.file_name` as a PDF in `folder` (none offered when `folder` is empty). The
// caller unrefs them.
GtkPrintSettings* make_print_settings(const PrintRequest& request, GtkPageSetup* setup, const std::string& folder);

// The margins of each paper: A5 10 mm, A4 14 mm, the roll 4 mm at the top and sides
// and 8 mm at the bottom.
PaperMargins paper_margins(Paper paper);

// A new page setup of the paper in portrait with its margins; the caller unrefs it.
GtkPageSetup* make_page_setup(const PrintRequest& request);

// Prints the current page of `view` as `request` asks: the print dialog on `parent`,
// then the print. `done` is called once, on the main thread, with the envelope:
// {"printed": true} once the printing finished, {"printed": false} when the dialog
// was cancelled, or a refusal with an Arabic text when printing failed or another
// print is still running. Main thread only.
void start_print(WebKitWebView* view, GtkWindow* parent, const PrintRequest& request,
                 std::function<void(std::string envelope)> done);

#ifdef QUARN_AUTOMATION
// The automated tests' print setting, from quarn_test_print: "folder" prints without
// a dialog to numbered PDF files "print-1.pdf", "print-2.pdf"… in that folder,
// "cancel" answers every print as cancelled, neither shows the dialog again.
// Answers an English text when the payload is no object, the folder no text, or
// both are given. Safe from any thread.
std::optional<std::string> set_test_print(const nlohmann::json& payload);
#endif

}  // namespace quarn
