/*
 * Carries a database from its stored schema version to the wanted one and then repairs older rows
 * in place. open_store sets the order: connection settings, migration, plot keys, entry stamps;
 * the repairs come last because they query tables the steps create. A migration is one transaction
 * over all its steps and its failure ends the open, while each repair has its own transaction
 * through run_repair and its failure ends in the log. Both repairs first read their rows into
 * memory, end that scan and then update row by row. For deals, audit rows pass through
 * fill_stamps, where a StampClock keeps one deal's moments strictly increasing.
 */
#include "store.h"

#include <vector>

#include <fmt/format.h>
#include "dates.h"
#include "deal_records.h"
#include "json.h"
#include "logging.h"
#include "money.h"
#include "property.h"
#include "property_records.h"
#include "store_errors.h"

namespace quarn {

// Each text begins with a line feed, indents statements by four blanks and column
// lines by eight, and ends with a line feed and four blanks. Keep every byte.
const std::array<std::string_view, 4> kMigrationSteps = {
    // Step 1: the base tables.
    R"sql(
    CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE properties (
        id TEXT PRIMARY KEY,
        version INTEGER NOT NULL,
        specifications TEXT NOT NULL,
        offer TEXT NOT NULL,
        state TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        owner_name TEXT NOT NULL DEFAULT '',
        owner_phone TEXT NOT NULL DEFAULT '',
        floor_price TEXT,
        commission_rate TEXT,
        archive_reason TEXT NOT NULL DEFAULT '',
        plot_key TEXT UNIQUE,
        sort_key INTEGER NOT NULL
    );
    CREATE INDEX properties_sort ON properties(sort_key DESC);
    CREATE TABLE media (
        id TEXT PRIMARY KEY,
        property_id TEXT REFERENCES properties(id) ON DELETE SET NULL,
        role TEXT NOT NULL CHECK (role IN ('public', 'document')),
        kind TEXT NOT NULL CHECK (kind IN ('image', 'video')),
        name TEXT NOT NULL,
        mime TEXT NOT NULL,
        bytes INTEGER NOT NULL,
        sha256 TEXT NOT NULL,
        position INTEGER NOT NULL DEFAULT 0,
        status TEXT NOT NULL CHECK (status IN ('staging', 'staged', 'attached')),
        created_at TEXT NOT NULL
    );
    CREATE INDEX media_property ON media(property_id, role, position);
    CREATE TABLE clients (
        id TEXT PRIMARY KEY,
        data TEXT NOT NULL,
        sort_key INTEGER NOT NULL
    );
    CREATE TABLE deals (
        id TEXT PRIMARY KEY,
        property_id TEXT NOT NULL,
        data TEXT NOT NULL,
        sort_key INTEGER NOT NULL
    );
    CREATE INDEX deals_property ON deals(property_id);
    CREATE TABLE operations (
        id TEXT PRIMARY KEY,
        command TEXT NOT NULL,
        request_hash TEXT NOT NULL,
        result TEXT NOT NULL,
        at TEXT NOT NULL
    );
    CREATE TABLE audit (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        at TEXT NOT NULL,
        action TEXT NOT NULL,
        entity TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        detail TEXT NOT NULL
    );
    )sql",
    // Step 2: audit lookups by record, receipt print counts.
    R"sql(
    CREATE INDEX audit_entity ON audit(entity, entity_id);
    CREATE TABLE receipt_prints (
        deal_id TEXT NOT NULL,
        receipt_id TEXT NOT NULL,
        first_at TEXT NOT NULL,
        last_at TEXT NOT NULL,
        count INTEGER NOT NULL CHECK (count > 0),
        PRIMARY KEY (deal_id, receipt_id)
    );
    )sql",
    // Step 3: follow-up reminders of client requests.
    R"sql(
    CREATE TABLE client_reminders (
        client_id TEXT PRIMARY KEY REFERENCES clients(id) ON DELETE CASCADE,
        due_on TEXT NOT NULL CHECK (length(due_on) = 10),
        note TEXT NOT NULL DEFAULT '',
        set_at TEXT NOT NULL
    );
    CREATE INDEX client_reminders_due ON client_reminders(due_on);
    )sql",
    // Step 4: deal lists newest first.
    R"sql(
    CREATE INDEX deals_sort ON deals(sort_key DESC);
    )sql",
};

