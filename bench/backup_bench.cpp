// The backup archive writer's own cost. Storing 1 GiB from memory through the
// writer (CRC-32 and the ZIP records on top of the writes) beside a plain write of
// the same bytes, each with and without the final flush: their ratio is the
// writer's overhead (goal: at least 90 % of the plain write's throughput). And
// Deflate at level 6 of a 50 MB database, whose speed the format's level fixes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "backup/archive_writer.h"
#include "platform/fs.h"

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

}  // namespace

BENCHMARK(BM_PlainWrite1GiB)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveStored1GiB)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveDeflateDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
