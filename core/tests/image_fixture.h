// Small images made by the tests and the benchmarks themselves: photo-like pixels
// and the JPEG, PNG and WebP files holding them, with or without EXIF.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "image.h"

namespace quarn::testing {

// Smooth gradients with a little deterministic texture, like a photo.
inline Pixels8 photo(std::uint32_t w, std::uint32_t h, int channels, std::uint32_t seed = 1) {
  Pixels8 p(w, h, channels);
  std::uint32_t noise = seed * 2654435761u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = (x * (255u - 60u * c)) / (w > 1 ? w - 1 : 1) / 2 + (y * 255u) / (h > 1 ? h - 1 : 1) / 3 +
                          ((noise >> (8 + 4 * c)) & 31u);
        p.samples[(std::size_t{y} * w + x) * channels + c] = static_cast<std::uint8_t>(std::min(v, 255u));
      }
    }
  }
  return p;
}

// A raw EXIF block (TIFF header and one IFD, without the "Exif\0\0" header) whose
// only tag is the orientation.
inline std::string exif_orientation_block(int orientation, bool big_endian = false) {
  auto u16 = [&](std::uint16_t v) {
    return big_endian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
  };
  auto u32 = [&](std::uint32_t v) { return big_endian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); };
  std::string b = big_endian ? "MM" : "II";
  b += u16(42) + u32(8);                                                    // header, IFD at 8
  b += u16(1);                                                              // one entry
  b += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<std::uint16_t>(orientation)) + u16(0);  // SHORT
  b += u32(0);                                                              // no next IFD
  return b;
}

struct JpegWriteTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// A JPEG of `pixels` (1 channel grey, 3 RGB, 4 CMYK) at `quality`, with an APP1
// "Exif" segment holding `exif` when it is not empty.
inline std::string jpeg_file(const Pixels8& pixels, int quality = 90, std::string_view exif = {}) {
  jpeg_compress_struct info{};
  JpegWriteTrap trap;
  info.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<JpegWriteTrap*>(i->err)->jump, 1); };
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = pixels.width;
  info.image_height = pixels.height;
  info.input_components = pixels.channels;
  info.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : pixels.channels == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (!exif.empty()) {
    std::string app1 = std::string("Exif\0\0", 6) + std::string(exif);
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  const std::size_t stride = std::size_t{pixels.width} * pixels.channels;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(pixels.samples.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A PNG of `image` (8 or 16 bits, 1 to 4 channels) with an "eXIf" chunk holding
// `exif` when it is not empty; `compression` 0..9.
inline std::string png_file(const Image& image, std::string_view exif = {}, int compression = 1) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_compression_level(png, compression);
  std::visit(
      [&](const auto& p) {
        const int depth = sizeof(p.samples[0]) * 8;
        static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
        png_set_IHDR(png, info, p.width, p.height, depth, kTypes[p.channels], PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!exif.empty()) {
          png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                         reinterpret_cast<png_bytep>(const_cast<char*>(exif.data())));
        }
        png_write_info(png, info);
        if (depth == 16) png_set_swap(png);
        const std::size_t stride = std::size_t{p.width} * p.channels;
        for (std::uint32_t y = 0; y < p.height; ++y) {
          png_write_row(png, reinterpret_cast<png_const_bytep>(p.samples.data() + y * stride));
        }
        png_write_end(png, info);
      },
      image);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The PNG signature and a sound IHDR chunk, and nothing after it.
inline std::string png_header_only(std::uint32_t w, std::uint32_t h, int depth, int color_type) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  std::string chunk = "IHDR" + be32(w) + be32(h) + std::string{char(depth), char(color_type), 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc32_of(chunk));
}

// A lossy WebP of the RGB `pixels` with an "EXIF" chunk holding `exif` when not empty.
inline std::string webp_file(const Pixels8& pixels, float quality = 90, std::string_view exif = {}) {
  std::uint8_t* encoded = nullptr;
  const std::size_t n = pixels.channels == 4
                            ? WebPEncodeRGBA(pixels.samples.data(), pixels.width, pixels.height,
                                             pixels.width * 4, quality, &encoded)
                            : WebPEncodeRGB(pixels.samples.data(), pixels.width, pixels.height,
                                            pixels.width * 3, quality, &encoded);
  std::string out(reinterpret_cast<const char*>(encoded), n);
  WebPFree(encoded);
  if (exif.empty()) return out;
  WebPData image{reinterpret_cast<const std::uint8_t*>(out.data()), out.size()};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPData chunk{reinterpret_cast<const std::uint8_t*>(exif.data()), exif.size()};
  WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled;
  WebPMuxAssemble(mux, &assembled);
  std::string with_exif(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return with_exif;
}

}  // namespace quarn::testing
