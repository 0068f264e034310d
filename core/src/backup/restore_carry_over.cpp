/*
 * Copies chosen rows from the database being replaced into a restored database file, and deletes
 * from that file media rows whose files did not come along. The functions that take a `restored`
 * path go through on_restored, which owns the connection from open to close, and those that change
 * several rows as one unit nest in_transaction inside it. The replaced database is only read here,
 * mostly into vectors before the restored file is opened, so a failed read leaves that file
 * untouched. The functions share no memory: each starts from what the file holds when it is
 * called.
 */
#include "backup/restore_carry_over.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "backup/restore_db_check.h"
#include "logging.h"
#include "media.h"
#include "platform/fs.h"
#include "session.h"
#include "store.h"
#include "store_errors.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// NOMUTEX turns off SQLite's own locking of the connection. That holds here because each
// connection lives inside one on_restored call and is used on the calling thread alone.
constexpr int kRestoredOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr std::string_view kRulesVersionKey = "rules.version";
constexpr std::string_view kRulesAcceptedAtKey = "rules.accepted_at";

// The first prefix has no closing dot, so "office.password" itself and longer keys such as
// "office.password_x" match. The second needs its dot: "security.x" matches, "security" does not.
bool is_carried_key(std::string_view key) { return key.starts_with("office.password") || key.starts_with("security."); }

// Opens the restored file, runs `work` on it and closes it; the work's failure wins
// over the close's.
template <class T, class Work>
Result<T> on_restored(const fs::path& restored, Work work) {
  auto conn = Connection::open(restored, kRestoredOpenFlags);
  if (!conn) return fail(map_storage_error(conn.error()));
  // Statements that `work` prepares are its locals and are finalized when it returns, so nothing
  // holds the connection open when it is closed on the next line.
  Result<T> result = work(*conn);
  Status closed = close_connection(*conn);
  if (result && !closed) return fail(closed.error());
  return result;
}

// Runs `work` inside one transaction of `conn`: committed when it succeeds, rolled
// back otherwise.
template <class Work>
Status in_transaction(Connection& conn, Work work) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(map_storage_error(tx.error()));
  // Leaving without a commit destroys `tx`, which is what rolls back the writes `work` made before
  // it failed.
  if (auto st = work(); !st) return st;
  if (auto st = tx->commit(); !st) return fail(map_storage_error(st.error()));
  return {};
}

// Every row of `stmt` as `columns` texts.
Result<std::vector<std::vector<std::string>>> text_rows(Connection& conn, std::string_view sql, int columns) {
  // `columns` must not exceed what `sql` selects. Each returned row then has exactly that many
  // entries, which is why callers index row[0], row[1] and so on without a size check. A failed
  // step or column read discards the rows gathered so far.
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return rows;
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) {
      auto text = stmt->column_text(c);
      if (!text) return fail(map_storage_error(text.error()));
      row.push_back(std::move(*text));
    }
  }
}

// One receipt_prints row. It has its own reader instead of text_rows because `count` is kept as an
// integer, to be bound as one and compared by value in the merge.
struct PrintRow {
  std::string deal_id;
  std::string receipt_id;
  std::string first_at;
  std::string last_at;
  std::int64_t count = 0;
};

Result<std::vector<PrintRow>> read_print_rows(Connection& replaced) {
  auto has_table = table_exists(replaced, "receipt_prints");
  if (!has_table) return fail(has_table.error());
  std::vector<PrintRow> rows;
  // A replaced database without the table counts as one with no prints, not as a failure; audit
  // rows may still be carried.
  if (!*has_table) return rows;
  auto stmt = replaced.prepare("SELECT deal_id, receipt_id, first_at, last_at, count FROM receipt_prints");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return rows;
    PrintRow row;
    for (auto [column, field] : {std::pair{0, &row.deal_id}, std::pair{1, &row.receipt_id},
                                 std::pair{2, &row.first_at}, std::pair{3, &row.last_at}}) {
      auto text = stmt->column_text(column);
      if (!text) return fail(map_storage_error(text.error()));
      *field = std::move(*text);
    }
    auto count = stmt->column_int64(4);
    if (!count) return fail(map_storage_error(count.error()));
    row.count = *count;
    rows.push_back(std::move(row));
  }
}

// True when the restored database knows at least one of `deal_ids`, tried in order.
Result<bool> shares_a_deal(Connection& restored, const std::vector<std::vector<std::string>>& deal_ids) {
  // One prepared lookup serves all ids and stops at the first hit. An empty `deal_ids` answers
  // false.
  auto stmt = restored.prepare("SELECT 1 FROM deals WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  for (const auto& id : deal_ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes before each bind; on the first pass it does nothing.
    stmt->reset();
    if (auto st = stmt->bind_text(1, id[0]); !st) return fail(map_storage_error(st.error()));
    auto row = stmt->step();
    if (!row) return fail(map_storage_error(row.error()));
    if (*row) return true;
  }
  return false;
}

