/*
 * Shrinks one decoded photo to the preview and then to the card, each reduction starting from the
 * last one, so the full-size pixels are resampled at most once. A successful result has an entry
 * for both kinds, with no bytes where the photo is already small enough.
 */
#include "thumbnail_make.h"

#include <algorithm>

#include "jpeg_encode.h"
#include "resample.h"

namespace quarn {

std::string_view thumbnail_kind_text(ThumbnailKind kind) {
  return kind == ThumbnailKind::kCard ? "card" : "preview";
}

std::uint32_t thumbnail_kind_side(ThumbnailKind kind) { return kind == ThumbnailKind::kCard ? 480 : 1600; }

namespace {

Image reduce(const Image& image, std::uint32_t side) {
  // With side 1600, a longer side of 4000 reaches 3200 and is averaged, while 2000 goes to the
  // triangle filter.
  return std::visit(
      [side](const auto& p) -> Image {
        const ImageSize to = fit_into_box(p.width, p.height, side);
        if (std::max(p.width, p.height) >= 2 * side) return area_average(p, to.width, to.height);
        return triangle_resample(p, to.width, to.height);
      },
      image);
}

}  // namespace

ThumbnailMakeResult make_thumbnails_from(DecodedImage decoded) {
  Image current = std::move(decoded.image);
  // Measured before turning, which is enough because a quarter turn only swaps width and height.
  const std::uint32_t longer = std::max(image_width(current), image_height(current));
  std::vector<ThumbnailOutput> outputs;
  for (ThumbnailKind kind : {ThumbnailKind::kPreview, ThumbnailKind::kCard}) {
    const std::uint32_t side = thumbnail_kind_side(kind);
    if (longer <= side) {
      outputs.push_back({kind, std::nullopt});
      continue;
    }
    Image reduced = reduce(current, side);
    // Only the copy being encoded is turned, once, at its final size.
    auto jpeg = encode_jpeg(apply_orientation(flatten_to_rgb8(reduced), decoded.orientation), kThumbnailJpegQuality);
    // One failed encode drops the whole result, a finished preview included.
    if (!jpeg) return tl::unexpected(ThumbnailError::kCorrupt);
    outputs.push_back({kind, std::move(jpeg)});
    // Kept unturned, since a turned image would have the orientation applied a second time for the
    // card.
    current = std::move(reduced);
  }
  return outputs;
}

ThumbnailMakeResult make_thumbnails(const std::filesystem::path& path) {
  auto decoded = decode_image_file(path);
  if (!decoded) return tl::unexpected(decoded.error());
  return make_thumbnails_from(std::move(*decoded));
}

}  // namespace quarn
