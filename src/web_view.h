// The main web view: its context (persistent page storage, the pages' scheme and
// the media scheme), its restrictions, and the hand-over to a WebDriver session.
#pragma once

#include <webkit2/webkit2.h>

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

}  // namespace quarn
