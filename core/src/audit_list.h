// audit_list: the office's latest audit rows, newest first.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "sqlite.h"

namespace quarn {

// The limit of audit_list when the page sends none.
inline constexpr std::int64_t kDefaultAuditLimit = 200;

// The newest audit rows, at most `limit` after bounding it to 1..1000, each as
// {action, at, detail, entity, entityId}; a detail text that is not JSON gives null.
// A failing query or a column that cannot be read as text answers the storage refusal
// and no partial list. The gate and the "limit" field are the dispatcher's.
Result<nlohmann::json> handle_audit_list(Backend& backend, std::int64_t limit);

// One audit row (at, action, entity, entity_id, detail) as its answer object, or the
// layer error of a column that cannot be read as text.
SqlResult<nlohmann::json> map_audit_row(const Statement& row);

}  // namespace quarn
