// bootstrap: the first command of the pages, answered before any login.
#pragma once

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

// The start-of-interface state: devTools, machineId (the first 12 characters of the
// installation id), otherWindowsLogins, restoreRecovery (null when the start settled no
// restore), returning (whether the meta key "session.used" exists), schemaVersion and
// unlocked. Reads no payload, needs no session and writes nothing. A failed read of
// "session.used" or of the schema version answers its storage refusal.
Result<nlohmann::json> handle_bootstrap(Backend& backend);

}  // namespace quarn
