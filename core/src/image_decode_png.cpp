// PNG through libpng: 16-bit samples kept, palettes and transparency expanded,
// the size limits set before the header is read, "eXIf" for the orientation.
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include "image_decoders.h"

namespace quarn {

namespace {

struct PngDecode {
  ImageSource* source = nullptr;
  std::string error_text;
  // libpng warns of a broken limit and then fails with a general text.
  bool limit_warning = false;
  Image image;
  std::vector<png_bytep> rows;
  int orientation = 1;
  std::optional<ThumbnailError> error;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngDecode*>(png_get_error_ptr(png));
  job->error_text = message != nullptr ? message : "";
  png_longjmp(png, 1);
}

// libpng reports its limits and allocation failures only by their texts.
bool names_a_limit(std::string_view text) {
  for (std::string_view limit : {"user limit", "too large", "memory", "exceeds"}) {
    if (text.find(limit) != std::string_view::npos) return true;
  }
  return false;
}

void on_png_warning(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngDecode*>(png_get_error_ptr(png));
  if (message != nullptr && names_a_limit(message)) job->limit_warning = true;
}

void read_png_bytes(png_structp png, png_bytep out, png_size_t size) {
  auto* job = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (job->source->read(reinterpret_cast<char*>(out), size) < size) png_error(png, "unexpected end of file");
}


int png_orientation(png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) return 1;
  return exif_orientation(std::string_view(reinterpret_cast<const char*>(exif), size));
}

void run_png_decode(PngDecode& job, png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    // A header that claims too much is that, whatever went wrong after it.
    if (check_decode_size(png_get_image_width(png, info), png_get_image_height(png, info),
                          png_get_channels(png, info), png_get_bit_depth(png, info) == 16 ? 2 : 1)) {
      job.error = ThumbnailError::kTooLarge;
    } else {
      job.error = job.limit_warning || names_a_limit(job.error_text) ? ThumbnailError::kTooLarge
                                                                     : ThumbnailError::kCorrupt;
    }
    return;
  }
  png_set_user_limits(png, kThumbnailPixelLimit, kThumbnailPixelLimit);
  png_set_chunk_malloc_max(png, kDecodeMemoryLimit);
  png_set_read_fn(png, &job, read_png_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if ((job.error = check_decode_size(width, height, 1, 1))) return;

  png_set_expand(png);  // palette to RGB, tRNS to alpha, low bit depths to 8
  if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  if ((job.error = check_decode_size(width, height, channels, depth / 8))) return;

  job.rows.resize(height);
  auto point_rows = [&](auto& pixels) {
    const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
    for (png_uint_32 y = 0; y < height; ++y) {
      job.rows[y] = reinterpret_cast<png_bytep>(pixels.samples.data() + y * stride);
    }
  };
  if (depth == 16) {
    job.image = Pixels16(width, height, channels);
    point_rows(std::get<Pixels16>(job.image));
  } else {
    job.image = Pixels8(width, height, channels);
    point_rows(std::get<Pixels8>(job.image));
  }
  png_read_image(png, job.rows.data());
  png_read_end(png, info);  // a damaged tail is damage too; "eXIf" may sit there
  job.orientation = png_orientation(png, info);
}

}  // namespace

DecodeResult decode_png(ImageSource& source) {
  PngDecode job;
  job.source = &source;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (png == nullptr) return tl::unexpected(ThumbnailError::kTooLarge);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return tl::unexpected(ThumbnailError::kTooLarge);
  }
  run_png_decode(job, png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  if (job.error) return tl::unexpected(*job.error);
  return DecodedImage{std::move(job.image), job.orientation};
}

}  // namespace quarn
