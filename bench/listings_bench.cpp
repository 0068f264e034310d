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
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_memory.h"
#include "bench_office.h"
#include "listing_rows.h"

#include "backend.h"
#include "dispatch.h"
#include "property_records.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using quarn::Backend;
using quarn::bench::peak_rss_mib;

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
  quarn::bench::write_listing_rows(office.backend->conn, office.dir / "media", count);
}

Office& office_of(std::int64_t count) {
  return quarn::bench::seeded_office<Office>("listings", std::to_string(count),
                                             [&](Office& office) { seed(office, count); });
}

// The page faults the process met so far that needed no disk (each a fresh page
// touched): what new memory a call costs, beside its time.
double minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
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
  double faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == ListCall::kFirst) office.open();
    if (mode == ListCall::kAfterWrite) office.touch();
    const double faults_before = minor_faults();
    state.ResumeTiming();
    // The answer as the writers take it: a finished text is not parsed.
    benchmark::DoNotOptimize(office.answer(command));
    faults += minor_faults() - faults_before;
  }
  const std::size_t bytes = text.size();
  report(state, bytes);
  state.counters["faults_per_call"] = faults / static_cast<double>(state.iterations());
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
