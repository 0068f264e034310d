// The web-process extension of the command bridge: in the main frame of the program's
// own pages it hands the page shim two native functions, so that a call's large reply
// and an upload's chunk bytes pass between the processes as shared memory instead of
// as strings copied through the engine (see native_road.h for the messages):
//
//   call(text, resolve)                 sends the request text; resolve(reply text), or
//                                       resolve(null) when no reply came
//   chunk(id, offset, bytes, resolve)   copies `bytes` (a Uint8Array) into a free slot
//                                       of the page's ring and sends its note; resolve
//                                       as for call. Answers false, taking nothing,
//                                       when the bytes are longer than a slot.
//
// Everything here runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gio/gunixfdlist.h>

#include "build_facts.h"
#include "extension_platform.h"
#include "native_road.h"

namespace quarn {
namespace {

namespace road = native_road;
using extension_platform::Mapping;

// The pages' origin, from the shell's initialization data.
std::string g_origin;

struct WaitingChunk {
  std::string id, offset;
  std::vector<std::uint8_t> bytes;
  JSCValue* resolve;  // referenced
};

// The bridge of one page: its ring (asked for at its first chunk) and the chunks that
// wait for a free slot.
struct PageBridge {
  WebKitWebPage* page = nullptr;  // null once the page has gone
  Mapping ring;
  unsigned slots = 0;
  std::size_t slot_bytes = 0;
  std::vector<bool> busy;
  bool ring_asked = false;
  std::deque<WaitingChunk> waiting;

