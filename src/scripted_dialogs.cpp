/*
 * Answers file dialogs, the page's file chooser and the start-up boxes from a text file instead of
 * a person, and settles once per process whether these or the native ones serve. Scripted
 * questions take one path: the method locks its object's mutex, builds a JSON line, and
 * record_and_answer appends that line to the record, reads the answers file afresh and takes the
 * line at the object's counter. Answers are therefore matched to questions by order alone, not by
 * kind. File dialogs and the file chooser share one counter; the start-up boxes count in an object
 * of their own.
 */
#include "scripted_dialogs.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "gtk_dialogs.h"
#include "logging.h"
#include "platform/fs.h"
#include "shell_platform.h"

namespace quarn {
namespace {

std::string_view kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::kSaveFile:
      return "save";
    case DialogKind::kOpenFile:
      return "open";
    case DialogKind::kChooseFolder:
      return "folder";
  }
  // With no default above, a compiler can warn about an enumerator left out of the switch; a value
  // outside it is recorded as "save".
  return "save";
}

// Line `index` (from 0) of `text` without its line break; none past the last line.
std::optional<std::string> line_at(std::string_view text, std::size_t index) {
  for (std::size_t i = 0;; ++i) {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (i == index) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return std::string(line);
    }
    // The last line may lack a break. Going on would add 1 to npos, which wraps to 0 and removes
    // nothing, so the same line would be found again for a higher index.
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

// Appends `line` to the record file `record` (none when empty), then takes line
// `answered` of the answers file, counting it taken.
std::optional<std::string> record_and_answer(const std::string& record, const nlohmann::json& line,
                                             const std::string& answers, std::size_t& answered) {
  // Recording comes first, so a dialog that finds no answer still shows in the record. A failed
  // write is only logged and the dialog is answered all the same.
  if (!record.empty()) {
    std::string error;
    if (!shell_platform::append_line(record, line.dump(), error))
      write_log(LogLevel::kWarn, fmt::format("scripted dialogs: the record could not be written: {}", error));
  }
  platform::FsResult<std::string> text = platform::read_file(answers);
  if (!text) {
    write_log(LogLevel::kWarn, "scripted dialogs: the answers file could not be read");
    return std::nullopt;
  }
  std::optional<std::string> answer = line_at(*text, answered);
  if (!answer) {
    write_log(LogLevel::kWarn, fmt::format("scripted dialogs: no answer {} for a dialog", answered + 1));
    return std::nullopt;
  }
  // Counted only once a line was found; the early returns above leave the counter alone, so an
  // answer added later goes to the next dialog.
  ++answered;
  return answer;
}

std::string_view level_name(MessageLevel level) {
  switch (level) {
    case MessageLevel::kInfo:
      return "info";
    case MessageLevel::kWarning:
      return "warning";
    case MessageLevel::kError:
      break;
  }
  return "error";
}

}  // namespace

ScriptedDialogPort::ScriptedDialogPort(std::string answers, std::string record)
    : answers_(std::move(answers)), record_(std::move(record)) {}

DialogAnswer ScriptedDialogPort::ask(const DialogRequest& request) {
  // Held across the recording and the taking, so that the record's order matches the order in
  // which answers are used up.
  std::lock_guard lock(mutex_);
  const nlohmann::json line = {
      {"kind", kind_name(request.kind)}, {"offeredName", request.offered_name}, {"title", request.title}};
  std::optional<std::string> answer = record_and_answer(record_, line, answers_, answered_);
  // Only the exact text "cancel" cancels; the line is used up all the same. An empty line counts
  // as a path with no text.
  if (!answer || *answer == "cancel") return {};
  return DialogAnswer{DialogAnswer::Kind::kPath, std::move(*answer)};
}

std::vector<std::string> ScriptedDialogPort::choose_files(bool multiple) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> answer =
      record_and_answer(record_, {{"kind", "files"}, {"multiple", multiple}}, answers_, answered_);
  if (!answer) return {};
  std::vector<std::string> files = chosen_files(*answer);
  // The whole line is used up even when one file is kept: the other paths do not go to the next
  // chooser.
  if (!multiple && files.size() > 1) files.resize(1);
  return files;
}

