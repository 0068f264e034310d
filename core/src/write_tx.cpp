/*
 * Runs a write command so that its database changes and its remembered answer are committed
 * together or not at all. run_write_path first looks for the operation id in `operations`; a match
 * gives the stored answer, otherwise the command runs between BEGIN IMMEDIATE and COMMIT. Each
 * failure after BEGIN goes through reset_connection before it is answered. The request hash and
 * the stored answer both rest on canonical_json, so its output format is part of the stored data.
 */
#include "write_tx.h"

#include <array>

#include <fmt/format.h>
#include <sqlite3.h>

#include "dates.h"
#include "json.h"
#include "logging.h"
#include "media.h"
#include "media_removal.h"
#include "sha256.h"
#include "store.h"
#include "store_errors.h"
#include "text.h"
#include "write_dispatch.h"

namespace quarn {
namespace {

// find_operation reads these columns by position, 0 to 2, so the select list and those reads must
// change together.
constexpr std::string_view kLookupSql = "SELECT command, request_hash, result FROM operations WHERE id = ?1";
constexpr std::string_view kInsertSql =
    "INSERT INTO operations (id, command, request_hash, result, at) VALUES (?1, ?2, ?3, ?4, ?5)";

// What the lookup found under an operation id.
struct StoredOperation {
  std::string command;
  std::string request_hash;
  std::string result;
};

// Has three outcomes: a failure when storage fails, an empty optional when the id is unused, and
// the stored row otherwise. Callers must test the Result before the optional inside it.
Result<std::optional<StoredOperation>> find_operation(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare_cached(kLookupSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto& s = **stmt;
  if (auto st = s.expect_parameters(1); !st) return fail(map_storage_error(st.error()));
  if (auto st = s.bind_text(1, id); !st) return fail(map_storage_error(st.error()));
  auto row = s.step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return std::optional<StoredOperation>{};
  auto command = s.column_text(0);
  if (!command) return fail(map_storage_error(command.error()));
  auto hash = s.column_text(1);
  if (!hash) return fail(map_storage_error(hash.error()));
  auto result = s.column_text(2);
  if (!result) return fail(map_storage_error(result.error()));
  return std::optional<StoredOperation>{StoredOperation{*command, *hash, *result}};
}

// Must run inside the open transaction, so that the answer is committed with the changes it
// describes.
Status store_operation(Backend& backend, const std::string& id, std::string_view command,
                       const std::string& hash, const nlohmann::json& answer) {
  auto stmt = backend.conn.prepare_cached(kInsertSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto& s = **stmt;
  std::string at = rfc3339_seconds(backend.clock->now());
  std::string result = canonical_json(answer);
  // Each step runs only while `st` is still good, so the first failure skips the rest and is the
  // one mapped below.
  SqlStatus st = s.expect_parameters(5);
  if (st) st = s.bind_text(1, id);
  if (st) st = s.bind_text(2, command);
  if (st) st = s.bind_text(3, hash);
  if (st) st = s.bind_text(4, result);
  if (st) st = s.bind_text(5, at);
  if (st) st = s.run();
  if (!st) return fail(map_storage_error(st.error()));
  return {};
}

// Reads a stored answer back; it was written by canonical_json, so anything else is damage.
Result<nlohmann::json> read_stored_answer(const std::string& text) {
  auto value = read_whole_text(text, [](JsonReader& in) { return in.read_tree(); });
  if (!value) return fail(map_json_error(value.error()));
  return std::move(*value);
}

// Runs the command with every failure it throws caught (and logged as a panic), so that
// the caller can roll back and the Backend lock is released normally. `crashed` tells.
Result<nlohmann::json> run_guarded(const WriteSteps& steps, Backend& backend, std::string_view command,
                                   const nlohmann::json& payload, PostCommitRemovals& removals, bool& crashed) {
  // Result has to hold something before the lambda runs; this refusal is replaced once steps.run
  // returns.
  Result<nlohmann::json> answer = fail(code::kInternal, kInternalMessage);
  crashed = !run_catching_panic([&] { answer = steps.run(backend, command, payload, removals); });
  if (crashed) return fail(code::kInternal, kInternalMessage);
  return answer;
}

// An invalid connection counts as having no transaction, which makes reset_connection return at
// once for it.
bool in_transaction(Backend& backend) { return backend.conn.valid() && backend.conn.in_transaction(); }

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
  // nlohmann's object is a std::map, so members come out in byte order of their keys;
  // invalid UTF-8 cannot come from a parsed payload, and is replaced rather than thrown on.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> operation_id(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("operationId");
  // A numeric id such as 7 gives none, so that request is neither looked up nor stored, although
  // request_text still leaves the member out.
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For "reminder_done" with {"operationId":"x","clientId":"c1"} the text is reminder_done, a line
// feed, then {"clientId":"c1"}. Leaving the id out makes the hash describe the request alone.
std::string request_text(std::string_view command, const nlohmann::json& payload) {
  std::string text(command);
  text.push_back('\n');
  if (payload.is_object() && payload.contains("operationId")) {
    nlohmann::json rest = payload;
    rest.erase("operationId");
    text += canonical_json(rest);
  } else {
    text += canonical_json(payload);
  }
  return text;
}

std::string request_hash(std::string_view command, const nlohmann::json& payload) {
  return hex_sha256(request_text(command, payload));
}

WriteSteps default_write_steps() {
  WriteSteps steps;
  steps.run = dispatch_write_command;
  steps.remove_media = remove_stored_media;
  return steps;
}

Result<nlohmann::json> run_write_path(Backend& backend, std::string_view command, const nlohmann::json& payload,
                                      const WriteSteps& steps) {
  const std::optional<std::string> op_id = operation_id(payload);
  const std::string hash = request_hash(command, payload);

  if (op_id) {
    auto stored = find_operation(backend.conn, *op_id);
    if (!stored) return fail(stored.error());
    if (*stored) {
      const StoredOperation& row = **stored;
      // Both the command and the hash must match; the same id with one changed payload value falls
      // through to the conflict.
      if (row.command == command && row.request_hash == hash) return read_stored_answer(row.result);
      return fail(code::kIdempotencyConflict, kIdempotencyConflictMessage);
    }
  }

  // SQLite refuses BEGIN inside a transaction, so a leftover one has to be ended first.
  if (in_transaction(backend)) reset_connection(backend);

  // IMMEDIATE takes SQLite's write lock now, so the command cannot read first and then fail to
  // upgrade to a writer.
  if (auto begun = backend.conn.exec("BEGIN IMMEDIATE"); !begun) return fail(map_storage_error(begun.error()));

  PostCommitRemovals removals;
  bool crashed = false;
  Result<nlohmann::json> answer = run_guarded(steps, backend, command, payload, removals, crashed);
  if (crashed) write_log(LogLevel::kError, fmt::format("panic inside {}; rolling back", command));
  // Covers both a refusal and a caught exception. Neither is stored under the operation id, so a
  // retry with the same id runs the command again.
  if (!answer) {
    reset_connection(backend);
    return answer;
  }

  if (op_id) {
    if (auto stored = store_operation(backend, *op_id, command, hash, *answer); !stored) {
      reset_connection(backend);
      return fail(stored.error());
    }
  }

  // SQLite can leave the transaction open when COMMIT fails, for example when the database is
  // busy, so the reset is needed here too.
  if (auto committed = backend.conn.exec("COMMIT"); !committed) {
    CoreError error = map_storage_error(committed.error());
    reset_connection(backend);
    return fail(std::move(error));
  }

  // Files cannot be rolled back, so they are removed only once the commit has succeeded; every
  // earlier return drops the list and leaves them in place.
  for (const std::string& id : removals) steps.remove_media(backend.media_root, id);
  return answer;
}

void reset_connection(Backend& backend) {
  if (!in_transaction(backend)) return;
  if (auto rolled = backend.conn.exec("ROLLBACK"); !rolled) {
    write_log(LogLevel::kError, fmt::format("rollback failed: {}", rolled.error().message));
  }
  // The state is asked again instead of trusting ROLLBACK's result, since SQLite may already have
  // ended the transaction itself. Reopening is the fallback when it is still open.
  if (!in_transaction(backend)) return;

  const char* name = sqlite3_db_filename(backend.conn.handle(), "main");
  // SQLite owns the returned name, so it is copied before the connection can be replaced.
  std::string file = name ? name : "";
  if (file.empty() || !is_valid_utf8(file)) {
    write_log(LogLevel::kWarn, "in-memory database cannot be reset");
    return;
  }
  auto reopened = open_store(std::filesystem::path(file));
  if (!reopened) {
    write_log(LogLevel::kError, fmt::format("could not reset the database connection: {}", reopened.error().message));
    return;
  }
  backend.conn = std::move(*reopened);
}

}  // namespace quarn
