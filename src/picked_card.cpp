/*
 * Answers a request for a chosen photo's card in two steps on different threads. picked_card_file
 * checks the request and copies the registry entry on the main thread; picked_card_answer then
 * works from that copy alone, so the registry needs no lock. The file's facts are compared before
 * and after the decode, so a card is not given for a file seen to have changed meanwhile.
 */
#include "picked_card.h"

#include <charconv>
#include <semaphore>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging.h"
#include "media_sniff.h"
#include "shell_platform.h"

namespace quarn {
namespace {

MediaAnswer not_found() {
  MediaAnswer answer;
  answer.status = 404;
  return answer;
}

MediaAnswer image(std::string type, std::string body) {
  MediaAnswer answer;
  answer.status = 200;
  // No-store: the file on the disk may change, and the form makes its preview once.
  answer.headers = {{"content-type", std::move(type)}, {"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}};
  answer.body = std::move(body);
  return answer;
}

// A file whose facts cannot be read counts as changed.
bool unchanged(const PickedFile& file) {
  std::string error;
  auto now = shell_platform::file_facts(file.path, error);
  return now && *now == file.facts;
}

// A photo no larger than the card is its own card, as a stored one is.
MediaAnswer own_bytes(const PickedFile& file) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!shell_platform::read_unchanged_range(file.path, file.facts, 0, static_cast<std::size_t>(file.facts.size), bytes,
                                            error)) {
    write_log(LogLevel::kWarn, fmt::format("a chosen file's preview could not be read: {}", error));
    return not_found();
  }
  std::string body(bytes.begin(), bytes.end());
  const auto type = sniff_media_type(std::string_view(body).substr(0, kSniffHeadBytes));
  // The type comes from the leading bytes, not the file's name, and anything but an image is
  // refused.
  if (!type || !type->starts_with("image/")) return not_found();
  return image(std::string(*type), std::move(body));
}

// Each decode holds one photo's pixels (72 MB for 24 megapixels) for a moment.
std::counting_semaphore<2> g_decodes(2);

// Holds one of the two turns for its scope, so the turn is given back even when the decode throws.
struct DecodeTurn {
  DecodeTurn() { g_decodes.acquire(); }
  ~DecodeTurn() { g_decodes.release(); }
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;
};

}  // namespace

bool is_picked_path(std::string_view path) { return path.starts_with(kPickedPrefix); }

std::optional<PickedFile> picked_card_file(const PickedFiles& files, const MediaRequest& request) {
  if (!is_picked_path(request.path) || requested_thumbnail_kind(request.query) != ThumbnailKind::kCard)
    return std::nullopt;
  const std::string_view digits = std::string_view(request.path).substr(kPickedPrefix.size());
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must fill the rest of the path: "12" is taken, while "", "12a", "-1" and a value
  // above 64 bits are refused.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const PickedFile* file = files.file(number);
  if (file == nullptr) return std::nullopt;
  return *file;
}

MediaAnswer picked_card_answer(const std::optional<PickedFile>& file) {
  if (!file || !unchanged(*file)) return not_found();
  // The lambda ends the turn with the decode, so the checks and file reading below do not keep
  // another request waiting.
  ThumbnailMakeResult made = [&] {
    DecodeTurn turn;
    return make_thumbnails(file->path);
  }();
  if (!made) return not_found();
  if (!unchanged(*file)) return not_found();
  for (ThumbnailOutput& output : *made) {
    if (output.kind != ThumbnailKind::kCard) continue;
    // A card entry without a JPEG means the photo needs no smaller picture, so the file itself is
    // sent.
    if (!output.jpeg) return own_bytes(*file);
    return image("image/jpeg", std::move(*output.jpeg));
  }
  return not_found();
}

}  // namespace quarn
