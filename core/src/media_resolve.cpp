#include "media_resolve.h"

#include "backend.h"
#include "media.h"
#include "platform/fs.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

// A link counts when it leads to a file.
bool leads_to_file(const std::filesystem::path& path, platform::PathKind kind) {
  if (kind == platform::PathKind::kFile) return true;
  if (kind != platform::PathKind::kLink) return false;
  return static_cast<bool>(platform::file_size(path));
}

struct MediaAccessRow {
  std::optional<std::string> property_id;
  std::string role;
  std::string status;
  std::string mime;
  std::string sha256;
};

Result<MediaAccessRow> read_access_row(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT property_id, role, status, mime, sha256 FROM media WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
  auto more = (*stmt)->step();
  if (!more) return fail(map_storage_error(more.error()));
  if (!*more) return fail(code::kFileMissing, kMediaNotFoundMessage);
  MediaAccessRow row;
  auto property_id = (*stmt)->column_optional_text(0);
  if (!property_id) return fail(map_storage_error(property_id.error()));
  row.property_id = std::move(*property_id);
  std::string* texts[] = {&row.role, &row.status, &row.mime, &row.sha256};
  for (int i = 0; i < 4; ++i) {
    auto text = (*stmt)->column_text(i + 1);
    if (!text) return fail(map_storage_error(text.error()));
    *texts[i] = std::move(*text);
  }
  return row;
}

}  // namespace

Result<ResolvedMedia> resolve_media_file(Backend& backend, std::string_view id) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto row = read_access_row(backend.conn, id);
  if (!row) return fail(row.error());
  if (row->role == kMediaRoleDocument) {
    if (row->status != "attached" || !row->property_id) return fail(code::kForbidden, kDocumentNeedsGrantMessage);
    if (auto grant = require_property_access(backend.session, "owner:", *row->property_id, false); !grant)
      return fail(grant.error());
  }
  auto path = media_file_path(backend.media_root, id);
  if (!path) return fail(path.error());
  ResolvedMedia resolved;
  resolved.path = std::move(*path);
  resolved.mime = row->mime;
  resolved.is_public = row->role != kMediaRoleDocument;
  if (row->role == kMediaRolePublic) {
    resolved.thumbnail_job = ThumbnailJob{thumbs_dir(backend.media_root), std::string(id), std::move(row->sha256),
                                          std::move(row->mime), resolved.path};
  }
  return resolved;
}

bool media_file_exists(const std::filesystem::path& root, std::string_view id) {
  if (!is_media_id(id)) return false;
  const std::filesystem::path path = root / kMediaFolderName / std::string(id);
  auto info = platform::path_info(path);
  return info && leads_to_file(path, info->kind);
}

Result<MediaItem> read_media_item(const Statement& row, int first) {
  auto id = row.column_text(first);
  auto name = row.column_text(first + 1);
  auto kind = row.column_text(first + 2);
  auto mime = row.column_text(first + 3);
  auto bytes = row.column_int64(first + 4);
  for (const auto* column : {&id, &name, &kind, &mime}) {
    if (!*column) return fail(map_storage_error(column->error()));
  }
  if (!bytes) return fail(map_storage_error(bytes.error()));
  return MediaItem{std::move(*id), std::move(*name), std::move(*kind), std::move(*mime), *bytes, {}};
}

std::optional<StoredMediaFiles> list_stored_media_files(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / kMediaFolderName;
  auto entries = platform::list_folder(folder);
  if (!entries) return std::nullopt;
  // list_folder answers the names sorted, so the kept ones stay sorted; only a name of a
  // media id's length can be asked for.
  StoredMediaFiles files;
  files.ids.reserve(entries->size());
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.name.size() != std::tuple_size_v<StoredMediaFiles::Id>) continue;
    const bool file = entry.kind == platform::PathKind::kFile ||
                      (entry.kind == platform::PathKind::kLink && leads_to_file(folder / entry.name, entry.kind));
    if (!file) continue;
    StoredMediaFiles::Id& id = files.ids.emplace_back();
    std::copy(entry.name.begin(), entry.name.end(), id.begin());
  }
  return files;
}

std::string media_availability(bool ready) { return ready ? "ready" : "missing"; }

Result<std::vector<MediaItem>> list_property_media(Backend& backend, std::string_view property_id,
                                                   std::string_view role) {
  auto stmt = backend.conn.prepare_cached(
      "SELECT id, name, kind, mime, bytes FROM media WHERE property_id = ?1 AND role = ?2 AND status = 'attached' "
      "ORDER BY position");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  if (auto bound = (*stmt)->bind_texts({property_id, role}); !bound) return fail(map_storage_error(bound.error()));
  std::vector<MediaItem> items;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return items;
    auto item = read_media_item(**stmt, 0);
    if (!item) return fail(item.error());
    item->availability = media_availability(media_file_exists(backend.media_root, item->id));
    items.push_back(std::move(*item));
  }
}

}  // namespace quarn
