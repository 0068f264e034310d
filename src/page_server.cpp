/*
 * Turns a request path into a page asset's bytes, type and status, and decides which addresses
 * belong to the pages. Failures are told apart: an unknown path is a quiet 404, a damaged asset a
 * logged 500.
 */
#include "page_server.h"

#include "app_config.h"
#include "logging.h"

namespace quarn {

PageResponse serve_page(std::span<const AssetEntry> table, std::string_view path) {
  PageResponse response;
  const AssetEntry* entry = find_asset(table, path);
  if (entry == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  auto bytes = decompress_asset(*entry);
  if (!bytes) {
    write_log(LogLevel::kError, "page asset is damaged: " + std::string(path));
    response.status = 500;
    response.content_type = "text/plain";
    return response;
  }
  response.content_type = content_type_for(path);
  response.body = std::move(*bytes);
  // Compared with the exact type, so scripts, styles and images go without the policy.
  response.with_policy = response.content_type == "text/html";
  return response;
}

bool is_pages_address(std::string_view uri) {
  // The size check comes first so that the index is in range. The slash keeps out an address that
  // merely begins with the origin's text, such as the origin followed by "x/".
  return uri.size() > kPagesOrigin.size() && uri.starts_with(kPagesOrigin) && uri[kPagesOrigin.size()] == '/';
}

}  // namespace quarn