namespace {

// The errors a failing step passes on unchanged: the user can act on them.
bool keeps_own_message(const CoreError& e) {
  // The match is by text, so it holds only while map_storage_error answers these very constants.
  return e.message == kDatabaseDamagedMessage || e.message == kDiskFullMessage || e.message == kStorageBusyMessage;
}

// The error carries no cause, so callers log the cause before they answer it.
CoreError migration_failed() { return core_error(code::kStorageError, kMigrationFailedMessage); }

// Steps v+1..target inside the open transaction; answers the run's error, if any.
Status run_steps(Connection& conn, std::int64_t v, std::int64_t target) {
  // The stored version doubles as the index of the next step: from 2 to 4 this runs
  // kMigrationSteps[2] and [3], setting the version to 3 and then 4. The caller has already
  // checked both bounds, so the index stays inside the array.
  for (std::int64_t i = v; i < target; ++i) {
    write_log(LogLevel::kInfo, fmt::format("schema migration {} -> {} started", i, i + 1));
    if (auto ok = conn.exec(kMigrationSteps[static_cast<std::size_t>(i)]); !ok) {
      write_log(LogLevel::kError,
                fmt::format("schema migration {} failed ({}); every step rolled back", i + 1, ok.error().message));
      // The mapping comes first because the choice depends on the mapped text: a busy, full or
      // damaged database keeps its own message, anything else becomes the general migration error.
      CoreError mapped = map_storage_error(ok.error());
      return fail(keeps_own_message(mapped) ? std::move(mapped) : migration_failed());
    }
    // Enforcement is off during the run, so a step could leave rows pointing at nothing. The check
    // lists one row per violation, and counting them after each step lets the log name the step
    // that caused them.
    auto check = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!check) return fail(map_storage_error(check.error()));
    auto row = check->step();
    if (!row) return fail(map_storage_error(row.error()));
    // COUNT(*) yields a row even when it counts nothing, so a missing row is an error and not a
    // clean result.
    if (!*row) return fail(map_storage_error(SqlError{0, "foreign key check returned no row"}));
    auto broken = check->column_int64(0);
    if (!broken) return fail(map_storage_error(broken.error()));
    if (*broken > 0) {
      write_log(LogLevel::kError, fmt::format("schema migration {} left {} broken foreign keys; every step rolled back",
                                              i + 1, *broken));
      return fail(migration_failed());
    }
    if (auto ok = conn.exec(fmt::format("PRAGMA user_version = {}", i + 1)); !ok)
      return fail(map_storage_error(ok.error()));
  }
  return {};
}

// The section and plot numbers of a specifications text, read as the plot fields:
// one JSON object whose propertyType, district and areaSqm must be present, a key
// given twice making the text unreadable.
struct PlotFields {
  // Both stay empty when their key is absent. make_plot_key takes them as they are and may answer
  // no key, in which case the stored one stays.
  std::optional<std::string> section;
  std::optional<std::string> plot;
};

