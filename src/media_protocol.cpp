#include "media_protocol.h"

#include <gio/gunixinputstream.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app_state.h"
#include "media_scheme.h"

namespace quarn {
namespace {

// The request's path, query and first "range" header, read on the main context.
MediaRequest read_request(WebKitURISchemeRequest* request) {
  MediaRequest out;
  const char* path = webkit_uri_scheme_request_get_path(request);
  out.path = path ? path : "";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string whole = uri ? uri : "";
  const std::size_t mark = whole.find('?');
  if (mark != std::string::npos) out.query = whole.substr(mark + 1, whole.find('#', mark) - mark - 1);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      if (g_ascii_strcasecmp(name, "range") == 0) {
        out.range = value;
        break;
      }
    }
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, MediaAnswer& answer) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (answer.whole_file) {
    stream = g_unix_input_stream_new(answer.whole_file->release_descriptor(), TRUE);
    length = static_cast<gint64>(answer.whole_length);
  } else {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    length = static_cast<gint64>(answer.body.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_empty(WebKitURISchemeRequest* request, int status) {
  MediaAnswer answer;
  answer.status = status;
  finish(request, answer);
}

// One request on its way back to the main context.
struct Pending {
  WebKitURISchemeRequest* request;  // one reference, dropped once finished
  MediaAnswer answer;
};

gboolean finish_pending(gpointer data) noexcept {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  finish(pending->request, pending->answer);
  g_object_unref(pending->request);
  return G_SOURCE_REMOVE;
}

}  // namespace

void media_protocol_handler(WebKitURISchemeRequest* request, gpointer) noexcept {
  std::shared_ptr<AppState> state = app_state_slot().peek();
  if (!state) {
    finish_empty(request, 503);
    return;
  }
  MediaRequest asked = read_request(request);
  g_object_ref(request);
  try {
    std::thread([request, asked = std::move(asked), state = std::move(state)]() mutable {
      auto* pending = new Pending{request, MediaAnswer{}};
      try {
        pending->answer = serve_media_request(state->backend, asked);
      } catch (const std::exception&) {
        pending->answer = MediaAnswer{};
        pending->answer.status = 500;
      }
      state.reset();
      g_main_context_invoke(g_main_context_default(), finish_pending, pending);
    }).detach();
  } catch (const std::system_error&) {
    finish_empty(request, 503);
    g_object_unref(request);
  }
}

}  // namespace quarn
