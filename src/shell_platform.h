// The operating-system calls of the shell itself (the core has its own layer):
// the per-user instance lock, threads with a name, a stack size and a catch-all,
// the environment, appending a line to a file, and the process exit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quarn::shell_platform {

enum class LockState { kAcquired, kHeldElsewhere, kFailed };

// Takes an exclusive advisory lock on the file at `path` (created owner-only when
// missing; a symbolic link there is refused) and keeps it until the process ends.
// Answers kHeldElsewhere when another process holds it, kFailed (with `error` set)
// when the file cannot be opened or locked.
LockState acquire_instance_lock(const std::string& path, std::string& error);

// The value of the environment variable `name`, or "" when it is not set.
std::string environment_value(const char* name);

// Appends `line` and a line break to the file at `path` (created owner-only when
// missing; a symbolic link there is refused) in one write. False with `error` set
// (the system's reason) when the file cannot be opened or written.
bool append_line(const std::string& path, std::string_view line, std::string& error);

// Ends the process with `code` at once: buffered output is flushed, but no static
// destructor or exit handler runs while detached threads may still be working.
[[noreturn]] void exit_process(int code);

// Starts a detached thread named `name` (as the panic lines and the system see it)
// whose `body` runs inside a catch-all: a failure escaping it is logged as a panic
// of that thread, and only that thread ends. `stack_bytes` 0 keeps the default.
// False with `error` set (the system's reason) when the thread cannot be created.
bool spawn_thread(std::string name, std::function<void()> body, std::string& error, std::size_t stack_bytes = 0);

enum class ThreadRun { kFinished, kPanicked, kNotStarted };

// Runs `body` on a thread of its own as spawn_thread does and waits for it.
// kPanicked when a failure escaped the body (it was logged); kNotStarted with
// `error` set when the thread could not be created.
ThreadRun run_on_thread(std::string name, std::function<void()> body, std::size_t stack_bytes, std::string& error);

}  // namespace quarn::shell_platform