Decoded<PlotFields> read_plot_fields(std::string_view text) {
  // The position in this list is the field number used below: 2 and 3 are kept, and 0, 1 and 4 are
  // the required ones given to first_missing. Reordering the list means changing those numbers
  // too.
  static constexpr std::string_view kKeys[] = {"propertyType", "district", "sectionNumber", "plotNumber", "areaSqm"};
  return read_whole_text(text, [](JsonReader& in) -> Decoded<PlotFields> {
    QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
    if (kind != JsonKind::kObject) return in.refuse_value("an object");
    PlotFields out;
    QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kKeys, "an object", [&](std::size_t field) -> Decoded<void> {
      if (field == 0) {
        QUARN_DECODE_TRY(next_property_type(in));
      } else if (field == 2 || field == 3) {
        QUARN_DECODE_ASSIGN(std::optional<std::string> number, next_nullable_text(in));
        (field == 2 ? out.section : out.plot) = std::move(number);
      } else {
        // The value is read and dropped, but one that cannot be read still fails the whole text,
        // and the property then keeps its present key.
        QUARN_DECODE_TRY(next_text(in));
      }
      return {};
    }));
    if (auto missing = first_missing(shape, {0, 1, 4})) return missing_key_error(kKeys[*missing]);
    return out;
  });
}

// Answers an error only for storage failures, which undo the whole repair. A row that cannot be
// rekeyed is skipped and tried again at the next open.
Status refresh_plot_keys_in(Connection& conn) {
  struct Row {
    std::string id, specifications, plot_key;
  };
  // The rows are copied out so that the scan has ended before the updates begin; an update during
  // the scan would change the very column it filters on.
  std::vector<Row> rows;
  {
    auto stmt = conn.prepare("SELECT id, specifications, plot_key FROM properties WHERE plot_key IS NOT NULL ORDER BY sort_key");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    for (;;) {
      auto more = stmt->step();
      if (!more) return fail(map_storage_error(more.error()));
      if (!*more) break;
      Row r;
      for (auto [col, slot] : {std::pair{0, &r.id}, std::pair{1, &r.specifications}, std::pair{2, &r.plot_key}}) {
        auto v = stmt->column_text(col);
        if (!v) return fail(map_storage_error(v.error()));
        *slot = std::move(*v);
      }
      rows.push_back(std::move(r));
    }
  }
  for (const Row& r : rows) {
    auto fields = read_plot_fields(r.specifications);
    if (!fields) continue;
    auto key = make_plot_key(fields->section, fields->plot);
    // No key from the current rule means the stored one stays, and an equal key needs no write.
    if (!key || *key == r.plot_key) continue;
    // plot_key is UNIQUE, so writing a key held elsewhere would fail the update and roll back the
    // keys already refreshed. The query sees the updates made earlier in this loop.
    auto held = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM properties WHERE plot_key = ?1 AND id <> ?2)");
    if (!held) return fail(map_storage_error(held.error()));
    Statement& h = **held;
    if (auto ok = h.bind_texts({*key, r.id}); !ok) return fail(map_storage_error(ok.error()));
    auto row = h.step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) return fail(map_storage_error(SqlError{0, "EXISTS returned no row"}));
    auto taken = h.column_int64(0);
    if (!taken) return fail(map_storage_error(taken.error()));
    // The holder may itself move to another key later in this loop. This property then keeps its
    // old key for now and gets the freed one at a later open.
    if (*taken != 0) continue;
    auto update = conn.prepare_cached("UPDATE properties SET plot_key = ?1 WHERE id = ?2");
    if (!update) return fail(map_storage_error(update.error()));
    if (auto ok = (*update)->bind_texts({*key, r.id}).and_then([&] { return (*update)->run(); }); !ok)
      return fail(map_storage_error(ok.error()));
  }
  return {};
}

// Runs one repair in a transaction of its own; any failure rolls it back and is
// logged at WARN as `what` with the error's code. `after_commit` runs only once the
// repair has committed.
template <class F, class G>
void run_repair(Connection& conn, std::string_view what, F&& body, G&& after_commit) {
  Status result;
  // The transaction lives until the end of this if statement. When the body or the commit fails,
  // it is therefore gone before the warning below is written.
  if (auto tx = Transaction::begin(conn); !tx) {
    result = fail(map_storage_error(tx.error()));
  } else if (result = body(); result) {
    if (auto ok = tx->commit(); !ok) result = fail(map_storage_error(ok.error()));
  }
  if (!result) {
    write_log(LogLevel::kWarn, fmt::format("{}: {}", what, result.error().code));
    return;
  }
  after_commit();
}

