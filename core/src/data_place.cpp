/*
 * Decides whether a chosen path falls in the data folder by resolving both to canonical paths and
 * comparing them component by component.
 */
#include "data_place.h"

#include <algorithm>

#include "platform/fs.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

bool is_below(const fs::path& inner, const fs::path& outer) {
  fs::path base = outer;
  if (!base.has_filename() && base != base.root_path()) base = base.parent_path();  // a trailing "/"
  // Whole components are compared, so "/data2/x" is not below "/data", while the folder counts as
  // below itself.
  return std::mismatch(base.begin(), base.end(), inner.begin(), inner.end()).first == base.end();
}

}  // namespace

bool lies_in_data_folder(const fs::path& place, const fs::path& data_dir, std::string_view allowed) {
  auto data = platform::canonical_path(data_dir);
  auto whole = platform::canonical_path(place);
  auto folder = platform::canonical_path(place.parent_path());
  if (!data || !whole || !folder) return true;
  if (!allowed.empty() && *folder == *data / allowed) return false;
  return is_below(*whole, *data) || is_below(*folder / place.filename(), *data);
}

}  // namespace quarn
