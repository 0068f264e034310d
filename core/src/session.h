// The in-memory session of the office: whether it is unlocked, the section grants
// opened since the last unlock, the one sensitive window, and the office-code
// attempt throttle. It lives only inside the Backend; every start begins locked.
// Every reader and writer holds the Backend lock, so no field needs atomic access.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "error.h"

namespace quarn {

// Length of the sensitive window opened or moved by a sensitive grant or check.
inline constexpr std::chrono::seconds kSensitiveWindow{600};

inline constexpr std::string_view kSessionLockedMessage = "الجلسة مقفلة. أدخل رمز المكتب.";
inline constexpr std::string_view kForbiddenMessage = "أدخل رمز المكتب لفتح هذا القسم.";
inline constexpr std::string_view kUnknownScopeMessage = "نطاق الإذن غير معروف.";

struct Session {
  // The window and the throttle run on the clock's monotonic reading, so moving the
  // computer's clock neither keeps a window open nor ends a block.
  using Moment = std::chrono::steady_clock::time_point;

  explicit Session(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>())
      : clock(std::move(clock)) {}

  std::shared_ptr<const Clock> clock;

  bool unlocked = false;
  // Raised by one at every unlock and every lock; answered as `epoch`.
  std::uint64_t session_epoch = 0;
  // Non-sensitive scopes opened since the last unlock.
  std::set<std::string, std::less<>> granted_sections;
  // End of the sensitive window shared by all sensitive scopes.
  std::optional<Moment> sensitive_until;

  // Office-code throttle: wrong entries in a row, the end of the current block, and
  // the number of blocks so far (which sets the length of the next one).
  std::uint32_t secret_failures = 0;
  std::optional<Moment> secret_blocked_until;
  std::uint32_t secret_block_level = 0;

  Moment moment() const { return clock->monotonic(); }
};

// True for "finance" and for every text beginning "commission:", "refund:", "relist:"
// or "receipt-correction:" (a bare prefix included).
bool is_sensitive_scope(std::string_view scope);

// The grammar of scopes that can be granted: "finance", "office", "backup", or one of
// the seven prefixes followed by 1 to 64 bytes of any content. Compared byte for byte.
bool is_grantable_scope(std::string_view scope);

// The one gate. Refuses SESSION_LOCKED when locked; with no section, allows. A sensitive
// section needs an open window (a window ending exactly now is closed and is cleared);
// `extend` then moves its end to now + 600 s. A non-sensitive section needs its grant.
// Every refusal is FORBIDDEN with kForbiddenMessage, or SESSION_LOCKED. Never removes a grant.
Status require_access(Session& session, std::optional<std::string_view> section, bool extend);

// require_access for the property scope `prefix` + `id` ("owner:", "prices:"…), the id
// exactly as sent: no trimming, no case change.
Status require_property_access(Session& session, std::string_view prefix, std::string_view id, bool extend);

// The in-memory half of the unlock: raises the epoch, drops the grants and the window,
// unlocks, and clears the throttle's failures and block (its level stays). Cannot fail.
// Callers write "session.used" first (see open_session in office_code.h).
void unlock_session(Session& session);

// The lock transition: raises the epoch, locks, drops the grants and the window.
// The throttle keeps its values. Cannot fail.
void lock_session(Session& session);

// access_status: SESSION_LOCKED when locked; otherwise {"granted": b} where b is true only
// for a sensitive scope inside an open window. Neither extends nor clears the window.
Result<nlohmann::json> handle_access_status(Session& session, std::string_view scope);

// access_revoke, on a locked session too: "finance" closes the window; the scope leaves
// the grants. Cannot fail; the dispatcher answers an empty object.
void handle_access_revoke(Session& session, std::string_view scope);

// A count kept in a meta value: an optional leading "+", then one or more ASCII digits
// and nothing else, at most 2^64 - 1. None when absent or anything else.
std::optional<std::uint64_t> parse_stored_count(const std::optional<std::string>& value);

}  // namespace quarn
