// An upload of 64 MiB and of 1 GiB through the command entry in 1 MiB base64 chunks,
// then its finish, against its floor measured in the same iteration: writing the same
// bytes to a file, one SHA-256 pass over them and one flush. Counters: floor_ms,
// chunks_ms (the upload's time before its finish), the ratio upload / floor, and how far the peak resident memory rose over the process
// before the upload (peak_growth_MiB; Linux's peak is reset before each upload).
// BM_MediaUploadText takes the same upload from its requests' texts, as quarn-script
// and the window read them: each chunk's line read into its payload, run through the
// command entry, its answer written as text, then the finish; besides the floor it
// reports entry_ms, the same upload through dispatch_command from payloads already read,
// and nlohmann_parse_ms, nlohmann's parser alone over the same lines (the reading before).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_memory.h"
#include "open_data.h"
#include "payload_text.h"
#include "base64.h"
#include "dispatch.h"
#include "platform/fs.h"
#include "session.h"
#include "sha256.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1048576;

using quarn::bench::reset_peak_memory;
using quarn::bench::status_mib;

json call(quarn::SharedBackend& shared, std::string_view command, const json& payload) {
  auto answer = quarn::dispatch_command(shared, command, payload);
  if (!answer) throw std::runtime_error(fmt::format("{} failed: {}", command, answer.error().code));
  return std::move(*answer);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The floor: the same bytes written, hashed once and flushed once.
double floor_seconds(const std::filesystem::path& file, const std::string& bytes, std::size_t chunks) {
  const auto start = Clock::now();
  auto out = quarn::platform::open_file(file, quarn::platform::OpenMode::kCreateTruncate);
  if (!out) throw std::runtime_error("floor file");
  quarn::Sha256 hash;
  for (std::size_t i = 0; i < chunks; ++i) {
    if (!out->write_all(bytes)) throw std::runtime_error("floor write");
    hash.update(bytes);
  }
  benchmark::DoNotOptimize(hash.hex_digest());
  if (!out->flush() || !out->close()) throw std::runtime_error("floor flush");
  const double took = seconds_since(start);
  std::filesystem::remove(file);
  return took;
}

// A fresh data folder at `dir` with the session unlocked; null (the benchmark marked
// as skipped) when it cannot be opened.
std::unique_ptr<quarn::SharedBackend> open_bench_backend(const std::filesystem::path& dir, benchmark::State& state) {
  std::filesystem::remove_all(dir);
  auto opened = quarn::open_data(dir, {}, std::make_shared<quarn::SystemClock>());
  if (!opened) {
    state.SkipWithError("open_data failed");
    return nullptr;
  }
  auto shared = std::make_unique<quarn::SharedBackend>(std::move(*opened));
  quarn::unlock_session(shared->lock()->session);
  return shared;
}

// One chunk of random bytes, the same for the same seed.
std::string random_chunk(std::uint64_t seed) {
  std::string bytes(kChunk, '\0');
  std::mt19937_64 random(seed);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void BM_MediaUpload(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("quarn-media-bench-{}-{}", ::getpid(), chunks);
  auto shared = open_bench_backend(dir, state);
  if (!shared) return;
  const std::string bytes = random_chunk(42);
  json payload{{"id", ""}, {"offset", 0}, {"data", quarn::encode_base64(bytes)}};

  double floor_total = 0, upload_total = 0, chunks_total = 0, growth = 0;
  for (auto _ : state) {
    const json begun = call(*shared, "media_begin", {{"name", "video.mp4"}, {"mime", "video/mp4"}, {"role", "public"}});
    payload["id"] = begun["id"];
    reset_peak_memory();
    const double before = status_mib("VmRSS");
    const auto start = Clock::now();
    for (std::size_t i = 0; i < chunks; ++i) {
      payload["offset"] = static_cast<std::uint64_t>(i * kChunk);
      benchmark::DoNotOptimize(call(*shared, "media_chunk", payload));
    }
    chunks_total += seconds_since(start);
    benchmark::DoNotOptimize(call(*shared, "media_finish", {{"id", payload["id"]}}));
    const double upload = seconds_since(start);
    growth = std::max(growth, status_mib("VmHWM") - before);
    call(*shared, "media_cancel", {{"id", payload["id"]}});

    const double floor = floor_seconds(dir / "floor.bin", bytes, chunks);
    state.SetIterationTime(upload);
    upload_total += upload;
    floor_total += floor;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_total / n * 1000;
  state.counters["chunks_ms"] = chunks_total / n * 1000;
  state.counters["ratio"] = upload_total / floor_total;
  state.counters["peak_growth_MiB"] = growth;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks * kChunk));
  shared.reset();
  std::filesystem::remove_all(dir);
}

// The text of one chunk's request as the script's line form writes it.
std::string chunk_line(std::string_view id, std::uint64_t offset, std::string_view data) {
  std::string line = R"({"command":"media_chunk","payload":{"data":")";
  line.reserve(line.size() + data.size() + 100);
  line += data;
  line += fmt::format(R"(","id":"{}","offset":{}}}}})", id, offset);
  return line;
}

