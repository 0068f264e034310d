/*
 * Checks the key-value table, the sort keys and the audit rows against a SQLite file opened afresh
 * for each test. Plain calls such as meta_get turn database failures into core errors with a fixed
 * user message, while the raw forms pass on the database layer's own error, so several tests
 * compare the two. Failures are produced with real databases: a blob where text belongs, a file
 * without tables, and a second connection that holds the write lock. Audit stamps come from a
 * clock passed in by the test, which makes them exact.
 */
#include "meta.h"

#include <gtest/gtest.h>

#include "logging.h"
#include "store.h"
#include "store_errors.h"
#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;
using testing::query_int;
using testing::query_text;

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store(dir_.file("quarn.sqlite"));
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  // Members are destroyed in reverse order, so the connection declared below closes before the
  // directory object goes. Swapping the two would leave the database open during the directory's
  // clean-up.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(MetaTest, ValuesAreSetReplacedAndDeleted) {
  EXPECT_EQ(meta_get(conn_, "office.password").value(), std::nullopt);
  ASSERT_TRUE(meta_set(conn_, "office.password", "first"));
  ASSERT_TRUE(meta_set(conn_, "office.password", "second"));
  EXPECT_EQ(meta_get(conn_, "office.password").value(), "second");
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM meta"), 1);

  ASSERT_TRUE(meta_delete(conn_, "office.password"));
  EXPECT_EQ(meta_get(conn_, "office.password").value(), std::nullopt);
  // Deleting a key that was never set counts as success.
  EXPECT_TRUE(meta_delete(conn_, "never.written"));

  // Keys and values are bound, never spliced into the SQL.
  ASSERT_TRUE(meta_set(conn_, "k'; DROP TABLE meta; --", "ق'\""));
  EXPECT_EQ(meta_get(conn_, "k'; DROP TABLE meta; --").value(), "ق'\"");
}

TEST_F(MetaTest, ManyKeysComeBackInTheirOrder) {
  ASSERT_TRUE(meta_set(conn_, "b", "2"));
  ASSERT_TRUE(meta_set(conn_, "a", "1"));
  // The answer has one pair for each requested key, in request order; an absent key keeps its
  // place with nullopt.
  auto pairs = meta_get_many(conn_, {"b", "missing", "a"});
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<MetaPair>{{"b", "2"}, {"missing", std::nullopt}, {"a", "1"}}));
  EXPECT_EQ(meta_get_many(conn_, {}).value(), std::vector<MetaPair>{});
}

TEST_F(MetaTest, ValueThatIsNotTextIsAnErrorAndEndsAManyKeyRead) {
  ASSERT_TRUE(meta_set(conn_, "a", "1"));
  // The blob is inserted with SQL because meta_set only writes text. It sits between two good
  // keys, so the list read below fails after "a" has already been read.
  exec_ok(conn_, "INSERT INTO meta (key, value) VALUES ('blob', x'00ff')");
  ASSERT_TRUE(meta_set(conn_, "c", "3"));

  LogCapture log;
  auto one = meta_get(conn_, "blob");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), core_error(code::kStorageError, kStorageFailedMessage));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("sqlite error: ", 0), 0u);

  auto many = meta_get_many(conn_, {"a", "blob", "c"});
  ASSERT_FALSE(many) << "no partial list";
  EXPECT_EQ(many.error().message, kStorageFailedMessage);

  // The raw forms hand back the layer's own error and log nothing.
  log.clear();
  auto raw = meta_get_many_raw(conn_, {"a", "blob"});
  ASSERT_FALSE(raw);
  // Code 0 is SQLite's success code: the statement itself ran, and the failure comes from the
  // value not being text.
  EXPECT_EQ(raw.error().code, 0);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(meta_get_raw(conn_, "a").value(), "1");
}

TEST_F(MetaTest, RawReadReportsTheSqliteErrorItself) {
  testing::TempDir other;
  Connection bare = testing::raw_connection(other.file("empty.sqlite"));
  auto raw = meta_get_raw(bare, "office.password");
  ASSERT_FALSE(raw);
  EXPECT_NE(raw.error().message.find("no such table"), std::string::npos);
  auto mapped = meta_get(bare, "office.password");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().message, kStorageFailedMessage);
}

