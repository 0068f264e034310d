// What the pages' scheme answers for one request path, apart from the web view's
// request and response objects so that it can be checked on its own.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "asset_table.h"

namespace quarn {

struct PageResponse {
  int status = 200;               // 200, 404 for a path not in the table, 500 for a damaged entry
  std::string_view content_type;  // of the file; "text/plain" for the failures
  std::string body;               // the decompressed file; empty for the failures
  bool with_policy = false;       // documents carry the Content-Security-Policy header
};

// Answers the file stored under exactly `path` in `table` (no listing, no
// default document, no case folding).
PageResponse serve_page(std::span<const AssetEntry> table, std::string_view path);

// True when `uri` is an address under the pages' origin (kPagesOrigin followed by
// "/"), the only place the main web view may navigate to.
bool is_pages_address(std::string_view uri);

}  // namespace quarn
