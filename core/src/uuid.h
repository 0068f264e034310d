// Record and media ids: random (version 4) UUIDs in their lower-case hyphenated form.
#pragma once

#include <string>

#include "error.h"

namespace quarn {

// A fresh version 4 UUID as 36 characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx",
// y one of 8, 9, a, b) from the system's secure random source. Fails with INTERNAL
// (logged at ERROR) only when that source fails.
Result<std::string> new_uuid_v4();

}  // namespace quarn
