#include "backup/archive_reader.h"

#include <zip.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "backup/restore_db_check.h"
#include "backup/zip_records.h"
#include "crc32.h"
#include "store_errors.h"

namespace quarn {

namespace {

// The general-purpose flag bit of an entry whose CRC-32 and sizes follow its data
// instead of standing in its local header.
constexpr std::uint16_t kZipFlagDataDescriptor = 0x0008;

}  // namespace

// The archive and the source libzip reads it through. libzip keeps a pointer to
// the source's state, so Impl lives on the heap and never moves.
struct ArchiveReader::Impl {
  // A Stored entry as this reader's own reading of the central directory places it:
  // its local header at fields.header_offset, and its header and data ending at or
  // before `limit`, the next local header or the directory, so that no two entries
  // share bytes.
  struct PlacedEntry {
    ZipEntryFields fields;
    std::uint64_t limit = 0;
  };

  platform::File file;
  std::uint64_t file_size = 0;
  std::uint64_t position = 0;
  zip_error_t source_error{};
  // The file failure behind libzip's last read error, if one was behind it.
  std::optional<FsError> io_error;
  zip_t* archive = nullptr;
  // The directory as read here, in libzip's order, for reading Stored entries
  // straight from the file; empty when it did not read as libzip's did, and then
  // every entry goes through libzip.
  std::vector<PlacedEntry> placed;

  Impl() { zip_error_init(&source_error); }
  ~Impl() {
    if (archive) zip_discard(archive);
    zip_error_fini(&source_error);
  }

  // The failure of a libzip call whose error is `error`: the file's failure when
  // one caused it, else a data failure in libzip's words.
  ArchiveError failure(zip_error_t* error, std::string_view what) {
    if (io_error) {
      FsError e = std::move(*io_error);
      io_error.reset();
      std::string description = fmt::format("{}: {}", what, e.message);
      return ArchiveError{std::move(e), std::move(description)};
    }
    return ArchiveError{std::nullopt, fmt::format("{}: {}", what, zip_error_strerror(error))};
  }

  // Reads up to `size` bytes at `offset`, fewer only at the end of the file.
  FsResult<std::size_t> read_fully(std::uint64_t offset, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      auto n = file.read_at(offset + got, out + got, size - got);
      if (!n) return tl::unexpected(std::move(n).error());
      if (*n == 0) break;
      got += *n;
    }
    return got;
  }

  // `size` bytes at `offset` of the file into `out`; false when the file ends first.
  FsResult<bool> read_exact(std::uint64_t offset, std::size_t size, std::string& out) {
    out.resize(size);
    auto n = read_fully(offset, out.data(), size);
    if (!n) return tl::unexpected(std::move(n).error());
    return *n == size;
  }

