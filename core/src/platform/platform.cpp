// POSIX implementation of the system services and the platform's test seams.
#include "platform/platform.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace quarn::platform {

unsigned processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure; a bare cast to unsigned would turn that into a huge processor
  // count, so anything not positive becomes 0.
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

std::optional<std::string> env_var(const std::string& name) {
  // getenv is safe here: nothing in the core changes its own environment.
  const char* v = std::getenv(name.c_str());
  // Only an unset variable gives none. One that is set to nothing gives an empty string, so
  // callers can tell the two apart.
  if (v == nullptr) return std::nullopt;
  // Copied, because getenv's pointer leads into the environment itself.
  return std::string(v);
}

bool secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped: of
  // 600 bytes asked and 256 delivered, `p` moves on by 256 and 344 remain. A size of 0 answers
  // true without touching `out`.
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      // A signal arrived before any byte was delivered; nothing was consumed, so the same request
      // is simply made again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_stderr(std::string_view text) {
  // write may take only part of the text, for example into a pipe; the part taken is cut from the
  // front and the rest is offered again.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // There is no other channel to report this on, so the rest of the text is dropped.
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

long local_utc_offset_seconds(std::chrono::system_clock::time_point moment) {
  // localtime_r may keep the zone it read first; tzset reads TZ again.
  ::tzset();
  const std::time_t at = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // Null means that the broken-down time cannot be represented, such as a year too large for
  // std::tm.
  if (::localtime_r(&at, &local) == nullptr) return 0;
  // The offset holds for this moment, daylight saving included: a zone three hours ahead of UTC
  // gives 10800.
  return local.tm_gmtoff;
}

// On Linux the first thread's id equals the process id, so no state has to be recorded at startup.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// pthread_setname_np refuses a longer name outright instead of shortening it, so without the cut a
// long name would leave the thread's name unchanged.
void name_current_thread(const std::string& name) {
  (void)::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void lower_current_thread_priority() {
  // On Linux a nice value belongs to the thread its id names, not to the process.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

// ---- Recorded sleeps --------------------------------------------------------

namespace {
std::mutex g_sleep_mu;
bool g_sleep_recording = false;  // guarded by g_sleep_mu
std::vector<std::chrono::milliseconds> g_sleeps;  // guarded by g_sleep_mu
// Kept when a recorder starts or ends: setting it back to zero would make monotonic_now jump
// backwards.
std::chrono::milliseconds g_slept_total{0};  // every recorded sleep ever; guarded by g_sleep_mu
}  // namespace

// After recorded sleeps of 200 ms and 300 ms the answer runs 500 ms ahead of the system clock,
// although no thread has waited.
std::chrono::steady_clock::time_point monotonic_now() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_sleep_mu);
  return now + g_slept_total;
}

void sleep_for(std::chrono::milliseconds duration) {
  {
    // The flag is tested and the duration stored under one lock, so a recorder cannot end between
    // the two steps.
    std::lock_guard lock(g_sleep_mu);
    if (g_sleep_recording) {
      g_sleeps.push_back(duration);
      g_slept_total += duration;
      return;
    }
  }
  // Reached with the mutex already released; holding it here would block monotonic_now and other
  // sleepers for the whole duration.
  std::this_thread::sleep_for(duration);
}

// Two recorders at once would disturb each other: the second clears the first one's list, and
// whichever ends first switches recording off for both.
SleepRecorder::SleepRecorder() {
  std::lock_guard lock(g_sleep_mu);
  g_sleep_recording = true;
  g_sleeps.clear();
}

SleepRecorder::~SleepRecorder() {
  std::lock_guard lock(g_sleep_mu);
  g_sleep_recording = false;
  g_sleeps.clear();
}

// Answers a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::chrono::milliseconds> SleepRecorder::sleeps() const {
  std::lock_guard lock(g_sleep_mu);
  return g_sleeps;
}

// ---- Recorded file operations -----------------------------------------------

namespace {
// Read without the mutex to keep the idle case cheap. Relaxed order is enough because the records
// themselves are reached only under g_record_mu.
std::atomic<bool> g_recording{false};
std::mutex g_record_mu;
std::vector<FsRecord> g_records;  // guarded by g_record_mu
}  // namespace

