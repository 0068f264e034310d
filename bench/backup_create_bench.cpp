// A whole backup of an office: a 20 MB database and 0.5 or 2 GiB of media (photos
// of 2 MiB and a few videos), written as a self-contained archive on the same volume,
// beside the floor of the same run: `cp` of the same files and one `sync`. The
// database phase (online copy, VACUUM, Deflate) is measured apart on an office
// without media, since the format fixes its level; and a second media-store backup
// after 10 new photos, which copies only those. Peak memory growth is reported with
// each: the peak resident size during the measured steps over the resident size
// before them. The archive's CRC-32 is measured beside zlib's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "backup/backup_create.h"
#include "bench_memory.h"
#include "bench_office.h"
#include "crc32.h"
#include "sha256.h"
#include "sqlite.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kPhotoBytes = 2 * kMiB;
constexpr std::size_t kVideoBytes = 16 * kMiB;
constexpr int kProperties = 20000;  // about 20 MB of rows

using quarn::bench::uuid_of;

// Bytes that do not compress, as photos and videos do not.
const std::string& noise() {
  static const std::string bytes = [] {
    std::mt19937_64 gen(42);
    std::string out(kVideoBytes + 64 * 8, '\0');  // room for the shifted windows
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      const std::uint64_t v = gen();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }();
  return bytes;
}

struct Office : quarn::bench::BenchOffice {
  std::uint64_t media_bytes = 0;
  int photos = 0;

  // One attached photo or video of `bytes`, its file written and its size and digest
  // recorded, as an upload leaves them.
  void add_media(const std::string& property, int position, std::size_t bytes) {
    const std::string id = uuid_of(++photos, 9);
    auto insert = backend->conn.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, 'public', ?3, 'p', ?4, ?5, ?7, ?6, 'attached', '2025-03-01T09:00:00.000Z')");
    const bool video = bytes == kVideoBytes;
    std::string_view content(noise());
    content = content.substr(photos % 64 * 8, bytes);  // a shifted window, so no two files are alike
    if (!insert || !insert->bind_text(1, id) || !insert->bind_text(2, property) ||
        !insert->bind_text(3, video ? "video" : "image") || !insert->bind_text(4, video ? "video/mp4" : "image/jpeg") ||
        !insert->bind_int64(5, static_cast<std::int64_t>(bytes)) || !insert->bind_int64(6, position) ||
        !insert->bind_text(7, quarn::hex_sha256(content)) || !insert->run())
      throw std::runtime_error("media insert failed");
    std::ofstream out(dir / "media" / id, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    media_bytes += bytes;
  }
};

void seed(Office& office, std::size_t media_mib) {
  office.open();
  quarn::Connection& conn = office.backend->conn;
  if (!conn.exec("BEGIN IMMEDIATE")) throw std::runtime_error("begin failed");
  auto property = conn.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) "
      "VALUES (?1, 1, ?2, ?3, '{\"kind\":\"listed\",\"market\":\"available\"}', '2025-03-01T09:00:00.000Z', "
      "'2025-03-01T09:00:00.000Z', ?4, ?5, NULL, '2.5', '', NULL, ?6)");
  if (!property) throw std::runtime_error("prepare failed");
  for (int n = 1; n <= kProperties; ++n) {
    const std::string specs = fmt::format(
        R"({{"areaSqm":"{}","district":"الكرادة","plotNumber":"{}","propertyType":"house","sectionNumber":"{}",)"
        R"("description":"بيت في الكرادة قرب الشارع العام، واجهة {} متر، بناء حديث، طابقان، حديقة أمامية وكراج لسيارتين، )"
        R"(مطبخ واسع وصالة كبيرة وثلاث غرف نوم وحمامان، قريب من المدارس والأسواق والجامع"}})",
        100 + n % 900, n, n % 400, 5 + n % 30);
    const std::string offer = fmt::format(R"({{"askingPrice":"{}000000.000","transactionType":"sale"}})", 50 + n % 900);
    quarn::Statement& s = *property;
    if (!s.bind_text(1, uuid_of(n, 0)) || !s.bind_text(2, specs) || !s.bind_text(3, offer) ||
        !s.bind_text(4, fmt::format("مالك العقار رقم {}", n)) || !s.bind_text(5, fmt::format("079{:08d}", n)) ||
        !s.bind_int64(6, n) || !s.run())
      throw std::runtime_error("insert failed");
    s.reset();
  }
  fs::create_directories(office.dir / "media");
  const std::size_t videos = media_mib == 0 ? 0 : media_mib >= 1024 ? 4 : 1;
  const std::size_t photos = media_mib == 0 ? 0 : (media_mib * kMiB - videos * kVideoBytes) / kPhotoBytes;
  for (std::size_t i = 0; i < photos + videos; ++i)
    office.add_media(uuid_of(static_cast<std::int64_t>(i % kProperties) + 1, 0), static_cast<int>(i % 30),
                     i < photos ? kPhotoBytes : kVideoBytes);
  if (!conn.exec("COMMIT")) throw std::runtime_error("commit failed");
}

