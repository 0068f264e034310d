// One property in detail: the edit form's view, and the two sensitive views behind
// section grants (the prices under "prices:" + id, the owner under "owner:" + id).
// The access check always comes before the property is read, so a caller without
// the grant learns nothing, not even whether the property exists. Nothing is
// written; no grant is used up or extended.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quarn {

struct Backend;

// property_editor: with an unlocked session, {media (public files), property, rate
// (the commission rate or null)}. SESSION_LOCKED, NOT_FOUND from load_property, or
// the mapped storage and decode errors.
Result<nlohmann::json> handle_property_editor(Backend& backend, std::string_view id);

// property_prices: with the grant "prices:" + id (else FORBIDDEN or SESSION_LOCKED),
// {advertisedPrice (the asking price), floorPrice (or null)}; then as the editor.
Result<nlohmann::json> handle_property_prices(Backend& backend, std::string_view id);

// property_owner: with the grant "owner:" + id, {documents (always []), files (the
// document files), ownerName, ownerPhone}; then as the editor.
Result<nlohmann::json> handle_property_owner(Backend& backend, std::string_view id);

}  // namespace quarn