bool fs_recording() { return g_recording.load(std::memory_order_relaxed); }

void record_fs_op(FsRecordOp op, const std::filesystem::path& path, const std::filesystem::path* other, bool folder) {
  // Tested before the lock, so without a recorder no mutex is taken and no path is turned into a
  // string.
  if (!fs_recording()) return;
  std::lock_guard lock(g_record_mu);
  g_records.push_back(FsRecord{op, path.string(), other != nullptr ? other->string() : std::string(), folder});
}

std::string_view fs_record_op_name(FsRecordOp op) {
  // Without a default case, a compiler with switch warnings on can point out a new enumerator that
  // has no name yet.
  switch (op) {
    case FsRecordOp::kCreate: return "create";
    case FsRecordOp::kWrite: return "write";
    case FsRecordOp::kFlush: return "flush";
    case FsRecordOp::kRename: return "rename";
    case FsRecordOp::kFlushFolder: return "flush-folder";
    case FsRecordOp::kFlushVolume: return "flush-volume";
    case FsRecordOp::kRemove: return "remove";
    case FsRecordOp::kRemoveTree: return "remove-tree";
    case FsRecordOp::kCreateFolder: return "create-folder";
  }
  return "unknown";
}

std::string describe_fs_record(const FsRecord& record) {
  std::string text = std::string(fs_record_op_name(record.op)) + " " + record.path;
  if (!record.other.empty()) text += " -> " + record.other;
  return text;
}

FsRecorder::FsRecorder() {
  std::lock_guard lock(g_record_mu);
  // Needed although the destructor clears too: an operation that passed the flag test just before
  // the last recorder ended may have appended its record afterwards.
  g_records.clear();
  g_recording.store(true, std::memory_order_relaxed);
}

FsRecorder::~FsRecorder() {
  std::lock_guard lock(g_record_mu);
  g_recording.store(false, std::memory_order_relaxed);
  g_records.clear();
}

std::vector<FsRecord> FsRecorder::records() const {
  std::lock_guard lock(g_record_mu);
  return g_records;
}

// ---- Injected faults --------------------------------------------------------

namespace {
// The per-kind arrays are indexed by the enumerator's value, so kVolume must stay the last one in
// FsOp; today this gives 13.
constexpr std::size_t kOpCount = static_cast<std::size_t>(FsOp::kVolume) + 1;

// The failure plan for one kind of operation. `skip` is used up first, then `count`; a spent plan
// stays armed with a count of 0 and lets everything pass.
struct FaultPlan {
  bool armed = false;
  int skip = 0;
  int count = 0;
  FsError error;
  std::size_t written_first = 0;  // kWrite only
};

// Production code pays one relaxed load per operation while no scope lives.
std::atomic<bool> g_faults_active{false};
// Guards all the fault state below. It is not recursive, so the helpers that expect it to be held
// must not lock it again.
std::mutex g_fault_mu;
std::array<FaultPlan, kOpCount> g_plans;  // guarded by g_fault_mu
std::array<int, kOpCount> g_attempts{};   // guarded by g_fault_mu
std::vector<std::filesystem::path> g_held_open;  // guarded by g_fault_mu
struct PathFault {
  FsOp op;
  std::filesystem::path path;
  std::uint32_t code;
  int skip;   // matching operations still let through
  int count;  // matching operations still to fail after those (kAlways: all)
};
std::vector<PathFault> g_path_faults;  // guarded by g_fault_mu
int g_crash_at = 0;                              // guarded by g_fault_mu
// Its length also serves as the count of mutations that crash_at compares with.
std::vector<FsTraceEntry> g_trace;               // guarded by g_fault_mu
std::vector<std::pair<std::filesystem::path, VolumeAnswer>> g_volumes;  // guarded by g_fault_mu
std::optional<std::uint64_t> g_free_space;  // guarded by g_fault_mu

// Call with g_fault_mu held, as FaultScope's constructor and destructor do.
void reset_faults() {
  g_plans = {};
  g_attempts = {};
  g_held_open.clear();
  g_path_faults.clear();
  g_crash_at = 0;
  g_trace.clear();
  g_volumes.clear();
  g_free_space.reset();
}

// True when `path` is `folder` or lies below it, compared part by part.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Normalising works on the text alone and asks the disk nothing, so symbolic links are not
  // resolved. Comparing whole parts keeps "/data/ab" out of "/data/a", which a plain string prefix
  // would let in.
  const std::filesystem::path p = path.lexically_normal();
  const std::filesystem::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Call with g_fault_mu held. The comparison does not normalise, so "a/./b" does not match a held
// "a/b".
bool is_held_open(const std::filesystem::path* path) {
  if (path == nullptr) return false;
  for (const auto& held : g_held_open) {
    if (held == *path) return true;
  }
  return false;
}

// With g_fault_mu held: counts the attempt and answers the plan's failure, if this one fails.
std::optional<FaultPlan> take_planned_fault(FsOp op) {
  auto i = static_cast<std::size_t>(op);
  // Counted before any decision, so skipped, passing and failing operations all show up in
  // attempts().
  ++g_attempts[i];
  FaultPlan& plan = g_plans[i];
  if (!plan.armed) return std::nullopt;
  // With skip 1 and count 2, the first operation passes, the second and third fail, and the fourth
  // passes again.
  if (plan.skip > 0) {
    --plan.skip;
    return std::nullopt;
  }
  if (plan.count <= 0) return std::nullopt;
  // kAlways is a marker, not a number to count down, so such a plan never runs out.
  if (plan.count != kAlways) --plan.count;
  return plan;
}
}  // namespace

