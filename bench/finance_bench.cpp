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

#include "backend.h"
#include "dates.h"
#include "deal_records.h"
#include "deal_store.h"
#include "dispatch.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using quarn::Backend;

constexpr int kReceiptsPerDeal = 3;
constexpr int kPrintRows = 20000;
constexpr int kChangedDeals = 257;

using quarn::bench::peak_rss_mib;

std::string deal_id_of(std::int64_t n) {
  return fmt::format("{:08x}-{:04x}-4000-8000-{:012x}", static_cast<std::uint32_t>(n * 2654435761u), 7, n);
}

quarn::Deal seeded_deal(std::int64_t n) {
  quarn::Deal d;
  d.id = deal_id_of(n);
  d.property_id = fmt::format("{:08x}-0000-4000-8000-{:012x}", static_cast<std::uint32_t>(n * 40503u), n);
  d.title = fmt::format("بيت {} في الكرادة", n);
  d.type = static_cast<quarn::TransactionType>(n % 4);
  d.amount = "150000000.000";
  d.rate = "2";
  d.fee = "3000000.000";
  d.start = fmt::format("2024-{:02}-{:02}", 1 + n % 12, 1 + n % 28);
  d.date = fmt::format("{}-{:02}-{:02}", 2023 + n % 3, 1 + n % 12, 1 + n % 28);
  if (d.type == quarn::TransactionType::kRent) {
    d.fee_rule = 2;
    d.months = 12;
    d.monthly = "250000.000";
  }
  if (n % 10 == 0) d.currency = "USD";
  d.buyer = fmt::format("زبون {}", n);
  d.phone = fmt::format("0770{:07}", n);
  for (int k = 0; k < kReceiptsPerDeal; ++k) {
    quarn::Receipt r;
    r.id = fmt::format("r{}", k);
    r.amount = fmt::format("{}000.000", 100 + (n + k) % 400);
    r.date = fmt::format("{}-{:02}-{:02}", 2024 + (n + k) % 2, 1 + (n + 5 * k) % 12, 1 + (n + k) % 28);
    r.recorded_at = "2025-03-01T09:00:00.000Z";
    d.receipts.push_back(std::move(r));
  }
  return d;
}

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
  quarn::Connection& conn = office.backend->conn;
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  for (std::int64_t n = 1; n <= count; ++n) {
    if (!quarn::write_deal_row(conn, seeded_deal(n), true)) throw std::runtime_error("deal insert failed");
  }
  auto print = conn.prepare(
      "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) "
      "VALUES (?1, ?2, '2025-03-01T09:00:00.000Z', '2025-03-02T09:00:00.000Z', 2)");
  if (!print) throw std::runtime_error("prepare failed");
  // Print rows beyond the deals' receipts stand for receipts since removed.
  for (std::int64_t i = 0; i < kPrintRows; ++i) {
    (void)print->bind_text(1, deal_id_of(1 + i % count));
    (void)print->bind_text(2, fmt::format("r{}", i / count));
    if (!print->run()) throw std::runtime_error("print insert failed");
    print->reset();
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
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
