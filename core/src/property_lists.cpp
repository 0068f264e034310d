#include "property_lists.h"

#include <fmt/format.h>

#include "backend.h"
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

// Both lists: the gate, then the kept or freshly read lists as one finished text.
Result<Answer> list_answer(Backend& backend, ListForm form) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto text = property_list_text(backend, form);
  if (!text) return fail(text.error());
  return Answer(std::move(*text));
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
    auto property_id = (*stmt)->column_text_view(0);
    if (!property_id) return fail(map_storage_error(property_id.error()));
    auto item = read_media_item(**stmt, 1);
    if (!item) return fail(item.error());
    item->availability = media_item_availability(backend.media_root, listing, item->id);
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

std::string media_item_availability(const std::filesystem::path& root,
                                    const std::optional<StoredMediaFiles>& listing,
                                    std::string_view id) {
  const bool listed = listing && is_media_id(id) && listing->contains(id);
  return media_availability(listed || media_file_exists(root, id));
}

Result<Answer> handle_properties_list(Backend& backend) { return list_answer(backend, ListForm::kFull); }

Result<Answer> handle_properties_list_compact(Backend& backend) { return list_answer(backend, ListForm::kCompact); }

}  // namespace quarn
