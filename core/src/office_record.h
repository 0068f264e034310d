// The office's own profile: its stored text under the meta key `office.profile`,
// the default used while none is stored, and its answer value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

struct Office {
  std::string name;
  std::string phone;
  std::string address;
  std::string footer;
  bool initialized = false;

  bool operator==(const Office&) const = default;
};

enum class OfficeField { kName, kPhone, kAddress, kFooter, kInitialized };

// The profile while none is stored: the name "مكتبك العقاري", empty texts, not initialized.
Office default_office();
// Which field a key names (exact, case-sensitive), or none for a key to skip.
std::optional<OfficeField> office_field(std::string_view key);
// The stored text: an object whose five keys are all required, or an array of
// exactly five values; the four texts only as JSON texts and `initialized` only as
// true or false; only white space after the value. Answers the profile or one
// decode error.
Decoded<Office> parse_office(std::string_view text);
// The compact text with all five keys in declared order. Cannot fail.
std::string serialize_office_profile(const Office& office);
// The answer value: the same five entries.
nlohmann::json office_to_value(Office office);

}  // namespace quarn
