// The main web view: its context (persistent page storage, the pages' scheme and
// the media scheme), its restrictions, and the hand-over to a WebDriver session.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "app_config.h"

namespace quarn {

// Makes the one web context of the process and the main web view on it, with the
// command bridge's handler installed and no page loaded yet; `config` must outlive the view.
// With `automation` the context allows automation and hands this view to the
// WebDriver session. Answers nullptr when the view cannot be made.
WebKitWebView* create_main_web_view(const AppConfig& config, bool automation);

// Adds the bridge's page shim (with the video server's base, known by then) and loads
// the start page of `config`: called once the video server has started, before the
// setup step; the pages' calls wait for the shared state. Main thread only, once.
void show_pages(WebKitWebView* view, const AppConfig& config);

// When the pages' web process ends (a crash, or killed for lack of memory) the view
// logs WARN "the web process {reason}; the pages are loaded again" and loads the start
// page again; after more than 3 ends within a minute it logs ERROR and leaves the view
// blank. True from such an end until a page has loaded again. Main thread only.
bool pages_gone();

// Calls `then` on the main thread: true once the page shown has run a trivial script,
// false when it has not within 5 seconds (hung or stopped), fails to run it, or the
// pages are gone (then at once, from this call); true at once while a page is still
// loading. `view` is kept alive meanwhile.
// Main thread only.
void check_pages_answer(WebKitWebView* view, std::function<void(bool)> then);

// Loads the pages afresh in a new web process: ends the process of a page that does
// not answer (its end loads the start page), or loads the start page where the pages
// are gone. Logs WARN. Main thread only.
void restart_pages(WebKitWebView* view);

}  // namespace quarn