// ---- Entry stamps ----

// Whether a deal's data text, read only for its stamps, lacks one: true also when
// the text cannot be read so (a key given twice, another shape), so that the full
// deal reader decides.
bool needs_stamps(std::string_view data) {
  // Reads a list of entries and tells whether every one has a recordedAt that is not null.
  auto read_entries = [](JsonReader& in) -> Decoded<bool> {
    static constexpr std::string_view kEntryKeys[] = {"recordedAt"};
    // An empty list counts as fully stamped, since nothing in it lacks a moment.
    bool all = true;
    QUARN_DECODE_TRY(in.enter_array());
    for (;;) {
      QUARN_DECODE_ASSIGN(bool more, in.next_element());
      if (!more) break;
      QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
      if (kind != JsonKind::kObject) return in.refuse_value("an object");
      // Stays false when the entry has no recordedAt at all, so an absent key and a null one count
      // the same.
      bool stamped = false;
      QUARN_DECODE_ASSIGN(RecordShape shape, read_record(in, kEntryKeys, "an object", [&](std::size_t) -> Decoded<void> {
        QUARN_DECODE_ASSIGN(bool null, in.take_null());
        // A value that is not null must still be consumed, or the reader would stand in front of
        // it when it looks for the next key.
        if (!null) QUARN_DECODE_TRY(in.skip_value());
        stamped = !null;
        return {};
      }));
      (void)shape;
      all = all && stamped;
    }
    return all;
  };
  static constexpr std::string_view kKeys[] = {"receipts", "refunds", "returned", "returnedAt"};
  auto missing = read_whole_text(data, [&](JsonReader& in) -> Decoded<bool> {
    QUARN_DECODE_ASSIGN(JsonKind kind, in.peek());
    if (kind != JsonKind::kObject) return in.refuse_value("an object");
    // These defaults decide for absent keys: a deal without receipts or refunds lacks no stamp
    // there, and one without "returned" needs no returnedAt.
    bool receipts_stamped = true, refunds_stamped = true, returned = false, returned_at = false;
    QUARN_DECODE_TRY(read_record(in, kKeys, "an object", [&](std::size_t field) -> Decoded<void> {
      if (field == 0) {
        QUARN_DECODE_ASSIGN(receipts_stamped, read_entries(in));
      } else if (field == 1) {
        // Refunds may be null, which leaves the default: nothing is missing.
        QUARN_DECODE_ASSIGN(bool null, in.take_null());
        if (!null) {
          QUARN_DECODE_ASSIGN(refunds_stamped, read_entries(in));
        }
      } else if (field == 2) {
        QUARN_DECODE_ASSIGN(returned, in.read_bool());
      } else {
        QUARN_DECODE_ASSIGN(bool null, in.take_null());
        if (!null) QUARN_DECODE_TRY(in.skip_value());
        returned_at = !null;
      }
      return {};
    }));
    // Judged only after the whole object is read, because returned and returnedAt may come in
    // either order. A returnedAt is missed only on a returned deal.
    return !receipts_stamped || !refunds_stamped || (returned && !returned_at);
  });
  return !missing || *missing;
}

// One audit row of a deal, with the moment still as stored text; fill_stamps parses it through
// next_entry_stamp.
struct AuditRow {
  std::string action;
  std::string at;
  nlohmann::json detail;  // null when the stored text is not JSON
};

