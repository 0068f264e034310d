/*
 * Answers the web view's media requests without blocking the main thread. The handler reads the
 * request on the main context, then one of two sources, a chosen file's card or the stored media,
 * builds a MediaAnswer on a detached thread. A heap-allocated Pending carries that answer back
 * through g_main_context_invoke to deliver, which calls the `done` callback that finishes the
 * WebKit request. WebKit objects are touched only in the handler and in that callback, never on
 * the worker thread.
 */
#include "media_protocol.h"

#include <gio/gunixinputstream.h>

#include <memory>
#include <system_error>
#include <thread>

#include "app_state.h"
#include "picked_card.h"

namespace quarn {
namespace {

MediaAnswer bare(int status) {
  MediaAnswer answer;
  answer.status = status;
  return answer;
}

// One answer on its way back to the context that asked.
struct Pending {
  std::function<void(MediaAnswer)> done;
  MediaAnswer answer;
};

gboolean deliver(gpointer data) noexcept {
  // Takes back ownership of the raw pointer the thread passed, so the Pending is freed after its
  // one delivery.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->done(std::move(pending->answer));
  return G_SOURCE_REMOVE;
}

// The request's path, query and first "range" header, read on the main context.
MediaRequest read_request(WebKitURISchemeRequest* request) {
  MediaRequest out;
  const char* path = webkit_uri_scheme_request_get_path(request);
  out.path = path ? path : "";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string whole = uri ? uri : "";
  const std::size_t mark = whole.find('?');
  // For "x?a=1#f" the mark is 1 and the "#" is at 5, so 5 - 1 - 1 = 3 characters give "a=1".
  // Without a "#" the count is huge and substr stops at the end of the text.
  if (mark != std::string::npos) out.query = whole.substr(mark + 1, whole.find('#', mark) - mark - 1);
  out.range = first_range_header(webkit_uri_scheme_request_get_http_headers(request));
  return out;
}

void finish(WebKitURISchemeRequest* request, MediaAnswer& answer) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (answer.file && answer.file->seek(answer.file_offset)) {
    // The descriptor leaves the answer's file here, and TRUE makes the stream close it; the file
    // object must not close it as well.
    stream = g_unix_input_stream_new(answer.file->release_descriptor(), TRUE);
    length = static_cast<gint64>(answer.file_length);
  } else {
    // Replacing the whole answer also drops its headers and status, so nothing describing the file
    // goes out with the empty 404.
    if (answer.file) answer = bare(404);  // the file could not be positioned
    // g_bytes_new copies the body, so the stream stays valid after the answer is destroyed.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    length = static_cast<gint64>(answer.body.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  for (const auto& [name, value] : answer.headers) {
    // WebKit takes the content type through a call of its own, besides the header list filled
    // below.
    if (name == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  append_answer_headers(headers, answer);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::optional<std::string> first_range_header(SoupMessageHeaders* headers) {
  if (headers == nullptr) return std::nullopt;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (g_ascii_strcasecmp(name, "range") == 0) return std::string(value);
  }
  return std::nullopt;
}

void append_answer_headers(SoupMessageHeaders* headers, const MediaAnswer& answer) {
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
}

namespace {

// Runs `make` on one new thread and hands its answer to `done` on `context`; a
// failure escaping it answers a bare 500, no thread a bare 503 at once.
void answer_on_thread(std::function<MediaAnswer()> make, GMainContext* context,
                      std::function<void(MediaAnswer)> done) {
  auto pending = std::make_unique<Pending>(Pending{std::move(done), MediaAnswer{}});
  try {
    // The thread gets only the raw pointer, so `pending` still owns the object if the thread
    // cannot start and the 503 below can be given through it.
    std::thread([pending = pending.get(), make = std::move(make), context]() mutable {
      try {
        pending->answer = make();
      } catch (const std::exception&) {
        pending->answer = bare(500);
      }
      make = nullptr;  // what it holds goes before the answer is handed on
      // The last use of `pending` on this thread: deliver may free it before this call returns.
      g_main_context_invoke(context, deliver, pending);
    }).detach();
    // Only gives up the pointer without reading through it, since the object may already be
    // delivered and freed.
    pending.release();  // the thread hands it on
  } catch (const std::system_error&) {
    pending->done(bare(503));
  }
}

}  // namespace

void serve_media_async(MediaRequest request, MediaChannel channel, GMainContext* context,
                       std::function<void(MediaAnswer)> done) {
  // The copy of the shared pointer moves into the worker, so the backend outlives the request even
  // if the slot is emptied meanwhile.
  std::shared_ptr<AppState> state = app_state_slot().peek();
  if (!state) {
    done(bare(503));
    return;
  }
  answer_on_thread(
      [request = std::move(request), channel, state = std::move(state)] {
        return serve_media_request(state->backend, request, channel);
      },
      context, std::move(done));
}

void media_protocol_handler(WebKitURISchemeRequest* request, gpointer) noexcept {
  // Held until `done` has finished the request on the main context. Each path below calls `done`
  // once; a second call would finish the request again and drop a reference too many.
  g_object_ref(request);
  auto done = [request](MediaAnswer answer) {
    finish(request, answer);
    g_object_unref(request);
  };
  MediaRequest asked = read_request(request);
  if (!is_picked_path(asked.path)) {
    serve_media_async(std::move(asked), MediaChannel::kScheme, g_main_context_default(), std::move(done));
    return;
  }
  // The chosen files are the main thread's; the file is read and decoded on another.
  std::optional<PickedFile> file = picked_card_file(picked_files(), asked);
  if (!file) {
    done(bare(404));
    return;
  }
  answer_on_thread([file = std::move(file)] { return picked_card_answer(file); }, g_main_context_default(),
                   std::move(done));
}

}  // namespace quarn
