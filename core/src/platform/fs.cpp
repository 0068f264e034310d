// POSIX implementation of the file-system layer. Every call retries EINTR and
// turns errno into an FsError; faults injected by tests are met first.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"

namespace quarn::platform {

namespace fs = std::filesystem;

namespace {

// A row may leave the code empty and still set the kind, so callers must not take a missing code
// for an unknown errno.
struct ErrnoMapping {
  int err;
  std::optional<std::uint32_t> code;
  std::string_view kind;
};

// errno to the Windows code the same failure carries there, and its kind.
constexpr ErrnoMapping kErrnoMap[] = {
    {ENOENT, win::kFileNotFound, kind::kNotFound},
    {ENOTDIR, win::kPathNotFound, kind::kNotADirectory},
    {EACCES, win::kAccessDenied, kind::kPermissionDenied},
    {EPERM, win::kAccessDenied, kind::kPermissionDenied},
    {ENOSPC, win::kDiskFull, kind::kStorageFull},
    {EDQUOT, win::kDiskFull, kind::kQuotaExceeded},
    {EFBIG, win::kFileTooLarge, kind::kFileTooLarge},
    {EROFS, win::kWriteProtect, kind::kReadOnlyFilesystem},
    {ENAMETOOLONG, win::kFilenameExcedRange, kind::kInvalidFilename},
    {EBUSY, win::kSharingViolation, kind::kResourceBusy},
    {ETXTBSY, win::kSharingViolation, kind::kResourceBusy},
    {ENXIO, win::kNotReady, kind::kUncategorized},
    {ENODEV, win::kNotReady, kind::kUncategorized},
    {EEXIST, win::kFileExists, kind::kAlreadyExists},
    {EXDEV, win::kNotSameDevice, kind::kCrossesDevices},
    {ENOTEMPTY, win::kDirNotEmpty, kind::kDirectoryNotEmpty},
    {EIO, win::kIoDevice, kind::kUncategorized},
    {EINVAL, win::kInvalidParameter, kind::kInvalidInput},
    // Windows answers access denied here, which would be retried as a passing
    // lock; a folder where a file was expected never goes away by waiting.
    {EISDIR, std::nullopt, kind::kIsADirectory},
    {ELOOP, win::kCantResolveFilename, kind::kFilesystemLoop},
    {EMFILE, win::kTooManyOpenFiles, kind::kUncategorized},
    {ENFILE, win::kTooManyOpenFiles, kind::kUncategorized},
    {ENOMEM, win::kNotEnoughMemory, kind::kOutOfMemory},
    {EBADF, win::kInvalidHandle, kind::kUncategorized},
    {EOPNOTSUPP, win::kNotSupported, kind::kUnsupported},
};

// Reads errno when called, so nothing that could change it may run between the failed call and
// this one. In a return statement the error is built before local guards close their descriptors,
// so their close cannot disturb it.
FsError errno_error(std::string_view operation, const fs::path& path) {
  return error_from_errno(errno, operation, path);
}

// Runs a system call until it is not interrupted.
template <class F>
auto no_eintr(F&& call) {
  // Each round runs the callable again from the start, so it must pass the same arguments until
  // the call has really done something.
  for (;;) {
    auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Closes a bare descriptor on every way out of a function.
struct FdGuard {
  // A negative value means nothing to close. The result of the close is dropped, so the guard
  // suits descriptors that are only read or synced; copy_file_with closes its target by hand to
  // see that result.
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// A link shows up only in a mode from lstat or a no-follow fstatat, since stat has already gone
// through it. Pipes, sockets and devices all become kOther.
PathKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kFile;
  if (S_ISDIR(mode)) return PathKind::kFolder;
  if (S_ISLNK(mode)) return PathKind::kLink;
  return PathKind::kOther;
}

PathInfo info_of_stat(const struct stat& st) {
  PathInfo info;
  info.kind = kind_of_mode(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // Joins seconds and nanoseconds, then cuts them to the system clock's own tick, which may be
  // coarser than a nanosecond.
  const auto moment = [](const struct timespec& at) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
  };
  info.modified = moment(st.st_mtim);
  // This is the time the inode last changed, by a write or a change of mode for instance, not the
  // time the file was created.
  info.changed = moment(st.st_ctim);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// True when a folder (not a link to one) is at `path`.
bool is_folder_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The failure of renaming `from` to `to` with errno `err`, naming both paths.
FsError rename_error(int err, const fs::path& from, const fs::path& to) {
  // Code and kind come from the common table; only the message is rebuilt, because the table's
  // helper knows a single path.
  FsError e = error_from_errno(err, "rename", from);
  e.message = fmt::format("rename {} to {}: {}", from.string(), to.string(), std::strerror(err));
  return e;
}

}  // namespace

FsError error_from_errno(int err, std::string_view operation, const fs::path& path) {
  FsError e;
  // Stands for an errno the table lacks: such an error has no Windows code, but its message still
  // carries the system's text.
  e.kind = std::string(kind::kUncategorized);
  for (const auto& m : kErrnoMap) {
    if (m.err == err) {
      e.win_code = m.code;
      e.kind = std::string(m.kind);
      break;
    }
  }
  e.message = fmt::format("{} {}: {}", operation, path.string(), std::strerror(err));
  return e;
}

// Not the exact reverse of kErrnoMap: ENOSPC and EDQUOT share one Windows code there but differ in
// kind, so going by the code alone loses that difference.
std::string_view kind_of_win_code(std::uint32_t code) {
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return kind::kNotFound;
    case 5: return kind::kPermissionDenied;
    case 8: case 14: return kind::kOutOfMemory;
    case 17: return kind::kCrossesDevices;
    case 19: return kind::kReadOnlyFilesystem;
    case 32: case 33: return kind::kResourceBusy;
    case 39: case 112: return kind::kStorageFull;
    case 50: return kind::kUnsupported;
    case 80: case 183: return kind::kAlreadyExists;
    case 87: return kind::kInvalidInput;
    case 123: case 206: return kind::kInvalidFilename;
    case 145: return kind::kDirectoryNotEmpty;
    case 223: return kind::kFileTooLarge;
    case 267: return kind::kNotADirectory;
    case 1921: return kind::kFilesystemLoop;
    default: return kind::kUncategorized;
  }
}

// For failures that have no fitting errno, such as the held lock in lock_file_exclusive; the kind
// is derived so that both fields agree.
FsError error_from_win_code(std::uint32_t code, std::string message) {
  return FsError{code, std::string(kind_of_win_code(code)), std::move(message)};
}

bool is_not_found(const FsError& e) {
  if (e.kind == kind::kNotFound) return true;
  if (!e.win_code) return false;
  // An error of another kind still counts when it carries one of these codes. The list has to
  // match the kNotFound row of kind_of_win_code.
  switch (*e.win_code) {
    case 2: case 3: case 15: case 53: case 67: return true;
    default: return false;
  }
}

// ---- File -------------------------------------------------------------------

File::~File() { (void)close(); }

// The source is left at -1, so exactly one of the two objects closes the descriptor.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep. For two
  // different objects, the one held so far is closed first so that it does not leak.
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FsStatus File::write_all(std::string_view bytes) {
  note_mutation(FsOp::kWrite, path_);
  // Recorded before any byte goes out, unlike a flush: a write that fails half-way has changed the
  // file all the same.
  record_fs_op(FsRecordOp::kWrite, path_);
  std::optional<FsError> failure;
  if (auto f = injected_write_fault()) {
    // A disk that fills up part-way: the first bytes land, then the write fails.
    bytes = bytes.substr(0, std::min(bytes.size(), f->written_first));
    failure = std::move(f->error);
  }
  // One write call may take fewer bytes than offered, so the rest is offered again. With an
  // injected fault that lets 3 of 10 bytes through, the loop writes those 3 and the held error is
  // answered after it.
  while (!bytes.empty()) {
    ssize_t n = no_eintr([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (n < 0) return fs_fail(errno_error("write", path_));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure) return fs_fail(*failure);
  return {};
}

// May give fewer bytes than asked for; 0 for a non-empty buffer means the end of the file. Callers
// loop until then, as read_file does.
FsResult<std::size_t> File::read(char* buffer, std::size_t size) {
  if (auto f = injected_fault(FsOp::kRead, &path_)) return fs_fail(*f);
  ssize_t n = no_eintr([&] { return ::read(fd_, buffer, size); });
  if (n < 0) return fs_fail(errno_error("read", path_));
  return static_cast<std::size_t>(n);
}

// Reads at the given offset without moving the file's position, so it does not disturb a
// sequential read or write on the same File.
FsResult<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  if (auto f = injected_fault(FsOp::kRead, &path_)) return fs_fail(*f);
  ssize_t n = no_eintr([&] { return ::pread(fd_, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) return fs_fail(errno_error("read", path_));
  return static_cast<std::size_t>(n);
}

// Lets the kernel copy, then reads the copied bytes back from the target into the buffer, which
// must hold size bytes. The target therefore has to be open for reading and writing. A count below
// size means the source ended, an empty result that the caller must read and write for itself, and
// the flag in CopyError tells a source failure (true) from a target failure (false).
CopyResult File::copy_from(const File& source, std::uint64_t offset, char* buffer, std::size_t size) {
  if (auto f = injected_fault(FsOp::kRead, &source.path_)) return tl::unexpected(CopyError{true, std::move(*f)});
  note_mutation(FsOp::kWrite, path_);
  record_fs_op(FsRecordOp::kWrite, path_);
  std::optional<FsError> failure;
  if (auto f = injected_write_fault()) {
    // A disk that fills up part-way, as write_all has it.
    size = std::min(size, f->written_first);
    failure = std::move(f->error);
  }
  auto target_failure = [&](std::string_view operation) {
    return tl::unexpected(CopyError{false, errno_error(operation, path_)});
  };
  // The target's position before the copy; both the return to it for the caller's own write and
  // the reading back depend on it.
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  if (start < 0) return target_failure("seek");
  // The kernel advances this variable and leaves the source's own position alone. The target is
  // given no offset, so its position moves along with the bytes written.
  auto in = static_cast<off_t>(offset);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = no_eintr([&] { return ::copy_file_range(source.fd_, &in, fd_, nullptr, size - done, 0); });
    // The source has no more bytes, so done stays below size.
    if (n == 0) break;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full disk, a spent quota or the size limit would stop an ordinary write too, so these are
    // final. Other errors count as the kernel being unable to copy between these two files.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return target_failure("write");
    // Bytes copied before are written again by the caller's own write from here.
    if (::lseek(fd_, start, SEEK_SET) < 0) return target_failure("seek");
    return std::nullopt;
  }
  if (failure) return tl::unexpected(CopyError{false, std::move(*failure)});
  // Reads with explicit offsets, so the target's position stays behind the new bytes for the next
  // write. If 100 bytes were copied and the first pread gives 60, the second asks for 40 at start
  // + 60.
  for (std::size_t back = 0; back < done;) {
    ssize_t n = no_eintr([&] { return ::pread(fd_, buffer + back, done - back, start + static_cast<off_t>(back)); });
    if (n < 0) return target_failure("read back");
    // Shorter than just written: something else cut the file.
    if (n == 0) return tl::unexpected(CopyError{false, error_from_errno(EIO, "read back", path_)});
    back += static_cast<std::size_t>(n);
  }
  return done;
}

FsStatus File::flush() {
  note_mutation(FsOp::kFlush, path_);
  if (auto f = injected_fault(FsOp::kFlush)) return fs_fail(*f);
  if (no_eintr([&] { return ::fsync(fd_); }) != 0) return fs_fail(errno_error("flush", path_));
  // Recorded only after fsync has succeeded, so a recorder does not take data for durable when the
  // flush failed.
  record_fs_op(FsRecordOp::kFlush, path_);
  return {};
}

// Only starts writing the range out: it neither waits for the disk nor covers the file's metadata,
// and its result is ignored. It spreads the work ahead of a later flush and cannot replace one.
void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Asks the open descriptor, so the answer holds for this file even if its name has since been
// moved or reused.
FsResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fs_fail(errno_error("stat", path_));
  return static_cast<std::uint64_t>(st.st_size);
}

// Cutting drops the tail and growing adds zero bytes. The position does not move: after a cut from
// 100 to 40 bytes, a plain write at position 100 would leave a gap of zeros unless the caller
// seeks first.
FsStatus File::set_length(std::uint64_t length) {
  note_mutation(FsOp::kSetLength, path_);
  if (auto f = injected_fault(FsOp::kSetLength)) return fs_fail(*f);
  if (no_eintr([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0)
    return fs_fail(errno_error("set length of", path_));
  return {};
}

// A position past the end is accepted and the file grows only when something is written there. An
// offset too large for off_t turns negative and the system refuses it.
FsStatus File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fs_fail(errno_error("seek", path_));
  return {};
}

// Ownership passes to the caller, who must close the descriptor; this File then counts as closed
// and its destructor does nothing.
int File::release_descriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

FsStatus File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the call, so a second close, the destructor's included, cannot hit a number the
  // system may have handed out again. Callers who need to learn of a failed close must call this
  // themselves, since the destructor drops the result.
  fd_ = -1;
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return fs_fail(errno_error("close", path_));
  return {};
}

FsResult<File> open_file(const fs::path& path, OpenMode mode) {
  if (auto f = injected_fault(FsOp::kOpen, &path)) return fs_fail(*f);
  // Keeps the descriptor from being inherited by programs this process starts.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenMode::kAppendExisting: flags |= O_WRONLY | O_APPEND; break;
    // O_EXCL makes looking and creating one step: if the name is taken, even by a dangling link,
    // the open fails and nothing is touched.
    case OpenMode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::kCreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::kCreateTruncateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kCreatePrivate: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // The process's umask takes bits away from 0666, while 0600 keeps group and others out whatever
  // the umask is.
  const mode_t permissions = mode == OpenMode::kCreatePrivate ? 0600 : 0666;
  // Looked up only for a recorder: a new name is a creation, an emptied file a write.
  const bool existed = fs_recording() && (flags & O_CREAT) != 0 && path_exists(path);
  int fd = no_eintr([&] { return ::open(path.c_str(), flags, permissions); });
  if (fd < 0) return fs_fail(errno_error("open", path));
  if ((flags & O_CREAT) != 0) {
    // An existing file opened for appending is not recorded here, as opening it changes nothing;
    // its writes are recorded by write_all.
    if (!existed) {
      record_fs_op(FsRecordOp::kCreate, path);
    } else if ((flags & O_TRUNC) != 0) {
      record_fs_op(FsRecordOp::kWrite, path);
    }
  }
  // Owns the descriptor from here on, so the refusal of a folder below also closes it.
  File file(fd, path);
  // A folder opens for reading on POSIX; nothing here wants one as a file.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fs_fail(error_from_errno(EISDIR, "open", path));
  return file;
}

// The lock lasts as long as the returned File keeps its descriptor open, so the caller must hold
// on to it; the file itself stays behind afterwards. It is advisory and stops only those who also
// ask for it with flock.
FsResult<File> lock_file_exclusive(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kOpen, &path)) return fs_fail(*f);
  const bool recording = fs_recording();
  const bool existed = recording && path_exists(path);
  // Existing content is kept, since nothing truncates. A link as the last part of the path is
  // refused rather than followed.
  int fd = no_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return fs_fail(errno_error("open", path));
  if (recording && !existed) record_fs_op(FsRecordOp::kCreate, path);
  File file(fd, path);
  // Does not wait for a holder. The lock belongs to this one opening of the file, so a second call
  // in the same process is refused as well. A held lock gets its own Windows code, which lets
  // callers tell it from a real failure.
  if (no_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return fs_fail(error_from_win_code(win::kLockViolation, "lock " + path.string() + ": held"));
    return fs_fail(errno_error("lock", path));
  }
  return file;
}

FsResult<File> open_regular_file(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kOpen, &path)) return fs_fail(*f);
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang before its type could
  // be checked. The type is then taken from the descriptor, so the file checked is the file read.
  int fd = no_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return fs_fail(errno_error("open", path));
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fs_fail(errno_error("stat", path));
  if (S_ISDIR(st.st_mode)) return fs_fail(error_from_errno(EISDIR, "open", path));
  // is_not_regular_file recognises this pair of code and kind, so the two must change together.
  if (!S_ISREG(st.st_mode))
    return fs_fail(FsError{win::kInvalidParameter, std::string(kind::kInvalidInput),
                           fmt::format("open {}: not a regular file", path.string())});
  // Reads of a regular file never wait on a writer; the flag only matters for the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fs_fail(errno_error("fcntl", path));
  return file;
}

// EINVAL maps to the same pair, so the answer means something only for errors from
// open_regular_file.
bool is_not_regular_file(const FsError& e) {
  return e.kind == kind::kIsADirectory || (e.win_code == win::kInvalidParameter && e.kind == kind::kInvalidInput);
}

FsResult<std::string> read_file(const fs::path& path) {
  auto file = open_file(path, OpenMode::kRead);
  if (!file) return fs_fail(file.error());
  std::string content;
  char buffer[65536];
  // Reads until a read gives nothing instead of trusting a size asked for beforehand, so a file
  // that grows meanwhile or reports no size is still read to its end. All of it is held in memory.
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return fs_fail(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

// ---- Names in folders -------------------------------------------------------

FsStatus remove_file(const fs::path& path) {
  note_mutation(FsOp::kRemove, path);
  if (auto f = injected_fault(FsOp::kRemove, &path)) return fs_fail(*f);
  // Removes the name only: for a link, the link goes and its target stays. A missing file is an
  // error, which callers can sort out with is_not_found.
  if (::unlink(path.c_str()) != 0) return fs_fail(errno_error("remove", path));
  record_fs_op(FsRecordOp::kRemove, path);
  return {};
}

FsStatus remove_folder_tree(const fs::path& path) {
  note_mutation(FsOp::kRemoveTree, path);
  if (auto f = injected_fault(FsOp::kRemoveTree)) return fs_fail(*f);
  struct stat st {};
  // lstat makes a link to a folder fail the test below, so the tree it points to is not deleted. A
  // missing folder is an error here, although remove_all alone would accept it.
  if (::lstat(path.c_str(), &st) != 0) return fs_fail(errno_error("remove folder", path));
  if (!S_ISDIR(st.st_mode)) return fs_fail(error_from_errno(ENOTDIR, "remove folder", path));
  // remove_all looks at each entry without following links and unlinks links as names.
  std::error_code ec;
  fs::remove_all(path, ec);
  // By the time an error is seen, part of the tree may already be gone.
  if (ec) return fs_fail(error_from_errno(ec.value(), "remove folder", path));
  record_fs_op(FsRecordOp::kRemoveTree, path);
  return {};
}

FsStatus remove_empty_folder(const fs::path& path) {
  note_mutation(FsOp::kRemoveTree, path);
  if (auto f = injected_fault(FsOp::kRemoveTree, &path)) return fs_fail(*f);
  // The system refuses a folder that still has entries, so this cannot delete content; ENOTEMPTY
  // comes back as kDirectoryNotEmpty.
  if (::rmdir(path.c_str()) != 0) return fs_fail(errno_error("remove folder", path));
  record_fs_op(FsRecordOp::kRemoveTree, path);
  return {};
}

FsStatus rename_replacing(const fs::path& from, const fs::path& to) {
  note_mutation(FsOp::kRename, from, &to);
  if (auto f = injected_fault(FsOp::kRename, &from, &to)) return fs_fail(*f);
  // rename(2) would replace an empty folder; a folder at the target is never replaced.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fs_fail(FsError{win::kAlreadyExists, std::string(kind::kAlreadyExists),
                           fmt::format("rename {} to {}: the target is a folder", from.string(), to.string())});
  }
  // Has to be asked before the rename, because afterwards nothing is left at the old name.
  const bool folder = fs_recording() && is_folder_entry(from);
  // An existing file at the target is replaced in one step, so others see either the old or the
  // new one. Across file systems it fails as kCrossesDevices, and the caller has to copy.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fs_fail(rename_error(errno, from, to));
  }
  record_fs_op(FsRecordOp::kRename, from, &to, folder);
  return {};
}

FsStatus rename_no_replace(const fs::path& from, const fs::path& to) {
  note_mutation(FsOp::kRename, from, &to);
  if (auto f = injected_fault(FsOp::kRename, &from, &to)) return fs_fail(*f);
  const bool folder = fs_recording() && is_folder_entry(from);
  // The kernel checks the target and renames in one step, so no file can slip in between the two.
  // A taken name comes back as kAlreadyExists.
  int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link is just as unwilling to replace.
    r = ::link(from.c_str(), to.c_str());
    // The new name exists before the old one goes, so the file is at no moment without a name.
    // Folders cannot be hard-linked, so for them this way ends in an error.
    if (r == 0) (void)::unlink(from.c_str());
  }
  if (r != 0) {
    return fs_fail(rename_error(errno, from, to));
  }
  record_fs_op(FsRecordOp::kRename, from, &to, folder);
  return {};
}

namespace {

// copy_file and copy_file_flushed: the copy, and with `flush` the target forced to
// the disk before it is closed.
FsResult<std::uint64_t> copy_file_with(const fs::path& from, const fs::path& to, bool flush) {
  note_mutation(FsOp::kCopy, from, &to);
  if (auto f = injected_fault(FsOp::kCopy)) return fs_fail(*f);
  int in = no_eintr([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); });
  if (in < 0) return fs_fail(errno_error("copy from", from));
  // Closes the source on each return below; the target has no such guard.
  FdGuard source{in};
  struct stat src {};
  if (::fstat(in, &src) != 0) return fs_fail(errno_error("copy from", from));
  if (S_ISDIR(src.st_mode)) return fs_fail(error_from_errno(EISDIR, "copy from", from));
  struct stat dst {};
  // Follows links, so a link that leads back to the source is caught too. A target that does not
  // exist simply skips these checks.
  if (::stat(to.c_str(), &dst) == 0) {
    if (S_ISDIR(dst.st_mode)) return fs_fail(error_from_errno(EISDIR, "copy to", to));
    // Opening the target would empty the source it names.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
      return fs_fail(error_from_errno(EINVAL, "copy onto itself", to));
  }
  const bool existed = fs_recording() && path_exists(to);
  // Empties an existing target at once, and a later failure removes it, so its old content is lost
  // either way. A caller who must keep that content copies to a new name and renames.
  int out = no_eintr([&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (out < 0) return fs_fail(errno_error("copy to", to));
  if (!existed) record_fs_op(FsRecordOp::kCreate, to);
  record_fs_op(FsRecordOp::kWrite, to);
  std::uint64_t copied = 0;
  std::optional<FsError> failure;
  // One mebibyte, 1048576 bytes, kept on the heap because it would be a large share of a thread's
  // stack.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = no_eintr([&] { return ::read(in, buffer.data(), buffer.size()); });
    if (n < 0) {
      failure = errno_error("copy from", from);
      break;
    }
    if (n == 0) break;
    std::size_t done = 0;
    // A short write is continued from where it stopped before the next block is read, so the
    // buffer is not overwritten early.
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = no_eintr([&] { return ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done); });
      if (w < 0) {
        failure = errno_error("copy to", to);
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (failure) break;
    copied += static_cast<std::uint64_t>(n);
  }
  if (flush && !failure) {
    // A crash point of its own: the copy whole in the cache, not yet on the disk.
    note_mutation(FsOp::kFlush, to);
    if (auto f = injected_fault(FsOp::kFlush)) {
      failure = std::move(*f);
    } else if (no_eintr([&] { return ::fsync(out); }) != 0) {
      failure = errno_error("flush", to);
    } else {
      record_fs_op(FsRecordOp::kFlush, to);
    }
  }
  // Some file systems report a failed write only at close, so its result counts unless an earlier
  // failure is already held. From the open of the target to this line nothing may return early, or
  // the descriptor would leak and a partial copy would stay.
  if (::close(out) != 0 && !failure && errno != EINTR) failure = errno_error("copy to", to);
  if (failure) {
    ::unlink(to.c_str());
    record_fs_op(FsRecordOp::kRemove, to);
    return fs_fail(*failure);
  }
  return copied;
}

}  // namespace

// The bytes may still sit in the system's cache when this returns, so a power cut can lose them.
FsResult<std::uint64_t> copy_file(const fs::path& from, const fs::path& to) { return copy_file_with(from, to, false); }

// Flushes the file's content, but a newly created name is sure to last only after flush_folder on
// the folder that holds it.
FsResult<std::uint64_t> copy_file_flushed(const fs::path& from, const fs::path& to) {
  return copy_file_with(from, to, true);
}

FsStatus flush_folder(const fs::path& path) {
  note_mutation(FsOp::kFlush, path);
  if (auto f = injected_fault(FsOp::kFlush)) return fs_fail(*f);
  int fd = no_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fs_fail(errno_error("open folder", path));
  int r = no_eintr([&] { return ::fsync(fd); });
  // Saved before the close below, which may set errno itself.
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; their renames are then as durable as they get.
  if (r != 0 && err != EINVAL) return fs_fail(error_from_errno(err, "flush folder", path));
  record_fs_op(FsRecordOp::kFlushFolder, path);
  return {};
}

FsStatus flush_file_system(const fs::path& path) {
  note_mutation(FsOp::kFlush, path);
  if (auto f = injected_fault(FsOp::kFlush)) return fs_fail(*f);
  int fd = no_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return fs_fail(errno_error("open for flushing", path));
  FdGuard guard{fd};
  // The path only picks the file system, and any file or folder on it will do. All pending writes
  // there go out, those of other programs too, so it can take far longer than flushing one file.
  if (::syncfs(fd) != 0) return fs_fail(errno_error("flush file system of", path));
  record_fs_op(FsRecordOp::kFlushVolume, path);
  return {};
}

FsStatus create_folders(const fs::path& path) {
  note_mutation(FsOp::kCreateFolder, path);
  if (auto f = injected_fault(FsOp::kCreateFolder)) return fs_fail(*f);
  const bool existed = fs_recording() && path_exists(path);
  std::error_code ec;
  // Creates missing parents as well, and a folder that already exists counts as success.
  fs::create_directories(path, ec);
  if (ec) return fs_fail(error_from_errno(ec.value(), "create folder", path));
  if (!existed) record_fs_op(FsRecordOp::kCreateFolder, path);
  return {};
}

FsStatus create_folder(const fs::path& path) {
  note_mutation(FsOp::kCreateFolder, path);
  if (auto f = injected_fault(FsOp::kCreateFolder)) return fs_fail(*f);
  // Unlike create_folders, this needs an existing parent and fails if the name is taken, so of
  // several callers racing for one name exactly one succeeds.
  if (::mkdir(path.c_str(), 0777) != 0) return fs_fail(errno_error("create folder", path));
  record_fs_op(FsRecordOp::kCreateFolder, path);
  return {};
}

FsResult<PathInfo> path_info(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kInfo)) return fs_fail(*f);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing path is an ordinary answer here, the default PathInfo. Other failures stay errors,
    // so a path that may not be looked at is not mistaken for an absent one.
    if (errno == ENOENT || errno == ENOTDIR) return PathInfo{};
    return fs_fail(errno_error("stat", path));
  }
  return info_of_stat(st);
}

FsResult<PathInfo> followed_path_info(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kInfo)) return fs_fail(*f);
  struct stat st {};
  // Looks at what a link points to. Unlike path_info, a missing path is an error, and so is a link
  // whose target is gone.
  if (::stat(path.c_str(), &st) != 0) return fs_fail(errno_error("stat", path));
  return info_of_stat(st);
}

FsResult<fs::path> canonical_path(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kInfo)) return fs_fail(*f);
  std::error_code ec;
  // The path need not exist in full: links are resolved in the part that does, and the rest is
  // tidied as text.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return fs_fail(error_from_errno(ec.value(), "resolve", path));
  return resolved;
}

// A dangling link counts as existing, while a path that cannot be examined counts as absent. No
// injected fault is asked for, so the look-ups made for a recorder cannot use one up.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

FsResult<std::uint64_t> file_size(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kInfo)) return fs_fail(*f);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fs_fail(errno_error("stat", path));
  // A folder has a size in stat too, but it says nothing about content, so it is refused.
  if (S_ISDIR(st.st_mode)) return fs_fail(error_from_errno(EISDIR, "stat", path));
  return static_cast<std::uint64_t>(st.st_size);
}

FsStatus visit_folder(const fs::path& path, const std::function<void(std::string_view, PathKind)>& visit) {
  if (auto f = injected_fault(FsOp::kList)) return fs_fail(*f);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fs_fail(errno_error("list folder", path));
  for (;;) {
    // readdir gives null both at the end and on failure, and only errno tells them apart. It is
    // cleared in each round because the visitor may have set it.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        // Built before closedir, which could change errno.
        FsError e = errno_error("list folder", path);
        ::closedir(dir);
        return fs_fail(e);
      }
      break;
    }
    // Points into memory the next readdir may reuse, so a visitor that keeps the name must copy
    // it, as list_folder does.
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    PathKind k = PathKind::kOther;
    switch (d->d_type) {
      case DT_REG: k = PathKind::kFile; break;
      case DT_DIR: k = PathKind::kFolder; break;
      case DT_LNK: k = PathKind::kLink; break;
      // Some file systems do not fill in the type, so the entry is looked up without following
      // links. If it has vanished meanwhile, it is still visited, as kOther.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) k = kind_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    visit(name, k);
  }
  ::closedir(dir);
  return {};
}

FsResult<std::vector<FolderEntry>> list_folder(const fs::path& path) {
  std::vector<FolderEntry> entries;
  auto listed = visit_folder(path, [&](std::string_view name, PathKind kind) {
    entries.push_back(FolderEntry{std::string(name), kind});
  });
  if (!listed) return fs_fail(listed.error());
  // The system gives entries in no set order; comparing names byte by byte makes the result the
  // same each time.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// ---- Volumes ----------------------------------------------------------------

FsResult<std::uint64_t> free_space(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kVolume)) return fs_fail(*f);
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fs_fail(errno_error("free space of", path));
  // Asked only after the real call has succeeded, so even an injected answer needs a path that
  // exists.
  if (auto answer = injected_volume_answer(path); answer && answer->free_bytes) return *answer->free_bytes;
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000. Both are widened first so the product does not overflow
  // where the types are 32 bits wide.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::optional<std::uint64_t> free_disk_space(const fs::path& path) {
  // Climbs until a folder answers: for "/a/b/c" with only "/a" present, the third try succeeds. A
  // relative path ends at an empty parent and gives none.
  for (fs::path p = path; !p.empty();) {
    if (auto free = free_space(p)) {
      if (auto injected = injected_free_space()) return injected;
      return *free;
    }
    fs::path parent = p.parent_path();
    // The root is its own parent; without this test the loop would never end.
    if (parent == p) break;
    p = std::move(parent);
  }
  return std::nullopt;
}

