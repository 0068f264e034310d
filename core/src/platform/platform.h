// Operating-system services beside the file system (processors, environment,
// randomness, sleeping, the standard error stream) and the two test seams of the
// platform layer: recorded sleeps and injected file-system faults.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quarn::platform {

// The number of processors the system reports; 0 when it cannot tell.
unsigned processor_count();

// The value of the environment variable `name`, or none when it is not set.
std::optional<std::string> env_var(const std::string& name);

// Fills `out` with `size` bytes from the system's secure random source; false
// (with `out` in an unspecified state) only when that source fails.
bool secure_random_bytes(void* out, std::size_t size);

// The offset of the computer's local time zone from UTC at `moment`, in seconds east
// of Greenwich, by the time-zone database's rules for the zone the environment names
// (TZ, else the system's zone); 0 when the moment cannot be converted.
long local_utc_offset_seconds(std::chrono::system_clock::time_point moment);

// Blocks the calling thread for `duration`; while a SleepRecorder lives the
// duration is recorded instead and the call returns at once.
void sleep_for(std::chrono::milliseconds duration);

// A steady clock for timing waits: the system's monotonic time plus every duration a
// SleepRecorder has recorded, so a waiting loop under test sees the time it would
// have slept. Only differences between two readings mean anything.
std::chrono::steady_clock::time_point monotonic_now();

// Writes `text` as it is to the standard error stream; failures are ignored.
void write_stderr(std::string_view text);

// True on the process's main thread.
bool is_main_thread();

// Gives the calling thread `name` as the system's tools show it (cut to the 15
// bytes the system keeps); failures are ignored.
void name_current_thread(const std::string& name);

// Gives the calling thread a background priority (nice 10): behind the work of normal
// priority, yet with about a tenth of a busy processor, so that a caller waiting for
// it is not starved. Failures are ignored.
void lower_current_thread_priority();

// Test seam: while an instance lives, sleep_for records each requested duration
// (from any thread) and does not sleep. One recorder at a time.
class SleepRecorder {
 public:
  SleepRecorder();
  ~SleepRecorder();
  SleepRecorder(const SleepRecorder&) = delete;
  SleepRecorder& operator=(const SleepRecorder&) = delete;
  // The durations requested so far, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
};

// The kinds of file-system operation a fault can be injected into.
enum class FsOp {
  kOpen,          // open_file (and the opens inside read_file and copy_file)
  kRead,          // File::read, File::read_at, read_file
  kWrite,         // File::write_all (see also FaultScope::fail_write_after)
  kFlush,         // File::flush, flush_folder, flush_file_system, the flush of copy_file_flushed
  kSetLength,     // File::set_length
  kRemove,        // remove_file
  kRemoveTree,    // remove_folder_tree, remove_empty_folder
  kRename,        // rename_replacing, rename_no_replace
  kCopy,          // copy_file
  kCreateFolder,  // create_folders, create_folder
  kList,          // list_folder
  kInfo,          // path_info, file_size
  kVolume,        // free_space, volume_file_system
};

inline constexpr int kAlways = std::numeric_limits<int>::max();

// What the volume queries answer for the paths of one folder (see answer_volume).
struct VolumeAnswer {
  std::optional<std::string> id;            // volume_id
  std::optional<std::string> file_system;   // volume_file_system
  std::optional<std::uint64_t> free_bytes;  // free_space
};

// One mutating file operation (write, flush, set length, rename, remove, remove
// tree, copy, create folder) as the fault scope's trace records it.
struct FsTraceEntry {
  FsOp op;
  std::string path;
  std::string other;  // the target of a rename or a copy; else empty

  bool operator==(const FsTraceEntry&) const = default;
};

// "write", "flush", "set-length", "rename", "remove", "remove-tree", "copy",
// "create-folder" (and the names of the other kinds, for messages).
std::string_view fs_op_name(FsOp op);
// "<op> <path>", with " -> <other>" for a rename or a copy.
std::string describe_trace_entry(const FsTraceEntry& entry);

// Test seam: while an instance lives, chosen operations fail before reaching the
// operating system. Thread-safe; one scope at a time; everything is reset when the
// scope ends. Linux seldom holds files locked, so this is how retry paths are reached.
class FaultScope {
 public:
  FaultScope();
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

