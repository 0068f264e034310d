// A data folder that no longer opens, with automatic backups in "backups" for the
// start-up restore, and a scripted stand-in for the shell's boxes and waits that
// records what the user would have seen.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "restore_fixture.h"
#include "secrets.h"
#include "startup/startup_kinds.h"

namespace quarn::testing {

// What the fake prompts were asked, in order: "secret <prompt>", "wait <seconds>",
// "info <text> [<button>]" or "error <text> [<button>]".
class FakePrompts final : public StartupPrompts {
 public:
  std::deque<SecretAnswer> answers;  // taken in order; none left answers kCancelled
  std::vector<std::string> events;

  SecretAnswer ask_secret(std::string_view prompt) override {
    events.push_back("secret " + std::string(prompt));
    if (answers.empty()) return SecretAnswer{SecretAnswer::Kind::kCancelled, {}};
    SecretAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void show_message(BoxLevel level, std::string_view text, std::string_view button) override {
    events.push_back(std::string(level == BoxLevel::kInfo ? "info " : "error ") + std::string(text) + " [" +
                     std::string(button) + "]");
  }
  void wait_seconds(std::uint32_t seconds) override { events.push_back("wait " + std::to_string(seconds)); }

  void type(std::string code) { answers.push_back(SecretAnswer{SecretAnswer::Kind::kTyped, std::move(code)}); }
};

inline const std::string kOfficeCode = "2468";

// The office code's hash, made once: hashing costs tens of milliseconds.
inline const std::string& office_code_hash() {
  static const std::string hash = *hash_secret(kOfficeCode);
  return hash;
}

class StartupFixture : public RestoreFixture {
 protected:
  // 2025-03-08T12:00:00Z, two days after the fixture's archives were made.
  const std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days(std::chrono::year(2025) / std::chrono::March / 8) + std::chrono::hours(12);

  std::filesystem::path backups() const { return data_ / "backups"; }

  // The live database replaced by one holding the office code (and, when given, an
  // initialized office profile), or by `bytes` that are no database at all.
  void live_with_code(const std::optional<std::string>& password, bool initialized = false) {
    make_database(data_ / "quarn.sqlite", 4, [&](Connection& c) {
      if (password) {
        ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.password', '" + *password + "')"));
      }
      if (initialized) {
        ASSERT_TRUE(c.exec("INSERT INTO meta (key, value) VALUES ('office.profile', "
                           "'{\"name\":\"م\",\"phone\":\"\",\"address\":\"\",\"footer\":\"\",\"initialized\":true}')"));
      }
    });
  }
  void live_unreadable() { put_file(data_ / "quarn.sqlite", std::string(4096, 'x')); }

  // An archive "backups"/`name` of the fixture's database and photo A, made at
  // `created_at`, with a "trustedAt" when given, last written `age` before now.
  std::filesystem::path put_auto(const std::string& name, const std::string& created_at,
                                 std::optional<std::string> trusted_at = std::nullopt,
                                 std::chrono::seconds age = std::chrono::seconds(0), std::int64_t schema = 5,
                                 bool with_database = true) {
    const std::string photo = "photo A's bytes";
    std::vector<ManifestFile> files = {record_of("media/" + kMediaA, photo)};
    std::vector<std::pair<std::string, std::string>> entries = {{"media/" + kMediaA, photo}};
    if (with_database) {
      files.insert(files.begin(), record_of("quarn.sqlite", db_));
      entries.insert(entries.begin(), {"quarn.sqlite", db_});
    }
    Manifest m = manifest_of(files);
    m.created_at = created_at;
    m.schema_version = schema;
    std::string text = write_backup_manifest(m);
    if (trusted_at) {
      const std::string line = "\"createdAt\": \"" + created_at + "\",";
      text.replace(text.find(line), line.size(), line + "\n  \"trustedAt\": \"" + *trusted_at + "\",");
    }
    const std::filesystem::path path = backups() / name;
    put_file(path, archive_builder(entries, text).build());
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
  }

  // The names of the data folder's entries that begin with `prefix`.
  std::vector<std::string> entries_named(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data_))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace quarn::testing
