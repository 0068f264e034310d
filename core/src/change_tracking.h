// What changed since a page cache last looked: temporary tables and triggers in
// the connection's own temporary schema. They see only writes made through this
// connection, take part in its transactions (a rolled-back write leaves nothing),
// and vanish with it; a new connection starts with none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "sqlite.h"

namespace quarn {

// The tables whose changed ids are collected, each drained by one reader. kDirectory
// is the property lists' own reader: the ids of written properties and the property
// ids of written media rows (attached, moved or removed files), in one list.
enum class TrackedTable { kDeals, kClients, kProperties, kDirectory };

// The count of row writes to properties on this connection, or absent when the
// tracking objects were missing and have just been (re)made: the caller rebuilds.
// An existing count keeps its value when a missing trigger is remade. A failure to
// make them answers map_storage_error's error.
Result<std::optional<std::int64_t>> read_listing_writes(Connection& conn);

// The distinct ids written to `table` since the last call (in no promised order),
// emptying the list; absent when the tracking objects were missing and have just
// been (re)made, the list emptied too. Failures answer map_storage_error's error.
Result<std::optional<std::vector<std::string>>> take_changed_ids(Connection& conn, TrackedTable table);

}  // namespace quarn
