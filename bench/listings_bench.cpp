// The listings at office scale: the compact directory, the full list and the search
// over 10,000 and 100,000 properties with 8 photos each (empty files in the media
// folder), each beside its floor measured in the same run: a bare SELECT of the
// same columns through SQLite's C API, and the serialisation of the answer alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_memory.h"
#include "bench_office.h"

#include "backend.h"
#include "dispatch.h"
#include "property_records.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using quarn::Backend;

constexpr int kMediaPerProperty = 8;

constexpr std::array<std::string_view, 12> kDistricts = {
    "الكرادة", "المنصور", "زيونة", "الجادرية", "اليرموك", "الأعظمية",
    "الكاظمية", "حي الجامعة", "الدورة", "البياع", "الغدير", "السيدية"};

using quarn::bench::peak_rss_mib;

using quarn::bench::uuid_of;

quarn::StoredProperty seeded_property(std::int64_t n) {
  quarn::StoredProperty p;
  p.id = uuid_of(n, 0);
  p.version = 1;
  auto& s = p.specifications;
  s.property_type = static_cast<quarn::PropertyType>(n % 5);
  s.district = std::string(kDistricts[n % kDistricts.size()]);
  s.section_number = std::to_string(n % 400);
  s.plot_number = std::to_string(n);
  if (n % 3 == 0) s.landmark = "قرب الجامع";
  s.area_sqm = fmt::format("{}.{}", 100 + n % 400, n % 10);
  s.bedrooms = static_cast<double>(n % 6);
  s.amenities = {"مصعد", "مولدة"};
  p.offer.transaction_type = static_cast<quarn::TransactionType>(n % 4);
  p.offer.asking_price = fmt::format("{}000000.000", 50 + n % 900);
  if (p.offer.transaction_type == quarn::TransactionType::kRent) {
    p.offer.rent_payment_period = quarn::PaymentPeriod::kMonthly;
  }
  if (n % 7 == 0) p.offer.notes = "السعر قابل للتفاوض";
  p.state = n % 10 == 0 ? quarn::ListingState::archived(fmt::format("arch-{}", n), std::nullopt)
                        : quarn::ListingState::listed(quarn::MarketStatus::kAvailable);
  if (n % 10 == 0) p.archive_reason = "بيع";
  p.created_at = "2025-03-01T09:00:00.000Z";
  p.updated_at = n % 2 == 0 ? p.created_at : "2025-03-02T09:00:00.000Z";
  p.owner_name = fmt::format("مالك {}", n);
  p.owner_phone = fmt::format("079{:08d}", n);
  return p;
}

// One seeded data folder per size, kept for the whole run and removed at exit.
struct Office : quarn::bench::BenchOffice {
  // One property row rewritten, as a save does: the next list or search rebuilds.
  void touch() {
    if (!backend->conn.exec("UPDATE properties SET version = version + 1 WHERE sort_key = 1")) {
      throw std::runtime_error("update failed");
    }
  }
};

void seed(Office& office, std::int64_t count) {
  office.open();
  quarn::Connection& conn = office.backend->conn;
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  auto property = conn.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) "
      "VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, '2.5', ?9, NULL, ?10)");
  auto media = conn.prepare(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES (?1, ?2, 'public', 'image', ?3, 'image/jpeg', 123456, '', ?4, 'attached', "
      "'2025-03-01T09:00:00.000Z')");
  if (!property || !media) throw std::runtime_error("prepare failed");
  fs::create_directories(office.dir / "media");
  for (std::int64_t n = 1; n <= count; ++n) {
    const quarn::StoredProperty p = seeded_property(n);
    quarn::Statement& s = *property;
    (void)s.bind_text(1, p.id);
    (void)s.bind_text(2, quarn::serialize_specifications_text(p.specifications));
    (void)s.bind_text(3, quarn::serialize_offer_text(p.offer));
    (void)s.bind_text(4, quarn::serialize_listing_state_text(p.state));
    (void)s.bind_text(5, p.created_at);
    (void)s.bind_text(6, p.updated_at);
    (void)s.bind_text(7, p.owner_name);
    (void)s.bind_text(8, p.owner_phone);
    (void)s.bind_text(9, p.archive_reason);
    (void)s.bind_int64(10, n);
    if (!s.run()) throw std::runtime_error("insert failed");
    s.reset();
    for (int k = 0; k < kMediaPerProperty; ++k) {
      const std::string id = uuid_of(n, k + 1);
      quarn::Statement& m = *media;
      (void)m.bind_text(1, id);
      (void)m.bind_text(2, p.id);
      (void)m.bind_text(3, fmt::format("photo-{}.jpg", k));
      (void)m.bind_int64(4, k);
      if (!m.run()) throw std::runtime_error("media insert failed");
      m.reset();
      std::ofstream(office.dir / "media" / id);
    }
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
}

Office& office_of(std::int64_t count) {
  return quarn::bench::seeded_office<Office>("listings", std::to_string(count),
                                             [&](Office& office) { seed(office, count); });
}

void report(benchmark::State& state, std::size_t bytes) {
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// How a list call is measured: right after opening the data (cold), again with nothing
// written (warm, the kept answer), or right after one row write (one row re-read).
enum class ListCall { kFirst, kSecond, kAfterWrite };

void run_list(benchmark::State& state, std::string_view command, ListCall mode) {
  Office& office = office_of(state.range(0));
  office.open();
  std::string text;
  office.answer(command).write(text);
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == ListCall::kFirst) office.open();
    if (mode == ListCall::kAfterWrite) office.touch();
    state.ResumeTiming();
    // The answer as the writers take it: a finished text is not parsed.
    benchmark::DoNotOptimize(office.answer(command));
  }
  const std::size_t bytes = text.size();
  report(state, bytes);
}

