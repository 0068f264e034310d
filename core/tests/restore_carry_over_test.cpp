// Carrying the installation's own state from the database being replaced into the
// restored one: security keys, automatic-backup keys, receipt prints and the rules
// acceptance, over two small databases.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_carry_over.h"
#include "logging.h"
#include "meta.h"
#include "restore_fixture.h"
#include "store_test_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Meta = std::map<std::string, std::string>;

// Holds a live database that stays open for the whole test and a restored one that is opened only
// when needed. The carry-over functions take the restored one as a path and open it themselves, so
// tests close their own connection to it first.
class RestoreCarryOver : public ::testing::Test {
 protected:
  void SetUp() override { reset(4, 4); }

  // Fresh live and restored databases of these versions.
  void reset(std::int64_t live_version, std::int64_t restored_version) {
    // The old connection is dropped before the file at its path is made anew, and a new one is
    // opened only once the file is ready. Otherwise live_ could go on using a database that has
    // been replaced.
    live_ = Connection();
    testing::make_database(live_path_, live_version);
    testing::make_database(restored_, restored_version);
    live_ = testing::raw_connection(live_path_);
  }

  // Opens a new connection on each call, so a test reads what the file holds and not the state of
  // an earlier connection.
  Connection restored() { return testing::raw_connection(restored_); }

  // A failed ASSERT leaves this helper only; the calling test carries on.
  static void put_meta(Connection& conn, const Meta& meta) {
    for (const auto& [k, v] : meta) ASSERT_TRUE(meta_set(conn, k, v));
  }

  // Reads the whole table, so a comparison also catches keys that should have been removed. The
  // map makes row order irrelevant.
  static Meta meta_of(Connection& conn) {
    Meta out;
    auto stmt = conn.prepare("SELECT key, value FROM meta");
    while (*stmt->step()) out[*stmt->column_text(0)] = *stmt->column_text(1);
    return out;
  }

  static void exec(Connection& conn, const std::string& sql) { testing::exec_ok(conn, sql); }

  // The restored file alone in its folder: no journal or WAL files were left beside it.
  void expect_no_side_files() {
    // The folder is listed before the connection below is opened, so the check cannot itself
    // create a file it looks for. Callers must have closed their own connection by then.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(restored_.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"restored.sqlite"});
    auto conn = restored();
    // WAL mode is recorded in the database file and would survive closing, so "delete" shows that
    // the file was not left in it.
    EXPECT_EQ(testing::query_text(conn, "PRAGMA journal_mode"), "delete");
  }

  // Declaration order matters here: the folders come first because the paths are built from them,
  // and live_ comes last so that it is closed before the folders are destroyed.
  testing::TempDir tmp_;
  // A folder of its own, so that listing it shows the restored file and its side files without
  // those of the live database.
  testing::TempDir restored_dir_;
  const fs::path live_path_ = tmp_.file("live.sqlite");
  const fs::path restored_ = restored_dir_.file("restored.sqlite");
  Connection live_;
};

