// Scaling, turning and flattening of decoded images for thumbnails. The pixel
// values follow from the filters' formulas alone, so every build gives the same
// thumbnails: area averaging for reductions by 2 or more, a triangle filter
// below that, both in single precision.
#pragma once

#include <cstdint>

#include "image.h"

namespace quarn {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size that fits `width` × `height` into a `box` × `box` square keeping the
// proportions: each side × min(box / width, box / height) in double precision,
// rounded half away from zero, at least 1. Both sides must be at least 1.
ImageSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Reduces `source` to `width` × `height` (each at most the source's side, at
// least 1): target pixel (x, y) is the plain average, per channel and rounded
// half up, of the source columns ceil(x × rx) .. ceil((x + 1) × rx) - 1 and rows
// likewise, rx and ry being the single-precision side ratios.
template <class T>
Pixels<T> area_average(const Pixels<T>& source, std::uint32_t width, std::uint32_t height);

// Resamples `source` to `width` × `height` (each at least 1) with a triangle
// filter of support max(ratio, 1) per axis, the vertical pass first; each pass
// normalises its weights, rounds to the nearest sample value and clamps.
template <class T>
Pixels<T> triangle_resample(const Pixels<T>& source, std::uint32_t width, std::uint32_t height);

// The image as 8-bit RGB: 16-bit samples become (v × 255 + 32767) / 65535; grey is
// copied to the three channels; alpha is laid over white with
// c' = (c × a + 255 × (255 − a) + 127) / 255 and then dropped.
Pixels8 flatten_to_rgb8(const Image& image);

// `image` turned upright for the EXIF orientation `orientation`: 1 as it is, 2
// mirrored left to right, 3 a half turn, 4 mirrored top to bottom, 5 mirrored
// along the main diagonal, 6 a quarter turn clockwise, 7 mirrored along the
// other diagonal, 8 a quarter turn anticlockwise. Other values change nothing.
Pixels8 apply_orientation(const Pixels8& image, int orientation);

}  // namespace quarn
