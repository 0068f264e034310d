/*
 * Recognises a photo's format and feeds its bytes to the matching decoder. For a file, the first
 * bytes are peeked and not taken, so the decoder still starts at byte 0 of the same source.
 * ImageSource gives decoders one interface over memory and files; for a file it keeps a sliding
 * buffer whose place in the content is tracked by base_ and start_. The size check and the
 * orientation reader stand apart from that path and work from their arguments alone.
 */
#include "image_decode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <libexif/exif-data.h>

#include "image_decoders.h"
#include "platform/fs.h"

namespace quarn {

std::string_view thumbnail_error_name(ThumbnailError error) {
  switch (error) {
    case ThumbnailError::kUnsupported: return "Unsupported";
    case ThumbnailError::kCorrupt: return "Corrupt";
    case ThumbnailError::kTooLarge: return "TooLarge";
    case ThumbnailError::kIo: return "Io";
  }
  // Reached only by a value outside the enum.
  return "Corrupt";
}

namespace {

bool starts_with_at(std::string_view head, std::size_t at, std::string_view sig) {
  // The length is tested first, so a head shorter than the signature is a plain mismatch and
  // substr is never given a position past the end.
  return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
}

using namespace std::string_view_literals;

// Signatures of image formats that are recognised only to be refused.
bool is_other_image_format(std::string_view head) {
  // The signatures that contain zero bytes need the sv suffix; as plain literals they would be cut
  // at the first zero, leaving the ICO one empty and so matching everything.
  return starts_with_at(head, 0, "GIF87a") || starts_with_at(head, 0, "GIF89a") || starts_with_at(head, 0, "BM") ||
         starts_with_at(head, 0, "II*\0"sv) || starts_with_at(head, 0, "MM\0*"sv) ||
         starts_with_at(head, 0, "\0\0\1\0"sv) ||  // ICO
         starts_with_at(head, 4, "ftyp");          // AVIF, HEIC and the other ISO media files
}

}  // namespace

tl::expected<ImageFormat, ThumbnailError> recognise_image_format(std::string_view head,
                                                                 const std::filesystem::path& path) {
  // Content comes before the name: a PNG stored as "a.jpg" is decoded as PNG.
  if (starts_with_at(head, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (starts_with_at(head, 0, "\xFF\xD8\xFF")) return ImageFormat::kJpeg;
  if (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WEBP")) return ImageFormat::kWebp;
  // Must come before the extension is looked at, or a GIF named "a.png" would be handed to the PNG
  // decoder.
  if (is_other_image_format(head)) return tl::unexpected(ThumbnailError::kUnsupported);
  std::string ext = path.extension().string();
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which bytes of a non-ASCII name can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return ImageFormat::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::kJpeg;
  if (ext == ".webp") return ImageFormat::kWebp;
  return tl::unexpected(ThumbnailError::kUnsupported);
}

std::optional<ThumbnailError> check_decode_size(std::uint64_t width, std::uint64_t height, int channels,
                                                int bytes_per_sample) {
  const std::uint64_t pixels = width * height;  // both below 2^32, so no overflow
  // Exactly 50,000,000 pixels, such as 10000 × 5000, still pass. The test also bounds the product
  // below, which therefore cannot overflow for real channel counts.
  if (pixels > kThumbnailPixelLimit) return ThumbnailError::kTooLarge;
  // The stricter limit for deep images: 8000 × 5000 is within the pixel limit, but as 16-bit RGBA
  // it needs 8 bytes a pixel, 320,000,000 in all, and is refused.
  if (pixels * static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bytes_per_sample) >
      kDecodeMemoryLimit) {
    return ThumbnailError::kTooLarge;
  }
  return std::nullopt;
}

int exif_orientation(std::string_view exif) {
  static constexpr std::string_view kHeader = "Exif\0\0"sv;
  std::string block;
  // libexif expects the header in front of the data, so it is added when missing. `block` is
  // declared outside this branch because `exif` then points into it until the load is done.
  if (!starts_with_at(exif, 0, kHeader)) {
    block.reserve(kHeader.size() + exif.size());
    block.append(kHeader).append(exif);
    exif = block;
  }
  ExifData* data = exif_data_new();
  if (data == nullptr) return 1;
  // Read the tags as they stand: no repairs, no added defaults.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, reinterpret_cast<const unsigned char*>(exif.data()),
                      static_cast<unsigned int>(std::min<std::size_t>(exif.size(), 0xFFFFFFFFu)));
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Format, count and size are all tested before the value is read, so a malformed tag falls back
  // to 1 and no bytes beyond the entry are touched.
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    // The two bytes are read in the byte order the block itself declares. The entry belongs to
    // `data`, so the value must be copied out before the unref below.
    const int v = exif_get_short(entry->data, exif_data_get_byte_order(data));
    if (v >= 1 && v <= 8) orientation = v;
  }
  exif_data_unref(data);
  return orientation;
}

std::string_view ImageSource::peek(std::size_t n) {
  // bytes() is asked for again after fill, which shifts the buffer and may reallocate it. For the
  // same reason a peeked view does not survive a later call that refills.
  if (bytes().size() - start_ < n) fill(n);
  return bytes().substr(start_, n);
}

std::string_view ImageSource::take() {
  if (start_ == bytes().size()) fill(1);
  const std::string_view out = bytes().substr(start_);
  // Only the position moves; the bytes stay in the buffer until the next fill or far seek, which
  // keeps the returned view usable until then.
  start_ = bytes().size();
  return out;
}

std::size_t ImageSource::read(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Refills only when the buffer is used up, so a large read goes through it in pieces and a
    // short count means the end or a failure.
    if (start_ == bytes().size() && !fill(1)) break;
    const std::size_t k = std::min(n - done, bytes().size() - start_);
    std::memcpy(out + done, bytes().data() + start_, k);
    start_ += k;
    done += k;
  }
  return done;
}

