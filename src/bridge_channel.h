// The command bridge inside the web view: the page shim, the message handler with
// reply, the framework commands the pages use, and the events sent to the pages.
//
// The pages reach it through the frozen object `window.__QUARN__`:
//   invoke(cmd, args)          a Promise of the answer; rejects with the error value
//                              as the shell sent it (the refusal object for
//                              quarn_call), or with a TypeError when no answer came
//   quarn_call(command, payload)  invoke("quarn_call", {command, payload})
//   quarn_chunk(id, offset, bytes)  quarn_call("media_chunk", {id, offset, data}) with
//                              the bytes themselves (an ArrayBuffer or a typed
//                              array; a Blob is refused with a TypeError) in shared
//                              memory instead of their base64 (bridge_native.h)
//
// quarn_call and a chunk's bytes take the native road of the web-process extension
// (bridge_native.h) where the extension is loaded; every other name, and everything
// when it is not, takes the message handler.
//   listen(event, handler)     a Promise of a function that stops listening
//   videoBase                  the loopback video server's base address
//                              ("http://127.0.0.1:<port>/<secret>"), or null when
//                              it did not start
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "bridge.h"

namespace quarn {

// The event the close button sends to the pages while they listen to it; the pages
// then destroy the window themselves (after asking about unsaved work).
inline constexpr std::string_view kCloseRequestedEvent = "quarn://close-requested";

// Registers the message handler on the content manager of `view`; calls are answered
// only while `view` shows the pages' origin. In builds with automation, with
// QUARN_PAINT_MARK set, also the quarnPainted handler that takes the pages' first
// "painted" mark into that file. Main thread, once.
void install_bridge(WebKitWebView* view);

// Adds the page shim to every page `view` loads from now on, with `video_base` (empty:
// null) as its videoBase. Main thread, once, before the first page loads.
void add_page_shim(WebKitWebView* view, std::string_view video_base);

// Sends `event` with `payload` to every listener of the current page, as JSON-encoded
// script run on the main thread. Safe from any thread; dropped when no page listens.
void emit_event(std::string event, nlohmann::json payload);

// True when the page now shown listens to `event`. Main thread only.
bool pages_listen_to(std::string_view event);

using TimePoint = std::chrono::steady_clock::time_point;

// The moments of one quarn_call on its road, for the stage times of builds with
// automation (QUARN_BRIDGE_TIMES).
struct CallTimes {
  std::string command;
  std::size_t request_bytes = 0;
  TimePoint received, read, parsed, started, answered;
};

// Reads a call's request on the call's own thread: the call, or an envelope to answer
// at once (a refusal of the request). May set the times' read, parsed and request size.
using CallReader = std::function<std::variant<CallArgs, std::string>(CallTimes& times)>;
// Takes a call's envelope on the main thread.
using EnvelopeTaker = std::function<void(std::shared_ptr<const std::string> envelope, const CallTimes& times)>;

// Runs one quarn_call on a thread of its own, so that calls overlap and a dialog blocks
// only its own call: `read`, then (for a call) the wait for the shared state and
// answer_call_shared; `take` then gets the envelope from the main loop. When no thread
// can start, logs ERROR "command {label} could not start: {why}" and hands `take` the
// INTERNAL refusal at once. Main thread.
void start_call_thread(std::string_view label, CallReader read, EnvelopeTaker take);

// One line of a call's stage times in the side file QUARN_BRIDGE_TIMES names, in builds
// with automation when it is set; nothing otherwise. A write failure logs WARN.
void log_stage_times(const CallTimes& times, std::size_t reply_bytes, TimePoint delivered, TimePoint interned,
                     TimePoint returned);

}  // namespace quarn
