/*
 * Reads the newest audit rows into a JSON array. handle_audit_list bounds the limit, binds it to
 * the cached statement and steps until no row is left, handing each row to map_audit_row; the
 * first error ends the whole answer.
 */
#include "audit_list.h"

#include <algorithm>

#include "json.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::int64_t kMaxAuditLimit = 1000;
constexpr std::string_view kAuditListSql =
    "SELECT at, action, entity, entity_id, detail FROM audit ORDER BY id DESC LIMIT ?1";

}  // namespace

SqlResult<nlohmann::json> map_audit_row(const Statement& row) {
  // Names stand in the column order of kAuditListSql, because one index picks both the name and
  // the column.
  static constexpr std::string_view kTextMembers[] = {"at", "action", "entity", "entityId"};
  nlohmann::json object = nlohmann::json::object();
  for (int column = 0; column < 4; ++column) {
    auto text = row.column_text(column);
    if (!text) return tl::unexpected(text.error());
    object[std::string(kTextMembers[column])] = std::move(*text);
  }
  auto detail = row.column_text(4);
  if (!detail) return tl::unexpected(detail.error());
  auto parsed = read_whole_text(*detail, [](JsonReader& in) { return in.read_tree(); });
  object["detail"] = parsed ? std::move(*parsed) : nlohmann::json();
  return object;
}

Result<nlohmann::json> handle_audit_list(Backend& backend, std::int64_t limit) {
  // A limit of 0 or -5 becomes 1, and 5000 becomes 1000. The lower bound matters because SQLite
  // takes a negative LIMIT as no limit.
  const std::int64_t bounded = std::clamp<std::int64_t>(limit, 1, kMaxAuditLimit);
  auto stmt = backend.conn.prepare_cached(kAuditListSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto& s = **stmt;
  if (auto st = s.bind_int64(1, bounded); !st) return fail(map_storage_error(st.error()));
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    auto more = s.step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) break;
    auto row = map_audit_row(s);
    if (!row) return fail(map_storage_error(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace quarn
