// The answers of the media addresses the pages put into images and videos:
// "/media/<id>" with an optional "size=card" or "size=preview" and an optional byte
// range, turned into a status, ordered lower-case headers and a body. Platform
// neutral: the shell hands in the path, the query and the first "range" header, and
// writes the answer out.
//
// Locks: only the Backend lock, held for resolve_media_file alone; files are opened,
// read and thumbnailed outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "platform/fs.h"
#include "thumbnail_make.h"

namespace quarn {

class SharedBackend;

// At most this many file bytes go into one ranged answer.
inline constexpr std::uint64_t kMediaRangeCap = 8'388'608;

inline constexpr std::string_view kBadRangeMessage = "نطاق القراءة غير صالح.";

struct MediaRequest {
  std::string path;                  // the address's path; "" counts as "/"
  std::optional<std::string> query;  // the text after the first "?", when there is one
  std::optional<std::string> range;  // the first "range" header
};

// Who asks. The media scheme answers every type and reads a ranged answer of at most
// kMediaRangeCap bytes into memory. The loopback video server answers the four video
// types alone (no thumbnails) and streams every asked range whole from the open file:
// players that got a cut answer stalled on a seek.
enum class MediaChannel { kScheme, kVideo };

struct MediaAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names in lower case
  // The body, unless `file` is set: then the body is `file_length` bytes of that open
  // file from `file_offset`, for the caller to stream.
  std::string body;
  std::optional<platform::File> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

struct RangeAsk {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;  // inclusive
  bool asked = false;                // a "bytes=" range was sent: the answer is 206
};

struct RangeRead {
  std::string body;
  std::uint64_t start = 0;
  std::uint64_t total = 0;
};

// Reads a "range" header. Absent, not visible ASCII (tabs allowed), shorter than 6
// bytes or not starting "bytes=": start 0, no end, not asked. Otherwise asked; the rest
// is split at its first "-": an empty first half means no start (the suffix form), a
// first half that is no unsigned 64-bit decimal (one "+" allowed) means start 0; a
// second half that is empty or no such number means no end. Without "-": start 0.
RangeAsk parse_range_header(std::optional<std::string_view> value);

// The kind named by the first "&"-part of the query that begins with "size=": "card"
// or "preview"; none for any other value, no such part, or no query.
std::optional<ThumbnailKind> requested_thumbnail_kind(std::optional<std::string_view> query);

// Reads at most kMediaRangeCap bytes of the file from the asked range (the end
// inclusive; no start means the last `end` bytes, at least one, the whole file without
// an end). An empty file answers no bytes with start and total 0. A start at or beyond
// the end, or an end before the start: VALIDATION_ERROR kBadRangeMessage. Open and read
// failures: map_io_error (a file that is gone is FILE_MISSING).
Result<RangeRead> read_media_range(const std::filesystem::path& path, std::optional<std::uint64_t> start,
                                   std::optional<std::uint64_t> end);

// One answer for one request. A path not under "/media/" answers 404 without the
// Backend lock. Refusals answer 403 (FORBIDDEN, SESSION_LOCKED) or 404 (every other
// code, and on kVideo any item that is not one of the four video types) with no
// headers and no body. A ranged answer is 206 with "content-range" (except on an
// empty file, 200): on kScheme its bytes, at most kMediaRangeCap, on kVideo the whole
// range to stream. An answer without a range is 200 with the whole file to stream, or
// the thumbnail's bytes.
MediaAnswer serve_media_request(SharedBackend& shared, const MediaRequest& request,
                                MediaChannel channel = MediaChannel::kScheme);

}  // namespace quarn
