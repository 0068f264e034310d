/*
 * Pins down the text of log lines, the rotation of log files on disk, the fallback to standard
 * error and the reporting of thrown exceptions. The log state is shared by the whole process, so
 * the file tests reset it before and after themselves and work in a folder of their own under a
 * fixed clock. A typical file test prefills files, installs the folder, writes lines, then
 * compares the bytes on disk with the size the state has counted. Injected faults make a chosen
 * open, write or rename fail, while the panic tests read captured messages or the standard error
 * of a dying process.
 */
#include "logging.h"

#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using platform::FaultScope;
using platform::FsOp;
using platform::SleepRecorder;
using namespace std::chrono_literals;

// 2025-03-04T09:05:07.042999Z
std::chrono::system_clock::time_point at_0905() {
  using namespace std::chrono;
  // The 42999 microseconds lie just below 43 ms, so rounding would print .043 where the tests
  // expect .042.
  return sys_days{2025y / March / 4} + 9h + 5min + 7s + 42999us;
}

using testing::slurp;

// A CR and an LF each become one space, so "\r\n" leaves two and the message stays on one line.
// Tabs, quotes and Arabic pass through, and an empty message still leaves the space after the
// level.
TEST(LogLine, FormatsTimeLevelAndBlanksLineBreaks) {
  struct Case {
    LogLevel level;
    std::string message;
    std::string line;
  } cases[] = {
      {LogLevel::kError, "x", "2025-03-04T09:05:07.042Z ERROR x"},
      {LogLevel::kInfo, "a\r\nb", "2025-03-04T09:05:07.042Z INFO a  b"},
      {LogLevel::kWarn, "", "2025-03-04T09:05:07.042Z WARN "},
      {LogLevel::kInfo, "\n\ttab \"q\" عربي\r", "2025-03-04T09:05:07.042Z INFO  \ttab \"q\" عربي "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(at_0905(), c.level, c.message), c.line);
  // Milliseconds are cut, never rounded up into the next second.
  EXPECT_EQ(format_log_line(at_0905() - 42999us + 999999us, LogLevel::kInfo, "m"), "2025-03-04T09:05:07.999Z INFO m");
}

class LogFileTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. The folder sits one level below that
  // unique parent, and neither is created here, so tests can check that nothing was written or put
  // a plain file in the folder's place.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("quarn-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "logs";
    fs::remove_all(folder_.parent_path());
    lock_log().state().reset();
  }
  void TearDown() override {
    // The state goes first, so that the log file it holds open is closed before the folder is
    // deleted.
    lock_log().state().reset();
    fs::remove_all(folder_.parent_path());
  }

  fs::path file(std::uint64_t n) const { return log_file_path(folder_, n); }
  // Replaces the whole content of file n. Call it before install_log_file, which reads the size of
  // quarn.log at that moment.
  void prefill(std::uint64_t n, std::uint64_t bytes, char fill = 'p') {
    fs::create_directories(folder_);
    std::ofstream(file(n), std::ios::binary) << std::string(bytes, fill);
  }
  std::uint64_t size_of(std::uint64_t n) const { return fs::file_size(file(n)); }

  fs::path folder_;
  FixedClock clock_{at_0905()};
  // Declared after clock_, so it is destroyed first and the log does not keep a clock that is
  // already gone.
  LogClockScope clock_scope_{clock_};
};

TEST_F(LogFileTest, InstalledLinesAppendWithFixedTime) {
  ASSERT_TRUE(install_log_file(folder_));
  write_log(LogLevel::kError, "x");
  clock_.advance(1500ms);
  write_log(LogLevel::kInfo, "second\nline");
  EXPECT_EQ(slurp(file(0)),
            "2025-03-04T09:05:07.042Z ERROR x\n"
            "2025-03-04T09:05:08.542Z INFO second line\n");
  EXPECT_EQ(lock_log().state()->current_size, size_of(0));
}

