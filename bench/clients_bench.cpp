// The clients page at office scale: 10,000 open requests of 3 to 6 criteria against
// 10,000 listed houses for sale (one bucket), with matching cold, warm, after one
// property row write and after one client save, and the worst case in which every
// criterion passes and no budget fits, beside its floor: one pass over the same
// pairs doing only the budget test. Then the name and phone searches over 30,000 and
// 100,000 requests. Rows are seeded in one transaction through the row writers.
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

constexpr std::array<std::string_view, 12> kDistricts = {
    "الكرادة", "المنصور", "زيونة", "الجادرية", "اليرموك", "الأعظمية",
    "الكاظمية", "حي الجامعة", "الدورة", "البياع", "الغدير", "السيدية"};
constexpr std::array<std::string_view, 8> kNames = {"أبو علي", "سارة",   "حسين كاظم", "أم محمد",
                                                     "زينب",    "مصطفى", "عباس",      "نور الهدى"};

using quarn::bench::uuid_of;

quarn::StoredProperty seeded_house(std::int64_t n) {
  quarn::StoredProperty p;
  p.id = uuid_of(n, 0);
  p.version = 1;
  auto& s = p.specifications;
  s.property_type = quarn::PropertyType::kHouse;
  s.district = std::string(kDistricts[n % kDistricts.size()]);
  s.area_sqm = fmt::format("{}.{}", 100 + n % 400, n % 10);
  s.bedrooms = static_cast<double>(n % 6);
  s.amenities = n % 2 == 0 ? std::vector<std::string>{"مصعد", "مولدة"} : std::vector<std::string>{"مولدة"};
  p.offer.transaction_type = quarn::TransactionType::kSale;
  p.offer.asking_price = fmt::format("{}000000.000", 50 + n % 900);
  p.state = quarn::ListingState::listed(quarn::MarketStatus::kAvailable);
  p.created_at = "2025-03-01T09:00:00.000Z";
  p.updated_at = p.created_at;
  return p;
}

// Kinds of seeded requests: fitting (the first fitting house is within the first
// dozen candidates), hopeless (every criterion passes, no budget fits), and plain
// (no criteria; for the searches).
enum class Requests { kFitting, kHopeless, kPlain };

quarn::Client seeded_request(std::int64_t n, Requests kind) {
  quarn::Client c;
  c.id = uuid_of(n, 1);
  c.name = fmt::format("{} {}", kNames[n % kNames.size()], n);
  c.phone = fmt::format("079{:08d}", n);
  c.type = quarn::TransactionType::kSale;
  c.property_type = "house";
  c.max = "1000000000";
  if (kind == Requests::kFitting) {
    c.criteria["district"] = std::string(kDistricts[n % kDistricts.size()]);
    c.criteria["bedroomsMin"] = std::to_string(n % 3);
    c.criteria["transactionType"] = "sale";
    if (n % 4 >= 1) c.criteria["areaSqmMax"] = "450";
    if (n % 4 >= 2) c.criteria["amenities"] = "مولدة";
    if (n % 4 >= 3) c.criteria["priceMax"] = "990000000";
  } else if (kind == Requests::kHopeless) {
    c.max = "1";
    c.criteria["bedroomsMin"] = "0";
    c.criteria["areaSqmMin"] = "1";
    c.criteria["amenities"] = "مولدة";
    if (n % 4 >= 1) c.criteria["district"] = " ";
    if (n % 4 >= 2) c.criteria["priceMin"] = "1";
    if (n % 4 >= 3) c.criteria["bedroomsMax"] = "9";
  }
  if (n % 5 == 0) c.notes = "يفضل قرب المدارس";
  return c;
}

using Office = quarn::bench::BenchOffice;

void seed(Office& office, std::int64_t properties, std::int64_t requests, Requests kind) {
  office.open();
  quarn::Connection& conn = office.backend->conn;
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  for (std::int64_t n = 1; n <= properties; ++n) {
    if (!quarn::save_property_row(conn, seeded_house(n), true)) throw std::runtime_error("property insert failed");
  }
  auto client = conn.prepare("INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3)");
  if (!client) throw std::runtime_error("prepare failed");
  for (std::int64_t n = 1; n <= requests; ++n) {
    const quarn::Client c = seeded_request(n, kind);
    (void)client->bind_text(1, c.id);
    (void)client->bind_text(2, quarn::write_client_json(c));
    (void)client->bind_int64(3, n);
    if (!client->run()) throw std::runtime_error("client insert failed");
    client->reset();
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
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

BENCHMARK(BM_ClientsMatchCold)->Apply(match_runs);
BENCHMARK(BM_ClientsMatchWarm)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ClientsMatchAfterPropertyWrite)->Apply(match_runs);
BENCHMARK(BM_ClientsMatchAfterClientSave)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClientsMatchNoneFitsCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClientsMatchFloorBudgetOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClientsSearchName)->Apply(search_sizes);
BENCHMARK(BM_ClientsSearchPhone9)->Apply(search_sizes);

}  // namespace
