/*
 * Runs two tables of examples through the two steps that choose a file's media type:
 * sniff_media_type looks at the leading bytes, and stored_media_type weighs its finding against
 * the declared type. Either step may end without a type, which is an empty result and not an
 * error.
 */
#include "media_sniff.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using namespace std::string_literals;

TEST(MediaSniff, SignaturesNeedTheirWholeRow) {
  struct Case {
    // The s suffix keeps the zero bytes, at which a plain literal would end. "\x18" stands apart
    // because the f of "ftyp" would be read as another hex digit.
    std::string head;
    std::optional<std::string_view> type;
  } cases[] = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\x89PNG\r\n\x1A", std::nullopt},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"GIF88a", std::nullopt},
      {"BM" + std::string(13, '\0'), "image/bmp"},
      {"BM" + std::string(12, '\0'), std::nullopt},
      {"RIFF\0\0\0\0WEBP"s, "image/webp"},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt},
      {"RIFF\0\0\0\0WEB"s, std::nullopt},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"OggS", "video/ogg"},
      {"\0\0\0\x18" "ftypavif"s, "image/avif"},
      {"\0\0\0\x18" "ftypavis"s, "image/avif"},
      {"\0\0\0\x18" "ftypqt  "s, "video/quicktime"},
      {"\0\0\0\x18" "ftypqt \0"s, "video/mp4"},
      {"\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"\0\0\0\x18" "ftypiso"s, std::nullopt},
      {"\0\0\0\x18" "moov"s, std::nullopt},
      {"", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_media_type(c.head), c.type) << c.head;
}

TEST(MediaSniff, TheDeclaredTypeStaysWithinItsTopLevelType) {
  struct Case {
    std::string_view declared;
    std::optional<std::string_view> sniffed;
    // A listed declared type wins if it shares the part before the slash with the sniffed one or
    // nothing was sniffed. Otherwise the sniffed type is taken.
    std::optional<std::string_view> stored;
  } cases[] = {
      {"image/png", "image/jpeg", "image/png"},
      {"video/mp4", "image/jpeg", "image/jpeg"},
      {"image/jpeg", "video/quicktime", "video/quicktime"},
      {"video/mp4", "video/quicktime", "video/mp4"},
      {"image/avif", std::nullopt, "image/avif"},
      {"image/jpg", "image/jpeg", "image/jpeg"},
      {"image/jpg", std::nullopt, std::nullopt},
      {"image", "image/png", "image/png"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_media_type(c.declared, c.sniffed), c.stored) << c.declared;
}

}  // namespace
}  // namespace quarn
