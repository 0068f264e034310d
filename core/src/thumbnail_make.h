// Making the two thumbnail sizes of one stored photo in one decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "image_decode.h"

namespace quarn {

// The thumbnail sizes, in this order.
enum class ThumbnailKind { kCard, kPreview };

// "card" or "preview": the text in file names and in the scheme's "size" value.
std::string_view thumbnail_kind_text(ThumbnailKind kind);
// The longest side of the kind: 480 for card, 1600 for preview.
std::uint32_t thumbnail_kind_side(ThumbnailKind kind);

inline constexpr int kThumbnailJpegQuality = 80;

// One made size: JPEG bytes, or none when the photo is no larger than the kind,
// so that the original is shown for it.
struct ThumbnailOutput {
  ThumbnailKind kind;
  std::optional<std::string> jpeg;
};

using ThumbnailMakeResult = tl::expected<std::vector<ThumbnailOutput>, ThumbnailError>;

// The preview and then the card of the photo at `path`: each kind whose side the
// photo's longer side exceeds is fitted into a square of that side (area averaging
// from twice the side up, the triangle filter below), turned upright by its EXIF
// orientation, flattened to RGB over white and encoded at quality 80; the card is
// made from the unturned preview-sized image. Failures as decode_image_file, and
// Corrupt when an encode fails. Reads the file, writes nothing, keeps no state.
ThumbnailMakeResult make_thumbnails(const std::filesystem::path& path);

// The same for a photo already decoded.
ThumbnailMakeResult make_thumbnails_from(DecodedImage decoded);

}  // namespace quarn
