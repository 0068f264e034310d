/*
 * Keeps the decoded client rows, newest first, between calls. refresh_client_cache moves the list
 * out of the backend, brings it up to date from the changed ids or reads the whole table, and
 * returns it. The backend holds no list until keep_client_cache puts one back, so without that
 * call the next refresh loads everything. cached_rows_json parses only the entries at the
 * positions asked for, while handle_clients_list bypasses the cache and reads the table.
 */
#include "client_cache.h"

#include <algorithm>
#include <unordered_set>

#include "backend.h"
#include "change_tracking.h"
#include "damaged_row.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::string_view kClientsTable = "clients";

// Every row, newest first; the order needs no sorting afterwards.
Result<std::vector<ClientPageEntry>> load_all_clients(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT id, data, sort_key FROM clients ORDER BY sort_key DESC");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<ClientPageEntry> entries;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return entries;
    auto id = (*stmt)->column_text(0);
    if (!id) return fail(map_storage_error(id.error()));
    auto data = (*stmt)->column_text(1);
    if (!data) return fail(map_storage_error(data.error()));
    auto sort_key = (*stmt)->column_int64(2);
    if (!sort_key) return fail(map_storage_error(sort_key.error()));
    auto entry = decode_client_entry(std::move(*data), *sort_key);
    // One row that cannot be decoded fails the whole load; its id goes to the log first.
    if (!entry) {
      log_damaged_row(kClientsTable, *id);
      return fail(entry.error());
    }
    entries.push_back(std::move(*entry));
  }
}

// Replaces the entries of the changed ids by their rows as they are now.
Status reread_changed(Connection& conn, std::vector<ClientPageEntry>& entries, const std::vector<std::string>& ids) {
  // The set holds views into `ids`, whose strings must stay unchanged while it is in use.
  const std::unordered_set<std::string_view> changed(ids.begin(), ids.end());
  // Dropping all changed entries first handles updates and deletions alike: if a was updated and b
  // deleted, both go and only a is appended again. The appended rows stand at the end, so the
  // caller has to sort.
  std::erase_if(entries, [&](const ClientPageEntry& e) { return changed.contains(e.id); });
  auto stmt = conn.prepare_cached("SELECT data, sort_key FROM clients WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  for (const std::string& id : ids) {
    (*stmt)->reset();
    // One statement serves all ids, and SQLite refuses a new binding on a statement that was
    // stepped but not reset.
    if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) continue;  // the request is gone
    auto data = (*stmt)->column_text(0);
    if (!data) return fail(map_storage_error(data.error()));
    auto sort_key = (*stmt)->column_int64(1);
    if (!sort_key) return fail(map_storage_error(sort_key.error()));
    auto entry = decode_client_entry(std::move(*data), *sort_key);
    if (!entry) {
      log_damaged_row(kClientsTable, id);
      return fail(entry.error());
    }
    entries.push_back(std::move(*entry));
  }
  return {};
}

}  // namespace

Result<std::vector<ClientPageEntry>> refresh_client_cache(Backend& backend) {
  // Reading the changed ids also empties their list, so from here on they exist only in `changed`.
  auto changed = take_changed_ids(backend.conn, TrackedTable::kClients);
  if (!changed) return fail(changed.error());
  // The cache is taken out before anything else can fail. If a reread fails, the ids are already
  // spent, and a list left in place would stay stale unnoticed; an empty cache forces a full load
  // next time.
  std::optional<std::vector<ClientPageEntry>> cached = std::exchange(backend.caches.client_cache, std::nullopt);
  if (!cached || !*changed || (*changed)->size() > kClientCacheIncrementalLimit) {
    // Frees the old list before the full load, so that the two are not held in memory together.
    cached.reset();
    return load_all_clients(backend.conn);
  }
  std::vector<ClientPageEntry> entries = std::move(*cached);
  const std::vector<std::string>& ids = **changed;
  if (ids.empty()) return entries;
  if (auto reread = reread_changed(backend.conn, entries, ids); !reread) return fail(reread.error());
  // Restores the order after the appending. Among equal sort keys the untouched entries stay ahead
  // of the reread ones.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClientPageEntry& a, const ClientPageEntry& b) { return a.sort_key > b.sort_key; });
  return entries;
}

void keep_client_cache(Backend& backend, std::vector<ClientPageEntry> entries) {
  // Inside a transaction the rows may still be rolled back, together with the change records that
  // would reveal it, so such a list is not kept.
  if (!backend.conn.in_transaction()) backend.caches.client_cache = std::move(entries);
}

Result<std::vector<nlohmann::json>> cached_rows_json(const std::vector<ClientPageEntry>& entries,
                                                     std::span<const std::size_t> positions) {
  std::vector<nlohmann::json> rows;
  rows.reserve(positions.size());
  for (std::size_t position : positions) {
    // The access is unchecked: each position must be below entries.size().
    const ClientPageEntry& entry = entries[position];
    // Parsing one text at a time ties a failure to the id of its row.
    auto parsed = parse_json_rows(std::span<const std::string>(&entry.json, 1));
    if (!parsed) return fail(refuse_damaged_row(kClientsTable, entry.id, parsed.error()));
    rows.push_back(std::move(parsed->front()));
  }
  return rows;
}

Result<nlohmann::json> handle_clients_list(Backend& backend) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  // The id is read only to name a row whose JSON turns out to be damaged.
  auto stmt = backend.conn.prepare_cached("SELECT id, data FROM clients ORDER BY sort_key DESC");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return rows;
    auto id = (*stmt)->column_text(0);
    if (!id) return fail(map_storage_error(id.error()));
    auto data = (*stmt)->column_text(1);
    if (!data) return fail(map_storage_error(data.error()));
    auto parsed = parse_json_rows(std::span<const std::string>(&*data, 1));
    if (!parsed) return fail(refuse_damaged_row(kClientsTable, *id, parsed.error()));
    rows.push_back(std::move(parsed->front()));
  }
}

}  // namespace quarn
