// A thin layer over SQLite's C API: an owning connection, prepared statements with
// typed binds and reads, a per-connection cache of prepared statements keyed by SQL
// text, and a transaction guard. Every failure is a value (SqlError), never an
// exception; the store maps it to the user's error with map_storage_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_stmt;
struct sqlite3_value;

namespace quarn {

// An error of the SQLite layer. `code` is SQLite's extended result code for a
// failure that SQLite reported; it is 0 for an error of this layer itself (a value
// of the wrong storage class, a missing row, a parameter-count mismatch, invalid
// UTF-8), which the mapper treats as an ordinary failure.
struct SqlError {
  int code = 0;
  std::string message;

  // SQLite's primary result code (the low byte), 0 for an error of this layer.
  int primary_code() const { return code & 0xff; }
  bool operator==(const SqlError&) const = default;
};

template <class T>
using SqlResult = tl::expected<T, SqlError>;
using SqlStatus = SqlResult<void>;

inline tl::unexpected<SqlError> sql_fail(int code, std::string message) {
  return tl::unexpected<SqlError>(SqlError{code, std::move(message)});
}

// SQLite's column storage classes, as sqlite3_column_type answers them.
enum class SqlType { kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNull = 5 };

class Connection;

// One prepared statement. Binds and reads are 1-based (binds) and 0-based
// (columns), as in SQLite. A statement must not outlive its connection's use:
// it holds the connection's handle.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds a text (copied by SQLite); fails on an index out of range.
  SqlStatus bind_text(int index, std::string_view value);
  SqlStatus bind_int64(int index, std::int64_t value);
  SqlStatus bind_null(int index);
  // Binds the text, or NULL when absent.
  SqlStatus bind_optional_text(int index, const std::optional<std::string>& value);
  // Binds `values` as texts to ?1..?n after checking that the statement declares
  // exactly n parameters.
  SqlStatus bind_texts(std::initializer_list<std::string_view> values);
  // Checks that the statement declares exactly `count` parameters; a mismatch is a
  // layer error ("wrong parameter count").
  SqlStatus expect_parameters(int count) const;

  // Steps once: true when a row is ready, false when the statement has finished.
  SqlResult<bool> step();
  // Steps until the statement finishes, ignoring any rows.
  SqlStatus run();

  int column_count() const;
  SqlType column_type(int column) const;
  // A required TEXT column: NULL, another storage class, an index out of range or
  // invalid UTF-8 is a layer error.
  SqlResult<std::string> column_text(int column) const;
  // As column_text, but a view of SQLite's own bytes, with no copy: it stays valid
  // only until the next step or reset, or another read of this column.
  SqlResult<std::string_view> column_text_view(int column) const;
  // NULL is absent; otherwise as column_text.
  SqlResult<std::optional<std::string>> column_optional_text(int column) const;
  // A required INTEGER column: any other storage class is a layer error.
  SqlResult<std::int64_t> column_int64(int column) const;

  // Makes the statement ready to run again and clears its bindings.
  void reset();
  // The SQL text the statement was prepared from.
  std::string_view sql() const;
  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqlError last_error(int rc) const;
  SqlStatus check_column(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

struct StatementCache;

// A statement lent by the connection's cache. It behaves like a Statement; when it
// goes out of scope it is reset and handed back to the cache. While lent it is not
// in the cache, so a second request for the same SQL text gets a fresh statement
// and nothing is ever reset under its user.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept = default;
  CachedStatement& operator=(CachedStatement&& other) noexcept;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement* operator->() { return &stmt_; }
  Statement& operator*() { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(std::weak_ptr<StatementCache> cache, std::string key, Statement stmt)
      : cache_(std::move(cache)), key_(std::move(key)), stmt_(std::move(stmt)) {}
  void give_back();

  std::weak_ptr<StatementCache> cache_;
  std::string key_;
  Statement stmt_;
};

// The open flags of the store connection: read-write, create, URI file names and
// multi-thread mode (the connection does no locking; one thread uses it at a time).
int store_open_flags();

// An owning SQLite connection; closed when dropped. Movable, not copyable.
class Connection {
 public:
  // The number of idle statements the cache keeps; the least recently used one is
  // dropped when another is handed back.
  static constexpr std::size_t kCacheCapacity = 16;

  // Opens `path` with exactly `flags` and turns on extended result codes. A failure
  // answers SQLite's code and message; nothing stays open.
  static SqlResult<Connection> open(const std::filesystem::path& path, int flags);

  Connection() = default;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements as one text; the first failing statement stops it.
  SqlStatus exec(std::string_view sql);
  // Prepares a fresh statement of exactly one statement's text.
  SqlResult<Statement> prepare(std::string_view sql);
  // Lends the idle cached statement of this SQL text, or prepares a fresh one.
  SqlResult<CachedStatement> prepare_cached(std::string_view sql);

  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  // The number of idle statements held by the cache.
  std::size_t cached_statements() const;

  sqlite3* handle() const { return db_; }
  bool valid() const { return db_ != nullptr; }

  // Finalizes the cached statements and closes the connection now, so that no file
  // of the database stays open behind the caller. Fails with SQLITE_BUSY while a
  // statement is still lent out or another one was never finalized; the connection
  // then stays open and usable. Closing a closed connection succeeds.
  SqlStatus close();

 private:
  explicit Connection(sqlite3* db);
  SqlError last_error(int rc) const;
  // Closes without a word: what is still lent keeps the handle until it is finalized.
  void release();

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// A one-argument SQL function of one connection, answering NULL, that hands each
// value it is called with to `visit`: a text as a view valid for that call only,
// anything else (NULL, another storage class, invalid UTF-8: what column_text_view
// refuses) as none. A pass that only looks each value up calls it in its own SQL
// instead of stepping out row by row. Only SQL run directly on the connection may
// call it (never a trigger or a view). The scope removes it (which makes SQLite
// prepare the connection's other statements anew at their next step); should the
// removal fail, what stays answers NULL and visits nothing.
class TextVisitor {
 public:
  using Visit = std::function<void(std::optional<std::string_view>)>;

  // Adds the function `name` to `conn`, which must outlive the scope; answers
  // SQLite's error when it cannot be added.
  static SqlResult<std::unique_ptr<TextVisitor>> add(Connection& conn, const std::string& name, Visit visit);
  TextVisitor(const TextVisitor&) = delete;
  TextVisitor& operator=(const TextVisitor&) = delete;
  ~TextVisitor();

 private:
  // What SQLite holds for the function, and frees when the function goes.
  struct Slot {
    Visit visit;
  };
  TextVisitor(sqlite3* db, std::string name, Slot* slot) : db_(db), name_(std::move(name)), slot_(slot) {}
  static void call(sqlite3_context* context, int count, sqlite3_value** values);

  sqlite3* db_;
  std::string name_;
  Slot* slot_;
};

// A transaction that is rolled back when the guard is dropped before commit().
class Transaction {
 public:
  // Runs `begin_sql` ("BEGIN DEFERRED" unless told otherwise).
  static SqlResult<Transaction> begin(Connection& conn, std::string_view begin_sql = "BEGIN DEFERRED");

  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // Runs "COMMIT". On failure the transaction is still open; dropping the guard
  // (or rollback()) rolls it back.
  SqlStatus commit();
  // Runs "ROLLBACK" once; a failing rollback is ignored.
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace quarn