std::optional<FsError> injected_fault(FsOp op, const std::filesystem::path* path,
                                      const std::filesystem::path* other) {
  if (!g_faults_active.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(g_fault_mu);
  // The order sets the precedence: the plan for the kind, then held-open files, then path faults.
  // An operation failed by an earlier step uses up nothing of the later ones.
  auto planned = take_planned_fault(op);
  if (planned) return planned->error;
  if ((op == FsOp::kRemove || op == FsOp::kRename) && (is_held_open(path) || is_held_open(other))) {
    return error_from_win_code(win::kSharingViolation, "injected fault: the file is held open");
  }
  // An entry that skips or is spent hands the operation on to the next. With two entries for one
  // path, each with skip 1 and count 1, the first operation uses up both skips and passes, the
  // second fails by the first entry, and the third by the second.
  for (PathFault& f : g_path_faults) {
    if (f.op != op || !((path != nullptr && *path == f.path) || (other != nullptr && *other == f.path))) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.count <= 0) continue;
    if (f.count != kAlways) --f.count;
    return error_from_win_code(f.code, "injected fault on " + f.path.string());
  }
  return std::nullopt;
}

std::string_view fs_op_name(FsOp op) {
  switch (op) {
    case FsOp::kOpen: return "open";
    case FsOp::kRead: return "read";
    case FsOp::kWrite: return "write";
    case FsOp::kFlush: return "flush";
    case FsOp::kSetLength: return "set-length";
    case FsOp::kRemove: return "remove";
    case FsOp::kRemoveTree: return "remove-tree";
    case FsOp::kRename: return "rename";
    case FsOp::kCopy: return "copy";
    case FsOp::kCreateFolder: return "create-folder";
    case FsOp::kList: return "list";
    case FsOp::kInfo: return "info";
    case FsOp::kVolume: return "volume";
  }
  return "unknown";
}

std::string describe_trace_entry(const FsTraceEntry& entry) {
  std::string text = std::string(fs_op_name(entry.op)) + " " + entry.path;
  if (!entry.other.empty()) text += " -> " + entry.other;
  return text;
}

void note_mutation(FsOp op, const std::filesystem::path& path, const std::filesystem::path* other) {
  if (!g_faults_active.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_fault_mu);
  // Added before the crash test, so the length is this operation's number from 1: with
  // crash_at(3), two operations get through and the third ends the process.
  g_trace.push_back(FsTraceEntry{op, path.string(), other != nullptr ? other->string() : std::string()});
  // Nothing may run after this point, not even destructors: the disk keeps what it had.
  if (g_crash_at > 0 && static_cast<int>(g_trace.size()) == g_crash_at) ::_exit(kCrashExitCode);
}

