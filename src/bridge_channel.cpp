#include "bridge_channel.h"

#include <chrono>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "app.h"
#include "app_config.h"
#include "bridge.h"
#include "bridge_native.h"
#include "scripted_dialogs.h"
#include "logging.h"
#include "media_export.h"
#include "page_server.h"
#include "picked_files.h"
#include "print.h"
#include "shell_platform.h"
#include "updater/updater.h"
#include "web_extension/native_road.h"

namespace quarn {
namespace {

using nlohmann::json;

constexpr const char* kHandlerName = "quarn";
#ifdef QUARN_AUTOMATION
// Names the side file that takes the addresses of plugin:opener|open_url, one a line.
constexpr const char* kOpenedLinksVariable = "QUARN_OPENED_LINKS";
// Names the side file that takes one line per quarn_call: the command, the payload's
// keys (and those of its "input") and its "scope", never any other value.
constexpr const char* kCallLogVariable = "QUARN_CALL_LOG";

void log_call(const CallArgs& call) {
  const std::string side = shell_platform::environment_value(kCallLogVariable);
  if (side.empty()) return;
  auto keys_of = [](const json& object) {
    json keys = json::array();
    if (object.is_object())
      for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  };
  json line{{"command", call.command}, {"keys", keys_of(call.payload)}};
  if (call.payload.is_object()) {
    if (auto input = call.payload.find("input"); input != call.payload.end() && input->is_object())
      line["inputKeys"] = keys_of(*input);
    if (auto scope = call.payload.find("scope"); scope != call.payload.end() && scope->is_string()) line["scope"] = *scope;
  }
  std::string failure;
  if (!shell_platform::append_line(side, line.dump(-1, ' ', true, json::error_handler_t::replace), failure))
    write_log(LogLevel::kWarn, fmt::format("the call log could not be written: {}", failure));
}

// Names the side file that takes the moment the pages first post to the quarnPainted
// handler (the sign-in screen painted): one line, the steady clock's reading in
// nanoseconds, the clock a script reads just before it starts the program to time
// the start; the process's own start time is known only to 10 ms.
constexpr const char* kPaintMarkVariable = "QUARN_PAINT_MARK";

void on_painted(WebKitUserContentManager*, gpointer, gpointer) noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  static bool marked = false;
  if (marked) return;
  marked = true;
  const std::string side = shell_platform::environment_value(kPaintMarkVariable);
  std::string failure;
  if (!shell_platform::append_line(side, std::to_string(std::chrono::nanoseconds(now).count()), failure))
    write_log(LogLevel::kWarn, fmt::format("the paint mark could not be written: {}", failure));
}
#endif

// The page side of the bridge. The reply is a JSON text, parsed here; anything else
// (no reply, a reply that is no envelope, a message that could not be posted) is a
// TypeError, the one failure that means the call may not have been delivered.
// kVideoBaseMark stands for the video server's base as a JSON value, kNativeMark for the
// name under which the web-process extension hands over its functions (native_road.h):
// taken and deleted before any page script runs. With them, quarn_call and a chunk's
// bytes take the native road; without them (no extension), the message road.
constexpr std::string_view kVideoBaseMark = "__VIDEO_BASE__";
constexpr std::string_view kNativeMark = "__NATIVE__";
// kWatchMark stands for the watcher of every call and chunk sent, given the command's
// name and the promise of its answer: in builds with automation the page's function
// window.__quarnWatch when a test set it (the page's timings of calls on either road),
// otherwise none.
constexpr std::string_view kWatchMark = "__WATCH__";
#ifdef QUARN_AUTOMATION
constexpr std::string_view kWatcher =
    "(command, answer) => { const w = window.__quarnWatch; if (typeof w === 'function') try { w(command, answer); } catch (e) {} }";
#else
constexpr std::string_view kWatcher = "null";
#endif
constexpr std::string_view kShim = R"JS((() => {
  'use strict';
  const native = window.__NATIVE__;
  if (native !== undefined) delete window.__NATIVE__;
  if (window.__QUARN__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.quarn) return;
  const channel = window.webkit.messageHandlers.quarn;
  const road = native && typeof native.call === 'function' && typeof native.chunk === 'function' ? native : null;
  const handlers = new Map();
  let nextId = 1;
  const noAnswer = () => new TypeError('the shell did not answer');
  const post = (text) => channel.postMessage(text);
  const nativeCall = (text) => new Promise((resolve) => road.call(text, resolve));
  const watch = __WATCH__;
  const watched = (command, answer) => {
    if (watch !== null) watch(command, answer);
    return answer;
  };
  function invoke(cmd, args) {
    const name = String(cmd);
    let text;
    try {
      text = JSON.stringify({ cmd: name, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new TypeError('the request cannot be sent: ' + (e && e.message)));
    }
    const call = name === 'quarn_call';
    return watched(call && args !== null && typeof args === 'object' ? args.command : name,
                   reply(road !== null && call ? nativeCall : post, text));
  }
  // The answer of `text` sent by `send`: the envelope's value, or its error thrown.
  function reply(send, text) {
    let sent;
    try {
      sent = send(text);
    } catch (e) {
      return Promise.reject(noAnswer());
    }
    return Promise.resolve(sent).then((answer) => {
      let envelope = null;
      try { envelope = typeof answer === 'string' ? JSON.parse(answer) : null; } catch (e) { envelope = null; }
      return open(envelope);
    }, () => { throw noAnswer(); });
  }
  function open(envelope) {
    if (envelope === null || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') throw noAnswer();
    if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
    throw envelope.error;
  }
  function base64(bytes) {
    let binary = '';
    for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
    return btoa(binary);
  }
  // One media_chunk with its bytes (an ArrayBuffer or a typed array; never a Blob): copied
  // by the extension into shared memory, or as base64 where it cannot take them.
  function chunk(id, offset, bytes) {
    if (!(bytes instanceof ArrayBuffer) && !ArrayBuffer.isView(bytes)) return Promise.reject(new TypeError('a chunk is sent as bytes'));
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (road !== null) {
      let answered;
      const answer = new Promise((resolve) => { answered = resolve; });
      let carried;
      try {
        carried = road.chunk(String(id), String(offset), view, answered);
      } catch (e) {
        return Promise.reject(noAnswer());
      }
      if (carried) return watched('media_chunk', reply(() => answer, null));
    }
    return invoke('quarn_call', { command: 'media_chunk', payload: { id: String(id), offset, data: base64(view) } });
  }
  function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(() => () => {
      handlers.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id });
    }, (e) => { handlers.delete(id); throw e; });
  }
  function dispatch(id, message) {
    const handler = handlers.get(id);
    if (handler) handler(message);
  }
  const api = Object.freeze({
    invoke,
    quarn_call: (command, payload) => invoke('quarn_call', { command, payload }),
    quarn_chunk: chunk,
    listen,
    videoBase: __VIDEO_BASE__,
    _dispatch: dispatch,
  });
  Object.defineProperty(window, '__QUARN__', { value: api, writable: false, configurable: false });
})();)JS";

