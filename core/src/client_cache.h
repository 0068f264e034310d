// The client requests held in memory for the clients page and the twin lookup, kept
// up to date from the connection's changed client ids instead of reading the whole
// table on every call, and the plain list command that reads the table directly.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_entry.h"
#include "error.h"

namespace quarn {

struct Backend;

// Up to this many changed ids are re-read one by one; more reload the whole table.
inline constexpr std::size_t kClientCacheIncrementalLimit = 256;

// Takes the list out of the Backend (its slot is empty afterwards), brings it up to
// date and hands it to the caller, newest first (by sort_key, ties in their earlier
// order). Without a list, without a known change list, or with more changed ids than
// the limit, every row is read again; otherwise each changed id's row is re-read (a
// missing row leaves the list) and the list is re-sorted. A failure to read the
// changes answers map_storage_error's error and leaves the slot as it was; any later
// failure (storage, or a row that does not decode: logged with its id) drops the list.
Result<std::vector<ClientPageEntry>> refresh_client_cache(Backend& backend);

// Puts the list back into the Backend, unless a transaction is open on the
// connection: what was read inside one may still be rolled back, so it is dropped.
void keep_client_cache(Backend& backend, std::vector<ClientPageEntry> entries);

// The stored text of each entry at `positions`, in that order, parsed as JSON; the
// first that does not parse answers map_json_error's error (logged with its id).
Result<std::vector<nlohmann::json>> cached_rows_json(const std::vector<ClientPageEntry>& entries,
                                                     std::span<const std::size_t> positions);

// clients_list: with an unlocked session (else SESSION_LOCKED), every stored request
// newest first, each its stored JSON as it is. A storage failure answers
// map_storage_error's error; one text that is not JSON fails the whole call with
// map_json_error's error (logged with the row's id).
Result<nlohmann::json> handle_clients_list(Backend& backend);

}  // namespace quarn
