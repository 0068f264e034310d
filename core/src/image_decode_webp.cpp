// WebP through libwebp: the size from the features before any pixel, the "EXIF"
// chunk through the demuxer, and the first frame of an animation.
#include <cstring>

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

}  // namespace

DecodeResult decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (VP8StatusCode s = WebPGetFeatures(data, bytes.size(), &features); s != VP8_STATUS_OK) {
    return tl::unexpected(classify_webp_status(s));
  }
  const int channels = features.has_alpha || features.has_animation ? 4 : 3;
  if (auto e = check_decode_size(static_cast<std::uint64_t>(features.width),
                                 static_cast<std::uint64_t>(features.height), channels, 1)) {
    return tl::unexpected(*e);
  }
  Pixels8 pixels(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), channels);
  const WebPData whole{data, bytes.size()};
  if (features.has_animation) return first_frame(whole, std::move(pixels));

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return tl::unexpected(ThumbnailError::kCorrupt);
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.samples.data();
  config.output.u.RGBA.stride = features.width * channels;
  config.output.u.RGBA.size = pixels.samples.size();
  VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return tl::unexpected(classify_webp_status(status));
  return DecodedImage{std::move(pixels), webp_orientation(whole)};
}

}  // namespace quarn