  ~PageBridge() { extension_platform::unmap(ring); }
};
using Bridge = std::shared_ptr<PageBridge>;

// Calls `resolve` with `value` (taken) and drops the reference to `resolve`.
void settle(JSCValue* resolve, JSCValue* value) {
  JSCValue* result = jsc_value_function_call(resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  jsc_context_clear_exception(jsc_value_get_context(resolve));
  g_object_unref(value);
  g_object_unref(resolve);
}

void settle_null(JSCValue* resolve) { settle(resolve, jsc_value_new_null(jsc_value_get_context(resolve))); }

void release_mapping(gpointer data) noexcept {
  auto* mapping = static_cast<Mapping*>(data);
  extension_platform::unmap(*mapping);
  delete mapping;
}

// The string of the last kept envelope, by the shell's number for it: the same list
// asked again is handed over as the same string, neither mapped nor made again.
struct KeptText {
  std::uint64_t number = 0;
  JSCValue* text = nullptr;  // referenced
};
KeptText g_kept;

// The reply's envelope as a string of `context`: the inline text, or the memory file's
// bytes. Null when the reply is none of these.
JSCValue* reply_text(JSCContext* context, WebKitUserMessage* reply) {
  const char* name = webkit_user_message_get_name(reply);
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (g_strcmp0(name, road::kTextReply) == 0 && parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    return jsc_value_new_string(context, g_variant_get_string(parameters, nullptr));
  if (g_strcmp0(name, road::kMemfdReply) != 0 || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tt)")))
    return nullptr;
  guint64 length = 0, number = 0;
  g_variant_get(parameters, "(tt)", &length, &number);
  if (number != 0 && number == g_kept.number && jsc_value_get_context(g_kept.text) == context)
    return JSC_VALUE(g_object_ref(g_kept.text));
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd < 0) return nullptr;
  const Mapping mapping = extension_platform::map_memory_file(fd, length, false);
  extension_platform::close_descriptor(fd);
  if (mapping.data == nullptr) return nullptr;
  GBytes* bytes = g_bytes_new_with_free_func(mapping.data, mapping.size, release_mapping, new Mapping(mapping));
  JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  if (number != 0) {
    if (g_kept.text != nullptr) g_object_unref(g_kept.text);
    g_kept = KeptText{number, JSC_VALUE(g_object_ref(text))};
  }
  return text;
}

// A message on its way, and what its answer settles.
struct Sent {
  Bridge bridge;
  JSCValue* resolve;  // referenced; null for the ring's question
  int slot = -1;      // the chunk's slot, freed by the answer
};

void pump(const Bridge& bridge);

void on_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (sent->slot >= 0 && static_cast<std::size_t>(sent->slot) < sent->bridge->busy.size())
    sent->bridge->busy[static_cast<std::size_t>(sent->slot)] = false;
  JSCValue* text = reply != nullptr ? reply_text(jsc_value_get_context(sent->resolve), reply) : nullptr;
  if (reply != nullptr) g_object_unref(reply);
  if (text != nullptr)
    settle(sent->resolve, text);
  else
    settle_null(sent->resolve);
  pump(sent->bridge);
}

void send(const Bridge& bridge, WebKitUserMessage* message, JSCValue* resolve, int slot) {
  if (bridge->page == nullptr) {
    g_object_unref(g_object_ref_sink(message));
    if (resolve != nullptr) settle_null(resolve);
    return;
  }
  webkit_web_page_send_message_to_view(bridge->page, message, nullptr, on_answer, new Sent{bridge, resolve, slot});
}

int free_slot(const PageBridge& bridge) {
  for (std::size_t i = 0; i < bridge.busy.size(); ++i)
    if (!bridge.busy[i]) return static_cast<int>(i);
  return -1;
}

// Copies `bytes` into `slot` and sends the chunk's note.
void send_chunk(const Bridge& bridge, int slot, const std::string& id, const std::string& offset, const void* bytes,
                std::size_t length, JSCValue* resolve) {
  bridge->busy[static_cast<std::size_t>(slot)] = true;
  if (length > 0)
    std::memcpy(static_cast<std::uint8_t*>(bridge->ring.data) + static_cast<std::size_t>(slot) * bridge->slot_bytes,
                bytes, length);
  GVariant* note =
      g_variant_new("(uuss)", static_cast<guint32>(slot), static_cast<guint32>(length), id.c_str(), offset.c_str());
  send(bridge, webkit_user_message_new(road::kChunkMessage, note), resolve, slot);
}

// Sends the waiting chunks while slots are free.
void pump(const Bridge& bridge) {
  if (bridge->ring.data == nullptr) return;
  for (int slot; !bridge->waiting.empty() && (slot = free_slot(*bridge)) >= 0;) {
    WaitingChunk chunk = std::move(bridge->waiting.front());
    bridge->waiting.pop_front();
    send_chunk(bridge, slot, chunk.id, chunk.offset, chunk.bytes.data(), chunk.bytes.size(), chunk.resolve);
  }
}

// Every waiting chunk answered with `text` (the ring's refusal), or with null.
void settle_waiting(const Bridge& bridge, const char* text) {
  while (!bridge->waiting.empty()) {
    WaitingChunk chunk = std::move(bridge->waiting.front());
    bridge->waiting.pop_front();
    if (text != nullptr)
      settle(chunk.resolve, jsc_value_new_string(jsc_value_get_context(chunk.resolve), text));
    else
      settle_null(chunk.resolve);
  }
}

struct RingQuestion {
  Bridge bridge;
};

void on_ring(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<RingQuestion> question(static_cast<RingQuestion*>(data));
  const Bridge& bridge = question->bridge;
  bridge->ring_asked = false;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  const char* name = reply != nullptr ? webkit_user_message_get_name(reply) : nullptr;
  if (g_strcmp0(name, road::kRingReply) == 0 && parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ut)"))) {
    guint32 slots = 0;
    guint64 slot_bytes = 0;
    g_variant_get(parameters, "(ut)", &slots, &slot_bytes);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0 && slots > 0 && slots <= 64 && slot_bytes >= road::kSlotBytes && slot_bytes <= (guint64{64} << 20)) {
      bridge->ring = extension_platform::map_memory_file(fd, slots * slot_bytes, true);
      if (bridge->ring.data != nullptr) {
        bridge->slots = slots;
        bridge->slot_bytes = slot_bytes;
        bridge->busy.assign(slots, false);
      }
    }
    extension_platform::close_descriptor(fd);
  }
  if (bridge->ring.data != nullptr) {
    pump(bridge);
  } else if (g_strcmp0(name, road::kTextReply) == 0 && parameters != nullptr &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    settle_waiting(bridge, g_variant_get_string(parameters, nullptr));
  } else {
    settle_waiting(bridge, nullptr);
  }
  if (reply != nullptr) g_object_unref(reply);
}

void ask_ring(const Bridge& bridge) {
  if (bridge->ring_asked || bridge->page == nullptr) return;
  bridge->ring_asked = true;
  webkit_web_page_send_message_to_view(bridge->page, webkit_user_message_new(road::kRingMessage, nullptr), nullptr,
                                       on_ring, new RingQuestion{bridge});
}

