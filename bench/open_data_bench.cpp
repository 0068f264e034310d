// Opening the data at start on an office of 10,000 properties with 80,000 photos (a
// file each) and 10,000 thumbnail folders, beside its floor on the same file: the
// store connection alone (settings, migration check, repairs) and "PRAGMA quick_check".
// The difference is what the guard, the clean-up and the summary cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_office.h"

#include "media.h"
#include "open_data.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using quarn::bench::uuid_of;

constexpr std::int64_t kProperties = 10000;
constexpr int kPhotosPerProperty = 8;
constexpr std::int64_t kThumbnailFolders = 10000;

void seed(quarn::bench::BenchOffice& office) {
  office.open();
  quarn::Connection& conn = office.backend->conn;
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  auto property = conn.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES (?1, 1, "
      "'{\"propertyType\":\"house\",\"district\":\"الكرادة\"}', '{\"transactionType\":\"sale\"}', "
      "'{\"kind\":\"listed\",\"marketStatus\":\"available\"}', '2025-03-01T09:00:00.000Z', "
      "'2025-03-01T09:00:00.000Z', 'مالك', '07701234567', NULL, '2.5', '', NULL, ?2)");
  auto media = conn.prepare(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES (?1, ?2, 'public', 'image', 'p.jpg', 'image/jpeg', 5, '', ?3, 'attached', "
      "'2025-03-01T09:00:00.000Z')");
  if (!property || !media) throw std::runtime_error("prepare failed");
  const fs::path thumbs = quarn::thumbs_dir(office.dir);
  std::int64_t folders = 0;
  for (std::int64_t n = 1; n <= kProperties; ++n) {
    const std::string id = uuid_of(n, 0);
    (void)property->bind_text(1, id);
    (void)property->bind_int64(2, n);
    if (!property->run()) throw std::runtime_error("property insert failed");
    property->reset();
    for (int k = 0; k < kPhotosPerProperty; ++k) {
      const std::string photo = uuid_of(n, k + 1);
      (void)media->bind_text(1, photo);
      (void)media->bind_text(2, id);
      (void)media->bind_int64(3, k);
      if (!media->run()) throw std::runtime_error("media insert failed");
      media->reset();
      std::ofstream(office.dir / "media" / photo) << "photo";
      if (folders < kThumbnailFolders && k == 0) {
        fs::create_directories(thumbs / photo);
        std::ofstream(thumbs / photo / "card.jpg") << "t";
        ++folders;
      }
    }
  }
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
  office.backend.reset();
}

quarn::bench::BenchOffice& office() {
  return quarn::bench::seeded_office<quarn::bench::BenchOffice>("open-data", "10k", seed);
}

void BM_OpenData(benchmark::State& state) {
  auto& o = office();
  auto clock = std::make_shared<quarn::SystemClock>();
  for (auto _ : state) {
    auto opened = quarn::open_data(o.dir, {}, clock);
    if (!opened) {
      state.SkipWithError("open_data failed");
      break;
    }
    benchmark::DoNotOptimize(opened->installation_id);
  }
}
BENCHMARK(BM_OpenData)->Unit(benchmark::kMillisecond);

// The floor: the store connection and the quick check, nothing else.
void BM_OpenStoreQuickCheck(benchmark::State& state) {
  auto& o = office();
  for (auto _ : state) {
    auto conn = quarn::open_store(o.dir / "quarn.sqlite");
    if (!conn) {
      state.SkipWithError("open_store failed");
      break;
    }
    auto check = conn->prepare("PRAGMA quick_check");
    auto row = check ? check->step() : quarn::SqlResult<bool>(false);
    if (!row || !*row || check->column_text(0).value_or("") != "ok") {
      state.SkipWithError("quick_check failed");
      break;
    }
  }
}
BENCHMARK(BM_OpenStoreQuickCheck)->Unit(benchmark::kMillisecond);

// The clean-up alone, on an opened office with nothing left to clean: what its passes
// over the media table and the thumbnail folder cost.
void BM_CleanUpAtStart(benchmark::State& state) {
  auto& o = office();
  auto opened = quarn::open_data(o.dir, {}, std::make_shared<quarn::SystemClock>());
  if (!opened) {
    state.SkipWithError("open_data failed");
    return;
  }
  for (auto _ : state) quarn::clean_up_at_start(*opened);
}
BENCHMARK(BM_CleanUpAtStart)->Unit(benchmark::kMillisecond);

}  // namespace
