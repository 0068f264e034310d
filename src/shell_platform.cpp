#include "shell_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging.h"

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
