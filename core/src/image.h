// Decoded pixels in memory: interleaved samples, row after row, with no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace quarn {

// One image whose samples are of type T (8 or 16 bits per channel).
// Channels: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
template <class T>
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<T> samples;  // width × height × channels

  Pixels() = default;
  Pixels(std::uint32_t w, std::uint32_t h, int c)
      : width(w), height(h), channels(c), samples(std::size_t{w} * h * static_cast<std::size_t>(c)) {}
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

using Pixels8 = Pixels<std::uint8_t>;
using Pixels16 = Pixels<std::uint16_t>;

// An image in its file's own pixel format.
using Image = std::variant<Pixels8, Pixels16>;

inline std::uint32_t image_width(const Image& image) {
  return std::visit([](const auto& p) { return p.width; }, image);
}
inline std::uint32_t image_height(const Image& image) {
  return std::visit([](const auto& p) { return p.height; }, image);
}

}  // namespace quarn
