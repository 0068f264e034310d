/*
 * Decides, for each file command, whether a dialog is needed, what it offers and whether the
 * answered place may reach the core. run_dialog_step reads what it needs from the backend under
 * its lock, lets go, and then either accepts a place already in the payload or hands a request to
 * ask_place. There the port's answer is turned into a local path, checked against the data folder
 * and written into the payload. An empty optional means "go on to the core"; a filled one is the
 * final answer to the page.
 */
#include "file_dialogs.h"

#include <glib.h>

#include <system_error>

#include <fmt/format.h>

#include "dates.h"
#include "logging.h"
#include "text.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBackupFilterName = "QUARN backup";
constexpr std::string_view kBackupExtension = "quarnbak";
constexpr std::string_view kBackupsFolderName = "backups";
constexpr std::string_view kOpenBackupTitle = "اختيار نسخة احتياطية للاسترجاع";

// The text with every malformed byte shown as U+FFFD, for a log line.
std::string replace_invalid_utf8(std::string_view text) {
  // Rebuilds the text character by character, so well-formed characters come out unchanged; each
  // step drops the c.len bytes just read.
  std::string out;
  while (!text.empty()) {
    Utf8Char c = next_utf8_char(text);
    append_utf8(out, c.cp);
    text.remove_prefix(c.len);
  }
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which the caller
// must test before combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded path of a "file:" address of this computer; none for any other.
std::optional<std::string> local_file_address_path(std::string_view address) {
  // The scheme is matched without regard to case: the constant is lower case and only the given
  // side is lowered.
  constexpr std::string_view kScheme = "file://";
  if (address.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), address.begin(),
                  [](char lower, char given) { return lower == g_ascii_tolower(given); }))
    return std::nullopt;
  std::string_view rest = address.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // A literal "?" or "#" would begin a query or fragment; as part of a file name they arrive
  // encoded, as %3F and %23.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    // Both digits must be there: in "/a%2" the percent sign is at 2 and the size is 4, so 4 >= 4
    // refuses it.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
    // %00 is refused as well, because a NUL would end the path early in any call that takes a C
    // string.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. Decoded bytes can be malformed UTF-8, which
    // dialog_place_to_path checks afterwards.
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return path;
}

DialogPlace not_local(std::string_view shown) {
  write_log(LogLevel::kWarn, fmt::format("the dialog answered with a place that is no local path: {}", shown));
  return DialogPlace{DialogPlace::Kind::kNotLocal, {}};
}

// Absolute, with links resolved as far as the path exists; empty when that fails.
fs::path resolved(const fs::path& place) {
  std::error_code ec;
  fs::path absolute = fs::absolute(place, ec);
  if (ec) return {};
  // The weak form accepts a place whose last parts do not exist yet, as a new backup's file does
  // not; plain canonical would fail on it.
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return {};
  return canonical.lexically_normal();
}

// Component by component: `inner` equals `outer` or continues it.
bool starts_with_path(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) return true;  // a trailing separator
    // Comparing whole components keeps "/data/app2" out of "/data/app", which a plain text prefix
    // would let in.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path backups_folder_of(const fs::path& data_dir) { return data_dir / std::string(kBackupsFolderName); }

// Copies of what a call needs from the backend, so that they stay usable after its lock is
// released.
struct CallFacts {
  fs::path data_dir;
  std::string today;
};

CallFacts read_facts(SharedBackend& shared) {
  // The guard ends with this function, so the dialog that follows is opened without the lock.
  SharedBackend::Guard backend = shared.lock();
  return CallFacts{backend->data_dir, today_ymd(*backend->clock)};
}

