#include "shell_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging.h"

extern char** environ;

namespace quarn::shell_platform {

LockState acquire_instance_lock(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return LockState::kFailed;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockState::kHeldElsewhere;
    error = "cannot lock " + path + ": " + std::strerror(err);
    return LockState::kFailed;
  }
  // The descriptor stays open on purpose: the lock lives as long as the process.
  // O_CLOEXEC keeps the web view's helper processes from inheriting it.
  return LockState::kAcquired;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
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
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool set_file_mode(const std::string& path, unsigned mode, std::string& error) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    error = "cannot set the mode of " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool start_detached(const std::string& path, const std::vector<std::string>& args, std::string& error) {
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
  if (rc != 0) {
    error = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

namespace {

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
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  return thread_main(start.get());
}

// Creates the thread; on failure `start` is still owned by the caller.
bool create_thread(pthread_t& thread, ThreadStart* start, bool detached, std::size_t stack_bytes, std::string& error) {
  pthread_attr_t attr;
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
  start.release();  // the thread owns it now
  return true;
}

ThreadRun run_on_thread(std::string name, std::function<void()> body, std::size_t stack_bytes, std::string& error) {
  ThreadStart start{std::move(name), std::move(body)};
  pthread_t thread;
  if (!create_thread(thread, &start, false, stack_bytes, error)) return ThreadRun::kNotStarted;
  ::pthread_join(thread, nullptr);
  return start.panicked ? ThreadRun::kPanicked : ThreadRun::kFinished;
}

}  // namespace quarn::shell_platform