// Rows come in id order, which is the order they were inserted. fill_stamps relies on it, since it
// pairs stamps with entries by position.
Result<std::vector<AuditRow>> load_deal_audit(Connection& conn, std::string_view deal_id) {
  auto stmt = conn.prepare_cached("SELECT action, at, detail FROM audit WHERE entity = 'deal' AND entity_id = ?1 ORDER BY id");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  Statement& s = **stmt;
  if (auto ok = s.bind_texts({deal_id}); !ok) return fail(map_storage_error(ok.error()));
  std::vector<AuditRow> rows;
  for (;;) {
    auto more = s.step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) break;
    AuditRow row;
    auto action = s.column_text(0);
    if (!action) return fail(map_storage_error(action.error()));
    auto at = s.column_text(1);
    if (!at) return fail(map_storage_error(at.error()));
    auto detail = s.column_text(2);
    if (!detail) return fail(map_storage_error(detail.error()));
    row.action = std::move(*action);
    row.at = std::move(*at);
    auto tree = read_whole_text(*detail, [](JsonReader& in) { return in.read_tree(); });
    // Detail that is not JSON does not fail the load. It becomes null, which collected_something
    // reads as nothing collected.
    row.detail = tree ? std::move(*tree) : nlohmann::json();
    rows.push_back(std::move(row));
  }
  return rows;
}

// True when a commission update's detail names a collected amount above zero.
bool collected_something(const nlohmann::json& detail) {
  // Any other shape, a missing or non-text "collected" and an amount that does not parse all
  // answer false, so such a row adds no receipt stamp.
  if (!detail.is_object()) return false;
  auto it = detail.find("collected");
  if (it == detail.end() || !it->is_string()) return false;
  auto amount = parse_money(it->get_ref<const std::string&>(), 3);
  return amount && *amount > 0;
}

// Fills the missing stamps of `deal` from its audit rows; false when the rows do
// not account for every missing stamp (the deal is then left as it was).
bool fill_stamps(Deal& deal, const std::vector<AuditRow>& rows) {
  // Starts empty for each deal, so the first row's moment is taken as it is and only later ones
  // can be pushed forward.
  StampClock clock;
  std::vector<std::string> receipts, refunds;
  std::optional<std::string> relisted;
  for (const AuditRow& row : rows) {
    const std::string& a = row.action;
    // Stays null for rows that make no entry but still move the clock, such as a receipt
    // correction or a commission update that collected nothing.
    std::vector<std::string>* into = nullptr;
    bool late = false;
    if (a == "deal.close") {
      // A close with the commission still pending gives no receipt stamp and does not move the
      // clock.
      if (deal.commission_pending) continue;
      // The close counts as a receipt for now. For two stored receipts, the rows close, create,
      // create give three stamps and the first is dropped below; the rows close, create give two
      // and the close keeps its place.
      into = &receipts;
    } else if (a == "receipt.create") {
      into = &receipts;
    } else if (a == "commission.update") {
      if (collected_something(row.detail)) {
        into = &receipts;
        late = true;
      }
    } else if (a == "refund.create") {
      into = &refunds;
    } else if (a != "receipt.correct" && a != "deal.relist") {
      continue;  // no entry of its own: the clock stays
    }
    auto stamp = next_entry_stamp(clock, row.at, late);
    // One moment that does not parse gives up the whole deal, because every later stamp depends on
    // the clock.
    if (!stamp) return false;
    if (into) into->push_back(std::move(*stamp));
    else if (a == "deal.relist") relisted = std::move(*stamp);
  }
  // A close without a pending commission took the first receipt's place.
  if (!deal.commission_pending && receipts.size() == deal.receipts.size() + 1) receipts.erase(receipts.begin());

  auto lacks = [](const auto& entries) {
    for (const auto& e : entries)
      if (!e.recorded_at) return true;
    return false;
  };
  // Each kind is checked only if it lacks something: a mismatch among the refunds does not matter
  // when every refund already has its moment.
  const bool receipt_missing = lacks(deal.receipts);
  const bool refund_missing = deal.refunds && lacks(*deal.refunds);
  const bool return_missing = deal.returned && !deal.returned_at;
  // The pairing is by index, so unequal counts would give entries the wrong moments. All three
  // checks come before the first write, which is what leaves the deal unchanged on false.
  if (receipt_missing && receipts.size() != deal.receipts.size()) return false;
  if (refund_missing && refunds.size() != deal.refunds->size()) return false;
  if (return_missing && !relisted) return false;

  // Only the gaps are filled; an entry that already has a moment keeps it, and its stamp from the
  // audit rows goes unused.
  if (receipt_missing)
    for (std::size_t i = 0; i < deal.receipts.size(); ++i)
      if (!deal.receipts[i].recorded_at) deal.receipts[i].recorded_at = receipts[i];
  if (refund_missing)
    for (std::size_t i = 0; i < deal.refunds->size(); ++i)
      if (!(*deal.refunds)[i].recorded_at) (*deal.refunds)[i].recorded_at = refunds[i];
  if (return_missing) deal.returned_at = relisted;
  return true;
}

