/*
 * Wraps SQLite handles in owning objects and turns result codes into SqlError values. A Connection
 * prepares statements, and callers bind, step and read columns of the current row, with storage
 * class and UTF-8 checked before a value is let out. Cached statements leave the connection's idle
 * list while lent and return to it, reset, when their holder is dropped; holders keep a weak
 * pointer, so they may outlive the cache. Transaction and TextVisitor undo their effect on the
 * connection when they go out of scope, so the connection must stay in place until then.
 */
#include "sqlite.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace quarn {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Walks the text by whole words while they are ASCII and by single characters otherwise. Each
  // character is decoded to its code point, since overlong forms and surrogates show only in the
  // decoded value.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: keys, numbers and dates are most of a stored text.
    std::uint64_t word = 0;
    if (n - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask picks the top bit of each of the eight bytes, which is clear in ASCII, so the
      // machine's byte order makes no difference.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    } else {
      // The last few bytes at once too: an id or a date rarely ends on a word.
      std::memcpy(&word, s.data() + i, n - i);
      // word began as zero, so the bytes the short copy leaves unfilled pass as ASCII.
      if ((word & 0x8080808080808080ULL) == 0) return true;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. C1 BF decodes to 0x7F, below
    // 0x80, and is refused as overlong; E2 82 AC decodes to 0x20AC, above 0x800, and passes.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

SqlError layer_error(std::string message) { return SqlError{0, std::move(message)}; }

}  // namespace

// The idle statements of one connection, most recently handed back first.
struct StatementCache {
  // Pairs each SQL text with its statement. Erasing an entry finalizes the statement through its
  // destructor.
  std::list<std::pair<std::string, Statement>> idle;
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Prefers the connection's extended code when its low byte agrees with rc: for rc 19 and a
// connection code of 2067 the answer is 2067, as 2067 & 0xff is 19. Call it right after the
// failure, because a later call on the connection can replace both code and message.
SqlError Statement::last_error(int rc) const {
  const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  // The connection's code can be stale when the call failed without touching it
  // (a bind index out of range sets it; a misuse may not): trust `rc` then.
  const int use = (code & 0xff) == (rc & 0xff) ? code : rc;
  const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return SqlError{use, msg ? msg : sqlite3_errstr(rc)};
}

SqlStatus Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy before returning, so the caller's view may end
  // right after the bind. Binding is refused once the statement has been stepped, until reset.
  const int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  return {};
}

SqlStatus Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  return {};
}

SqlStatus Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  return {};
}

SqlStatus Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

SqlStatus Statement::expect_parameters(int count) const {
  // SQLite answers the highest parameter number, not the number of uses: a text that uses ?1 twice
  // declares one.
  const int declared = sqlite3_bind_parameter_count(stmt_);
  if (declared != count)
    return tl::unexpected(
        layer_error(fmt::format("wrong parameter count: statement declares {}, {} given", declared, count)));
  return {};
}

SqlStatus Statement::bind_texts(std::initializer_list<std::string_view> values) {
  // Checked first because SQLite reads a parameter left unbound as NULL and reports nothing. If a
  // later bind fails, the values before it stay bound.
  if (auto ok = expect_parameters(static_cast<int>(values.size())); !ok) return ok;
  int index = 1;
  for (auto v : values)
    if (auto ok = bind_text(index++, v); !ok) return ok;
  return {};
}

SqlResult<bool> Statement::step() {
  // A busy database comes back as an error like the rest; there is no retry here.
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(last_error(rc));
}

// Leaves the statement finished but not reset, so reset must come before new values are bound.
SqlStatus Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return tl::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The cast works because SqlType uses SQLite's own numbers, 1 to 5.
SqlType Statement::column_type(int column) const {
  return static_cast<SqlType>(sqlite3_column_type(stmt_, column));
}

SqlStatus Statement::check_column(int column) const {
  // sqlite3_data_count is 0 when no row is current, so reading before the first step or after the
  // last row fails here too, whatever the index.
  if (column < 0 || column >= sqlite3_data_count(stmt_))
    return tl::unexpected(layer_error(fmt::format("column index {} out of range", column)));
  return {};
}

