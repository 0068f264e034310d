/*
 * Wraps the Linux calls of the shell in small functions that report failure through their return
 * value, often with a text in `error`. Three groups share helpers: child processes are started
 * through posix_spawn and have their output read to the end before they are waited for; threads go
 * through one creation routine and a common entry that catches failures; memory files are sized,
 * filled and sealed in that order. Reads, writes and waits interrupted by a signal are tried
 * again. Whoever gets a descriptor or a thread record at the end of a step also takes over
 * releasing it.
 */
#include "shell_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "logging.h"
#include "platform/fs.h"

extern char** environ;

namespace quarn::shell_platform {

// A lock violation from the core's lock call means that another holder exists and leaves `error`
// untouched; other failures put the call's message there. The caller can so tell a second instance
// from a broken lock file.
LockState acquire_instance_lock(const std::string& path, std::string& error) {
  auto locked = platform::lock_file_exclusive(path);
  if (!locked) {
    if (locked.error().win_code == platform::win::kLockViolation) return LockState::kHeldElsewhere;
    error = locked.error().message;
    return LockState::kFailed;
  }
  // The descriptor stays open on purpose: the lock lives as long as the process. It is
  // closed on exec, so the web view's helper processes do not inherit it.
  (void)locked->release_descriptor();
  return LockState::kAcquired;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The last argument 0 forbids overwriting, so a variable that is set but empty also keeps its
// value.
void set_environment_default(const char* name, const char* value) { ::setenv(name, value, 0); }

bool has_gpu_render_node() {
  DIR* nodes = ::opendir("/dev/dri");
  if (nodes == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(nodes)) found = found || std::string_view(entry->d_name).starts_with("renderD");
  ::closedir(nodes);
  return found;
}

bool append_line(const std::string& path, std::string_view line, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from `done`. The line break was
  // joined to the text beforehand, which lets one write carry both in the usual case.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

std::string current_program_path(std::string& error) {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink neither ends the text with a null nor tells that it cut it. A result that fills the
  // whole buffer is therefore taken as too long, which leaves 4095 bytes as the longest path
  // accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    error = std::string("cannot read the program's path: ") + (n < 0 ? std::strerror(errno) : "too long");
    return {};
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::optional<unsigned> file_mode(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot read the mode of " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The mask drops the file type: a regular file's 0100755 becomes 0755, a form set_file_mode can
  // take back.
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool set_file_mode(const std::string& path, unsigned mode, std::string& error) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    error = "cannot set the mode of " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Shared by the check on a path and the check on an open descriptor, so both build the facts alike
// and can be compared. The time is cut to whole seconds: two changes within one second that leave
// the size equal give equal facts.
std::optional<FileFacts> facts_of(const struct stat& st, const std::string& path, std::string& error) {
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return std::nullopt;
  }
  return FileFacts{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

}  // namespace

std::optional<FileFacts> file_facts(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return facts_of(st, path, error);
}

// The facts are taken from the open descriptor, not from the path again, so the file that is
// checked is the one that is read even if the path is replaced meanwhile. `bytes` is resized
// before reading and may hold partial data after a failure; use it only when the answer is true.
bool read_unchanged_range(const std::string& path, const FileFacts& expected, std::uint64_t offset,
                          std::size_t length, std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::optional<FileFacts> now;
  if (::fstat(fd, &st) != 0) error = "cannot read " + path + ": " + std::strerror(errno);
  else now = facts_of(st, path, error);
  bool read = false;
  if (now && *now != expected) {
    error = path + " has changed since it was chosen";
  } else if (now) {
    bytes.resize(length);
    std::size_t done = 0;
    // With a 10-byte file, offset 8 and length 4, the first pread gives 2 bytes and the next, at
    // offset 10, gives 0: the file ends too early and the answer is false. A length of 0 skips the
    // loop and succeeds.
    while (done < length) {
      const ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = "cannot read " + path + ": " + std::strerror(errno);
      else if (n == 0) error = path + " ends before the bytes asked for";
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    read = done == length;
  }
  ::close(fd);
  return read;
}

bool start_detached(const std::string& path, const std::vector<std::string>& args, std::string& error,
                    int* os_error) {
  // The pointers borrow the text of `path` and `args`, which outlive the call. The list must end
  // with a null pointer because posix_spawn is given no count.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  // Its own session: it outlives this process and its terminal. Descriptors this
  // process left inheritable (the toolkit's, the web view's) stay here.
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the reason is taken from `rc` and not from
  // errno.
  if (rc != 0) {
    error = "cannot start " + path + ": " + std::strerror(rc);
    if (os_error != nullptr) *os_error = rc;
    return false;
  }
  return true;
}

namespace {

// The pointers lead into the strings of `texts`, so `texts` must stay alive and unchanged while
// the result is in use. The null pointer at the end marks the end of the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until each is at its end; false on a failed read.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are watched together because a child blocks once a pipe is full: reading one to its
  // end first could leave the child stuck on the other, and both sides waiting for good.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // The test is for a nonzero event, not for POLLIN alone: a closed pipe may report only a
      // hang-up, and the read that follows is what sees its end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        // poll skips entries with a negative descriptor, so a finished pipe no longer wakes the
        // loop. The descriptor itself is closed by run_child.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The buffer may have held the child's secret.
  ::explicit_bzero(buffer, sizeof buffer);
  return true;
}

}  // namespace

// The text lists are complete before pointers into them are taken, since a later insertion could
// move the strings. `out` and `err` are appended to, not cleared, so text the caller left in them
// stays in front.
std::optional<ChildEnd> run_child(const std::string& path, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra, std::string& out, std::string& err,
                                  std::string& error) {
  std::vector<std::string> argv_texts{path};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  env_texts.insert(env_texts.end(), extra.begin(), extra.end());
  std::vector<char*> argv = c_strings(argv_texts), envp = c_strings(env_texts);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  // The child's ends are duplicated onto 1 and 2, and the copies lose the close-on-exec mark, so
  // they survive the start while the originals do not.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    error = "cannot start " + path + ": " + std::strerror(rc);
    return std::nullopt;
  }
  // The parent's write ends are closed by now; were they still open, the pipes would never reach
  // their end and this would not return. Waiting comes after reading because a child with a full
  // pipe cannot exit.
  const bool drained = drain(out_pipe[0], err_pipe[0], out, err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  // The child is waited for even when reading failed, so that it does not stay behind as a zombie;
  // the read failure is reported afterwards.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    error = std::string("cannot wait for ") + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!drained) {
    error = "cannot read the output of " + path;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status)};
  return ChildEnd{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

namespace {

// The name, state and parent of the process `pid`, from its "pid (name) state ppid ..."
// line; false when it cannot be read. The name may hold spaces and brackets: the last
// ")" ends it.
bool read_process(const char* pid, std::string& name, char& state, long& parent) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  const std::string_view text(line, static_cast<std::size_t>(n));
  // In "12 (a) b) S 7" the first "(" and the last ")" give the name "a) b", and the scan behind it
  // gives state S and parent 7. Stopping at the first ")" would read "b" as the state.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  name.assign(text.substr(open + 1, close - open - 1));
  return std::sscanf(line + close + 1, " %c %ld", &state, &parent) == 2;
}

// The children of this process named `program` that have not ended (a zombie has).
std::vector<pid_t> live_children_named(std::string_view program) {
  // The system's name is cut to 15 bytes, so the wanted name is cut alike; a longer one would
  // otherwise never match. Programs that share those 15 bytes cannot be told apart here.
  const std::string_view wanted = program.substr(0, 15);
  const long self = ::getpid();
  std::vector<pid_t> found;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return found;
  std::string name;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    long parent = 0;
    char state = 0;
    // Entries such as "self" give 0 or leave text behind the number and are skipped. A process
    // that ends between the listing and the read is skipped too, as its line can no longer be
    // read.
    if (pid <= 0 || *end != '\0' || !read_process(entry->d_name, name, state, parent)) continue;
    if (parent == self && name == wanted && state != 'Z') found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(processes);
  return found;
}

}  // namespace

int end_children_named(std::string_view program, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<pid_t> left = live_children_named(program);
  // The list is read afresh about every 20 ms, so the wait ends soon after the last child does.
  // With a grace of 0 the loop is not entered, and the children found at first are sent the signal
  // at once.
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = live_children_named(program);
  }
  int ended = 0;
  for (pid_t pid : left) {
    if (::kill(pid, SIGKILL) == 0) ++ended;
  }
  return ended;
}

bool write_stdout(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Goes straight to the descriptor, past the buffer of stdio; text printed earlier through
    // stdio and not yet flushed would come out after these bytes.
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;  // write(2) keeps nothing back: the bytes are with the reader now
}

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

namespace {

// What a new thread needs, and what it answers: `panicked` is written by the thread and read by
// run_on_thread after the join. A detached thread owns its record, while a joined one borrows it
// from the waiting caller's stack.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
  bool panicked = false;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // The system keeps 15 bytes of a thread name; the full name goes to the log.
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  set_thread_name(start->name);
  start->panicked = !run_catching_panic(start->body);
  return nullptr;
}

void* detached_main(void* arg) {
  // Takes ownership first, so the record is freed when thread_main returns; nobody joins a
  // detached thread who could free it.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  return thread_main(start.get());
}

// Creates the thread; on failure `start` is still owned by the caller.
bool create_thread(pthread_t& thread, ThreadStart* start, bool detached, std::size_t stack_bytes, std::string& error) {
  pthread_attr_t attr;
  // Each step runs only if the ones before it succeeded, so `rc` keeps the first failure. A stack
  // size the system refuses therefore ends in `error` and no thread is made.
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0 && stack_bytes != 0) rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0 && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = ::pthread_create(&thread, &attr, detached ? detached_main : thread_main, start);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

bool spawn_thread(std::string name, std::function<void()> body, std::string& error, std::size_t stack_bytes) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
  pthread_t thread;
  if (!create_thread(thread, start.get(), true, stack_bytes, error)) return false;
  // Released only after success: on failure the unique pointer still frees the record. The thread
  // may already have freed it here, which does no harm because release() does not touch the
  // object.
  start.release();  // the thread owns it now
  return true;
}

ThreadRun run_on_thread(std::string name, std::function<void()> body, std::size_t stack_bytes, std::string& error) {
  // The record may live on this stack because the function does not return before the join. The
  // join also makes the thread's write to `panicked` visible here.
  ThreadStart start{std::move(name), std::move(body)};
  pthread_t thread;
  if (!create_thread(thread, &start, false, stack_bytes, error)) return ThreadRun::kNotStarted;
  ::pthread_join(thread, nullptr);
  return start.panicked ? ThreadRun::kPanicked : ThreadRun::kFinished;
}

void run_beside_main_loop(std::string name, std::function<void()> body) {
  // Shared with the thread, which may still be waking the loop when this returns.
  struct Run {
    std::function<void()> body;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };
  auto run = std::make_shared<Run>();
  run->body = std::move(body);
  std::string error;
  // The body was moved into `run`, not into the thread's function, so it is still at hand to be
  // run here when the thread cannot be created. Its exceptions are caught inside, before the
  // catch-all of spawn_thread would log them as a panic.
  const bool started = spawn_thread(
      std::move(name),
      [run] {
        try {
          run->body();
        } catch (...) {
          run->failure = std::current_exception();
        }
        // The order matters: the failure is stored, then `done` is set with release, then the loop
        // is woken. The acquire load in the waiting loop makes the failure visible, and a wake-up
        // before the store could let the loop see false and block again.
        run->done.store(true, std::memory_order_release);
        // A wake-up before the loop blocks again makes that next turn return at once.
        g_main_context_wakeup(nullptr);
      },
      error);
  if (!started) {
    run->body();
    return;
  }
  while (!run->done.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
  if (run->failure) std::rethrow_exception(run->failure);
}

SealedMemory::~SealedMemory() {
  // Either part may be absent: sealed_copy gives no mapping, so only the descriptor is closed
  // then.
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A new memory file of `size` bytes, sealed with `seals` once `fill` (may be null) has
// written it; -1 with `error` set.
int sealed_file(const char* name, std::size_t size, std::string_view fill, unsigned seals, std::string& error) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = std::string("cannot make a memory file: ") + std::strerror(errno);
    return -1;
  }
  // Sizing fills the file with zeros, which is all a ring needs, as its `fill` is empty. The seals
  // come last because those against growing and writing would refuse these very steps.
  bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (std::size_t done = 0; made && done < fill.size();) {
    const ssize_t n = ::pwrite(fd, fill.data() + done, fill.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) made = false;
    else done += static_cast<std::size_t>(n);
  }
  if (!made || ::fcntl(fd, F_ADD_SEALS, seals) != 0) {
    error = std::string("cannot fill or seal a memory file: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<const SealedMemory> sealed_copy(std::string_view bytes, std::string& error) {
  // The last seal forbids changing the set of seals. The descriptor passes to the returned object,
  // which closes it.
  const int fd = sealed_file("quarn-reply", bytes.size(), bytes, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL,
                             error);
  if (fd < 0) return nullptr;
  return std::make_shared<const SealedMemory>(fd, nullptr, bytes.size());
}

std::shared_ptr<const SealedMemory> sealed_ring(std::size_t size, std::string& error) {
  const int fd = sealed_file("quarn-chunks", size, {}, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, error);
  if (fd < 0) return nullptr;
  // The mapping is shared, so bytes written by other holders of the file show up here; there is no
  // write seal for that reason. A size of 0 cannot be mapped and ends in the failure branch, which
  // closes the descriptor since no object owns it yet.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    error = std::string("cannot map a memory file: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<const SealedMemory>(fd, static_cast<const std::uint8_t*>(data), size);
}

}  // namespace quarn::shell_platform
