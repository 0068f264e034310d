/*
 * Carries an upload from an empty staging file to a stored media file. The run_ functions read the
 * JSON payload, the handle_ functions check the session and keep the table row and the file in
 * step, and the functions between them touch the disk alone. Begin creates file and row, chunks
 * append, and finish checks the content, hashes it, flushes it, renames it and marks the row.
 * Until then the size of the staging file is the record of progress, since the row keeps 0 bytes.
 * A file that cannot be finished loses its row too, so the page has to begin again.
 */
#include "media_upload.h"

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "answers.h"
#include "base64.h"
#include "dates.h"
#include "files.h"
#include "logging.h"
#include "media.h"
#include "media_removal.h"
#include "media_sniff.h"
#include "payload.h"
#include "session.h"
#include "sha256.h"
#include "store_errors.h"
#include "text.h"
#include "thumbnail_worker.h"
#include "uuid.h"

namespace quarn {
namespace {

Status require_session(Backend& backend) { return require_access(backend.session, std::nullopt, false); }

CoreError upload_offset_error() { return core_error(code::kUploadOffset, kUploadOffsetMessage); }

// Reads the whole file from its start through one buffer into the digest; answers the count.
FsResult<std::uint64_t> hash_file(platform::File& file, Sha256& hash) {
  // The finish has already read the head through this same handle. Without going back, the digest
  // and the count would miss those bytes.
  if (auto sought = file.seek(0); !sought) return platform::fs_fail(sought.error());
  std::unique_ptr<char[]> buffer(new char[kHashBufferBytes]);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file.read(buffer.get(), kHashBufferBytes);
    if (!n) return platform::fs_fail(n.error());
    // A read of 0 bytes is the end of the file, so an empty file gives a total of 0 and the digest
    // of no data.
    if (*n == 0) return total;
    hash.update(std::string_view(buffer.get(), *n));
    total += *n;
  }
}

// Reopens the file for writing and forces it to the disk.
FsStatus flush_to_disk(const std::filesystem::path& path) {
  // Opened for writing although nothing is written, because Windows refuses to flush a handle that
  // can only read.
  auto file = platform::open_file(path, platform::OpenMode::kReadWrite);
  if (!file) return platform::fs_fail(file.error());
  if (auto flushed = file->flush(); !flushed) return flushed;
  return file->close();
}

}  // namespace

std::string clean_media_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  // The limit counts kept characters, not bytes, and dropped control characters do not use it up:
  // "a", a line break and "b" give "ab" with two counted.
  while (!name.empty() && kept < kMediaNameChars) {
    const Utf8Char c = next_utf8_char(name);
    // Covers the control characters 0 to 31, then 127, then 128 to 159.
    const bool control = c.cp < 32 || (c.cp >= 127 && c.cp <= 159);
    if (!control) {
      out.append(name.substr(0, c.len));
      ++kept;
    }
    name.remove_prefix(c.len);
  }
  return out;
}

Result<std::uint64_t> parse_chunk_offset(const nlohmann::json& payload) {
  return decode_payload_field(payload, "offset", value_to_u64);
}

Status create_staging_file(const std::filesystem::path& root, std::string_view id) {
  auto path = staging_file_path(root, id);
  if (!path) return fail(path.error());
  // The empty file has to exist before the first chunk, which opens it in a mode meant for an
  // existing file.
  auto file = platform::open_file(*path, platform::OpenMode::kCreateTruncate);
  if (!file) return fail(map_io_error(file.error()));
  if (auto closed = file->close(); !closed) return fail(map_io_error(closed.error()));
  return {};
}

