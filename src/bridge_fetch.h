// The bridge's road for an upload's bytes: one media_chunk as a POST request of the
// program's own pages to the scheme "ipc", its body the chunk's bytes, answered with
// the same envelope as the message road. A message passes through the web engine as a
// string, which would carry a chunk as 1.4 MB of base64; a request body passes as bytes.
//
//   POST ipc://localhost/media_chunk?id=<id>&offset=<n>
//     body: the chunk's bytes, sent to the core as media_chunk with them as its "data"
//
// Only the program's own pages are served: the request must come from the view while it
// shows the pages' origin, as a POST whose Origin header is that origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quarn {

inline constexpr std::string_view kIpcScheme = "ipc";

// Registers the scheme on `context`, CORS-enabled (the pages' origin is another).
// Main thread, once, before the first page loads.
void register_ipc_scheme(WebKitWebContext* context);

// The path of the one route, matched byte for byte.
inline constexpr std::string_view kChunkPath = "/media_chunk";

// Whether a request may be served: method POST, an Origin header equal to the pages'
// origin, and the requesting view showing the pages (its address). Any of them absent
// refuses.
bool is_own_pages_request(std::string_view method, std::string_view origin, std::string_view view_uri);

// The payload of media_chunk from a chunk request's query and its bytes: "id" as text
// and "offset" as a number when it is plain decimal digits that fit, else as the text
// it was (so that the core refuses it with its own answer); a key missing from the
// query is missing from the payload; "data" the bytes as a binary value. Values are
// percent-decoded; a value that does not decode stays as it came.
nlohmann::json chunk_payload(std::string_view query, nlohmann::json::binary_t bytes);

}  // namespace quarn
