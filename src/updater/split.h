// Splitting a text into its parts, for the updater's formats.
#pragma once

#include <string_view>
#include <vector>

namespace quarn {

// The parts of `text` between any of the `separators` characters, in order; empty
// parts are kept, so a text of n separators has n + 1 parts.
inline std::vector<std::string_view> split_at(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace quarn
