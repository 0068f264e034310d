/*
 * Holds the SQL of the upload commands on the table `media` and the mapping between its texts and
 * the enums. Most lookups go through step_row_of_id, which hands back a cached statement standing
 * on its row for the caller to read columns from. An upload's row is inserted as "staging" and
 * later updated to "staged"; load_staging_upload is the gate that refuses a row in any other
 * state. The update itself does not test the state, so callers must pass that gate first.
 */
#include "media_store.h"

#include <algorithm>

#include "store_errors.h"

namespace quarn {
namespace {

// The position of a text is the value of its enumerator, in both directions. These lists and the
// enums in the header must keep the same order, or stored rows change their meaning.
constexpr std::array<std::string_view, 3> kStatusTexts = {"staging", "staged", "attached"};
constexpr std::array<std::string_view, 2> kRoleTexts = {"public", "document"};

template <class Enum, std::size_t N>
std::optional<Enum> parse_enum(const std::array<std::string_view, N>& texts, std::string_view text) {
  // Compares exactly, so "Staged" or "staged " finds nothing.
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Runs `stmt` with the texts bound to ?1..?n; failures mapped.
Status run_with_texts(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> values) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  SqlStatus ran = (*stmt)->bind_texts(values);
  // Runs only when the binding worked, so the first error is the one that gets mapped.
  if (ran) ran = (*stmt)->run();
  if (!ran) return fail(map_storage_error(ran.error()));
  return {};
}

// The cached statement of `sql` with `id` bound to ?1, stepped once; `found` tells
// whether a row is ready in it.
struct RowOfId {
  // The columns are read from this statement, so the struct has to live until the last column_text
  // call.
  CachedStatement stmt;
  bool found;
};

SqlResult<RowOfId> step_row_of_id(Connection& conn, std::string_view sql, std::string_view id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  if (auto bound = (*stmt)->bind_texts({id}); !bound) return tl::unexpected(bound.error());
  auto row = (*stmt)->step();
  if (!row) return tl::unexpected(row.error());
  return RowOfId{std::move(*stmt), *row};
}

}  // namespace

std::string_view media_status_text(MediaStatus status) { return kStatusTexts[static_cast<std::size_t>(status)]; }
std::string_view media_role_text(MediaRole role) { return kRoleTexts[static_cast<std::size_t>(role)]; }
std::string_view media_kind_text(MediaKind kind) { return kind == MediaKind::kImage ? "image" : "video"; }

std::optional<MediaStatus> parse_media_status(std::string_view text) {
  return parse_enum<MediaStatus>(kStatusTexts, text);
}
std::optional<MediaRole> parse_media_role(std::string_view text) { return parse_enum<MediaRole>(kRoleTexts, text); }

std::optional<MediaKind> media_kind_for_mime(std::string_view mime) {
  for (const AcceptedMediaType& type : kAcceptedMediaTypes) {
    if (type.mime == mime) return type.kind;
  }
  return std::nullopt;
}

Result<StagingUpload> load_staging_upload(Connection& conn, std::string_view id) {
  // The role comes along so that a finish can refuse a document whose content is no image.
  auto row = step_row_of_id(conn, "SELECT status, mime, role FROM media WHERE id = ?1", id);
  if (!row) return fail(map_storage_error(row.error()));
  // A missing row and a row past "staging" get the same answer, so a finished upload takes no more
  // chunks and cannot be finished twice.
  if (!row->found) return fail(code::kUploadOffset, kUploadOffsetMessage);
  Statement& s = *row->stmt;
  auto status = s.column_text(0);
  if (!status) return fail(map_storage_error(status.error()));
  if (*status != media_status_text(MediaStatus::kStaging)) return fail(code::kUploadOffset, kUploadOffsetMessage);
  auto mime = s.column_text(1);
  if (!mime) return fail(map_storage_error(mime.error()));
  auto role_text = s.column_text(2);
  if (!role_text) return fail(map_storage_error(role_text.error()));
  // The table's CHECK allows only the two roles.
  return StagingUpload{std::move(*mime), parse_media_role(*role_text).value_or(MediaRole::kPublic)};
}

// Takes id, role, kind, name, mime and created_at from `row`. The other fields are written as
// fixed values in the SQL, so setting them in `row` has no effect.
Status insert_staging_row(Connection& conn, const MediaRow& row) {
  return run_with_texts(conn,
                        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, "
                        "created_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, 0, '', 0, 'staging', ?6)",
                        {row.id, media_role_text(row.role), media_kind_text(row.kind), row.name, row.mime,
                         row.created_at});
}

// The values are bound one by one because the byte count is an integer, which run_with_texts
// cannot bind. An id without a row changes nothing and still counts as success.
Status mark_media_staged(Connection& conn, std::string_view id, std::int64_t bytes, std::string_view sha256,
                         std::string_view mime, MediaKind kind) {
  auto stmt = conn.prepare_cached(
      "UPDATE media SET status = 'staged', bytes = ?2, sha256 = ?3, mime = ?4, kind = ?5 WHERE id = ?1");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto& s = **stmt;
  SqlStatus ran = s.expect_parameters(5);
  // Each step runs only if the one before it succeeded, so `ran` ends up holding the first
  // failure.
  if (ran) ran = s.bind_text(1, id);
  if (ran) ran = s.bind_int64(2, bytes);
  if (ran) ran = s.bind_text(3, sha256);
  if (ran) ran = s.bind_text(4, mime);
  if (ran) ran = s.bind_text(5, media_kind_text(kind));
  if (ran) ran = s.run();
  if (!ran) return fail(map_storage_error(ran.error()));
  return {};
}

Result<std::optional<MediaStatus>> media_status(Connection& conn, std::string_view id) {
  auto row = step_row_of_id(conn, "SELECT status FROM media WHERE id = ?1", id);
  if (!row) return fail(map_storage_error(row.error()));
  // No row is a success holding an empty optional, which lets a cancel tell it apart from a failed
  // query.
  if (!row->found) return std::optional<MediaStatus>{};
  auto status = row->stmt->column_text(0);
  if (!status) return fail(map_storage_error(status.error()));
  return parse_media_status(*status);
}

Result<MediaNameRole> media_name_and_role(Connection& conn, std::string_view id) {
  auto row = step_row_of_id(conn, "SELECT name, role FROM media WHERE id = ?1", id);
  if (!row) return fail(map_storage_error(row.error()));
  // SQLite reports no error for a missing row, so one is made here with code 0. The finish calls
  // this right after updating the row, where its absence is unexpected.
  if (!row->found) return fail(map_storage_error(SqlError{0, "the media row is gone"}));
  auto name = row->stmt->column_text(0);
  if (!name) return fail(map_storage_error(name.error()));
  auto role = row->stmt->column_text(1);
  if (!role) return fail(map_storage_error(role.error()));
  return MediaNameRole{std::move(*name), std::move(*role)};
}

Status delete_media_row(Connection& conn, std::string_view id) {
  return run_with_texts(conn, "DELETE FROM media WHERE id = ?1", {id});
}

SqlResult<bool> media_row_exists(Connection& conn, std::string_view id) {
  auto row = step_row_of_id(conn, "SELECT 1 FROM media WHERE id = ?1", id);
  if (!row) return tl::unexpected(row.error());
  return row->found;
}

SqlResult<std::vector<std::string>> public_media_ids(Connection& conn) {
  // No ORDER BY: the order comes from the sort at the end.
  auto stmt = conn.prepare("SELECT id FROM media WHERE role = 'public'");
  if (!stmt) return tl::unexpected(stmt.error());
  // One sort of a flat list costs a fraction of a tree built row by row.
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    // Has to be read before the next step, which moves the statement on to another row.
    auto id = stmt->column_text(0);
    if (!id) return tl::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  // std::string compares its characters as unsigned bytes, so the order does not depend on a
  // locale.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quarn
