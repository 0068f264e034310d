// Acceptance of the office's usage rules: the accepted version and the moment of the
// latest acceptance, kept in "rules.version" and "rules.accepted_at".
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "error.h"
#include "sqlite.h"
#include "write_tx.h"

namespace quarn {

struct Backend;

// The highest version the pages may ask for.
inline constexpr std::uint64_t kMaxRulesVersion = 10000;

// The accepted version: "rules.version" when it is a stored count; else 1 when
// "rules.accepted_at" exists or the office already has properties, clients or deals;
// else 0. Answers the storage failure of a read or of the query.
Result<std::uint64_t> accepted_rules_version(Connection& conn);

// The asked version from the payload key "version": 1 when absent or null, a JSON integer
// from 1 to 10000 as it is; anything else VALIDATION_ERROR "رقم نسخة القواعد غير صالح."
// with no log line.
Result<std::uint64_t> parse_rules_version(const nlohmann::json& payload);

// rules_status on an unlocked session: {"accepted", "acceptedAt" (the stored moment or
// null, both the same), "required" (accepted version below `asked`), "version"}.
Result<nlohmann::json> handle_rules_status(Backend& backend, std::uint64_t asked);

// rules_accept on an unlocked session, inside the command's write transaction: writes
// nothing when an acceptance is stored and `asked` is at most the accepted version;
// otherwise stores the moment, the larger version and the audit row "rules.accept".
// Answers what rules_status answers for `asked`.
Result<nlohmann::json> handle_rules_accept(Backend& backend, std::uint64_t asked);

// The store-dispatcher row of rules_status and the write-dispatcher row of rules_accept.
Result<nlohmann::json> run_rules_status(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_rules_accept(Backend& backend, const nlohmann::json& payload, PostCommitRemovals& removals);

}  // namespace quarn
