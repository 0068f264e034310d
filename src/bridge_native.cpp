#include "bridge_native.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gio/gunixfdlist.h>

#include "bridge.h"
#include "bridge_channel.h"
#include "logging.h"
#include "page_server.h"
#include "shell_platform.h"
#include "web_extension/native_road.h"

namespace quarn {
namespace {

namespace road = native_road;
using nlohmann::json;
using shell_platform::SealedMemory;

// Main-thread state of the road.
struct NativeRoad {
  // The ring of the page now shown; a chunk being read holds its own reference.
  std::shared_ptr<const SealedMemory> ring;
  // The memory file of the last kept envelope sent (a kept list's), while the core still
  // keeps that envelope: the same list asked again goes without being written again.
  std::weak_ptr<const std::string> kept;
  std::shared_ptr<const SealedMemory> kept_file;
  std::uint64_t kept_number = 0;  // names the kept envelope to the extension; 0: none
};
NativeRoad g_road;

RingShape ring_shape() { return g_road.ring ? RingShape{road::kRingSlots, road::kSlotBytes} : RingShape{}; }

WebKitUserMessage* text_reply(const std::string& envelope) {
  return webkit_user_message_new(road::kTextReply, g_variant_new_string(envelope.c_str()));
}

// A reply carrying `parameters` and the one descriptor of `file`; null with `error` set
// when the descriptor cannot be listed.
WebKitUserMessage* file_reply(const char* name, GVariant* parameters, const SealedMemory& file, std::string& error) {
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* failure = nullptr;
  if (g_unix_fd_list_append(fds, file.fd(), &failure) < 0) {
    error = failure != nullptr ? failure->message : "unknown";
    if (failure != nullptr) g_error_free(failure);
    g_object_unref(fds);
    g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(name, parameters, fds);
  g_object_unref(fds);
  return reply;
}

// The memory file of `envelope` and the number it is kept under (0: not kept): the kept
// one when it is the envelope last kept.
std::pair<std::shared_ptr<const SealedMemory>, std::uint64_t> envelope_file(
    const std::shared_ptr<const std::string>& envelope, std::string& error) {
  if (g_road.kept_file != nullptr && g_road.kept.lock() == envelope) return {g_road.kept_file, g_road.kept_number};
  if (g_road.kept.expired()) g_road.kept_file.reset();
  auto file = shell_platform::sealed_copy(*envelope, error);
  // Held by another than this reply: kept by the core's list, so likely asked again.
  if (file == nullptr || envelope.use_count() <= 1) return {file, 0};
  g_road.kept = envelope;
  g_road.kept_file = file;
  return {file, ++g_road.kept_number};
}

// The reply of `envelope`: inline when short, else its memory file; inline too (logged)
// when the file cannot be made.
WebKitUserMessage* envelope_reply(const std::shared_ptr<const std::string>& envelope) {
  if (envelope->size() < road::kInlineReplyBytes) return text_reply(*envelope);
  std::string error;
  WebKitUserMessage* reply = nullptr;
  if (auto [file, number] = envelope_file(envelope, error); file != nullptr)
    reply = file_reply(road::kMemfdReply, g_variant_new("(tt)", guint64{envelope->size()}, guint64{number}), *file,
                       error);
  if (reply != nullptr) return reply;
  write_log(LogLevel::kWarn, fmt::format("a reply goes inside its message: {}", error));
  return text_reply(*envelope);
}

// Answers `message` (referenced, released here) with a call's envelope, with its stage
// times.
EnvelopeTaker reply_to(WebKitUserMessage* message) {
  return [message](std::shared_ptr<const std::string> envelope, const CallTimes& times) {
    const TimePoint delivered = std::chrono::steady_clock::now();
    WebKitUserMessage* reply = envelope_reply(envelope);
    const TimePoint made = std::chrono::steady_clock::now();
    webkit_user_message_send_reply(message, reply);
    log_stage_times(times, envelope->size(), delivered, made, std::chrono::steady_clock::now());
    g_object_unref(message);
  };
}

void refuse_message(WebKitUserMessage* message, const std::string& envelope) {
  webkit_user_message_send_reply(message, text_reply(envelope));
}

// A quarn_call's request text: the call, or the envelope to answer at once.
std::variant<CallArgs, std::string> read_call_text(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    return framework_error("the request is not a JSON text");
  gsize size = 0;
  const char* text = g_variant_get_string(parameters, &size);
  auto read = read_invoke(std::string_view(text, size));
  if (auto* refusal = std::get_if<std::string>(&read)) return std::move(*refusal);
  auto& request = std::get<InvokeRequest>(read);
  // Only quarn_call takes this road; the shim sends every other name by the message's.
  if (find_invoke(request.cmd) != Invoke::kCall) return framework_error(fmt::format("command {} not found", request.cmd));
  auto call = read_call_args(std::move(request.args));
  if (auto* error = std::get_if<std::string>(&call)) return framework_error(*error);
  return std::move(std::get<CallArgs>(call));
}

void answer_call_message(WebKitUserMessage* message) {
  CallTimes times;
  times.received = std::chrono::steady_clock::now();
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    g_variant_get_string(parameters, &times.request_bytes);
  times.read = times.received;
  auto call = read_call_text(parameters);
  if (auto* refusal = std::get_if<std::string>(&call)) {
    refuse_message(message, *refusal);
    return;
  }
  times.parsed = std::chrono::steady_clock::now();
  CallArgs& args = std::get<CallArgs>(call);
  const std::string label = args.command;
  start_call_thread(
      label,
      [args = std::move(args), times](CallTimes& road) mutable -> std::variant<CallArgs, std::string> {
        road = times;
        return std::move(args);
      },
      reply_to(WEBKIT_USER_MESSAGE(g_object_ref(message))));
}

void answer_ring_message(WebKitUserMessage* message) {
  std::string error;
  auto ring = shell_platform::sealed_ring(std::size_t{road::kRingSlots} * road::kSlotBytes, error);
  WebKitUserMessage* reply = nullptr;
  if (ring != nullptr)
    reply = file_reply(road::kRingReply, g_variant_new("(ut)", road::kRingSlots, guint64{road::kSlotBytes}), *ring,
                       error);
  if (reply == nullptr) {
    write_log(LogLevel::kError, fmt::format("the chunk ring could not be made: {}", error));
    refuse_message(message, framework_error("the chunk ring could not be made"));
    return;
  }
  g_road.ring = std::move(ring);
  webkit_user_message_send_reply(message, reply);
}

void answer_chunk_message(WebKitUserMessage* message) {
  const TimePoint received = std::chrono::steady_clock::now();
  auto read = read_chunk_note(webkit_user_message_get_parameters(message), ring_shape());
  if (auto* refusal = std::get_if<std::string>(&read)) {
    refuse_message(message, *refusal);
    return;
  }
  start_call_thread(
      "media_chunk",
      [ring = g_road.ring, note = std::move(std::get<ChunkNote>(read)), received](
          CallTimes& times) mutable -> std::variant<CallArgs, std::string> {
        times.received = received;
        const std::uint8_t* first = ring->data() + note.start;
        json::binary_t bytes(std::vector<std::uint8_t>(first, first + note.length));
        times.read = std::chrono::steady_clock::now();
        times.request_bytes = note.length;
        json payload = chunk_payload(std::move(note.id), note.offset, std::move(bytes));
        times.parsed = std::chrono::steady_clock::now();
        return CallArgs{"media_chunk", std::move(payload)};
      },
      reply_to(WEBKIT_USER_MESSAGE(g_object_ref(message))));
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) noexcept {
  const char* name = webkit_user_message_get_name(message);
  void (*answer)(WebKitUserMessage*) = g_strcmp0(name, road::kCallMessage) == 0    ? answer_call_message
                                       : g_strcmp0(name, road::kChunkMessage) == 0 ? answer_chunk_message
                                       : g_strcmp0(name, road::kRingMessage) == 0  ? answer_ring_message
                                                                                   : nullptr;
  if (answer == nullptr) return FALSE;
  if (!answers_view(webkit_web_view_get_uri(view))) {
    write_log(LogLevel::kWarn, "a call from a page outside the program's pages was refused");
    refuse_message(message, framework_error("this page may not call the program"));
    return TRUE;
  }
  answer(message);
  return TRUE;
}

// The number of plain decimal digits that fit 64 bits.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void install_native_road(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

bool answers_view(const char* uri) { return uri != nullptr && is_pages_address(uri); }

std::variant<ChunkNote, std::string> read_chunk_note(GVariant* parameters, const RingShape& ring) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuss)")))
    return framework_error("the chunk's note is not readable");
  guint32 slot = 0, length = 0;
  const char* id = nullptr;
  const char* offset = nullptr;
  g_variant_get(parameters, "(uu&s&s)", &slot, &length, &id, &offset);
  if (slot >= ring.slots || length > ring.slot_bytes)
    return framework_error("the chunk's slot is not in the ring");
  return ChunkNote{std::size_t{slot} * ring.slot_bytes, length, id, offset};
}

json chunk_payload(std::string id, std::string_view offset, json::binary_t bytes) {
  json payload = json::object();
  payload["id"] = std::move(id);
  if (auto number = plain_number(offset)) payload["offset"] = *number;
  else payload["offset"] = std::string(offset);
  payload["data"] = json::binary(std::move(bytes));
  return payload;
}

}  // namespace quarn
