// JPEG through libjpeg's own interface, which (unlike its TurboJPEG one) takes a
// memory limit and reports the premature-end warning.
#include <cstring>
#include <optional>
#include <string_view>

#include <jerror.h>

#include "image_decoders.h"
#include "jpeg_support.h"

namespace quarn {

namespace {

// libjpeg's data source over an ImageSource: it pulls the bytes as it needs them.
struct SourceManager {
  jpeg_source_mgr pub;  // first, so that libjpeg's pointer is this one's
  ImageSource* source;
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

boolean fill_from_source(j_decompress_ptr info) {
  auto* manager = reinterpret_cast<SourceManager*>(info->src);
  const std::string_view chunk = manager->source->take();
  if (chunk.empty()) {
    // The data ended (or could not be read): as jpeg_mem_src does, an end marker and
    // the premature-end warning, which the trap turns into Corrupt.
    WARNMS(info, JWRN_JPEG_EOF);
    manager->pub.next_input_byte = kFakeEnd;
    manager->pub.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  manager->pub.next_input_byte = reinterpret_cast<const JOCTET*>(chunk.data());
  manager->pub.bytes_in_buffer = chunk.size();
  return TRUE;
}

void skip_in_source(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& pub = *info->src;
  while (count > static_cast<long>(pub.bytes_in_buffer)) {
    count -= static_cast<long>(pub.bytes_in_buffer);
    (void)fill_from_source(info);
  }
  pub.next_input_byte += count;
  pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void no_source_step(j_decompress_ptr) {}

void read_from(jpeg_decompress_struct& info, SourceManager& manager, ImageSource& source) {
  manager.source = &source;
  manager.pub.init_source = no_source_step;
  manager.pub.fill_input_buffer = fill_from_source;
  manager.pub.skip_input_data = skip_in_source;
  manager.pub.resync_to_restart = jpeg_resync_to_restart;
  manager.pub.term_source = no_source_step;
  manager.pub.bytes_in_buffer = 0;
  manager.pub.next_input_byte = nullptr;
  info.src = &manager.pub;
}

// What the decode leaves behind; owned by the caller of run_jpeg_decode so that a
// longjmp out of libjpeg skips no destructor.
struct JpegDecode {
  ImageSource* source = nullptr;
  SourceManager manager{};
  Pixels8 pixels;
  int orientation = 1;
  std::optional<ThumbnailError> error;
};

ThumbnailError classify_jpeg_error(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return ThumbnailError::kTooLarge;
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_SOF_UNSUPPORTED:
      return ThumbnailError::kUnsupported;
    default:
      return ThumbnailError::kCorrupt;
  }
}

int orientation_from_markers(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return exif_orientation(std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
    }
  }
  return 1;
}

void run_jpeg_decode(JpegDecode& job) {
  jpeg_decompress_struct info{};
  JpegErrorTrap trap;
  info.err = install_jpeg_error_trap(trap);
  if (setjmp(trap.jump) != 0) {
    // A header that claims too many pixels is that, whatever went wrong after it.
    if (check_decode_size(info.image_width, info.image_height, 1, 1)) {
      job.error = ThumbnailError::kTooLarge;
    } else {
      job.error = trap.code == JWRN_JPEG_EOF ? ThumbnailError::kCorrupt : classify_jpeg_error(trap.code);
    }
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryLimit);
  read_from(info, job.manager, *job.source);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);

  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    job.error = ThumbnailError::kUnsupported;
  } else {
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    job.error = check_decode_size(info.output_width, info.output_height, info.out_color_components, 1);
  }
  if (job.error) {
    jpeg_destroy_decompress(&info);
    return;
  }
  job.orientation = orientation_from_markers(info);
  job.pixels = Pixels8(info.output_width, info.output_height, info.out_color_components);
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = job.pixels.samples.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

}  // namespace

DecodeResult decode_jpeg(ImageSource& source) {
  JpegDecode job;
  job.source = &source;
  run_jpeg_decode(job);
  if (job.error) return tl::unexpected(*job.error);
  return DecodedImage{std::move(job.pixels), job.orientation};
}

}  // namespace quarn