TEST_F(LogFileTest, InstallAppendsToAnExistingFileAndKnowsItsSize) {
  prefill(0, 1234);
  ASSERT_TRUE(install_log_file(folder_));
  EXPECT_EQ(lock_log().state()->current_size, 1234u);
  write_log(LogLevel::kInfo, "m");
  // The added 32 bytes are 30 of time and level, the one-letter message and the line feed.
  EXPECT_EQ(size_of(0), 1234u + 32);
  EXPECT_FALSE(fs::exists(file(1)));
}

TEST_F(LogFileTest, LinesBeforeInstallGoToStandardErrorOnly) {
  LogCapture capture;
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::kWarn, "early\nline");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "2025-03-04T09:05:07.042Z WARN early line\n");
  EXPECT_FALSE(fs::exists(folder_.parent_path()));
  // The capture sees the message as it was passed in, while standard error gets the formatted line
  // with the break blanked.
  EXPECT_TRUE(capture.contains("early\nline"));
}

TEST_F(LogFileTest, FailedInstallLeavesStandardError) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file where the folder should be";
  EXPECT_FALSE(install_log_file(folder_));
  EXPECT_FALSE(lock_log().state().has_value());
  {
    FaultScope faults;
    // This folder could be created, so the failure comes from the single injected open error,
    // whose code must reach the caller.
    faults.fail_code(FsOp::kOpen, 5, 1);
    EXPECT_EQ(install_log_file(folder_.parent_path() / "other").error().win_code, 5u);
    EXPECT_FALSE(lock_log().state().has_value());
  }
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::kInfo, "still here");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::EndsWith("INFO still here\n"));
}

// The line of a given message is 30 bytes of time and INFO plus the message.
constexpr std::uint64_t kInfoPrefix = 30;

TEST_F(LogFileTest, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  struct Case {
    std::uint64_t before;  // bytes already in quarn.log
    std::uint64_t line;    // bytes of the line without its line feed
    bool rotates;
  } cases[] = {
      {1048570, 5, false},  // ends exactly at the limit
      {1048570, 6, true},   // one byte above it
      {1048575, 0, false},  // an empty line still fits
      {kLogSizeLimit, 0, true},
      {0, 2 * kLogSizeLimit, false},  // an empty file takes any line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " + " << c.line);
    // SetUp runs once for the whole table, so each case has to drop the state and files of the one
    // before.
    lock_log().state().reset();
    fs::remove_all(folder_);
    prefill(0, c.before);
    // A lone file 4 with a gap below it shows whether a rotation took place: rotating deletes it,
    // and nothing moves up to replace it.
    prefill(4, 3, 'o');
    ASSERT_TRUE(install_log_file(folder_));
    // Lines are at least the time and the level long; a smaller limit gives the
    // same arithmetic for the shorter lines of the table.
    std::uint64_t shift = c.line < kInfoPrefix ? kInfoPrefix : 0;
    // For 1048570 + 5 the real line has 35 bytes and the limit grows by 30, so 1048570 + 35 + 1
    // again ends exactly at the limit. The guard is released at the end of this block, before
    // write_log runs.
    if (shift) {
      auto lock = lock_log();
      lock.state()->size_limit += shift;
    }
    write_log(LogLevel::kInfo, std::string(c.line + shift - kInfoPrefix, 'm'));
    if (c.rotates) {
      EXPECT_EQ(size_of(1), c.before);
      EXPECT_EQ(size_of(0), c.line + shift + 1);
      EXPECT_FALSE(fs::exists(file(4)));  // the oldest file is gone
    } else {
      EXPECT_EQ(size_of(0), c.before + c.line + shift + 1);
      EXPECT_FALSE(fs::exists(file(1)));
      EXPECT_EQ(size_of(4), 3u);
    }
  }
}

