// The shell's end of the bridge's native road: the user messages that the web-process
// extension (web_extension/bridge_extension.cpp) sends from the program's own pages, as
// native_road.h names them. A quarn_call's envelope goes back inside the reply when it
// is short and as a sealed memory file when it is long (the last kept one's file is
// kept, so a warm list is not written again); a chunk's bytes arrive in a slot of a
// ring of shared memory the shell made and sealed, and are copied once into the
// media_chunk payload. Calls run on start_call_thread, as on the message road.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quarn {

// Answers the native road's messages on `view` while it shows the pages' origin; any
// other page's message is refused with the message road's refusal and WARN line.
// Main thread, once.
void install_native_road(WebKitWebView* view);

// Whether a view showing `uri` (null: nothing) may be answered: the pages' own address.
bool answers_view(const char* uri);

// The ring the shell made: its slots and the bytes of each; no slots when none is made.
struct RingShape {
  unsigned slots = 0;
  std::size_t slot_bytes = 0;
};

// A chunk's note, checked against the ring: where its bytes start in the ring and how
// many there are, the upload's id and its offset as the page's text.
struct ChunkNote {
  std::size_t start = 0;
  std::size_t length = 0;
  std::string id;
  std::string offset;
};

// Reads a chunk's note ("(uuss)": slot, length, id, offset) without trusting its
// numbers. Answers the note, or the framework's refusal envelope when the parameters
// are missing or of another type, no ring is made, the slot is not one of the ring's,
// or the length is longer than a slot.
std::variant<ChunkNote, std::string> read_chunk_note(GVariant* parameters, const RingShape& ring);

// media_chunk's payload: "id" as text, "offset" as a number when it is plain decimal
// digits that fit 64 bits, else as the text it was (so that the core refuses it with its
// own answer), "data" the bytes as a binary value.
nlohmann::json chunk_payload(std::string id, std::string_view offset, nlohmann::json::binary_t bytes);

}  // namespace quarn
