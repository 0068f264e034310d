/*
 * Runs fixed SQL through the connection's cached statements and turns storage errors into the
 * core's errors as the last step. The raw readers do the SQL work and keep the SQLite error, while
 * their counterparts pass the same result through mapped. Writes share run_cached, which binds its
 * values as texts. next_sort_key prepares its own statement, since its table name is part of the
 * SQL.
 */
#include "meta.h"

#include "dates.h"
#include "json.h"
#include "store_errors.h"

namespace quarn {

namespace {

constexpr std::string_view kMetaGet = "SELECT value FROM meta WHERE key = ?1";
// ON CONFLICT(key) needs a primary key or unique index on meta.key; without one SQLite refuses to
// prepare the statement.
constexpr std::string_view kMetaSet =
    "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kMetaDelete = "DELETE FROM meta WHERE key = ?1";
constexpr std::string_view kAuditInsert =
    "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)";

// Runs a cached statement that returns no rows with `values` bound as texts.
SqlStatus run_cached(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> values) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  // A failed bind skips the run, so the statement is not executed with missing values.
  return (*stmt)->bind_texts(values).and_then([&] { return (*stmt)->run(); });
}

template <class T>
Result<T> mapped(SqlResult<T> r) {
  if (!r) return fail(map_storage_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

SqlResult<std::optional<std::string>> meta_get_raw(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached(kMetaGet);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  Statement& s = **stmt;
  if (auto ok = s.bind_texts({key}); !ok) return tl::unexpected(std::move(ok.error()));
  auto row = s.step();
  if (!row) return tl::unexpected(std::move(row.error()));
  // No row means an absent key, which stays distinct from a stored empty text: that one comes back
  // as a present value.
  if (!*row) return std::optional<std::string>{};
  auto value = s.column_text(0);
  if (!value) return tl::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key) {
  return mapped(meta_get_raw(conn, key));
}

SqlResult<std::vector<MetaPair>> meta_get_many_raw(Connection& conn, const std::vector<std::string>& keys) {
  std::vector<MetaPair> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto value = meta_get_raw(conn, key);
    if (!value) return tl::unexpected(std::move(value.error()));
    out.emplace_back(key, std::move(*value));
  }
  return out;
}

Result<std::vector<MetaPair>> meta_get_many(Connection& conn, const std::vector<std::string>& keys) {
  return mapped(meta_get_many_raw(conn, keys));
}

Status meta_set(Connection& conn, std::string_view key, std::string_view value) {
  return mapped(run_cached(conn, kMetaSet, {key, value}));
}

Status meta_delete(Connection& conn, std::string_view key) { return mapped(run_cached(conn, kMetaDelete, {key})); }

Status audit_insert(Connection& conn, const Clock& store_clock, std::string_view action, std::string_view entity,
                    std::string_view entity_id, const nlohmann::json& detail) {
  // Both texts are named locals because run_cached receives only views, whose bytes must live
  // until the statement has run.
  const std::string at = rfc3339_seconds(store_clock.now());
  const std::string text = value_to_text(detail);
  return mapped(run_cached(conn, kAuditInsert, {at, action, entity, entity_id, text}));
}

Result<std::int64_t> next_sort_key(Connection& conn, SortTable table) {
  std::string_view name;
  switch (table) {
    case SortTable::kProperties: name = "properties"; break;
    case SortTable::kClients: name = "clients"; break;
    case SortTable::kDeals: name = "deals"; break;
  }
  // A table name cannot be bound as a parameter, so it is joined from the literals above. Keys 3
  // and 7 give 8; in an empty table MAX is NULL, COALESCE makes it 0 and the answer is 1. Gaps are
  // not filled, but deleting the row with the largest key frees that key for reuse.
  const std::string sql = std::string("SELECT COALESCE(MAX(sort_key), 0) + 1 FROM ").append(name);
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  // An aggregate without GROUP BY yields one row even for an empty table, so a missing row is
  // treated as a storage error.
  if (!*row) return fail(map_storage_error(SqlError{0, "sort key query returned no row"}));
  return mapped((*stmt)->column_int64(0));
}

}  // namespace quarn
