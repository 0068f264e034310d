/*
 * Reads, checks and records which version of the usage rules an office has accepted. Both run
 * functions parse the asked version first, so a bad payload fails before the session gate or any
 * store read. The handlers then pass the gate and work from two meta keys, falling back to a look
 * at the office's tables when no version can be read. Accepting ends by calling the status
 * handler, so both commands answer in the same shape.
 */
#include "rules.h"

#include <algorithm>

#include "backend.h"
#include "dates.h"
#include "meta.h"
#include "session.h"
#include "store_errors.h"

namespace quarn {
namespace {

constexpr std::string_view kVersionKey = "rules.version";
constexpr std::string_view kAcceptedAtKey = "rules.accepted_at";
constexpr std::string_view kBadVersionMessage = "رقم نسخة القواعد غير صالح.";
constexpr std::string_view kHasDataSql =
    "SELECT EXISTS (SELECT 1 FROM properties) OR EXISTS (SELECT 1 FROM clients) OR EXISTS (SELECT 1 FROM deals)";

// The EXISTS query yields a single 0 or 1, so no table is counted through.
Result<bool> office_has_data(Connection& conn) {
  auto stmt = conn.prepare_cached(kHasDataSql);
  if (!stmt) return fail(map_storage_error(stmt.error()));
  auto row = (*stmt)->step();
  if (!row) return fail(map_storage_error(row.error()));
  if (!*row) return false;
  auto value = (*stmt)->column_int64(0);
  if (!value) return fail(map_storage_error(value.error()));
  return *value != 0;
}

// The caller passes in the moment it has already read. The tables are queried only when neither
// key settles the version.
Result<std::uint64_t> accepted_version_with(Connection& conn, const std::optional<std::string>& accepted_at) {
  auto stored = meta_get(conn, kVersionKey);
  if (!stored) return fail(stored.error());
  if (auto version = parse_stored_count(*stored)) return *version;
  if (accepted_at) return 1;
  auto has_data = office_has_data(conn);
  if (!has_data) return fail(has_data.error());
  return *has_data ? 1 : 0;
}

}  // namespace

Result<std::uint64_t> accepted_rules_version(Connection& conn) {
  auto accepted_at = meta_get(conn, kAcceptedAtKey);
  if (!accepted_at) return fail(accepted_at.error());
  return accepted_version_with(conn, *accepted_at);
}

Result<std::uint64_t> parse_rules_version(const nlohmann::json& payload) {
  // The contains check must come first, since operator[] on a const object needs the key to exist.
  // A payload that is no object counts as lacking the key.
  const nlohmann::json* member = payload.is_object() && payload.contains("version") ? &payload["version"] : nullptr;
  if (!member || member->is_null()) return 1;
  // Zero marks a value of the wrong kind: a string, a negative number or a float such as 2.0
  // leaves it unchanged and fails the range check below.
  std::uint64_t version = 0;
  if (member->is_number_unsigned()) {
    version = member->get<std::uint64_t>();
  } else if (member->is_number_integer() && member->get<std::int64_t>() > 0) {
    version = static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  if (version < 1 || version > kMaxRulesVersion) return fail(code::kValidationError, kBadVersionMessage);
  return version;
}

Result<nlohmann::json> handle_rules_status(Backend& backend, std::uint64_t asked) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  auto accepted_at = meta_get(backend.conn, kAcceptedAtKey);
  if (!accepted_at) return fail(accepted_at.error());
  auto version = accepted_version_with(backend.conn, *accepted_at);
  if (!version) return fail(version.error());
  // The settings page reads "acceptedAt"; "accepted" carries the same moment.
  nlohmann::json moment = *accepted_at ? nlohmann::json(**accepted_at) : nlohmann::json(nullptr);
  return nlohmann::json{{"accepted", moment}, {"acceptedAt", moment}, {"required", *version < asked},
                        {"version", *version}};
}

Result<nlohmann::json> handle_rules_accept(Backend& backend, std::uint64_t asked) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  auto stored = accepted_rules_version(backend.conn);
  if (!stored) return fail(stored.error());
  auto accepted_at = meta_get(backend.conn, kAcceptedAtKey);
  if (!accepted_at) return fail(accepted_at.error());
  // Both tests are needed. An office with data but no stored moment already counts as version 1,
  // yet accepting 1 must still go on to record the moment.
  if (*accepted_at && asked <= *stored) return handle_rules_status(backend, asked);

  // Taken once, so the meta key and the audit row carry the same moment.
  std::string at = rfc3339_seconds(backend.clock->now());
  if (auto set = meta_set(backend.conn, kAcceptedAtKey, at); !set) return fail(set.error());
  // An acceptance never lowers the stored version.
  std::uint64_t version = std::max(*stored, asked);
  if (auto set = meta_set(backend.conn, kVersionKey, std::to_string(version)); !set) return fail(set.error());
  // Nothing here undoes the two meta writes if this insert fails; the three belong together only
  // through the surrounding transaction.
  if (auto audited = audit_insert(backend.conn, *backend.clock, "rules.accept", "office", "rules",
                                  nlohmann::json{{"at", at}, {"version", version}});
      !audited) {
    return fail(audited.error());
  }
  return handle_rules_status(backend, asked);
}

Result<nlohmann::json> run_rules_status(Backend& backend, const nlohmann::json& payload) {
  auto asked = parse_rules_version(payload);
  if (!asked) return fail(asked.error());
  return handle_rules_status(backend, *asked);
}

Result<nlohmann::json> run_rules_accept(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  auto asked = parse_rules_version(payload);
  if (!asked) return fail(asked.error());
  return handle_rules_accept(backend, *asked);
}

}  // namespace quarn