  // Reads the end records and the central directory into `placed`, leaving it
  // empty when they do not read or name another number of entries than `count`.
  // Only a failed read of the file is a failure.
  FsStatus read_directory(std::uint64_t count) {
    std::string bytes;
    const std::uint64_t tail = std::min<std::uint64_t>(file_size, kZipEndRecordSize + 0xFFFF + kZip64LocatorSize);
    auto got = read_exact(file_size - tail, static_cast<std::size_t>(tail), bytes);
    if (!got) return tl::unexpected(std::move(got).error());
    auto end = *got ? read_zip_end_record(bytes, file_size) : std::nullopt;
    if (!end) return {};
    ZipDirectoryPlace place = end->place;
    std::uint64_t directory_end = end->end_offset;
    if (end->zip64_end) {
      if (*end->zip64_end > directory_end || directory_end - *end->zip64_end < kZip64EndRecordSize) return {};
      got = read_exact(*end->zip64_end, kZip64EndRecordSize, bytes);
      if (!got) return tl::unexpected(std::move(got).error());
      auto place64 = *got ? read_zip64_end_record(bytes) : std::nullopt;
      if (!place64) return {};
      place = *place64;
      directory_end = *end->zip64_end;
    }
    if (place.entries != count || place.offset > directory_end || place.size > directory_end - place.offset ||
        place.entries > place.size / kZipCentralRecordFixed)
      return {};
    got = read_exact(place.offset, static_cast<std::size_t>(place.size), bytes);
    if (!got) return tl::unexpected(std::move(got).error());
    if (!*got) return {};
    std::vector<PlacedEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::string_view rest = bytes; entries.size() < count;) {
      auto record = read_zip_central_record(rest);
      if (!record) return {};
      entries.push_back(PlacedEntry{std::move(record->fields), 0});
      rest.remove_prefix(record->length);
    }
    // Each entry may reach up to the next local header in the file, the last one
    // up to the directory; two records of one offset leave the first no room.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return entries[a].fields.header_offset < entries[b].fields.header_offset;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::uint64_t next = k + 1 < order.size() ? entries[order[k + 1]].fields.header_offset : place.offset;
      entries[order[k]].limit = std::min(next, place.offset);
    }
    placed = std::move(entries);
    return {};
  }

  ArchiveResult<std::uint64_t> locate(const ArchiveEntry& entry);

  zip_int64_t read(void* data, zip_uint64_t len) {
    char* out = static_cast<char*>(data);
    zip_uint64_t got = 0;
    while (got < len) {
      auto n = file.read_at(position + got, out + got, static_cast<std::size_t>(len - got));
      if (!n) {
        io_error = n.error();
        zip_error_set(&source_error, ZIP_ER_READ, 0);
        return -1;
      }
      if (*n == 0) break;
      got += *n;
    }
    position += got;
    return static_cast<zip_int64_t>(got);
  }

  // The seekable read source of libzip's contract, over `file`.
  static zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    Impl& s = *static_cast<Impl*>(userdata);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        s.position = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return s.read(data, len);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:  // the file belongs to Impl
        return 0;
      case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.source_error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = s.file_size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.source_error, data, len);
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(s.position, s.file_size, data, len, &s.source_error);
        if (to < 0) return -1;
        s.position = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(s.position);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // an empty file is no archive
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        zip_error_set(&s.source_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

struct ArchiveEntryReader::Handle {
  ArchiveReader::Impl* owner = nullptr;
  zip_file_t* file = nullptr;   // none when read straight from the archive file
  std::uint64_t size = 0;       // the directory's uncompressed size
  std::uint64_t delivered = 0;  // bytes handed out so far
  // Read straight from the file: where the next bytes are, their CRC-32 so far and
  // the directory's.
  std::uint64_t position = 0;
  std::uint32_t crc = 0;
  std::uint32_t expected_crc = 0;
  // The entry, until its first read finds where its data starts.
  std::optional<ArchiveEntry> unplaced;
  // Until the system could not copy from the archive file to a read_into target.
  bool copy_inside_system = true;

  ~Handle() {
    if (file) zip_fclose(file);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveReader::~ArchiveReader() = default;
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;

ArchiveResult<ArchiveReader> ArchiveReader::open(platform::File file) {
  auto impl = std::make_unique<Impl>();
  auto size = file.size();
  if (!size) return archive_io_failure(size.error(), "reading the archive's size failed");
  impl->file = std::move(file);
  impl->file_size = *size;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&Impl::callback, impl.get(), &error);
  if (!source) {
    ArchiveError e = impl->failure(&error, "opening the archive failed");
    zip_error_fini(&error);
    return tl::unexpected(std::move(e));
  }
  // Without ZIP_CHECKCONS, so that two entries of one name are kept (a lookup
  // answers the first) instead of refusing the archive.
  impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!impl->archive) {
    zip_source_free(source);
    ArchiveError e = impl->failure(&error, "reading the archive's central directory failed");
    zip_error_fini(&error);
    return tl::unexpected(std::move(e));
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(impl->archive, 0);
  if (auto st = impl->read_directory(count < 0 ? 0 : static_cast<std::uint64_t>(count)); !st)
    return archive_io_failure(std::move(st).error(), "reading the archive's central directory failed");
  return ArchiveReader(std::move(impl));
}

std::uint64_t ArchiveReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

ArchiveResult<ArchiveEntry> ArchiveReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0)
    return tl::unexpected(impl_->failure(zip_get_error(impl_->archive), "reading an archive entry's record failed"));
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                   ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  if ((st.valid & kNeeded) != kNeeded) return archive_failure("an archive entry's record is incomplete");
  // libzip stops at the end of a Deflate stream, so a compressed size the file cannot
  // hold would otherwise pass unnoticed (and make a compression ratio look modest).
  if (st.comp_size > impl_->file_size) return archive_failure("an archive entry's compressed size exceeds the archive");
  ArchiveEntry e;
  e.index = index;
  e.name = st.name;
  e.method = st.comp_method;
  e.encrypted = st.encryption_method != ZIP_EM_NONE;
  e.size = st.size;
  e.compressed_size = st.comp_size;
  e.crc = st.crc;
  return e;
}

