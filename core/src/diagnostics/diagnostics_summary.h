// The diagnostics summary: one JSON object describing this installation for support
// (version and platform, schema version, a short installation identifier, row counts,
// automatic-backup health with the newest backup files, disk facts, the time-zone
// offset, the start's restore recovery). It only reads, and it never fails: a fact
// that cannot be had is a fixed substitute (null, -1 or an empty list).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

// At most this many backup files are listed, the most recently modified first.
inline constexpr std::size_t kDiagnosticsBackupFiles = 20;

// The summary of `backend`; every key is always present, objects sorted by key. The
// caller holds the Backend lock for the whole call. Changes nothing, logs nothing of
// its own and never fails.
nlohmann::json build_diagnostics_summary(Backend& backend);

// The first 12 bytes of the installation identifier: the whole text when it is exactly
// 12 bytes, its first 12 when longer and the cut falls between two characters, else "".
std::string short_machine_id(std::string_view installation_id);

// The command diagnostics_summary: takes the Backend lock for the build; no session or
// grant check, no payload read. Never answers an error.
Result<nlohmann::json> handle_diagnostics_summary(SharedBackend& shared, const nlohmann::json& payload);

}  // namespace quarn
