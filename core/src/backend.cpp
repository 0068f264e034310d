/*
 * Gives the page text of a restore outcome; a value outside the enumeration also answers "held".
 */
#include "backend.h"

namespace quarn {

std::string_view restore_outcome_text(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::kCompleted:
      return "completed";
    case RestoreOutcome::kRolledBack:
      return "rolledBack";
    case RestoreOutcome::kHeld:
      return "held";
  }
  return "held";
}

}  // namespace quarn