// The WHERE EXISTS skips prints of deals the restored database lacks. On a conflict the bare
// column names mean the row already there and `excluded` the carried one. Counts take the larger
// value, not the sum, since both rows may count the same prints: 2 there and 5 carried gives 5,
// not 7. The times are bound as text, so min and max compare them as text.
constexpr std::string_view kMergePrintSql =
    "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) "
    "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM deals WHERE id = ?1) "
    "ON CONFLICT (deal_id, receipt_id) DO UPDATE SET first_at = min(first_at, excluded.first_at), "
    "last_at = max(last_at, excluded.last_at), count = max(count, excluded.count)";
// The audit id is not carried; the row gets a new one in the restored table. Since the NOT EXISTS
// also sees rows added earlier in the same transaction, two identical carried rows end up as one.
constexpr std::string_view kAddAuditSql =
    "INSERT INTO audit (at, action, entity, entity_id, detail) "
    "SELECT ?1, ?2, ?3, ?4, ?5 WHERE ?3 = 'deal' AND EXISTS (SELECT 1 FROM deals WHERE id = ?4) "
    "AND NOT EXISTS (SELECT 1 FROM audit WHERE entity = ?3 AND entity_id = ?4 AND action = ?2 AND at = ?1 "
    "AND detail = ?5)";

// Must run inside a transaction, as it stops at the first failure and leaves undoing the earlier
// rows to the caller. Each entry of `audits` must hold five texts in the order of the statement's
// parameters.
Status merge_prints(Connection& restored, const std::vector<PrintRow>& prints,
                    const std::vector<std::vector<std::string>>& audits) {
  auto merge = restored.prepare(kMergePrintSql);
  if (!merge) return fail(map_storage_error(merge.error()));
  for (const PrintRow& p : prints) {
    merge->reset();
    // The and_then chain stops at the first bind that fails, so the statement never runs with a
    // parameter left over from the previous row.
    auto bound = merge->bind_text(1, p.deal_id)
                     .and_then([&] { return merge->bind_text(2, p.receipt_id); })
                     .and_then([&] { return merge->bind_text(3, p.first_at); })
                     .and_then([&] { return merge->bind_text(4, p.last_at); })
                     .and_then([&] { return merge->bind_int64(5, p.count); })
                     .and_then([&] { return merge->run(); });
    if (!bound) return fail(map_storage_error(bound.error()));
  }
  auto add = restored.prepare(kAddAuditSql);
  if (!add) return fail(map_storage_error(add.error()));
  for (const auto& a : audits) {
    add->reset();
    auto bound = add->bind_texts({a[0], a[1], a[2], a[3], a[4]}).and_then([&] { return add->run(); });
    if (!bound) return fail(map_storage_error(bound.error()));
  }
  return {};
}

}  // namespace

Status carry_over_auto_backup_keys(const fs::path& restored, const std::vector<MetaPair>& live) {
  return on_restored<void>(restored, [&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      for (const auto& [key, value] : live) {
        // An absent live value has to delete: skipping it would let a value that came with the
        // restored file pass for this installation's own.
        auto st = value ? meta_set(conn, key, *value) : meta_delete(conn, key);
        if (!st) return st;
      }
      return {};
    });
  });
}

Status carry_over_side_meta(Connection& replaced, const fs::path& restored) {
  auto rows = text_rows(replaced, "SELECT key, value FROM meta", 2);
  if (!rows) return fail(rows.error());
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& row : *rows) {
    if (is_carried_key(row[0])) kept.emplace_back(std::move(row[0]), std::move(row[1]));
  }
  return on_restored<void>(restored, [&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      // The key list is read to its end before the first delete, so no SELECT is walking `meta`
      // while its rows are removed.
      auto keys = text_rows(conn, "SELECT key FROM meta", 1);
      if (!keys) return fail(keys.error());
      // Deleting first is what removes keys that only the restored side has. If it holds
      // "security.a" and "security.b" and the replaced one only "security.a", setting alone would
      // leave "security.b" in force.
      for (const auto& key : *keys) {
        if (!is_carried_key(key[0])) continue;
        if (auto st = meta_delete(conn, key[0]); !st) return st;
      }
      for (const auto& [key, value] : kept) {
        if (auto st = meta_set(conn, key, value); !st) return st;
      }
      return {};
    });
  });
}