void BM_MediaUploadText(benchmark::State& state) {
  const std::size_t chunks = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("quarn-media-text-bench-{}-{}", ::getpid(), chunks);
  auto shared = open_bench_backend(dir, state);
  if (!shared) return;
  const std::string bytes = random_chunk(7);
  const std::string data = quarn::encode_base64(bytes);

  double floor_total = 0, text_total = 0, entry_total = 0, nlohmann_total = 0;
  for (auto _ : state) {
    // The text road: each line made outside the timing, then read, run and answered.
    std::string id =
        call(*shared, "media_begin", {{"name", "a.mp4"}, {"mime", "video/mp4"}, {"role", "public"}})["id"].get<std::string>();
    double road = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::string line = chunk_line(id, i * kChunk, data);
      const auto start = Clock::now();
      const nlohmann::json request = quarn::read_request_text(line);
      auto answer = quarn::dispatch_command_answer(*shared, request["command"].get_ref<const std::string&>(),
                                                   request["payload"]);
      if (!answer) throw std::runtime_error("media_chunk failed: " + answer.error().code);
      std::string out = R"({"ok":)";
      answer->write(out);
      out += '}';
      benchmark::DoNotOptimize(out);
      road += seconds_since(start);
      // The reading this road replaced, for comparison: nlohmann's parser over the same line.
      const auto parse_start = Clock::now();
      benchmark::DoNotOptimize(nlohmann::json::parse(line, nullptr, false));
      nlohmann_total += seconds_since(parse_start);
    }
    const auto finish_start = Clock::now();
    benchmark::DoNotOptimize(call(*shared, "media_finish", {{"id", id}}));
    road += seconds_since(finish_start);
    call(*shared, "media_cancel", {{"id", id}});
    // The command entry alone, from payloads already read.
    id = call(*shared, "media_begin", {{"name", "a.mp4"}, {"mime", "video/mp4"}, {"role", "public"}})["id"].get<std::string>();
    json payload{{"id", id}, {"offset", 0}, {"data", data}};
    const auto entry_start = Clock::now();
    for (std::size_t i = 0; i < chunks; ++i) {
      payload["offset"] = static_cast<std::uint64_t>(i * kChunk);
      benchmark::DoNotOptimize(call(*shared, "media_chunk", payload));
    }
    benchmark::DoNotOptimize(call(*shared, "media_finish", {{"id", id}}));
    entry_total += seconds_since(entry_start);
    call(*shared, "media_cancel", {{"id", id}});

    floor_total += floor_seconds(dir / "floor.bin", bytes, chunks);
    text_total += road;
    state.SetIterationTime(road);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_total / n * 1000;
  state.counters["entry_ms"] = entry_total / n * 1000;
  state.counters["nlohmann_parse_ms"] = nlohmann_total / n * 1000;
  state.counters["ratio"] = text_total / floor_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks * kChunk));
  shared.reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_MediaUploadText)->Arg(256)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaUpload)->Arg(64)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaUpload)->Arg(1024)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
