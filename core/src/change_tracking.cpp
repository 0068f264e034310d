/*
 * Records writes to the main tables through temporary triggers, in two forms: a running count of
 * row writes to properties, and lists of changed ids that are emptied when read. Both readers
 * first check that their table and triggers are complete. If not, they create what is missing and
 * answer absent, because writes made in the meantime may have gone unrecorded. The statement texts
 * are built once and shared, while the recorded data belongs to the connection.
 */
#include "change_tracking.h"

#include <string_view>

#include <fmt/format.h>

#include "store_errors.h"

namespace quarn {

namespace {

// The number of triggers comes with the counter, so one read also shows whether the count can be
// relied on: with a trigger missing, some writes would not have been counted.
constexpr std::string_view kReadListingWrites =
    "SELECT n, (SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name LIKE 'quarn_listing_%') "
    "FROM temp.quarn_listing_writes";

// Can be run again over a partly existing set: each object is made only if absent, and the row
// with 0 is inserted only into an empty table, so there is one counter row and its value is not
// reset.
constexpr std::string_view kMakeListingTracking =
    "CREATE TEMP TABLE IF NOT EXISTS quarn_listing_writes (n INTEGER NOT NULL);"
    "INSERT INTO temp.quarn_listing_writes (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM temp.quarn_listing_writes);"
    "CREATE TEMP TRIGGER IF NOT EXISTS quarn_listing_insert AFTER INSERT ON main.properties "
    "BEGIN UPDATE quarn_listing_writes SET n = n + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS quarn_listing_update AFTER UPDATE ON main.properties "
    "BEGIN UPDATE quarn_listing_writes SET n = n + 1; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS quarn_listing_remove AFTER DELETE ON main.properties "
    "BEGIN UPDATE quarn_listing_writes SET n = n + 1; END;";

// The statements of one tracked table, built once from the fixed names.
struct ChangeStatements {
  std::string count_objects;
  std::string select_ids;
  std::string clear_ids;
  std::string make_objects;
};

// One table feeding a change list: its triggers are named quarn_{entity}{infix}_insert
// (and _update, _remove) and add the row's `column` when it is not null.
struct ChangeSource {
  std::string_view table;
  std::string_view column;
  // Keeps the trigger names of several sources apart: "_media" for the entity "directory" gives
  // quarn_directory_media_insert, while an empty infix for "deal" gives quarn_deal_insert.
  std::string_view infix;
};

ChangeStatements make_statements(std::string_view entity, std::initializer_list<ChangeSource> sources) {
  ChangeStatements s;
  std::string names;
  // The DELETE matters when the table survived but a trigger was missing: its ids may then have
  // gaps, and the caller is told to start afresh anyway.
  s.make_objects = fmt::format(
      "CREATE TEMP TABLE IF NOT EXISTS quarn_{0}_changes (id TEXT);DELETE FROM temp.quarn_{0}_changes;", entity);
  for (const ChangeSource& source : sources) {
    const std::string prefix = fmt::format("quarn_{}{}", entity, source.infix);
    names += fmt::format("{}'{}_insert', '{}_update', '{}_remove'", names.empty() ? "" : ", ", prefix, prefix, prefix);
    // A plain id column is never null; a reference column (media.property_id) may be.
    const auto add = [&](std::string_view row) {
      // In the second form a SELECT without FROM yields one row or none, which makes the insert
      // conditional inside the trigger body.
      return source.column == "id"
                 ? fmt::format("INSERT INTO quarn_{}_changes (id) VALUES ({}.id);", entity, row)
                 : fmt::format("INSERT INTO quarn_{0}_changes (id) SELECT {1}.{2} WHERE {1}.{2} IS NOT NULL;", entity,
                               row, source.column);
    };
    // An update records the old value and the new one: a media row moved from property A to
    // property B changes the files of both. When the id stays the same it is recorded twice, and
    // the DISTINCT in select_ids merges the two.
    s.make_objects += fmt::format(
        "CREATE TEMP TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON main.{1} BEGIN {2} END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE ON main.{1} BEGIN {3} {2} END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS {0}_remove AFTER DELETE ON main.{1} BEGIN {3} END;",
        prefix, source.table, add("NEW"), add("OLD"));
  }
  s.count_objects = fmt::format(
      "SELECT COUNT(*) FROM sqlite_temp_master WHERE (type = 'trigger' AND name IN ({1})) OR "
      "(type = 'table' AND name = 'quarn_{0}_changes')",
      entity, names);
  s.select_ids = fmt::format("SELECT DISTINCT id FROM temp.quarn_{}_changes", entity);
  s.clear_ids = fmt::format("DELETE FROM temp.quarn_{}_changes", entity);
  return s;
}

struct TrackedStatements {
  ChangeStatements statements;
  std::int64_t objects;  // the change table and three triggers per source
};

// The texts are built on the first call and live as long as the program, so the returned reference
// stays valid.
const TrackedStatements& statements_for(TrackedTable table) {
  static const TrackedStatements deals{make_statements("deal", {{"deals", "id", ""}}), 4};
  static const TrackedStatements clients{make_statements("client", {{"clients", "id", ""}}), 4};
  static const TrackedStatements properties{make_statements("property", {{"properties", "id", ""}}), 4};
  // One table and three triggers for each of two sources make 7. The number must follow the
  // sources: if it differs, take_changed_ids finds the set incomplete on every call and never
  // hands out ids. Properties feed this list and the kProperties list separately, so draining one
  // leaves the other untouched.
  static const TrackedStatements directory{
      make_statements("directory", {{"properties", "id", "_property"}, {"media", "property_id", "_media"}}), 7};
  switch (table) {
    case TrackedTable::kDeals:
      return deals;
    case TrackedTable::kClients:
      return clients;
    case TrackedTable::kDirectory:
      return directory;
    case TrackedTable::kProperties:
      break;
  }
  return properties;
}

// The counter and the trigger count, when the counter row can be read.
SqlResult<std::optional<std::pair<std::int64_t, std::int64_t>>> try_read_counter(Connection& conn) {
  auto stmt = conn.prepare_cached(kReadListingWrites);
  if (!stmt) return tl::unexpected(std::move(stmt.error()));
  auto row = (*stmt)->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  // A counter table without its row is treated like a missing one, and kMakeListingTracking puts
  // the row back.
  if (!*row) return std::optional<std::pair<std::int64_t, std::int64_t>>{};
  auto n = (*stmt)->column_int64(0);
  if (!n) return tl::unexpected(std::move(n.error()));
  auto triggers = (*stmt)->column_int64(1);
  if (!triggers) return tl::unexpected(std::move(triggers.error()));
  return std::optional<std::pair<std::int64_t, std::int64_t>>(std::pair{*n, *triggers});
}

}  // namespace

Result<std::optional<std::int64_t>> read_listing_writes(Connection& conn) {
  // Any failure of the read (no such table yet) only means the objects must be made.
  if (auto read = try_read_counter(conn); read && *read && (*read)->second == 3) {
    return std::optional<std::int64_t>((*read)->first);
  }
  if (auto ok = conn.exec(kMakeListingTracking); !ok) return fail(map_storage_error(ok.error()));
  return std::optional<std::int64_t>{};
}

// Works in three steps: check that the objects are complete, read the ids, then empty the list.
// Emptying comes last, so a failed read leaves the ids in place for the next call.
Result<std::optional<std::vector<std::string>>> take_changed_ids(Connection& conn, TrackedTable table) {
  const TrackedStatements& tracked = statements_for(table);
  const ChangeStatements& s = tracked.statements;
  std::int64_t objects = 0;
  {
    auto stmt = conn.prepare_cached(s.count_objects);
    if (!stmt) return fail(map_storage_error(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) return fail(map_storage_error(SqlError{0, "object count returned no row"}));
    auto count = (*stmt)->column_int64(0);
    if (!count) return fail(map_storage_error(count.error()));
    objects = *count;
  }
  // Rolling back the transaction that made the objects removes them again, so they are counted on
  // every call instead of being remembered as made.
  if (objects != tracked.objects) {
    if (auto ok = conn.exec(s.make_objects); !ok) return fail(map_storage_error(ok.error()));
    return std::optional<std::vector<std::string>>{};
  }
  std::vector<std::string> ids;
  {
    auto stmt = conn.prepare_cached(s.select_ids);
    if (!stmt) return fail(map_storage_error(stmt.error()));
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return fail(map_storage_error(row.error()));
      if (!*row) break;
      auto id = (*stmt)->column_text(0);
      if (!id) return fail(map_storage_error(id.error()));
      ids.push_back(std::move(*id));
    }
  }
  // With nothing recorded there is nothing to delete, which spares a write on the common unchanged
  // path.
  if (!ids.empty()) {
    auto stmt = conn.prepare_cached(s.clear_ids);
    if (!stmt) return fail(map_storage_error(stmt.error()));
    if (auto ok = (*stmt)->run(); !ok) return fail(map_storage_error(ok.error()));
  }
  return std::optional<std::vector<std::string>>(std::move(ids));
}

}  // namespace quarn
