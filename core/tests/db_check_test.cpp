/*
 * Checks that request_database_check leaves a small marker file in the data folder, and that a
 * failure to write it ends in one warning in the log, not an exception. Each test gets its own
 * temporary folder and log capture, and file system errors are forced through FaultScope.
 */
#include "dispatch.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logging.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;

class DatabaseCheckRequest : public ::testing::Test {
 protected:
  // A missing marker reads as an empty string.
  std::string marker() const {
    std::ifstream in(data_ / "check-database", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  quarn::testing::TempDir tmp_;
  // Built from tmp_, so it must stay declared after it.
  const fs::path data_ = tmp_.path();
  platform::SleepRecorder sleeps_;
  LogCapture log_;
};

TEST_F(DatabaseCheckRequest, RepeatedRequestsLeaveOneMarker) {
  request_database_check(data_);
  request_database_check(data_);
  EXPECT_EQ(marker(), "a damaged page was met\n");
  // One line is 23 bytes, so a second request that appended would give 46.
  EXPECT_EQ(fs::file_size(data_ / "check-database"), 23u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"check-database"});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DatabaseCheckRequest, FailureIsLoggedWithItsKindAndNotRaised) {
  struct Case {
    FsOp op;
    std::uint32_t code;
    const char* line;
  } cases[] = {
      {FsOp::kOpen, 5, "could not ask for a database check at the next start: PermissionDenied"},
      {FsOp::kWrite, 112, "could not ask for a database check at the next start: StorageFull"},
      {FsOp::kRename, 32, "could not ask for a database check at the next start: ResourceBusy"},
  };
  for (const auto& c : cases) {
    log_.clear();
    // Declared inside the loop so that each case sets up its own fault.
    FaultScope faults;
    faults.fail_code(c.op, c.code, platform::kAlways);
    request_database_check(data_);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].level, LogLevel::kWarn);
    EXPECT_EQ(log_.lines()[0].message, c.line);
    EXPECT_FALSE(fs::exists(data_ / "check-database"));
    EXPECT_FALSE(fs::exists(data_ / "check-database.part"));
  }
  log_.clear();
  // This folder does not exist, so the error is a real one and not injected.
  request_database_check(data_ / "gone");
  EXPECT_TRUE(log_.contains("could not ask for a database check at the next start: NotFound"));
}

}  // namespace
}  // namespace quarn
