// The property lists: every property with its public media and the archive reasons
// of archived ones, answered whole (properties_list) or in the compact directory
// form (properties_list_compact), and the media reader of one property's files.
// Both lists hand the rows they read to the search index.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "answers.h"
#include "command_answer.h"
#include "error.h"
#include "media_resolve.h"
#include "property_records.h"

namespace quarn {

struct Backend;

// What both lists are built from.
struct PropertyListSnapshot {
  // Every row, newest first, and the sort key of each.
  std::vector<StoredProperty> properties;
  std::vector<std::int64_t> sort_keys;
  // Property id to its public attached media in position order; only properties
  // that have some. Ordered by property id in byte order.
  std::map<std::string, std::vector<MediaItem>> media;
  // The id of each archived property to its archive reason ("" when none).
  std::map<std::string, std::string> archive_reasons;
};

// Reads every property (map_property_row's error for the first row that fails, so
// one undecodable row fails the whole list), the public attached media with their
// availability (the media folder listed once; a folder that cannot be listed leaves
// every file to an existence check of its own) and the archive reasons. A media row
// that no property owns or that cannot be read is skipped with its damaged-row line:
// one such row must not keep the office from its directory. Database failures answer
// map_storage_error's error.
Result<PropertyListSnapshot> list_properties_with_media(Backend& backend);
// The same over any connection to the store, the files looked for under `media_root`
// (the Backend's media root): the reader of the lists prepared at open.
Result<PropertyListSnapshot> list_properties_with_media(Connection& conn, const std::filesystem::path& media_root);

// Logs WARN "unreadable row in media: id {id}" for `row`, its id read from
// `id_column` ("(unreadable)" when that cannot be read either). Never fails.
void log_damaged_media_row(const Statement& row, int id_column);

// read_media_item into `item`; false, with the damaged-row line logged, when a
// column cannot be read (the caller skips the row). Never fails otherwise.
bool read_listed_media_item(const Statement& row, int first, MediaItem& item);

// Every item's availability decided by media_item_availability from one listing of the
// folder "media" of `root` (none when there are no items); true when any item's
// availability changed. Cannot fail.
bool decide_availability(const std::filesystem::path& root, std::map<std::string, std::vector<MediaItem>>& media);

// "ready" when the folder listing (taken once per call; none when the folder could not
// be listed) holds the valid media id `id`, else when its file exists; else "missing".
std::string media_item_availability(const std::filesystem::path& root,
                                    const std::optional<StoredMediaFiles>& listing,
                                    std::string_view id);

// properties_list: with an unlocked session (else SESSION_LOCKED), {archiveReasons,
// media, properties} as a finished text from the kept lists; primes the search index
// from the rows and fails with its error when that fails.
Result<Answer> handle_properties_list(Backend& backend);

// properties_list_compact: the same content as {archiveReasons, format 1, media,
// rows, specKeys}; the same access, errors, priming and keeping.
Result<Answer> handle_properties_list_compact(Backend& backend);

}  // namespace quarn
