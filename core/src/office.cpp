/*
 * Keeps the office profile as one JSON text in a meta value and guards its replacement. A read
 * goes from meta_get through parse_office to a JSON answer, with default_office filling in when
 * nothing is stored. A save first turns the payload into an Office, then passes through the access
 * check, the grant check, the length limits and the phone check before the first write. The state
 * found in storage decides whether the grant is needed, so it is read before meta_set overwrites
 * it.
 */
#include "office.h"

#include <array>

#include "backend.h"
#include "logging.h"
#include "meta.h"
#include "payload.h"
#include "property_checks.h"
#include "session.h"

namespace quarn {
namespace {

constexpr std::string_view kTooLongMessage = "أحد حقول بيانات المكتب أطول من المسموح.";
constexpr std::size_t kMaxName = 120;
constexpr std::size_t kMaxPhone = 40;
constexpr std::size_t kMaxAddress = 300;
constexpr std::size_t kMaxFooter = 500;

// The order matters: parse_office_input receives the position in this array as its index, so
// moving an entry without moving its case would put a value into the wrong member.
constexpr std::array<PayloadField, 5> kOfficeFields = {{
    {"name", FieldPresence::kRequired},
    {"phone", FieldPresence::kRequired},
    {"address", FieldPresence::kRequired},
    {"footer", FieldPresence::kRequired},
    {"initialized", FieldPresence::kRequired},
}};
constexpr PayloadRecordShape kOfficeShape{"Office", kOfficeFields};

// The stored profile as far as the save needs it. A text that does not decode counts as
// initialized, so that the office can still mend it with its code.
enum class StoredProfile { kNotInitialized, kInitialized, kUnreadable };

Result<StoredProfile> stored_profile_state(Connection& conn) {
  auto stored = meta_get(conn, kOfficeProfileKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return StoredProfile::kNotInitialized;
  auto office = parse_office(**stored);
  if (!office) return StoredProfile::kUnreadable;
  // A stored record whose flag is false is treated like no record at all, so saving over it needs
  // no grant.
  return office->initialized ? StoredProfile::kInitialized : StoredProfile::kNotInitialized;
}

}  // namespace

Result<Office> read_office_profile(Connection& conn) {
  auto stored = meta_get(conn, kOfficeProfileKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return default_office();
  auto office = parse_office(**stored);
  if (!office) return fail(map_json_error(office.error()));
  return std::move(*office);
}

Result<Office> parse_office_input(const nlohmann::json& payload) {
  // A missing "office" key is read as JSON null, so absence and an explicit null reach
  // read_payload_record as the same value and get the same refusal.
  static const nlohmann::json null_value;
  const nlohmann::json* member = payload_member(payload, "office");
  Office office;
  auto read = read_payload_record(member ? *member : null_value, kOfficeShape,
                                  [&](std::size_t index, const nlohmann::json& value) -> Decoded<void> {
                                    switch (index) {
                                      case 0: return store_field(office.name, value_to_string(value));
                                      case 1: return store_field(office.phone, value_to_string(value));
                                      case 2: return store_field(office.address, value_to_string(value));
                                      case 3: return store_field(office.footer, value_to_string(value));
                                      // Index 4, the flag, lands here. It is still required and
                                      // decoded, although handle_office_save stores true whatever
                                      // it says.
                                      default: return store_field(office.initialized, value_to_bool(value));
                                    }
                                  });
  if (!read) return fail(refuse_payload_field("office", read.error()));
  return office;
}

Result<nlohmann::json> handle_office_save(Backend& backend, const Office& office) {
  Session& session = backend.session;
  if (auto gate = require_access(session, std::nullopt, true); !gate) return fail(gate.error());
  auto stored = stored_profile_state(backend.conn);
  if (!stored) return fail(stored.error());
  // Testing for anything but kNotInitialized puts kUnreadable on the guarded side: damaged text
  // does not open the profile to a save without the grant.
  if (*stored != StoredProfile::kNotInitialized) {
    if (auto grant = require_access(session, "office", true); !grant) return fail(grant.error());
  }
  // The phone is measured as typed, before normalising: 38 digits with 3 spaces count as 41 and
  // are refused.
  if (count_chars(office.name) > kMaxName || count_chars(office.phone) > kMaxPhone ||
      count_chars(office.address) > kMaxAddress || count_chars(office.footer) > kMaxFooter) {
    return fail(code::kValidationError, kTooLongMessage);
  }
  std::string phone;
  // A phone of nothing but white space skips normalize_phone and is stored as an empty text, so
  // the phone stays optional.
  if (!trim_white_space(office.phone).empty()) {
    auto normalised = normalize_phone(office.phone);
    if (!normalised) return fail(code::kValidationError, kPhoneInvalidMessage);
    phone = std::move(*normalised);
  }
  Office record{office.name, std::move(phone), office.address, office.footer, true};
  if (auto set = meta_set(backend.conn, kOfficeProfileKey, serialize_office_profile(record)); !set) {
    return fail(set.error());
  }
  // The profile is already written here, so a failure relies on the caller's transaction to undo
  // it.
  if (auto audited =
          audit_insert(backend.conn, *backend.clock, "office.save", "office", "office", nlohmann::json::object());
      !audited) {
    return fail(audited.error());
  }
  // Logged only once both writes have succeeded, from the state read before the old text was
  // replaced.
  if (*stored == StoredProfile::kUnreadable) {
    write_log(LogLevel::kWarn, "the stored office profile could not be read and was replaced");
  }
  // Every save uses the grant up, also a first save that did not need it.
  if (auto it = session.granted_sections.find("office"); it != session.granted_sections.end()) {
    session.granted_sections.erase(it);
  }
  return nlohmann::json::object();
}

Result<nlohmann::json> run_office_get(Backend& backend, const nlohmann::json&) {
  auto office = read_office_profile(backend.conn);
  if (!office) return fail(office.error());
  return office_to_value(std::move(*office));
}

Result<nlohmann::json> run_office_save(Backend& backend, const nlohmann::json& payload, PostCommitRemovals&) {
  auto office = parse_office_input(payload);
  if (!office) return fail(office.error());
  return handle_office_save(backend, *office);
}

}  // namespace quarn
