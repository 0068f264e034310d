// The refusal of a stored row whose text no longer decodes. The user sees only the
// usual decode message; the log names the table and the row, so support can find it.
#pragma once

#include <string_view>

#include "error.h"

namespace quarn {

// Logs WARN "unreadable row in {table}: id {id}". Never fails.
void log_damaged_row(std::string_view table, std::string_view id);

// log_damaged_row, then map_json_error's VALIDATION_ERROR of `error`. Never fails.
CoreError refuse_damaged_row(std::string_view table, std::string_view id, const DecodeError& error);

}  // namespace quarn
