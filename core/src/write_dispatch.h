// The write dispatcher: the 17 write commands, each reading its payload keys in a
// fixed order before any session or section check, then calling its handler inside
// the transaction that the write path opened.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "write_tx.h"

namespace quarn {

// Reads the command's keys in order (the first failing key answers its payload refusal
// and nothing else runs), applies the session check that the command's row makes here,
// calls the handler and answers its result unchanged. Never begins, commits or rolls
// back, never looks at "operationId" and writes nothing itself; only handlers append to
// `removals`. A name outside the 17 answers UNKNOWN_COMMAND, as does a row whose handler
// is not built yet (after its keys were read).
Result<nlohmann::json> dispatch_write_command(Backend& backend, std::string_view command,
                                              const nlohmann::json& payload, PostCommitRemovals& removals);

// True for the 17 names of the write-command table, compared byte for byte.
bool is_write_command(std::string_view command);

// The 17 names, in the table's order.
std::span<const std::string_view> write_command_names();

}  // namespace quarn
