// A Backend over a fresh data folder of its own, with a clock that stands still, for
// tests that run commands the way the command bridge does.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "open_data.h"
#include "dispatch.h"
#include "meta.h"
#include "office_code.h"

namespace quarn::testing {

// 2025-03-01T09:00:00Z.
inline std::chrono::system_clock::time_point fixture_epoch() {
  using namespace std::chrono;
  return sys_days(year(2025) / March / 1) + hours(9);
}

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quarn-pipeline-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    open(BackendOptions{});
  }
  void TearDown() override {
    shared_.reset();
    // The thumbnail worker may still be storing a card of a just-finished upload.
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      ec.clear();
      std::filesystem::remove_all(dir_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "cannot remove " << dir_ << ": " << ec.message();
  }

  // (Re)opens the data folder; the earlier Backend is dropped first.
  void open(BackendOptions options) {
    shared_.reset();
    auto backend = open_data(dir_, options, clock_);
    ASSERT_TRUE(backend) << backend.error().code;
    shared_.emplace(std::move(*backend));
  }

  // The Backend, for setting up state directly (the test's thread is the only user).
  Backend& backend() { return *shared_->lock(); }

  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    return dispatch_command(*shared_, command, payload);
  }

  // The refusal's code, or "ok" for an answer.
  std::string code_of(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    auto answer = call(command, payload);
    return answer ? std::string("ok") : answer.error().code;
  }

  // The details of the audit rows of `action`, oldest first.
  std::vector<std::string> audit_details(std::string_view action) {
    auto stmt = backend().conn.prepare("SELECT detail FROM audit WHERE action = ?1 ORDER BY id");
    EXPECT_TRUE(stmt && stmt->bind_text(1, action));
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  std::filesystem::path dir_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(fixture_epoch());
  std::optional<SharedBackend> shared_;
};

// A BackendFixture already signed in with the initial office code.
class SignedInFixture : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    ASSERT_TRUE(call("session_login", {{"password", initial_office_code()}}));
  }

  // The stored meta value, or none when the key is absent.
  std::optional<std::string> meta(std::string_view key) { return *meta_get(backend().conn, key); }
};

}  // namespace quarn::testing
