// The cost of the store layer: a property-row insert and a meta_set, each in one
// transaction, beside the same insert through SQLite's C API alone on a connection
// with the same settings. Their ratio is the layer's overhead.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "meta.h"
#include "sqlite.h"
#include "store.h"

namespace {

// Adjacent raw literals join into one JSON text. Both property benchmarks bind this same text, so
// they store equal bytes.
constexpr const char* kSpecs =
    R"({"propertyType":"house","district":"الكرادة","neighborhood":null,"sectionNumber":"12","plotNumber":"5",)"
    R"("areaSqm":"200","frontageM":"10","depthM":"20","streetWidthM":"12","bedrooms":4,"bathrooms":3,"floors":2,)"
    R"("facing":null,"furnished":null,"landUse":null,"ownershipType":null,"amenities":[],"description":"بيت",)"
    R"("address":null,"mapUrl":null,"buildingAge":null,"notes":null})";
constexpr const char* kOffer = R"({"transactionType":"sale","askingPrice":"250000000.000","rentPaymentPeriod":null})";
constexpr const char* kState = R"({"kind":"listed","marketStatus":"available"})";
// Parameter ?N takes the value bound at index N in both property benchmarks, so a change to the
// column order must be carried into both bind lists.
constexpr const char* kInsert =
    "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
    "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// A database file of the store's schema in a fresh temporary folder.
class TempStore {
 public:
  // The process id keeps concurrent runs apart and the counter keeps stores within one run apart:
  // the first ends in -0, the next in -1.
  TempStore() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() / fmt::format("quarn-bench-{}-{}", ::getpid(), counter++);
    std::filesystem::create_directories(dir_);
  }
  // The error_code overload reports a failed removal instead of throwing, since an exception
  // leaving a destructor would end the process.
  ~TempStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file() const { return dir_ / "quarn.sqlite"; }

 private:
  std::filesystem::path dir_;
};

void BM_StorePropertyInsert(benchmark::State& state) {
  // Declared before the connection so that it is destroyed after it: the database closes first,
  // then its folder goes.
  TempStore tmp;
  auto conn = quarn::open_store(tmp.file());
  if (!conn) {
    state.SkipWithError("open_store failed");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    // The write lock is taken before the sort key is read, so no other writer can come between
    // that read and the insert.
    auto tx = quarn::Transaction::begin(*conn, "BEGIN IMMEDIATE");
    auto sort = quarn::next_sort_key(*conn, quarn::SortTable::kProperties);
    // Requested in each iteration, so the cost of this call counts towards the layer.
    auto stmt = conn->prepare_cached(kInsert);
    if (!tx || !sort || !stmt) {
      state.SkipWithError("begin, sort key or prepare failed");
      break;
    }
    // Zero-padded to 36 characters, the length of a UUID's text; n = 1 gives 35 zeros and a 1.
    // Counting up keeps the ids distinct within the store.
    const std::string id = fmt::format("{:036d}", ++n);
    quarn::Statement& s = **stmt;
    (void)s.bind_text(1, id);
    (void)s.bind_int64(2, 1);
    (void)s.bind_text(3, kSpecs);
    (void)s.bind_text(4, kOffer);
    (void)s.bind_text(5, kState);
    (void)s.bind_text(6, "2025-03-04T09:05:07.042Z");
    (void)s.bind_text(7, "2025-03-04T09:05:07.042Z");
    (void)s.bind_text(8, "أحمد");
    (void)s.bind_text(9, "07701234567");
    (void)s.bind_optional_text(10, std::nullopt);
    (void)s.bind_optional_text(11, std::string("2.5"));
    (void)s.bind_text(12, "");
    (void)s.bind_optional_text(13, std::nullopt);
    (void)s.bind_int64(14, *sort);
    // The commit is attempted only when the insert succeeded.
    if (!s.run() || !tx->commit()) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_StorePropertyInsert);

void BM_StoreMetaSet(benchmark::State& state) {
  TempStore tmp;
  auto conn = quarn::open_store(tmp.file());
  if (!conn) {
    state.SkipWithError("open_store failed");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    auto tx = quarn::Transaction::begin(*conn, "BEGIN IMMEDIATE");
    // The same key is written each time with a new value, "1", then "2". The chain stops at the
    // first failure, so a failed write is not committed.
    if (!tx || !quarn::meta_set(*conn, "security.pin_failures", std::to_string(++n)) || !tx->commit())
      state.SkipWithError("meta_set failed");
  }
}
BENCHMARK(BM_StoreMetaSet);

// The same property insert through SQLite alone, the statement prepared once.
void BM_BareSqlitePropertyInsert(benchmark::State& state) {
  TempStore tmp;
  {
    // The inner scope closes this connection before the bare one opens the same file.
    auto conn = quarn::open_store(tmp.file());  // the schema only
    if (!conn) {
      state.SkipWithError("open_store failed");
      return;
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(tmp.file().c_str(), &db, quarn::store_open_flags(), nullptr);
  // The copy into a std::string supplies the terminating null that the C call needs.
  sqlite3_exec(db, std::string(quarn::kConnectionPragmas).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sort = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr);
  // MAX over an empty table is NULL, which COALESCE turns into 0, so the first key is 1; after a
  // highest key of 5 the next is 6.
  sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(sort_key), 0) + 1 FROM properties", -1, &sort, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_step(sort);
    const sqlite3_int64 key = sqlite3_column_int64(sort, 0);
    // The key is copied out first, because a reset ends the row it was read from. The reset also
    // ends the read and readies the statement for the next iteration.
    sqlite3_reset(sort);
    const std::string id = fmt::format("{:036d}", ++n);
    // Length -1 reads up to the terminator, and SQLITE_TRANSIENT makes SQLite take its own copy,
    // so those copies are part of the measured time.
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 2, 1);
    sqlite3_bind_text(ins, 3, kSpecs, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, kOffer, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, kState, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 6, "2025-03-04T09:05:07.042Z", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 7, "2025-03-04T09:05:07.042Z", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 8, "أحمد", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 9, "07701234567", -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(ins, 10);
    sqlite3_bind_text(ins, 11, "2.5", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 12, "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(ins, 13);
    sqlite3_bind_int64(ins, 14, key);
    // An INSERT without RETURNING yields no rows, so success is SQLITE_DONE, not SQLITE_ROW.
    if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(ins);
    // A reset keeps the bound values, so they are cleared separately.
    sqlite3_clear_bindings(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Both statements are finalized before the close, because sqlite3_close refuses with SQLITE_BUSY
  // while a prepared statement remains.
  sqlite3_finalize(ins);
  sqlite3_finalize(sort);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqlitePropertyInsert);

}  // namespace
