#include "property_lists.h"

#include <fmt/format.h>

#include "backend.h"
#include "media.h"
#include "media_resolve.h"
#include "platform/fs.h"
#include "property.h"
#include "search.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

// Every row with its sort key (selected after the row's own columns), newest first.
Status read_all_properties(Connection& conn, PropertyListSnapshot& snapshot) {
  auto stmt = conn.prepare_cached(
      fmt::format("SELECT {}, sort_key FROM properties ORDER BY sort_key DESC", kPropertyColumns));
  if (!stmt) return fail(map_storage_error(stmt.error()));
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return {};
    auto row = map_property_row(**stmt);
    if (!row) return fail(row.error());
    auto sort_key = (*stmt)->column_int64(kPropertyColumnCount);
    if (!sort_key) return fail(map_storage_error(sort_key.error()));
    snapshot.properties.push_back(std::move(*row));
    snapshot.sort_keys.push_back(*sort_key);
  }
}

nlohmann::json reasons_to_value(const std::map<std::string, std::string>& reasons) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [id, reason] : reasons) object[id] = reason;
  return object;
}

// Both lists: the gate, the snapshot, then the index primed from its rows.
Result<PropertyListSnapshot> read_and_prime(Backend& backend) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto snapshot = list_properties_with_media(backend);
  if (!snapshot) return fail(snapshot.error());
  if (auto primed = prime_search_index(backend, snapshot->properties, snapshot->sort_keys); !primed) return fail(primed.error());
  return snapshot;
}

}  // namespace

Result<PropertyListSnapshot> list_properties_with_media(Backend& backend) {
  PropertyListSnapshot snapshot;
  if (auto rows = read_all_properties(backend.conn, snapshot); !rows) return fail(rows.error());

  auto stmt = backend.conn.prepare_cached(
      "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' AND status = 'attached' "
      "ORDER BY property_id, position");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  const auto listing = list_stored_media_files(backend.media_root);
  std::vector<MediaItem>* group = nullptr;
  std::string group_id;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) break;
    auto property_id = (*stmt)->column_text(0);
    if (!property_id) return fail(map_storage_error(property_id.error()));
    auto item = read_media_item(**stmt, 1);
    if (!item) return fail(item.error());
    const bool listed = listing && is_media_id(item->id) && listing->contains(item->id);
    item->availability = media_availability(listed || media_file_exists(backend.media_root, item->id));
    if (group == nullptr || group_id != *property_id) {
      group_id = *property_id;
      group = &snapshot.media[group_id];
    }
    group->push_back(std::move(*item));
  }

  for (const StoredProperty& row : snapshot.properties) {
    if (row.state.kind == ListingKind::kArchived) snapshot.archive_reasons.emplace(row.id, row.archive_reason);
  }
  return snapshot;
}

Result<nlohmann::json> handle_properties_list(Backend& backend) {
  auto snapshot = read_and_prime(backend);
  if (!snapshot) return fail(snapshot.error());
  nlohmann::json media = nlohmann::json::object();
  for (const auto& [id, items] : snapshot->media) media[id] = media_items_to_value(items);
  nlohmann::json properties = nlohmann::json::array();
  for (const StoredProperty& row : snapshot->properties) properties.push_back(property_to_value(row));
  nlohmann::json answer = nlohmann::json::object();
  answer["archiveReasons"] = reasons_to_value(snapshot->archive_reasons);
  answer["media"] = std::move(media);
  answer["properties"] = std::move(properties);
  return answer;
}

Result<nlohmann::json> handle_properties_list_compact(Backend& backend) {
  auto snapshot = read_and_prime(backend);
  if (!snapshot) return fail(snapshot.error());
  return compact_property_list_to_value(snapshot->properties, snapshot->media, snapshot->archive_reasons);
}

}  // namespace quarn
