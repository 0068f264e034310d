// The command bridge as the pages see it: one JSON text {cmd, args} in, one
// envelope {"ok":true,"value":…} or {"ok":false,"error":…} out. This module holds
// the protocol and the blocking step of quarn_call, apart from the web view.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "error.h"
#include "file_dialogs.h"
#include "payload_depth.h"

namespace quarn {

// The names the pages may invoke: the shell's seven commands and the framework's.
enum class Invoke {
  kCall,           // "quarn_call"
  kExit,           // "quarn_exit"
  kUpdateCheck,    // "quarn_update_check"
  kUpdateInstall,  // "quarn_update_install"
  kPrint,          // "quarn_print"
  kPickedFile,     // "quarn_picked_file"
  kPickedChunks,   // "quarn_picked_chunks"
  kAppVersion,     // "plugin:app|version"
  kListen,         // "plugin:event|listen"
  kUnlisten,       // "plugin:event|unlisten"
  kSetTitle,       // "plugin:window|set_title"
  kDestroy,        // "plugin:window|destroy"
  kOpenUrl,        // "plugin:opener|open_url"
  kUnknown,
};

// The invoke `name` stands for, matched byte for byte.
Invoke find_invoke(std::string_view name);

struct InvokeRequest {
  std::string cmd;
  nlohmann::json args;  // an object; {} when the page sent none
};

// Reads the page's text. Answers the request, or the envelope to send back at once:
// a text error for a text that is no JSON object with a text "cmd" and an object
// "args", and the VALIDATION_ERROR refusal for arguments nested deeper than a payload
// may be (checked before anything is parsed).
std::variant<InvokeRequest, std::string> read_invoke(std::string_view text);

// The envelopes. Values are written as JSON with every non-ASCII character escaped,
// malformed UTF-8 replaced, so that any value travels.
std::string ok_envelope(const nlohmann::json& value);
std::string error_envelope(const nlohmann::json& error);
// A finished answer text (value_to_text's form) in the envelopes' form: every
// non-ASCII character escaped as ok_envelope's writer does, floats in its digits,
// malformed UTF-8 replaced; the text is not parsed into a tree.
std::string ascii_answer_text(std::string_view text);
// The envelope of a finished answer text, {"ok":true,"value":…} around
// ascii_answer_text's form; a kept text keeps it (FinishedText::sent_form). Cannot fail.
std::string finished_text_envelope(std::string_view text);
// True for the envelope of an answered call ({"ok":true,…}), false for a refusal's.
bool is_ok_envelope(std::string_view envelope);
// The framework's own refusal: a plain English text.
std::string framework_error(std::string_view text);

struct CallArgs {
  std::string command;
  nlohmann::json payload;
};

// The arguments of quarn_call: "command" a text, "payload" any value (null when
// absent). A framework error text when "command" is missing or no text. The payload
// is moved out of `args`, never copied (a chunk's holds 1.4 MB).
std::variant<CallArgs, std::string> read_call_args(nlohmann::json args);

// The blocking step: the dialog step, then dispatch_command. Answers the core's value,
// its refusal, or the dialog step's answer.
Result<nlohmann::json> run_call_blocking(AppState& state, DialogContext& dialogs, std::string_view command,
                                         nlohmann::json payload);

// One quarn_call from start to envelope, on the calling thread: the blocking step
// inside a catch-all. A failure escaping it logs "command {} panicked", rolls back a
// transaction it left open (under the Backend lock), and answers the INTERNAL refusal.
// An INTERNAL answer of the core gets the same roll-back, so later writes work.
// The envelope is shared: a kept list's envelope is written once, on its first call,
// and later calls answer the same text without a pass over it.
// The call is taken whole: its payload goes to the core without a copy.
std::shared_ptr<const std::string> answer_call_shared(AppState& state, DialogContext& dialogs, CallArgs call);
// The same envelope as a text of the caller's own.
std::string answer_call(AppState& state, DialogContext& dialogs, CallArgs call);

// Whether `url` may be handed to the system's browser: a secure web address with a
// host and no blanks or control characters.
bool is_allowed_external_link(std::string_view url);

}  // namespace quarn