// Each case fills both meta tables, runs one carry-over and compares the complete restored table.
// Keys starting with office.password or security. are replaced as a set: the restored ones go even
// when the live side has none, and the others, such as office.profile, stay. Matching is by bytes,
// so office.password2 is included while office.passwor and Security.pin are not.
TEST_F(RestoreCarryOver, MetaKeysOfTheInstallationReplaceTheRestoredOnes) {
  struct Case {
    std::string what;
    Meta live;
    Meta restored;
    std::function<Status()> carry;
    Meta after;
  };
  // Capturing this instead of a connection lets the lambdas use the live_ that reset() opens for
  // the case, not the one in place when the table is built.
  auto side = [this] { return carry_over_side_meta(live_, restored_); };
  // The rules keys move only if the live version is higher. Live "+2" over a bare acceptance
  // compares 2 with 1, so the version is written as plain "2", and the restored time stays because
  // the live side has none.
  auto rules = [this] { return carry_over_rules(live_, restored_); };
  const std::vector<Case> cases = {
      {"a live quick PIN over a restored database without one",
       {{"office.password", "live-hash"}, {"security.pin", "live-pin"}, {"security.autolock_minutes", "5"}},
       {{"office.password", "old-hash"}, {"office.profile", "{}"}},
       side,
       {{"office.password", "live-hash"}, {"security.pin", "live-pin"}, {"security.autolock_minutes", "5"},
        {"office.profile", "{}"}}},
      {"no live quick PIN removes the restored one",
       {{"office.password", "live-hash"}},
       {{"office.password", "old-hash"}, {"security.pin", "old-pin"}, {"security.pin_failures", "3"}, {"a", "b"}},
       side,
       {{"office.password", "live-hash"}, {"a", "b"}}},
      {"prefixes are byte-exact",
       {{"office.password2", "x"}, {"Security.pin", "y"}},
       {{"office.passwor", "kept"}, {"security.", "gone"}},
       side,
       {{"office.password2", "x"}, {"office.passwor", "kept"}}},
      {"live rules 2 over restored 1 copies both keys",
       {{"rules.version", "2"}, {"rules.accepted_at", "2025-03-01T00:00:00.000Z"}},
       {{"rules.version", "1"}, {"rules.accepted_at", "2024-01-01T00:00:00.000Z"}},
       rules,
       {{"rules.version", "2"}, {"rules.accepted_at", "2025-03-01T00:00:00.000Z"}}},
      {"live rules 1 over restored 2 changes nothing",
       {{"rules.version", "1"}, {"rules.accepted_at", "2025-03-01T00:00:00.000Z"}},
       {{"rules.version", "2"}, {"rules.accepted_at", "2024-01-01T00:00:00.000Z"}},
       rules,
       {{"rules.version", "2"}, {"rules.accepted_at", "2024-01-01T00:00:00.000Z"}}},
      {"live rules +2 over an acceptance without a number",
       {{"rules.version", "+2"}},
       {{"rules.accepted_at", "2024-01-01T00:00:00.000Z"}},
       rules,
       {{"rules.version", "2"}, {"rules.accepted_at", "2024-01-01T00:00:00.000Z"}}},
      {"an accepted time alone over nothing", {{"rules.accepted_at", "2025-03-01T00:00:00.000Z"}}, {}, rules,
       {{"rules.version", "1"}, {"rules.accepted_at", "2025-03-01T00:00:00.000Z"}}},
      {"equal versions keep the restored acceptance", {{"rules.version", "3"}, {"rules.accepted_at", "new"}},
       {{"rules.version", "3"}, {"rules.accepted_at", "old"}}, rules,
       {{"rules.version", "3"}, {"rules.accepted_at", "old"}}},
      {"automatic-backup keys: set, deleted, set",
       {},
       {{"backup.auto_error", "restored error"}, {"backup.auto_ok", "old"}},
       [this] {
         // A value writes its key and nullopt deletes it: auto_ok is overwritten, auto_error
         // removed and auto_missing added. The live database plays no part in this call.
         return carry_over_auto_backup_keys(restored_, {{"backup.auto_ok", "2025-03-06T21:30:00.000Z"},
                                                          {"backup.auto_error", std::nullopt},
                                                          {"backup.auto_missing", "2"}});
       },
       {{"backup.auto_ok", "2025-03-06T21:30:00.000Z"}, {"backup.auto_missing", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(4, 4);
    put_meta(live_, c.live);
    {
      // The block closes this connection before the carry-over opens the same file.
      auto conn = restored();
      put_meta(conn, c.restored);
    }
    const Meta live_before = meta_of(live_);
    ASSERT_TRUE(c.carry());
    auto conn = restored();  // reopened: what the file holds
    EXPECT_EQ(meta_of(conn), c.after);
    // The carry-over reads from the live database and must leave it unchanged.
    EXPECT_EQ(meta_of(live_), live_before);
    // Closed first, because an open connection could account for side files of its own.
    conn = Connection();
    expect_no_side_files();
  }
}

// A version is digits with at most one leading plus, and must fit in 64 unsigned bits. Anything
// else counts as 1 if an acceptance time is stored and as 0 if not: "2a" gives 1 with a time and 0
// without, and 18446744073709551616, one past the maximum, falls back to 1.
TEST_F(RestoreCarryOver, TheRulesVersionIsAPlainNumberOrFallsBackOnTheAcceptance) {
  // nullopt means that the key is absent, while "" is stored as an empty value; both lead to the
  // fallback.
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> accepted_at;
    std::uint64_t answer;
  } cases[] = {
      {"2", std::nullopt, 2},      {"+2", std::nullopt, 2},        {"2a", "t", 1},         {"2a", std::nullopt, 0},
      {"-1", "t", 1},              {"", std::nullopt, 0},          {"+", "t", 1},          {"++2", "t", 1},
      {" 2", std::nullopt, 0},     {"18446744073709551615", {}, 18446744073709551615ull},
      {"18446744073709551616", "t", 1}, {std::nullopt, "t", 1},   {std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("<absent>"));
    // The cases share one database, so keys left from the previous case would distort the
    // fallback.
    exec(live_, "DELETE FROM meta");
    if (c.version) {
      ASSERT_TRUE(meta_set(live_, "rules.version", *c.version));
    }
    if (c.accepted_at) {
      ASSERT_TRUE(meta_set(live_, "rules.accepted_at", *c.accepted_at));
    }
    auto v = read_rules_version(live_);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.answer);
  }
}

TEST_F(RestoreCarryOver, AFailedCarryOverLeavesTheRestoredDatabaseAsItWas) {
  put_meta(live_, {{"security.pin", "live-pin"}});
  {
    auto conn = restored();
    // A successful carry-over would remove this key, as the live side has no such key. Finding it
    // afterwards shows that the removal does not outlast the failed insert.
    put_meta(conn, {{"security.autolock_minutes", "5"}});
    // Makes SQLite refuse the one key that has to be copied, so the failure comes from the write
    // into the restored database.
    exec(conn, "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = 'security.pin' BEGIN SELECT RAISE(ABORT, "
               "'refused'); END");
  }
  auto carried = carry_over_side_meta(live_, restored_);
  ASSERT_FALSE(carried);
  EXPECT_EQ(carried.error().code, "STORAGE_ERROR");
  auto conn = restored();
  EXPECT_EQ(meta_of(conn), (Meta{{"security.autolock_minutes", "5"}}));

  // A file that is no database at all.
  conn = Connection();
  // These bytes lack the header SQLite expects. The call has to return an error and not start a
  // new database in place of the file.
  testing::put_file(restored_, std::string(1024, 'x'));
  EXPECT_FALSE(carry_over_auto_backup_keys(restored_, {{"backup.auto_ok", "x"}}));
}

// ---- receipt prints ---------------------------------------------------------------

struct PrintRow {
  // The rows below are brace-initialised, so this order is relied on: deal, receipt, first time,
  // last time, count. The times are plain text, which is why some cases can use "a" and "b".
  std::string deal, receipt, first_at, last_at;
  int count;
  // Member-by-member equality is what lets the tests compare whole vectors of rows.
  bool operator==(const PrintRow&) const = default;
};

// The row id is left out, so two audit rows count as equal when their five texts match, whatever
// ids the databases gave them.
struct AuditRow {
  std::string at, action, entity, entity_id, detail;
  bool operator==(const AuditRow&) const = default;
};

void add_deal(Connection& conn, const std::string& id) {
  testing::exec_ok(conn, "INSERT INTO deals (id, property_id, data, sort_key) VALUES ('" + id + "', 'p', '{}', 1)");
}

// The INSERT names no columns, so the values have to follow the table's own column order.
void add_print(Connection& conn, const PrintRow& p) {
  auto stmt = conn.prepare("INSERT INTO receipt_prints VALUES (?1, ?2, ?3, ?4, ?5)");
  // bind_texts fills all five parameters, with an empty text standing in for the count. The
  // integer bound next replaces it, so the two calls must stay in this order.
  ASSERT_TRUE(stmt && stmt->bind_texts({p.deal, p.receipt, p.first_at, p.last_at, ""}));
  ASSERT_TRUE(stmt->bind_int64(5, p.count) && stmt->run());
}

// No id is given, so SQLite assigns it, and audits_of can read the rows back in the order they
// were added.
void add_audit(Connection& conn, const AuditRow& a) {
  auto stmt = conn.prepare("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(stmt && stmt->bind_texts({a.at, a.action, a.entity, a.entity_id, a.detail}) && stmt->run());
}

// Sorted by deal and then receipt, so the expected rows do not depend on the order of insertion.
std::vector<PrintRow> prints_of(Connection& conn) {
  std::vector<PrintRow> out;
  auto stmt = conn.prepare("SELECT deal_id, receipt_id, first_at, last_at, count FROM receipt_prints ORDER BY 1, 2");
  while (*stmt->step())
    out.push_back({*stmt->column_text(0), *stmt->column_text(1), *stmt->column_text(2), *stmt->column_text(3),
                   static_cast<int>(*stmt->column_int64(4))});
  return out;
}

std::vector<AuditRow> audits_of(Connection& conn) {
  std::vector<AuditRow> out;
  auto stmt = conn.prepare("SELECT at, action, entity, entity_id, detail FROM audit ORDER BY id");
  while (*stmt->step())
    out.push_back({*stmt->column_text(0), *stmt->column_text(1), *stmt->column_text(2), *stmt->column_text(3),
                   *stmt->column_text(4)});
  return out;
}

// Keeps info lines that start with "restore:", so other messages logged during a carry-over do not
// disturb the comparison.
std::vector<std::string> info_lines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.level == LogLevel::kInfo && line.message.starts_with("restore:")) out.push_back(line.message);
  return out;
}

