/*
 * Decides whether the session may enter a section. The gate tests the lock first, then either the
 * one timed window shared by sensitive scopes or the set of individual grants. Unlocking and
 * locking both clear grants and window, so neither kind of permission outlasts a transition.
 */
#include "session.h"

#include <array>
#include <charconv>

namespace quarn {
namespace {

// Each of these also stands in kScopePrefixes; a prefix added only here would be sensitive yet
// never grantable.
constexpr std::array<std::string_view, 4> kSensitivePrefixes = {"commission:", "refund:", "relist:",
                                                                "receipt-correction:"};
constexpr std::array<std::string_view, 7> kScopePrefixes = {
    "owner:", "prices:", "delete:", "commission:", "refund:", "relist:", "receipt-correction:"};
constexpr std::size_t kMaxScopeTail = 64;

}  // namespace

bool is_sensitive_scope(std::string_view scope) {
  if (scope == "finance") return true;
  for (std::string_view prefix : kSensitivePrefixes) {
    if (scope.starts_with(prefix)) return true;
  }
  return false;
}

bool is_grantable_scope(std::string_view scope) {
  if (scope == "finance" || scope == "office" || scope == "backup") return true;
  for (std::string_view prefix : kScopePrefixes) {
    if (scope.starts_with(prefix)) {
      std::size_t tail = scope.size() - prefix.size();
      // "owner:" alone has a tail of 0 and is refused, while "owner:7" passes. No listed prefix
      // begins another, so the first match settles the answer.
      return tail >= 1 && tail <= kMaxScopeTail;
    }
  }
  return false;
}

Status require_property_access(Session& session, std::string_view prefix, std::string_view id, bool extend) {
  const std::string scope = std::string(prefix).append(id);
  return require_access(session, std::string_view(scope), extend);
}

Status require_access(Session& session, std::optional<std::string_view> section, bool extend) {
  if (!session.unlocked) return fail(code::kSessionLocked, kSessionLockedMessage);
  if (!section) return {};
  // Sensitive scopes are decided by the window alone; an entry in granted_sections would not let
  // one through.
  if (is_sensitive_scope(*section)) {
    if (!session.sensitive_until) return fail(code::kForbidden, kForbiddenMessage);
    // Read once, so the test and the extension use the same instant. With an end at 600 s, an
    // extending check at 599 s moves it to 1199 s, while a check at 600 s clears it and is
    // refused.
    Session::Moment now = session.moment();
    if (now < *session.sensitive_until) {
      if (extend) session.sensitive_until = now + kSensitiveWindow;
      return {};
    }
    session.sensitive_until.reset();
    return fail(code::kForbidden, kForbiddenMessage);
  }
  if (session.granted_sections.contains(*section)) return {};
  return fail(code::kForbidden, kForbiddenMessage);
}

void unlock_session(Session& session) {
  // Raised even when the session is already unlocked, so a repeated unlock also gives a new epoch.
  ++session.session_epoch;
  session.granted_sections.clear();
  session.sensitive_until.reset();
  session.unlocked = true;
  session.secret_failures = 0;
  session.secret_blocked_until.reset();
}

void lock_session(Session& session) {
  ++session.session_epoch;
  session.unlocked = false;
  session.granted_sections.clear();
  session.sensitive_until.reset();
}

Result<nlohmann::json> handle_access_status(Session& session, std::string_view scope) {
  if (auto gate = require_access(session, std::nullopt, true); !gate) return fail(gate.error());
  // Compares the window directly because require_access would clear an expired one.
  bool granted = is_sensitive_scope(scope) && session.sensitive_until &&
                 session.moment() < *session.sensitive_until;
  return nlohmann::json{{"granted", granted}};
}

void handle_access_revoke(Session& session, std::string_view scope) {
  // The window is shared, so this ends access to every sensitive scope, not just "finance".
  if (scope == "finance") session.sensitive_until.reset();
  if (auto it = session.granted_sections.find(scope); it != session.granted_sections.end()) {
    session.granted_sections.erase(it);
  }
}

std::optional<std::uint64_t> parse_stored_count(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // from_chars does not accept a "+". Only one is removed, so "+12" gives 12 and "++12" gives
  // none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars would take a "-" itself; only digits may start the number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return count;
}

}  // namespace quarn
