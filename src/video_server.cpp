#include "video_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "logging.h"
#include "media_protocol.h"
#include "platform/platform.h"
#include "secrets.h"
#include "shell_platform.h"

namespace quarn {
namespace {

constexpr std::size_t kSecretBytes = 32;
// One piece of a streamed answer in memory at a time per request.
constexpr std::size_t kChunkBytes = 256 * 1024;

struct Addresses {
  std::string base;
  std::string origin;
  std::string failure;  // why the server is not listening, once its start failed
};
Addresses g_addresses;

// What the server thread's handler checks each request against; set before it listens.
struct Listener {
  std::string secret;  // 64 lower-case hex digits
  std::string host;    // "127.0.0.1:<port>"
};

// The rest of an answer streamed from its open file.
struct FileStream {
  platform::File file;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

// A request whose answer is being made on another thread; the message is paused.
struct Exchange {
  SoupServerMessage* message;  // one reference, dropped once answered
  bool finished = false;       // the connection ended meanwhile: nothing is sent
};

std::string hex(const std::array<std::uint8_t, kSecretBytes>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

void refuse(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(message), 0);
}

// The connection cannot carry the promised length any more; closing it tells the player.
void drop_connection(SoupServerMessage* message) {
  if (GIOStream* stream = soup_server_message_steal_connection(message)) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
}

// Queues the next piece of the file, or ends the body once all of it went.
void queue_next_piece(SoupServerMessage* message, FileStream& stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (stream.remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(stream.remaining, kChunkBytes));
  auto* piece = static_cast<char*>(g_malloc(size));
  std::size_t done = 0;
  while (done < size) {
    auto n = stream.file.read_at(stream.offset + done, piece + done, size - done);
    if (!n || *n == 0) break;  // a failure, or the file shrank since its size was read
    done += *n;
  }
  if (done < size) {
    g_free(piece);
    drop_connection(message);
    return;
  }
  stream.offset += size;
  stream.remaining -= size;
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(piece), size);
}

void on_wrote_chunk(SoupServerMessage* message, gpointer data) noexcept {
  queue_next_piece(message, *static_cast<FileStream*>(data));
}

void on_finished(SoupServerMessage*, gpointer data) noexcept { static_cast<Exchange*>(data)->finished = true; }

// Writes the answer into the paused message and lets it go. Server thread.
void answer(Exchange& exchange, MediaAnswer media) {
  SoupServerMessage* message = exchange.message;
  soup_server_message_set_status(message, static_cast<guint>(media.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  append_answer_headers(headers, media);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // Not kept: the pieces go once written, and the server never cuts ranges itself.
  soup_message_body_set_accumulate(body, FALSE);
  if (!media.file) {
    soup_message_headers_set_content_length(headers, media.body.size());
    if (!media.body.empty()) soup_message_body_append(body, SOUP_MEMORY_COPY, media.body.data(), media.body.size());
    soup_message_body_complete(body);
  } else {
    soup_message_headers_set_content_length(headers, static_cast<goffset>(media.file_length));
    auto* stream = new FileStream{std::move(*media.file), media.file_offset, media.file_length};
    g_object_set_data_full(G_OBJECT(message), "quarn-file-stream", stream,
                           [](gpointer data) { delete static_cast<FileStream*>(data); });
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
    queue_next_piece(message, *stream);
  }
  soup_server_message_unpause(message);
}

// Every check before anything is read: GET only, the exact host, the secret.
void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) noexcept {
  const auto* listener = static_cast<const Listener*>(data);
  const char* method = soup_server_message_get_method(message);
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
  const auto media_path = video_media_path(path ? path : "", listener->secret);
  if (method == nullptr || std::string_view(method) != "GET" || host == nullptr || listener->host != host ||
      !media_path) {
    refuse(message, SOUP_STATUS_NOT_FOUND);
    return;
  }
  MediaRequest request;
  request.path = std::string(*media_path);
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) request.query = query;
  request.range = first_range_header(soup_server_message_get_request_headers(message));

  soup_server_message_pause(message);
  auto* exchange = new Exchange{SOUP_SERVER_MESSAGE(g_object_ref(message))};
  g_object_set_data_full(G_OBJECT(message), "quarn-exchange", exchange,
                         [](gpointer data) { delete static_cast<Exchange*>(data); });
  g_signal_connect(message, "finished", G_CALLBACK(on_finished), exchange);
  serve_media_async(std::move(request), MediaChannel::kVideo, g_main_context_get_thread_default(),
                    [exchange](MediaAnswer media) {
                      SoupServerMessage* message = exchange->message;  // the last use of `exchange` may free it
                      if (!exchange->finished) answer(*exchange, std::move(media));
                      g_object_unref(message);
                    });
}

// The server thread: listens, reports the port (or the failure), then serves forever.
void run_server(std::string secret, std::promise<std::string>& listening, std::string& failure) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  auto* listener = new Listener{std::move(secret), {}};  // lives as long as the server, which never stops
  soup_server_add_handler(server, nullptr, on_request, listener, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  const bool listens = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  int port = 0;
  if (listens) {
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  if (!listens || port <= 0) {
    failure = error != nullptr ? error->message : "no port was given";
    if (error != nullptr) g_error_free(error);
    g_object_unref(server);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    delete listener;
    listening.set_value("");
    return;
  }
  listener->host = fmt::format("127.0.0.1:{}", port);
  listening.set_value(listener->host);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
}

}  // namespace

std::optional<std::string_view> video_media_path(std::string_view path, std::string_view secret) {
  if (secret.empty() || path.size() < secret.size() + 2 || path[0] != '/' || path[secret.size() + 1] != '/')
    return std::nullopt;
  if (!constant_time_equal(path.substr(1, secret.size()), secret)) return std::nullopt;
  return path.substr(secret.size() + 1);
}

void start_video_server() {
  std::array<std::uint8_t, kSecretBytes> bytes{};
  if (!platform::secure_random_bytes(bytes.data(), bytes.size())) {
    g_addresses.failure = "the secure random source failed";
    return;
  }
  const std::string secret = hex(bytes);
  // The thread outlives this call: what it reports through is shared with it.
  auto listening = std::make_shared<std::promise<std::string>>();
  auto failure = std::make_shared<std::string>();
  std::future<std::string> host = listening->get_future();
  std::string error;
  if (!shell_platform::spawn_thread(
          "quarn-video", [secret, listening, failure] { run_server(secret, *listening, *failure); }, error)) {
    g_addresses.failure = error;
    return;
  }
  const std::string listens_on = host.get();
  if (listens_on.empty()) {
    g_addresses.failure = *failure;
    return;
  }
  g_addresses.origin = "http://" + listens_on;
  g_addresses.base = g_addresses.origin + "/" + secret;
}

void report_video_server() {
  if (g_addresses.base.empty())
    write_log(LogLevel::kWarn, fmt::format("video server not started: {}", g_addresses.failure));
}

const std::string& video_base() { return g_addresses.base; }

const std::string& video_origin() { return g_addresses.origin; }

}  // namespace quarn
