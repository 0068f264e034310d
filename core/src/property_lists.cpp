#include "property_lists.h"

#include <fmt/format.h>

#include "backend.h"
#include "damaged_row.h"
#include "media.h"
#include "media_resolve.h"
#include "platform/fs.h"
#include "property_list_cache.h"
#include "property.h"
#include "search.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

// How many rows the list will hold, so that its records are decoded in place rather
// than moved as the list grows; only a hint (0 when it cannot be counted).
std::size_t expected_property_count(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT count(*) FROM properties");
  if (!stmt) return 0;
  auto row = (*stmt)->step();
  auto count = row && *row ? (*stmt)->column_int64(0) : SqlResult<std::int64_t>(0);
  (*stmt)->reset();
  return count && *count > 0 ? static_cast<std::size_t>(*count) : 0;
}

// Every row with its sort key (selected after the row's own columns), newest first.
Status read_all_properties(Connection& conn, PropertyListSnapshot& snapshot) {
  auto stmt = conn.prepare_cached(
      fmt::format("SELECT {}, sort_key FROM properties ORDER BY sort_key DESC", kPropertyColumns));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  const std::size_t expected = expected_property_count(conn);
  snapshot.properties.reserve(expected);
  snapshot.sort_keys.reserve(expected);
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return {};
    if (auto row = read_property_row(**stmt, snapshot.properties.emplace_back()); !row) return row;
    auto sort_key = (*stmt)->column_int64(kPropertyColumnCount);
    if (!sort_key) return fail(map_storage_error(sort_key.error()));
    snapshot.sort_keys.push_back(*sort_key);
  }
}

// Both lists: the gate, then the kept or freshly read lists as one finished text.
Result<Answer> list_answer(Backend& backend, ListForm form) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto text = property_list_text(backend, form);
  if (!text) return fail(text.error());
  return Answer(std::move(*text));
}

}  // namespace

Result<PropertyListSnapshot> list_properties_with_media(Backend& backend) {
  return list_properties_with_media(backend.conn, backend.media_root);
}

Result<PropertyListSnapshot> list_properties_with_media(Connection& conn, const std::filesystem::path& media_root) {
  PropertyListSnapshot snapshot;
  if (auto rows = read_all_properties(conn, snapshot); !rows) return fail(rows.error());

  auto stmt = conn.prepare_cached(
      "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' AND status = 'attached' "
      "ORDER BY property_id, position");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  // A property's items gather in `group` and go to the map at once, sized exactly; the
  // rows come in property id order, so each group goes at the map's end.
  std::vector<MediaItem> group;
  std::string group_id;
  auto close_group = [&] {
    if (group.empty()) return;
    snapshot.media.emplace_hint(
        snapshot.media.end(), std::move(group_id),
        std::vector<MediaItem>(std::make_move_iterator(group.begin()), std::make_move_iterator(group.end())));
    group.clear();
  };
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) break;
    // A row no property owns (its property gone) cannot be listed under one.
    auto property_id = (*stmt)->column_text_view(0);
    if (!property_id) {
      log_damaged_media_row(**stmt, 1);
      continue;
    }
    if (!group.empty() && group_id != *property_id) close_group();
    if (group.empty()) group_id = *property_id;
    // Read straight into its slot of the group: no item is built to be moved.
    if (!read_listed_media_item(**stmt, 1, group.emplace_back())) group.pop_back();
  }
  close_group();
  // The folder is listed once the items are known, so that its listing is sized by them.
  decide_availability(media_root, snapshot.media);

  for (const StoredProperty& row : snapshot.properties) {
    if (row.state.kind == ListingKind::kArchived) snapshot.archive_reasons.emplace(row.id, row.archive_reason);
  }
  return snapshot;
}

void log_damaged_media_row(const Statement& row, int id_column) {
  auto id = row.column_text_view(id_column);
  log_damaged_row("media", id ? *id : std::string_view("(unreadable)"));
}

bool read_listed_media_item(const Statement& row, int first, MediaItem& item) {
  if (read_media_item(row, first, item)) return true;
  log_damaged_media_row(row, first);
  return false;
}

bool decide_availability(const std::filesystem::path& root, std::map<std::string, std::vector<MediaItem>>& media) {
  std::size_t items = 0;
  for (const auto& [property_id, list] : media) items += list.size();
  if (items == 0) return false;
  const auto listing = list_stored_media_files(root, items);
  bool moved = false;
  for (auto& [property_id, list] : media) {
    for (MediaItem& item : list) {
      std::string availability = media_item_availability(root, listing, item.id);
      if (availability != item.availability) {
        item.availability = std::move(availability);
        moved = true;
      }
    }
  }
  return moved;
}

std::string media_item_availability(const std::filesystem::path& root,
                                    const std::optional<StoredMediaFiles>& listing,
                                    std::string_view id) {
  const bool listed = listing && is_media_id(id) && listing->contains(id);
  return media_availability(listed || media_file_exists(root, id));
}

Result<Answer> handle_properties_list(Backend& backend) { return list_answer(backend, ListForm::kFull); }

Result<Answer> handle_properties_list_compact(Backend& backend) { return list_answer(backend, ListForm::kCompact); }

}  // namespace quarn
