// The diagnostics archive: a ZIP file for support holding the diagnostics summary as
// "diagnostics.json" and the log files under "logs/", oldest first. It is written
// beside its destination under a temporary name and moved into place only once it is
// complete and flushed, so a half-written archive never carries the chosen name.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kDiagnosticsWriteFailedMessage = "تعذر كتابة ملف التشخيص.";
// Log file numbers probed in the log folder: 0 ("quarn.log") to 31.
inline constexpr std::uint64_t kDiagnosticsLogProbes = 32;

// The temporary file of `destination`: its extension (after the final name's last
// ".", when that "." is not the name's first character) replaced by "zip.part", or
// ".zip.part" appended to a name without one.
std::filesystem::path diagnostics_part_path(const std::filesystem::path& destination);

// The summary as the archive stores it: two blanks per level, one member or element
// per line, non-ASCII text as UTF-8, no final line break.
std::string indented_summary_text(const nlohmann::json& summary);

// The command diagnostics_export with {path}: the Backend lock only for the summary,
// the log lock only to copy the log folder, the archive written outside every lock;
// no session check. Answers {bytes, path, saved: true}; a refused path is
// read_payload_string's refusal, or VALIDATION_ERROR kPlaceRefusedMessage for a place
// in the data folder (lies_in_data_folder; nothing written), a file failure
// map_io_error's error, a failure of the ZIP writer itself STORAGE_ERROR
// kDiagnosticsWriteFailedMessage. A failure before
// the move leaves no temporary file; a failed move leaves it complete; the destination
// is untouched until the move.
Result<nlohmann::json> handle_diagnostics_export(SharedBackend& shared, const nlohmann::json& payload);

}  // namespace quarn