std::vector<std::string> chosen_files(std::string_view line) {
  if (line == "cancel" || line.empty()) return {};
  if (!line.starts_with('[')) return {std::string(line)};
  // With exceptions switched off, text that does not parse gives a discarded value, which is no
  // array and so reaches the warning below.
  const nlohmann::json list = nlohmann::json::parse(line, nullptr, false);
  std::vector<std::string> files;
  if (list.is_array()) {
    for (const nlohmann::json& item : list) {
      // Stopping early leaves `files` shorter than the list, which the size check below takes as
      // refusal of the whole line: ["/a", "", "/b"] stops at 1 of 3 and names none. An empty array
      // passes with 0 of 0, without a warning.
      if (!item.is_string() || item.get_ref<const std::string&>().empty()) break;
      files.push_back(item.get<std::string>());
    }
    if (files.size() == list.size()) return files;
  }
  write_log(LogLevel::kWarn, "scripted dialogs: a list of files that is no JSON array of paths");
  return {};
}

ScriptedStartupUi::ScriptedStartupUi(std::string answers, std::string record)
    : answers_(std::move(answers)), record_(std::move(record)) {}

std::optional<std::string> ScriptedStartupUi::next_answer(const nlohmann::json& record_line) {
  std::lock_guard lock(mutex_);
  return record_and_answer(record_, record_line, answers_, answered_);
}

std::string ScriptedStartupUi::show_box(MessageLevel level, std::string_view text,
                                        const std::vector<std::string>& buttons) {
  return next_answer({{"buttons", buttons}, {"kind", "box"}, {"level", level_name(level)}, {"text", text}})
      .value_or(std::string());
}

SecretAnswer ScriptedStartupUi::ask_secret(const SecretBoxTexts& texts) {
  std::optional<std::string> typed =
      next_answer({{"cancel", texts.cancel}, {"kind", "secret"}, {"ok", texts.ok}, {"prompt", texts.prompt}});
  // The word "cancel" is taken as the button, so a script cannot type it as the secret. An empty
  // line is typed text of no length.
  if (!typed || *typed == "cancel") return SecretAnswer{SecretAnswer::Kind::kCancelled, {}};
  return SecretAnswer{SecretAnswer::Kind::kTyped, std::move(*typed)};
}

bool ScriptedStartupUi::open_folder(const std::filesystem::path& folder, std::string& kind) {
  return native_.open_folder(folder, kind);
}

void ScriptedStartupUi::wait_seconds(std::uint32_t seconds) { native_.wait_seconds(seconds); }

StartupUi& startup_ui() {
#ifdef QUARN_AUTOMATION
  // Chosen at the first call and kept: later calls get the same object, and with it the same
  // answer counter. It is never deleted, so the reference holds until the process ends.
  static StartupUi* const ui = []() -> StartupUi* {
    const ShellFlags& flags = shell_flags();
    if (!flags.box_answers) return new NativeStartupUi;
    return new ScriptedStartupUi(*flags.box_answers, flags.box_record.value_or(std::string()));
  }();
  return *ui;
#else
  static NativeStartupUi ui;
  return ui;
#endif
}

ScriptedDialogPort* scripted_dialog_port() {
#ifdef QUARN_AUTOMATION
  // A null result is kept too, so setting the variable after the first call changes nothing.
  static ScriptedDialogPort* const port = []() -> ScriptedDialogPort* {
    std::string answers = shell_platform::environment_value("QUARN_DIALOG_ANSWERS");
    if (answers.empty()) return nullptr;
    return new ScriptedDialogPort(std::move(answers), shell_platform::environment_value("QUARN_DIALOG_RECORD"));
  }();
  return port;
#else
  return nullptr;
#endif
}

DialogPort& file_dialog_port() {
  if (ScriptedDialogPort* scripted = scripted_dialog_port()) return *scripted;
  return gtk_dialog_port();
}

}  // namespace quarn