ArchiveResult<ArchiveEntry> ArchiveReader::find(std::string_view name) const {
  const std::string wanted(name);
  zip_int64_t index = zip_name_locate(impl_->archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  // The directory is in memory: a lookup reads nothing.
  if (index < 0) return archive_failure(fmt::format("the archive has no entry named `{}`", name));
  return entry(static_cast<std::uint64_t>(index));
}

ArchiveResult<ArchiveEntryReader> ArchiveReader::open_entry(const ArchiveEntry& wanted) {
  // The directory's own record, whatever the caller's copy says.
  auto entry = this->entry(wanted.index);
  if (!entry) return tl::unexpected(std::move(entry).error());
  if (entry->method != kZipMethodStored && entry->method != kZipMethodDeflate)
    return archive_failure(fmt::format("an archive entry uses the unsupported method {}", entry->method));
  if (entry->encrypted) return archive_failure("an archive entry is encrypted");
  if (entry->method == kZipMethodStored && entry->index < impl_->placed.size()) return open_placed(*entry);
  // A file failure left from an earlier entry's stream is not this entry's.
  impl_->io_error.reset();
  zip_file_t* file = zip_fopen_index(impl_->archive, entry->index, 0);
  if (!file)
    return tl::unexpected(impl_->failure(zip_get_error(impl_->archive), "opening an archive entry failed"));
  auto handle = std::make_unique<ArchiveEntryReader::Handle>();
  handle->owner = impl_.get();
  handle->file = file;
  handle->size = entry->size;
  return ArchiveEntryReader(std::move(handle));
}

// Where the data of Stored `entry` starts, after its records were checked against
// each other and against the room the directory leaves it; any disagreement is a
// data failure, a failed read of the file an I/O failure.
ArchiveResult<std::uint64_t> ArchiveReader::Impl::locate(const ArchiveEntry& entry) {
  const Impl::PlacedEntry& room = placed[entry.index];
  const ZipEntryFields& central = room.fields;
  if (central.name != entry.name || central.method != entry.method || central.crc != entry.crc ||
      central.size != entry.size || central.compressed_size != entry.compressed_size)
    return archive_failure("an archive entry's directory record reads two ways");
  if (entry.compressed_size != entry.size)
    return archive_failure("a stored archive entry's compressed size differs from its size");
  const std::uint64_t start = central.header_offset;
  if (start > room.limit || room.limit - start < kZipLocalHeaderFixed)
    return archive_failure("an archive entry's local header lies outside the room its directory leaves it");
  std::string header;
  auto got = read_exact(start, kZipLocalHeaderFixed, header);
  if (!got) return archive_io_failure(std::move(got).error(), "reading an archive entry's local header failed");
  auto length = *got ? zip_local_header_length(header) : std::nullopt;
  if (!length || *length > room.limit - start)
    return archive_failure("an archive entry's local header is damaged or runs into another entry");
  got = read_exact(start, *length, header);
  if (!got) return archive_io_failure(std::move(got).error(), "reading an archive entry's local header failed");
  auto local = *got ? read_zip_local_header(header) : std::nullopt;
  if (!local || local->fields.name != central.name || local->fields.method != central.method ||
      local->fields.flags != central.flags)
    return archive_failure("an archive entry's local header disagrees with its directory record");
  if (!(central.flags & kZipFlagDataDescriptor) &&
      (local->fields.crc != central.crc || local->fields.size != central.size ||
       local->fields.compressed_size != central.compressed_size))
    return archive_failure("an archive entry's local header disagrees with its directory record");
  const std::uint64_t data = start + *length;
  if (entry.size > room.limit - data)
    return archive_failure("an archive entry's data runs into another entry or the directory");
  return data;
}

ArchiveResult<ArchiveEntryReader> ArchiveReader::open_placed(const ArchiveEntry& entry) {
  auto handle = std::make_unique<ArchiveEntryReader::Handle>();
  handle->owner = impl_.get();
  handle->size = entry.size;
  handle->expected_crc = entry.crc;
  handle->unplaced = entry;
  return ArchiveEntryReader(std::move(handle));
}

ArchiveEntryReader::ArchiveEntryReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ArchiveEntryReader::~ArchiveEntryReader() = default;
ArchiveEntryReader::ArchiveEntryReader(ArchiveEntryReader&& other) noexcept = default;
ArchiveEntryReader& ArchiveEntryReader::operator=(ArchiveEntryReader&& other) noexcept = default;

ArchiveResult<std::size_t> ArchiveEntryReader::read(char* buffer, std::size_t size) {
  if (!handle_->file) return read_placed(buffer, size);
  // No reset of the owner's file failure here: libzip may hand out what it had
  // decompressed and report the failed read only at the next call.
  zip_int64_t n = zip_fread(handle_->file, buffer, size);
  if (n < 0)
    return tl::unexpected(handle_->owner->failure(zip_file_get_error(handle_->file), "reading an archive entry failed"));
  const auto got = static_cast<std::uint64_t>(n);
  if (got > handle_->size - handle_->delivered)
    return archive_failure("an archive entry's data runs past the size its directory record gives");
  if (got == 0 && handle_->delivered != handle_->size)
    return archive_failure("an archive entry's data ends before the size its directory record gives");
  handle_->delivered += got;
  return static_cast<std::size_t>(got);
}

// Straight from the archive file: the first read finds the data and checks its room,
// no read goes past the directory's size, and the CRC-32 is checked once every byte
// was handed out.
ArchiveResult<std::size_t> ArchiveEntryReader::next_placed_piece(std::size_t size) {
  Handle& h = *handle_;
  if (h.unplaced) {
    auto data = h.owner->locate(*h.unplaced);
    if (!data) return tl::unexpected(std::move(data).error());
    h.position = *data;
    h.unplaced.reset();
  }
  const std::uint64_t left = h.size - h.delivered;
  if (left == 0 && h.crc != h.expected_crc) return archive_failure("an archive entry's CRC-32 does not match its data");
  return static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
}

ArchiveResult<std::size_t> ArchiveEntryReader::take_placed_piece(const char* buffer, std::size_t want,
                                                                 std::size_t got) {
  Handle& h = *handle_;
  if (got < want) return archive_failure("an archive entry's data ends before the size its directory record gives");
  h.crc = crc32_update(h.crc, buffer, want);
  h.position += want;
  h.delivered += want;
  return want;
}

ArchiveResult<std::size_t> ArchiveEntryReader::read_placed(char* buffer, std::size_t size) {
  auto want = next_placed_piece(size);
  if (!want || *want == 0) return want;
  auto n = handle_->owner->read_fully(handle_->position, buffer, *want);
  if (!n) return archive_io_failure(std::move(n).error(), "reading an archive entry failed");
  return take_placed_piece(buffer, *want, *n);
}

ArchiveResult<FsResult<std::size_t>> ArchiveEntryReader::read_into(platform::File& out, char* buffer,
                                                                  std::size_t size) {
  Handle& h = *handle_;
  if (!h.file && h.copy_inside_system) {
    auto want = next_placed_piece(size);
    if (!want || *want == 0) return want;
    auto copied = out.copy_from(h.owner->file, h.position, buffer, *want);
    if (!copied && copied.error().reading_source)
      return archive_io_failure(std::move(copied.error().error), "reading an archive entry failed");
    if (!copied) return FsResult<std::size_t>(platform::fs_fail(std::move(copied.error().error)));
    if (*copied) return take_placed_piece(buffer, *want, **copied);
    // Not between these two files: read and write from here on.
    h.copy_inside_system = false;
  }
  auto n = read(buffer, size);
  if (!n) return tl::unexpected(std::move(n).error());
  if (auto st = out.write_all(std::string_view(buffer, *n)); !st)
    return FsResult<std::size_t>(platform::fs_fail(std::move(st).error()));
  return *n;
}

Result<platform::File> open_archive_file(const std::filesystem::path& path) {
  auto file = platform::open_regular_file(path);
  if (file) return std::move(*file);
  if (platform::is_not_regular_file(file.error())) return fail(code::kBackupCorrupt, kBackupCorruptMessage);
  return fail(map_io_error(file.error()));
}

}  // namespace quarn
