// The finance page at office scale: 5,000, 20,000 and 50,000 deals with 3 receipts
// each and 20,000 receipt print rows, one year's totals, the month chart and 100 rows
// per page. Measured right after opening the data (every deal read), again with
// nothing written, after one receipt recorded by receipt_create, and after 257 deals
// changed (more than the cache applies one by one). The floor is one pass of SQLite
// alone over the same deals summing the same receipts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_memory.h"
#include "bench_office.h"
#include "finance_rows.h"

#include "backend.h"
#include "dates.h"
#include "deal_records.h"
#include "deal_store.h"
#include "dispatch.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using quarn::Backend;

constexpr int kChangedDeals = 257;

using quarn::bench::deal_id_of;
using quarn::bench::peak_rss_mib;

// One seeded data folder per size, kept for the whole run and removed at exit.
struct Office : quarn::bench::BenchOffice {
  std::int64_t deals = 0;
  std::int64_t next_receipt_deal = 1;

  void open_window() { backend->session.sensitive_until = backend->session.moment() + quarn::kSensitiveWindow; }

  nlohmann::json page() {
    const std::string today = quarn::today_ymd(*backend->clock);
    return call("finance_page", {{"query",
                                  {{"today", today},
                                   {"period", today.substr(0, 4)},
                                   {"chart", "months"},
                                   {"year", today.substr(0, 4)},
                                   {"size", 100}}}});
  }

  // One receipt recorded the way the page records it, on a different deal each time.
  void record_receipt() {
    call("receipt_create", {{"id", deal_id_of(next_receipt_deal)}, {"amount", "1.000"}});
    next_receipt_deal = next_receipt_deal % deals + 1;
  }

  // 257 deal rows rewritten as they stand: each counts as changed.
  void change_deals() {
    if (!backend->conn.exec(fmt::format("UPDATE deals SET data = data WHERE sort_key <= {}", kChangedDeals)))
      throw std::runtime_error("update failed");
  }
};

void seed(Office& office, std::int64_t count) {
  office.open();
  office.deals = count;
  quarn::bench::write_finance_rows(office.backend->conn, count);
}

Office& office_of(std::int64_t count) {
  return quarn::bench::seeded_office<Office>("finance", std::to_string(count),
                                             [&](Office& office) { seed(office, count); });
}

enum class PageCall { kCold, kWarm, kAfterReceipt, kAfterManyChanges };

void run_page(benchmark::State& state, PageCall mode) {
  Office& office = office_of(state.range(0));
  office.open();
  office.open_window();
  const std::size_t bytes = office.page().dump().size();
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == PageCall::kCold) office.open();
    office.open_window();
    if (mode == PageCall::kAfterReceipt) office.record_receipt();
    if (mode == PageCall::kAfterManyChanges) office.change_deals();
    state.ResumeTiming();
    benchmark::DoNotOptimize(office.page());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_FinanceCold(benchmark::State& s) { run_page(s, PageCall::kCold); }
void BM_FinanceWarm(benchmark::State& s) { run_page(s, PageCall::kWarm); }
void BM_FinanceAfterReceipt(benchmark::State& s) { run_page(s, PageCall::kAfterReceipt); }
void BM_FinanceAfter257Changes(benchmark::State& s) { run_page(s, PageCall::kAfterManyChanges); }

// Floor: SQLite alone reading every deal once and summing its receipts' amounts.
void BM_FinanceFloorSum(benchmark::State& state) {
  Office& office = office_of(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open_v2((office.dir / "quarn.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* sql =
      "SELECT SUM(CAST(REPLACE(json_extract(r.value, '$.amount'), '.', '') AS INTEGER)) "
      "FROM deals AS d, json_each(d.data, '$.receipts') AS r";
  std::int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) sum = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.counters["receipts_thousandths"] = static_cast<double>(sum);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Arg(5000)->Arg(20000)->Arg(50000);
}

BENCHMARK(BM_FinanceFloorSum)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_FinanceCold)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_FinanceWarm)->Apply(sizes)->Iterations(30);
BENCHMARK(BM_FinanceAfterReceipt)->Apply(sizes)->Iterations(30);
BENCHMARK(BM_FinanceAfter257Changes)->Apply(sizes)->Iterations(5);

}  // namespace
