// The write path of the 17 write commands: each runs once, inside one BEGIN IMMEDIATE
// transaction with its audit rows; its answer is kept under the page's "operationId"
// so that a repeated request gets the first answer back; media files it drops are
// removed only after the commit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

inline constexpr std::string_view kIdempotencyConflictMessage =
    "رقم العملية مستخدم لطلب مختلف. أعد فتح النافذة ثم أعد المحاولة.";

// The media ids whose stored files a write command drops; read only after its commit.
using PostCommitRemovals = std::vector<std::string>;

// Compact JSON with the members of every object in ascending byte order of their keys,
// integers in plain decimal, other numbers in their shortest round-trip form and strings
// escaped only where JSON requires it. Equal values always give equal texts.
std::string canonical_json(const nlohmann::json& value);

// The payload's top-level "operationId" when the payload is an object and the member
// is a JSON string (the empty string included); none otherwise.
std::optional<std::string> operation_id(const nlohmann::json& payload);

// The command name, a line feed and the canonical JSON of the payload; an object
// payload loses its top-level "operationId" whatever that member holds.
std::string request_text(std::string_view command, const nlohmann::json& payload);

// The lower-case hexadecimal SHA-256 of request_text.
std::string request_hash(std::string_view command, const nlohmann::json& payload);

// Runs one write command inside the open transaction; the answer or its refusal.
using WriteCommand = std::function<Result<nlohmann::json>(Backend&, std::string_view command,
                                                          const nlohmann::json& payload,
                                                          PostCommitRemovals& removals)>;

// Removes the stored file of one media id under the media store root; never fails
// towards its caller.
using MediaRemover = std::function<void(const std::filesystem::path& media_root, std::string_view media_id)>;

struct WriteSteps {
  WriteCommand run;
  MediaRemover remove_media;
};

// The steps of the delivered program: the write dispatcher and the stored-media removal.
WriteSteps default_write_steps();

// The write path, entered with the Backend lock held and a name of the write table:
// answers a replay from `operations` without running anything (IDEMPOTENCY_CONFLICT
// when the id was used by another command or request); otherwise rolls back any
// transaction left open, runs BEGIN IMMEDIATE, runs the command (an exception inside
// it is caught: ERROR "panic inside {}; rolling back" and INTERNAL), stores the answer
// under the operation id, commits and then removes the queued media in order. Every
// failure leaves the database as it was and answers its refusal: storage errors through
// map_storage_error, an unreadable stored answer through map_json_error.
Result<nlohmann::json> run_write_path(Backend& backend, std::string_view command, const nlohmann::json& payload,
                                      const WriteSteps& steps = default_write_steps());

// Brings the connection back to autocommit mode: ROLLBACK (ERROR "rollback failed: {}"
// when it fails); when a transaction is still open, reopens the database file with
// open_store in place of the connection (ERROR "could not reset the database connection:
// {}" and the old one kept when that fails; WARN "in-memory database cannot be reset"
// for a connection without a file). Never fails towards its caller.
void reset_connection(Backend& backend);

}  // namespace quarn
