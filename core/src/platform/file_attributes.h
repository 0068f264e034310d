// The attributes of a file beside its kind and size, as the start-up diagnosis reads them.
#pragma once

#include <filesystem>

namespace quarn::platform {

// True when the file at `path` (links followed) carries the read-only attribute; on
// this system that is its owner's write bit clear, which holds even for a user the
// system lets write anyway. False when there is no such file or it cannot be read.
bool has_read_only_attribute(const std::filesystem::path& path);

}  // namespace quarn::platform