TEST_F(LogFileTest, FiveFilesAreKeptNewestFirst) {
  ASSERT_TRUE(install_log_file(folder_));
  lock_log().state()->size_limit = 100;  // two 40-byte lines per file
  for (int i = 0; i < 14; ++i) write_log(LogLevel::kInfo, fmt::format("line {:04}", i));
  std::vector<fs::path> expected;
  for (int n = 0; n < 5; ++n) expected.push_back(file(n));
  EXPECT_EQ(existing_log_files(folder_, 0, 32), expected);
  EXPECT_FALSE(fs::exists(file(5)));
  EXPECT_THAT(slurp(file(0)), ::testing::HasSubstr("line 0013"));
  EXPECT_THAT(slurp(file(0)), ::testing::HasSubstr("line 0012"));
  EXPECT_THAT(slurp(file(4)), ::testing::HasSubstr("line 0004"));
  EXPECT_THAT(slurp(file(4)), ::testing::Not(::testing::HasSubstr("line 0003")));
}

TEST_F(LogFileTest, HeldFileBacksOffForTenMinutes) {
  prefill(0, kLogSizeLimit);
  ASSERT_TRUE(install_log_file(folder_));
  SleepRecorder sleeps;
  {
    // Another program holds "quarn.log" open without delete sharing.
    FaultScope faults;
    faults.fail_code(FsOp::kRename, 32, platform::kAlways);
    write_log(LogLevel::kInfo, "first");
    EXPECT_EQ(faults.attempts(FsOp::kRename), 10);  // one rotation, retried
    EXPECT_EQ(sleeps.sleeps().size(), 9u);
    // One second short of the ten minutes, so the next line must go into the oversized file
    // without another rename attempt.
    clock_.advance(599s);
    write_log(LogLevel::kInfo, "during");
    EXPECT_EQ(faults.attempts(FsOp::kRename), 10);
    EXPECT_FALSE(fs::exists(file(1)));
    // The 36 and 37 bytes are the lines "first" and "during" with their line feeds: a blocked
    // rotation loses no lines.
    EXPECT_EQ(size_of(0), kLogSizeLimit + 36 + 37);
  }
  // Completes the 600 seconds. The rename fault ended with its scope, so this attempt succeeds and
  // clears the waiting time.
  clock_.advance(1s);
  write_log(LogLevel::kInfo, "after");
  EXPECT_EQ(size_of(1), kLogSizeLimit + 36 + 37);
  EXPECT_EQ(slurp(file(0)), "2025-03-04T09:15:07.042Z INFO after\n");
  EXPECT_FALSE(lock_log().state()->rotate_not_before.has_value());
}

TEST_F(LogFileTest, FailedWritesAndOpensFallBackToStandardError) {
  ASSERT_TRUE(install_log_file(folder_));
  FaultScope faults;
  faults.fail_code(FsOp::kWrite, 112, 1);
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::kWarn, "disk full");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "2025-03-04T09:05:07.042Z WARN disk full\n");
  // A failed write must not be counted, or later rotations would come too early.
  EXPECT_EQ(lock_log().state()->current_size, 0u);

  // A closed file is reopened for the next line; a failed reopen sends it to stderr.
  lock_log().state()->open_file.reset();
  faults.fail_code(FsOp::kOpen, 5, 1);
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::kInfo, "no file");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::EndsWith("INFO no file\n"));
  write_log(LogLevel::kInfo, "reopened");
  EXPECT_EQ(slurp(file(0)), "2025-03-04T09:05:07.042Z INFO reopened\n");
}

TEST_F(LogFileTest, ExistingLogFilesSkipsGaps) {
  prefill(0, 1);
  prefill(2, 1);
  prefill(40, 1);
  // The missing quarn.log.1 does not end the search, and file 40 lies beyond the range asked for.
  // Number 0 is the name without a suffix.
  EXPECT_EQ(existing_log_files(folder_, 0, 32), (std::vector<fs::path>{folder_ / "quarn.log", folder_ / "quarn.log.2"}));
  EXPECT_EQ(existing_log_files(folder_, 1, 3), std::vector<fs::path>{folder_ / "quarn.log.2"});
  EXPECT_TRUE(existing_log_files(folder_, 3, 3).empty());
  EXPECT_EQ(log_file_path(folder_, 17), folder_ / "quarn.log.17");
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleave) {
  ASSERT_TRUE(install_log_file(folder_));
  // Lines take 37 bytes, so 110 fit in a file and the 800 lines rotate while the threads are still
  // writing. Four full files and a last one of 30 lines leave 470, hence the bound of 400 below.
  lock_log().state()->size_limit = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) write_log(LogLevel::kInfo, fmt::format("t{} {:03}", t, i));
    });
  for (auto& th : threads) th.join();
  std::size_t lines = 0;
  for (const auto& p : existing_log_files(folder_, 0, 5)) {
    std::ifstream in(p);
    for (std::string l; std::getline(in, l); ++lines)
      EXPECT_THAT(l, ::testing::MatchesRegex("2025-03-04T09:05:07\\.042Z INFO t[0-3] [0-9]{3}"));
  }
  // Five files of 4096 bytes hold the last lines; nothing was torn.
  EXPECT_GT(lines, 400u);
}

