// WebP through libwebp: the size from the features before any pixel, the "EXIF"
// chunk through the demuxer, and the first frame of an animation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <webp/decode.h>
#include <webp/demux.h>

#include "image_decoders.h"

namespace quarn {

namespace {

ThumbnailError classify_webp_status(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_UNSUPPORTED_FEATURE: return ThumbnailError::kUnsupported;
    case VP8_STATUS_OUT_OF_MEMORY: return ThumbnailError::kTooLarge;
    default: return ThumbnailError::kCorrupt;
  }
}

int webp_orientation(const WebPData& data) {
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return 1;
  int orientation = 1;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    orientation = exif_orientation(
        std::string_view(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return orientation;
}

DecodeResult first_frame(const WebPData& data, Pixels8 canvas) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return tl::unexpected(ThumbnailError::kCorrupt);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return tl::unexpected(ThumbnailError::kCorrupt);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  const bool ok = WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
  if (ok) std::memcpy(canvas.samples.data(), frame, canvas.samples.size());
  WebPAnimDecoderDelete(decoder);
  if (!ok) return tl::unexpected(ThumbnailError::kCorrupt);
  return DecodedImage{std::move(canvas), webp_orientation(data)};
}

// The size and flags come from the first chunk headers: this much is read at first,
// doubled while the header is not complete, up to kMostHeaderBytes.
constexpr std::size_t kFirstHeaderBytes = 64;
constexpr std::size_t kMostHeaderBytes = 65536;
// An "EXIF" chunk larger than this is not read: no orientation is applied.
constexpr std::uint32_t kMostExifBytes = 1 << 20;

std::uint32_t little_endian_32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

// The orientation from the "EXIF" chunk of an extended file, found by walking the
// chunk headers inside the RIFF length; 1 when there is none or it cannot be read.
int webp_orientation_of(ImageSource& source) {
  char header[12];
  if (!source.seek(0) || source.read(header, sizeof header) < sizeof header) return 1;
  const std::uint64_t riff_end = std::uint64_t{8} + little_endian_32(std::string_view(header + 4, 4));
  std::uint64_t at = 12;
  while (at + 8 <= riff_end) {
    char chunk[8];
    if (!source.seek(at) || source.read(chunk, sizeof chunk) < sizeof chunk) return 1;
    const std::uint32_t length = little_endian_32(std::string_view(chunk + 4, 4));
    if (std::string_view(chunk, 4) == "EXIF") {
      if (length > kMostExifBytes || at + 8 + length > riff_end) return 1;
      std::string exif(length, '\0');
      if (source.read(exif.data(), length) < length) return 1;
      return exif_orientation(exif);
    }
    at += 8 + std::uint64_t{length} + (length & 1);
  }
  return 1;
}

bool is_extended(std::string_view head) { return head.size() >= 16 && head.substr(12, 4) == "VP8X"; }

// An animation: its decoder wants the whole file in memory, which then counts
// against the limit beside the canvas.
DecodeResult decode_animation(ImageSource& source, Pixels8 canvas) {
  auto size = source.size();
  if (!size) return tl::unexpected(ThumbnailError::kCorrupt);
  if (*size > kDecodeMemoryLimit - std::min<std::uint64_t>(canvas.samples.size(), kDecodeMemoryLimit))
    return tl::unexpected(ThumbnailError::kTooLarge);
  std::string whole(static_cast<std::size_t>(*size), '\0');
  whole.resize(source.read(whole.data(), whole.size()));
  if (source.failed()) return tl::unexpected(ThumbnailError::kCorrupt);
  const WebPData data{reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()};
  return first_frame(data, std::move(canvas));
}

}  // namespace

DecodeResult decode_webp(ImageSource& source) {
  WebPBitstreamFeatures features;
  std::string_view head;
  VP8StatusCode found = VP8_STATUS_NOT_ENOUGH_DATA;
  for (std::size_t want = kFirstHeaderBytes; found == VP8_STATUS_NOT_ENOUGH_DATA; want *= 2) {
    head = source.peek(want);
    found = WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), &features);
    if (head.size() < want || want >= kMostHeaderBytes) break;
  }
  if (found != VP8_STATUS_OK) return tl::unexpected(classify_webp_status(found));
  const bool extended = is_extended(head);
  const int channels = features.has_alpha || features.has_animation ? 4 : 3;
  if (auto e = check_decode_size(static_cast<std::uint64_t>(features.width),
                                 static_cast<std::uint64_t>(features.height), channels, 1)) {
    return tl::unexpected(*e);
  }
  Pixels8 pixels(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), channels);
  if (features.has_animation) return decode_animation(source, std::move(pixels));

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return tl::unexpected(ThumbnailError::kCorrupt);
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.samples.data();
  config.output.u.RGBA.stride = features.width * channels;
  config.output.u.RGBA.size = pixels.samples.size();
  // Fed as the file is read, straight into the pixels.
  WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
  if (decoder == nullptr) return tl::unexpected(ThumbnailError::kTooLarge);
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (status == VP8_STATUS_SUSPENDED) {
    const std::string_view chunk = source.take();
    if (chunk.empty()) break;
    status = WebPIAppend(decoder, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  }
  WebPIDelete(decoder);
  WebPFreeDecBuffer(&config.output);
  // Bytes that ended before the image did are damage.
  if (status == VP8_STATUS_SUSPENDED) return tl::unexpected(ThumbnailError::kCorrupt);
  if (status != VP8_STATUS_OK) return tl::unexpected(classify_webp_status(status));
  return DecodedImage{std::move(pixels), extended ? webp_orientation_of(source) : 1};
}

}  // namespace quarn
