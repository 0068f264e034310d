/*
 * Answers one media request by passing it through a chain of steps: the path prefix, the range
 * header, the lookup of the id, the choice between thumbnail and stored file, then the headers.
 * The choice travels as a Served, which holds either bytes in memory or an open file with an
 * offset and a length, so the last step builds the headers the same way for both. Errors stay
 * typed until serve_media_request turns them into a bare 403 or 404.
 */
#include "media_scheme.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "backend.h"
#include "media_resolve.h"
#include "store_errors.h"
#include "thumbnail_worker.h"

namespace quarn {
namespace {

constexpr std::string_view kMediaPrefix = "/media/";

// The images, then the four video types.
constexpr std::array<std::string_view, 10> kServedTypes = {
    "image/jpeg", "image/png",  "image/webp", "image/gif",  "image/avif",
    "image/bmp",  "video/mp4",  "video/webm", "video/ogg",  "video/quicktime",
};
// Index of "video/mp4" in the list above. is_video_type searches from here to the end, so a new
// image type must go before the videos and move this number up.
constexpr std::size_t kFirstVideoType = 6;

// A type outside the list, such as "text/html", goes out as plain binary. Together with the
// nosniff header this keeps a browser from showing a stored file as a page.
std::string served_type(std::string_view mime) {
  for (std::string_view allowed : kServedTypes) {
    if (mime == allowed) return std::string(mime);
  }
  return "application/octet-stream";
}

bool is_video_type(std::string_view mime) {
  return std::find(kServedTypes.begin() + kFirstVideoType, kServedTypes.end(), mime) != kServedTypes.end();
}

std::optional<std::uint64_t> read_decimal(std::string_view text) {
  // One sign is dropped: "+5" reads as 5, while "+" alone becomes empty and "++5" stops at the
  // second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap. After 1844674407370955161 a digit 5
    // still fits (exactly UINT64_MAX), but for a digit 6 the limit is 1844674407370955160 and the
    // number is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_visible_ascii(std::string_view text) {
  // Bytes from 128 up fail whether char is signed or not: they are either negative or above 126.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

MediaAnswer refusal(int status) {
  MediaAnswer answer;
  answer.status = status;
  return answer;
}

MediaAnswer refusal_of(const CoreError& error) {
  // A range outside the file arrives here as VALIDATION_ERROR and so becomes a 404 as well.
  return refusal(error.code == code::kForbidden || error.code == code::kSessionLocked ? 403 : 404);
}

// The first and last byte of the asked range of a file of `size` bytes (at least 1):
// a start with an optional end, else the last `end` bytes (at least one, the whole
// file without an end). A start at or past the end, or an end before the start:
// VALIDATION_ERROR.
Result<std::pair<std::uint64_t, std::uint64_t>> range_bounds(std::uint64_t size, std::optional<std::uint64_t> start,
                                                             std::optional<std::uint64_t> end) {
  std::uint64_t first = 0;
  // Wraps for a size of 0, which is why both callers deal with an empty file before they call.
  std::uint64_t last = size - 1;
  if (start) {
    first = *start;
    // An end past the file is pulled back: 0 to 999 of a 500-byte file gives 0 to 499.
    if (end) last = std::min(*end, size - 1);
  } else {
    // The suffix form: the last 200 of 1000 bytes give first 800 and last 999. Asking for 0 bytes
    // is raised to 1, and asking for more than the file holds starts at 0.
    const std::uint64_t n = std::max<std::uint64_t>(end.value_or(size), 1);
    first = n > size ? 0 : size - n;
  }
  if (first > last) return fail(code::kValidationError, kBadRangeMessage);
  return std::pair{first, last};
}

// What is served: bytes in memory, or `length` bytes of an open file from `start`.
struct Served {
  std::string mime;
  std::string body;
  std::optional<platform::File> file;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
};

Served in_memory(std::string mime, RangeRead read) {
  // Taken before the body is moved out, since a moved-from string no longer tells its size.
  const std::uint64_t length = read.body.size();
  return Served{std::move(mime), std::move(read.body), std::nullopt, read.start, length, read.total};
}

// The scheme reads a ranged answer into memory (capped); everything else streams the
// open file: the whole of it without a range, the whole asked range on kVideo.
Result<Served> serve_file(const std::filesystem::path& path, std::string mime, const RangeAsk& range,
                          MediaChannel channel) {
  if (range.asked && channel == MediaChannel::kScheme) {
    auto read = read_media_range(path, range.start, range.end);
    if (!read) return fail(read.error());
    return in_memory(std::move(mime), std::move(*read));
  }
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail(map_io_error(file.error()));
  auto size = file->size();
  if (!size) return fail(map_io_error(size.error()));
  Served served{std::move(mime), {}, std::nullopt, 0, *size, *size};
  // An empty file skips the bounds and keeps length 0, whatever range was asked.
  if (range.asked && *size > 0) {
    auto bounds = range_bounds(*size, range.start, range.end);
    if (!bounds) return fail(bounds.error());
    served.start = bounds->first;
    // Both bounds are inclusive, hence the 1: bytes 100 to 199 are 100 bytes.
    served.length = bounds->second - bounds->first + 1;
  }
  served.file = std::move(*file);
  return served;
}

Result<Served> choose_served(const ResolvedMedia& media, std::optional<ThumbnailKind> kind, const RangeAsk& range,
                             MediaChannel channel) {
  if (kind && media.thumbnail_job) {
    ThumbnailAnswer thumb = get_or_make_thumbnail(*media.thumbnail_job, *kind);
    if (thumb.kind == ThumbnailAnswer::Kind::kFile) {
      // A thumbnail file that cannot be opened or does not fit the range is no refusal: control
      // falls through to the original below, as it does when the worker has neither file nor
      // bytes.
      if (auto served = serve_file(thumb.file, "image/jpeg", range, channel)) return served;
    } else if (thumb.kind == ThumbnailAnswer::Kind::kBytes) {
      // Read before the move. Thumbnail bytes ignore the asked range: they go out whole, and a
      // ranged request gets a 206 that names all of them.
      const std::uint64_t total = thumb.bytes.size();
      return in_memory("image/jpeg", RangeRead{std::move(thumb.bytes), 0, total});
    }
  }
  return serve_file(media.path, media.mime, range, channel);
}

}  // namespace

RangeAsk parse_range_header(std::optional<std::string_view> value) {
  constexpr std::string_view kUnit = "bytes=";
  RangeAsk ask{0, std::nullopt, false};
  if (!value || !is_visible_ascii(*value) || value->size() < kUnit.size() || !value->starts_with(kUnit)) return ask;
  // From here on even a malformed range counts as asked: "bytes=abc" has no dash and means
  // everything from byte 0.
  ask.asked = true;
  const std::string_view rest = value->substr(kUnit.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return ask;
  const std::string_view first = rest.substr(0, dash);
  if (first.empty()) {
    ask.start = std::nullopt;
  } else {
    ask.start = read_decimal(first).value_or(0);
  }
  // A list is not split: in "bytes=0-99,200-299" the second half is "99,200-299", which is no
  // number, so the answer runs from 0 without an end.
  ask.end = read_decimal(rest.substr(dash + 1));
  return ask;
}

std::optional<ThumbnailKind> requested_thumbnail_kind(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  constexpr std::string_view kSize = "size=";
  std::string_view rest = *query;
  for (;;) {
    const std::size_t amp = rest.find('&');
    // Without a further "&" the position is npos and substr takes all that is left.
    const std::string_view part = rest.substr(0, amp);
    if (part.starts_with(kSize)) {
      const std::string_view value = part.substr(kSize.size());
      if (value == "card") return ThumbnailKind::kCard;
      if (value == "preview") return ThumbnailKind::kPreview;
      // The first "size=" part decides, so "size=x&size=card" names no kind.
      return std::nullopt;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

Result<RangeRead> read_media_range(const std::filesystem::path& path, std::optional<std::uint64_t> start,
                                   std::optional<std::uint64_t> end) {
  auto file = platform::open_file(path, platform::OpenMode::kRead);
  if (!file) return fail(map_io_error(file.error()));
  auto size = file->size();
  if (!size) return fail(map_io_error(size.error()));
  if (*size == 0) return RangeRead{};
  auto bounds = range_bounds(*size, start, end);
  if (!bounds) return fail(bounds.error());
  const auto [first, last] = *bounds;
  // The minimum is taken on the distance and the 1 added afterwards, so the sum cannot wrap. Bytes
  // 0 to 19,999,999 give min(19,999,999, 8,388,607) + 1 = 8,388,608.
  const std::uint64_t count = std::min(last - first, kMediaRangeCap - 1) + 1;
  RangeRead read{std::string(count, '\0'), first, *size};
  std::uint64_t done = 0;
  // One read may return fewer bytes than asked, so reading goes on until the count is reached or
  // the file ends.
  while (done < count) {
    auto n = file->read_at(first + done, read.body.data() + done, count - done);
    if (!n) return fail(map_io_error(n.error()));
    if (*n == 0) break;  // the file shrank since its size was read: answer what is there
    done += *n;
  }
  // Drops the zero bytes that were reserved but not filled, so that the length in the headers
  // matches what was read.
  read.body.resize(done);
  return read;
}

MediaAnswer serve_media_request(SharedBackend& shared, const MediaRequest& request, MediaChannel channel) {
  const std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  if (path.size() < kMediaPrefix.size() || !path.starts_with(kMediaPrefix)) return refusal(404);
  const std::string_view id = path.substr(kMediaPrefix.size());
  const RangeAsk range = parse_range_header(request.range);
  Result<ResolvedMedia> media = [&] {
    // The guard dies when the lambda returns, which frees the lock before any disk work below.
    SharedBackend::Guard backend = shared.lock();
    return resolve_media_file(*backend, id);
  }();
  // Videos have no thumbnails, so the video server never asks for one.
  const std::optional<ThumbnailKind> kind =
      channel == MediaChannel::kScheme ? requested_thumbnail_kind(request.query) : std::nullopt;
  if (!media) return refusal_of(media.error());
  if (channel == MediaChannel::kVideo && !is_video_type(media->mime)) return refusal(404);

  auto served = choose_served(*media, kind, range, channel);
  if (!served) return refusal_of(served.error());

  MediaAnswer answer;
  // Public items may stay in the browser's cache for 31536000 seconds (365 days) without being
  // asked for again; other items must not be stored at all.
  answer.headers = {
      {"content-type", served_type(served->mime)},
      {"accept-ranges", "bytes"},
      {"cache-control", media->is_public ? "private, max-age=31536000, immutable" : "no-store"},
      {"x-content-type-options", "nosniff"},
  };
  // An empty file has no last byte to name, so its ranged answer is a plain 200.
  if (range.asked && served->length > 0) {
    answer.status = 206;
    // The last byte is inclusive: start 100 and length 50 give "100-149". A capped answer names
    // the shorter range it really carries, and the total lets the reader ask for the rest.
    answer.headers.emplace_back("content-range", fmt::format("bytes {}-{}/{}", served->start,
                                                             served->start + served->length - 1, served->total));
  } else {
    answer.status = 200;
  }
  if (served->file) {
    answer.file = std::move(served->file);
    answer.file_offset = served->start;
    answer.file_length = served->length;
  } else {
    answer.body = std::move(served->body);
  }
  return answer;
}

}  // namespace quarn
