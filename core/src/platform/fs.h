// The one place where the core talks to the operating system's file system.
// Every failure is a value: an FsError carrying the Windows-equivalent error code
// that the rest of the core decides by, and the short name of its kind for logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quarn::platform {

// Windows error codes the core tests for. The POSIX build maps errno onto them so
// that one set of rules (retries, user messages) serves both.
namespace win {
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kHandleDiskFull = 39;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kFileTooLarge = 223;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kCantResolveFilename = 1921;
}  // namespace win

// Short English names of failure kinds, as log lines show them.
namespace kind {
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kPermissionDenied = "PermissionDenied";
inline constexpr std::string_view kAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kStorageFull = "StorageFull";
inline constexpr std::string_view kQuotaExceeded = "FilesystemQuotaExceeded";
inline constexpr std::string_view kFileTooLarge = "FileTooLarge";
inline constexpr std::string_view kNotADirectory = "NotADirectory";
inline constexpr std::string_view kIsADirectory = "IsADirectory";
inline constexpr std::string_view kDirectoryNotEmpty = "DirectoryNotEmpty";
inline constexpr std::string_view kReadOnlyFilesystem = "ReadOnlyFilesystem";
inline constexpr std::string_view kInvalidFilename = "InvalidFilename";
inline constexpr std::string_view kResourceBusy = "ResourceBusy";
inline constexpr std::string_view kCrossesDevices = "CrossesDevices";
inline constexpr std::string_view kInvalidInput = "InvalidInput";
inline constexpr std::string_view kFilesystemLoop = "FilesystemLoop";
inline constexpr std::string_view kOutOfMemory = "OutOfMemory";
inline constexpr std::string_view kUnsupported = "Unsupported";
inline constexpr std::string_view kUnexpectedEof = "UnexpectedEof";
inline constexpr std::string_view kUncategorized = "Uncategorized";
}  // namespace kind

// One failed file-system operation.
struct FsError {
  // The Windows-equivalent code, or none when the failure has no such code.
  std::optional<std::uint32_t> win_code;
  // The failure's kind (one of the names in `kind`).
  std::string kind;
  // The operating system's text with the operation and path, for logs only.
  std::string message;

  bool operator==(const FsError&) const = default;
};

template <class T>
using FsResult = tl::expected<T, FsError>;
using FsStatus = FsResult<void>;

inline tl::unexpected<FsError> fs_fail(FsError e) { return tl::unexpected<FsError>(std::move(e)); }

// The error for an errno value met by `operation` on `path`: code and kind by the
// mapping of this layer, message "<operation> <path>: <strerror>".
FsError error_from_errno(int err, std::string_view operation, const std::filesystem::path& path);
// An error with Windows code `code` and the kind that code classifies as.
FsError error_from_win_code(std::uint32_t code, std::string message);
// The kind a Windows code classifies as ("Uncategorized" for codes not listed).
std::string_view kind_of_win_code(std::uint32_t code);
// True for a missing file or path, with or without a code.
bool is_not_found(const FsError& e);

enum class OpenMode {
  kRead,             // existing file, reading
  kReadWrite,        // existing file, reading and writing
  kAppend,           // writing at the end; created when missing
  kAppendExisting,   // writing at the end of an existing file; never created
  kCreateNew,        // a new file for writing; fails when the name exists
  kCreatePrivate,    // as kCreateNew, readable and writable by the owner only, never a link
  kCreateTruncate,   // writing; created when missing, emptied when present
  kCreateTruncateReadWrite,  // as kCreateTruncate, and reading too
};

// A failure of File::copy_from: reading its source, or writing its target (or
// reading the target back).
struct CopyError {
  bool reading_source = false;
  FsError error;
};

// The count File::copy_from copied, or nullopt when it copied nothing and the
// caller is to read and write the bytes itself.
using CopyResult = tl::expected<std::optional<std::size_t>, CopyError>;

