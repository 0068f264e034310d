#include "scripted_dialogs.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

ScriptedDialogPort::ScriptedDialogPort(std::string answers, std::string record)
    : answers_(std::move(answers)), record_(std::move(record)) {}

DialogAnswer ScriptedDialogPort::ask(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  if (!record_.empty()) {
    const nlohmann::json line = {
        {"kind", kind_name(request.kind)}, {"offeredName", request.offered_name}, {"title", request.title}};
    std::string error;
    if (!shell_platform::append_line(record_, line.dump(), error))
      write_log(LogLevel::kWarn, fmt::format("scripted dialogs: the record could not be written: {}", error));
  }
  platform::FsResult<std::string> text = platform::read_file(answers_);
  if (!text) {
    write_log(LogLevel::kWarn, "scripted dialogs: the answers file could not be read");
    return {};
  }
  std::optional<std::string> answer = line_at(*text, answered_);
  if (!answer) {
    write_log(LogLevel::kWarn, fmt::format("scripted dialogs: no answer {} for a dialog", answered_ + 1));
    return {};
  }
  ++answered_;
  if (*answer == "cancel") return {};
  return DialogAnswer{DialogAnswer::Kind::kPath, std::move(*answer)};
}

DialogPort& file_dialog_port() {
#ifdef QUARN_AUTOMATION
  static DialogPort* const port = []() -> DialogPort* {
    std::string answers = shell_platform::environment_value("QUARN_DIALOG_ANSWERS");
    if (answers.empty()) return &gtk_dialog_port();
    return new ScriptedDialogPort(std::move(answers), shell_platform::environment_value("QUARN_DIALOG_RECORD"));
  }();
  return *port;
#else
  return gtk_dialog_port();
#endif
}

}  // namespace quarn