Result<std::uint64_t> write_upload_chunk(const std::filesystem::path& root, std::string_view id, std::uint64_t offset,
                                         std::string_view chunk) {
  auto path = staging_file_path(root, id);
  if (!path) return fail(path.error());
  auto file = platform::open_file(*path, platform::OpenMode::kAppendExisting);
  if (!file) return fail(map_io_error(file.error()));
  auto size = file->size();
  if (!size) return fail(map_io_error(size.error()));
  const std::uint64_t n = chunk.size();
  // Tested before the addition, which could otherwise wrap to a small end and pass for a chunk
  // sent twice.
  if (offset > std::numeric_limits<std::uint64_t>::max() - n) return fail(upload_offset_error());
  const std::uint64_t end = offset + n;
  // A page that lost the answer to its last chunk sends it again; the bytes are not compared.
  if (offset < *size && end == *size) return *size;
  // A new chunk must start exactly at the end of the file. With 300 bytes there, offset 400 would
  // leave a gap and offset 250 with 100 bytes would overlap; both are refused. Offset 200 with 100
  // bytes ends at 300 and was answered above without a write.
  if (offset != *size) return fail(upload_offset_error());
  // A failed write may have left part of the chunk behind, so the file is cut back to `offset`
  // before the error goes out.
  if (auto written = file->write_all(chunk); !written) return fail(cut_back_upload(*file, offset, written.error()));
  if (auto closed = file->close(); !closed) return fail(map_io_error(closed.error()));
  return end;
}

// Restores the length the file had before the failed append, so that the same chunk can be sent
// again at the same offset. The I/O error is passed on only when that worked; otherwise the length
// no longer matches what the page expects, and the answer is UPLOAD_OFFSET, which asks for the
// file to be added again.
CoreError cut_back_upload(platform::File& file, std::uint64_t offset, const FsError& append_error) {
  if (auto cut = file.set_length(offset); !cut) {
    write_log(LogLevel::kWarn,
              fmt::format("upload chunk failed ({}) and could not be cut back ({})", append_error.kind, cut.error().kind));
    return upload_offset_error();
  }
  return map_io_error(append_error);
}

Result<FinishedUpload> finish_staged_file(const std::filesystem::path& root, std::string_view id,
                                          std::string_view declared, MediaRole role) {
  // Both paths are worked out before anything is opened, so an id that gives no path fails with
  // nothing touched.
  auto staging = staging_file_path(root, id);
  if (!staging) return fail(staging.error());
  auto stored = media_file_path(root, id);
  if (!stored) return fail(stored.error());

  auto file = platform::open_file(*staging, platform::OpenMode::kRead);
  if (!file) return fail(map_io_error(file.error()));
  char head[kSniffHeadBytes];
  // May read fewer than kSniffHeadBytes, so the check below sees only the bytes that arrived. An
  // empty file matches no signature and is judged by its declared type alone.
  auto head_size = file->read(head, sizeof head);
  if (!head_size) return fail(map_io_error(head_size.error()));

  const std::optional<std::string_view> type =
      stored_media_type(declared, sniff_media_type(std::string_view(head, *head_size)));
  if (!type) return fail(code::kFileUnsupported, kMediaContentRefusedMessage);
  // A document is a paper: content that turns out to be a video has no place among them.
  if (role == MediaRole::kDocument && media_kind_for_mime(*type) != MediaKind::kImage) {
    return fail(code::kFileUnsupported, kMediaContentRefusedMessage);
  }
  // Copies the type, because `type` may be a view of the caller's `declared` text.
  FinishedUpload finished{.sha256 = {}, .bytes = 0, .mime = std::string(*type)};

  Sha256 hash;
  auto bytes = hash_file(*file, hash);
  if (!bytes) return fail(map_io_error(bytes.error()));
  finished.bytes = *bytes;
  finished.sha256 = hash.hex_digest();
  // Closed before the rename, since Windows can refuse to rename a file that is still open.
  if (auto closed = file->close(); !closed) return fail(map_io_error(closed.error()));

  // The bytes are forced to the disk before the rename; in the other order a power cut could leave
  // the final name on incomplete content.
  if (auto flushed = flush_to_disk(*staging); !flushed) return fail(map_io_error(flushed.error()));
  if (auto moved = rename_retrying(*staging, *stored); !moved) return fail(map_io_error(moved.error()));
  // Makes the new name durable; the bytes are on the disk already, so a folder that
  // cannot be flushed does not undo the finish.
  (void)platform::flush_folder(stored->parent_path());
  return finished;
}

