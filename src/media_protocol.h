// The handler of the media scheme: each request is served by the core on a thread of
// its own and answered back on the main context.
#pragma once

#include <webkit2/webkit2.h>

namespace quarn {

// Registered for the media scheme. Returns at once: before the office data is open
// the request answers 503; otherwise one thread runs serve_media_request and the
// answer is finished on the main context (status, lower-case headers, the body or the
// whole file streamed). A thread that cannot start answers 503 too.
void media_protocol_handler(WebKitURISchemeRequest* request, gpointer data) noexcept;

}  // namespace quarn
