/*
 * Answers the property lists as finished text and reuses rows, media and texts between calls while
 * the change counters can account for every difference. A call takes the kept lists out of the
 * Backend, patches or rebuilds them, primes the search index from them, and puts them back only at
 * the end, so an error on the way leaves nothing kept. File availability is followed separately
 * through the media folder's stamp, because files can change without any database write. The
 * Backend lock must be held throughout.
 */
#include "property_list_cache.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "backend.h"
#include "change_tracking.h"
#include "list_answer_text.h"
#include "list_preparation.h"
#include "media.h"
#include "media_resolve.h"
#include "property.h"
#include "property_lists.h"
#include "search.h"
#include "store_errors.h"

namespace quarn {
namespace {

// Above this many changed properties one reading of every row is cheaper.
constexpr std::size_t kMostChangedApplied = 256;

// A folder changed less than this long ago may change again within the same
// time-stamp step (two seconds on FAT) without its stamp moving.
constexpr auto kStampSettling = std::chrono::seconds(2);

std::string text_of(const PropertyListCache& kept, ListForm form) {
  return form == ListForm::kFull ? full_list_text(kept.rows, kept.media) : compact_list_text(kept.rows, kept.media);
}

// Answers a reference so that the caller can fill an empty slot in place.
std::shared_ptr<const FinishedText>& slot_of(PropertyListCache& kept, ListForm form) {
  return form == ListForm::kFull ? kept.full_text : kept.compact_text;
}

void forget_texts(PropertyListCache& kept) {
  // Only the cache's share is dropped; a text already handed out lives on with its holder.
  kept.full_text.reset();
  kept.compact_text.reset();
}

// Every file's availability decided again from one listing of the folder; the texts
// are forgotten when any item's availability moved.
void recheck_media_files(const std::filesystem::path& root, PropertyListCache& kept) {
  // Stamped before the files are looked at: a change during the look moves the folder past this
  // stamp, and the next call decides again. Stamped afterwards, that change would go unnoticed.
  auto stamp = settled_media_folder(root);
  // Both stamps must be known and equal. An unsettled folder gives none, so its files are decided
  // again on each call until it has been still.
  if (stamp && kept.media_folder && *stamp == *kept.media_folder) return;
  if (decide_availability(root, kept.media)) forget_texts(kept);
  kept.media_folder = stamp;
}

// The public attached media of one property, in position order, each decided by its
// own existence check (a row that cannot be read skipped, as the full read does);
// none when it has none.
Result<std::vector<MediaItem>> read_property_media(Backend& backend, const std::string& property_id) {
  auto stmt = backend.conn.prepare_cached(
      "SELECT id, name, kind, mime, bytes FROM media WHERE property_id = ?1 AND role = 'public' AND "
      "status = 'attached' ORDER BY position");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = (*stmt)->bind_text(1, property_id); !bound) return fail(map_storage_error(bound.error()));
  std::vector<MediaItem> items;
  for (;;) {
    // The cached statement is reset on an error and after the last row, so that the next
    // property's id can be bound to it.
    auto more = (*stmt)->step();
    if (!more) {
      (*stmt)->reset();
      return fail(map_storage_error(more.error()));
    }
    if (!*more) break;
    MediaItem item;
    if (!read_listed_media_item(**stmt, 0, item)) continue;
    item.availability = media_availability(media_file_exists(backend.media_root, item.id));
    items.push_back(std::move(item));
  }
  (*stmt)->reset();
  return items;
}

// Re-reads each changed property (a vanished one leaves the rows) and its media, and
// merges the fresh rows into the kept ones by sort key, newest first, in one pass. A
// damaged row answers map_property_row's error.
Status apply_changes(Backend& backend, PropertyListCache& kept, const std::vector<std::string>& changed) {
  auto stmt = backend.conn.prepare_cached(
      fmt::format("SELECT {}, sort_key FROM properties WHERE id = ?1", kPropertyColumns));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<std::pair<std::int64_t, StoredProperty>> fresh;
  for (const std::string& id : changed) {
    if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (*more) {
      auto row = map_property_row(**stmt);
      // The sort key is selected after the property's own columns, so their count is its index.
      // Row and key are both read before the reset, which ends access to the columns.
      auto sort_key = (*stmt)->column_int64(kPropertyColumnCount);
      (*stmt)->reset();
      if (!row) return fail(row.error());
      if (!sort_key) return fail(map_storage_error(sort_key.error()));
      fresh.emplace_back(*sort_key, std::move(*row));
    } else {
      (*stmt)->reset();
    }
    // Done for a vanished property too. An empty answer erases the entry, as the map holds only
    // properties with media. An error midway leaves the map half changed, which does no harm: the
    // lists are already out of the Backend and are dropped.
    auto media = read_property_media(backend, id);
    if (!media) return fail(media.error());
    if (media->empty()) {
      kept.media.erase(id);
    } else {
      kept.media[id] = std::move(*media);
    }
  }
  // The merge below needs the same falling order the kept rows have.
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // Holds every changed id, not just the vanished ones: old copies are skipped below and the fresh
  // ones take their places.
  const std::unordered_set<std::string_view> gone(changed.begin(), changed.end());
  std::vector<StoredProperty> rows;
  std::vector<std::int64_t> keys;
  rows.reserve(kept.rows.size() + fresh.size());
  keys.reserve(kept.rows.size() + fresh.size());
  auto next = fresh.begin();
  // Moves over the fresh rows newer than `key`, or all that remain when there is none. With kept
  // keys 50, 40, 30 and the row at 40 now at 60, the fresh row goes in before 50 and the result is
  // 60, 50, 30.
  auto take_fresh_above = [&](std::optional<std::int64_t> key) {
    for (; next != fresh.end() && (!key || next->first > *key); ++next) {
      keys.push_back(next->first);
      rows.push_back(std::move(next->second));
    }
  };
  for (std::size_t i = 0; i < kept.rows.size(); ++i) {
    // Rows and sort keys run in parallel, so a skipped row's key is skipped with it.
    if (gone.contains(kept.rows[i].id)) continue;
    take_fresh_above(kept.sort_keys[i]);
    keys.push_back(kept.sort_keys[i]);
    rows.push_back(std::move(kept.rows[i]));
  }
  take_fresh_above(std::nullopt);
  kept.rows = std::move(rows);
  kept.sort_keys = std::move(keys);
  forget_texts(kept);
  return {};
}

// The kept lists brought up to date, or none when they must be built afresh.
Result<std::optional<PropertyListCache>> take_current_lists(Backend& backend, std::optional<std::int64_t> writes,
                                                            std::int64_t data_version) {
  // Taken out first, so that each return below without the lists leaves the Backend with none
  // rather than stale ones.
  std::optional<PropertyListCache> kept = std::exchange(backend.caches.property_lists, std::nullopt);
  auto changed = take_changed_ids(backend.conn, TrackedTable::kDirectory);
  if (!changed) return fail(changed.error());
  // The count and the change list must agree. If the count rose from 7 to 9 but no id is named,
  // something changed that cannot be patched, and everything is read again; an equal count with no
  // ids means the rows still hold.
  const bool usable = kept && writes && *changed && *writes >= kept->writes && data_version == kept->data_version &&
                      (*changed)->size() <= kMostChangedApplied && (*writes == kept->writes || !(*changed)->empty());
  if (!usable) return std::optional<PropertyListCache>{};
  if (!(*changed)->empty()) {
    if (auto applied = apply_changes(backend, *kept, **changed); !applied) return fail(applied.error());
  }
  // Needed even when no property changed, since a file can appear or vanish on its own.
  recheck_media_files(backend.media_root, *kept);
  return kept;
}

}  // namespace

