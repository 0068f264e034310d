// The pages compiled into the program: one brotli stream per file of the built
// pages folder, keyed by its path ("/index.html", "/assets/index-1a2b3c4d.js").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

struct AssetEntry {
  const char* key;
  const unsigned char* stream;  // one brotli stream (RFC 7932) whose decompression is the file
  std::size_t size;
};

// The table generated at build time from the pages folder, sorted by key in byte
// order. Each program links exactly one generated table.
std::span<const AssetEntry> embedded_assets();

// The entry whose key equals `key` exactly (letter case included); nullptr when the
// table holds none. `table` must be sorted by key as embedded_assets() is.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key);

// The file an entry holds; none when its stream is damaged or truncated.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

// The content type served for a key, by its extension: HTML documents, script
// modules, style sheets, the SVG icon and WOFF2 fonts; "application/octet-stream"
// for anything else.
std::string_view content_type_for(std::string_view key);

}  // namespace quarn
