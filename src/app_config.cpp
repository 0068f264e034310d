/*
 * Composes the policy text sent with the pages and fills the AppConfig once the start page is
 * found and unpacks.
 */
#include "app_config.h"

namespace quarn {

std::string content_security_policy(std::string_view video_origin) {
  std::string media = "media-src 'self' blob: quarn:";
  // An empty origin adds nothing; otherwise it follows the fixed sources after a space.
  if (!video_origin.empty()) media += " " + std::string(video_origin);
  return "default-src 'self'; "
         "img-src 'self' blob: data: quarn:; " +
         media +
         "; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; "
         "connect-src ipc: blob:; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

bool build_app_config(std::span<const AssetEntry> assets, AppConfig& config, std::string& error) {
  const AssetEntry* start = find_asset(assets, kPagesStartPath);
  if (start == nullptr) {
    error = "the pages hold no " + std::string(kPagesStartPath);
    return false;
  }
  // The unpacked text is dropped: only its success counts. `config` is written after both checks,
  // so a failure leaves it unchanged.
  if (!decompress_asset(*start)) {
    error = "the stored " + std::string(kPagesStartPath) + " is damaged";
    return false;
  }
  config.assets = assets;
  config.start_uri = std::string(kPagesOrigin) + std::string(kPagesStartPath);
  return true;
}

}  // namespace quarn
