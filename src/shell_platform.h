// The operating-system calls of the shell itself (the core has its own layer):
// the per-user instance lock, threads with a name, a stack size and a catch-all,
// the environment, appending a line to a file, the program's own file and its
// mode, starting a detached program, ending its own children, the process exit, work
// done on a thread while the main loop goes on, and the sealed memory files handed to
// the web process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::shell_platform {

enum class LockState { kAcquired, kHeldElsewhere, kFailed };

// Takes an exclusive advisory lock on the file at `path` (created owner-only when
// missing; a symbolic link there is refused) and keeps it until the process ends.
// Answers kHeldElsewhere when another process holds it, kFailed (with `error` set)
// when the file cannot be opened or locked.
LockState acquire_instance_lock(const std::string& path, std::string& error);

// The value of the environment variable `name`, or "" when it is not set.
std::string environment_value(const char* name);

// Sets the environment variable `name` to `value` unless it is set already. Only
// before other threads start: the environment is not safe to change beside them.
void set_environment_default(const char* name, const char* value);

// True when the machine shows a GPU render node ("/dev/dri/renderD*"); false when
// it shows none or the folder cannot be read.
bool has_gpu_render_node();

// Appends `line` and a line break to the file at `path` (created owner-only when
// missing; a symbolic link there is refused) in one write. False with `error` set
// (the system's reason) when the file cannot be opened or written.
bool append_line(const std::string& path, std::string_view line, std::string& error);

// The absolute path of the running program's file, or "" with `error` set.
std::string current_program_path(std::string& error);

// The permission bits (including set-id and sticky) of the file at `path`, following
// links; none with `error` set when it cannot be read.
std::optional<unsigned> file_mode(const std::string& path, std::string& error);

// Gives the file at `path` the permission bits `mode`. False with `error` set.
bool set_file_mode(const std::string& path, unsigned mode, std::string& error);

// What a regular file is now: its size and the whole second of its last change.
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t changed_second = 0;
  bool operator==(const FileFacts&) const = default;
};

// The facts of the regular file at `path`, following links; none with `error` set when
// it cannot be read or is no regular file.
std::optional<FileFacts> file_facts(const std::string& path, std::string& error);

// Reads `length` bytes at `offset` of the file at `path` into `bytes` (resized to them),
// once the open file was seen to have the `expected` facts still. False with `error`
// set when it cannot be opened or read, has other facts now, or ends before them.
bool read_unchanged_range(const std::string& path, const FileFacts& expected, std::uint64_t offset,
                          std::size_t length, std::vector<std::uint8_t>& bytes, std::string& error);

// Starts the program at `path` with `args` (after its name) in a session of its own,
// with this process's environment and no descriptor beyond the standard three, and
// does not wait for it. False with `error` set (and `os_error`, when given, the
// system's error number) when it could not be started.
bool start_detached(const std::string& path, const std::vector<std::string>& args, std::string& error,
                    int* os_error = nullptr);

// How a child run by run_child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  bool exited = false;
  int code = 0;  // the exit code when exited, else the signal
};

// Runs the program at `path` with `args` and this process's environment plus `extra`
// ("NAME=value" each), standard input empty, and waits for it while reading its
// standard output into `out` and its standard error into `err` to their ends. None
// with `error` set when it could not be started or waited for.
std::optional<ChildEnd> run_child(const std::string& path, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra, std::string& out, std::string& err,
                                  std::string& error);

// Waits up to `grace` for the children of this process whose program file is named
// `program` (the system keeps the first 15 characters of the name) to end by
// themselves, then sends SIGKILL, by its process id, to each one still there; a stopped
// child ends too. Answers how many were sent it; 0 when none, or when the list of
// processes cannot be read. Grandchildren and other processes are left alone.
int end_children_named(std::string_view program, std::chrono::milliseconds grace);

// Writes `bytes` whole to the standard output stream and flushes it; false on failure.
bool write_stdout(std::string_view bytes);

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

// Runs `body` on a thread named `name` while the calling thread turns the default
// main context, so that its sources (the pages' requests among them) are served
// meanwhile; returns once `body` has returned. A failure thrown by `body` is thrown
// again here, on the calling thread, as if `body` had run here; `body` does run here
// when no thread can be created. The thread that owns the default main context only.
void run_beside_main_loop(std::string name, std::function<void()> body);

// A memory file of the shell's own, sealed so that whoever else holds it cannot make
// it shorter or longer (a mapping of it then never faults), with the shell's read-only
// mapping when it has one. Closed and unmapped when it goes.
class SealedMemory {
 public:
  SealedMemory(int fd, const std::uint8_t* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
  ~SealedMemory();
  SealedMemory(const SealedMemory&) = delete;
  SealedMemory& operator=(const SealedMemory&) = delete;

  int fd() const { return fd_; }
  const std::uint8_t* data() const { return data_; }  // null when not mapped
  std::size_t size() const { return size_; }

 private:
  int fd_;
  const std::uint8_t* data_;
  std::size_t size_;
};

// A memory file holding `bytes`, sealed also against writes, unmapped. Null with
// `error` set (the system's reason) when it cannot be made, written or sealed.
std::shared_ptr<const SealedMemory> sealed_copy(std::string_view bytes, std::string& error);

// A memory file of `size` zero bytes that others may write, sealed against shrinking
// and growing, mapped here read-only. Null with `error` set when it cannot be made,
// sized, sealed or mapped.
std::shared_ptr<const SealedMemory> sealed_ring(std::size_t size, std::string& error);

}  // namespace quarn::shell_platform