  // Lets the next `skip` operations of kind `op` run, then makes the `count`
  // after them fail with `error` (kAlways: every one). Replaces an earlier plan for `op`.
  void fail(FsOp op, FsError error, int count = 1, int skip = 0);
  // The same with error_from_win_code(code, "injected fault").
  void fail_code(FsOp op, std::uint32_t code, int count = 1, int skip = 0);
  // A disk that fills up part-way: like fail(kWrite, ...), but each failing
  // File::write_all first writes its first `bytes` bytes for real.
  void fail_write_after(std::size_t bytes, FsError error, int count = 1, int skip = 0);
  // A file another program keeps open, as Windows sees it: removing or renaming
  // exactly `path` (either end of a rename) fails with code 32 (sharing violation)
  // for as long as the scope lives. Such attempts count under attempts().
  void hold_open(std::filesystem::path path);
  // A file that only some operations fail on, such as one a cloud-sync or antivirus
  // program denies: every operation of kind `op` (open, read, remove or rename) on
  // exactly `path` fails with error_from_win_code(code, ...) while the scope lives,
  // after any plan of fail() for `op`. Such attempts count under attempts(). With
  // `count` and `skip`, the first `skip` such operations pass and only the `count`
  // after them fail (a step that meets the path a second time, as a rollback does).
  void fail_path(FsOp op, std::filesystem::path path, std::uint32_t code, int count = kAlways, int skip = 0);
  // How many operations of kind `op` were attempted since the scope began, failed ones included.
  int attempts(FsOp op) const;
  // Makes the volume queries about any path lexically at or under `under` answer as
  // `answer` says (each part that is set); a planned kVolume fault still wins.
  void answer_volume(std::filesystem::path under, VolumeAnswer answer);
  // Ends the process with _exit(kCrashExitCode) at the n-th (from 1) mutating file
  // operation since the scope began, before that operation reaches the system:
  // how a test stands for a power cut or a killed process. 0 or less: never.
  void crash_at(int n);
  // The mutating file operations met since the scope began, in order.
  std::vector<FsTraceEntry> trace() const;
  // Makes free_space answer `bytes` for every existing path (a planned kVolume fault still wins).
  void answer_free_space(std::uint64_t bytes);
};

// One file-system operation as an FsRecorder sees it.
enum class FsRecordOp {
  kCreate,        // a file made (open_file with a creating mode, the target of a copy)
  kWrite,         // bytes written into a file (File::write_all, File::copy_from, a copy)
  kFlush,         // a file's bytes forced to the disk (File::flush, a flushing copy)
  kRename,        // rename_replacing, rename_no_replace
  kFlushFolder,   // flush_folder
  kFlushVolume,   // flush_file_system: every file and folder of the volume
  kRemove,        // remove_file
  kRemoveTree,    // remove_folder_tree, remove_empty_folder
  kCreateFolder,  // create_folders, create_folder
};

struct FsRecord {
  FsRecordOp op;
  std::string path;
  std::string other;        // the target of a rename; else empty
  bool folder = false;      // for a rename: the source was a folder
  bool operator==(const FsRecord&) const = default;
};

// "create", "write", "flush", "rename", "flush-folder", "flush-volume", "remove",
// "remove-tree", "create-folder".
std::string_view fs_record_op_name(FsRecordOp op);
// "<op> <path>", with " -> <other>" for a rename.
std::string describe_fs_record(const FsRecord& record);

// Test seam: while an instance lives, the file-system functions of this layer record
// each operation that changes files or forces them to the disk, in the order they
// reach the system (from any thread), so that a test can tell whether a file was
// flushed before its rename and its folder after. Independent of FaultScope (it
// adds no crash points). One recorder at a time.
class FsRecorder {
 public:
  FsRecorder();
  ~FsRecorder();
  FsRecorder(const FsRecorder&) = delete;
  FsRecorder& operator=(const FsRecorder&) = delete;
  // The operations recorded so far, in order.
  std::vector<FsRecord> records() const;
};

// For the file-system functions of this layer: true while an FsRecorder lives (one
// relaxed load), so that a caller looks up what a record needs only then.
bool fs_recording();
// Appends one record while an FsRecorder lives; otherwise does nothing.
void record_fs_op(FsRecordOp op, const std::filesystem::path& path, const std::filesystem::path* other = nullptr,
                  bool folder = false);

// The exit code of a process ended by a crash point.
inline constexpr int kCrashExitCode = 86;

// For the file-system functions of this layer: counts an attempt of `op` and
// answers the injected error when the active plan says this one fails, or when
// `path` or `other` is a file held open (see FaultScope::hold_open).
std::optional<FsError> injected_fault(FsOp op, const std::filesystem::path* path = nullptr,
                                      const std::filesystem::path* other = nullptr);

// For the mutating operations, before they fault or reach the system: records the
// operation on `path` (and `other`) in the trace and ends the process at the crash point.
void note_mutation(FsOp op, const std::filesystem::path& path, const std::filesystem::path* other = nullptr);
// For the volume queries: the answer a fault scope set for `path`, if any.
std::optional<VolumeAnswer> injected_volume_answer(const std::filesystem::path& path);

// A failing write: the bytes it lets through first, then its error.
struct InjectedWriteFault {
  std::size_t written_first = 0;
  FsError error;
};
// For File::write_all: counts an attempt of kWrite and answers the planned failure.
std::optional<InjectedWriteFault> injected_write_fault();
// For free_space: the figure a FaultScope asked it to answer, if any.
std::optional<std::uint64_t> injected_free_space();

}  // namespace quarn::platform