// A payload that is no object, a missing key and a value that is no text all give an empty string,
// so callers treat them alike as "not given".
std::string payload_text(const json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The refusal for a place the core must not be given.
Result<json> refuse_place() { return fail(code::kValidationError, kNotLocalPlaceMessage); }

// Shows the dialog and turns its answer into the step's outcome; `chosen` gets the
// accepted place.
std::optional<Result<json>> ask_place(DialogContext& context, std::string_view command, const DialogRequest& request,
                                      const fs::path& data_dir, json& payload, std::string* chosen = nullptr) {
  DialogPlace place = dialog_place_to_path(context.port.ask(request));
  switch (place.kind) {
    case DialogPlace::Kind::kCancelled:
      // A cancelled dialog is a successful null, not an error, and the payload stays as it was.
      return Result<json>(json(nullptr));
    case DialogPlace::Kind::kNotLocal:
      return refuse_place();
    case DialogPlace::Kind::kPath:
      break;
  }
  // The live database, its side files, the log and the media must never be the
  // target or the source of a file command; a new backup may go to "backups", and a
  // backup there may be read back (its path resolved, so a link out of it is no way in).
  const fs::path target(place.path);
  const bool backup_file_command =
      command == "backup_create" || command == "backup_inspect" || command == "backup_restore";
  // With backup_create, "backups/a.quarnbak" passes, while "backups/old/a.quarnbak" is refused
  // because its parent is "old". For media_export both are refused, as the exception covers backup
  // commands alone.
  if (lies_within(target, data_dir) &&
      !(backup_file_command && lies_directly_in(target, backups_folder_of(data_dir)))) {
    write_log(LogLevel::kWarn, "the dialog answered with a place inside the data folder");
    return refuse_place();
  }
  // Written only after the checks above, so `chosen` stays untouched when the place is cancelled
  // or refused.
  if (chosen != nullptr) *chosen = place.path;
  put_place(payload, place.path);
  return std::nullopt;
}

}  // namespace

std::string address_without_credentials(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = address.find_first_of("/?#", authority);
  // Only the part before the first "/", "?" or "#" is searched, so an "@" in a path or query is
  // left alone.
  const std::string_view host_part =
      address.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - authority);
  // The last "@" is taken, so a password that itself holds an "@" is cut out whole:
  // "user:p@w@host" becomes "host".
  const std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, authority));
  out += host_part.substr(at + 1);
  if (authority_end != std::string_view::npos) out += address.substr(authority_end);
  return out;
}

DialogPlace dialog_place_to_path(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::kCancelled:
      return DialogPlace{DialogPlace::Kind::kCancelled, {}};
    case DialogAnswer::Kind::kPath:
      // The path later goes into JSON, and nlohmann's dump throws by default on malformed UTF-8.
      if (answer.text.empty() || !is_valid_utf8(answer.text)) return not_local(replace_invalid_utf8(answer.text));
      return DialogPlace{DialogPlace::Kind::kPath, answer.text};
    case DialogAnswer::Kind::kAddress:
      break;
  }
  // This cleaned text is for the log line alone; the path is decoded from the address as it was
  // answered.
  const std::string shown = replace_invalid_utf8(address_without_credentials(answer.text));
  std::optional<std::string> path = local_file_address_path(answer.text);
  if (!path || !is_valid_utf8(*path)) return not_local(shown);
  return DialogPlace{DialogPlace::Kind::kPath, std::move(*path)};
}

std::string choose_start_folder(const char* documents, const char* home) {
  std::error_code ec;
  // The error_code overload answers false instead of throwing when the folder cannot be examined.
  if (documents != nullptr && *documents != '\0' && fs::is_directory(documents, ec)) return documents;
  return home != nullptr ? home : "";
}

// Also serves run_dialog_step as the test for whether a command has a dialog at all, so a new file
// command must be added here first.
std::optional<DialogRequest> dialog_for(std::string_view command, std::string_view today, std::string_view media_name) {
  const std::string filter_name(kBackupFilterName), extension(kBackupExtension);
  if (command == "media_export")
    return DialogRequest{DialogKind::kSaveFile, "حفظ نسخة من الملف", std::string(media_name), {}, {}};
  if (command == "media_export_photos")
    return DialogRequest{DialogKind::kChooseFolder, "اختيار مجلد لحفظ صور العقار", {}, {}, {}};
  if (command == "backup_create")
    return DialogRequest{DialogKind::kSaveFile, "حفظ نسخة احتياطية", fmt::format("quarn-backup-{}.quarnbak", today),
                         filter_name, extension};
  if (command == "backup_inspect" || command == "backup_restore")
    return DialogRequest{DialogKind::kOpenFile, std::string(kOpenBackupTitle), {}, filter_name, extension};
  if (command == "diagnostics_export")
    return DialogRequest{DialogKind::kSaveFile, "حفظ ملف التشخيص", fmt::format("quarn-diagnostics-{}.zip", today), "ZIP",
                         "zip"};
  return std::nullopt;
}

