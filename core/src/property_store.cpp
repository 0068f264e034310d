/*
 * Reads and writes `properties` rows over cached statements and settles which plot key each row is
 * stored with. The key is derived from the section and plot numbers and can be absent. A caller
 * can ask check_plot_key_free first for an early DUPLICATE, while save_property_row reports the
 * same refusal when the write itself breaks a constraint. On an edit, the stored row is read
 * before it is overwritten, because whether its raw plot fields changed decides between keeping
 * the stored key and deriving a new one.
 */
#include "property_store.h"

#include <sqlite3.h>

#include "meta.h"
#include "property.h"
#include "store_errors.h"

namespace quarn {
namespace {

// Used only for running the INSERT and the UPDATE, so a constraint code met while preparing,
// binding or reading is not reported as a duplicate plot. The primary code is compared, which
// covers every extended constraint code, such as the one for a unique index.
CoreError map_write_error(const SqlError& e) {
  if (e.primary_code() == SQLITE_CONSTRAINT) return core_error(code::kDuplicate, kPlotDuplicateMessage);
  return map_storage_error(e);
}

// The stored plot key of `id` (NULL gives none); a missing row is a storage failure.
Result<std::optional<std::string>> stored_plot_key(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT plot_key FROM properties WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto ok = (*stmt)->bind_texts({id}); !ok) return fail(map_storage_error(ok.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  // save_property_row calls this only after plot_fields_unchanged has found and decoded the row,
  // so an absent row here is a failure and not an ordinary "no key" answer.
  if (!*row) return fail(map_storage_error(SqlError{0, "plot key query returned no row"}));
  auto key = (*stmt)->column_optional_text(0);
  if (!key) return fail(map_storage_error(key.error()));
  return std::move(*key);
}

// Binds the columns both statements share: ?1 id, ?2 version, ?3..?5 the record texts
// and ?6.. the rest, starting at `next` for updated_at.
SqlStatus bind_common(Statement& stmt, const StoredProperty& p, int next) {
  // Each bind runs only if the one before it succeeded, so the first error is what the caller
  // gets. `next` is 7 for the INSERT, where ?6 is created_at, and 6 for the UPDATE, which has no
  // created_at. The floor price therefore lands on ?10 or ?9, and the plot key follows the last
  // shared column as ?13 or ?12. Adding a column here means renumbering both statements.
  SqlStatus ok = stmt.bind_text(1, p.id);
  if (ok) ok = stmt.bind_int64(2, p.version);
  if (ok) ok = stmt.bind_text(3, serialize_specifications_text(p.specifications));
  if (ok) ok = stmt.bind_text(4, serialize_offer_text(p.offer));
  if (ok) ok = stmt.bind_text(5, serialize_listing_state_text(p.state));
  if (ok) ok = stmt.bind_text(next, p.updated_at);
  if (ok) ok = stmt.bind_text(next + 1, p.owner_name);
  if (ok) ok = stmt.bind_text(next + 2, p.owner_phone);
  if (ok) ok = stmt.bind_optional_text(next + 3, p.floor_price);
  if (ok) ok = stmt.bind_optional_text(next + 4, p.commission_rate);
  if (ok) ok = stmt.bind_text(next + 5, p.archive_reason);
  return ok;
}

}  // namespace

// The pre-check and the write both derive the key here, so they cannot disagree about which key a
// record has.
std::optional<std::string> property_plot_key(const Specifications& specifications) {
  return make_plot_key(specifications.section_number, specifications.plot_number);
}

// Rows with a NULL plot_key are never found, since SQL equality with NULL is not true. Finding no
// row is a success holding an empty optional, which callers must tell apart from a failed Result.
Result<std::optional<std::string>> find_property_by_plot_key(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT id FROM properties WHERE plot_key = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto ok = (*stmt)->bind_texts({key}); !ok) return fail(map_storage_error(ok.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return std::optional<std::string>();
  auto id = (*stmt)->column_text(0);
  if (!id) return fail(map_storage_error(id.error()));
  return std::optional<std::string>(std::move(*id));
}

// With "p1" found, current "p1" gives false, while current "p2" or no current id gives true. With
// nothing found the answer is false whatever the current id is.
bool held_by_other_property(const std::optional<std::string>& found, std::optional<std::string_view> current) {
  return found && (!current || *found != *current);
}

Status check_plot_key_free(Connection& conn, const Specifications& specifications,
                           std::optional<std::string_view> current) {
  const std::optional<std::string> key = property_plot_key(specifications);
  // A record without a key cannot clash with another, so the table is not queried.
  if (!key) return {};
  auto found = find_property_by_plot_key(conn, *key);
  if (!found) return fail(std::move(found.error()));
  // The property being edited may hold the key itself, so finding a row is not enough to refuse.
  if (held_by_other_property(*found, current)) return fail(code::kDuplicate, kPlotDuplicateMessage);
  return {};
}

// Compares the raw texts inside the stored specifications and not the plot_key column, so the
// answer does not depend on the rule that made the stored key.
Result<bool> plot_fields_unchanged(Connection& conn, std::string_view id, const Specifications& specifications) {
  auto stmt = conn.prepare_cached("SELECT specifications FROM properties WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto ok = (*stmt)->bind_texts({id}); !ok) return fail(map_storage_error(ok.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return false;
  auto text = (*stmt)->column_text(0);
  if (!text) return fail(map_storage_error(text.error()));
  auto stored = parse_specifications(*text);
  // A stored text that cannot be decoded counts as changed and not as an error, so the save goes
  // on and replaces both the text and the key.
  if (!stored) return false;
  return stored->section_number == specifications.section_number &&
         stored->plot_number == specifications.plot_number;
}

// The two branches differ in where the plot key comes from: a new row takes the derived key, an
// edit may swap it for the stored one. No version is compared here; the version in `property` is
// written as given, so the caller must have checked and set it.
Status save_property_row(Connection& conn, const StoredProperty& property, bool is_new) {
  std::optional<std::string> key = property_plot_key(property.specifications);
  if (is_new) {
    auto sort = next_sort_key(conn, SortTable::kProperties);
    if (!sort) return fail(std::move(sort.error()));
    auto stmt = conn.prepare_cached(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    // created_at is bound apart from the shared columns because only the INSERT has it.
    SqlStatus ok = (*stmt)->bind_text(6, property.created_at);
    if (ok) ok = bind_common(**stmt, property, 7);
    if (ok) ok = (*stmt)->bind_optional_text(13, key);
    if (ok) ok = (*stmt)->bind_int64(14, *sort);
    if (!ok) return fail(map_storage_error(ok.error()));
    if (auto run = (*stmt)->run(); !run) return fail(map_write_error(run.error()));
    return {};
  }

  // This must come before the UPDATE, which overwrites the specifications being compared.
  auto unchanged = plot_fields_unchanged(conn, property.id, property.specifications);
  if (!unchanged) return fail(std::move(unchanged.error()));
  if (*unchanged) {
    // An untouched section and plot keep the stored key, even one an older rule made.
    auto stored = stored_plot_key(conn, property.id);
    if (!stored) return fail(std::move(stored.error()));
    // This replaces the derived key even when the stored one is NULL, so saving other fields of
    // such a row does not suddenly claim a key and run into a duplicate.
    key = std::move(*stored);
  }
  auto stmt = conn.prepare_cached(
      "UPDATE properties SET version = ?2, specifications = ?3, offer = ?4, state = ?5, updated_at = ?6, "
      "owner_name = ?7, owner_phone = ?8, floor_price = ?9, commission_rate = ?10, archive_reason = ?11, "
      "plot_key = ?12 WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SqlStatus ok = bind_common(**stmt, property, 6);
  // An empty optional is bound as NULL, and SQLite lets any number of rows hold NULL in a unique
  // column.
  if (ok) ok = (*stmt)->bind_optional_text(12, key);
  if (!ok) return fail(map_storage_error(ok.error()));
  if (auto run = (*stmt)->run(); !run) return fail(map_write_error(run.error()));
  return {};
}

}  // namespace quarn