SqlResult<std::string_view> Statement::column_text_view(int column) const {
  if (auto ok = check_column(column); !ok) return tl::unexpected(std::move(ok.error()));
  // The class is asked for before the text is fetched, because sqlite3_column_text converts a
  // number to text and the original class is then no longer reliable.
  const auto type = column_type(column);
  if (type != SqlType::kText)
    return tl::unexpected(layer_error(
        fmt::format("column {} holds storage class {}, not text", column, static_cast<int>(type))));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after sqlite3_column_text, so that the count belongs to the UTF-8 form just fetched.
  const int n = sqlite3_column_bytes(stmt_, column);
  const std::string_view out = p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
  if (!valid_utf8(out)) return tl::unexpected(layer_error(fmt::format("column {} is not valid UTF-8", column)));
  return out;
}

SqlResult<std::string> Statement::column_text(int column) const {
  auto view = column_text_view(column);
  if (!view) return tl::unexpected(std::move(view.error()));
  return std::string(*view);
}

SqlResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  // The range check comes before the NULL test so that a missing row is an error and not taken for
  // an absent value.
  if (auto ok = check_column(column); !ok) return tl::unexpected(std::move(ok.error()));
  if (column_type(column) == SqlType::kNull) return std::optional<std::string>{};
  auto text = column_text(column);
  if (!text) return tl::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

SqlResult<std::int64_t> Statement::column_int64(int column) const {
  if (auto ok = check_column(column); !ok) return tl::unexpected(std::move(ok.error()));
  const auto type = column_type(column);
  // Without this test SQLite would convert in silence, for example the text "12abc" to 12.
  if (type != SqlType::kInteger)
    return tl::unexpected(layer_error(
        fmt::format("column {} holds storage class {}, not integer", column, static_cast<int>(type))));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

void Statement::reset() {
  if (!stmt_) return;
  // The result only repeats the error of the last step, which step has already reported. Resetting
  // keeps the bound values, hence the separate call to clear them.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::sql() const {
  // The text belongs to the statement, so the view ends when the statement is finalized.
  const char* s = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return s ? std::string_view(s) : std::string_view();
}

// ---- CachedStatement ----

CachedStatement& CachedStatement::operator=(CachedStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its own cache before cache_ and key_ are overwritten.
    give_back();
    cache_ = std::move(other.cache_);
    key_ = std::move(other.key_);
    stmt_ = std::move(other.stmt_);
  }
  return *this;
}

CachedStatement::~CachedStatement() { give_back(); }

// Does nothing for a moved-from holder, whose statement is empty. On the early returns stmt_ keeps
// its statement, which is finalized when the holder is destroyed or assigned to.
void CachedStatement::give_back() {
  if (!stmt_.valid()) return;
  auto cache = cache_.lock();
  if (!cache) return;  // the connection is gone; the statement is finalized here
  stmt_.reset();
  for (const auto& entry : cache->idle)
    if (entry.first == key_) return;  // a twin is already idle: keep one per text
  // A seventeenth entry pushes out the one at the back, which was handed back longest ago.
  cache->idle.emplace_front(std::move(key_), std::move(stmt_));
  if (cache->idle.size() > Connection::kCacheCapacity) cache->idle.pop_back();
}

// ---- Connection ----

int store_open_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

