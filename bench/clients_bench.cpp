// The clients page at office scale: 10,000 open requests of 3 to 6 criteria against
// 10,000 listed houses for sale (one bucket): the first page's list call cold, and
// matching cold, warm, after one property row write and after one client save, and
// the worst case in which every criterion passes and no budget fits, beside its
// floor: one pass over the same pairs doing only the budget test. Then the name and
// phone searches over 30,000 and 100,000 requests. Rows are seeded in one
// transaction through the row writers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "bench_office.h"
#include "client_rows.h"

#include "backend.h"
#include "client_record.h"
#include "dispatch.h"
#include "property_records.h"
#include "property_store.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quarn::Backend;

constexpr std::int64_t kMatchSize = 10000;

using quarn::bench::Requests;
using quarn::bench::seeded_house;
using quarn::bench::seeded_request;
using Office = quarn::bench::BenchOffice;

void seed(Office& office, std::int64_t properties, std::int64_t requests, Requests kind) {
  office.open();
  quarn::bench::write_client_rows(office.backend->conn, properties, requests, kind);
}

Office& office_of(std::int64_t properties, std::int64_t requests, Requests kind) {
  return quarn::bench::seeded_office<Office>(
      "clients", fmt::format("{}-{}-{}", properties, requests, static_cast<int>(kind)),
      [&](Office& office) { seed(office, properties, requests, kind); });
}

const json kMatches = {{"query", {{"matches", true}}}};

// How a matching call is measured: on a freshly opened Backend, again with nothing
// written, after one property row written, or after one request saved.
enum class MatchCall { kCold, kWarm, kAfterPropertyWrite, kAfterClientSave };

void run_matches(benchmark::State& state, Requests kind, MatchCall mode) {
  Office& office = office_of(kMatchSize, kMatchSize, kind);
  office.open();
  json answer = office.call("clients_page", kMatches);
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == MatchCall::kCold) office.open();
    if (mode == MatchCall::kAfterPropertyWrite) {
      quarn::StoredProperty p = seeded_house(1 + n % kMatchSize);
      p.version += 1 + n;
      if (!quarn::save_property_row(office.backend->conn, p, false)) throw std::runtime_error("write failed");
    }
    if (mode == MatchCall::kAfterClientSave) {
      office.call("client_save", {{"client", quarn::client_to_value(seeded_request(1 + n % kMatchSize, kind))}});
    }
    ++n;
    state.ResumeTiming();
    answer = office.call("clients_page", kMatches);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["matched"] = answer["matched"].is_number() ? answer["matched"].get<double>() : -1.0;
}

// The page's first list call on a freshly opened Backend: no matching, one page.
void BM_ClientsListCold(benchmark::State& state) {
  Office& office = office_of(kMatchSize, kMatchSize, Requests::kFitting);
  const json list = {{"query", {{"matches", false}, {"page", 1}, {"size", 10}}}};
  json answer;
  for (auto _ : state) {
    state.PauseTiming();
    office.open();
    state.ResumeTiming();
    answer = office.call("clients_page", list);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ClientsMatchCold(benchmark::State& s) { run_matches(s, Requests::kFitting, MatchCall::kCold); }
void BM_ClientsMatchWarm(benchmark::State& s) { run_matches(s, Requests::kFitting, MatchCall::kWarm); }
void BM_ClientsMatchAfterPropertyWrite(benchmark::State& s) {
  run_matches(s, Requests::kFitting, MatchCall::kAfterPropertyWrite);
}
void BM_ClientsMatchAfterClientSave(benchmark::State& s) {
  run_matches(s, Requests::kFitting, MatchCall::kAfterClientSave);
}
void BM_ClientsMatchNoneFitsCold(benchmark::State& s) { run_matches(s, Requests::kHopeless, MatchCall::kCold); }

// Floor of the worst case: every request against every candidate of its bucket,
// only the budget test, over the entries and the index the page itself built.
void BM_ClientsMatchFloorBudgetOnly(benchmark::State& state) {
  Office& office = office_of(kMatchSize, kMatchSize, Requests::kHopeless);
  office.open();
  office.call("clients_page", kMatches);
  const auto& entries = *office.backend->caches.client_cache;
  const auto& index = office.backend->caches.match_index->index;
  const auto bucket = index.bucket(quarn::TransactionType::kSale, quarn::PropertyType::kHouse);
  for (auto _ : state) {
    std::int64_t fits = 0;
    for (const quarn::ClientPageEntry& e : entries) {
      if (!e.active) continue;
      const quarn::Int128 min = std::get<std::int64_t>(e.min);
      const quarn::Int128 max = std::get<std::int64_t>(e.max) + std::get<std::int64_t>(e.price_allowance);
      for (std::uint32_t position : bucket) {
        const quarn::MatchIndexEntry& p = index.entries[position];
        const quarn::Int128 price = std::get<std::int64_t>(p.price);
        fits += price * e.period_months >= min * p.period_months && max * p.period_months >= price * e.period_months;
      }
    }
    benchmark::DoNotOptimize(fits);
  }
}

void run_search(benchmark::State& state, std::string_view search) {
  Office& office = office_of(0, state.range(0), Requests::kPlain);
  office.open();
  const json payload = {{"query", {{"search", search}}}};
  json answer = office.call("clients_page", payload);
  for (auto _ : state) {
    answer = office.call("clients_page", payload);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["found"] = answer["found"].get<double>();
}
void BM_ClientsSearchName(benchmark::State& s) { run_search(s, "سارة"); }
void BM_ClientsSearchPhone9(benchmark::State& s) { run_search(s, "790000123"); }

void match_runs(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(5); }
void search_sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Arg(30000)->Arg(100000)->Iterations(20);
}

BENCHMARK(BM_ClientsListCold)->Apply(match_runs);
BENCHMARK(BM_ClientsMatchCold)->Apply(match_runs);
BENCHMARK(BM_ClientsMatchWarm)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ClientsMatchAfterPropertyWrite)->Apply(match_runs);
BENCHMARK(BM_ClientsMatchAfterClientSave)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClientsMatchNoneFitsCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClientsMatchFloorBudgetOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClientsSearchName)->Apply(search_sizes);
BENCHMARK(BM_ClientsSearchPhone9)->Apply(search_sizes);

}  // namespace
