// The office code: its attempt throttle, the login, the code change and the
// section authorisation that checks it. The code is stored only as a PHC hash in
// the meta value "office.password"; the throttle lives in the Session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"
#include "session.h"
#include "sqlite.h"

namespace quarn {

struct Backend;

inline constexpr std::string_view kOfficePasswordKey = "office.password";

// Wrong entries in a row that start a block.
inline constexpr std::uint32_t kThrottleFailuresPerBlock = 5;

// Length of block number `level` (the blocks imposed before it):
// 30 s doubled per level, at most 900 s (30, 60, 120, 240, 480, 900, 900, ...).
std::chrono::seconds throttle_block_length(std::uint32_t level);

// The RATE_LIMITED text for `left` remaining: "محاولات كثيرة. انتظر " + the wait text
// + " ثم أعد المحاولة.", the wait text counting whole seconds (at least one).
std::string throttle_wait_message(std::chrono::nanoseconds left);

// RATE_LIMITED while a block runs (strictly before its end, on the session's monotonic
// clock); otherwise allowed. Changes nothing.
Status throttle_check(const Session& session);

// Counts one checked entry: a right one resets failures, block and level; the fifth
// wrong one in a row starts the next block and raises the level (saturating).
void throttle_record(Session& session, bool right);

// The initial office code of this build: four ASCII digits. Never logged.
std::string_view initial_office_code();

// Stores the hash of the initial office code under "office.password" when no value is
// stored. Answers the storage error of the read or the write, or INTERNAL when hashing fails.
Status ensure_office_password(Connection& conn);

// Runs `work` inside one BEGIN IMMEDIATE transaction and commits; when `work` or the
// commit fails everything is rolled back and that failure is answered (mapped).
Status run_in_transaction(Connection& conn, const std::function<Status()>& work);

// Checks a typed office code under the throttle: RATE_LIMITED while blocked (not
// counted); the storage error of reading "office.password"; PASSWORD_INVALID with
// `wrong_message` for a wrong code, a missing value or an unusable one (counted).
// A right code resets the throttle.
Status verify_office_password(Backend& backend, std::string_view typed, std::string_view wrong_message);

// The unlock: writes "session.used" first, then unlocks (unlock_session). When the
// write fails the session stays as it was and the storage error is answered.
Status open_session(Backend& backend);

// session_login: {"defaultCode", "epoch"}; defaultCode is true exactly when the accepted
// code equals the initial office code byte for byte.
Result<nlohmann::json> handle_session_login(Backend& backend, std::string_view password);

// password_change on an unlocked session: checks the current code, then the new code's
// length (4 to 15 characters), stores its hash and the audit row "office.password" in one
// transaction, and locks the session. Answers an empty object.
Result<nlohmann::json> handle_password_change(Backend& backend, std::string_view current, std::string_view next);

// access_authorize on an unlocked session: a scope outside the grammar is refused before
// the code is checked; a right code opens the sensitive window for 600 s or grants the
// scope. Answers {"epoch"}.
Result<nlohmann::json> handle_access_authorize(Backend& backend, std::string_view password, std::string_view scope);

// Store-dispatcher rows: read the payload keys in order, then call the handler.
Result<nlohmann::json> run_session_login(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_password_change(Backend& backend, const nlohmann::json& payload);
Result<nlohmann::json> run_access_authorize(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
