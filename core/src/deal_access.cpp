/*
 * Guards for commands on one deal: an access check in two steps, and a version comparison for
 * either signedness of the expected number.
 */
#include "deal_access.h"

#include <string>

namespace quarn {

Status require_deal_section(Session& session, std::string_view prefix, std::string_view deal_id) {
  // A refusal here ends the check before the deal's own section is asked for.
  if (auto gate = require_access(session, "finance", true); !gate) return fail(gate.error());
  std::string section(prefix);
  section += deal_id;
  return require_access(session, section, true);
}

bool version_differs(const Deal& deal, const std::optional<std::uint64_t>& expected) {
  // A stored version below zero matches no expected (unsigned) version.
  return expected && (deal.version < 0 || static_cast<std::uint64_t>(deal.version) != *expected);
}

bool version_differs(const Deal& deal, const std::optional<std::int64_t>& expected) {
  return expected && deal.version != *expected;
}

}  // namespace quarn
