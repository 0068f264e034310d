#include "app_config.h"

namespace quarn {

bool build_app_config(std::span<const AssetEntry> assets, AppConfig& config, std::string& error) {
  const AssetEntry* start = find_asset(assets, kPagesStartPath);
  if (start == nullptr) {
    error = "the pages hold no " + std::string(kPagesStartPath);
    return false;
  }
  if (!decompress_asset(*start)) {
    error = "the stored " + std::string(kPagesStartPath) + " is damaged";
    return false;
  }
  config.assets = assets;
  config.start_uri = std::string(kPagesOrigin) + std::string(kPagesStartPath);
  return true;
}

}  // namespace quarn
