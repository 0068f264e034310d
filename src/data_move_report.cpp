/*
 * Turns the outcome of the data folder's move into at most one log line, a warning box for a
 * half-done move, and the answer whether startup may go on. Only a database left apart answers
 * false.
 */
#include "data_move_report.h"

#include <fmt/format.h>

#include "logging.h"

namespace quarn {

bool report_data_move(const DataMoveOutcome& outcome, StartupUi& ui) {
  switch (outcome.variant) {
    case DataMoveVariant::kUntouched:
      return true;
    case DataMoveVariant::kMoved:
      write_log(LogLevel::kInfo, fmt::format("data moved from Roaming to Local AppData ({} entries)", outcome.moved));
      return true;
    case DataMoveVariant::kBothPresent:
      write_log(LogLevel::kWarn, "data found in both Roaming and Local AppData: using Local, Roaming left untouched");
      return true;
    case DataMoveVariant::kKeptRoaming:
      write_log(LogLevel::kWarn,
                fmt::format("data could not be moved to Local AppData, using Roaming for now: {}", outcome.message));
      return true;
    case DataMoveVariant::kHalfDone:
      write_log(LogLevel::kError,
                fmt::format("data move to Local AppData is half done, resumed at the next start: {}", outcome.message));
      // Logged before the box is shown, so the line is there even while the user has not yet
      // answered.
      ui.show_box(MessageLevel::kWarning, kMoveHalfDoneText, {"متابعة"});
      return true;
    case DataMoveVariant::kDatabaseApart:
      write_log(LogLevel::kError, fmt::format("data move to Local AppData left the database apart: {}", outcome.message));
      return false;
  }
  // Reached only by a value outside the listed variants, which then counts as nothing to report.
  return true;
}

}  // namespace quarn