bool lies_within(const fs::path& place, const fs::path& folder) {
  const fs::path inner = resolved(place), outer = resolved(folder);
  return !inner.empty() && !outer.empty() && starts_with_path(inner, outer);
}

bool lies_directly_in(const fs::path& place, const fs::path& folder) {
  const fs::path inner = resolved(place), outer = resolved(folder);
  // The root has to be ruled out by itself: parent_path of "/" is "/" again, so it would count as
  // lying in itself.
  if (inner.empty() || outer.empty() || !inner.has_relative_path()) return false;
  return inner.parent_path() == outer;
}

// Overwrites any "path" the page sent, so the core gets the place accepted here.
void put_place(json& payload, std::string_view path) {
  if (!payload.is_object()) payload = json::object();
  payload["path"] = std::string(path);
}

std::string LastInspectedBackup::get() {
  std::lock_guard lock(mutex_);
  return place_;
}

void LastInspectedBackup::set(std::string place) {
  std::lock_guard lock(mutex_);
  place_ = std::move(place);
}

LastInspectedBackup& last_inspected_backup() {
  // Made on first use; the language makes this initialisation happen once even when several
  // threads arrive together.
  static LastInspectedBackup remembered;
  return remembered;
}

std::optional<Result<json>> run_dialog_step(DialogContext& context, std::string_view command, json& payload) {
  if (!dialog_for(command, {})) return std::nullopt;

  if (command == "media_export") {
    std::optional<std::string> name;
    CallFacts facts;
    {
      // The name needs the backend itself, so it is read together with the facts under one lock;
      // the block ends before ask_place opens the dialog.
      SharedBackend::Guard backend = context.backend.lock();
      facts = CallFacts{backend->data_dir, today_ymd(*backend->clock)};
      if (context.media_export_name) name = context.media_export_name(*backend, payload_text(payload, "id"));
    }
    if (!name) {
      // The core refuses the unknown media itself, before it looks at the place.
      put_place(payload, "");
      return std::nullopt;
    }
    return ask_place(context, command, *dialog_for(command, facts.today, *name), facts.data_dir, payload);
  }

  const CallFacts facts = read_facts(context.backend);
  const DialogRequest request = *dialog_for(command, facts.today);
  if (command != "backup_inspect" && command != "backup_restore")
    return ask_place(context, command, request, facts.data_dir, payload);

  // A place the page took from the backups folder needs no dialog; nor does restoring
  // the file just chosen for inspection.
  const std::string given = payload_text(payload, "path");
  std::error_code ec;
  // A missing file or a directory falls through to the dialog. Links are resolved in the second
  // test, so a link in "backups" that leads elsewhere does not pass.
  if (!given.empty() && fs::is_regular_file(given, ec) &&
      lies_directly_in(given, backups_folder_of(facts.data_dir))) {
    put_place(payload, given);
    return std::nullopt;
  }
  // The text must match exactly; another spelling of the same path opens the dialog again.
  // Inspecting has no such shortcut.
  if (command == "backup_restore" && !given.empty() && given == context.last_inspected.get()) {
    put_place(payload, given);
    return std::nullopt;
  }
  std::string chosen;
  auto outcome = ask_place(context, command, request, facts.data_dir, payload, &chosen);
  // An empty outcome means the place was accepted. A cancelled or refused dialog leaves the
  // earlier remembered place standing.
  if (!outcome && command == "backup_inspect") context.last_inspected.set(chosen);
  return outcome;
}

}  // namespace quarn
