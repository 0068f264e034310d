// Reading and exporting a 1 GiB stored video against their floors, measured in the same
// iteration on the same file:
// - BM_MediaRanges: the whole file fetched as sequential "bytes=<start>-" ranges through
//   serve_media_request (each answer capped at 8 MiB), against pread of the same cached
//   file in blocks of the same size. Counter rate_ratio = floor time / served time (the
//   served rate as a share of pread's; the goal is at least 0.5).
// - BM_MediaExport: media_export through the command entry into a fresh file, against a
//   plain copy of the file followed by one flush. Counter ratio = export / copy (the goal
//   is at most 1.3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "open_data.h"
#include "dispatch.h"
#include "media_scheme.h"
#include "platform/fs.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr std::string_view kVideoId = "aaaaaaaa-0000-4000-8000-00000000000a";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A data folder holding one public video of kFileBytes random bytes, signed in.
struct StoredVideo {
  fs::path dir;
  fs::path out;
  fs::path file;
  std::unique_ptr<quarn::SharedBackend> shared;

  explicit StoredVideo(std::string_view name) {
    dir = fs::temp_directory_path() / fmt::format("quarn-{}-bench-{}", name, ::getpid());
    out = dir.string() + "-out";
    fs::remove_all(dir);
    fs::remove_all(out);
    fs::create_directories(out);
    auto opened = quarn::open_data(dir, {}, std::make_shared<quarn::SystemClock>());
    if (!opened) throw std::runtime_error("open_data failed");
    shared = std::make_unique<quarn::SharedBackend>(std::move(*opened));
    quarn::SharedBackend::Guard backend = shared->lock();
    quarn::unlock_session(backend->session);
    auto row = backend->conn.exec(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', NULL, 'public', 'video', 'v.mp4', 'video/mp4', {}, '', 0, 'staged', "
        "'2026-01-01T00:00:00.000Z')",
        kVideoId, kFileBytes));
    if (!row) throw std::runtime_error("media row");
    file = dir / "media" / std::string(kVideoId);
    auto writer = quarn::platform::open_file(file, quarn::platform::OpenMode::kCreateTruncate);
    if (!writer) throw std::runtime_error("stored file");
    std::string block(1 << 20, '\0');
    std::mt19937_64 random(7);
    for (char& c : block) c = static_cast<char>(random());
    for (std::uint64_t done = 0; done < kFileBytes; done += block.size()) {
      block[0] = static_cast<char>(done >> 20);
      if (!writer->write_all(block)) throw std::runtime_error("stored file write");
    }
  }
  ~StoredVideo() {
    shared.reset();
    fs::remove_all(dir);
    fs::remove_all(out);
  }
};

double served_seconds(quarn::SharedBackend& shared) {
  const auto start = Clock::now();
  std::uint64_t next = 0;
  while (next < kFileBytes) {
    quarn::MediaAnswer answer = quarn::serve_media_request(
        shared, {"/media/" + std::string(kVideoId), std::nullopt, fmt::format("bytes={}-", next)});
    if (answer.status != 206 || answer.body.empty()) throw std::runtime_error("range answer");
    next += answer.body.size();
    benchmark::DoNotOptimize(answer.body.data());
  }
  return seconds_since(start);
}

double pread_seconds(const fs::path& file) {
  const auto start = Clock::now();
  auto in = quarn::platform::open_file(file, quarn::platform::OpenMode::kRead);
  if (!in) throw std::runtime_error("open for pread");
  std::string buffer(quarn::kMediaRangeCap, '\0');
  for (std::uint64_t next = 0; next < kFileBytes;) {
    auto n = in->read_at(next, buffer.data(), buffer.size());
    if (!n || *n == 0) throw std::runtime_error("pread");
    next += *n;
    benchmark::DoNotOptimize(buffer.data());
  }
  return seconds_since(start);
}

void BM_MediaRanges(benchmark::State& state) {
  StoredVideo video("ranges");
  pread_seconds(video.file);  // both read the file from the cache
  double served_total = 0, floor_total = 0;
  for (auto _ : state) {
    const double served = served_seconds(*video.shared);
    floor_total += pread_seconds(video.file);
    served_total += served;
    state.SetIterationTime(served);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pread_ms"] = floor_total / n * 1000;
  state.counters["rate_ratio"] = floor_total / served_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The floor: the platform's plain copy, then one flush of the copy.
double copy_seconds(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  if (!quarn::platform::copy_file(from, to)) throw std::runtime_error("copy");
  auto copy = quarn::platform::open_file(to, quarn::platform::OpenMode::kReadWrite);
  if (!copy || !copy->flush()) throw std::runtime_error("copy flush");
  return seconds_since(start);
}

void BM_MediaExport(benchmark::State& state) {
  StoredVideo video("export");
  double export_total = 0, copy_total = 0;
  bool copy_first = false;
  for (auto _ : state) {
    const fs::path target = video.out / "export.mp4";
    const fs::path copy = video.out / "copy.mp4";
    // Turn about, so that neither side always meets the other's late write-back.
    double copied = copy_first ? copy_seconds(video.file, copy) : 0;
    const auto start = Clock::now();
    auto answer = quarn::dispatch_command(*video.shared, "media_export",
                                          {{"id", kVideoId}, {"path", target.string()}});
    const double exported = seconds_since(start);
    if (!answer) throw std::runtime_error("media_export failed: " + answer.error().code);
    if ((*answer)["bytes"] != kFileBytes || fs::file_size(target) != kFileBytes) throw std::runtime_error("short export");
    if (!copy_first) copied = copy_seconds(video.file, copy);
    copy_first = !copy_first;
    fs::remove(target);
    fs::remove(copy);
    export_total += exported;
    copy_total += copied;
    state.SetIterationTime(exported);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = copy_total / n * 1000;
  state.counters["ratio"] = export_total / copy_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_MediaRanges)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaExport)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
