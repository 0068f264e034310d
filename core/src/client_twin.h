// Twin requests: another open request with the same phone, by the twin key of the
// phone. The request editor asks before saving; the clients page shows the open
// twin of each ended request on its page.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_entry.h"
#include "error.h"

namespace quarn {

struct Backend;

// The position of the first entry, newest first, that is active, has an id other than
// `id` and has the twin key `key` (both compared byte for byte), or none.
std::optional<std::size_t> find_twin(const std::vector<ClientPageEntry>& entries, std::string_view id,
                                     std::string_view key);

// `position` paired with the position of its entry's twin, or none when it has none.
std::optional<std::pair<std::size_t, std::size_t>> find_twin_index(const std::vector<ClientPageEntry>& entries,
                                                                   std::size_t position);

// client_twin: with an unlocked session (else SESSION_LOCKED), the stored JSON of the
// twin of a request with `id` and `phone` (the id need not be stored), or null.
// The cache refresh's errors are the answer; a twin whose text does not parse
// answers map_json_error's error and drops the cached list.
Result<nlohmann::json> handle_client_twin(Backend& backend, std::string_view id, std::string_view phone);

}  // namespace quarn
