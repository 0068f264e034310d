// The media table as the media code reads and writes it: the row, its statuses,
// roles and kinds, the one table of accepted media types, and the statements of the
// upload commands. Rows are written only on the store connection under the Backend lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "sqlite.h"

namespace quarn {

// Where a media file is in its life: an open upload, a finished upload no property
// has taken yet, or a file of a property.
enum class MediaStatus { kStaging, kStaged, kAttached };
// "public": photos and videos shown to customers; "document": the owner's papers.
enum class MediaRole { kPublic, kDocument };
enum class MediaKind { kImage, kVideo };

std::string_view media_status_text(MediaStatus status);
std::string_view media_role_text(MediaRole role);
std::string_view media_kind_text(MediaKind kind);
// The status or role of its exact text; none for any other text.
std::optional<MediaStatus> parse_media_status(std::string_view text);
std::optional<MediaRole> parse_media_role(std::string_view text);

// One row of the table `media`, in column order.
struct MediaRow {
  std::string id;                          // version 4 UUID; also names the files
  std::optional<std::string> property_id;  // none until a property save attaches it
  MediaRole role = MediaRole::kPublic;
  MediaKind kind = MediaKind::kImage;
  std::string name;        // the cleaned original name; may be empty
  std::string mime;        // declared while open, the stored type once finished
  std::int64_t bytes = 0;  // 0 while open
  std::string sha256;      // lower-case hex of the stored file; empty while open
  std::int64_t position = 0;
  MediaStatus status = MediaStatus::kStaging;
  std::string created_at;  // rfc3339 stamp of media_begin
};

struct AcceptedMediaType {
  std::string_view mime;
  MediaKind kind;
};

// The types the store accepts, image rows first; compared byte for byte (no case
// folding, no parameters, no aliases such as "image/jpg").
inline constexpr std::array<AcceptedMediaType, 10> kAcceptedMediaTypes = {{
    {"image/jpeg", MediaKind::kImage},
    {"image/png", MediaKind::kImage},
    {"image/webp", MediaKind::kImage},
    {"image/gif", MediaKind::kImage},
    {"image/avif", MediaKind::kImage},
    {"image/bmp", MediaKind::kImage},
    {"video/mp4", MediaKind::kVideo},
    {"video/webm", MediaKind::kVideo},
    {"video/ogg", MediaKind::kVideo},
    {"video/quicktime", MediaKind::kVideo},
}};

// The kind of an accepted type; none for every other text.
std::optional<MediaKind> media_kind_for_mime(std::string_view mime);

inline constexpr std::string_view kUploadOffsetMessage = "انقطع نقل الملف. أعد إضافة الملف.";

// An open upload as the chunk and finish commands find it.
struct StagingUpload {
  std::string mime;  // the declared type
  MediaRole role;
};

// The open upload of `id` (a cached statement; the id is not checked first, so a
// malformed id finds nothing). No row, or a row whose status is not "staging",
// answers UPLOAD_OFFSET kUploadOffsetMessage; SQLite failures map_storage_error.
Result<StagingUpload> load_staging_upload(Connection& conn, std::string_view id);

// Inserts the row of a new upload: status "staging", no property, 0 bytes, no digest,
// position 0. Failures through map_storage_error.
Status insert_staging_row(Connection& conn, const MediaRow& row);

// Marks a finished upload "staged" with its size, digest, stored type and kind.
Status mark_media_staged(Connection& conn, std::string_view id, std::int64_t bytes, std::string_view sha256,
                         std::string_view mime, MediaKind kind);

// The status of the row of `id`, or none when there is no such row (or its status
// is not one of the three texts). Failures through map_storage_error.
Result<std::optional<MediaStatus>> media_status(Connection& conn, std::string_view id);

// The name and role texts of the row of `id`; a missing row is a storage failure.
struct MediaNameRole {
  std::string name;
  std::string role;
};
Result<MediaNameRole> media_name_and_role(Connection& conn, std::string_view id);

// Deletes the row of `id` (none there is success). Failures through map_storage_error.
Status delete_media_row(Connection& conn, std::string_view id);

// For the start-up clean-up, whose callers decide what a failure means (unmapped):
// whether a row of `id` exists, and the ids of every public row (sorted as bytes).
SqlResult<bool> media_row_exists(Connection& conn, std::string_view id);
SqlResult<std::vector<std::string>> public_media_ids(Connection& conn);

}  // namespace quarn
