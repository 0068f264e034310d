/*
 * Keeps a short numeric code as a hash beside the office password it was set under, and lets that
 * code open a session. Setting and logging in both pass the typed text through check_pin_rules, so
 * the hash is made from and compared with the same ASCII digits. read_pin_record decides for
 * status and login alike whether the stored record still counts. Wrong entries raise a stored
 * count, which a right entry, a new PIN or clearing removes.
 */
#include "pin.h"


#include <fmt/format.h>

#include "backend.h"
#include "meta.h"
#include "office_code.h"
#include "payload.h"
#include "property_checks.h"
#include "secrets.h"
#include "session.h"
#include "text.h"

namespace quarn {
namespace {

constexpr std::string_view kPinLengthMessage = "الرمز السريع من 4 إلى 6 أرقام.";
constexpr std::string_view kPinPatternMessage =
    "اختر رمزاً سريعاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).";

constexpr std::string_view kPinKey = "security.pin";
constexpr std::string_view kPinFailuresKey = "security.pin_failures";
constexpr std::string_view kPinSetWrongCodeMessage = "رمز المكتب غير صحيح. لم يُحفظ الرمز السريع.";
constexpr std::string_view kPinNotSetMessage = "الرمز السريع غير مفعّل على هذا الجهاز. ادخل بكلمة المرور.";
constexpr std::string_view kPinDisabledMessage =
    "أُدخل الرمز السريع خطأً 5 مرات فأُوقف. ادخل بكلمة المرور، ثم فعّله من جديد من الإعدادات.";

Status audit_pin(Backend& backend, nlohmann::json detail) {
  return audit_insert(backend.conn, *backend.clock, "office.pin", "office", "office", detail);
}

// Each step between neighbours strikes out the patterns it breaks: in "1123" the first step 0 ends
// rising and falling, and the next step 1 ends equal, so the code passes. With fewer than two
// digits no step runs and the answer is true, so the length is checked before this is called.
bool is_weak_pattern(std::string_view digits) {
  bool equal = true, rising = true, falling = true;
  for (std::size_t i = 1; i < digits.size(); ++i) {
    int step = digits[i] - digits[i - 1];
    equal = equal && step == 0;
    rising = rising && step == 1;
    falling = falling && step == -1;
  }
  return equal || rising || falling;
}

}  // namespace

Result<std::string> check_pin_rules(std::string_view pin) {
  std::string_view text = trim_white_space(pin);
  std::string digits;
  // Only the ends were trimmed, so a space or dash between digits is refused here with the length
  // message.
  while (!text.empty()) {
    Utf8Char ch = next_utf8_char(text);
    text.remove_prefix(ch.len);
    if (ch.cp >= U'0' && ch.cp <= U'9') {
      digits.push_back(static_cast<char>(ch.cp));
    } else if (auto d = arabic_digit(ch.cp)) {
      digits.push_back(*d);
    } else {
      return fail(code::kValidationError, kPinLengthMessage);
    }
  }
  // Counted after folding: an Arabic-Indic digit takes two bytes in the input but is one character
  // in digits.
  if (digits.size() < 4 || digits.size() > 6) return fail(code::kValidationError, kPinLengthMessage);
  if (is_weak_pattern(digits)) return fail(code::kValidationError, kPinPatternMessage);
  return digits;
}

std::optional<std::uint32_t> parse_pin_failures(const std::optional<std::string>& value) {
  std::optional<std::uint64_t> count = parse_stored_count(value);
  // Checked before narrowing; 4294967296 would otherwise wrap to 0 and read as a fresh count.
  if (!count || *count > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

// Arabic has its own wording for one and two attempts, without a numeral; 3 and 4 take the plural
// after the number.
std::string pin_invalid_message(std::uint32_t left) {
  std::string attempts;
  if (left == 2) {
    attempts = "تبقّت محاولتان";
  } else if (left == 1) {
    attempts = "تبقّت محاولة واحدة";
  } else {
    attempts = fmt::format("تبقّت {} محاولات", left);
  }
  return fmt::format("الرمز السريع غير صحيح. {}.", attempts);
}

// A failed read is an error, while an absent, damaged or outdated record is an empty success.
// Callers must keep the two apart, or a storage failure would look like a PIN that was never set.
Result<std::optional<std::string>> read_pin_record(Connection& conn) {
  auto record = meta_get(conn, kPinKey);
  if (!record) return fail(record.error());
  if (!*record) return std::optional<std::string>{};
  auto office = meta_get(conn, kOfficePasswordKey);
  if (!office) return fail(office.error());
  if (!*office) return std::optional<std::string>{};
  // With exceptions switched off, broken JSON gives a discarded value, which the object test below
  // turns into "no PIN".
  nlohmann::json parsed = nlohmann::json::parse(**record, nullptr, false);
  if (!parsed.is_object()) return std::optional<std::string>{};
  auto hash = parsed.find("hash");
  auto bound = parsed.find("for");
  if (hash == parsed.end() || !hash->is_string() || !is_phc_syntax(hash->get_ref<const std::string&>())) {
    return std::optional<std::string>{};
  }
  // This ties the PIN to the office password: once the stored password value changes, the
  // comparison fails and the old PIN stops working without being deleted.
  if (bound == parsed.end() || !bound->is_string() || bound->get_ref<const std::string&>() != **office) {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>(hash->get<std::string>());
}

// Opens no transaction of its own; handle_pin_clear wraps it in one so that both deletions and the
// audit row stand or fall together.
Status clear_pin(Connection& conn) {
  if (auto pin = meta_delete(conn, kPinKey); !pin) return pin;
  return meta_delete(conn, kPinFailuresKey);
}

// Uses the same reader as the login, so a record the login would reject is reported as not set.
Result<nlohmann::json> handle_pin_status(Backend& backend) {
  auto record = read_pin_record(backend.conn);
  if (!record) return fail(record.error());
  return nlohmann::json{{"set", record->has_value()}};
}

Result<nlohmann::json> handle_pin_set(Backend& backend, std::string_view password, std::string_view pin) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  auto normalised = check_pin_rules(pin);
  if (!normalised) return fail(normalised.error());
  if (auto right = verify_office_password(backend, password, kPinSetWrongCodeMessage); !right) {
    return fail(right.error());
  }
  auto office = meta_get(backend.conn, kOfficePasswordKey);
  if (!office) return fail(office.error());
  // verify_office_password accepted a code, so the value exists.
  if (!*office) return fail(code::kInternal, kInternalMessage);
  // Hashed before the transaction opens, so that it spans only the two key changes and the audit
  // row.
  auto hash = hash_secret(*normalised);
  if (!hash) return fail(hash.error());
  std::string record = nlohmann::json{{"for", **office}, {"hash", *hash}}.dump();
  auto stored = run_in_transaction(backend.conn, [&]() -> Status {
    if (auto set = meta_set(backend.conn, kPinKey, record); !set) return set;
    // Drops what an earlier PIN left behind, so the new one starts with all its attempts.
    if (auto dropped = meta_delete(backend.conn, kPinFailuresKey); !dropped) return dropped;
    return audit_pin(backend, {{"set", true}});
  });
  if (!stored) return fail(stored.error());
  return nlohmann::json{{"set", true}};
}

Result<nlohmann::json> handle_pin_clear(Backend& backend) {
  if (auto gate = require_access(backend.session, std::nullopt, true); !gate) return fail(gate.error());
  auto cleared = run_in_transaction(backend.conn, [&]() -> Status {
    if (auto done = clear_pin(backend.conn); !done) return done;
    return audit_pin(backend, {{"set", false}});
  });
  if (!cleared) return fail(cleared.error());
  return nlohmann::json{{"set", false}};
}

Result<nlohmann::json> handle_session_login_pin(Backend& backend, std::string_view pin) {
  auto record = read_pin_record(backend.conn);
  if (!record) return fail(record.error());
  // Answered before the typed PIN is looked at, so a device without a PIN says so even for
  // malformed input.
  if (!*record) return fail(code::kPinNotSet, kPinNotSetMessage);
  auto normalised = check_pin_rules(pin);
  if (!normalised) return fail(normalised.error());

  if (verify_secret(**record, *normalised)) {
    // The count goes before the session opens: if the deletion fails, the login is refused with
    // the session not yet opened.
    if (auto dropped = meta_delete(backend.conn, kPinFailuresKey); !dropped) return fail(dropped.error());
    if (auto opened = open_session(backend); !opened) return fail(opened.error());
    return nlohmann::json{{"defaultCode", false}, {"epoch", backend.session.session_epoch}};
  }

  auto stored = meta_get(backend.conn, kPinFailuresKey);
  if (!stored) return fail(stored.error());
  // A count that is absent or unreadable starts again from 0.
  std::uint32_t before = parse_pin_failures(*stored).value_or(0);
  // Saturating: a stored count of 4 or more (even the largest) goes to the last path.
  std::uint32_t after = before == UINT32_MAX ? before : before + 1;
  // With 3 wrong entries stored, this one makes 4 and the message says one is left; with 4 stored
  // it makes 5, and the PIN is removed below.
  if (after < kPinAttempts) {
    if (auto set = meta_set(backend.conn, kPinFailuresKey, std::to_string(after)); !set) return fail(set.error());
    return fail(core_error_with_text(code::kPinInvalid, pin_invalid_message(kPinAttempts - after)));
  }
  // Each write commits by itself: the PIN is gone even when the audit row then fails.
  if (auto cleared = clear_pin(backend.conn); !cleared) return fail(cleared.error());
  if (auto audited = audit_pin(backend, {{"set", false}, {"wrong", after}}); !audited) return fail(audited.error());
  return fail(code::kPinDisabled, kPinDisabledMessage);
}

Result<nlohmann::json> run_pin_status(Backend& backend, const nlohmann::json&) { return handle_pin_status(backend); }

// Both keys are read before the handler checks the session, so a malformed payload is answered
// first, even while locked.
Result<nlohmann::json> run_pin_set(Backend& backend, const nlohmann::json& payload) {
  auto password = read_payload_string(payload, "password");
  if (!password) return fail(password.error());
  auto pin = read_payload_string(payload, "pin");
  if (!pin) return fail(pin.error());
  return handle_pin_set(backend, *password, *pin);
}

Result<nlohmann::json> run_pin_clear(Backend& backend, const nlohmann::json&) { return handle_pin_clear(backend); }

Result<nlohmann::json> run_session_login_pin(Backend& backend, const nlohmann::json& payload) {
  auto pin = read_payload_string(payload, "pin");
  if (!pin) return fail(pin.error());
  return handle_session_login_pin(backend, *pin);
}

}  // namespace quarn
