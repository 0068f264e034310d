// Reading a stored photo into pixels: recognising PNG, JPEG and WebP by their
// first bytes, the size and memory checks made before any pixel is decoded, and
// the EXIF orientation. Nothing else (GIF, BMP, AVIF, ...) is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image.h"

namespace quarn {

namespace platform {
class File;
}

// Why a photo yields no thumbnail. Io alone means that a later try may succeed.
enum class ThumbnailError {
  kUnsupported = 0,  // not PNG, JPEG or WebP, or a feature the decoder lacks
  kCorrupt = 1,      // damaged, truncated or lying data; also a failed encode
  kTooLarge = 2,     // above the pixel limit or the decoder's memory limit
  kIo = 3,           // the file could not be opened or its first bytes read
};

// "Unsupported", "Corrupt", "TooLarge" or "Io".
std::string_view thumbnail_error_name(ThumbnailError error);

// Largest width × height decoded.
inline constexpr std::uint64_t kThumbnailPixelLimit = 50'000'000;
// Most bytes one decode may take for its pixels (and libjpeg for its work).
inline constexpr std::uint64_t kDecodeMemoryLimit = 268'435'456;

enum class ImageFormat { kPng, kJpeg, kWebp };

// The format of a file from its first bytes (at least the first 16 when the file
// has them) by the standard signatures. Content of another image format is
// Unsupported; content of no known format is taken by the path's extension
// (".png", ".jpg", ".jpeg", ".webp", any letter case) and is otherwise Unsupported.
tl::expected<ImageFormat, ThumbnailError> recognise_image_format(std::string_view head,
                                                                 const std::filesystem::path& path);

struct DecodedImage {
  Image image;          // in the file's own pixel format, not yet turned upright
  int orientation = 1;  // the EXIF orientation 1..8; 1 when there is none
};
using DecodeResult = tl::expected<DecodedImage, ThumbnailError>;

// The bytes of one photo as a decoder takes them in, front to back: from an open file
// through a buffer of 8 KiB (so that a large file is never held whole), or from memory.
// A read failure ends the bytes early; failed() then tells it from their end.
class ImageSource {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  explicit ImageSource(std::string_view bytes) : memory_(bytes) {}
  // `file` must stay open, and be read by nothing else, while the source is used.
  explicit ImageSource(platform::File& file) : file_(&file) {}
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // The next `n` bytes without taking them; fewer only at the end or after a failure.
  std::string_view peek(std::size_t n);
  // Every byte buffered and not yet taken (refilled first when none is), taken now;
  // valid until the next call. Empty at the end or after a failure.
  std::string_view take();
  // Takes up to `n` bytes into `out`; fewer only at the end or after a failure.
  std::size_t read(char* out, std::size_t n);
  // Goes to byte `offset` of the content; false when that fails or lies past the end
  // of bytes in memory.
  bool seek(std::uint64_t offset);
  // The content's length; none when it cannot be read.
  std::optional<std::uint64_t> size() const;
  bool failed() const { return failed_; }

 private:
  std::string_view bytes() const { return file_ ? std::string_view(storage_) : memory_; }
  // Reads from the file until `at_least` untaken bytes are buffered, or the end or a
  // failure comes; true when any byte came in.
  bool fill(std::size_t at_least);

  platform::File* file_ = nullptr;
  std::string_view memory_;
  std::string storage_;          // the file's buffered bytes
  std::size_t start_ = 0;        // the first untaken byte of bytes()
  std::uint64_t base_ = 0;       // the content offset of bytes()[0]
  bool at_end_ = false;
  bool failed_ = false;
};

// Decodes the photo at `path`, reading it as the decoder goes: the first 16 bytes
// decide the format, the decoder reads the header and the size checks run before any
// pixel memory is taken or the rest of the file is read. Io when it cannot be opened or its first bytes
// cannot be read; Unsupported for other formats and features the decoders lack
// (CMYK, YCCK and 12-bit JPEG among them); TooLarge when the header claims more
// than kThumbnailPixelLimit pixels or the pixels would need more than
// kDecodeMemoryLimit bytes, answered before any pixel memory is taken; Corrupt for
// every other failure, a JPEG that ends early included. Safe from any thread.
DecodeResult decode_image_file(const std::filesystem::path& path);

// Decodes one file's whole content of the given format; failures as above.
DecodeResult decode_image_bytes(ImageFormat format, std::string_view bytes);

// Decodes the content of `source` (its first bytes not yet taken) as `format`;
// failures as above, a read failure after the first bytes being Corrupt.
DecodeResult decode_image_source(ImageFormat format, ImageSource& source);

// TooLarge when width × height is above the pixel limit or width × height ×
// channels × bytes per sample is above the memory limit; none otherwise.
std::optional<ThumbnailError> check_decode_size(std::uint64_t width, std::uint64_t height, int channels,
                                                int bytes_per_sample);

// The orientation (tag 0x0112 of the first IFD, 1..8) of an EXIF block, given
// with or without its "Exif\0\0" header; 1 when it is absent, out of range or the
// block cannot be read.
int exif_orientation(std::string_view exif);

}  // namespace quarn
