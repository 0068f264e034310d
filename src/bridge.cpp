#include "bridge.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "dispatch.h"
#include "logging.h"

#ifdef QUARN_AUTOMATION
#include "bridge_channel.h"
#include "print.h"
#endif

namespace quarn {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, Invoke>, 11> kInvokes = {{
    {"quarn_call", Invoke::kCall},
    {"quarn_exit", Invoke::kExit},
    {"quarn_update_check", Invoke::kUpdateCheck},
    {"quarn_update_install", Invoke::kUpdateInstall},
    {"quarn_print", Invoke::kPrint},
    {"plugin:app|version", Invoke::kAppVersion},
    {"plugin:event|listen", Invoke::kListen},
    {"plugin:event|unlisten", Invoke::kUnlisten},
    {"plugin:window|set_title", Invoke::kSetTitle},
    {"plugin:window|destroy", Invoke::kDestroy},
    {"plugin:opener|open_url", Invoke::kOpenUrl},
}};

// The request wraps the payload in two objects: the request and its "args".
constexpr int kRequestLevels = 2;

// The deepest nesting of arrays and objects in a JSON text, read without parsing it,
// so that no later step walks a tree deeper than it can bear.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::string dump(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

// Ends a transaction that a failed call left open on the one connection; with the
// Backend lock held no other call can be inside one. Lock order: the Backend lock,
// released before the log line.
void roll_back_left_transaction(AppState& state, std::string_view command) {
  std::string failure;
  {
    SharedBackend::Guard backend = state.backend.lock();
    if (!backend->conn.valid() || !backend->conn.in_transaction()) return;
    if (auto rolled = backend->conn.exec("ROLLBACK"); !rolled) failure = rolled.error().message;
  }
  if (failure.empty())
    write_log(LogLevel::kWarn, fmt::format("command {} left a transaction open; it was rolled back", command));
  else
    write_log(LogLevel::kError, fmt::format("command {} left a transaction open; the roll-back failed: {}", command, failure));
}

#ifdef QUARN_AUTOMATION
// Commands that exist only in builds made for automated tests: a call that takes
// its time, one that fails inside a transaction, one that refuses with the error it
// is given, one that sends an event, and the print setting of quarn_print.
std::optional<Result<json>> run_test_command(AppState& state, std::string_view command, const json& payload) {
  if (command == "quarn_test_slow") {
    const auto ms = payload.is_object() ? payload.value("ms", 0) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Result<json>(json{{"slept", ms}});
  }
  if (command == "quarn_test_throw") {
    SharedBackend::Guard backend = state.backend.lock();
    (void)backend->conn.exec("BEGIN IMMEDIATE");
    (void)backend->conn.exec("INSERT OR REPLACE INTO meta(key, value) VALUES('test.thrown', 'x')");
    throw std::runtime_error("test command failed on purpose");
  }
  if (command == "quarn_test_refuse") {
    CoreError error = core_error(payload.value("code", ""), payload.value("message", ""));
    if (auto fields = payload.find("fieldErrors"); fields != payload.end() && fields->is_object())
      for (const auto& [key, text] : fields->items()) error.field_errors[key] = text.get<std::string>();
    if (auto after = payload.find("retryAfter"); after != payload.end() && after->is_number_integer() && *after >= 0)
      error.retry_after = after->get<std::uint64_t>();
    return Result<json>(fail(std::move(error)));
  }
  if (command == "quarn_test_print") {
    if (auto fault = set_test_print(payload)) return Result<json>(fail(core_error(code::kValidationError, *fault)));
    return Result<json>(json(nullptr));
  }
  if (command == "quarn_test_emit") {
    emit_event(payload.value("event", ""), payload.value("payload", json()));
    return Result<json>(json(nullptr));
  }
  return std::nullopt;
}
#endif

}  // namespace

Invoke find_invoke(std::string_view name) {
  for (const auto& [text, invoke] : kInvokes)
    if (text == name) return invoke;
  return Invoke::kUnknown;
}

std::string ok_envelope(const json& value) { return dump(json{{"ok", true}, {"value", value}}); }

std::string error_envelope(const json& error) { return dump(json{{"ok", false}, {"error", error}}); }

std::string framework_error(std::string_view text) { return error_envelope(json(std::string(text))); }

std::variant<InvokeRequest, std::string> read_invoke(std::string_view text) {
  if (nesting_depth(text) > kMaxPayloadDepth + kRequestLevels)
    return error_envelope(refusal_object(core_error(code::kValidationError, kPayloadTooDeepMessage)));
  json request = json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return framework_error("the request is not a JSON object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return framework_error("the request names no command");
  auto args = request.find("args");
  if (args != request.end() && !args->is_object() && !args->is_null())
    return framework_error(fmt::format("invalid args for command {}: not an object", cmd->get<std::string>()));
  InvokeRequest out{cmd->get<std::string>(), json::object()};
  if (args != request.end() && args->is_object()) out.args = std::move(*args);
  return out;
}

std::variant<CallArgs, std::string> read_call_args(const json& args) {
  auto command = args.find("command");
  if (command == args.end()) return std::string("invalid args `command` for command `quarn_call`: missing");
  if (!command->is_string()) return std::string("invalid args `command` for command `quarn_call`: not a string");
  auto payload = args.find("payload");
  return CallArgs{command->get<std::string>(), payload == args.end() ? json() : *payload};
}

Result<json> run_call_blocking(AppState& state, DialogContext& dialogs, std::string_view command, json payload) {
#ifdef QUARN_AUTOMATION
  if (auto answer = run_test_command(state, command, payload)) return std::move(*answer);
#endif
  if (auto answered = run_dialog_step(dialogs, command, payload)) return std::move(*answered);
  return dispatch_command(state.backend, command, payload);
}

std::string answer_call(AppState& state, DialogContext& dialogs, const CallArgs& call) {
  Result<json> answer = fail(code::kInternal, kInternalMessage);
  const bool finished =
      run_catching_panic([&] { answer = run_call_blocking(state, dialogs, call.command, call.payload); });
  if (!finished) {
    write_log(LogLevel::kError, fmt::format("command {} panicked", call.command));
    answer = fail(code::kInternal, kInternalMessage);
  }
  if (!answer && answer.error().code == code::kInternal) roll_back_left_transaction(state, call.command);
  return answer ? ok_envelope(*answer) : error_envelope(refusal_object(answer.error()));
}

bool is_allowed_external_link(std::string_view url) {
  constexpr std::string_view kSecure = "https://";
  if (!url.starts_with(kSecure)) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  const std::string_view rest = url.substr(kSecure.size());
  const std::size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

}  // namespace quarn
