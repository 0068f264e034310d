// A shared state over a fresh data folder with a clock that stands still, and a
// dialog port that answers from a script, for the bridge's tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.h"
#include "file_dialogs.h"
#include "open_data.h"

namespace quarn::testing {

// A test queues its answers first and reads the recorded requests afterwards. Once the queue is
// empty, ask returns a default answer, the same value cancel() queues, so a dialog the script did
// not foresee looks like a cancelled one.
class ScriptedPort final : public DialogPort {
 public:
  DialogAnswer ask(const DialogRequest& request) override {
    asked.push_back(request);
    if (answers.empty()) return {};
    DialogAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void answer_path(std::string path) { answers.push_back({DialogAnswer::Kind::kPath, std::move(path)}); }
  void answer_address(std::string uri) { answers.push_back({DialogAnswer::Kind::kAddress, std::move(uri)}); }
  void cancel() { answers.push_back({}); }

  std::deque<DialogAnswer> answers;
  std::vector<DialogRequest> asked;
};

class ShellStateTest : public ::testing::Test {
 protected:
  // 2025-03-06T21:30:00Z: already 7 March in Baghdad (00:30), still 6 March in most zones.
  static std::chrono::system_clock::time_point late_evening() {
    using namespace std::chrono;
    return sys_days(year(2025) / March / 6) + hours(21) + minutes(30);
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep tests apart that run at the same time in
    // separate processes.
    root_ = std::filesystem::temp_directory_path() /
            ("quarn-shell-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(root_);
    data_ = root_ / "data";
    auto backend = open_data(data_, BackendOptions{}, clock_);
    // A fatal failure here makes GoogleTest skip the test body, so a test that runs can use state_
    // without checking it. TearDown still runs and copes with an empty pointer.
    ASSERT_TRUE(backend) << backend.error().code;
    state_ = std::make_shared<AppState>(std::move(*backend));
  }
  void TearDown() override {
    // The fixture lets go of the state before its folder is deleted. A test that keeps its own
    // copy of the pointer would hold it open.
    state_.reset();
    std::filesystem::remove_all(root_);
  }

  DialogContext dialogs(MediaExportNamer namer = {}) {
    return DialogContext{state_->backend, port_, remembered_, std::move(namer)};
  }

  std::filesystem::path root_, data_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(late_evening());
  std::shared_ptr<AppState> state_;
  ScriptedPort port_;
  LastInspectedBackup remembered_;
};

}  // namespace quarn::testing
