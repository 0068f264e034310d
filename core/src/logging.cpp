/*
 * Turns each message into one line and appends it to the installed log file, or sends it to
 * standard error when no file is installed, none can be opened or the write fails. write_log hands
 * the raw message to a live capture, formats it with the replaceable clock, and then takes the log
 * lock, under which rotation, opening, writing and the size count happen. The panic functions end
 * in write_log too, whether the failure ends the process or is swallowed at a boundary.
 */
#include "logging.h"

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "dates.h"
#include "files.h"
#include "platform/platform.h"
#include "text.h"

namespace quarn {

namespace fs = std::filesystem;

// ---- Capture seam -----------------------------------------------------------

struct LogCapture::Impl {
  // Guards `lines`, which any logging thread may append to while the owner reads.
  mutable std::mutex mu;
  std::vector<Line> lines;
};

namespace {
// Lock order: g_capture_mu, then the capture's own mutex; both are released
// before the log lock is taken.
std::mutex g_capture_mu;
// Not owned; null when no capture is receiving. Guarded by g_capture_mu.
LogCapture::Impl* g_capture = nullptr;

void capture_line(LogLevel level, std::string_view message) {
  std::lock_guard lock(g_capture_mu);
  if (g_capture) {
    // Taken while g_capture_mu is still held, so the destructor, which needs that mutex to clear
    // the pointer, cannot free the capture during the push.
    std::lock_guard inner(g_capture->mu);
    g_capture->lines.push_back({level, std::string(message)});
  }
}
}  // namespace

LogCapture::LogCapture() : impl_(new Impl) {
  std::lock_guard lock(g_capture_mu);
  // The newest capture takes over: an older one still alive receives nothing more, and is not put
  // back when this one ends.
  g_capture = impl_;
}
LogCapture::~LogCapture() {
  {
    std::lock_guard lock(g_capture_mu);
    // Cleared only if it is still this one, so that ending an older capture leaves a newer one
    // receiving. After this block no writer can reach impl_, which is why the delete follows it.
    if (g_capture == impl_) g_capture = nullptr;
  }
  delete impl_;
}
std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}
bool LogCapture::contains(std::string_view message) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& l : impl_->lines)
    if (l.message == message) return true;
  return false;
}
void LogCapture::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.clear();
}

// ---- Clock seam -------------------------------------------------------------

namespace {
// Never destroyed: a detached thread (the thumbnail worker) may still log while the
// process runs its static destructors.
const SystemClock* const g_system_clock = new SystemClock;
std::atomic<const Clock*> g_log_clock{g_system_clock};
}  // namespace

// Only the address is kept, so `clock` must outlive the scope. Nested scopes must end in reverse
// order for each to restore the clock it found.
LogClockScope::LogClockScope(const Clock& clock) : previous_(g_log_clock.exchange(&clock)) {}
LogClockScope::~LogClockScope() { g_log_clock.store(previous_); }

// ---- The log writer ---------------------------------------------------------