// The tally of one repair run. A deal whose audit rows do not match its entries appears in neither
// number.
struct StampCounts {
  int rewritten = 0;
  int unreadable = 0;
};

Status stamp_early_entries_in(Connection& conn, StampCounts& counts) {
  // Id and data text of the deals worth a full parse, copied out so that the scan has ended before
  // any deal is updated.
  std::vector<std::pair<std::string, std::string>> chosen;
  {
    auto scan = conn.prepare("SELECT id, data FROM deals");
    if (!scan) return fail(map_storage_error(scan.error()));
    for (;;) {
      auto more = scan->step();
      if (!more) return fail(map_storage_error(more.error()));
      if (!*more) break;
      auto id = scan->column_text(0);
      if (!id) return fail(map_storage_error(id.error()));
      auto data = scan->column_text(1);
      if (!data) return fail(map_storage_error(data.error()));
      if (needs_stamps(*data)) chosen.emplace_back(std::move(*id), std::move(*data));
    }
  }
  for (const auto& [id, data] : chosen) {
    auto deal = parse_deal(data);
    if (!deal) {
      ++counts.unreadable;
      continue;
    }
    // Asked again on the parsed deal, because needs_stamps also answers true for text it could not
    // read. Without this, a complete deal could be rewritten for nothing.
    bool missing = deal->returned && !deal->returned_at;
    for (const auto& r : deal->receipts) missing = missing || !r.recorded_at;
    if (deal->refunds)
      for (const auto& r : *deal->refunds) missing = missing || !r.recorded_at;
    if (!missing) continue;

    auto rows = load_deal_audit(conn, id);
    // A failed audit read is a storage failure and ends the repair, unlike a deal that cannot be
    // parsed or matched, which is only passed over.
    if (!rows) return fail(std::move(rows.error()));
    if (!fill_stamps(*deal, *rows)) continue;

    std::string text;
    write_deal_json(text, *deal);
    auto update = conn.prepare_cached("UPDATE deals SET data = ?1 WHERE id = ?2");
    if (!update) return fail(map_storage_error(update.error()));
    if (auto ok = (*update)->bind_texts({text, id}).and_then([&] { return (*update)->run(); }); !ok)
      return fail(map_storage_error(ok.error()));
    ++counts.rewritten;
  }
  return {};
}

}  // namespace

void refresh_plot_keys(Connection& conn) {
  run_repair(
      conn, "plot keys not refreshed", [&] { return refresh_plot_keys_in(conn); }, [] {});
}

void stamp_early_entries(Connection& conn) {
  // Filled by the body but logged only after the commit, so the log never reports rewrites that
  // were rolled back.
  StampCounts counts;
  run_repair(
      conn, "early entries not stamped", [&] { return stamp_early_entries_in(conn, counts); },
      [&] {
        if (counts.rewritten > 0)
          write_log(LogLevel::kInfo, fmt::format("entry stamps added to {} deal(s) from earlier builds", counts.rewritten));
        if (counts.unreadable > 0)
          write_log(LogLevel::kWarn, fmt::format("entry stamps: {} deal(s) could not be read", counts.unreadable));
      });
}

