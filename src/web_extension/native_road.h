// The bridge's native road between the pages' web process and the shell: the names and
// shapes of the user messages that the web-process extension (bridge_extension.cpp)
// sends to the view and the shell answers (bridge_native.cpp). Header only: both sides
// are built from it, and the extension links nothing of the shell.
//
//   "quarn.call"   "s" the invoke request's JSON text (quarn_call only)
//                  reply "quarn.text" "s" the envelope, or "quarn.memfd" "(tt)" its
//                  length and the number of the kept envelope it is (0: not kept), with
//                  the envelope in a sealed memory file, the reply's one descriptor; the
//                  same number again is the same text, which the extension may reuse
//   "quarn.ring"   no parameters: the chunk ring of this page, asked for once
//                  reply "quarn.ring" "(ut)" slots and bytes per slot, the ring's memory
//                  file the one descriptor; or "quarn.text" with a refusal envelope
//   "quarn.chunk"  "(uuss)" slot, length, upload id, offset as text: a media_chunk
//                  whose bytes the extension copied into that slot of the ring
//                  reply "quarn.text" "s" the envelope
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::native_road {

inline constexpr const char* kCallMessage = "quarn.call";
inline constexpr const char* kRingMessage = "quarn.ring";
inline constexpr const char* kChunkMessage = "quarn.chunk";
inline constexpr const char* kTextReply = "quarn.text";
inline constexpr const char* kMemfdReply = "quarn.memfd";
inline constexpr const char* kRingReply = kRingMessage;

// The chunk ring's shape, as the shell makes it: the pages send chunks of 1 MiB, at
// most four on their way; a longer chunk goes by the message road instead.
inline constexpr unsigned kRingSlots = 8;
inline constexpr std::size_t kSlotBytes = std::size_t{1} << 20;

// Envelopes shorter than this go inside the reply as a string; longer ones in a memory
// file, which passes through the engine without a copy of its bytes.
inline constexpr std::size_t kInlineReplyBytes = std::size_t{64} << 10;

// The name of the global property under which the extension hands its functions to the
// page shim, which takes them at its start and deletes the property before any page
// script runs.
inline constexpr std::string_view kNativeGlobal = "__quarnNative";

}  // namespace quarn::native_road