namespace {

struct LogState {
  std::mutex mu;
  std::optional<LogFile> log;  // guarded by mu
};

// Never destroyed: threads may still log while the process exits.
LogState& log_state() {
  static LogState* state = new LogState;
  return *state;
}

std::string_view level_word(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "ERROR";
}

void write_stderr_line(const std::string& line) { platform::write_stderr(line + "\n"); }

// Moves quarn.log.(n-1) to quarn.log.n down to quarn.log, dropping the oldest, then
// opens a fresh "quarn.log". Failed moves are ignored; a "quarn.log" that could not
// be moved sets the back-off so that the next attempt waits.
void rotate(LogFile& log, const Clock& clock) {
  // Closed before the moves, since Windows can refuse to rename a file that is held open.
  log.open_file.reset();
  // The highest suffix kept: 5 files give 4, for "quarn.log" and .1 to .4. A setting of 0 or 1
  // still gives 1, so the current file has somewhere to go.
  const std::uint64_t last = log.files_kept > 1 ? log.files_kept - 1 : 1;
  (void)remove_file_retrying(log_file_path(log.log_folder, last));
  // Goes from the oldest down so that each target has just been vacated: .3 to .4, .2 to .3, .1 to
  // .2, then "quarn.log" to .1. The other direction would overwrite files not yet moved.
  for (std::uint64_t k = last; k >= 1; --k) {
    fs::path older = log_file_path(log.log_folder, k - 1);
    if (platform::path_exists(older)) (void)rename_retrying(older, log_file_path(log.log_folder, k));
  }
  if (platform::path_exists(log_file_path(log.log_folder, 0)))
    log.rotate_not_before = clock.monotonic() + kLogRotateBackoff;
  else
    log.rotate_not_before.reset();
  (void)open_log_file(log);
}

bool rotation_due(const LogFile& log, std::uint64_t line_bytes, const Clock& clock) {
  if (log.rotate_not_before && clock.monotonic() < *log.rotate_not_before) return false;
  // An empty file is not rotated, so a line longer than the limit still gets written. The 1 is the
  // line feed: with 1048500 bytes present, a 75-byte line reaches 1048576 exactly and stays, while
  // one of 76 bytes rotates.
  return log.current_size != 0 && log.current_size + line_bytes + 1 > log.size_limit;
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view message) {
  std::string line = rfc3339_seconds(at);
  line += ' ';
  line += level_word(level);
  line += ' ';
  std::size_t start = line.size();
  line += message;
  // Keeps one message on one line; the time and level before `start` need no scan. A CR LF pair
  // becomes two blanks.
  for (std::size_t i = start; i < line.size(); ++i)
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  return line;
}

void write_log(LogLevel level, std::string_view message) {
  capture_line(level, message);
  const Clock& clock = *g_log_clock.load();
  const std::string line = format_log_line(clock.now(), level, message);

  LogLock lock = lock_log();
  std::optional<LogFile>& state = lock.state();
  if (!state) {
    write_stderr_line(line);
    return;
  }
  LogFile& log = *state;
  if (rotation_due(log, line.size(), clock)) {
    rotate(log, clock);
  } else if (!log.open_file) {
    (void)open_log_file(log);
  }
  if (!log.open_file) {
    write_stderr_line(line);
    return;
  }
  if (!log.open_file->write_all(line + "\n")) {
    write_stderr_line(line);
    return;
  }
  // Counted only after a successful write, with the same line feed that rotation_due adds.
  log.current_size += line.size() + 1;
}

LogLock lock_log() {
  LogState& s = log_state();
  // The lock travels inside the answer and is held as long as that object lives. A thread holding
  // one must not call write_log, which takes the same non-recursive mutex.
  return LogLock(std::unique_lock<std::mutex>(s.mu), &s.log);
}

fs::path log_file_path(const fs::path& folder, std::uint64_t n) {
  if (n == 0) return folder / "quarn.log";
  return folder / fmt::format("quarn.log.{}", n);
}

FsStatus open_log_file(LogFile& log) {
  auto file = platform::open_file(log_file_path(log.log_folder, 0), platform::OpenMode::kAppend);
  if (!file) return fs_fail(file.error());
  auto size = file->size();
  // Bytes left by earlier runs count towards the limit: a file reopened at 1000000 bytes has room
  // for 48576 more.
  log.current_size = size ? *size : 0;
  log.open_file = std::move(*file);
  return {};
}

FsStatus install_log_file(const fs::path& log_folder) {
  if (auto made = platform::create_folders(log_folder); !made) return made;
  LogFile log;
  log.log_folder = log_folder;
  // Opened before the log lock is taken, so a failure leaves the state already installed
  // untouched.
  if (auto opened = open_log_file(log); !opened) return opened;
  LogLock lock = lock_log();
  lock.state() = std::move(log);
  return {};
}

std::vector<fs::path> existing_log_files(const fs::path& folder, std::uint64_t first, std::uint64_t end) {
  std::vector<fs::path> found;
  for (std::uint64_t n = first; n < end; ++n) {
    fs::path p = log_file_path(folder, n);
    if (platform::path_exists(p)) found.push_back(std::move(p));
  }
  return found;
}

// ---- Panics -----------------------------------------------------------------

namespace {
thread_local std::optional<std::string> t_thread_name;
std::atomic<bool> g_panic_hook_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  // A failure inside the logging itself must not loop back here.
  static thread_local bool inside = false;
  if (!inside) {
    inside = true;
    // `inside` is per thread, so a failure on another thread is still logged while this one is
    // being written.
    log_panic(current_thread_name(), "", panic_message(std::current_exception()));
  }
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there was no earlier handler or it returned; a terminate handler must not return.
  std::abort();
}
}  // namespace

void set_thread_name(std::string name) { t_thread_name = std::move(name); }

std::string current_thread_name() {
  if (t_thread_name) return *t_thread_name;
  return platform::is_main_thread() ? "main" : "unnamed";
}

void log_panic(std::string_view thread, std::string_view place, std::string_view message) {
  write_log(LogLevel::kError,
            fmt::format("panic in thread {} at {}: {}", thread, place, take_chars(message, kPanicMessageChars)));
}

std::string panic_message(const std::exception_ptr& panic) {
  if (!panic) return "panic";
  try {
    std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (std::string_view text) {
    return std::string(text);
  } catch (const char* text) {
    // A thrown null pointer cannot be made into a string, so it gets the fallback word.
    return text ? text : "panic";
  } catch (...) {
    return "panic";
  }
}

void install_panic_hook() {
  // The exchange lets one caller through. A second install would make on_terminate its own
  // previous handler, and it would then call itself without end.
  if (g_panic_hook_installed.exchange(true)) return;
  g_previous_terminate = std::set_terminate(on_terminate);
}

bool run_catching_panic(const std::function<void()>& work, std::source_location where) {
  try {
    work();
    return true;
  } catch (...) {
    log_panic(current_thread_name(), fmt::format("{}:{}", where.file_name(), where.line()),
              panic_message(std::current_exception()));
    return false;
  }
}

}  // namespace quarn
