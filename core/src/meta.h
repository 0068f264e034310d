// The small store operations every command uses: settings and state in the meta
// table, appending one audit row, and the next sort key of a record table. They
// keep no state; their callers hold the Backend lock and, inside write commands,
// run them within the command's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

// One meta key with its value, absent when the key is not stored.
using MetaPair = std::pair<std::string, std::optional<std::string>>;

// The value stored under `key`, or absent. A value that is not TEXT (NULL included)
// and every SQLite failure answer map_storage_error's error.
Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key);
// The same, answering the SQLite layer's error unmapped (for a connection on a file
// that is not the live database, whose caller judges the error itself).
SqlResult<std::optional<std::string>> meta_get_raw(Connection& conn, std::string_view key);

// Each key in order with its value or absent; the first error is the whole answer.
Result<std::vector<MetaPair>> meta_get_many(Connection& conn, const std::vector<std::string>& keys);
SqlResult<std::vector<MetaPair>> meta_get_many_raw(Connection& conn, const std::vector<std::string>& keys);

// Stores `value` under `key`, replacing an existing value in place.
Status meta_set(Connection& conn, std::string_view key, std::string_view value);
// Removes `key`; a missing key is no error.
Status meta_delete(Connection& conn, std::string_view key);

// Appends one audit row stamped with the store clock's current UTC time
// ("…T…:…:….mmmZ", milliseconds truncated); `detail` is stored as compact JSON.
// A failure answers map_storage_error's error.
Status audit_insert(Connection& conn, const Clock& store_clock, std::string_view action, std::string_view entity,
                    std::string_view entity_id, const nlohmann::json& detail);

// The record tables that hand out sort keys. Only these names ever reach the SQL.
enum class SortTable { kProperties, kClients, kDeals };

// The largest sort_key of the table plus one (1 for an empty table). The key is
// not reserved: insert the row with it in the same transaction.
Result<std::int64_t> next_sort_key(Connection& conn, SortTable table);

}  // namespace quarn
