/*
 * Puts login, code change and section authorisation behind one check of the typed code,
 * verify_office_password. That check asks the throttle first, compares the code with the stored
 * hash, then records the result in the Session, so wrong entries from all three commands add up to
 * the same block. The run_ functions only pull texts out of the payload and pass them to their
 * handle_ counterparts. A login needs the hash that ensure_office_password stores, and the other
 * two commands need the session that a login unlocks. Session locks and unlocks follow the storage
 * writes they depend on.
 */
#include "office_code.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "backend.h"
#include "meta.h"
#include "payload.h"
#include "property_checks.h"
#include "secrets.h"
#include "store_errors.h"

#ifndef QUARN_INITIAL_OFFICE_CODE
#error "QUARN_INITIAL_OFFICE_CODE must be set by the build"
#endif

namespace quarn {
namespace {

constexpr std::string_view kSessionUsedKey = "session.used";
constexpr std::string_view kLoginWrongMessage = "الرمز غير صحيح. أعد المحاولة.";
constexpr std::string_view kCurrentWrongMessage = "الرمز الحالي غير صحيح.";
constexpr std::string_view kAuthorizeWrongMessage = "الرمز غير صحيح. لم يُفتح القسم.";
constexpr std::string_view kNewCodeLengthMessage = "الرمز الجديد من 4 إلى 15 محرفاً.";
constexpr std::size_t kMinCodeChars = 4;
constexpr std::size_t kMaxCodeChars = 15;

constexpr std::string_view kInitialOfficeCode = QUARN_INITIAL_OFFICE_CODE;
// A build value of another length or with a non-digit stops compilation. The digits are compared
// by range because std::isdigit cannot be used in a constant expression.
static_assert(kInitialOfficeCode.size() == 4 &&
                  std::all_of(kInitialOfficeCode.begin(), kInitialOfficeCode.end(),
                              [](char c) { return c >= '0' && c <= '9'; }),
              "the initial office code is four ASCII digits");

}  // namespace

std::chrono::seconds throttle_block_length(std::uint32_t level) {
  // The level can grow up to the largest 32-bit value, and shifting by that much would be
  // undefined, so the shift stops at 5. Level 4 gives 30 << 4 = 480 s; level 5 gives 960, which
  // the next line cuts to 900.
  std::uint32_t doubling = std::min<std::uint32_t>(level, 5);
  return std::chrono::seconds(std::min<std::int64_t>(30LL << doubling, 900));
}

std::string throttle_wait_message(std::chrono::nanoseconds left) {
  // The cast drops the fraction: 29.9 s is shown as 29, and 0.4 s becomes 0, which the next line
  // raises to 1.
  std::int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  std::int64_t n = whole >= 2 ? whole : 1;
  std::string wait;
  // Arabic has separate forms for one, two, 3 to 10, and larger counts. The last two digits decide
  // beyond that: 103 takes the plural like 3, while 111 and 900 take the singular form.
  if (n == 1) {
    wait = "ثانية واحدة";
  } else if (n == 2) {
    wait = "ثانيتين";
  } else if (n % 100 >= 3 && n % 100 <= 10) {
    wait = fmt::format("{} ثوانٍ", n);
  } else {
    wait = fmt::format("{} ثانية", n);
  }
  return fmt::format("محاولات كثيرة. انتظر {} ثم أعد المحاولة.", wait);
}

Status throttle_check(const Session& session) {
  // A block that has run out is not cleared here; it stays set until a right code resets it or a
  // new block replaces it.
  if (!session.secret_blocked_until) return {};
  Session::Moment now = session.moment();
  // The clock is read once, so the time left passed to the message is always above zero.
  if (now < *session.secret_blocked_until) {
    return fail(core_error_with_text(code::kRateLimited, throttle_wait_message(*session.secret_blocked_until - now)));
  }
  return {};
}

void throttle_record(Session& session, bool right) {
  if (right) {
    session.secret_failures = 0;
    session.secret_blocked_until.reset();
    session.secret_block_level = 0;
    return;
  }
  ++session.secret_failures;
  if (session.secret_failures < kThrottleFailuresPerBlock) return;
  // The length is taken before the level is raised, so the first block uses level 0 and lasts 30
  // s, the second 60 s.
  std::chrono::seconds length = throttle_block_length(session.secret_block_level);
  // Counting starts afresh, so after a block ends it takes five more wrong entries to start the
  // next, longer one.
  session.secret_failures = 0;
  // Without this bound the level would wrap to 0 and blocks would shrink back to 30 s.
  if (session.secret_block_level < std::numeric_limits<std::uint32_t>::max()) ++session.secret_block_level;
  session.secret_blocked_until = session.moment() + length;
}

std::string_view initial_office_code() { return kInitialOfficeCode; }

Status ensure_office_password(Connection& conn) {
  auto stored = meta_get(conn, kOfficePasswordKey);
  if (!stored) return fail(stored.error());
  // A value already stored is left alone, so a code the office has changed survives later starts.
  if (*stored) return {};
  auto hash = hash_secret(kInitialOfficeCode);
  if (!hash) return fail(hash.error());
  return meta_set(conn, kOfficePasswordKey, *hash);
}

Status run_in_transaction(Connection& conn, const std::function<Status()>& work) {
  // IMMEDIATE takes SQLite's write lock at the start, so a conflict with another writer shows up
  // before `work` has run.
  auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return fail(map_storage_error(tx.error()));
  // The error from `work` is passed on as it came; only begin and commit errors go through
  // map_storage_error here.
  if (auto done = work(); !done) return done;  // the guard rolls back
  if (auto committed = tx->commit(); !committed) return fail(map_storage_error(committed.error()));
  return {};
}

Status verify_office_password(Backend& backend, std::string_view typed, std::string_view wrong_message) {
  Session& session = backend.session;
  // A blocked entry returns before the hash is read or compared, so even the right code is refused
  // until the block ends.
  if (auto open = throttle_check(session); !open) return open;
  auto stored = meta_get(backend.conn, kOfficePasswordKey);
  if (!stored) return fail(stored.error());
  // A missing value never matches: no built-in code unlocks a database without one.
  bool right = *stored && verify_secret(**stored, typed);
  // Reached only when the read succeeded, so a storage failure neither counts as a wrong entry nor
  // resets the throttle.
  throttle_record(session, right);
  if (!right) return fail(code::kPasswordInvalid, wrong_message);
  return {};
}

Status open_session(Backend& backend) {
  if (auto used = meta_set(backend.conn, kSessionUsedKey, "1"); !used) return used;
  unlock_session(backend.session);
  return {};
}

Result<nlohmann::json> handle_session_login(Backend& backend, std::string_view password) {
  if (auto right = verify_office_password(backend, password, kLoginWrongMessage); !right) return fail(right.error());
  if (auto opened = open_session(backend); !opened) return fail(opened.error());
  // The typed code is compared, since the stored hash cannot be turned back into text. The epoch
  // is read after the unlock, so it includes any change the unlock makes.
  return nlohmann::json{{"defaultCode", password == kInitialOfficeCode}, {"epoch", backend.session.session_epoch}};
}

Result<nlohmann::json> handle_password_change(Backend& backend, std::string_view current, std::string_view next) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  // Checked before the new code's length: a wrong current code counts towards a block even when
  // the new one is too short, and a right one resets the throttle even if the change is then
  // refused.
  if (auto right = verify_office_password(backend, current, kCurrentWrongMessage); !right) return fail(right.error());
  std::size_t chars = count_chars(next);
  if (chars < kMinCodeChars || chars > kMaxCodeChars) return fail(code::kValidationError, kNewCodeLengthMessage);
  // Hashing happens before the transaction begins, so the database's write lock is not held
  // meanwhile.
  auto hash = hash_secret(next);
  if (!hash) return fail(hash.error());
  auto stored = run_in_transaction(backend.conn, [&]() -> Status {
    if (auto set = meta_set(backend.conn, kOfficePasswordKey, *hash); !set) return set;
    return audit_insert(backend.conn, *backend.clock, "office.password", "office", "office", nlohmann::json::object());
  });
  if (!stored) return fail(stored.error());
  // Locking comes after the commit: a failed change leaves the session open with the old code
  // still valid, while a successful one requires a login with the new code.
  lock_session(backend.session);
  return nlohmann::json::object();
}