std::optional<platform::PathInfo> settled_media_folder(const std::filesystem::path& root) {
  auto info = platform::followed_path_info(root / kMediaFolderName);
  if (!info || info->kind != platform::PathKind::kFolder) return std::nullopt;
  const auto settled_before = std::chrono::system_clock::now() - kStampSettling;
  // A folder changed one second ago gives no stamp, one left alone for three seconds does. A time
  // in the future also gives none.
  if (info->modified >= settled_before || info->changed >= settled_before) return std::nullopt;
  return *info;
}

Result<PropertyListCache> build_lists(Connection& conn, const std::filesystem::path& media_root) {
  PropertyListCache built;
  // Must come before the read, which lists the folder, for the reason given in
  // recheck_media_files.
  built.media_folder = settled_media_folder(media_root);
  auto snapshot = list_properties_with_media(conn, media_root);
  if (!snapshot) return fail(snapshot.error());
  // The snapshot's archive reasons are left behind, as each row carries its own. The two counters
  // stay 0 until property_list_text sets them.
  built.rows = std::move(snapshot->properties);
  built.sort_keys = std::move(snapshot->sort_keys);
  built.media = std::move(snapshot->media);
  return built;
}

Result<std::int64_t> read_data_version(Connection& conn) {
  auto stmt = conn.prepare_cached("PRAGMA data_version");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return fail(map_storage_error(SqlError{0, "data_version returned no row"}));
  auto version = (*stmt)->column_int64(0);
  (*stmt)->reset();
  if (!version) return fail(map_storage_error(version.error()));
  return *version;
}

