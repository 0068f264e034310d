// Recognising an upload by its first bytes, and the type that is stored for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn {

// How many first bytes of a file the content check reads.
inline constexpr std::size_t kSniffHeadBytes = 64;

// The type whose signature starts `head`, by the first matching row of a fixed table
// (JPEG, PNG, GIF, BMP, WebP, WebM, Ogg, then ISO media: AVIF, QuickTime, other brands
// as MP4); a row is tried only when the head holds the bytes it needs (a bitmap
// needs 15). None when nothing matches. Every answer is an accepted type.
std::optional<std::string_view> sniff_media_type(std::string_view head);

// The type to store for a file declared `declared` whose head sniffed as `sniffed`:
// the declared type when it is accepted and, with a sniffed type, shares its
// top-level type (the text before the first "/"); else the sniffed type; none when
// nothing was sniffed and the declared type is not accepted.
std::optional<std::string_view> stored_media_type(std::string_view declared, std::optional<std::string_view> sniffed);

}  // namespace quarn
