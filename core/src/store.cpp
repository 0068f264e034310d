#include "store.h"

#include <vector>

#include <fmt/format.h>
#include "json.h"
#include "logging.h"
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
  return e.message == kDatabaseDamagedMessage || e.message == kDiskFullMessage || e.message == kStorageBusyMessage;
}

CoreError migration_failed() { return core_error(code::kStorageError, kMigrationFailedMessage); }

// Steps v+1..target inside the open transaction; answers the run's error, if any.
Status run_steps(Connection& conn, std::int64_t v, std::int64_t target) {
  for (std::int64_t i = v; i < target; ++i) {
    write_log(LogLevel::kInfo, fmt::format("schema migration {} -> {} started", i, i + 1));
    if (auto ok = conn.exec(kMigrationSteps[static_cast<std::size_t>(i)]); !ok) {
      write_log(LogLevel::kError,
                fmt::format("schema migration {} failed ({}); every step rolled back", i + 1, ok.error().message));
      CoreError mapped = map_storage_error(ok.error());
      return fail(keeps_own_message(mapped) ? std::move(mapped) : migration_failed());
    }
    auto check = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!check) return fail(map_storage_error(check.error()));
    auto row = check->step();
    if (!row) return fail(map_storage_error(row.error()));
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
  std::optional<std::string> section;
  std::optional<std::string> plot;
};

Decoded<PlotFields> read_plot_fields(std::string_view text) {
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
        QUARN_DECODE_TRY(next_text(in));
      }
      return {};
    }));
    if (auto missing = first_missing(shape, {0, 1, 4})) return missing_key_error(kKeys[*missing]);
    return out;
  });
}

Status refresh_plot_keys_in(Connection& conn) {
  struct Row {
    std::string id, specifications, plot_key;
  };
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
    if (!key || *key == r.plot_key) continue;
    auto held = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM properties WHERE plot_key = ?1 AND id <> ?2)");
    if (!held) return fail(map_storage_error(held.error()));
    Statement& h = **held;
    if (auto ok = h.bind_texts({*key, r.id}); !ok) return fail(map_storage_error(ok.error()));
    auto row = h.step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) return fail(map_storage_error(SqlError{0, "EXISTS returned no row"}));
    auto taken = h.column_int64(0);
    if (!taken) return fail(map_storage_error(taken.error()));
    if (*taken != 0) continue;
    auto update = conn.prepare_cached("UPDATE properties SET plot_key = ?1 WHERE id = ?2");
    if (!update) return fail(map_storage_error(update.error()));
    if (auto ok = (*update)->bind_texts({*key, r.id}).and_then([&] { return (*update)->run(); }); !ok)
      return fail(map_storage_error(ok.error()));
  }
  return {};
}

// Runs one repair in a transaction of its own; any failure rolls it back and is
// logged at WARN as `what` with the error's code.
template <class F>
void run_repair(Connection& conn, std::string_view what, F&& body) {
  Status result;
  if (auto tx = Transaction::begin(conn); !tx) {
    result = fail(map_storage_error(tx.error()));
  } else if (result = body(); result) {
    if (auto ok = tx->commit(); !ok) result = fail(map_storage_error(ok.error()));
  }
  if (!result) write_log(LogLevel::kWarn, fmt::format("{}: {}", what, result.error().code));
}

}  // namespace

void refresh_plot_keys(Connection& conn) {
  run_repair(conn, "plot keys not refreshed", [&] { return refresh_plot_keys_in(conn); });
}

Result<std::int64_t> read_user_version(Connection& conn) {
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
  if (target < 0 || target > kSchemaVersion) {
    write_log(LogLevel::kError, fmt::format("schema migration {} failed (no such target version); "
                                            "every step rolled back",
                                            target));
    return fail(migration_failed());
  }
  if (*v > target) return fail(code::kVersionUnsupported, kVersionUnsupportedMessage);
  if (*v == target) return {};

  if (auto ok = conn.exec("PRAGMA foreign_keys = OFF"); !ok) return fail(map_storage_error(ok.error()));

  Status result;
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
  refresh_plot_keys(*conn);
  return std::move(*conn);
}

}  // namespace quarn
