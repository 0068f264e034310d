// The two guards every money command on one deal starts with: the sensitive
// sections it needs, and the version the page saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "deal_records.h"
#include "error.h"
#include "session.h"

namespace quarn {

// require_access for "finance", then for `prefix` followed by the deal id (such as
// "refund:"), both moving the sensitive window's end. The first refusal answers as it
// stands (SESSION_LOCKED or FORBIDDEN).
Status require_deal_section(Session& session, std::string_view prefix, std::string_view deal_id);

// True when `expected` is given and is not the deal's version. Never fails.
bool version_differs(const Deal& deal, const std::optional<std::uint64_t>& expected);
bool version_differs(const Deal& deal, const std::optional<std::int64_t>& expected);

}  // namespace quarn
