/*
 * Scales images, flattens them to 8-bit RGB and turns them upright. Area averaging works in
 * integers over whole source cells, while triangle resampling uses float weights in two passes,
 * one for each axis. Both take a target size, which fit_into_box can supply, and precompute their
 * cells or weights per axis. Every function returns new pixels and leaves its input unchanged.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarn {

// The smaller ratio wins, so both sides fit: 4000 × 3000 in a box of 1000 gives 1000 × 750.
// Smaller images are enlarged, as 500 × 250 becomes 1000 × 500.
ImageSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [&](std::uint32_t n) {
    // Keeps very thin images at one pixel: 5000 × 2 in a box of 1000 would otherwise round its
    // height of 0.4 to 0.
    return static_cast<std::uint32_t>(std::max(std::round(n * ratio), 1.0));
  };
  return {side(width), side(height)};
}

namespace {

// The first source index of each of the `m` target cells along an axis of `n`
// samples, and n after the last: ceil(i × n / m) in single precision, clamped.
std::vector<std::uint32_t> area_bounds(std::uint32_t n, std::uint32_t m) {
  // For 10 samples and 4 cells the ratio is 2.5 and the bounds are 0, 3, 5, 8 and 10, so cells
  // hold 3, 2, 3 and 2 samples.
  const float r = static_cast<float>(n) / static_cast<float>(m);
  std::vector<std::uint32_t> bounds(m + 1);
  for (std::uint32_t i = 0; i <= m; ++i) {
    float edge = std::ceil(static_cast<float>(i) * r);
    bounds[i] = edge >= static_cast<float>(n) ? n : static_cast<std::uint32_t>(edge);
  }
  // Pins the end whatever the float product rounded to, so the last samples are not lost.
  bounds[m] = n;
  // Never an empty cell, even if rounding met an exact edge twice.
  for (std::uint32_t i = 1; i <= m; ++i) {
    if (bounds[i] <= bounds[i - 1]) bounds[i] = std::min(n, bounds[i - 1] + 1);
  }
  return bounds;
}

// The weights of one target sample: source samples from `start` on.
struct Taps {
  std::uint32_t start = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t n, std::uint32_t m) {
  const float r = static_cast<float>(n) / static_cast<float>(m);
  // The triangle widens with the ratio when shrinking, so no source sample is passed over; when
  // enlarging it stays at 1, which is linear interpolation.
  const float s = std::max(r, 1.0f);
  std::vector<Taps> taps(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    // The target sample's centre in source coordinates. For 8 samples to 4, target 1 has its
    // centre at 3 and takes samples 1 to 4 with weights 0.125, 0.375, 0.375 and 0.125.
    const float c = (static_cast<float>(i) + 0.5f) * r;
    const auto lo = static_cast<std::int64_t>(std::max(std::floor(c - s), 0.0f));
    const auto hi = std::min(static_cast<std::int64_t>(std::ceil(c + s)), static_cast<std::int64_t>(n));
    Taps& t = taps[i];
    t.start = static_cast<std::uint32_t>(lo);
    float total = 0.0f;
    for (std::int64_t j = lo; j < hi; ++j) {
      float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - (c - 0.5f)) / s));
      t.weights.push_back(w);
      total += w;
    }
    // Scaling the weights to a sum of 1 keeps flat areas at their value, also at the borders where
    // part of the triangle is cut off.
    if (total > 0.0f) {
      for (float& w : t.weights) w /= total;
    } else {
      // Unreachable for ratios from fit_into_box; keeps a sample rather than black.
      t.start = std::min(static_cast<std::uint32_t>(c), n - 1);
      t.weights.assign(1, 1.0f);
    }
  }
  return taps;
}

template <class T>
T round_to_sample(float v) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  // Clamping has to precede the cast, because converting a float outside the target type's range
  // is undefined.
  return static_cast<T>(std::clamp(std::round(v), 0.0f, kMax));
}

}  // namespace

// Meant for shrinking: neither target side may exceed the source's, since a cell without samples
// would make the divisor below zero.
template <class T>
Pixels<T> area_average(const Pixels<T>& source, std::uint32_t width, std::uint32_t height) {
  const int ch = source.channels;
  Pixels<T> out(width, height, ch);
  const auto xs = area_bounds(source.width, width);
  const auto ys = area_bounds(source.height, height);
  const std::size_t src_stride = std::size_t{source.width} * static_cast<std::size_t>(ch);
  const std::size_t out_stride = std::size_t{width} * static_cast<std::size_t>(ch);
  // 64 bits wide because a 32-bit sum would overflow beyond 65537 full-scale 16-bit samples.
  std::vector<std::uint64_t> sums(out_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t sy = ys[y]; sy < ys[y + 1]; ++sy) {
      const T* row = source.samples.data() + sy * src_stride;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint64_t* acc = sums.data() + std::size_t{x} * static_cast<std::size_t>(ch);
        for (std::uint32_t sx = xs[x]; sx < xs[x + 1]; ++sx) {
          const T* px = row + std::size_t{sx} * static_cast<std::size_t>(ch);
          for (int k = 0; k < ch; ++k) acc[k] += px[k];
        }
      }
    }
    T* dst = out.samples.data() + y * out_stride;
    const std::uint64_t rows = ys[y + 1] - ys[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      // Cells differ in size, so each divides by its own count. A sum of 5 over 2 samples gives
      // (10 + 2) / 4 = 3.
      const std::uint64_t count = rows * (xs[x + 1] - xs[x]);
      for (int k = 0; k < ch; ++k) {
        const std::size_t i = std::size_t{x} * static_cast<std::size_t>(ch) + static_cast<std::size_t>(k);
        // Nearest integer, halves up, without leaving integers.
        dst[i] = static_cast<T>((2 * sums[i] + count) / (2 * count));
      }
    }
  }
  return out;
}

template <class T>
Pixels<T> triangle_resample(const Pixels<T>& source, std::uint32_t width, std::uint32_t height) {
  const int ch = source.channels;
  const std::size_t src_stride = std::size_t{source.width} * static_cast<std::size_t>(ch);

  // Vertical pass: source.width × height.
  Pixels<T> tall(source.width, height, ch);
  std::vector<float> acc(src_stride);
  const auto vtaps = triangle_taps(source.height, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Taps& t = vtaps[y];
    for (std::size_t j = 0; j < t.weights.size(); ++j) {
      const float w = t.weights[j];
      const T* row = source.samples.data() + (t.start + j) * src_stride;
      // Pixels and channels run together here, since a vertical weight applies equally to the
      // entire row.
      for (std::size_t k = 0; k < src_stride; ++k) acc[k] += w * static_cast<float>(row[k]);
    }
    T* dst = tall.samples.data() + y * src_stride;
    // The intermediate image holds whole samples, so values are rounded here and again after the
    // horizontal pass.
    for (std::size_t k = 0; k < src_stride; ++k) dst[k] = round_to_sample<T>(acc[k]);
  }

  // Horizontal pass: width × height.
  Pixels<T> out(width, height, ch);
  const auto htaps = triangle_taps(source.width, width);
  const std::size_t out_stride = std::size_t{width} * static_cast<std::size_t>(ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    const T* row = tall.samples.data() + y * src_stride;
    T* dst = out.samples.data() + y * out_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = htaps[x];
      for (int k = 0; k < ch; ++k) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < t.weights.size(); ++j) {
          sum += t.weights[j] * static_cast<float>(row[(t.start + j) * static_cast<std::size_t>(ch) + static_cast<std::size_t>(k)]);
        }
        dst[std::size_t{x} * static_cast<std::size_t>(ch) + static_cast<std::size_t>(k)] = round_to_sample<T>(sum);
      }
    }
  }
  return out;
}

// The template bodies are defined here, so other sources can link only these two sample types;
// another type needs its own lines.
template Pixels8 area_average(const Pixels8&, std::uint32_t, std::uint32_t);
template Pixels16 area_average(const Pixels16&, std::uint32_t, std::uint32_t);
template Pixels8 triangle_resample(const Pixels8&, std::uint32_t, std::uint32_t);
template Pixels16 triangle_resample(const Pixels16&, std::uint32_t, std::uint32_t);

namespace {

std::uint8_t to8(std::uint8_t v) { return v; }
// Scales to the nearest value: 65535 becomes 255, 128 becomes 0 and 129 becomes 1.
std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535); }

template <class T>
Pixels8 flatten(const Pixels<T>& in) {
  Pixels8 out(in.width, in.height, 3);
  const std::size_t n = std::size_t{in.width} * in.height;
  const int ch = in.channels;
  // One or two channels mean grey, with alpha as the second; the grey sample is then repeated for
  // all three colours.
  const bool grey = ch <= 2;
  for (std::size_t i = 0; i < n; ++i) {
    const T* px = in.samples.data() + i * static_cast<std::size_t>(ch);
    std::uint8_t* o = out.samples.data() + i * 3;
    for (int k = 0; k < 3; ++k) o[k] = to8(px[grey ? 0 : k]);
    if (in.has_alpha()) {
      const std::uint32_t a = to8(px[ch - 1]);
      // Blends over white, rounding to nearest. A sample of 100 at alpha 128 becomes 177; alpha 0
      // gives 255 and alpha 255 leaves the sample unchanged.
      for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>((o[k] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return out;
}

}  // namespace

Pixels8 flatten_to_rgb8(const Image& image) {
  return std::visit([](const auto& p) { return flatten(p); }, image);
}

Pixels8 apply_orientation(const Pixels8& image, int orientation) {
  // Values outside 2 to 8 need no turn and return a plain copy.
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width, h = image.height;
  // Orientations 5 to 8 exchange the axes, so the output takes the source's height as its width.
  const bool swaps = orientation >= 5;
  Pixels8 out(swaps ? h : w, swaps ? w : h, image.channels);
  const auto ch = static_cast<std::size_t>(image.channels);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Walks the output and looks up each source pixel, so every output pixel is written exactly
      // once. For orientation 6 on a 4 × 3 image, output (0, 0) reads source (0, 2): the bottom
      // left corner moves to the top left, a clockwise quarter turn.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const std::uint8_t* from = image.samples.data() + (std::size_t{sy} * w + sx) * ch;
      std::copy(from, from + ch, out.samples.data() + (std::size_t{y} * out.width + x) * ch);
    }
  }
  return out;
}

}  // namespace quarn