Result<nlohmann::json> handle_access_authorize(Backend& backend, std::string_view password, std::string_view scope) {
  Session& session = backend.session;
  if (auto gate = require_access(session, std::nullopt, true); !gate) return fail(gate.error());
  // An unknown scope returns before the throttle is touched, so it neither uses up an attempt nor
  // resets the count.
  if (!is_grantable_scope(scope)) return fail(code::kValidationError, kUnknownScopeMessage);
  if (auto right = verify_office_password(backend, password, kAuthorizeWrongMessage); !right) {
    return fail(right.error());
  }
  if (is_sensitive_scope(scope)) {
    // A repeat restarts the window instead of adding to it: authorised at second 100 it ends at
    // 700, and again at 400 it ends at 1000.
    session.sensitive_until = session.moment() + kSensitiveWindow;
  } else {
    // This grant carries no end time here; for "office", handle_office_save removes it after a
    // successful save.
    session.granted_sections.emplace(scope);
  }
  return nlohmann::json{{"epoch", session.session_epoch}};
}

Result<nlohmann::json> run_session_login(Backend& backend, const nlohmann::json& payload) {
  auto password = read_payload_string(payload, "password");
  if (!password) return fail(password.error());
  return handle_session_login(backend, *password);
}

Result<nlohmann::json> run_password_change(Backend& backend, const nlohmann::json& payload) {
  auto current = read_payload_string(payload, "current");
  if (!current) return fail(current.error());
  auto next = read_payload_string(payload, "next");
  if (!next) return fail(next.error());
  return handle_password_change(backend, *current, *next);
}

Result<nlohmann::json> run_access_authorize(Backend& backend, const nlohmann::json& payload) {
  auto password = read_payload_string(payload, "password");
  if (!password) return fail(password.error());
  auto scope = read_payload_string(payload, "scope");
  if (!scope) return fail(scope.error());
  return handle_access_authorize(backend, *password, *scope);
}

}  // namespace quarn
