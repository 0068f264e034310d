// Saving a client request: the checks of a request in their fixed order, the cleaning
// of its criteria and notes, and the one row written per request. Every save replaces
// the whole record and takes a new, highest sort key, so a saved request comes first
// in every newest-first list; saving a request as ended removes its reminder.
#pragma once

#include <nlohmann/json.hpp>

#include "backend.h"
#include "client_record.h"
#include "error.h"
#include "payload.h"

namespace quarn {

// The range criteria (areaSqm, frontageM, depthM, streetWidthM as measures; bedrooms,
// bathrooms, floors as counts), each with its "Min" and then its "Max" key; an empty
// value counts as absent. A value that is no amount answers parse_money's refusal, a
// count that is not a whole number "<label>: اكتب عدداً صحيحاً غير سالب.", a minimum
// above its maximum "<label>: الحد الأدنى لا يتجاوز الأعلى." (all VALIDATION_ERROR).
// Other keys are not looked at.
Status validate_range_criteria(const TextMap& criteria);

// The steps of client_save after the payload was decoded and the session checked:
// name and phone, phone form, budget, area limit, margins, mortgage years, range
// criteria, id; then the phone stored normalised, the criteria without the keys that
// matching leaves out, the notes trimmed (left out when blank), the row upserted with
// a new sort key, and an ended request's reminder deleted with its "reminder.end"
// audit row. Answers {"client": the record as saved}; the first failing check answers
// its VALIDATION_ERROR, a database failure map_storage_error's refusal.
Result<nlohmann::json> handle_client_save(Backend& backend, Client client);

}  // namespace quarn
