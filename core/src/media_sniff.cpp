/*
 * Works out which type an upload is stored under. The signature check looks at the content alone,
 * and its result is then weighed against the declared type, so the content wins when the two
 * disagree on image or video.
 */
#include "media_sniff.h"

#include "media_store.h"

namespace quarn {
namespace {

// The length test comes first, so a short head simply does not match: "WEBP" at 8 needs 12 bytes.
bool has_at(std::string_view head, std::size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

std::string_view top_level_type(std::string_view mime) { return mime.substr(0, mime.find('/')); }

}  // namespace

std::optional<std::string_view> sniff_media_type(std::string_view head) {
  using namespace std::string_view_literals;
  if (has_at(head, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (has_at(head, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (has_at(head, 0, "GIF87a") || has_at(head, 0, "GIF89a")) return "image/gif";
  // Fourteen bytes cannot even hold a bitmap's file header and the size of its info header.
  if (head.size() >= 15 && has_at(head, 0, "BM")) return "image/bmp";
  if (has_at(head, 0, "RIFF") && has_at(head, 8, "WEBP")) return "image/webp";
  if (has_at(head, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (has_at(head, 0, "OggS")) return "video/ogg";
  // The first four bytes are the box length and are not checked; the brand follows "ftyp" at 8.
  if (head.size() >= 12 && has_at(head, 4, "ftyp")) {
    const std::string_view brand = head.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "qt  ") return "video/quicktime";
    return "video/mp4";
  }
  return std::nullopt;
}

std::optional<std::string_view> stored_media_type(std::string_view declared,
                                                  std::optional<std::string_view> sniffed) {
  const bool accepted = media_kind_for_mime(declared).has_value();
  if (!sniffed) {
    if (accepted) return declared;
    return std::nullopt;
  }
  // "image/png" with JPEG content stays "image/png"; with MP4 content it becomes "video/mp4".
  if (accepted && top_level_type(declared) == top_level_type(*sniffed)) return declared;
  return sniffed;
}

}  // namespace quarn