void BM_CompactFirst(benchmark::State& s) { run_list(s, "properties_list_compact", ListCall::kFirst); }
void BM_CompactSecond(benchmark::State& s) { run_list(s, "properties_list_compact", ListCall::kSecond); }
void BM_CompactAfterWrite(benchmark::State& s) { run_list(s, "properties_list_compact", ListCall::kAfterWrite); }
void BM_ListFirst(benchmark::State& s) { run_list(s, "properties_list", ListCall::kFirst); }
void BM_ListSecond(benchmark::State& s) { run_list(s, "properties_list", ListCall::kSecond); }
void BM_ListAfterWrite(benchmark::State& s) { run_list(s, "properties_list", ListCall::kAfterWrite); }

// Floor: the rows and the media rows of a list read with SQLite alone.
void BM_FloorSelect(benchmark::State& state) {
  Office& office = office_of(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open_v2((office.dir / "quarn.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* queries[] = {
      "SELECT id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
      "floor_price, commission_rate, archive_reason FROM properties ORDER BY sort_key DESC",
      "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' AND status = 'attached' "
      "ORDER BY property_id, position"};
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const char* sql : queries) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
          sqlite3_column_text(stmt, c);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        }
      }
      sqlite3_finalize(stmt);
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
  report(state, 0);
}

// Floor: serialising a list answer already built.
void run_serialise(benchmark::State& state, std::string_view command) {
  Office& office = office_of(state.range(0));
  office.open();
  const nlohmann::json answer = office.call(command);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = answer.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  report(state, bytes);
}
void BM_SerialiseCompact(benchmark::State& s) { run_serialise(s, "properties_list_compact"); }
void BM_SerialiseList(benchmark::State& s) { run_serialise(s, "properties_list"); }

constexpr std::array<std::string_view, 6> kSearches = {
    "0790 000 1234",            // phone
    "150م",                     // area
    "12/345",                   // number
    "زيونة",                    // one word
    "شقة في المنصور قرب",       // three Arabic words with a type word
    "quarn-3f2a",               // display number
};
constexpr std::array<std::string_view, 6> kSearchNames = {"phone", "area", "number", "word", "typed_words",
                                                          "display_number"};

void run_search(benchmark::State& state, bool after_write) {
  Office& office = office_of(state.range(0));
  const std::string_view search = kSearches[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(std::string(kSearchNames[static_cast<std::size_t>(state.range(1))]));
  if (!office.backend) office.open();
  std::size_t bytes = office.call("properties_search", {{"search", search}}).dump().size();
  for (auto _ : state) {
    if (after_write) {
      state.PauseTiming();
      office.touch();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(office.call("properties_search", {{"search", search}}));
  }
  report(state, bytes);
}
void BM_SearchWarm(benchmark::State& s) { run_search(s, false); }
void BM_SearchAfterWrite(benchmark::State& s) { run_search(s, true); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(100000)->Iterations(3);
}
void search_sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond);
  for (std::int64_t n : {10000, 100000}) {
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(kSearches.size()); ++k) b->Args({n, k});
  }
}

BENCHMARK(BM_FloorSelect)->Apply(sizes);
BENCHMARK(BM_SerialiseCompact)->Apply(sizes);
BENCHMARK(BM_SerialiseList)->Apply(sizes);
BENCHMARK(BM_CompactFirst)->Apply(sizes);
BENCHMARK(BM_CompactSecond)->Apply(sizes);
BENCHMARK(BM_CompactAfterWrite)->Apply(sizes);
BENCHMARK(BM_ListFirst)->Apply(sizes);
BENCHMARK(BM_ListSecond)->Apply(sizes);
BENCHMARK(BM_ListAfterWrite)->Apply(sizes);
BENCHMARK(BM_SearchWarm)->Apply(search_sizes)->Iterations(20);
BENCHMARK(BM_SearchAfterWrite)->Apply(search_sizes)->Iterations(3);

}  // namespace