// Main-thread state of the channel.
struct Channel {
  WebKitWebView* view = nullptr;
  // Listener id (made by the page) to event name, for the page now shown.
  std::map<std::uint64_t, std::string> listeners;
};
Channel g_channel;

// A reply made on a call's thread, handed to the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Shared, as a kept list's envelope is sent as it was kept.
  std::shared_ptr<const std::string> envelope;
};


// Turns its argument into a property name, which interns the string in place, and
// answers it.
constexpr const char* kInternScript = "(text) => { const key = {}; key[text] = 0; return text; }";

// The text as a string of `context`, interned in that context's own table (the string
// as it is when that fails). The web engine interns a reply's string in the table of
// another context of its own, while the string belongs to the message's context, which
// frees it without taking it out of that table when it ends (our last reference goes in
// free_reply): a later reply of the same text then reads the freed string. A string
// interned already is taken as it is, so the engine's table never holds it.
JSCValue* interned_string(JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  JSCValue* intern = jsc_context_evaluate(context, kInternScript, -1);
  JSCValue* interned = jsc_value_is_function(intern)
                           ? jsc_value_function_call(intern, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                           : nullptr;
  g_object_unref(intern);
  if (interned == nullptr || !jsc_value_is_string(interned)) {
    write_log(LogLevel::kWarn, "a reply could not be interned; it goes as it is");
    jsc_context_clear_exception(context);
    if (interned != nullptr) g_object_unref(interned);
    return value;
  }
  g_object_unref(value);
  return interned;
}


// The string of the last kept envelope sent (a kept list's), in the context it was made
// in. The same list asked again goes as the same string, neither made nor interned
// again: for 11 MB both cost far more than the core's answer. The string goes when its
// envelope is no longer kept, or when another kept envelope is sent. Main thread only.
struct SentString {
  std::weak_ptr<const std::string> envelope;
  JSCContext* context = nullptr;  // referenced
  JSCValue* value = nullptr;      // referenced
};
SentString g_sent;

void forget_sent_string() {
  if (g_sent.value != nullptr) g_object_unref(g_sent.value);
  if (g_sent.context != nullptr) g_object_unref(g_sent.context);
  g_sent = {};
}

// The reply string of `envelope` in `context`, referenced for the caller.
JSCValue* reply_string(JSCContext* context, const std::shared_ptr<const std::string>& envelope) {
  if (g_sent.value != nullptr && g_sent.context == context && g_sent.envelope.lock() == envelope)
    return JSC_VALUE(g_object_ref(g_sent.value));
  if (g_sent.envelope.expired()) forget_sent_string();
  JSCValue* value = interned_string(context, *envelope);
  // Held by another than this reply: kept by the core's list, so likely asked again.
  if (envelope.use_count() > 1) {
    forget_sent_string();
    g_sent = SentString{envelope, JSC_CONTEXT(g_object_ref(context)), JSC_VALUE(g_object_ref(value))};
  }
  return value;
}

std::shared_ptr<const std::string> shared_envelope(std::string envelope) {
  return std::make_shared<const std::string>(std::move(envelope));
}

void reply_now(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = interned_string(context, envelope);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean deliver_reply(gpointer data) noexcept {
  auto* pending = static_cast<PendingReply*>(data);
  reply_now(pending->reply, pending->context, *pending->envelope);
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) noexcept {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Answers `call` on the calling thread, a call's own: waits for the shared state, then
// answer_call_shared with the window's dialogs.
std::shared_ptr<const std::string> answer_on_call_thread(CallArgs call) {
#ifdef QUARN_AUTOMATION
  log_call(call);
#endif
  std::shared_ptr<AppState> state = app_state_slot().wait();
  DialogContext dialogs{state->backend, file_dialog_port(), last_inspected_backup(),
                        [](Backend& backend, std::string_view id) -> std::optional<std::string> {
                          auto source = resolve_media_export(backend, id);
                          if (!source) return std::nullopt;
                          return std::move(source->file_name);
                        }};
  return answer_call_shared(*state, dialogs, std::move(call));
}

// A call of the message road read by `read` on its own thread: its reply string (the
// kept one when the same list is asked again) handed to the web engine on the main
// thread.
void start_reply_call(std::string_view label, CallReader read, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  start_call_thread(label, std::move(read), [pending](std::shared_ptr<const std::string> envelope, const CallTimes& times) {
    const TimePoint delivered = std::chrono::steady_clock::now();
    JSCValue* value = reply_string(pending->context, envelope);
    const TimePoint interned = std::chrono::steady_clock::now();
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    log_stage_times(times, envelope->size(), delivered, interned, std::chrono::steady_clock::now());
    free_reply(pending);
  });
}

// A quarn_call of the message road.
void start_call(CallArgs call, WebKitScriptMessageReply* reply, JSCContext* context, CallTimes times) {
  const std::string label = call.command;
  start_reply_call(
      label,
      [call = std::move(call), times](CallTimes& road) mutable -> std::variant<CallArgs, std::string> {
        road = times;
        return std::move(call);
      },
      reply, context);
}

std::string picked_file_gone() {
  return error_envelope(refusal_object(core_error(code::kFileMissing, kPickedFileGoneMessage)));
}

// quarn_picked_chunks: the media_chunk of each MiB of a range of the file the office
// chose, in order, each read here on the call's own thread; answers the last one's
// answer, or the first refusal. A file no longer remembered, changed since it was
// chosen or unreadable answers FILE_MISSING, as the page's own read would fail.
void start_picked_chunks(const InvokeRequest& request, WebKitScriptMessageReply* reply, JSCContext* context,
                         CallTimes times) {
  auto read = read_picked_chunks_args(request.args);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    reply_now(reply, context, framework_error(*refusal));
    return;
  }
  PickedChunksQuestion question = std::move(std::get<PickedChunksQuestion>(read));
  std::optional<PickedFile> chosen;
  if (const PickedFile* file = picked_files().file(question.pick)) {
    if (question.offset > file->facts.size || question.length > file->facts.size - question.offset) {
      reply_now(reply, context, framework_error("the chunks are not inside the chosen file"));
      return;
    }
    chosen = *file;
  }
  start_reply_call(
      "media_chunk",
      [chosen = std::move(chosen), question = std::move(question), times](
          CallTimes& road) mutable -> std::variant<CallArgs, std::string> {
        road = times;
        if (!chosen) return picked_file_gone();
        const std::uint64_t end = question.offset + question.length;
        for (std::uint64_t at = question.offset;; at += kPickedSliceBytes) {
          const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kPickedSliceBytes, end - at));
          std::vector<std::uint8_t> bytes;
          std::string error;
          if (!shell_platform::read_unchanged_range(chosen->path, chosen->facts, at, length, bytes, error)) {
            write_log(LogLevel::kWarn, fmt::format("a chosen file could not be read: {}", error));
            return picked_file_gone();
          }
          CallArgs slice{"media_chunk",
                         chunk_payload(question.id, std::to_string(at), json::binary_t(std::move(bytes)))};
          // The last slice is answered as the call itself, with its stage times.
          if (at + length == end) {
            road.read = road.parsed = std::chrono::steady_clock::now();
            road.request_bytes = question.length;
            return slice;
          }
          std::shared_ptr<const std::string> answer = answer_on_call_thread(std::move(slice));
          if (!is_ok_envelope(*answer)) return *answer;
        }
      },
      reply, context);
}

