// The backup archive writer's own cost. Storing 1 GiB from memory through the
// writer (CRC-32 and the ZIP records on top of the writes) beside a plain write of
// the same bytes, each with and without the final flush: their ratio is the
// writer's overhead (goal: at least 90 % of the plain write's throughput). And
// Deflate at level 6 of a 50 MB database, whose speed the format's level fixes.
// And the first stage of a restore: verifying and extracting an archive of 2 GiB (and
// 0.5 GiB) against its floor, `cp` of the archive's bytes into the data folder's
// volume plus one `sync`, measured in the same iteration (goal: at least 80 % of the
// floor's throughput), with the peak resident memory's growth (goal: at most 64 MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_memory.h"
#include "backup/archive_writer.h"
#include "backup/manifest.h"
#include "backup/restore_db_check.h"
#include "backup/restore_extract.h"
#include "platform/fs.h"
#include "sha256.h"
#include "sqlite.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using quarn::ArchiveMethod;
using quarn::ArchiveWriter;
namespace platform = quarn::platform;

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kPieces = 1024;  // 1 GiB
// Rows of the database copy, for a file of about 50 MB.
constexpr int kRows = 82000;

// A fresh folder in the temporary folder, removed with its files at the end.
class BenchDir {
 public:
  BenchDir() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / fmt::format("quarn-backup-bench-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir_);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A new file name each time: rewriting one name would make some file systems flush it.
  fs::path next() { return dir_ / fmt::format("f-{}", n_++); }

 private:
  fs::path dir_;
  int n_ = 0;
};

std::string random_piece() {
  std::mt19937_64 gen(42);
  std::string out(kPiece, '\0');
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

platform::File create(const fs::path& p) {
  auto file = platform::open_file(p, platform::OpenMode::kCreateNew);
  if (!file) throw std::runtime_error(file.error().message);
  return std::move(*file);
}

template <class WriteAll>
void run_gibibyte(benchmark::State& state, WriteAll write_all) {
  const bool flush = state.range(0) != 0;
  const std::string piece = random_piece();
  BenchDir dir;
  for (auto _ : state) {
    fs::path p = dir.next();
    platform::File file = create(p);
    if (!write_all(file, piece)) {
      state.SkipWithError("writing failed");
      return;
    }
    if (flush && !file.flush()) state.SkipWithError("flush failed");
    (void)file.close();
    state.PauseTiming();
    fs::remove(p);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
}

void BM_PlainWrite1GiB(benchmark::State& state) {
  run_gibibyte(state, [](platform::File& file, const std::string& piece) {
    for (std::size_t i = 0; i < kPieces; ++i)
      if (!file.write_all(piece)) return false;
    return true;
  });
}

void BM_ArchiveStored1GiB(benchmark::State& state) {
  run_gibibyte(state, [](platform::File& file, const std::string& piece) {
    ArchiveWriter writer(file);
    if (!writer.start_entry("media/0b9e2a6c-3f51-4d7e-9a0c-5e8f1d2b7a41", ArchiveMethod::kStored)) return false;
    for (std::size_t i = 0; i < kPieces; ++i)
      if (!writer.write(piece)) return false;
    return writer.finish_entry() && writer.finish();
  });
}

// About 50 MB of property-like rows: JSON texts with Arabic words, ids, prices, phones.
const std::string& database_bytes() {
  static const std::string bytes = [] {
    BenchDir dir;
    fs::path p = dir.next();
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    sqlite3_exec(db,
                 "CREATE TABLE properties (id TEXT PRIMARY KEY, specifications TEXT NOT NULL, offer TEXT NOT NULL,"
                 " owner_name TEXT, owner_phone TEXT, created_at TEXT NOT NULL);"
                 "CREATE INDEX properties_owner ON properties (owner_phone);"
                 "CREATE INDEX properties_created ON properties (created_at);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO properties VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, nullptr);
    static const char* kDistricts[] = {"الكرادة", "المنصور", "زيونة", "الجادرية", "اليرموك", "الأعظمية"};
    static const char* kNames[] = {"أحمد", "علي", "حسين", "زينب", "فاطمة", "مصطفى", "مريم"};
    std::mt19937 gen(7);
    for (int i = 0; i < kRows; ++i) {
      std::string id = fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", gen(), gen() & 0xFFFF, gen() & 0xFFF,
                                   gen() & 0xFFF, (std::uint64_t{gen()} << 16) ^ gen());
      std::string specs = fmt::format(
          R"({{"propertyType":"house","district":"{}","sectionNumber":"{}","plotNumber":"{}","areaSqm":"{}",)"
          R"("bedrooms":{},"bathrooms":{},"floors":{},"amenities":["parking","garden"],)"
          R"("description":"بيت {} في {} قرب الشارع العام، واجهة {} متر","notes":null}})",
          kDistricts[gen() % 6], gen() % 900, gen() % 5000, 100 + gen() % 900, gen() % 7, gen() % 5, 1 + gen() % 3,
          kNames[gen() % 7], kDistricts[gen() % 6], 5 + gen() % 30);
      std::string offer = fmt::format(R"({{"transactionType":"sale","askingPrice":"{}000000.000"}})", 50 + gen() % 900);
      std::string name = fmt::format("{} {}", kNames[gen() % 7], kNames[gen() % 7]);
      std::string phone = fmt::format("0770{:07d}", gen() % 10000000);
      std::string created = fmt::format("2025-{:02d}-{:02d}T{:02d}:{:02d}:00.000Z", 1 + gen() % 12, 1 + gen() % 28,
                                        gen() % 24, gen() % 60);
      const std::string* texts[] = {&id, &specs, &offer, &name, &phone, &created};
      for (int c = 0; c < 6; ++c) sqlite3_bind_text(insert, c + 1, texts[c]->data(), static_cast<int>(texts[c]->size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; VACUUM", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto read = platform::read_file(p);
    if (!read) throw std::runtime_error(read.error().message);
    return *read;
  }();
  return bytes;
}

void BM_ArchiveDeflateDatabase(benchmark::State& state) {
  const std::string& db = database_bytes();
  BenchDir dir;
  std::uint64_t archive_size = 0;
  for (auto _ : state) {
    fs::path p = dir.next();
    platform::File file = create(p);
    ArchiveWriter writer(file);
    bool ok = writer.start_entry("quarn.sqlite", ArchiveMethod::kDeflate).has_value();
    for (std::size_t at = 0; ok && at < db.size(); at += kPiece) ok = bool(writer.write(std::string_view(db).substr(at, kPiece)));
    ok = ok && writer.finish_entry() && writer.finish();
    if (!ok) {
      state.SkipWithError("writing failed");
      return;
    }
    archive_size = writer.size();
    (void)file.close();
    state.PauseTiming();
    fs::remove(p);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * db.size()));
  state.counters["database_MB"] = static_cast<double>(db.size()) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(archive_size) / 1e6;
}

// ---- verifying and extracting an archive ---------------------------------------------

using quarn::bench::reset_peak_memory;
using quarn::bench::status_mib;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr std::size_t kPhotoPieces = 4;  // 4 MiB photos, stored as they are

// A data folder with a live database, and beside it an archive of `mib` MiB: the
// 50 MB database deflated, then stored photos of random bytes, then the manifest.
struct RestoreInput {
  BenchDir dir;
  fs::path data;
  fs::path archive;
  std::uint64_t archive_bytes = 0;

  explicit RestoreInput(std::size_t mib) : data(dir.next()), archive(dir.next()) {
    fs::create_directories(data / "media");
    {
      auto live = quarn::Connection::open(data / "quarn.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (!live || !quarn::migrate_schema(*live, quarn::kSchemaVersion)) throw std::runtime_error("live database");
    }
    // The database copy: the store's schema with the 50 MB of rows in a table of its
    // own would fail the schema check, so the rows go into the properties table.
    const fs::path db_path = dir.next();
    {
      auto db = quarn::Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (!db || !quarn::migrate_schema(*db, quarn::kSchemaVersion)) throw std::runtime_error("database copy");
      if (!db->exec("ATTACH '" + fs::path(database_source()).string() + "' AS src; BEGIN; INSERT INTO properties "
                    "(id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
                    "sort_key) SELECT id, 1, specifications, offer, '{}', created_at, created_at, owner_name, "
                    "owner_phone, rowid FROM src.properties; COMMIT; DETACH src; VACUUM"))
        throw std::runtime_error("filling the database copy");
    }
    auto db_bytes = platform::read_file(db_path);
    if (!db_bytes) throw std::runtime_error(db_bytes.error().message);

    std::vector<quarn::ManifestFile> files;
    platform::File file = create(archive);
    ArchiveWriter writer(file);
    auto add = [&](const std::string& name, ArchiveMethod method, std::string_view bytes, std::size_t repeat) {
      quarn::Sha256 digest;
      bool ok = writer.start_entry(name, method).has_value();
      for (std::size_t i = 0; ok && i < repeat; ++i) {
        for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece) {
          const std::string_view piece = bytes.substr(at, kPiece);
          digest.update(piece);
          ok = bool(writer.write(piece));
        }
      }
      if (!ok || !writer.finish_entry()) throw std::runtime_error("writing " + name);
      files.push_back(quarn::ManifestFile{name, digest.hex_digest(), bytes.size() * repeat, false});
    };
    add("quarn.sqlite", ArchiveMethod::kDeflate, *db_bytes, 1);
    std::string photo = random_piece();
    std::mt19937_64 gen(9);
    for (std::size_t n = 0; (n + 1) * kPhotoPieces <= mib; ++n) {
      std::memcpy(photo.data(), &n, sizeof n);  // every photo its own bytes
      add(fmt::format("media/{:08x}-0000-4000-8000-{:012x}", n, gen() & 0xFFFFFFFFFFFFull), ArchiveMethod::kStored,
          photo, kPhotoPieces);
    }
    quarn::Manifest manifest;
    manifest.format = "quarn-backup";
    manifest.version = 1;
    manifest.schema_version = 5;
    manifest.created_at = "2025-03-06T21:30:00.000Z";
    manifest.files = std::move(files);
    const std::string text = quarn::write_backup_manifest(manifest);
    if (!writer.start_entry("manifest.json", ArchiveMethod::kDeflate) || !writer.write(text) ||
        !writer.finish_entry() || !writer.finish() || !file.flush() || !file.close())
      throw std::runtime_error("finishing the archive");
    archive_bytes = fs::file_size(archive);
  }

  // The 50 MB database of the deflate benchmark, as a file.
  fs::path database_source() {
    fs::path p = dir.next();
    std::ofstream(p, std::ios::binary) << database_bytes();
    return p;
  }
};

void BM_VerifyAndExtract(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  RestoreInput input(mib);
  const fs::path floor_copy = input.data / "floor.bin";
  const std::string floor_command =
      fmt::format("cp '{}' '{}' && sync", input.archive.string(), floor_copy.string());
  double restore_total = 0, floor_total = 0, growth = 0, check_total = 0, cpu_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (std::system(floor_command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    const double floor = seconds_since(start);
    fs::remove(floor_copy);

    reset_peak_memory();
    const double before = status_mib("VmRSS");
    start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    auto plan = quarn::verify_and_extract_backup(input.data, input.archive);
    cpu_total += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double restore = seconds_since(start);
    growth = std::max(growth, status_mib("VmHWM") - before);
    if (!plan) {
      state.SkipWithError(("refused: " + plan.error().code).c_str());
      return;
    }
    // The database check alone, which the floor has no part in. Inside the restore
    // its integrity check runs beside the media, so only what outlasts them counts there.
    start = Clock::now();
    if (!quarn::verify_extracted_database(*plan->work_dir / "quarn.sqlite")) state.SkipWithError("check failed");
    check_total += seconds_since(start);
    plan = tl::unexpected(quarn::CoreError{});  // removes the work folder
    state.SetIterationTime(restore);
    restore_total += restore;
    floor_total += floor;
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.archive_bytes));
  state.counters["archive_MiB"] = static_cast<double>(input.archive_bytes) / 1048576.0;
  state.counters["floor_ms"] = floor_total / n * 1000;
  state.counters["restore_ms"] = restore_total / n * 1000;
  state.counters["of_floor_throughput"] = floor_total / restore_total;
  state.counters["peak_growth_MiB"] = growth;
  state.counters["db_check_ms"] = check_total / n * 1000;
  state.counters["restore_cpu_ms"] = cpu_total / n * 1000;
}

}  // namespace

BENCHMARK(BM_PlainWrite1GiB)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveStored1GiB)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveDeflateDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VerifyAndExtract)->ArgName("MiB")->Arg(2048)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
