/*
 * Looks for twins with one linear scan over the cached list, both for a position in that list and
 * for an id and phone given by a caller. The command checks the session before it touches the
 * cache, reads the twin's row while it still holds the list, and gives the list back last.
 */
#include "client_twin.h"

#include "backend.h"
#include "client_cache.h"
#include "phone_match.h"
#include "session.h"

namespace quarn {

std::optional<std::size_t> find_twin(const std::vector<ClientPageEntry>& entries, std::string_view id,
                                     std::string_view key) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ClientPageEntry& e = entries[i];
    if (e.active && e.id != id && e.phone_key == key) return i;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> find_twin_index(const std::vector<ClientPageEntry>& entries,
                                                                   std::size_t position) {
  const ClientPageEntry& entry = entries[position];
  // The entry's own id is passed so that an active entry is never its own twin; `position` must
  // lie inside `entries`, as the access is unchecked.
  std::optional<std::size_t> twin = find_twin(entries, entry.id, entry.phone_key);
  if (!twin) return std::nullopt;
  return std::pair{position, *twin};
}

Result<nlohmann::json> handle_client_twin(Backend& backend, std::string_view id, std::string_view phone) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto entries = refresh_client_cache(backend);
  if (!entries) return fail(entries.error());
  nlohmann::json answer = nullptr;
  if (std::optional<std::size_t> twin = find_twin(*entries, id, phone_match_key(phone))) {
    const std::size_t position = *twin;
    auto rows = cached_rows_json(*entries, std::span<const std::size_t>(&position, 1));
    if (!rows) return fail(rows.error());
    answer = std::move(rows->front());
  }
  // The list is moved away here, so the twin's row has to be read before this call.
  keep_client_cache(backend, std::move(*entries));
  return answer;
}

}  // namespace quarn
