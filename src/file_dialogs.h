// The dialog step of the command bridge: for the six file commands the shell asks
// the user for the place in a native dialog and puts it into the payload as "path";
// a cancelled dialog answers null before the core is called. The decisions live
// here, apart from the toolkit; the dialog itself is behind DialogPort.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kNotLocalPlaceMessage =
    "تعذر استخدام المكان المختار في النافذة. اختر ملفاً أو مجلداً على هذا الجهاز ثم أعد المحاولة.";

enum class DialogKind { kSaveFile, kOpenFile, kChooseFolder };

// One dialog to show. Empty `filter_name` means no file-type filter.
struct DialogRequest {
  DialogKind kind = DialogKind::kSaveFile;
  std::string title;
  std::string offered_name;  // save dialogs only
  std::string filter_name;
  std::string filter_extension;  // without the point

  bool operator==(const DialogRequest&) const = default;
};

// What a dialog answered: nothing, a file-system path (its bytes as the system gave
// them), or an address for a place the system could not name as a path.
struct DialogAnswer {
  enum class Kind { kCancelled, kPath, kAddress };
  Kind kind = Kind::kCancelled;
  std::string text;
};

// Shows one dialog and blocks the calling thread until it is answered.
class DialogPort {
 public:
  virtual ~DialogPort() = default;
  virtual DialogAnswer ask(const DialogRequest& request) = 0;
};

// The place a dialog answer names: cancelled, a local path (valid UTF-8), or no
// local place.
struct DialogPlace {
  enum class Kind { kCancelled, kPath, kNotLocal };
  Kind kind = Kind::kCancelled;
  std::string path;

  bool operator==(const DialogPlace&) const = default;
};

// Reads a dialog answer. A path that is not valid UTF-8 is no local place; a "file:"
// address of this computer (no host, or "localhost") becomes its decoded path; any
// other address is no local place and logs WARN "the dialog answered with a place that
// is no local path: {}" with the address, its user name and password left out.
DialogPlace dialog_place_to_path(const DialogAnswer& answer);

// `address` with any "user:password@" part of its authority removed.
std::string address_without_credentials(std::string_view address);

// The folder every file dialog and the print-to-file opens in: `documents` when it
// names an existing folder, else `home`; never the folder the program was started
// from. Either may be null or empty; answers "" only when both are.
std::string choose_start_folder(const char* documents, const char* home);

// The dialog of a file command for `today` ("%Y-%m-%d", in Baghdad); `media_name` is
// the offered name of media_export. None for a command that shows no dialog.
std::optional<DialogRequest> dialog_for(std::string_view command, std::string_view today,
                                        std::string_view media_name = {});

// True when `place` is `folder` or lies anywhere below it, after both are made
// absolute with links resolved as far as they exist.
bool lies_within(const std::filesystem::path& place, const std::filesystem::path& folder);

// True when `place` names an entry whose parent folder is `folder`, both resolved as
// lies_within does.
bool lies_directly_in(const std::filesystem::path& place, const std::filesystem::path& folder);

// Sets the payload's "path" to `path`: an object keeps its other members, any other
// payload becomes {"path": path}.
void put_place(nlohmann::json& payload, std::string_view path);

// The place last chosen in the backup_inspect dialog, so that restoring that file
// needs no second dialog. Guarded by a mutex of its own (a leaf lock).
class LastInspectedBackup {
 public:
  std::string get();
  void set(std::string place);

 private:
  std::mutex mutex_;
  std::string place_;
};

// The process's remembered backup place.
LastInspectedBackup& last_inspected_backup();

// The default export name of a media file, read under the Backend lock; none when the
// media cannot be exported (the core then refuses on its own).
using MediaExportNamer = std::function<std::optional<std::string>(Backend&, std::string_view id)>;

// What the dialog step needs besides the call.
struct DialogContext {
  SharedBackend& backend;
  DialogPort& port;
  LastInspectedBackup& last_inspected;
  MediaExportNamer media_export_name;  // empty: no media can be exported yet
};

// The dialog step for one call. Answers none when the call goes on to the core with
// `payload` (changed when a place was chosen), or the answer to give at once: null for
// a cancelled dialog, VALIDATION_ERROR for a place that is no local path or lies in the
// data folder (a backup may be created directly in its "backups"). The Backend lock is
// held only to read the data folder, the clock and the media name, never while a
// dialog is open.
std::optional<Result<nlohmann::json>> run_dialog_step(DialogContext& context, std::string_view command,
                                                      nlohmann::json& payload);

}  // namespace quarn
