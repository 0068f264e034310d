#include "bridge.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "dispatch.h"
#include "logging.h"
#include "payload_depth.h"
#include "payload_text.h"

#ifdef QUARN_AUTOMATION
#include "bridge_channel.h"
#include "print.h"
#endif

namespace quarn {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, Invoke>, 13> kInvokes = {{
    {"quarn_call", Invoke::kCall},
    {"quarn_exit", Invoke::kExit},
    {"quarn_update_check", Invoke::kUpdateCheck},
    {"quarn_update_install", Invoke::kUpdateInstall},
    {"quarn_print", Invoke::kPrint},
    {"quarn_picked_file", Invoke::kPickedFile},
    {"quarn_picked_chunks", Invoke::kPickedChunks},
    {"plugin:app|version", Invoke::kAppVersion},
    {"plugin:event|listen", Invoke::kListen},
    {"plugin:event|unlisten", Invoke::kUnlisten},
    {"plugin:window|set_title", Invoke::kSetTitle},
    {"plugin:window|destroy", Invoke::kDestroy},
    {"plugin:opener|open_url", Invoke::kOpenUrl},
}};

// The request wraps the payload in two objects: the request and its "args".
constexpr int kRequestLevels = 2;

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
// its time (holding the backend, when asked, so that the calls after it wait as long),
// one that fails inside a transaction, one that refuses with the error it
// is given, one that sends an event, and the print setting of quarn_print.
std::optional<Result<json>> run_test_command(AppState& state, std::string_view command, const json& payload) {
  if (command == "quarn_test_slow") {
    const auto ms = payload.is_object() ? payload.value("ms", 0) : 0;
    std::optional<SharedBackend::Guard> held;
    if (payload.is_object() && payload.value("holdBackend", false)) held.emplace(state.backend);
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

bool is_ok_envelope(std::string_view envelope) { return envelope.starts_with(R"({"ok":true)"); }

std::string framework_error(std::string_view text) { return error_envelope(json(std::string(text))); }

std::variant<InvokeRequest, std::string> read_invoke(std::string_view text) {
  // The quick reading takes only texts nested less deep than the limit below, so the
  // depth is counted (a pass of its own) only for the texts it leaves.
  json request;
  if (auto quick = read_request_quickly(text)) {
    request = std::move(*quick);
  } else {
    if (text_nesting_depth(text) > kMaxPayloadDepth + kRequestLevels)
      return error_envelope(refusal_object(payload_too_deep_error()));
    request = json::parse(text, nullptr, false);
  }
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

std::variant<CallArgs, std::string> read_call_args(json args) {
  auto command = args.find("command");
  if (command == args.end()) return std::string("invalid args `command` for command `quarn_call`: missing");
  if (!command->is_string()) return std::string("invalid args `command` for command `quarn_call`: not a string");
  auto payload = args.find("payload");
  return CallArgs{command->get<std::string>(), payload == args.end() ? json() : std::move(*payload)};
}

namespace {

// The blocking step with the core's answer as it came: a value or a finished text.
// The payload is the call's own: the dialog step may put a place into it.
Result<Answer> run_call_answer(AppState& state, DialogContext& dialogs, std::string_view command, json& payload) {
#ifdef QUARN_AUTOMATION
  if (auto answer = run_test_command(state, command, payload)) return std::move(*answer);
#endif
  if (auto answered = run_dialog_step(dialogs, command, payload)) return std::move(*answered);
  return dispatch_command_answer(state.backend, command, payload);
}

// A large answer holds a million of these: written by hand, not formatted.
void append_hex4(std::string& out, std::uint32_t unit) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
  out.append(escape, sizeof escape);
}

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U; };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = byte(at + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  return length;
}

// The raw bytes of a string token in value_to_text's form (quotes excluded).
std::string unescaped(std::string_view body) {
  std::string raw;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      raw += body[i];
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'b': raw += '\b'; break;
      case 't': raw += '\t'; break;
      case 'n': raw += '\n'; break;
      case 'f': raw += '\f'; break;
      case 'r': raw += '\r'; break;
      case 'u':
        raw += static_cast<char>(std::stoi(std::string(body.substr(i + 1, 4)), nullptr, 16));
        i += 4;
        break;
      default: raw += e;
    }
  }
  return raw;
}

// One string token (from its opening quote), appended in the envelope's form; answers
// the position after its closing quote. A string that is not well-formed UTF-8 goes
// through the envelope's own writer, which replaces what is malformed.
std::size_t append_ascii_string(std::string& out, std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  const std::string_view body = text.substr(at + 1, end - at - 1);
  const std::size_t mark = out.size();
  out += '"';
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x7F) {
      // A run of ASCII goes in one append.
      std::size_t run = i + 1;
      while (run < body.size() && static_cast<unsigned char>(body[run]) < 0x7F) ++run;
      out.append(body.data() + i, run - i);
      i = run;
      continue;
    }
    std::uint32_t cp = c;
    const std::size_t length = c == 0x7F ? 1 : utf8_sequence(body, i, cp);
    if (length == 0) {
      out.resize(mark);
      out += dump(json(unescaped(body)));
      return end + 1;
    }
    if (cp <= 0xFFFF) {
      append_hex4(out, cp);
    } else {
      append_hex4(out, 0xD7C0 + (cp >> 10));
      append_hex4(out, 0xDC00 + (cp & 0x3FF));
    }
    i += length;
  }
  out += '"';
  return end + 1;
}

}  // namespace

std::string ascii_answer_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = append_ascii_string(out, text, i);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      bool integral = true;
      while (end < text.size() && std::string_view("+-0123456789.eE").find(text[end]) != std::string_view::npos) {
        integral = integral && text[end] != '.' && text[end] != 'e' && text[end] != 'E';
        ++end;
      }
      const std::string_view number = text.substr(i, end - i);
      if (integral) {
        out += number;
      } else {
        // A float keeps its value; the envelope's writer gives it its own digits.
        out += dump(json(std::stod(std::string(number))));
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

Result<json> run_call_blocking(AppState& state, DialogContext& dialogs, std::string_view command, json payload) {
  auto answer = run_call_answer(state, dialogs, command, payload);
  if (!answer) return fail(answer.error());
  return answer->to_value();
}

std::string finished_text_envelope(std::string_view text) {
  return R"({"ok":true,"value":)" + ascii_answer_text(text) + "}";
}

namespace {

std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::shared_ptr<const std::string> answer_call_shared(AppState& state, DialogContext& dialogs, CallArgs call) {
  Result<Answer> answer = fail(code::kInternal, kInternalMessage);
  const bool finished =
      run_catching_panic([&] { answer = run_call_answer(state, dialogs, call.command, call.payload); });
  if (!finished) {
    write_log(LogLevel::kError, fmt::format("command {} panicked", call.command));
    answer = fail(code::kInternal, kInternalMessage);
  }
  if (!answer && answer.error().code == code::kInternal) roll_back_left_transaction(state, call.command);
  if (!answer) return shared_text(error_envelope(refusal_object(answer.error())));
  if (const FinishedText* finished = answer->finished()) return finished->sent_form(&finished_text_envelope);
  return shared_text(ok_envelope(*answer->value()));
}

std::string answer_call(AppState& state, DialogContext& dialogs, CallArgs call) {
  return *answer_call_shared(state, dialogs, std::move(call));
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
