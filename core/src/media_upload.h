// The four upload commands and the file steps under them. A page sends one file as
// media_begin, its bytes in order as base64 chunks, then media_finish; media_cancel
// drops an upload no property has taken. They are plain store commands: no
// transaction of their own, no operation id, no replay; each needs an unlocked
// session and runs under the Backend lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "media_store.h"
#include "platform/fs.h"

namespace quarn {

inline constexpr std::string_view kUnknownMediaRoleMessage = "نوع المرفق غير معروف.";
inline constexpr std::string_view kMediaTypeRefusedMessage = "صيغة الملف غير مدعومة. استخدم صورة أو فيديو بصيغة شائعة.";
inline constexpr std::string_view kMediaContentRefusedMessage = "صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.";
inline constexpr std::string_view kBadChunkDataMessage = "بيانات الملف غير صالحة.";

// The longest name kept, in code points.
inline constexpr std::size_t kMediaNameChars = 200;
// The one read buffer of the hash.
inline constexpr std::size_t kHashBufferBytes = 1048576;

// What finish_staged_file made of an upload.
struct FinishedUpload {
  std::string sha256;  // 64 lower-case hex characters
  std::uint64_t bytes = 0;
  std::string mime;  // the stored type, an accepted one
};

// The name without code points below 32 or from 127 to 159, cut after 200 kept ones;
// nothing is trimmed. Never fails.
std::string clean_media_name(std::string_view name);

// The payload's "offset": a JSON integer from 0 to 2^64-1. Anything else (absent,
// null, 0.0, "0", negative, too large) logs the payload WARN and answers
// VALIDATION_ERROR with the label of "offset".
Result<std::uint64_t> parse_chunk_offset(const nlohmann::json& payload);

// Creates root/"staging"/(id + ".part") empty (an old one is emptied). Fails with the
// id's refusal or map_io_error.
Status create_staging_file(const std::filesystem::path& root, std::string_view id);

// Appends `chunk` at `offset` of the open upload's file, which must exist (FILE_MISSING
// otherwise), and answers the file's new size. A chunk that ends exactly where the
// file ends (a resend of the last one) writes nothing and answers the size; any other
// offset than the end answers UPLOAD_OFFSET, as does an end beyond 64 bits. A failed
// append goes through cut_back_upload. The file is never read.
Result<std::uint64_t> write_upload_chunk(const std::filesystem::path& root, std::string_view id, std::uint64_t offset,
                                         std::string_view chunk);

// After a failed append: sets the file's length back to `offset` and answers
// map_io_error of the append error. When that cut fails too, logs WARN "upload chunk
// failed ({append kind}) and could not be cut back ({cut kind})" and answers UPLOAD_OFFSET.
CoreError cut_back_upload(platform::File& file, std::uint64_t offset, const FsError& append_error);

// Checks the open upload's content by its first 64 bytes, decides the stored type
// (stored_media_type), hashes the whole file through one 1 MiB buffer, flushes it to
// the disk and renames it to root/"media"/id (the folder is flushed after). Content
// that is neither recognised nor declared as an accepted type, and for a document
// content that is no image, answers FILE_UNSUPPORTED kMediaContentRefusedMessage;
// file errors answer map_io_error. Nothing is cleaned up here on failure.
Result<FinishedUpload> finish_staged_file(const std::filesystem::path& root, std::string_view id,
                                          std::string_view declared, MediaRole role = MediaRole::kPublic);

// The commands, each with the Backend lock held and after its payload keys were read.
// Each first requires an unlocked session (SESSION_LOCKED).
//
// begin: role first ("public" takes every accepted type, "document" images only; any
// other role VALIDATION_ERROR kUnknownMediaRoleMessage, a type the role refuses
// FILE_UNSUPPORTED kMediaTypeRefusedMessage), then a new id, the empty staging file and
// the "staging" row; answers {"id"}.
Result<nlohmann::json> handle_media_begin(Backend& backend, std::string_view name, std::string_view mime,
                                          std::string_view role);
// chunk: the open upload (UPLOAD_OFFSET when none), then `data`, a text or a binary
// value: a text is strict base64 (VALIDATION_ERROR kBadChunkDataMessage), a binary
// value (the bytes as the shell's request body carried them) is taken as it is; then
// write_upload_chunk; answers {"written"}.
Result<nlohmann::json> handle_media_chunk(Backend& backend, std::string_view id, std::uint64_t offset,
                                          const nlohmann::json& data);
// finish: the open upload, finish_staged_file, the row "staged" with size, digest,
// stored type and kind, a thumbnail job for a public file; answers the media item
// {"availability": "ready", "bytes", "id", "kind", "mime", "name"}. A failed finish
// removes the files and the row and answers its error (or the delete's error).
Result<nlohmann::json> handle_media_finish(Backend& backend, std::string_view id);
// cancel: a "staging" or "staged" row is deleted, then its files removed; an attached
// or unknown id changes nothing. Answers {} unless the delete fails.
Result<nlohmann::json> handle_media_cancel(Backend& backend, std::string_view id);

// The dispatcher's rows: each reads its keys in order ("name", "mime", "role"; "id",
// "offset", "data"; "id"; "id") and calls its handler.
Result<nlohmann::json> run_media_begin(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_media_chunk(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_media_finish(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_media_cancel(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
