// Reading a stored photo into pixels: recognising PNG, JPEG and WebP by their
// first bytes, the size and memory checks made before any pixel is decoded, and
// the EXIF orientation. Nothing else (GIF, BMP, AVIF, ...) is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "image.h"

namespace quarn {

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

// Decodes the photo at `path`. Io when it cannot be opened or its first bytes
// cannot be read; Unsupported for other formats and features the decoders lack
// (CMYK, YCCK and 12-bit JPEG among them); TooLarge when the header claims more
// than kThumbnailPixelLimit pixels or the pixels would need more than
// kDecodeMemoryLimit bytes, answered before any pixel memory is taken; Corrupt for
// every other failure, a JPEG that ends early included. Safe from any thread.
DecodeResult decode_image_file(const std::filesystem::path& path);

// Decodes one file's whole content of the given format; failures as above.
DecodeResult decode_image_bytes(ImageFormat format, std::string_view bytes);

// TooLarge when width × height is above the pixel limit or width × height ×
// channels × bytes per sample is above the memory limit; none otherwise.
std::optional<ThumbnailError> check_decode_size(std::uint64_t width, std::uint64_t height, int channels,
                                                int bytes_per_sample);

// The orientation (tag 0x0112 of the first IFD, 1..8) of an EXIF block, given
// with or without its "Exif\0\0" header; 1 when it is absent, out of range or the
// block cannot be read.
int exif_orientation(std::string_view exif);

}  // namespace quarn