Result<nlohmann::json> handle_media_begin(Backend& backend, std::string_view name, std::string_view mime,
                                          std::string_view role) {
  if (auto access = require_session(backend); !access) return fail(access.error());
  const std::optional<MediaRole> role_value = parse_media_role(role);
  if (!role_value) return fail(code::kValidationError, kUnknownMediaRoleMessage);
  const std::optional<MediaKind> kind = media_kind_for_mime(mime);
  // This judges the declared type alone. The finish repeats the test for documents on the type
  // found in the content.
  if (!kind || (*role_value == MediaRole::kDocument && *kind != MediaKind::kImage)) {
    return fail(code::kFileUnsupported, kMediaTypeRefusedMessage);
  }
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());

  MediaRow row;
  row.id = std::move(*id);
  row.role = *role_value;
  row.kind = *kind;
  row.name = clean_media_name(name);
  row.mime = std::string(mime);
  // The file comes before the row, so that a row in the table has a file for its chunks to go
  // into.
  if (auto created = create_staging_file(backend.media_root, row.id); !created) return fail(created.error());
  row.created_at = rfc3339_seconds(backend.clock->now());
  if (auto inserted = insert_staging_row(backend.conn, row); !inserted) return fail(inserted.error());
  return nlohmann::json{{"id", row.id}};
}

Result<nlohmann::json> handle_media_chunk(Backend& backend, std::string_view id, std::uint64_t offset,
                                          const nlohmann::json& data) {
  if (auto access = require_session(backend); !access) return fail(access.error());
  // Just the check matters here; the loaded type and role are not used. It comes before the
  // decoding, so an unknown or finished upload costs no work on the data.
  if (auto upload = load_staging_upload(backend.conn, id); !upload) return fail(upload.error());
  // Owns the decoded bytes that `chunk` points into, so it is declared outside the branch and
  // lives until the write is done. Binary data needs no copy: `chunk` then views the payload
  // itself.
  std::optional<std::string> decoded;
  std::string_view chunk;
  if (data.is_binary()) {
    const auto& bytes = data.get_binary();
    chunk = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    // get_ref throws when the value is not a string; run_media_chunk lets only strings and binary
    // values through to here.
    decoded = decode_base64(data.get_ref<const std::string&>());
    if (!decoded) return fail(code::kValidationError, kBadChunkDataMessage);
    chunk = *decoded;
  }
  auto written = write_upload_chunk(backend.media_root, id, offset, chunk);
  if (!written) return fail(written.error());
  // The size of the whole staging file, not of this chunk, and so the offset of the next one: 100
  // bytes at offset 200 answer 300.
  return nlohmann::json{{"written", *written}};
}

