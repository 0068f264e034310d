// The deals as the finance pages read them: every deal newest first, or one deal,
// each as the JSON value of its stored text (known keys or not) with the print
// fields added to its receipts.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"

namespace quarn {

// deals_list: the open finance window (not moved), then every deal by sort key
// descending ([] when there are none) with the print fields of all receipts. One
// damaged row (a stored text that is not JSON, or no object holding its own "id")
// fails the whole list with refuse_damaged_row's refusal; SQLite failures answer
// map_storage_error's. Writes nothing.
Result<nlohmann::json> handle_deals_list(Backend& backend);

// deal_get: the open finance window (not moved), then load_deal_or_not_found.
Result<nlohmann::json> handle_deal_get(Backend& backend, std::string_view id);

// The answered deal of `id`: NOT_FOUND kDealMissingMessage when no row has that id or
// its data is NULL, refuse_damaged_row's refusal for a damaged row (as deals_list), and
// map_storage_error's for SQLite failures. Checks no access.
Result<nlohmann::json> load_deal_or_not_found(Backend& backend, std::string_view id);

}  // namespace quarn
