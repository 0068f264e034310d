// quarn-upload-floor DIR FILE...: the core's own time for uploading FILEs through the
// command entry, as the pages send them (media_begin, 1 MiB base64 chunks, media_finish),
// over a fresh data folder DIR. Only the dispatch_command calls are timed: each chunk's
// payload is read and encoded beforehand, as the media benchmark's payload is ready
// before its clock starts. The floor that the real-window upload figures are read
// beside. Prints one JSON line {"bytes", "files", "seconds"}; exit code 1 on failure.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "dispatch.h"
#include "open_data.h"
#include "platform/fs.h"
#include "session.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1048576;

// Runs one command, adding its time to `seconds`; false (with a line on stderr) when
// the core refuses it.
bool timed_call(quarn::SharedBackend& shared, std::string_view command, const json& payload, double& seconds,
                json* answer = nullptr) {
  const auto start = Clock::now();
  auto result = quarn::dispatch_command(shared, command, payload);
  seconds += std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", std::string(command).c_str(), result.error().code.c_str());
    return false;
  }
  if (answer) *answer = std::move(*result);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: quarn-upload-floor DIR FILE...\n", stderr);
    return 2;
  }
  auto opened = quarn::open_data(argv[1], {}, std::make_shared<quarn::SystemClock>());
  if (!opened) {
    std::fputs("the data folder could not be opened\n", stderr);
    return 1;
  }
  auto shared = std::make_unique<quarn::SharedBackend>(std::move(*opened));
  quarn::unlock_session(shared->lock()->session);

  double seconds = 0;
  std::uintmax_t total = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    auto in = quarn::platform::open_file(file, quarn::platform::OpenMode::kRead);
    if (!in) {
      std::fprintf(stderr, "%s cannot be read\n", argv[i]);
      return 1;
    }
    json begun;
    if (!timed_call(*shared, "media_begin", {{"name", file.filename().string()}, {"mime", "image/jpeg"}, {"role", "public"}},
                    seconds, &begun))
      return 1;
    std::string bytes(kChunk, '\0');
    for (std::uint64_t offset = 0;; offset += kChunk) {
      std::size_t filled = 0;
      while (filled < kChunk) {
        auto got = in->read(bytes.data() + filled, kChunk - filled);
        if (!got) {
          std::fprintf(stderr, "%s cannot be read\n", argv[i]);
          return 1;
        }
        if (*got == 0) break;
        filled += *got;
      }
      if (filled == 0) break;
      total += filled;
      const json payload{{"id", begun["id"]},
                         {"offset", offset},
                         {"data", quarn::encode_base64(std::string_view(bytes.data(), filled))}};
      if (!timed_call(*shared, "media_chunk", payload, seconds)) return 1;
    }
    if (!timed_call(*shared, "media_finish", {{"id", begun["id"]}}, seconds)) return 1;
  }
  std::puts(json{{"bytes", total}, {"files", argc - 2}, {"seconds", seconds}}.dump().c_str());
  return 0;
}
