/*
 * Logs a row that failed to decode, then maps the decode error to the caller's answer; the mapping
 * receives only the error.
 */
#include "damaged_row.h"

#include <fmt/format.h>

#include "logging.h"

namespace quarn {

void log_damaged_row(std::string_view table, std::string_view id) {
  write_log(LogLevel::kWarn, fmt::format("unreadable row in {}: id {}", table, id));
}

CoreError refuse_damaged_row(std::string_view table, std::string_view id, const DecodeError& error) {
  log_damaged_row(table, id);
  return map_json_error(error);
}

}  // namespace quarn