Office& office_of(std::size_t media_mib) {
  return quarn::bench::seeded_office<Office>("backup", std::to_string(media_mib),
                                             [&](Office& office) { seed(office, media_mib); });
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// One backup of the office into `target` (a folder, or an archive path in the media-store
// mode); throws on failure.
quarn::BackupResult backup(Office& office, const fs::path& target, bool media_store) {
  auto job = quarn::take_snapshot(office.dir, std::chrono::system_clock::now(), target, media_store);
  if (!job) throw std::runtime_error("snapshot failed: " + job.error().message);
  auto written = quarn::write_backup_archive(std::move(*job));
  if (!written) throw std::runtime_error("backup failed: " + written.error().message);
  return *written;
}

fs::path fresh_target(const Office& office, const char* name) {
  fs::path target = office.dir.string() + "-" + name;
  fs::remove_all(target);
  fs::create_directories(target);
  return target;
}

// Self-contained backups of `office` into a folder emptied after each; reports `bytes`
// per backup and the memory growth.
void run_self_contained(benchmark::State& state, Office& office, const char* folder, std::uint64_t bytes) {
  const fs::path target = fresh_target(office, folder);
  quarn::bench::reset_peak_memory();
  const double before = quarn::bench::status_mib("VmRSS");
  for (auto _ : state) {
    backup(office, target, false);
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["data_MiB"] = static_cast<double>(bytes) / kMiB;
  state.counters["peak_growth_MiB"] = quarn::bench::status_mib("VmHWM") - before;
  fs::remove_all(target);
}

void BM_BackupSelfContained(benchmark::State& state) {
  Office& office = office_of(static_cast<std::size_t>(state.range(0)));
  run_self_contained(state, office, "usb", office.media_bytes + fs::file_size(office.dir / "quarn.sqlite"));
}

// The floor: the same files copied by `cp` and flushed by one `sync`.
void BM_CopyFloor(benchmark::State& state) {
  Office& office = office_of(static_cast<std::size_t>(state.range(0)));
  const fs::path target = fresh_target(office, "copy");
  const std::string command = fmt::format("cp -r '{}' '{}' '{}' && sync", (office.dir / "media").string(),
                                          (office.dir / "quarn.sqlite").string(), target.string());
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    state.PauseTiming();
    bytes = folder_bytes(target);
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  fs::remove_all(target);
}

// The database phase alone: an office with its 20 MB of rows and no media.
void BM_BackupDatabaseOnly(benchmark::State& state) {
  Office& office = office_of(0);
  run_self_contained(state, office, "db", fs::file_size(office.dir / "quarn.sqlite"));
}

// A media-store backup after a first one and 10 new photos: only those are copied.
void BM_SecondMediaStoreBackup(benchmark::State& state) {
  Office& office = office_of(static_cast<std::size_t>(state.range(0)));
  const fs::path store = fresh_target(office, "store");
  backup(office, store / "auto-1.quarnbak", true);
  quarn::bench::reset_peak_memory();
  const double before = quarn::bench::status_mib("VmRSS");
  int run = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10; ++i) office.add_media(uuid_of(1, 0), 30 + i, kPhotoBytes);
    state.ResumeTiming();
    backup(office, store / fmt::format("auto-{}.quarnbak", ++run), true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 10 * kPhotoBytes));
  state.counters["peak_growth_MiB"] = quarn::bench::status_mib("VmHWM") - before;
  fs::remove_all(store);
}

// The archive's CRC-32 over pieces of the size a copy hands over, beside zlib's table
// CRC it replaces (the same values).
void BM_Crc32Folded(benchmark::State& state) {
  const std::string_view piece(noise().data(), quarn::Sha256Pipeline::kPieceBytes);
  std::uint32_t crc = 0;
  for (auto _ : state) crc = quarn::crc32_update(crc, piece.data(), piece.size());
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const std::string_view piece(noise().data(), quarn::Sha256Pipeline::kPieceBytes);
  uLong crc = 0;
  for (auto _ : state) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}

}  // namespace

BENCHMARK(BM_Crc32Folded);
BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_BackupSelfContained)->ArgName("media_MiB")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();
BENCHMARK(BM_CopyFloor)->ArgName("media_MiB")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_BackupDatabaseOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SecondMediaStoreBackup)->ArgName("media_MiB")->Arg(2048)->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();