std::optional<VolumeAnswer> injected_volume_answer(const std::filesystem::path& path) {
  if (!g_faults_active.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(g_fault_mu);
  // The answer for the deepest folder wins; of two for one folder, the later.
  std::optional<VolumeAnswer> found;
  // Below any possible part count, so the first matching folder is taken whatever its depth.
  std::ptrdiff_t depth = -1;
  for (const auto& [folder, answer] : g_volumes) {
    const std::ptrdiff_t d = std::distance(folder.begin(), folder.end());
    // With answers for "/a" (2 parts) and "/a/b" (3 parts), "/a/b/c" gets the second in whichever
    // order they were set, and "/a/x" the first. The >= lets a later answer for an equal depth
    // replace the earlier one.
    if (d >= depth && lies_under(path, folder)) {
      found = answer;
      depth = d;
    }
  }
  return found;
}

std::optional<InjectedWriteFault> injected_write_fault() {
  if (!g_faults_active.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(g_fault_mu);
  // Only the plan for kWrite is asked here; held-open files and path faults play no part.
  auto planned = take_planned_fault(FsOp::kWrite);
  if (!planned) return std::nullopt;
  return InjectedWriteFault{planned->written_first, planned->error};
}

FaultScope::FaultScope() {
  std::lock_guard lock(g_fault_mu);
  // Cleared before the flag goes up, so leftovers of an earlier scope cannot reach the new one.
  reset_faults();
  g_faults_active.store(true, std::memory_order_release);
}

FaultScope::~FaultScope() {
  std::lock_guard lock(g_fault_mu);
  // The flag goes down first, but a caller may already be waiting for the mutex; it then finds
  // empty plans and its operation runs normally.
  g_faults_active.store(false, std::memory_order_release);
  reset_faults();
}

void FaultScope::fail(FsOp op, FsError error, int count, int skip) {
  std::lock_guard lock(g_fault_mu);
  // The whole plan is replaced, so an earlier fail_write_after for kWrite loses its byte count
  // too. FaultPlan takes skip before count, the reverse of the parameters; both are int, so a swap
  // would still compile.
  g_plans[static_cast<std::size_t>(op)] = FaultPlan{true, skip, count, std::move(error)};
}

void FaultScope::fail_code(FsOp op, std::uint32_t code, int count, int skip) {
  // No lock here: fail takes g_fault_mu itself, and locking it twice in one thread would hang.
  fail(op, error_from_win_code(code, "injected fault"), count, skip);
}

void FaultScope::fail_write_after(std::size_t bytes, FsError error, int count, int skip) {
  std::lock_guard lock(g_fault_mu);
  // Shares its slot with fail(kWrite), so the later of the two calls counts.
  g_plans[static_cast<std::size_t>(FsOp::kWrite)] = FaultPlan{true, skip, count, std::move(error), bytes};
}

void FaultScope::hold_open(std::filesystem::path path) {
  std::lock_guard lock(g_fault_mu);
  g_held_open.push_back(std::move(path));
}

void FaultScope::fail_path(FsOp op, std::filesystem::path path, std::uint32_t code, int count, int skip) {
  std::lock_guard lock(g_fault_mu);
  // Appended, not replaced as in fail: several entries for one path are kept and tried in the
  // order they were added.
  g_path_faults.push_back(PathFault{op, std::move(path), code, skip, count});
}

void FaultScope::answer_free_space(std::uint64_t bytes) {
  std::lock_guard lock(g_fault_mu);
  g_free_space = bytes;
}

std::optional<std::uint64_t> injected_free_space() {
  if (!g_faults_active.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(g_fault_mu);
  // None also when a scope lives but has set no figure.
  return g_free_space;
}

int FaultScope::attempts(FsOp op) const {
  std::lock_guard lock(g_fault_mu);
  return g_attempts[static_cast<std::size_t>(op)];
}

void FaultScope::answer_volume(std::filesystem::path under, VolumeAnswer answer) {
  std::lock_guard lock(g_fault_mu);
  g_volumes.emplace_back(std::move(under), std::move(answer));
}

void FaultScope::crash_at(int n) {
  std::lock_guard lock(g_fault_mu);
  g_crash_at = n;
}

std::vector<FsTraceEntry> FaultScope::trace() const {
  std::lock_guard lock(g_fault_mu);
  return g_trace;
}

}  // namespace quarn::platform