Result<nlohmann::json> handle_media_finish(Backend& backend, std::string_view id) {
  if (auto access = require_session(backend); !access) return fail(access.error());
  auto upload = load_staging_upload(backend.conn, id);
  if (!upload) return fail(upload.error());

  auto finished = finish_staged_file(backend.media_root, id, upload->mime, upload->role);
  // Any failure ends the upload: files and row both go, and a repeated finish then finds no open
  // upload. If the row cannot be deleted, that error is answered in place of the first one.
  if (!finished) {
    remove_upload_files(backend.media_root, id);
    if (auto deleted = delete_media_row(backend.conn, id); !deleted) return fail(deleted.error());
    return fail(finished.error());
  }
  // Every stored type is an accepted one.
  const MediaKind kind = media_kind_for_mime(finished->mime).value_or(MediaKind::kImage);
  const auto bytes = static_cast<std::int64_t>(finished->bytes);
  if (auto staged = mark_media_staged(backend.conn, id, bytes, finished->sha256, finished->mime, kind); !staged) {
    return fail(staged.error());
  }
  // StagingUpload carries no name, so it is read back for the answer.
  auto row = media_name_and_role(backend.conn, id);
  if (!row) return fail(row.error());

  // Documents get no thumbnail. The job owns copies of its texts, because `id` is a view and
  // `finished` is moved from below.
  if (row->role == media_role_text(MediaRole::kPublic)) {
    ThumbnailJob job;
    job.thumbnail_root = thumbs_dir(backend.data_dir);
    job.id = std::string(id);
    job.sha256 = finished->sha256;
    job.mime = finished->mime;
    job.source = *media_file_path(backend.data_dir, id);
    queue_thumbnail_job(std::move(job));
  }

  MediaItem item;
  item.id = std::string(id);
  item.name = std::move(row->name);
  item.kind = std::string(media_kind_text(kind));
  item.mime = std::move(finished->mime);
  item.bytes = bytes;
  item.availability = "ready";
  return media_item_to_value(item);
}

Result<nlohmann::json> handle_media_cancel(Backend& backend, std::string_view id) {
  if (auto access = require_session(backend); !access) return fail(access.error());
  auto status = media_status(backend.conn, id);
  if (!status) return fail(status.error());
  // An attached file or an unknown id falls through to the same empty answer, so a repeated cancel
  // succeeds and a file that belongs to a property is left alone.
  if (*status == MediaStatus::kStaging || *status == MediaStatus::kStaged) {
    // The row goes first: if that fails, the files are still there and the row stays usable.
    if (auto deleted = delete_media_row(backend.conn, id); !deleted) return fail(deleted.error());
    remove_upload_files(backend.media_root, id);
  }
  return nlohmann::json::object();
}

// The fields are read in order and the first bad one is reported, before the handler checks the
// session.
Result<nlohmann::json> run_media_begin(Backend& backend, const nlohmann::json& payload) {
  auto name = read_payload_string(payload, "name");
  if (!name) return fail(name.error());
  auto mime = read_payload_string(payload, "mime");
  if (!mime) return fail(mime.error());
  auto role = read_payload_string(payload, "role");
  if (!role) return fail(role.error());
  return handle_media_begin(backend, *name, *mime, *role);
}

Result<nlohmann::json> run_media_chunk(Backend& backend, const nlohmann::json& payload) {
  auto id = read_payload_string(payload, "id");
  if (!id) return fail(id.error());
  auto offset = parse_chunk_offset(payload);
  if (!offset) return fail(offset.error());
  // The chunk's text (or its bytes, from the shell's request body) is the one large
  // value of any payload: it is read in place, and only a missing or mistyped one goes
  // through the standard reader for its refusal.
  const nlohmann::json* data = payload_member(payload, "data");
  if (data == nullptr || !(data->is_string() || data->is_binary()))
    return fail(read_payload_string(payload, "data").error());
  // `data` points into the payload, which outlives this call.
  return handle_media_chunk(backend, *id, *offset, *data);
}

// The finish and the cancel read only "id".
template <Result<nlohmann::json> (*handler)(Backend&, std::string_view)>
Result<nlohmann::json> run_with_media_id(Backend& backend, const nlohmann::json& payload) {
  // The form of the id is not checked here. One that matches no row makes the finish answer
  // UPLOAD_OFFSET, while the cancel succeeds with an empty object.
  auto id = read_payload_string(payload, "id");
  if (!id) return fail(id.error());
  return handler(backend, *id);
}

Result<nlohmann::json> run_media_finish(Backend& backend, const nlohmann::json& payload) {
  return run_with_media_id<handle_media_finish>(backend, payload);
}

Result<nlohmann::json> run_media_cancel(Backend& backend, const nlohmann::json& payload) {
  return run_with_media_id<handle_media_cancel>(backend, payload);
}

}  // namespace quarn