// ---- Panics ---------------------------------------------------------------

TEST(Panic, LineNamesThreadPlaceAndCutsTheMessage) {
  LogCapture capture;
  std::string long_message;
  // Mixes one-byte and two-byte characters to show that the cut counts characters: the 300 kept
  // take 450 bytes, and no character is split.
  for (int i = 0; i < 1000; ++i) long_message += (i % 2 ? "ب" : "a");
  log_panic("quarn-thumbs", "core/src/x.cpp:12", long_message);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, LogLevel::kError);
  std::string expected_cut;
  for (int i = 0; i < 300; ++i) expected_cut += (i % 2 ? "ب" : "a");
  EXPECT_EQ(capture.lines()[0].message, "panic in thread quarn-thumbs at core/src/x.cpp:12: " + expected_cut);
}

// Standard exceptions, strings and literals give their own text. Other types, and a null exception
// pointer, give the fixed word "panic".
TEST(Panic, MessageOfTheThrownValue) {
  auto of = [](auto thrown) { return panic_message(std::make_exception_ptr(thrown)); };
  EXPECT_EQ(of(std::runtime_error("boom")), "boom");
  EXPECT_EQ(of(std::string("text")), "text");
  EXPECT_EQ(of("literal"), "literal");
  EXPECT_EQ(of(42), "panic");
  EXPECT_EQ(panic_message(nullptr), "panic");
}

TEST(Panic, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  std::thread([&] { unnamed = current_thread_name(); }).join();
  // The name belongs to the thread that sets it, so it is read inside the same thread. The join
  // makes the result ready to compare.
  std::thread([&] {
    set_thread_name("quarn-thumbs");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "quarn-thumbs");
}

TEST(Panic, BoundaryCatchesEverythingAndLogsItsPlace) {
  LogCapture capture;
  bool finished = false;
  EXPECT_TRUE(run_catching_panic([&] { finished = true; }));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(capture.lines().empty());

  int line = 0;
  std::thread([&] {
    // The logged place is that of the run_catching_panic call, so this line must stay directly
    // above the first call. Anything put between them breaks the expected number.
    line = __LINE__ + 1;
    EXPECT_FALSE(run_catching_panic([] { throw std::out_of_range("index 7"); }));
    EXPECT_FALSE(run_catching_panic([] { throw 3.5; }));
  }).join();
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].message,
            fmt::format("panic in thread unnamed at {}:{}: index 7", __FILE__, line));
  EXPECT_THAT(capture.lines()[1].message, ::testing::EndsWith(": panic"));
}

// A terminate handler may not return, so it aborts after leaving its mark on standard error.
[[noreturn]] void previous_terminate() {
  platform::write_stderr("previous hook ran\n");
  std::abort();
}

TEST(PanicDeathTest, HookLogsThenChainsToThePreviousHandler) {
  // The threadsafe style runs the test again in a fresh process instead of only forking, which
  // suits a body that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::set_terminate(previous_terminate);
        install_panic_hook();
        std::thread([] {
          set_thread_name("quarn-maintenance");
          throw std::runtime_error("weekly check\nfailed");
        }).join();
      },
      "ERROR panic in thread quarn-maintenance at : weekly check failed\nprevious hook ran");
}

}  // namespace
}  // namespace quarn