// quarn_print: the print of the main view, answered when it is over.
void start_print_call(const InvokeRequest& request, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto read = read_print_args(request.args);
  if (auto* fault = std::get_if<std::string>(&read)) {
    reply_now(reply, context, framework_error(*fault));
    return;
  }
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  start_print(g_channel.view, main_window(), std::get<PrintRequest>(read), [pending](std::string envelope) {
    pending->envelope = shared_envelope(std::move(envelope));
    deliver_reply(pending);
    free_reply(pending);
  });
}

bool is_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::optional<std::uint64_t> listener_id(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

gboolean destroy_main_window(gpointer) noexcept {
  if (GtkWindow* window = main_window()) gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

gboolean quit_application(gpointer) noexcept {
  if (GApplication* app = g_application_get_default()) g_application_quit(app);
  else shell_platform::exit_process(0);
  return G_SOURCE_REMOVE;
}

// quarn_update_check and quarn_update_install: on a thread of their own, as they wait
// on the network. An installation that started the new program ends this process as
// quarn_exit does, without answering; a failed restart answers null.
void start_update_command(Invoke invoke, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  std::string error;
  const bool started = shell_platform::spawn_thread(
      "quarn-update",
      [invoke, pending] {
        const UpdateSettings settings = configured_update_settings(shell_flags());
        if (invoke == Invoke::kUpdateCheck) {
          auto answer = check_for_update(settings);
          pending->envelope = shared_envelope(answer ? ok_envelope(*answer) : error_envelope(answer.error()));
        } else {
          auto outcome = install_update(settings, [](std::uint64_t done, std::optional<std::uint64_t> total) {
            emit_event("quarn-update-progress", json{{"done", done}, {"total", total ? json(*total) : json(nullptr)}});
          });
          if (outcome.end == InstallEnd::kRestarting) {
            // The reply is kept, never answered: released, it would reach the page as
            // a failure while the window closes.
            g_idle_add(quit_application, nullptr);
            return;
          }
          pending->envelope = shared_envelope(outcome.end == InstallEnd::kRefused ? error_envelope(outcome.refusal)
                                                                                  : ok_envelope(nullptr));
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, free_reply);
      },
      error);
  if (!started) {
    write_log(LogLevel::kError, fmt::format("update: updater not available ({})", error));
    pending->envelope = shared_envelope(error_envelope(std::string(kUpdateCheckText)));
    deliver_reply(pending);
    free_reply(pending);
  }
}

// The framework's own commands: quick, answered here on the main thread.
std::string run_framework_command(Invoke invoke, const InvokeRequest& request) {
  const json& args = request.args;
  switch (invoke) {
    case Invoke::kExit:
      g_idle_add(quit_application, nullptr);  // after the reply has gone
      return ok_envelope(nullptr);
    case Invoke::kAppVersion:
      return ok_envelope(std::string(kVersion));
    case Invoke::kListen: {
      auto event = args.find("event");
      auto id = listener_id(args, "handler");
      if (event == args.end() || !event->is_string() || !is_event_name(event->get<std::string>()) || !id)
        return framework_error("invalid args for command plugin:event|listen");
      g_channel.listeners[*id] = event->get<std::string>();
      return ok_envelope(*id);
    }
    case Invoke::kUnlisten: {
      auto id = listener_id(args, "eventId");
      if (!id) return framework_error("invalid args for command plugin:event|unlisten");
      g_channel.listeners.erase(*id);
      return ok_envelope(nullptr);
    }
    case Invoke::kSetTitle: {
      auto value = args.find("value");
      if (value == args.end() || !value->is_string())
        return framework_error("invalid args for command plugin:window|set_title");
      if (GtkWindow* window = main_window()) gtk_window_set_title(window, value->get<std::string>().c_str());
      return ok_envelope(nullptr);
    }
    case Invoke::kDestroy:
      g_idle_add(destroy_main_window, nullptr);
      return ok_envelope(nullptr);
    case Invoke::kOpenUrl: {
      auto url = args.find("url");
      if (url == args.end() || !url->is_string() || !is_allowed_external_link(url->get<std::string>()))
        return framework_error("the address is not allowed");
#ifdef QUARN_AUTOMATION
      // Under test the address goes to the side file the test names, not to a browser.
      if (const std::string side = shell_platform::environment_value(kOpenedLinksVariable); !side.empty()) {
        std::string failure;
        if (!shell_platform::append_line(side, url->get<std::string>(), failure))
          return framework_error(fmt::format("the address could not be opened: {}", failure));
        return ok_envelope(nullptr);
      }
#endif
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(main_window(), url->get<std::string>().c_str(), GDK_CURRENT_TIME, &error)) {
        std::string text = fmt::format("the address could not be opened: {}", error ? error->message : "");
        if (error) g_error_free(error);
        return framework_error(text);
      }
      return ok_envelope(nullptr);
    }
    case Invoke::kPickedFile: {
      auto read = read_picked_file_args(args);
      if (auto* refusal = std::get_if<std::string>(&read)) return framework_error(*refusal);
      const auto& question = std::get<PickedFileQuestion>(read);
      const std::uint64_t number = find_picked_file(question.name, question.size, question.last_modified_ms);
      return ok_envelope(number == 0 ? json(nullptr) : json(number));
    }
    case Invoke::kCall:
    case Invoke::kPrint:
    case Invoke::kPickedChunks:
    case Invoke::kUpdateCheck:
    case Invoke::kUpdateInstall:
    case Invoke::kUnknown:
      break;
  }
  return framework_error(fmt::format("command {} not found", request.cmd));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
  JSCContext* context = jsc_value_get_context(message);
  const char* uri = g_channel.view ? webkit_web_view_get_uri(g_channel.view) : nullptr;
  if (uri == nullptr || !is_pages_address(uri)) {
    write_log(LogLevel::kWarn, "a call from a page outside the program's pages was refused");
    reply_now(reply, context, framework_error("this page may not call the program"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    reply_now(reply, context, framework_error("the request is not a JSON text"));
    return TRUE;
  }
  CallTimes times;
  times.received = std::chrono::steady_clock::now();
  gchar* raw = jsc_value_to_string(message);
  const std::string_view text = raw ? std::string_view(raw) : std::string_view();
  times.request_bytes = text.size();
  times.read = std::chrono::steady_clock::now();
  auto read = read_invoke(text);
  g_free(raw);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    reply_now(reply, context, *refusal);
    return TRUE;
  }
  auto& request = std::get<InvokeRequest>(read);
  const Invoke invoke = find_invoke(request.cmd);
  if (invoke == Invoke::kPrint) {
    start_print_call(request, reply, context);
    return TRUE;
  }
  if (invoke == Invoke::kUpdateCheck || invoke == Invoke::kUpdateInstall) {
    start_update_command(invoke, reply, context);
    return TRUE;
  }
  if (invoke == Invoke::kPickedChunks) {
    start_picked_chunks(request, reply, context, std::move(times));
    return TRUE;
  }
  if (invoke != Invoke::kCall) {
    reply_now(reply, context, run_framework_command(invoke, request));
    return TRUE;
  }
  auto call = read_call_args(std::move(request.args));
  if (auto* error = std::get_if<std::string>(&call)) {
    reply_now(reply, context, framework_error(*error));
    return TRUE;
  }
  times.parsed = std::chrono::steady_clock::now();
  start_call(std::move(std::get<CallArgs>(call)), reply, context, std::move(times));
  return TRUE;
}

// A new document starts with no listeners, and with no files chosen: the last one's
// File objects are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    g_channel.listeners.clear();
    picked_files().forget();
  }
}

struct PendingEvent {
  std::string event;
  json payload;
};

gboolean deliver_event(gpointer data) noexcept {
  std::unique_ptr<PendingEvent> pending(static_cast<PendingEvent*>(data));
  if (g_channel.view == nullptr) return G_SOURCE_REMOVE;
  for (const auto& [id, event] : g_channel.listeners) {
    if (event != pending->event) continue;
    const json message{{"event", event}, {"id", id}, {"payload", pending->payload}};
    // Only JSON goes into the script: a number and an object, escaped to ASCII.
    const std::string script = fmt::format("window.__QUARN__ && window.__QUARN__._dispatch({}, {});", id,
                                           message.dump(-1, ' ', true, json::error_handler_t::replace));
    webkit_web_view_evaluate_javascript(g_channel.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// Names the side file that takes one line per quarn_call with the time of each stage of
// its road in milliseconds: the request taken from the message or the request's body
// ("readMs"), parsed ("parseMs"), the call started on its thread ("startMs"), the
// core's answer and its envelope ("coreMs"), the wait for the main loop ("queueMs"),
// the reply's string made and interned ("internMs"; 0 on the scheme's road) and
// handed to the web engine ("returnMs"), with the wall-clock milliseconds of its receipt
// and of its return ("receivedAt", "returnedAt"); figures only.
#ifdef QUARN_AUTOMATION
constexpr const char* kStageTimesVariable = "QUARN_BRIDGE_TIMES";
#endif

void log_stage_times(const CallTimes& times, std::size_t reply_bytes, TimePoint delivered, TimePoint interned,
                     TimePoint returned) {
#ifdef QUARN_AUTOMATION
  const std::string side = shell_platform::environment_value(kStageTimesVariable);
  if (side.empty()) return;
  const auto ms = [](TimePoint from, TimePoint to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  // Wall-clock stamps, comparable with the page's performance.timeOrigin + now().
  const auto wall_now = std::chrono::system_clock::now();
  const TimePoint steady_now = std::chrono::steady_clock::now();
  const auto wall_ms = [&](TimePoint at) {
    return std::chrono::duration<double, std::milli>((wall_now - (steady_now - at)).time_since_epoch()).count();
  };
  const json line{{"command", times.command},
                  {"receivedAt", wall_ms(times.received)},
                  {"returnedAt", wall_ms(returned)},
                  {"requestBytes", times.request_bytes},
                  {"replyBytes", reply_bytes},
                  {"readMs", ms(times.received, times.read)},
                  {"parseMs", ms(times.read, times.parsed)},
                  {"startMs", ms(times.parsed, times.started)},
                  {"coreMs", ms(times.started, times.answered)},
                  {"queueMs", ms(times.answered, delivered)},
                  {"internMs", ms(delivered, interned)},
                  {"returnMs", ms(interned, returned)}};
  std::string failure;
  if (!shell_platform::append_line(side, line.dump(), failure))
    write_log(LogLevel::kWarn, fmt::format("the stage times could not be written: {}", failure));
#else
  (void)times, (void)reply_bytes, (void)delivered, (void)interned, (void)returned;
#endif
}

namespace {

// A call's envelope on its way from the call's thread to the main loop.
struct CallDelivery {
  EnvelopeTaker take;
  std::shared_ptr<const std::string> envelope;
  CallTimes times;
};

gboolean deliver_call(gpointer data) noexcept {
  std::unique_ptr<CallDelivery> delivery(static_cast<CallDelivery*>(data));
  delivery->take(std::move(delivery->envelope), delivery->times);
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_call_thread(std::string_view label, CallReader read, EnvelopeTaker take) {
  auto* delivery = new CallDelivery{std::move(take), {}, {}};
  std::string error;
  const bool started = shell_platform::spawn_thread(
      "quarn-call",
      [read = std::move(read), delivery]() mutable {
        auto call = read(delivery->times);
        delivery->times.started = std::chrono::steady_clock::now();
        if (auto* ready = std::get_if<std::string>(&call)) {
          delivery->envelope = shared_envelope(std::move(*ready));
        } else {
          CallArgs& args = std::get<CallArgs>(call);
          delivery->times.command = args.command;
          delivery->envelope = answer_on_call_thread(std::move(args));
        }
        delivery->times.answered = std::chrono::steady_clock::now();
        // At the main loop's default priority, not an idle one: a busy loop (the web
        // engine's own events) would otherwise hold replies back for whole seconds.
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_call, delivery, nullptr);
      },
      error);
  if (!started) {
    write_log(LogLevel::kError, fmt::format("command {} could not start: {}", label, error));
    delivery->envelope = shared_envelope(error_envelope(refusal_object(core_error(code::kInternal, kInternalMessage))));
    deliver_call(delivery);
  }
}

void install_bridge(WebKitWebView* view) {
  g_channel.view = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-with-reply-received::quarn", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
#ifdef QUARN_AUTOMATION
  if (!shell_platform::environment_value(kPaintMarkVariable).empty()) {
    g_signal_connect(manager, "script-message-received::quarnPainted", G_CALLBACK(on_painted), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "quarnPainted");
  }
#endif
}

void add_page_shim(WebKitWebView* view, std::string_view video_base) {
  std::string script(kShim);
  const json base = video_base.empty() ? json(nullptr) : json(std::string(video_base));
  script.replace(script.find(kVideoBaseMark), kVideoBaseMark.size(), base.dump());
  script.replace(script.find(kWatchMark), kWatchMark.size(), kWatcher);
  for (std::size_t at; (at = script.find(kNativeMark)) != std::string::npos;)
    script.replace(at, kNativeMark.size(), native_road::kNativeGlobal);
  WebKitUserScript* shim = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), shim);
  webkit_user_script_unref(shim);
}

bool pages_listen_to(std::string_view event) {
  for (const auto& [id, name] : g_channel.listeners)
    if (name == event) return true;
  return false;
}

void emit_event(std::string event, json payload) {
  // An idle source, never an immediate call: only the main loop touches the view.
  g_idle_add(deliver_event, new PendingEvent{std::move(event), std::move(payload)});
}

}  // namespace quarn
