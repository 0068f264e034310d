// The command bridge inside the web view: the page shim, the message handler with
// reply, the framework commands the pages use, and the events sent to the pages.
//
// The pages reach it through the frozen object `window.__QUARN__`:
//   invoke(cmd, args)          a Promise of the answer; rejects with the error value
//                              as the shell sent it (the refusal object for
//                              quarn_call), or with a TypeError when no answer came
//   quarn_call(command, payload)  invoke("quarn_call", {command, payload})
//   listen(event, handler)     a Promise of a function that stops listening
//   videoBase                  the loopback video server's base address
//                              ("http://127.0.0.1:<port>/<secret>"), or null when
//                              it did not start
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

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

}  // namespace quarn
