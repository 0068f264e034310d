// The one decision behind every read of a stored media file for the pages: may the
// session see the item, where is its file, how may it be cached; and the ordered
// list of a property's attached media of one role.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers.h"
#include "error.h"
#include "name_table.h"
#include "sqlite.h"
#include "thumbnail_worker.h"

namespace quarn {

struct Backend;

inline constexpr std::string_view kDocumentNeedsGrantMessage = "أكّد الدخول لعرض المستندات.";
inline constexpr std::string_view kMediaNotFoundMessage = "الملف غير موجود.";

// What a media id resolves to; a copy that refers to nothing of the Backend.
struct ResolvedMedia {
  std::filesystem::path path;  // the stored file; its existence is not checked
  std::string mime;            // the row's mime, unchanged
  bool is_public = true;       // false only for role "document"
  std::optional<ThumbnailJob> thumbnail_job;  // exactly for role "public"
};

// The caller holds the Backend lock. SESSION_LOCKED when locked (nothing read);
// FILE_MISSING kMediaNotFoundMessage for an id that is no row's id (compared byte for
// byte, so upper case misses); for a document, FORBIDDEN kDocumentNeedsGrantMessage
// unless it is attached to a property, then require_access's FORBIDDEN without the
// grant "owner:<property id>" (looked up, not used up); map_storage_error otherwise.
Result<ResolvedMedia> resolve_media_file(Backend& backend, std::string_view id);

// True when `id` is a valid media id and names a file (or a link to one) in the
// folder "media" of `root`; false otherwise, an invalid id included.
bool media_file_exists(const std::filesystem::path& root, std::string_view id);

// The files (and links to files) in the folder "media" named as long as a media id, each
// id held in place in one flat array with a table over it, so that a list of 80,000
// photos is built without a sort and a lookup reads one or two places.
struct StoredMediaFiles {
  using Id = std::array<char, 36>;
  std::vector<Id> ids;  // in the order the folder was read
  NameTable table;      // over ids

  // Builds `table` over `ids`.
  void index();
  // True when `name` is one of the ids; any name of another length is not.
  bool contains(std::string_view name) const;
  std::string_view name_of(std::size_t i) const { return std::string_view(ids[i].data(), ids[i].size()); }
};

// The names in the folder "media" of `root` that are files or links to files, or none
// when the folder cannot be listed. `expected` is how many the caller expects (a hint
// that sizes the listing at once; more or fewer are still listed).
std::optional<StoredMediaFiles> list_stored_media_files(const std::filesystem::path& root, std::size_t expected);

// Reads one media row of (id, name, kind, mime, bytes) starting at column `first`,
// availability left empty; map_storage_error of a column that cannot be read.
Result<MediaItem> read_media_item(const Statement& row, int first);
// The same read into `item` (a fresh or reused slot), its availability untouched; on
// failure `item` may hold some of the row's columns.
Status read_media_item(const Statement& row, int first, MediaItem& item);

// "ready" or "missing".
std::string media_availability(bool ready);

// The caller holds the Backend lock. The attached media of one property with `role`
// ("public" or "document"), in position order, each "ready" when its file exists and
// "missing" otherwise. Any database failure answers map_storage_error's error and no
// partial list.
Result<std::vector<MediaItem>> list_property_media(Backend& backend, std::string_view property_id,
                                                   std::string_view role);

}  // namespace quarn
