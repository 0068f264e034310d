/*
 * Decides whether the session may read a stored media item, and reports which stored files are
 * present. resolve_media_file checks the session, reads the row, asks for a grant when the item is
 * a document, and only then builds the path. Presence is found in two ways: media_file_exists
 * looks at one id on the disk, while list_stored_media_files reads the folder once and answers
 * later lookups from memory. list_property_media joins the database rows with the first way.
 * Functions that take a Backend use its shared connection, so the caller's lock must cover the
 * whole call.
 */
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
  // Only the success of the size query counts, not the size, so a link to an empty file is
  // accepted.
  return static_cast<bool>(platform::file_size(path));
}

// The columns the access decision needs; property_id is optional because the column may be NULL,
// which refuses a document.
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
  // The order must follow the SELECT list after property_id: i = 2 reads column 3, which is mime.
  // Reordering one without the other would mix up role and status without any error.
  std::string* texts[] = {&row.role, &row.status, &row.mime, &row.sha256};
  for (int i = 0; i < 4; ++i) {
    auto text = (*stmt)->column_text(i + 1);
    if (!text) return fail(map_storage_error(text.error()));
    *texts[i] = std::move(*text);
  }
  return row;
}

}  // namespace

// The session is checked before the database is touched, so a locked session gets the same answer
// whether or not the id exists.
Result<ResolvedMedia> resolve_media_file(Backend& backend, std::string_view id) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto row = read_access_row(backend.conn, id);
  if (!row) return fail(row.error());
  if (row->role == kMediaRoleDocument) {
    // This also guards the dereference of property_id in the grant lookup below.
    if (row->status != "attached" || !row->property_id) return fail(code::kForbidden, kDocumentNeedsGrantMessage);
    if (auto grant = require_property_access(backend.session, "owner:", *row->property_id, false); !grant)
      return fail(grant.error());
  }
  auto path = media_file_path(backend.media_root, id);
  if (!path) return fail(path.error());
  ResolvedMedia resolved;
  resolved.path = std::move(*path);
  // Copied rather than moved, because the thumbnail job below still takes the row's mime; the
  // job's moves must stay the last use of those fields.
  resolved.mime = row->mime;
  resolved.is_public = row->role != kMediaRoleDocument;
  // Tested apart from is_public: a role that is neither public nor document counts as public here
  // but gets no thumbnail job.
  if (row->role == kMediaRolePublic) {
    resolved.thumbnail_job = ThumbnailJob{thumbs_dir(backend.media_root), std::string(id), std::move(row->sha256),
                                          std::move(row->mime), resolved.path};
  }
  return resolved;
}

bool media_file_exists(const std::filesystem::path& root, std::string_view id) {
  // Checked before the id becomes part of a path, so a malformed id never reaches the file system.
  if (!is_media_id(id)) return false;
  const std::filesystem::path path = root / kMediaFolderName / std::string(id);
  auto info = platform::path_info(path);
  return info && leads_to_file(path, info->kind);
}

// Columns are taken relative to first, so a query may put others in front: with first = 2, id is
// column 2 and bytes is column 6. Each text is assigned into the existing string, which lets a
// reused item keep its storage.
Status read_media_item(const Statement& row, int first, MediaItem& item) {
  for (auto [column, slot] : {std::pair{first, &item.id}, std::pair{first + 1, &item.name},
                              std::pair{first + 2, &item.kind}, std::pair{first + 3, &item.mime}}) {
    auto text = row.column_text_view(column);
    if (!text) return fail(map_storage_error(text.error()));
    slot->assign(*text);
  }
  auto bytes = row.column_int64(first + 4);
  if (!bytes) return fail(map_storage_error(bytes.error()));
  item.bytes = *bytes;
  return {};
}

Result<MediaItem> read_media_item(const Statement& row, int first) {
  MediaItem item;
  if (auto read = read_media_item(row, first, item); !read) return fail(read.error());
  return item;
}

// Gives none instead of a partial list when the folder cannot be read, so the caller can tell a
// failed listing from an empty folder.
std::optional<StoredMediaFiles> list_stored_media_files(const std::filesystem::path& root, std::size_t expected) {
  const std::filesystem::path folder = root / kMediaFolderName;
  // Only a name of a media id's length can be asked for, so only those are copied, each
  // straight into its slot, and indexed once at the end.
  StoredMediaFiles files;
  files.ids.reserve(expected);
  auto listed = platform::visit_folder(folder, [&](std::string_view name, platform::PathKind kind) {
    if (name.size() != std::tuple_size_v<StoredMediaFiles::Id>) return;
    // The folder listing already tells the kind, so only links cost a further look at the disk.
    const bool file = kind == platform::PathKind::kFile ||
                      (kind == platform::PathKind::kLink && leads_to_file(folder / name, kind));
    if (!file) return;
    // The length test above makes the name fill the 36 characters exactly; without it the copy
    // could run past the array.
    StoredMediaFiles::Id& id = files.ids.emplace_back();
    std::copy(name.begin(), name.end(), id.begin());
  });
  if (!listed) return std::nullopt;
  files.index();
  return files;
}

// The table works with positions in ids and reads the names back through name_of, so this must run
// again after ids changes and before contains is asked.
void StoredMediaFiles::index() {
  table.build(ids.size(), [&](std::size_t i) { return name_of(i); });
}

bool StoredMediaFiles::contains(std::string_view name) const {
  return name.size() == std::tuple_size_v<Id> && table.find(name, [&](std::size_t i) { return name_of(i); });
}

std::string media_availability(bool ready) { return ready ? "ready" : "missing"; }

// Steps through the rows and looks at the disk once for each, so the cost grows with the
// property's media. The end of the rows is the only way out with a list; a failure on the third
// row drops the two items already read.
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
    // Must come before the push_back, which moves the item and its id away.
    item->availability = media_availability(media_file_exists(backend.media_root, item->id));
    items.push_back(std::move(*item));
  }
}

}  // namespace quarn
