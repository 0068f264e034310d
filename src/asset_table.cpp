/*
 * Finds a stored page by binary search, unpacks its brotli stream in memory and picks a content
 * type from the key's ending.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quarn {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  // For an absent key the search stops at the next greater key or at the end; both count as not
  // found.
  if (it == table.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> buffer;
  std::size_t available_in = entry.size;
  const uint8_t* next_in = entry.stream;
  BrotliDecoderResult result;
  // All input is offered at the start, so a truncated stream leaves the loop asking for more input
  // and is refused below.
  do {
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote: with 10 bytes left free, 65526 of the
    // 65536 are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream mean the entry is not what the build wrote.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  }};
  // Letter case counts: "/A.HTML" falls through to the default.
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace quarn