// A print known on both sides merges into the earlier first time, the later last time and the
// larger count: 2 restored and 5 live give 5, not 7. The logged number counts the live print rows,
// including those not taken over: with one for d1 and one for d9 it says 2 although only the first
// is written.
TEST_F(RestoreCarryOver, ReceiptPrintsJoinTheRestoredDeals) {
  const AuditRow print_d1{"2025-03-02T10:00:00.000Z", "receipt.print", "deal", "d1", R"({"receiptId":"r1"})"};
  // Differs from print_d1 in its time alone, which is enough to make it a separate row that has to
  // be carried.
  const AuditRow print_d1_later{"2025-03-05T10:00:00.000Z", "receipt.print", "deal", "d1", R"({"receiptId":"r1"})"};
  // d9 exists only in the live data, so its audit rows and prints have no deal to join. The next
  // two rows fail on the entity and on the action instead.
  const AuditRow print_unknown{"2025-03-05T10:00:00.000Z", "receipt.print", "deal", "d9", "{}"};
  const AuditRow print_other_entity{"2025-03-05T10:00:00.000Z", "receipt.print", "property", "d1", "{}"};
  const AuditRow other_action{"2025-03-05T10:00:00.000Z", "deal.close", "deal", "d1", "{}"};
  struct Case {
    std::string what;
    std::int64_t restored_version;
    std::vector<PrintRow> live_prints;
    std::vector<AuditRow> live_audits;
    std::vector<PrintRow> restored_prints;
    std::vector<AuditRow> restored_audits;
    // True also when no print row exists and only audit rows were carried, as in the third case.
    bool answer;
    std::vector<PrintRow> after_prints;
    std::vector<AuditRow> after_audits;
    std::vector<std::string> infos;
  };
  const std::vector<Case> cases = {
      {"a print of 2 restored and 5 live",
       4,
       {{"d1", "r1", "2025-01-02", "2025-01-09", 5}},
       {},
       {{"d1", "r1", "2025-01-01", "2025-01-03", 2}},
       {},
       true,
       {{"d1", "r1", "2025-01-01", "2025-01-09", 5}},
       {},
       {"restore: 1: receipt print records carried over from the replaced data"}},
      {"new prints of known deals only",
       4,
       {{"d1", "r2", "a", "b", 1}, {"d9", "r1", "a", "b", 4}},
       {},
       {},
       {},
       true,
       {{"d1", "r2", "a", "b", 1}},
       {},
       {"restore: 2: receipt print records carried over from the replaced data"}},
      {"an audit row in both is not doubled",
       4,
       {},
       {print_d1, print_d1_later, print_unknown, print_other_entity, other_action},
       {},
       {print_d1},
       true,
       {},
       {print_d1, print_d1_later},
       {"restore: 0: receipt print records carried over from the replaced data"}},
      {"a backup of schema version 1 is migrated first",
       1,
       {{"d1", "r1", "a", "b", 3}},
       {print_d1},
       {},
       {},
       true,
       {{"d1", "r1", "a", "b", 3}},
       {print_d1},
       {"restore: 1: receipt print records carried over from the replaced data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(4, c.restored_version);
    // The live side has d1 and d9, the restored side d1 and d2, so d1 is the only deal whose
    // prints can be carried.
    add_deal(live_, "d1");
    add_deal(live_, "d9");
    for (const auto& p : c.live_prints) add_print(live_, p);
    for (const auto& a : c.live_audits) add_audit(live_, a);
    {
      auto conn = restored();
      add_deal(conn, "d1");
      add_deal(conn, "d2");
      for (const auto& p : c.restored_prints) add_print(conn, p);
      for (const auto& a : c.restored_audits) add_audit(conn, a);
    }
    // Created anew for each case and after the rows are in, so the lines compared come from this
    // carry-over.
    LogCapture log;
    auto carried = carry_over_receipt_prints(live_, restored_);
    ASSERT_TRUE(carried) << carried.error().code;
    EXPECT_EQ(*carried, c.answer);
    EXPECT_EQ(info_lines(log), c.infos);
    auto conn = restored();
    // Expected in all cases, but telling in the last one, where the restored file starts at
    // version 1 and must have been migrated.
    EXPECT_EQ(testing::query_int(conn, "PRAGMA user_version"), 4);
    EXPECT_EQ(prints_of(conn), c.after_prints);
    EXPECT_EQ(audits_of(conn), c.after_audits);
    conn = Connection();
    expect_no_side_files();
  }
}

TEST_F(RestoreCarryOver, ReceiptPrintsAreLeftAloneWithoutACommonDealOrAnythingToCarry) {
  // No deal in common: the restored data stays as it is.
  add_deal(live_, "d1");
  add_print(live_, {"d1", "r1", "a", "b", 2});
  {
    auto conn = restored();
    add_deal(conn, "other");
  }
  // Taken once the connection above is closed, so the bytes are settled. Comparing them later
  // rules out any write, not just changed rows.
  const std::string before = testing::file_bytes(restored_);
  LogCapture log;
  auto carried = carry_over_receipt_prints(live_, restored_);
  ASSERT_TRUE(carried);
  // Having nothing in common is a success that answers false, not an error.
  EXPECT_FALSE(*carried);
  EXPECT_EQ(info_lines(log), std::vector<std::string>{
                                 "restore: the backup shares no deal with this office's data; receipt prints left "
                                 "as they are"});
  EXPECT_EQ(testing::file_bytes(restored_), before);

  // Nothing to carry, not even from a live database of version 1: the restored file
  // is not opened (here it does not exist and is not made).
  for (std::int64_t live_version : {1, 4}) {
    SCOPED_TRACE(live_version);
    reset(live_version, 4);
    // The live side has a deal but no prints, so it is the lack of anything to carry that ends the
    // call early.
    add_deal(live_, "d1");
    // Opening a missing path for writing could create it, so the file still being absent
    // afterwards shows that it was not opened that way.
    const fs::path absent = tmp_.file("absent.sqlite");
    LogCapture quiet;
    auto none = carry_over_receipt_prints(live_, absent);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_TRUE(info_lines(quiet).empty());
  }
}

}  // namespace
}  // namespace quarn
