// The backup archive writer: a ZIP archive streamed into one open file, entry after
// entry, each entry's bytes passing once through CRC-32 (and Deflate) on their way
// to the file; nothing of an entry is held in memory. Every entry has the fixed
// time 1980-01-01 00:00:00, general-purpose flags 0, no data descriptor (the local
// header is rewritten in place once the entry's CRC and sizes are known) and the
// ZIP64 records of zip_records.h, or the classic records for an archive that asks for
// them. No comments, no encryption, no folder entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive_error.h"
#include "backup/zip_records.h"
#include "platform/fs.h"

namespace quarn {

// Whether the records carry ZIP64 fields. Classic archives refuse an entry, an
// offset or a directory that would not fit the 32-bit fields.
enum class ArchiveLayout { kZip64, kClassic };

enum class ArchiveMethod {
  kStored,   // the bytes as they are
  kDeflate,  // raw Deflate at level 6
};

// True for a name the writer takes: 1 to 65,535 bytes of printable ASCII (space to
// "~"), "/" as separator, not ending in "/" (no folder entries).
bool is_archive_entry_name(std::string_view name);

// Calls must come in the order start_entry, write..., finish_entry (repeated),
// finish. After any failure the writer answers every further call with a failure;
// the caller removes the partial file. Failures are I/O (the file's FsError) or
// the writer's own (a refused name, a call out of order), with a description.
class ArchiveWriter {
 public:
  // Writes into `file`, an empty file open for writing at position 0 (not
  // appending), which must outlive the writer. The caller flushes and closes it
  // after finish.
  explicit ArchiveWriter(platform::File& file, ArchiveLayout layout = ArchiveLayout::kZip64);
  ~ArchiveWriter();
  ArchiveWriter(ArchiveWriter&&) noexcept;
  ArchiveWriter& operator=(ArchiveWriter&&) noexcept;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Begins the entry `name` (see is_archive_entry_name) with `method`: writes its
  // local header with the sizes still zero. Fails on a refused name or while
  // another entry is open.
  ArchiveStatus start_entry(std::string_view name, ArchiveMethod method);
  // Adds bytes to the open entry (compressed for Deflate). Fails without an open entry.
  ArchiveStatus write(std::string_view bytes);
  // Ends the open entry: the rest of the Deflate stream, then the local header
  // rewritten with the CRC-32 and both sizes. Fails without an open entry.
  ArchiveStatus finish_entry();
  // Writes the central directory and the end records. Fails while an entry is
  // open or when called twice.
  ArchiveStatus finish();

  // Bytes of the archive written so far (its final size once finished).
  std::uint64_t size() const { return offset_; }

 private:
  enum class State { kIdle, kInEntry, kFinished, kFailed };

  ArchiveStatus refuse(std::string description);
  ArchiveStatus write_out(std::string_view bytes, std::string_view what);
  ArchiveStatus deflate_input(std::string_view bytes, bool finish);

  struct Deflater;

  platform::File* file_;
  bool zip64_ = true;
  State state_ = State::kIdle;
  std::uint64_t offset_ = 0;
  std::vector<ZipEntryFields> entries_;  // finished entries, for the central directory
  ZipEntryFields current_;
  bool deflating_ = false;
  std::unique_ptr<Deflater> deflater_;  // made at the first Deflate entry
};

}  // namespace quarn