// The connection holds the cache's lasting shared pointer, so resetting it ends the cache and lent
// statements find their weak pointer expired.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can supply a handle even when opening fails. Code and message are copied from it
    // before the close frees them.
    SqlError err{db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return tl::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { release(); }

SqlStatus Connection::close() {
  if (!db_) return {};
  // sqlite3_close refuses while a statement is unfinalized, so the idle ones must go first. After
  // a failed close the cache is empty but still works.
  if (cache_) cache_->idle.clear();  // finalizes the idle statements
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  db_ = nullptr;
  cache_.reset();
  return {};
}

void Connection::release() {
  if (!db_) return;
  cache_.reset();  // finalizes the idle statements
  // A statement still lent out keeps the handle alive until it is finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqlError Connection::last_error(int rc) const {
  return SqlError{db_ ? sqlite3_extended_errcode(db_) : rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
}

SqlStatus Connection::exec(std::string_view sql) {
  if (!db_) return tl::unexpected(layer_error("connection is closed"));
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // err is SQLite's own allocation: it is copied here and must then be released with
    // sqlite3_free.
    SqlError e{sqlite3_extended_errcode(db_), err ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    if ((e.code & 0xff) != (rc & 0xff)) e.code = rc;
    return tl::unexpected(std::move(e));
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return tl::unexpected(layer_error("connection is closed"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  // SQLite succeeds without a statement when the text holds nothing but blanks or comments.
  if (!stmt) return tl::unexpected(layer_error("empty statement"));
  // Owned before the tail is checked, so the refusal below finalizes it.
  Statement out(db_, stmt);
  // One statement per text: a batch belongs to exec().
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // "SELECT 1;" followed by a newline passes; "SELECT 1; SELECT 2" stops at the second S. A
  // comment after the semicolon is refused as well.
  for (char c : rest)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';')
      return tl::unexpected(layer_error("more than one statement in the text"));
  return out;
}

SqlResult<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (!db_) return tl::unexpected(layer_error("connection is closed"));
  auto& idle = cache_->idle;
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    // Texts must match byte for byte; a different space makes another entry.
    if (it->first == sql) {
      Statement stmt = std::move(it->second);
      idle.erase(it);
      return CachedStatement(cache_, std::string(sql), std::move(stmt));
    }
  }
  auto fresh = prepare(sql);
  if (!fresh) return tl::unexpected(std::move(fresh.error()));
  return CachedStatement(cache_, std::string(sql), std::move(*fresh));
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::size_t Connection::cached_statements() const { return cache_ ? cache_->idle.size() : 0; }

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql) {
  // The guard is made only once BEGIN has succeeded, so a BEGIN refused inside an open transaction
  // does not roll that one back.
  if (auto ok = conn.exec(begin_sql); !ok) return tl::unexpected(std::move(ok.error()));
  return Transaction(conn);
}

SqlStatus Transaction::commit() {
  if (!conn_) return tl::unexpected(layer_error("transaction already ended"));
  auto ok = conn_->exec("COMMIT");
  if (ok) conn_ = nullptr;
  return ok;
}

void Transaction::rollback() {
  if (!conn_) return;
  Connection* c = std::exchange(conn_, nullptr);
  // SQLite ends the transaction itself after some errors, such as a full disk, and ROLLBACK would
  // then fail.
  if (c->in_transaction()) (void)c->exec("ROLLBACK");
}

SqlResult<std::unique_ptr<TextVisitor>> TextVisitor::add(Connection& conn, const std::string& name, Visit visit) {
  // SQLite frees the slot itself, on a failed add too.
  auto* slot = new Slot{std::move(visit)};
  const int rc = sqlite3_create_function_v2(conn.handle(), name.c_str(), 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, slot,
                                            &TextVisitor::call, nullptr, nullptr,
                                            [](void* held) { delete static_cast<Slot*>(held); });
  if (rc != SQLITE_OK) return sql_fail(sqlite3_extended_errcode(conn.handle()), sqlite3_errmsg(conn.handle()));
  return std::unique_ptr<TextVisitor>(new TextVisitor(conn.handle(), name, slot));
}

TextVisitor::~TextVisitor() {
  // Emptied first, while SQLite still holds the slot: removing the function frees it, and if the
  // removal fails, call finds no visitor and returns.
  slot_->visit = nullptr;
  (void)sqlite3_create_function_v2(db_, name_.c_str(), 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
}

void TextVisitor::call(sqlite3_context* context, int, sqlite3_value** values) {
  const Visit& visit = static_cast<const Slot*>(sqlite3_user_data(context))->visit;
  if (!visit) return;
  sqlite3_value* value = values[0];
  // No result is set on any path, which SQLite takes as NULL. The class is tested first because
  // sqlite3_value_text would turn a number into text.
  if (sqlite3_value_type(value) != SQLITE_TEXT) return visit(std::nullopt);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string_view text = p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value)))
                                  : std::string_view();
  visit(valid_utf8(text) ? std::optional<std::string_view>(text) : std::nullopt);
}

}  // namespace quarn
