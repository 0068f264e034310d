// The demonstration data of a developer configuration: six fixed example listings, and
// the scenario properties (with their photos) and client requests a caller supplies.
// Both are store-dispatcher rows gated by the Backend's developer flag; neither is a
// write command: no transaction, no operation id, no audit row. Every row is inserted
// on its own, so a failure keeps the rows inserted before it. The caller holds the
// Backend lock for the whole run.
#pragma once

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

// Inserts demo-property-6 down to demo-property-1 (so demo-property-1 heads the
// newest-first list), all with one creation time, and answers {"added": true}; answers
// {"added": false} and writes nothing when any id starting "demo-property-" exists. The
// payload is not read. A failing query or insert answers map_storage_error's error.
Result<nlohmann::json> handle_dev_seed_demo(Backend& backend, const nlohmann::json& payload);

// Inserts the payload's "properties" in order (an entry without a text id, or whose id
// is taken, is skipped with its media), each with its "media" images stored as public
// attached files at positions 0, 1, …, then the payload's "clients" from the last to the
// first (skipping taken or missing ids). Answers {"added"}: true when a property was
// inserted. Specifications that specifications_from_value refuses stop the call with
// map_json_error's error before the clients; a staging or storage failure stops it with
// that error. Stored JSON texts list their keys in byte order.
Result<nlohmann::json> handle_dev_seed_scenarios(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