Result<std::shared_ptr<const FinishedText>> property_list_text(Backend& backend, ListForm form) {
  take_prepared_lists(backend);
  // Rows seen inside a transaction may still be rolled back, so lists built here serve this answer
  // and are not kept.
  if (backend.conn.in_transaction()) {
    auto built = build_lists(backend.conn, backend.media_root);
    if (!built) return fail(built.error());
    if (auto primed = prime_search_index(backend, built->rows, built->sort_keys); !primed) return fail(primed.error());
    return std::make_shared<const FinishedText>(text_of(*built, form));
  }
  auto writes = read_listing_writes(backend.conn);
  if (!writes) return fail(writes.error());
  // Read before the rows: if another connection commits during the work, the older number is the
  // one kept, and the next call sees the difference and rebuilds.
  auto data_version = read_data_version(backend.conn);
  if (!data_version) return fail(data_version.error());
  auto current = take_current_lists(backend, *writes, *data_version);
  if (!current) return fail(current.error());
  if (!*current) {
    auto built = build_lists(backend.conn, backend.media_root);
    if (!built) return fail(built.error());
    current->emplace(std::move(*built));
  }
  PropertyListCache& kept = **current;
  // Runs on warm calls as well, before any text is written, so that search and list rest on the
  // same rows.
  if (auto primed = prime_search_index(backend, kept.rows, kept.sort_keys); !primed) return fail(primed.error());
  std::shared_ptr<const FinishedText>& text = slot_of(kept, form);
  // Only the form asked for is written; the other slot stays empty until its own call.
  if (!text) text = std::make_shared<const FinishedText>(text_of(kept, form));
  // Copied now because `text` refers into the lists, which are moved into the Backend below.
  std::shared_ptr<const FinishedText> answer = text;
  // Kept under the count read after the work: a count that was unknown is known now.
  auto after = read_listing_writes(backend.conn);
  if (!after) return fail(after.error());
  // A count of 12 before and 13 after means a write came in between: the answer still goes out,
  // but the lists are not kept and the next call builds afresh. The same holds when the count is
  // unknown afterwards.
  if (*after && (!*writes || **after == **writes)) {
    kept.writes = **after;
    kept.data_version = *data_version;
    backend.caches.property_lists = std::move(*current);
  }
  return answer;
}

}  // namespace quarn
