/*
 * Reads and writes the automatic-lock minutes as a text in the meta store. The run functions take
 * the payload and pass on to the handlers, which check the session before they touch the store.
 * Reading and writing share one list of allowed values, so a stored value that leaves the list
 * later reads as 0.
 */
#include "autolock.h"

#include <algorithm>
#include <array>

#include "backend.h"
#include "meta.h"
#include "office_code.h"
#include "payload.h"
#include "session.h"

namespace quarn {
namespace {

constexpr std::string_view kAutolockKey = "security.autolock_minutes";
constexpr std::array<std::uint32_t, 5> kAllowedMinutes = {0, 5, 10, 15, 30};
constexpr std::string_view kNotInListMessage =
    "اختر مدة القفل التلقائي من القائمة: 5 أو 10 أو 15 أو 30 دقيقة، أو إيقافه.";

bool is_allowed(std::uint64_t minutes) {
  return std::find(kAllowedMinutes.begin(), kAllowedMinutes.end(), minutes) != kAllowedMinutes.end();
}

}  // namespace

std::uint32_t stored_autolock_minutes(const std::optional<std::string>& value) {
  std::optional<std::uint64_t> minutes = parse_stored_count(value);
  // The list is checked on the 64-bit value before the cast: 4294967301 cast first would become 5
  // and pass.
  if (!minutes || !is_allowed(*minutes)) return 0;
  return static_cast<std::uint32_t>(*minutes);
}

Result<std::uint32_t> parse_autolock_minutes(const nlohmann::json& payload) {
  return decode_payload_field<std::uint32_t>(payload, "minutes", value_to_u32);
}

Result<nlohmann::json> handle_autolock_get(Backend& backend) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  auto stored = meta_get(backend.conn, kAutolockKey);
  if (!stored) return fail(stored.error());
  return nlohmann::json{{"minutes", stored_autolock_minutes(*stored)}};
}

Result<nlohmann::json> handle_autolock_set(Backend& backend, std::uint32_t minutes) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  if (!is_allowed(minutes)) return fail(code::kValidationError, kNotInListMessage);
  auto stored = run_in_transaction(backend.conn, [&]() -> Status {
    // Off is kept as an absent key, which stored_autolock_minutes reads back as 0.
    Status written = minutes == 0 ? meta_delete(backend.conn, kAutolockKey)
                                  : meta_set(backend.conn, kAutolockKey, std::to_string(minutes));
    if (!written) return written;
    // The audit status is the result of the whole step, so a failed audit row also fails the
    // change.
    return audit_insert(backend.conn, *backend.clock, "office.autolock", "office", "office",
                        nlohmann::json{{"minutes", minutes}});
  });
  if (!stored) return fail(stored.error());
  return nlohmann::json{{"minutes", minutes}};
}

Result<nlohmann::json> run_autolock_get(Backend& backend, const nlohmann::json&) {
  return handle_autolock_get(backend);
}

Result<nlohmann::json> run_autolock_set(Backend& backend, const nlohmann::json& payload) {
  // The payload is read before the handler's session check, so a malformed one gets the payload
  // refusal even on a locked session.
  auto minutes = parse_autolock_minutes(payload);
  if (!minutes) return fail(minutes.error());
  return handle_autolock_set(backend, *minutes);
}

}  // namespace quarn
