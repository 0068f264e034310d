#include "sqlite.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "store_test_support.h"

namespace quarn {
namespace {

using testing::exec_ok;
using testing::query_int;
using testing::TempDir;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = testing::raw_connection(dir_.file("t.sqlite"));
    exec_ok(conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, i INTEGER, b BLOB, f REAL)");
  }
  TempDir dir_;
  Connection conn_;
};

TEST_F(SqliteTest, TypedReadsRefuseTheWrongStorageClass) {
  exec_ok(conn_, "INSERT INTO t (id, s, i, b, f) VALUES (1, 'نص', 7, x'00ff', 1.5)");
  exec_ok(conn_, "INSERT INTO t (id, s, i) VALUES (2, NULL, NULL)");
  exec_ok(conn_, "INSERT INTO t (id, s) VALUES (3, CAST(x'c3' AS TEXT))");  // cut UTF-8

  auto stmt = conn_.prepare("SELECT s, i, b, f FROM t WHERE id = ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_int64(1, 1));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(0).value(), "نص");
  EXPECT_EQ(stmt->column_int64(1).value(), 7);

  struct Case {
    const char* what;
    bool ok;
  };
  const Case refused[] = {
      {"integer as text", stmt->column_text(1).has_value()},
      {"blob as text", stmt->column_text(2).has_value()},
      {"real as integer", stmt->column_int64(3).has_value()},
      {"text as integer", stmt->column_int64(0).has_value()},
      {"column out of range", stmt->column_text(4).has_value()},
      {"negative column", stmt->column_int64(-1).has_value()},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(c.ok) << c.what;
  }
  // Layer errors carry no SQLite code, so the mapper treats them as ordinary failures.
  EXPECT_EQ(stmt->column_text(1).error().code, 0);

  stmt->reset();
  ASSERT_TRUE(stmt->bind_int64(1, 2));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_FALSE(stmt->column_text(0).has_value()) << "NULL in a required text";
  EXPECT_FALSE(stmt->column_int64(1).has_value()) << "NULL in a required integer";
  EXPECT_EQ(stmt->column_optional_text(0).value(), std::nullopt);

  stmt->reset();
  ASSERT_TRUE(stmt->bind_int64(1, 3));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_FALSE(stmt->column_text(0).has_value()) << "invalid UTF-8";
  EXPECT_FALSE(stmt->column_optional_text(0).has_value()) << "invalid UTF-8, optional";
}

// The check skips ASCII eight bytes at a time: a bad byte must be found at any offset from
// a word boundary, and a view must read exactly what the copy reads.
TEST_F(SqliteTest, TextChecksFindBadBytesAtEveryOffset) {
  struct Case {
    std::string text;
    bool valid;
  };
  std::vector<Case> cases = {
      {"", true},
      {"12345678", true},
      {"{\"district\":\"المنصور\",\"areaSqm\":\"150\"}", true},
      {"abcdefgh\xf0\x9f\x98\x80", true},
      {"abcdefg\xc0\xaf", false},         // overlong form right at a word's end
      {"abcdefgh\xed\xa0\x80", false},   // surrogate after one clean word
  };
  for (std::size_t ascii = 0; ascii <= 17; ++ascii) {
    cases.push_back({std::string(ascii, 'a') + "\xd8", false});             // cut at the end
    cases.push_back({std::string(ascii, 'a') + "\xff" + std::string(9, 'b'), false});
    cases.push_back({std::string(ascii, 'a') + "\xd8\xa7" + std::string(9, 'b'), true});
  }
  auto ins = conn_.prepare("INSERT INTO t (id, s) VALUES (1, CAST(?1 AS TEXT))");
  auto read = conn_.prepare("SELECT s FROM t WHERE id = 1");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(read);
  for (const Case& c : cases) {
    exec_ok(conn_, "DELETE FROM t");
    ASSERT_EQ(sqlite3_bind_blob(ins->handle(), 1, c.text.data(), static_cast<int>(c.text.size()), SQLITE_TRANSIENT),
              SQLITE_OK);
    ASSERT_TRUE(ins->run());
    ins->reset();
    ASSERT_TRUE(read->step().value());
    auto copy = read->column_text(0);
    auto view = read->column_text_view(0);
    EXPECT_EQ(copy.has_value(), c.valid) << ::testing::PrintToString(c.text);
    EXPECT_EQ(view.has_value(), c.valid) << ::testing::PrintToString(c.text);
    if (copy && view) {
      EXPECT_EQ(*copy, c.text);
      EXPECT_EQ(*view, c.text);
    }
    read->reset();
  }
}

// The visitor reads each value as column_text_view would, answers NULL, and is gone
// with its scope, a statement that was prepared while it lived included.
TEST_F(SqliteTest, TextVisitorSeesWhatTheTextReadAccepts) {
  exec_ok(conn_, "INSERT INTO t (id, s, i, b) VALUES (1, 'نص', 7, x'00ff')");
  exec_ok(conn_, "INSERT INTO t (id, s) VALUES (2, CAST(x'c3' AS TEXT))");
  exec_ok(conn_, "INSERT INTO t (id, s) VALUES (3, '')");
  std::vector<std::optional<std::string>> seen;
  auto visitor = TextVisitor::add(conn_, "visit_text", [&](std::optional<std::string_view> text) {
    seen.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
  });
  ASSERT_TRUE(visitor);
  auto stmt = conn_.prepare(
      "SELECT visit_text(s) IS NULL, visit_text(i), visit_text(b), visit_text(NULL) FROM t ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int64(0).value(), 1) << "the function answers NULL";
  while (stmt->step().value()) {
  }
  const std::vector<std::optional<std::string>> expected = {
      "نص", std::nullopt, std::nullopt, std::nullopt,          // text; integer, blob, NULL
      std::nullopt, std::nullopt, std::nullopt, std::nullopt,  // invalid UTF-8
      "", std::nullopt, std::nullopt, std::nullopt};           // the empty text is a text
  EXPECT_EQ(seen, expected);

  // Never from a trigger: a table's own SQL must not reach into the caller's pass.
  exec_ok(conn_, "CREATE TRIGGER t_visit AFTER DELETE ON t BEGIN SELECT visit_text(old.s); END");
  EXPECT_FALSE(conn_.exec("DELETE FROM t WHERE id = 3"));
  exec_ok(conn_, "DROP TRIGGER t_visit");

  stmt->reset();
  visitor->reset();
  EXPECT_FALSE(stmt->step()) << "a statement prepared before is prepared anew, without it";
  EXPECT_FALSE(conn_.prepare("SELECT visit_text(s) FROM t"));
}

TEST_F(SqliteTest, BindsAndParameterCount) {
  auto ins = conn_.prepare("INSERT INTO t (id, s) VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  EXPECT_TRUE(ins->expect_parameters(2));
  auto mismatch = ins->expect_parameters(3);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, 0);
  EXPECT_FALSE(ins->bind_text(3, "x")) << "index out of range";

  ASSERT_TRUE(ins->bind_int64(1, 10));
  ASSERT_TRUE(ins->bind_optional_text(2, std::nullopt));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(conn_.changes(), 1);
  EXPECT_EQ(conn_.last_insert_rowid(), 10);
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM t WHERE id = 10 AND s IS NULL"), 1);

  // A text with an embedded zero byte is bound whole.
  ins->reset();
  ASSERT_TRUE(ins->bind_int64(1, 11));
  ASSERT_TRUE(ins->bind_text(2, std::string_view("a\0b", 3)));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(query_int(conn_, "SELECT length(CAST(s AS BLOB)) FROM t WHERE id = 11"), 3);
}

TEST_F(SqliteTest, SqliteFailuresCarryTheExtendedCode) {
  exec_ok(conn_, "INSERT INTO t (id) VALUES (1)");
  auto dup = conn_.exec("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.error().primary_code(), SQLITE_CONSTRAINT);

  auto bad = conn_.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().primary_code(), SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);

  EXPECT_FALSE(conn_.prepare("SELECT 1; SELECT 2")) << "a batch is not one statement";
  EXPECT_TRUE(conn_.prepare("SELECT 1;"));
}

TEST_F(SqliteTest, ExecBatchStopsAtTheFirstFailure) {
  auto r = conn_.exec("INSERT INTO t (id) VALUES (1); INSERT INTO nope VALUES (1); INSERT INTO t (id) VALUES (2);");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nope"), std::string::npos);
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(SqliteTest, CacheReusesStatementsByText) {
  const char* sql = "SELECT COUNT(*) FROM t";
  sqlite3_stmt* first = nullptr;
  {
    auto s = conn_.prepare_cached(sql);
    ASSERT_TRUE(s);
    first = (*s)->handle();
    EXPECT_EQ(conn_.cached_statements(), 0u) << "a lent statement is not idle";
    ASSERT_TRUE((*s)->step().value());
  }
  EXPECT_EQ(conn_.cached_statements(), 1u);
  auto again = conn_.prepare_cached(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->handle(), first) << "the same prepared statement came back";
  // Handed back reset: it runs again from the start and sees new rows.
  exec_ok(conn_, "INSERT INTO t (id) VALUES (1)");
  ASSERT_TRUE((*again)->step().value());
  EXPECT_EQ((*again)->column_int64(0).value(), 1);
}

TEST_F(SqliteTest, StatementInUseIsNeverResetUnderItsUser) {
  exec_ok(conn_, "INSERT INTO t (id) VALUES (1), (2), (3)");
  const char* sql = "SELECT id FROM t ORDER BY id";
  auto outer = conn_.prepare_cached(sql);
  ASSERT_TRUE(outer);
  ASSERT_TRUE((*outer)->step().value());
  EXPECT_EQ((*outer)->column_int64(0).value(), 1);
  {
    // The same text while the first is still stepping: a fresh statement.
    auto inner = conn_.prepare_cached(sql);
    ASSERT_TRUE(inner);
    ASSERT_TRUE((*inner)->step().value());
    EXPECT_EQ((*inner)->column_int64(0).value(), 1);
  }
  ASSERT_TRUE((*outer)->step().value());
  EXPECT_EQ((*outer)->column_int64(0).value(), 2) << "the outer scan kept its place";
}

TEST_F(SqliteTest, CacheKeepsSixteenAndDropsTheLeastRecentlyUsed) {
  for (int i = 0; i < 17; ++i) {
    auto s = conn_.prepare_cached(fmt::format("SELECT {}", i));
    ASSERT_TRUE(s);
  }
  EXPECT_EQ(conn_.cached_statements(), Connection::kCacheCapacity);
  // "SELECT 0" was dropped; "SELECT 1" survived. Taking an idle statement
  // shrinks the idle list; preparing a fresh one does not.
  auto taken_from_cache = [&](const std::string& sql) {
    const std::size_t idle_before = conn_.cached_statements();
    auto s = conn_.prepare_cached(sql);
    EXPECT_TRUE(s);
    return conn_.cached_statements() < idle_before;
  };
  EXPECT_TRUE(taken_from_cache("SELECT 1"));
  EXPECT_FALSE(taken_from_cache("SELECT 0"));
}

TEST_F(SqliteTest, LentStatementMayOutliveItsConnection) {
  auto s = conn_.prepare_cached("SELECT 1");
  ASSERT_TRUE(s);
  conn_ = Connection();  // closes; the lent statement keeps the handle until dropped
  EXPECT_FALSE(conn_.valid());
}

TEST_F(SqliteTest, CheckedCloseRefusesWhileAStatementIsLent) {
  {
    auto idle = conn_.prepare_cached("SELECT 2");
    ASSERT_TRUE(idle);
  }
  ASSERT_EQ(conn_.cached_statements(), 1u);
  {
    auto lent = conn_.prepare_cached("SELECT 1");
    ASSERT_TRUE(lent);
    auto refused = conn_.close();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, SQLITE_BUSY);
    EXPECT_TRUE(conn_.valid()) << "a refused close leaves the connection usable";
    exec_ok(conn_, "INSERT INTO t (id) VALUES (1)");
  }
  // The idle statements were finalized by the first attempt; the lent one went back.
  EXPECT_TRUE(conn_.close());
  EXPECT_FALSE(conn_.valid());
  EXPECT_TRUE(conn_.close()) << "closing twice is fine";
  // The file is no longer held: another connection can take it exclusively.
  auto other = testing::raw_connection(dir_.file("t.sqlite"));
  exec_ok(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT");
}

TEST_F(SqliteTest, TransactionGuardRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(conn_);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(conn_.in_transaction());
    exec_ok(conn_, "INSERT INTO t (id) VALUES (1)");
  }
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(conn_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx);
    exec_ok(conn_, "INSERT INTO t (id) VALUES (2)");
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit()) << "a second commit is refused";
  }
  EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM t"), 1);
  // A nested begin fails and leaves the outer transaction alone.
  auto outer = Transaction::begin(conn_);
  ASSERT_TRUE(outer);
  EXPECT_FALSE(Transaction::begin(conn_));
  EXPECT_TRUE(conn_.in_transaction());
}

TEST(SqliteOpenTest, OpenFailureAnswersSqliteError) {
  TempDir dir;
  // A folder cannot be opened as a database; the missing parent cannot be created.
  auto missing = Connection::open(dir.file("no/such/folder/x.sqlite"), store_open_flags());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().primary_code(), SQLITE_CANTOPEN);
  // Not a database at all: the open succeeds lazily, the first read says NOTADB.
  {
    std::FILE* f = std::fopen(dir.file("junk.sqlite").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto junk = Connection::open(dir.file("junk.sqlite"), store_open_flags());
  ASSERT_TRUE(junk);
  auto r = junk->exec("SELECT * FROM sqlite_master");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().primary_code(), SQLITE_NOTADB);
}

}  // namespace
}  // namespace quarn
