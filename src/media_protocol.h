// The media answers of the shell: the handler of the media scheme, and the steps it
// shares with the loopback video server (the request's range, the answer's headers,
// and serving on a thread of its own with the answer handed back to a main context).
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "media_scheme.h"

namespace quarn {

// The value of the first "range" header of `headers` (names matched without regard to
// case); none without one or without headers.
std::optional<std::string> first_range_header(SoupMessageHeaders* headers);

// Appends the answer's headers to `headers`, in their order.
void append_answer_headers(SoupMessageHeaders* headers, const MediaAnswer& answer);

// Serves `request` for `channel` on one new thread through serve_media_request and
// hands the answer to `done` on `context`. Before the office data is open, or when no
// thread can start, `done` gets a bare 503 at once on the calling thread; a failure
// escaping the core answers a bare 500.
void serve_media_async(MediaRequest request, MediaChannel channel, GMainContext* context,
                       std::function<void(MediaAnswer)> done);

// Registered for the media scheme. Returns at once; the answer is finished on the main
// context (status, lower-case headers, the body or the open file streamed). An address
// under "/picked/" answers a chosen file's card (picked_card.h), any other the core's
// stored media.
void media_protocol_handler(WebKitURISchemeRequest* request, gpointer data) noexcept;

}  // namespace quarn
