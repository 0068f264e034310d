// A data folder of the benchmarks: opened as the program opens it, signed in, and
// removed with everything in it when the office goes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "open_data.h"
#include "dispatch.h"
#include "session.h"

namespace quarn::bench {

// A well-formed id for the seeded row `n` of a `kind` (a property, a client, a photo…),
// the same in every run.
inline std::string uuid_of(std::int64_t n, int kind) {
  return fmt::format("{:08x}-{:04x}-4000-8000-{:012x}", static_cast<std::uint32_t>(n * 2654435761u), kind, n);
}

struct BenchOffice {
  std::filesystem::path dir;
  std::unique_ptr<Backend> backend;

  BenchOffice() = default;
  BenchOffice(const BenchOffice&) = delete;
  BenchOffice& operator=(const BenchOffice&) = delete;
  ~BenchOffice() {
    backend.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // (Re)opens the folder with the system clock and an unlocked session; throws when it cannot.
  void open() {
    backend.reset();
    auto opened = open_data(dir, {}, std::make_shared<SystemClock>());
    if (!opened) throw std::runtime_error("open_data failed: " + opened.error().code);
    backend = std::make_unique<Backend>(std::move(*opened));
    unlock_session(backend->session);
  }

  // The command's answer as it came (a value or a finished text); a refusal throws,
  // since a benchmark of a refusal measures nothing.
  Answer answer(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    auto answer = dispatch_store_command(*backend, command, payload);
    if (!answer) throw std::runtime_error(fmt::format("{} failed: {}", command, answer.error().code));
    return std::move(*answer);
  }

  // The command's answer as a value.
  nlohmann::json call(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    return answer(command, payload).to_value();
  }
};

// The office of `key`, made and seeded once for the whole run: a fresh folder
// "quarn-{name}-bench-{pid}-{key}" in the temporary folder, filled by `seed(office)`.
// Offices live until the program ends, when their folders are removed.
template <class Office, class Seed>
Office& seeded_office(std::string_view name, const std::string& key, Seed seed) {
  static std::map<std::string, std::unique_ptr<Office>> offices;
  auto& slot = offices[key];
  if (!slot) {
    slot = std::make_unique<Office>();
    slot->dir = std::filesystem::temp_directory_path() / fmt::format("quarn-{}-bench-{}-{}", name, ::getpid(), key);
    std::filesystem::remove_all(slot->dir);
    seed(*slot);
  }
  return *slot;
}

}  // namespace quarn::bench
