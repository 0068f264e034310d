#include "jpeg_encode.h"

#include <cstdlib>

#include "jpeg_support.h"

namespace quarn {

namespace {

// Runs the encoder into `out` (a malloc'ed buffer owned by the caller from then on,
// also after a failure). Holds no object with a destructor, since errors longjmp here.
bool compress(const Pixels8& rgb, int quality, unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct info{};
  JpegErrorTrap trap;
  info.err = install_jpeg_error_trap(trap);
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = rgb.width;
  info.image_height = rgb.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);  // YCbCr with ids 1, 2, 3 and the standard Huffman tables
  jpeg_set_quality(&info, quality, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = FALSE;
  info.arith_code = FALSE;
  info.write_JFIF_header = TRUE;
  info.JFIF_major_version = 1;
  info.JFIF_minor_version = 2;
  info.density_unit = 0;
  info.X_density = 1;
  info.Y_density = 1;
  info.write_Adobe_marker = FALSE;
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{rgb.width} * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb.samples.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<std::string> encode_jpeg(const Pixels8& rgb, int quality) {
  if (rgb.channels != 3 || rgb.width < 1 || rgb.width > 65535 || rgb.height < 1 || rgb.height > 65535) {
    return std::nullopt;
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compress(rgb, quality, &buffer, &size);
  std::optional<std::string> bytes;
  if (ok && buffer != nullptr) bytes.emplace(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace quarn