Result<bool> carry_over_receipt_prints(Connection& replaced, const fs::path& restored) {
  auto prints = read_print_rows(replaced);
  if (!prints) return fail(prints.error());
  auto audits = text_rows(
      replaced, "SELECT at, action, entity, entity_id, detail FROM audit WHERE action = 'receipt.print' ORDER BY id", 5);
  if (!audits) return fail(audits.error());
  if (prints->empty() && audits->empty()) return false;
  auto deal_ids = text_rows(replaced, "SELECT id FROM deals", 1);
  if (!deal_ids) return fail(deal_ids.error());

  auto carried = on_restored<bool>(restored, [&](Connection& conn) -> Result<bool> {
    // Asked before any write, so a backup with no common deal is not even migrated.
    auto shared = shares_a_deal(conn, *deal_ids);
    if (!shared) return fail(shared.error());
    if (!*shared) {
      write_log(LogLevel::kInfo,
                "restore: the backup shares no deal with this office's data; receipt prints left as they are");
      return false;
    }
    auto has_table = table_exists(conn, "receipt_prints");
    if (!has_table) return fail(has_table.error());
    // The migration runs before the merge's transaction begins, so a merge that fails and rolls
    // back does not undo it.
    if (!*has_table) {
      if (auto st = migrate_schema(conn, kSchemaVersion); !st) return fail(st.error());
    }
    if (auto st = in_transaction(conn, [&] { return merge_prints(conn, *prints, *audits); }); !st)
      return fail(st.error());
    return true;
  });
  if (carried && *carried) {
    write_log(LogLevel::kInfo,
              fmt::format("restore: {}: receipt print records carried over from the replaced data", prints->size()));
  }
  return carried;
}

Status carry_over_rules(Connection& replaced, const fs::path& restored) {
  auto live = read_rules_version(replaced);
  if (!live) return fail(live.error());
  return on_restored<void>(restored, [&](Connection& conn) -> Status {
    auto kept = read_rules_version(conn);
    if (!kept) return fail(kept.error());
    // With 3 live and 2 restored the acceptance is carried; with 2 live and 2 or 3 restored
    // nothing is written, so a restore never lowers the version the file came with.
    if (*live <= *kept) return {};
    auto accepted_at = meta_get(replaced, kRulesAcceptedAtKey);
    if (!accepted_at) return fail(accepted_at.error());
    // The time goes first because the two writes share no transaction. If the version write then
    // fails, the file still reads as a version no higher than the live one.
    if (*accepted_at) {
      if (auto st = meta_set(conn, kRulesAcceptedAtKey, **accepted_at); !st) return st;
    }
    // Writes the number as read, in plain digits: "+3" becomes "3", and a 1 inferred from the
    // acceptance time alone becomes an explicit "1".
    return meta_set(conn, kRulesVersionKey, std::to_string(*live));
  });
}

Result<std::uint64_t> read_rules_version(Connection& conn) {
  auto version = meta_get(conn, kRulesVersionKey);
  if (!version) return fail(version.error());
  // A missing or unparsable version falls through to the acceptance time: "+7" gives 7, while
  // "abc" gives 1 or 0 depending on whether that time is present.
  if (auto number = parse_stored_count(*version)) return *number;
  auto accepted_at = meta_get(conn, kRulesAcceptedAtKey);
  if (!accepted_at) return fail(accepted_at.error());
  return *accepted_at ? 1 : 0;
}

Status drop_uploads_without_files(const fs::path& restored, const fs::path& restored_media) {
  return on_restored<void>(restored, [&](Connection& conn) -> Status {
    auto uploads = text_rows(conn, "SELECT id FROM media WHERE status <> 'attached' ORDER BY id", 1);
    if (!uploads) return fail(uploads.error());
    std::vector<std::string> dropped;
    for (const auto& row : *uploads) {
      // is_media_id is tested first, so only an id of the expected form is joined to the folder;
      // joining an absolute path would replace the folder altogether.
      const std::string& id = row[0];
      // An id that names no file of the folder (or that no file could be named by) has none.
      if (is_media_id(id) && platform::path_exists(restored_media / id)) continue;
      dropped.push_back(id);
    }
    if (dropped.empty()) return {};
    Status st = in_transaction(conn, [&]() -> Status {
      auto stmt = conn.prepare("DELETE FROM media WHERE id = ?1");
      if (!stmt) return fail(map_storage_error(stmt.error()));
      for (const std::string& id : dropped) {
        SqlStatus ran = stmt->bind_text(1, id);
        if (ran) ran = stmt->run();
        if (!ran) return fail(map_storage_error(ran.error()));
        // Makes the statement ready for the next id's bind.
        stmt->reset();
      }
      return {};
    });
    // The log lines wait until the commit has succeeded, so none names a row that a rollback
    // brought back.
    if (!st) return st;
    for (const std::string& id : dropped)
      write_log(LogLevel::kInfo, fmt::format("restore: upload {} dropped; its file is not in the backup", id));
    return {};
  });
}

}  // namespace quarn
