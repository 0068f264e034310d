/*
 * Builds a ZIP archive in a file the caller owns. Each entry gets a provisional local header, then
 * its bytes, stored or deflated, and then the same header again with the final CRC-32 and sizes; a
 * central directory made from the finished entries closes the archive. The calls run start_entry,
 * write as often as needed, finish_entry, and finish once after the last entry. A call out of
 * order or a failed step puts the writer in kFailed, and no call leads back out. offset_ has to
 * match the file's position, so nothing else may move the file meanwhile.
 */
#include "backup/archive_writer.h"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "crc32.h"

namespace quarn {

namespace {

constexpr int kDeflateLevel = 6;
// Negative window bits make zlib emit raw Deflate with a 32 KiB window and no zlib header or
// checksum, as ZIP entries require.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;
// Compressed bytes gather here and reach the file in pieces of this size.
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;
constexpr std::uint64_t kWritebackBytes = std::uint64_t{32} << 20;  // a writeback hint every 32 MiB
// zlib counts input in 32-bit fields; longer writes go in pieces.
constexpr std::size_t kMaxDeflateInput = std::size_t{1} << 30;

}  // namespace

bool is_archive_entry_name(std::string_view name) {
  // A ZIP record holds the name's length in 16 bits, hence the 0xFFFF limit.
  if (name.empty() || name.size() > 0xFFFF || name.back() == '/') return false;
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
  // bound, otherwise the upper one.
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// zlib's stream keeps a pointer to itself, so it lives on the heap and never moves.
struct ArchiveWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  std::string out = std::string(kOutputBufferSize, '\0');
  std::size_t pending = 0;  // bytes of `out` not yet written

  ~Deflater() {
    // deflateEnd may only follow a successful deflateInit2, which is what `ready` records.
    if (ready) deflateEnd(&stream);
  }
};

ArchiveWriter::ArchiveWriter(platform::File& file, ArchiveLayout layout)
    : file_(&file), zip64_(layout == ArchiveLayout::kZip64) {}
ArchiveWriter::~ArchiveWriter() = default;
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;
ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&&) noexcept = default;

ArchiveStatus ArchiveWriter::refuse(std::string description) {
  state_ = State::kFailed;
  return archive_failure(std::move(description));
}

ArchiveStatus ArchiveWriter::write_out(std::string_view bytes, std::string_view what) {
  if (auto w = file_->write_all(bytes); !w) {
    state_ = State::kFailed;
    return archive_io_failure(w.error(), fmt::format("writing {} of the archive failed", what));
  }
  // Large archives: the disk starts on what is written while the rest is made, so the
  // final flush does not wait for all of it at once.
  const std::uint64_t window = (offset_ + bytes.size()) / kWritebackBytes;
  // Hints only when a write crosses a 32 MiB boundary, and then for the window just completed:
  // from offset 31 MiB, 2 MiB more moves the window from 0 to 1 and hints bytes 0 to 32 MiB. A
  // crossing means window is at least 1, so the subtraction cannot wrap.
  if (window != offset_ / kWritebackBytes) file_->start_writeback((window - 1) * kWritebackBytes, kWritebackBytes);
  offset_ += bytes.size();
  return {};
}

