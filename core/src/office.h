// The office profile commands: office_get reads the stored profile (or the default),
// office_save checks and stores a new one. Once the profile is initialized, every
// save needs the "office" section grant, and each save uses that grant up.
#pragma once

#include <nlohmann/json.hpp>

#include "error.h"
#include "office_record.h"
#include "sqlite.h"
#include "write_tx.h"

namespace quarn {

struct Backend;

inline constexpr std::string_view kOfficeProfileKey = "office.profile";

// The stored profile, or default_office() when none is stored. A storage failure is
// answered; a stored text that does not decode answers map_json_error's refusal.
Result<Office> read_office_profile(Connection& conn);

// The payload key "office" as an Office: an object with the five keys (any order,
// undeclared keys skipped) or an array of the five values in field order; the texts as
// JSON texts and `initialized` as a JSON boolean. Any failure is the standard payload
// refusal with the label of "office".
Result<Office> parse_office_input(const nlohmann::json& payload);

// The work of office_save inside its write transaction, on an unlocked session: the
// "office" grant when the stored profile is initialized (an unreadable stored profile
// counts as initialized and is replaced, with a WARN line); the limits of 120, 40, 300
// and 500 characters; the phone empty or in its stored form; then the profile with
// `initialized` true and the audit row "office.save". Removes the "office" grant after
// the work succeeded. Answers an empty object.
Result<nlohmann::json> handle_office_save(Backend& backend, const Office& office);

// The store-dispatcher row of office_get (its session gate is checked before it) and
// the write-dispatcher row of office_save.
Result<nlohmann::json> run_office_get(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_office_save(Backend& backend, const nlohmann::json& payload, PostCommitRemovals& removals);

}  // namespace quarn