// An open file; closed when destroyed. Move-only.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  // Writes every byte at the current position (at the end for an appending file).
  FsStatus write_all(std::string_view bytes);
  // Reads up to `size` bytes at the current position; answers the count, 0 at the end.
  FsResult<std::size_t> read(char* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset` without moving the position; 0 at the end.
  FsResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Copies up to `size` bytes of `source` from `offset` to the current position
  // inside the system, without passing them through this process, moves the position
  // on, and reads the copied bytes back into `buffer` (at least `size` bytes), so that
  // the caller holds exactly what this file received. This file must be open for
  // reading and writing. For the fault seam it is a read of `source`, then a write of
  // this file. Answers the count, fewer than `size` only where `source` ends (0 at
  // its end); nullopt, with nothing copied and the position unmoved, when the system
  // cannot copy between the two files (another volume, a file system without the
  // call) or failed in a way it does not pin on this file, so that the caller's own
  // read and write meet the failure where it belongs; otherwise the failure by side.
  CopyResult copy_from(const File& source, std::uint64_t offset, char* buffer, std::size_t size);
  // Forces written bytes to the disk.
  FsStatus flush();
  // Asks the system to start writing the changed bytes of [offset, offset + length)
  // to the disk without waiting for them, so that a later flush of a large file waits
  // less. A hint only: nothing is promised about the disk until flush(); failures are
  // ignored.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // The file's length in bytes.
  FsResult<std::uint64_t> size() const;
  // Cuts or extends the file to `length` bytes.
  FsStatus set_length(std::uint64_t length);
  // Moves the position to `offset` bytes from the start.
  FsStatus seek(std::uint64_t offset);
  // Closes the file; answers the failure of the close itself. Closing twice is harmless.
  FsStatus close();
  // Hands the open descriptor to the caller, who closes it; the File is then closed.
  int release_descriptor();

 private:
  friend FsResult<File> open_file(const std::filesystem::path& path, OpenMode mode);
  friend FsResult<File> open_regular_file(const std::filesystem::path& path);
  friend FsResult<File> lock_file_exclusive(const std::filesystem::path& path);
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Opens `path`. Other readers, writers and removers are never locked out.
FsResult<File> open_file(const std::filesystem::path& path, OpenMode mode);

// Opens `path`, links followed, for reading only when it is a regular file, and never
// waits doing so: the open is non-blocking (a FIFO without a writer or a device does
// not hold the caller), then the open file is looked at. A folder fails with
// IsADirectory, a FIFO, device or socket with InvalidInput (code 87), "not a regular
// file"; other failures as open_file's.
FsResult<File> open_regular_file(const std::filesystem::path& path);

// Opens `path` for reading and writing (created owner-only when missing; never through
// a link) and takes an exclusive advisory lock on it without waiting. The lock lasts
// as long as the answered File stays open, and the system drops it when the process
// ends, however it ends. A lock held through another open of the file, in this
// process or another, fails with code 33 (lock violation) and leaves the file as it
// was; other failures as open_file's. Only callers that take the same lock are kept out.
FsResult<File> lock_file_exclusive(const std::filesystem::path& path);

// True for the failure open_regular_file answers for something that is no regular file.
bool is_not_regular_file(const FsError& e);

// The whole content of a file.
FsResult<std::string> read_file(const std::filesystem::path& path);

// Removes one file (not a folder). A missing file fails with a not-found error.
FsStatus remove_file(const std::filesystem::path& path);

// Removes a folder with everything inside; links inside are removed, never
// followed. A missing folder fails with a not-found error; a file with NotADirectory.
FsStatus remove_folder_tree(const std::filesystem::path& path);

// Removes a folder only when it is empty: a folder with entries fails with
// DirectoryNotEmpty, a missing one with a not-found error, a link or file with
// NotADirectory; nothing is changed then.
FsStatus remove_empty_folder(const std::filesystem::path& path);

// Renames `from` to `to` in one step, replacing a file at `to`. Never replaces a
// folder (fails with AlreadyExists) and never copies across volumes (fails with code 17).
FsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` in one step unless something (a link included) is at `to`:
// then fails with AlreadyExists (code 80) and changes nothing. Never copies across
// volumes (fails with code 17).
FsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing a file at `to`; answers the bytes copied.
// A partly written target is removed when the copy fails.
FsResult<std::uint64_t> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// copy_file, and the target forced to the disk before it is closed, so that a later
// step may rely on the copy (a copy kept for a rollback or by a marker). A failed
// flush fails the copy and removes the target, as any other failure does.
FsResult<std::uint64_t> copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces the folder's entries (after a rename or a creation in it) to the disk.
FsStatus flush_folder(const std::filesystem::path& path);

// Forces everything written on the volume holding the existing `path` (a file or a
// folder) to the disk: all files and all folder entries at once.
FsStatus flush_file_system(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is success.
FsStatus create_folders(const std::filesystem::path& path);
// Creates exactly one folder; fails with AlreadyExists when the name is taken.
FsStatus create_folder(const std::filesystem::path& path);

enum class PathKind { kMissing, kFile, kFolder, kLink, kOther };

struct PathInfo {
  PathKind kind = PathKind::kMissing;
  std::uint64_t size = 0;  // bytes, for a file
  std::chrono::system_clock::time_point modified;
  // The status change moment and the identity of the entry (device and inode), so
  // that a caller can tell a folder whose entries changed or that was replaced.
  std::chrono::system_clock::time_point changed;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const PathInfo&) const = default;
};

// What is at `path`, without following a link there. A missing path is a
// PathInfo of kind kMissing, not an error; other failures are errors.
FsResult<PathInfo> path_info(const std::filesystem::path& path);
// What `path` leads to, following links: a missing path or a dangling link is a
// not-found error here, unlike path_info.
FsResult<PathInfo> followed_path_info(const std::filesystem::path& path);
// The absolute form of `path` with every link and "." or ".." of its existing part
// resolved; the missing rest is appended as it stands.
FsResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// True when something (a link counts, even a dangling one) is at `path`.
bool path_exists(const std::filesystem::path& path);
// The length of the file at `path`, following links.
FsResult<std::uint64_t> file_size(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;  // the entry's file name
  PathKind kind;     // without following links
};
// The entries of a folder (without "." and ".."), sorted by name as bytes.
FsResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);
// Hands each entry of a folder (without "." and "..") to `visit` as its name, valid
// only during that call, and its kind without following links, in the order the
// system keeps them, so that a caller keeping few of many names copies and sorts only
// those. Answers the failure of opening or reading the folder (the fault seam's kList);
// entries read before a failure of reading were visited.
FsStatus visit_folder(const std::filesystem::path& path,
                      const std::function<void(std::string_view name, PathKind kind)>& visit);

// Bytes free to the calling user on the volume holding the existing `path`.
FsResult<std::uint64_t> free_space(const std::filesystem::path& path);

// A text that names the volume holding the existing `path` (its device), the same
// for every path of one mounted volume and different between volumes.
FsResult<std::string> volume_id(const std::filesystem::path& path);
// Bytes free to the calling user (quotas respected) on the volume of `path`, asked
// of the nearest of the path and its ancestors that exists; none when no ancestor
// answers. The path itself need not exist yet.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path);

// The file-system name of the volume holding the existing `path`, in the spelling
// Windows gives ("NTFS", "FAT32", "exFAT"); other systems by their usual names
// ("ext4", "xfs", "btrfs", "tmpfs", ...), unknown ones as their magic number in hex.
FsResult<std::string> volume_file_system(const std::filesystem::path& path);

// The name a statfs magic number stands for (see volume_file_system).
std::string file_system_name_of_magic(std::uint64_t magic);

}  // namespace quarn::platform

namespace quarn {
using platform::FsError;
using platform::FsResult;
using platform::FsStatus;
}  // namespace quarn