ArchiveStatus ArchiveWriter::start_entry(std::string_view name, ArchiveMethod method) {
  if (state_ == State::kFailed) return refuse("the archive writer failed earlier");
  if (state_ != State::kIdle) return refuse("an entry was started while another was open or after the end");
  if (!is_archive_entry_name(name)) return refuse("an entry name that is not printable ASCII or names a folder");
  deflating_ = method == ArchiveMethod::kDeflate;
  if (deflating_) {
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    // A reset keeps zlib's allocations and settings, so the deflater is set up once and reused by
    // later entries.
    int rc = deflater_->ready ? deflateReset(&deflater_->stream)
                              : deflateInit2(&deflater_->stream, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits,
                                             kDeflateMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return refuse(fmt::format("the compressor could not start (zlib {})", rc));
    deflater_->ready = true;
    deflater_->pending = 0;
  }
  current_ = ZipEntryFields{};
  current_.name = std::string(name);
  current_.method = deflating_ ? kZipMethodDeflate : kZipMethodStored;
  current_.header_offset = offset_;
  current_.zip64 = zip64_;
  if (!zip64_ && (offset_ > kZipClassicMax32 || entries_.size() >= kZipClassicMaxEntries)) {
    return refuse("an archive without ZIP64 fields cannot hold another entry");
  }
  // The CRC and sizes are still zero here; finish_entry overwrites this header in place, so its
  // length must not change in between.
  if (auto w = write_out(zip_local_header(current_), "a local header"); !w) return w;
  state_ = State::kInEntry;
  return {};
}

// Compresses `bytes` into the output buffer, writing it out only when full. Up to one byte less
// than a full buffer stays pending for the next call, or for finish_entry to write.
ArchiveStatus ArchiveWriter::deflate_input(std::string_view bytes, bool finish) {
  Deflater& d = *deflater_;
  z_stream& z = d.stream;
  do {
    std::size_t piece = std::min(bytes.size(), kMaxDeflateInput);
    bool last = piece == bytes.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(piece);
    const int flush = finish && last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(d.out.data() + d.pending);
      z.avail_out = static_cast<uInt>(d.out.size() - d.pending);
      const int rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through because it only means no progress was possible, as when the
      // previous call took all input and exactly filled the buffer.
      if (rc == Z_STREAM_ERROR) return refuse("the compressor failed");
      d.pending = d.out.size() - z.avail_out;
      if (z.avail_out == 0) {
        if (auto w = write_out(d.out, "compressed data"); !w) return w;
        current_.compressed_size += d.out.size();
        d.pending = 0;
        // A full buffer may hide more output inside zlib, so deflate runs again even when the
        // input is used up.
        continue;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) break;
    }
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  return {};
}

ArchiveStatus ArchiveWriter::write(std::string_view bytes) {
  if (state_ == State::kFailed) return refuse("the archive writer failed earlier");
  if (state_ != State::kInEntry) return refuse("bytes were written with no entry open");
  if (bytes.empty()) return {};
  // The CRC-32 and size cover the uncompressed bytes; compressed_size grows only as output reaches
  // the file.
  current_.crc = crc32_update(current_.crc, bytes.data(), bytes.size());
  current_.size += bytes.size();
  if (deflating_) return deflate_input(bytes, false);
  if (auto w = write_out(bytes, "stored data"); !w) return w;
  current_.compressed_size += bytes.size();
  return {};
}

ArchiveStatus ArchiveWriter::finish_entry() {
  if (state_ == State::kFailed) return refuse("the archive writer failed earlier");
  if (state_ != State::kInEntry) return refuse("an entry was finished with no entry open");
  if (deflating_) {
    // Empty input still passes through the loop once, with Z_FINISH, which drains zlib and ends
    // the stream.
    if (auto d = deflate_input({}, true); !d) return d;
    std::string_view rest(deflater_->out.data(), deflater_->pending);
    if (auto w = write_out(rest, "compressed data"); !w) return w;
    current_.compressed_size += rest.size();
    deflater_->pending = 0;
  }
  // The sizes are known only now, after the data was written. Both are tested because
  // incompressible data can grow under Deflate.
  if (!zip64_ && (current_.size > kZipClassicMax32 || current_.compressed_size > kZipClassicMax32)) {
    return refuse("an entry too large for an archive without ZIP64 fields");
  }
  // Back to the local header, which now learns the CRC and the sizes.
  const std::uint64_t end = offset_;
  auto rewrite = [&]() -> FsStatus {
    if (auto s = file_->seek(current_.header_offset); !s) return s;
    if (auto w = file_->write_all(zip_local_header(current_)); !w) return w;
    // Returns to the end of the data so that the next header or the directory is appended there.
    return file_->seek(end);
  };
  if (auto r = rewrite(); !r) {
    state_ = State::kFailed;
    return archive_io_failure(r.error(), "rewriting a local header of the archive failed");
  }
  entries_.push_back(std::move(current_));
  state_ = State::kIdle;
  return {};
}

ArchiveStatus ArchiveWriter::finish() {
  if (state_ == State::kFailed) return refuse("the archive writer failed earlier");
  if (state_ != State::kIdle) return refuse("the archive was finished with an entry open or twice");
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const ZipEntryFields& e : entries_) directory += zip_central_record(e);
  // Measured before the end records are appended, since they state the size of the directory
  // alone.
  const std::uint64_t directory_size = directory.size();
  if (!zip64_ && (directory_offset > kZipClassicMax32 || directory_size > kZipClassicMax32)) {
    return refuse("a central directory too far or too large for an archive without ZIP64 fields");
  }
  directory += zip_end_records(entries_.size(), directory_offset, directory_size, zip64_);
  if (auto w = write_out(directory, "the central directory"); !w) return w;
  state_ = State::kFinished;
  return {};
}

}  // namespace quarn
