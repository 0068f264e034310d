// The log file "quarn.log" in the data folder's "logs": one line per call, rotated
// at 1 MiB with five files kept; standard error until a folder is installed.
// Also the panic hook, which puts every uncaught failure of any thread into the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "platform/fs.h"

namespace quarn {

enum class LogLevel { kInfo = 0, kWarn = 1, kError = 2 };

inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::uint64_t kLogSizeLimit = 1048576;
inline constexpr std::uint64_t kLogFilesKept = 5;
// How long a rotation that could not move "quarn.log" waits before the next try.
inline constexpr std::chrono::seconds kLogRotateBackoff{600};

// Appends one line at `level`; never fails towards the caller (any failure sends
// the line to standard error). Safe from any thread.
void write_log(LogLevel level, std::string_view message);

// The line for `message` at `at` without its line feed: the UTC time
// "%Y-%m-%dT%H:%M:%S.mmmZ" (milliseconds truncated), the level word, the message
// with every CR and LF turned into a blank, joined by blanks.
std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view message);

// The log writer's state: one per process, empty until installed.
struct LogFile {
  std::optional<platform::File> open_file;
  std::filesystem::path log_folder;
  std::uint64_t size_limit = kLogSizeLimit;
  std::uint64_t files_kept = kLogFilesKept;
  // Bytes in the current file as far as the writer knows.
  std::uint64_t current_size = 0;
  // No rotation before this monotonic moment.
  std::optional<std::chrono::steady_clock::time_point> rotate_not_before;
};

// Exclusive access to the optional installed LogFile, under the log lock. The log
// lock is the last lock any thread takes: hold no other lock's acquisition inside.
class LogLock {
 public:
  std::optional<LogFile>& state() { return *state_; }

 private:
  friend LogLock lock_log();
  LogLock(std::unique_lock<std::mutex> lock, std::optional<LogFile>* state)
      : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<LogFile>* state_;
};

// Takes the log lock (created with the empty state on first use).
LogLock lock_log();

// folder/"quarn.log" for n = 0, folder/"quarn.log.<n>" for n > 0.
std::filesystem::path log_file_path(const std::filesystem::path& folder, std::uint64_t n);

// Opens log_file_path(folder, 0) for appending, creating it when missing, without
// locking out other readers; sets current_size to its length (0 when unreadable) and
// replaces (closing) a previously open file. On failure answers the error and leaves
// `log` unchanged.
FsStatus open_log_file(LogFile& log);

// The setup step's install: creates `log_folder`, opens "quarn.log" there with the
// standard limits and installs the state under the log lock. On failure answers the
// error and installs nothing, so lines keep going to standard error.
FsStatus install_log_file(const std::filesystem::path& log_folder);

// For each n with first <= n < end, in increasing order, log_file_path(folder, n)
// when a file exists there.
std::vector<std::filesystem::path> existing_log_files(const std::filesystem::path& folder, std::uint64_t first,
                                                      std::uint64_t end);

// Test seam: while an instance lives, write_log reads `clock` (wall time for the
// line, monotonic time for the rotation back-off) instead of the system clocks.
class LogClockScope {
 public:
  explicit LogClockScope(const Clock& clock);
  ~LogClockScope();
  LogClockScope(const LogClockScope&) = delete;
  LogClockScope& operator=(const LogClockScope&) = delete;

 private:
  const Clock* previous_;
};

// Test seam: while an instance lives, every line written through write_log is also
// handed to it (level and message, before formatting). Captures do not nest across threads.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  struct Line {
    LogLevel level;
    std::string message;
  };
  // The lines captured so far.
  std::vector<Line> lines() const;
  // True when some captured line's message equals `message` exactly.
  bool contains(std::string_view message) const;
  void clear();

 struct Impl;

 private:
  Impl* impl_;
};

// ---- Panics -----------------------------------------------------------------

// The characters of a panic message the log keeps.
inline constexpr std::size_t kPanicMessageChars = 300;

// Names the calling thread for panic lines; the code that spawns a thread calls it first.
void set_thread_name(std::string name);
// The calling thread's name: the one set, else "main" on the main thread, else "unnamed".
std::string current_thread_name();

// Logs at ERROR "panic in thread {thread} at {place}: {message}", the message cut
// to its first 300 characters.
void log_panic(std::string_view thread, std::string_view place, std::string_view message);

// The text a panic carries: what() of a standard exception, a thrown text as it is,
// else "panic" (also for a null pointer).
std::string panic_message(const std::exception_ptr& panic);

// Installs the process-wide hook (std::set_terminate) that logs the failure ending
// the process on the current thread with an empty place, then hands over to the
// handler installed before it. Installing a second time does nothing.
void install_panic_hook();

// Runs `work` at a boundary that must not let anything escape: a failure thrown out
// of it is logged as a panic of the current thread at `where` ("file:line") and
// swallowed. True when `work` finished normally.
bool run_catching_panic(const std::function<void()>& work,
                        std::source_location where = std::source_location::current());

}  // namespace quarn
