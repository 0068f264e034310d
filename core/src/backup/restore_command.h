// The command backup_restore as the command entry hands it over: the backup lock for
// the whole run; the Backend lock for the first checks, released while the archive is
// verified and extracted, held again from the second check to the end of the swap,
// and released for the finish.
#pragma once

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

// {"path": archive} → the restore's BackupResult as its answer value. Refuses with
// STORAGE_ERROR while the store is broken, with require_access "backup" and
// read_payload_string "path" (the grant stays), with verify_and_extract_backup's
// error (the grant removed), with the second check's refusal (the extraction
// discarded), or with the swap's error (the grant removed, the session as it was).
// After a good swap the session is locked and the finish runs exactly once, also when
// the command is cut short.
Result<nlohmann::json> handle_backup_restore(SharedBackend& shared, const nlohmann::json& payload);

}  // namespace quarn