void native_call(const char* text, JSCValue* resolve, gpointer data) noexcept {
  const Bridge& bridge = *static_cast<Bridge*>(data);
  if (!jsc_value_is_function(resolve)) return;
  g_object_ref(resolve);
  send(bridge, webkit_user_message_new(road::kCallMessage, g_variant_new_string(text != nullptr ? text : "")), resolve,
       -1);
}

gboolean native_chunk(const char* id, const char* offset, JSCValue* bytes, JSCValue* resolve, gpointer data) noexcept {
  const Bridge& bridge = *static_cast<Bridge*>(data);
  if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 ||
      !jsc_value_is_function(resolve))
    return FALSE;
  gsize length = 0;
  const void* start = jsc_value_typed_array_get_data(bytes, &length);
  if (length > road::kSlotBytes) return FALSE;
  g_object_ref(resolve);
  const std::string id_text = id != nullptr ? id : "", offset_text = offset != nullptr ? offset : "";
  const int slot = bridge->ring.data != nullptr && bridge->waiting.empty() ? free_slot(*bridge) : -1;
  if (slot >= 0) {
    send_chunk(bridge, slot, id_text, offset_text, start, length, resolve);
    return TRUE;
  }
  // No slot yet: the bytes are copied now, as the page may change its array meanwhile.
  const auto* first = static_cast<const std::uint8_t*>(start);
  bridge->waiting.push_back(
      WaitingChunk{id_text, offset_text, std::vector<std::uint8_t>(first, first + length), resolve});
  if (bridge->ring.data == nullptr) ask_ring(bridge);
  return TRUE;
}

void forget_page(gpointer data) noexcept {
  auto* held = static_cast<Bridge*>(data);
  (*held)->page = nullptr;
  delete held;
}

constexpr const char* kBridgeKey = "quarn-bridge";

Bridge bridge_of(WebKitWebPage* page) {
  if (auto* held = static_cast<Bridge*>(g_object_get_data(G_OBJECT(page), kBridgeKey))) return *held;
  auto bridge = std::make_shared<PageBridge>();
  bridge->page = page;
  g_object_set_data_full(G_OBJECT(page), kBridgeKey, new Bridge(bridge), forget_page);
  return bridge;
}

void drop_bridge(gpointer data) noexcept { delete static_cast<Bridge*>(data); }

bool is_pages_address(const char* uri) {
  if (uri == nullptr || g_origin.empty()) return false;
  const std::string_view text(uri);
  return text.size() > g_origin.size() && text.starts_with(g_origin) && text[g_origin.size()] == '/';
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame) || !is_pages_address(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const Bridge bridge = bridge_of(page);
  JSCValue* functions = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* call = jsc_value_new_function(context, "call", G_CALLBACK(native_call), new Bridge(bridge), drop_bridge,
                                          G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* chunk =
      jsc_value_new_function(context, "chunk", G_CALLBACK(native_chunk), new Bridge(bridge), drop_bridge,
                             G_TYPE_BOOLEAN, 4, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(functions, "call", call);
  jsc_value_object_set_property(functions, "chunk", chunk);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the shim can delete it; neither enumerable nor writable.
  const std::string name(road::kNativeGlobal);
  jsc_value_object_define_property_data(global, name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, functions);
  g_object_unref(global);
  g_object_unref(chunk);
  g_object_unref(call);
  g_object_unref(functions);
  g_object_unref(context);
}

}  // namespace
}  // namespace quarn

// The engine's entry: `data` is ("pages' origin", "program version") from the shell.
// The folder beside the program outlives an update of the program file alone, so an
// extension of another version hands nothing to any page and the pages use the
// message road, which every version speaks.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  auto* facts = const_cast<GVariant*>(data);
  if (facts == nullptr || !g_variant_is_of_type(facts, G_VARIANT_TYPE("(ss)"))) return;
  const char* origin = nullptr;
  const char* version = nullptr;
  g_variant_get(facts, "(&s&s)", &origin, &version);
  if (quarn::kAppVersion != version) return;
  quarn::g_origin = origin;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(quarn::on_window_object_cleared), nullptr);
}