std::optional<std::string> next_entry_stamp(StampClock& clock, std::string_view at, bool late) {
  auto instant = parse_rfc3339(at);
  if (!instant) return std::nullopt;
  // Example: rows at 10:00:00.000, the same moment with late, and the same moment again move the
  // clock to .000, .001 and .002. The second gets its extra millisecond here, the third from the
  // clock check below.
  if (late) *instant += std::chrono::milliseconds{1};
  if (clock && *clock >= *instant) *instant = *clock + std::chrono::milliseconds{1};
  clock = *instant;
  return rfc3339_seconds(std::chrono::system_clock::time_point(*instant));
}

Result<std::int64_t> read_user_version(Connection& conn) {
  // SQLite reports 0 for a database that never had a version set, so a newly created file goes
  // through every step.
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return fail(map_storage_error(SqlError{0, "PRAGMA user_version returned no row"}));
  auto v = stmt->column_int64(0);
  if (!v) return fail(map_storage_error(v.error()));
  return *v;
}

Status apply_connection_pragmas(Connection& conn) {
  // SQLite stores WAL mode in the file, but the other settings belong to the connection and are
  // lost when it closes.
  if (auto ok = conn.exec(kConnectionPragmas); !ok) return fail(map_storage_error(ok.error()));
  return {};
}

Status migrate_schema(Connection& conn, std::int64_t target) {
  auto v = read_user_version(conn);
  if (!v) return fail(std::move(v.error()));
  if (*v < 0) {
    // A negative version was written by nothing we know: touch nothing.
    write_log(LogLevel::kError, fmt::format("schema migration {} failed (negative schema version {}); "
                                            "every step rolled back",
                                            *v, *v));
    return fail(migration_failed());
  }
  // The target also bounds the index into kMigrationSteps, so one above kSchemaVersion would read
  // past the array.
  if (target < 0 || target > kSchemaVersion) {
    write_log(LogLevel::kError, fmt::format("schema migration {} failed (no such target version); "
                                            "every step rolled back",
                                            target));
    return fail(migration_failed());
  }
  // A newer or already current database is answered here, before foreign keys are switched or a
  // transaction begins.
  if (*v > target) return fail(code::kVersionUnsupported, kVersionUnsupportedMessage);
  if (*v == target) return {};

  // SQLite ignores this setting inside a transaction, so it has to come before begin. run_steps
  // makes up for the missing enforcement with its own check after each step.
  if (auto ok = conn.exec("PRAGMA foreign_keys = OFF"); !ok) return fail(map_storage_error(ok.error()));

  Status result;
  // The transaction ends with this if statement, committed or rolled back. Were it still open
  // below, SQLite would ignore the switch back to ON and the connection would go on without
  // enforcement.
  if (auto tx = Transaction::begin(conn); !tx) {
    result = fail(map_storage_error(tx.error()));
  } else {
    result = run_steps(conn, *v, target);
    if (result) {
      if (auto ok = tx->commit(); !ok) {
        result = fail(map_storage_error(ok.error()));
      } else {
        write_log(LogLevel::kInfo, fmt::format("schema migration {} -> {} done", *v, target));
      }
    }
    // On any failure the guard rolls back every step of this run.
  }
  if (auto ok = conn.exec("PRAGMA foreign_keys = ON"); !ok) return fail(map_storage_error(ok.error()));
  return result;
}

Result<Connection> open_store(const std::filesystem::path& path) {
  auto conn = Connection::open(path, store_open_flags());
  if (!conn) return fail(map_storage_error(conn.error()));
  if (auto ok = apply_connection_pragmas(*conn); !ok) return fail(std::move(ok.error()));
  if (auto ok = migrate_schema(*conn, kSchemaVersion); !ok) return fail(std::move(ok.error()));
  // The repairs answer nothing, so from here on the open succeeds even if one of them is rolled
  // back.
  refresh_plot_keys(*conn);
  stamp_early_entries(*conn);
  return std::move(*conn);
}

}  // namespace quarn