bool ImageSource::seek(std::uint64_t offset) {
  // A target inside the buffer, its end included, needs no file access: with base_ 8192 and 8192
  // bytes held, offset 10000 sets start_ to 1808. This works backwards too, as far as base_.
  if (offset >= base_ && offset - base_ <= bytes().size()) {
    start_ = static_cast<std::size_t>(offset - base_);
    return true;
  }
  if (file_ == nullptr) {
    start_ = bytes().size();
    return false;
  }
  storage_.clear();
  start_ = 0;
  base_ = offset;
  // The end may have been reached from the old position, so the flag is cleared to let reading
  // resume. A failure is not cleared: once failed_ is set, every seek that leaves the buffer
  // answers false.
  at_end_ = false;
  if (!file_->seek(offset)) failed_ = true;
  return !failed_;
}

std::optional<std::uint64_t> ImageSource::size() const {
  if (file_ == nullptr) return memory_.size();
  auto size = file_->size();
  if (!size) return std::nullopt;
  return *size;
}

bool ImageSource::fill(std::size_t at_least) {
  // Content in memory is complete from the start, so there is never more to bring in.
  if (file_ == nullptr) return false;
  // What was taken is dropped, so the buffer stays one read's size.
  storage_.erase(0, start_);
  // Keeps base_ + start_, the content offset of the next untaken byte, unchanged while the taken
  // bytes are dropped.
  base_ += start_;
  start_ = 0;
  bool grew = false;
  // Loops because one read may bring fewer bytes than asked for; only a read of zero bytes counts
  // as the end.
  while (storage_.size() < at_least && !at_end_ && !failed_) {
    const std::size_t old = storage_.size();
    storage_.resize(old + kBufferBytes);
    auto n = file_->read(storage_.data() + old, kBufferBytes);
    // Trims the buffer back to what arrived, so the unfilled part of the 8 KiB is never served as
    // content. After a failure it returns to its old size.
    storage_.resize(old + (n ? *n : 0));
    if (!n) {
      failed_ = true;
    } else if (*n == 0) {
      at_end_ = true;
    } else {
      grew = true;
    }
  }
  return grew;
}

DecodeResult decode_image_source(ImageFormat format, ImageSource& source) {
  switch (format) {
    case ImageFormat::kPng: return decode_png(source);
    case ImageFormat::kJpeg: return decode_jpeg(source);
    case ImageFormat::kWebp: return decode_webp(source);
  }
  return tl::unexpected(ThumbnailError::kUnsupported);
}

DecodeResult decode_image_bytes(ImageFormat format, std::string_view bytes) {
  // The source only views `bytes`, which must stay valid until the decoder returns.
  ImageSource source(bytes);
  return decode_image_source(format, source);
}

namespace {

constexpr std::size_t kHeadBytes = 16;

}  // namespace

DecodeResult decode_image_file(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return tl::unexpected(ThumbnailError::kIo);
  ImageSource source(*file);
  const std::string_view head = source.peek(kHeadBytes);
  // An empty head alone does not show a failure, since an empty file gives one too. Such a file
  // goes on and is judged by its extension.
  if (source.failed()) return tl::unexpected(ThumbnailError::kIo);
  auto format = recognise_image_format(head, path);
  if (!format) return tl::unexpected(format.error());
  return decode_image_source(*format, source);
}

}  // namespace quarn
