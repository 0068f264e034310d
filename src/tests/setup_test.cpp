/*
 * Pins the start-up line for release and debug builds, and checks that a log file which cannot be
 * opened gives a single line on standard error.
 */
#include "setup.h"

#include <fstream>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(SetupStep, StartLineNamesTheBuild) {
#ifdef NDEBUG
  EXPECT_EQ(start_line(), "QUARN 1.0.20 starting (linux x86_64, release)");
#else
  EXPECT_EQ(start_line(), "QUARN 1.0.20 starting (linux x86_64, debug)");
#endif
}

TEST(SetupStep, LogFileThatCannotStartIsOneLineOnStandardError) {
  const auto root = std::filesystem::temp_directory_path() / ("quarn-shell-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // A plain file takes the folder's place, so nothing can be created beneath it whatever rights
  // the test runs with.
  std::ofstream(root / "data") << "a file where the data folder should be";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(start_log_file(root / "data"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[quarn] log file unavailable: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn
