// The backup archive reader: libzip over the platform layer's File, opened
// read-only. Stored entries (the media) skip libzip's layers and are read straight
// from the file in the caller's pieces, where the reader's own reading of the
// central directory agrees with libzip's; their local header must then agree with
// the directory record and their data stay inside the entry's own room. Archives
// come from anywhere, so every answer is classified: an I/O failure keeps the
// FsError of the read that failed (and so its Windows-equivalent code); anything
// else the reader refuses is a data failure (no end record, inconsistent records, a
// CRC-32 mismatch, compressed data that does not decompress, data that ends early,
// a method other than Stored or Deflate, an encrypted entry, a Stored entry whose
// records disagree or whose bytes reach into another entry's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "backup/archive_error.h"
#include "error.h"
#include "platform/fs.h"

namespace quarn {

// Opens the archive at `path`, links followed, for reading without ever waiting on it
// (platform::open_regular_file). A folder, FIFO, device or socket in its place answers
// BACKUP_CORRUPT with the text that tells nothing changed; any other failure the error
// of map_io_error (FILE_MISSING for a path that names nothing).
Result<platform::File> open_archive_file(const std::filesystem::path& path);

// One entry as the central directory describes it; nothing is decompressed to learn it.
struct ArchiveEntry {
  std::uint64_t index = 0;  // position in the central directory
  std::string name;         // the raw name bytes
  std::uint16_t method = 0;
  bool encrypted = false;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
};

class ArchiveEntryReader;

class ArchiveReader {
 public:
  // Reads the central directory of the archive in `file`, open for reading. The
  // reader owns the file and closes it when destroyed. An empty file is no archive.
  static ArchiveResult<ArchiveReader> open(platform::File file);

  ~ArchiveReader();
  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;

  // The number of entries in the central directory.
  std::uint64_t entry_count() const;
  // The entry at `index` (below entry_count), from the central directory.
  ArchiveResult<ArchiveEntry> entry(std::uint64_t index) const;
  // The first entry in directory order whose raw name is exactly `name`; an absent
  // name is a data failure.
  ArchiveResult<ArchiveEntry> find(std::string_view name) const;
  // Opens `entry` for reading its uncompressed bytes. A method other than Stored or
  // Deflate, or an encrypted entry, is a data failure. The entry reader must be
  // destroyed before this reader.
  ArchiveResult<ArchiveEntryReader> open_entry(const ArchiveEntry& entry);

  struct Impl;

 private:
  explicit ArchiveReader(std::unique_ptr<Impl> impl);
  // A Stored entry read straight from the file; its first read checks its records
  // against each other and against the room the directory leaves it.
  ArchiveResult<ArchiveEntryReader> open_placed(const ArchiveEntry& entry);
  std::unique_ptr<Impl> impl_;
};

// The uncompressed bytes of one entry, read in pieces: never more than the central
// directory's size, and at the end exactly that size with a matching CRC-32.
class ArchiveEntryReader {
 public:
  ~ArchiveEntryReader();
  ArchiveEntryReader(ArchiveEntryReader&& other) noexcept;
  ArchiveEntryReader& operator=(ArchiveEntryReader&& other) noexcept;

  // Reads up to `size` bytes; answers 0 only at the end, once the entry's CRC-32
  // and size matched. A mismatch, data running past the directory's size, damaged
  // data or an early end is a data failure; a failed read of the file an I/O failure.
  ArchiveResult<std::size_t> read(char* buffer, std::size_t size);
  // As read(), and the bytes handed out are also written at `out`'s position (`out`
  // open for reading and writing). A Stored entry is copied from the archive file to
  // `out` inside the system where it can be, then read back, so that `buffer` holds
  // exactly what `out` received and the CRC-32 is checked on those bytes. A failure
  // writing `out` is the inner one, as out's FsError; the outer one is read()'s.
  ArchiveResult<FsResult<std::size_t>> read_into(platform::File& out, char* buffer, std::size_t size);

 private:
  friend class ArchiveReader;
  struct Handle;
  ArchiveResult<std::size_t> read_placed(char* buffer, std::size_t size);
  // For a Stored entry read straight from the file: places it at its first read and
  // answers how many bytes the next read takes of `size`, 0 once every byte was
  // handed out and the CRC-32 matched.
  ArchiveResult<std::size_t> next_placed_piece(std::size_t size);
  // Hands out the `got` bytes in `buffer` of the `want` asked for.
  ArchiveResult<std::size_t> take_placed_piece(const char* buffer, std::size_t want, std::size_t got);
  explicit ArchiveEntryReader(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace quarn
