#include "backup/archive_reader.h"

#include <zip.h>

#include <optional>

#include <fmt/format.h>

#include "backup/zip_records.h"

namespace quarn {

// The archive and the source libzip reads it through. libzip keeps a pointer to
// the source's state, so Impl lives on the heap and never moves.
struct ArchiveReader::Impl {
  platform::File file;
  std::uint64_t file_size = 0;
  std::uint64_t position = 0;
  zip_error_t source_error{};
  // The file failure behind libzip's last read error, if one was behind it.
  std::optional<FsError> io_error;
  zip_t* archive = nullptr;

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
  zip_file_t* file = nullptr;
  std::uint64_t size = 0;       // the directory's uncompressed size
  std::uint64_t delivered = 0;  // bytes handed out so far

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

ArchiveEntryReader::ArchiveEntryReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ArchiveEntryReader::~ArchiveEntryReader() = default;
ArchiveEntryReader::ArchiveEntryReader(ArchiveEntryReader&& other) noexcept = default;
ArchiveEntryReader& ArchiveEntryReader::operator=(ArchiveEntryReader&& other) noexcept = default;

ArchiveResult<std::size_t> ArchiveEntryReader::read(char* buffer, std::size_t size) {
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

}  // namespace quarn