std::string file_system_name_of_magic(std::uint64_t magic) {
  switch (magic) {
    case 0x5346544e: return "NTFS";
    case 0x4d44: return "FAT32";  // vfat and msdos share this magic
    case 0x2011BAB0: return "exFAT";
    case 0xEF53: return "ext4";   // ext2, ext3 and ext4 share this magic
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0xF2F52010: return "f2fs";
    case 0x2fc12fc1: return "zfs";
    case 0x01021994: return "tmpfs";
    case 0x858458f6: return "ramfs";
    case 0x794c7630: return "overlay";
    case 0x73717368: return "squashfs";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case 0xFE534D42: return "smb2";
    case 0x65735546: return "fuse";
    case 0x9660: return "CDFS";
    case 0x15013346: return "UDF";
    // An unlisted value still gives a usable name, its lower-case hex form: 0xABCD becomes
    // "0xabcd".
    default: return fmt::format("0x{:x}", magic);
  }
}

FsResult<std::string> volume_id(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kVolume)) return fs_fail(*f);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fs_fail(errno_error("volume of", path));
  if (auto answer = injected_volume_answer(path); answer && answer->id) return *answer->id;
  // Device 8, 1 gives "dev:8:1", and paths on the same mounted file system share the text. The
  // system may number devices differently after a restart, so it is no lasting name for a disk.
  return fmt::format("dev:{}:{}", major(st.st_dev), minor(st.st_dev));
}

FsResult<std::string> volume_file_system(const fs::path& path) {
  if (auto f = injected_fault(FsOp::kVolume)) return fs_fail(*f);
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return fs_fail(errno_error("file system of", path));
  if (auto answer = injected_volume_answer(path); answer && answer->file_system) return *answer->file_system;
  // f_type is signed and its width varies by platform. A value with the top bit set, such as
  // 0x9123683E, could be widened to 0xFFFFFFFF9123683E and match no case; the mask brings it back
  // to 32 bits.
  return file_system_name_of_magic(static_cast<std::uint64_t>(static_cast<unsigned long>(st.f_type)) &
                                   0xFFFFFFFFu);
}

}  // namespace quarn::platform
