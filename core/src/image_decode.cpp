#include "image_decode.h"

#include <algorithm>
#include <cctype>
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
  return "Corrupt";
}

namespace {

bool starts_with_at(std::string_view head, std::size_t at, std::string_view sig) {
  return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
}

using namespace std::string_view_literals;

// Signatures of image formats that are recognised only to be refused.
bool is_other_image_format(std::string_view head) {
  return starts_with_at(head, 0, "GIF87a") || starts_with_at(head, 0, "GIF89a") || starts_with_at(head, 0, "BM") ||
         starts_with_at(head, 0, "II*\0"sv) || starts_with_at(head, 0, "MM\0*"sv) ||
         starts_with_at(head, 0, "\0\0\1\0"sv) ||  // ICO
         starts_with_at(head, 4, "ftyp");          // AVIF, HEIC and the other ISO media files
}

}  // namespace

tl::expected<ImageFormat, ThumbnailError> recognise_image_format(std::string_view head,
                                                                 const std::filesystem::path& path) {
  if (starts_with_at(head, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (starts_with_at(head, 0, "\xFF\xD8\xFF")) return ImageFormat::kJpeg;
  if (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WEBP")) return ImageFormat::kWebp;
  if (is_other_image_format(head)) return tl::unexpected(ThumbnailError::kUnsupported);
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return ImageFormat::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::kJpeg;
  if (ext == ".webp") return ImageFormat::kWebp;
  return tl::unexpected(ThumbnailError::kUnsupported);
}

std::optional<ThumbnailError> check_decode_size(std::uint64_t width, std::uint64_t height, int channels,
                                                int bytes_per_sample) {
  const std::uint64_t pixels = width * height;  // both below 2^32, so no overflow
  if (pixels > kThumbnailPixelLimit) return ThumbnailError::kTooLarge;
  if (pixels * static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bytes_per_sample) >
      kDecodeMemoryLimit) {
    return ThumbnailError::kTooLarge;
  }
  return std::nullopt;
}

int exif_orientation(std::string_view exif) {
  static constexpr std::string_view kHeader = "Exif\0\0"sv;
  std::string block;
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
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    const int v = exif_get_short(entry->data, exif_data_get_byte_order(data));
    if (v >= 1 && v <= 8) orientation = v;
  }
  exif_data_unref(data);
  return orientation;
}

DecodeResult decode_image_bytes(ImageFormat format, std::string_view bytes) {
  switch (format) {
    case ImageFormat::kPng: return decode_png(bytes);
    case ImageFormat::kJpeg: return decode_jpeg(bytes);
    case ImageFormat::kWebp: return decode_webp(bytes);
  }
  return tl::unexpected(ThumbnailError::kUnsupported);
}

namespace {

constexpr std::size_t kHeadBytes = 16;
constexpr std::size_t kReadBuffer = 8192;

// The whole file; Io while its first bytes are not in, Corrupt for a later failure.
tl::expected<std::string, ThumbnailError> read_whole_file(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return tl::unexpected(ThumbnailError::kIo);
  std::string content;
  if (auto size = file->size()) content.reserve(static_cast<std::size_t>(*size));
  char buffer[kReadBuffer];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return tl::unexpected(content.size() < kHeadBytes ? ThumbnailError::kIo : ThumbnailError::kCorrupt);
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

}  // namespace

DecodeResult decode_image_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return tl::unexpected(content.error());
  auto format = recognise_image_format(std::string_view(*content).substr(0, kHeadBytes), path);
  if (!format) return tl::unexpected(format.error());
  return decode_image_bytes(*format, *content);
}

}  // namespace quarn
