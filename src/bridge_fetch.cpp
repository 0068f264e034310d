/*
 * Serves a chunk upload sent as a request to the custom scheme. The handler checks the asking page
 * and the path, then takes the query and the body stream and hands both to start_call_thread.
 * ChunkReader drains the stream on the call's own thread and builds the payload through
 * chunk_payload, and the resulting envelope comes back to be sent as the response body. The
 * request object is held by a reference from the handler until that answer is sent.
 */
#include "bridge_fetch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app_config.h"
#include "bridge.h"
#include "bridge_channel.h"
#include "logging.h"
#include "page_server.h"

namespace quarn {
namespace {

using nlohmann::json;

// A chunk's bytes arrive in one read of this size; a longer body grows the buffer.
constexpr std::size_t kFirstRead = (1U << 20) + (1U << 16);

// The whole of `stream` into `out`; false with `error` set when a read failed.
bool read_whole(GInputStream* stream, std::vector<std::uint8_t>& out, std::string& error) {
  std::size_t used = 0;
  out.resize(kFirstRead);
  for (;;) {
    // A full buffer does not prove the end of the body. A body of exactly 1114112 bytes fills the
    // first buffer, so the next pass doubles it to 2228224, reads 0 bytes and stops there.
    if (used == out.size()) out.resize(out.size() * 2);
    gsize got = 0;
    GError* failure = nullptr;
    if (!g_input_stream_read_all(stream, out.data() + used, out.size() - used, &got, nullptr, &failure)) {
      error = failure != nullptr ? failure->message : "unknown";
      if (failure != nullptr) g_error_free(failure);
      return false;
    }
    used += got;
    // g_input_stream_read_all returns short without a failure only at the end of the stream, so no
    // extra read is needed.
    if (used < out.size()) break;  // less than asked for: the body's end
  }
  out.resize(used);
  return true;
}

// Frees the heap-held shared_ptr, which drops the response's share of the envelope once GLib no
// longer needs the bytes.
void release_envelope(gpointer hold) noexcept { delete static_cast<std::shared_ptr<const std::string>*>(hold); }

// Answers `request` with `envelope` as its body, sent from the envelope's own bytes.
void finish_with_envelope(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> envelope,
                          guint status) {
  // Refers to the string itself, not to the pointer, so its data stays valid when the pointer is
  // moved into the holder below.
  const std::string& text = *envelope;
  GBytes* bytes = g_bytes_new_with_free_func(text.data(), text.size(), release_envelope,
                                             new std::shared_ptr<const std::string>(std::move(envelope)));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // The pages' origin differs from this scheme's, so without this header the engine would keep the
  // answer from the page's script.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPagesOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_text(WebKitURISchemeRequest* request, std::string envelope, guint status) {
  finish_with_envelope(request, std::make_shared<const std::string>(std::move(envelope)), status);
}

// What a chunk's thread reads: the body, then the media_chunk it carries.
struct ChunkReader {
  std::string query;
  // Shared because a CallReader is a std::function, which needs a copyable callable.
  std::shared_ptr<GInputStream> body;  // null for a request without a body

  std::variant<CallArgs, std::string> operator()(CallTimes& times) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // A missing body counts as read and gives a chunk of zero bytes.
    const bool read = body == nullptr || read_whole(body.get(), bytes, error);
    body.reset();
    times.read = std::chrono::steady_clock::now();
    // Must come before the bytes are moved into the payload, which would leave the size lost.
    times.request_bytes = bytes.size();
    if (!read) return framework_error(fmt::format("the request could not be read: {}", error));
    json payload = chunk_payload(query, json::binary_t(std::move(bytes)));
    times.parsed = std::chrono::steady_clock::now();
    return CallArgs{"media_chunk", std::move(payload)};
  }
};

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  const auto received = std::chrono::steady_clock::now();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // A null becomes empty text, since a string_view must not be built from a null pointer. The
  // check precedes the path's, so a foreign page gets 403 whatever path it asks for.
  if (!is_own_pages_request(method ? method : "", origin ? origin : "", view_uri ? view_uri : "")) {
    write_log(LogLevel::kWarn, "a call from a page outside the program's pages was refused");
    finish_with_text(request, framework_error("this page may not call the program"), 403);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr || path != kChunkPath) {
    finish_with_text(request, framework_error(fmt::format("command {} not found", path ? path : "")), 404);
    return;
  }
  std::string query;
  // The flag keeps percent escapes in the query, because chunk_payload splits before it decodes:
  // in "id=a%26b" the escaped ampersand stays part of the id "a&b".
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri != nullptr && g_uri_get_query(uri) != nullptr) query = g_uri_get_query(uri);
  if (uri != nullptr) g_uri_unref(uri);
  // The page shim sends bytes only: the engine's body of a Blob ends this process when
  // it is asked for here.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A shared_ptr with its own deleter calls it even for a null pointer, hence the check inside.
  ChunkReader reader{std::move(query), std::shared_ptr<GInputStream>(body, [](GInputStream* stream) {
                       if (stream != nullptr) g_object_unref(stream);
                     })};
  // The answer comes after this handler has returned; the reference is released once the response
  // is handed over.
  g_object_ref(request);
  start_call_thread(
      "media_chunk",
      [reader, received](CallTimes& times) mutable {
        times.received = received;
        return reader(times);
      },
      [request](std::shared_ptr<const std::string> envelope, const CallTimes& times) {
        const auto delivered = std::chrono::steady_clock::now();
        // Taken before the envelope is moved away.
        const std::size_t size = envelope->size();
        // The status is 200 for refusals too once the call has started; the page learns of them
        // from the envelope.
        finish_with_envelope(request, std::move(envelope), 200);
        g_object_unref(request);
        // This road has no separate interning step, so the delivery moment stands for both.
        log_stage_times(times, size, delivered, delivered, std::chrono::steady_clock::now());
      });
}

// A percent-decoded query value; the value as it came when it does not decode.
std::string query_value(std::string_view raw) {
  const std::string text(raw);
  // A broken escape such as "%2" yields null. A plus sign stays a plus sign.
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  if (decoded == nullptr) return text;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

// The number of plain decimal digits that fit 64 bits.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  // The largest 64-bit value has 20 digits, so longer text is refused, even with leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps. After 1844674407370955161 a digit 5
    // passes, giving the maximum, while a digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context) {
  const std::string scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_own_pages_request(std::string_view method, std::string_view origin, std::string_view view_uri) {
  return method == "POST" && origin == kPagesOrigin && is_pages_address(view_uri);
}

json chunk_payload(std::string_view query, json::binary_t bytes) {
  json payload = json::object();
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    // Splits at the first equals sign, so a value may contain more of them. A pair without one is
    // all key, with an empty value.
    const std::string key = query_value(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos ? std::string() : query_value(pair.substr(equals + 1));
    if (key == "id") {
      payload["id"] = value;
    } else if (key == "offset") {
      // "1048576" becomes a number, "-1" stays text. When a key is repeated, the last one wins.
      if (auto number = plain_number(value)) payload["offset"] = *number;
      else payload["offset"] = value;
    }
  }
  // Set after the loop and from the body alone; a "data" key in the query is ignored like other
  // unknown keys.
  payload["data"] = json::binary(std::move(bytes));
  return payload;
}

}  // namespace quarn