TEST_F(MetaTest, BusyDatabaseAnswersTheBusyTextWithoutALogLine) {
  Connection holder = testing::raw_connection(dir_.file("quarn.sqlite"));
  // BEGIN IMMEDIATE takes the write lock at once, so the other connection's write has to wait and
  // then fails as busy. The short timeout keeps that wait to about 20 milliseconds.
  exec_ok(holder, "BEGIN IMMEDIATE");
  exec_ok(conn_, "PRAGMA busy_timeout = 20");
  LogCapture log;
  auto r = meta_set(conn_, "a", "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core_error(code::kStorageError, kStorageBusyMessage));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(MetaTest, SortKeysFollowTheLargestKey) {
  EXPECT_EQ(next_sort_key(conn_, SortTable::kProperties).value(), 1);
  EXPECT_EQ(next_sort_key(conn_, SortTable::kClients).value(), 1);
  // The doubled braces are fmt escapes that yield an empty JSON object. The next key is the
  // largest plus one: 8 after 7, and 3 once 7 is deleted and 2 is the largest.
  for (int key : {1, 2, 7}) exec_ok(conn_, fmt::format("INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d{0}', 'p', '{{}}', {0})", key));
  EXPECT_EQ(next_sort_key(conn_, SortTable::kDeals).value(), 8);
  exec_ok(conn_, "DELETE FROM deals WHERE sort_key = 7");
  EXPECT_EQ(next_sort_key(conn_, SortTable::kDeals).value(), 3) << "the deleted key is handed out again";
  EXPECT_EQ(next_sort_key(conn_, SortTable::kClients).value(), 1) << "tables do not share keys";
}

TEST_F(MetaTest, AuditRowsCarryTheStoreClockStamp) {
  using namespace std::chrono;
  // 2025-03-04 09:05:07.0429 UTC: milliseconds are truncated, not rounded.
  FixedClock clock(sys_days{year{2025} / 3 / 4} + hours{9} + minutes{5} + seconds{7} + microseconds{42900});
  ASSERT_TRUE(audit_insert(conn_, clock, "office.update", "office", "office", nlohmann::json::object()));
  // One more millisecond gives 43.9 ms, which must again truncate, to .043. Rounding would have
  // produced .043 and .044.
  clock.advance(milliseconds{1});
  ASSERT_TRUE(audit_insert(conn_, clock, "session.autolock", "office", "office", nlohmann::json{{"minutes", 5}}));

  auto stmt = conn_.prepare("SELECT at, action, entity, entity_id, detail FROM audit ORDER BY id");
  ASSERT_TRUE(stmt);
  std::vector<std::vector<std::string>> rows;
  // An error ends this loop just as the last row does, and the comparison below would then show
  // the missing rows.
  while (stmt->step().value_or(false)) {
    std::vector<std::string> row;
    for (int i = 0; i < 5; ++i) row.push_back(stmt->column_text(i).value());
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"2025-03-04T09:05:07.042Z", "office.update", "office", "office", "{}"},
                      {"2025-03-04T09:05:07.043Z", "session.autolock", "office", "office", "{\"minutes\":5}"},
                  }));
}

TEST_F(MetaTest, AuditRowRollsBackWithItsTransaction) {
  FixedClock clock(std::chrono::system_clock::time_point{});
  {
    // The transaction is never committed, so leaving the block rolls it back. The audit row and
    // the meta value must vanish together.
    auto tx = Transaction::begin(conn_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx);
    ASSERT_TRUE(audit_insert(conn_, clock, "property.create", "property", "p1", nlohmann::json::object()));
    ASSERT_TRUE(meta_set(conn_, "a", "1"));
  }
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM audit"), 0);
  EXPECT_EQ(query_text(conn_, "SELECT value FROM meta WHERE key = 'a'"), "<no row>");
}

}  // namespace
}  // namespace quarn
