/*
 * Builds three read-only JSON answers about one property, each holding only what its access check
 * covers. Every handler checks access first, then loads the property, then its media where the
 * answer has any, and returns the first refusal it meets.
 */
#include "property_views.h"

#include <string>

#include "answers.h"
#include "backend.h"
#include "property.h"
#include "property_lists.h"
#include "session.h"

namespace quarn {
namespace {

// Keeps "not set" apart from an empty text: no value becomes null, while an empty text stays "".
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// Needs only an unlocked session, so the media list is limited to the "public" role; the
// "document" files are left to handle_property_owner.
Result<nlohmann::json> handle_property_editor(Backend& backend, std::string_view id) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto property = load_property(backend.conn, id);
  if (!property) return fail(property.error());
  auto media = list_property_media(backend, id, "public");
  if (!media) return fail(media.error());
  nlohmann::json answer = nlohmann::json::object();
  answer["media"] = media_items_to_value(*media);
  answer["property"] = property_to_value(*property);
  answer["rate"] = optional_text(property->commission_rate);
  return answer;
}

Result<nlohmann::json> handle_property_prices(Backend& backend, std::string_view id) {
  // The grant is tied to this one id, so a grant for another property's prices does not open
  // these.
  if (auto access = require_property_access(backend.session, "prices:", id, false); !access) return fail(access.error());
  auto property = load_property(backend.conn, id);
  if (!property) return fail(property.error());
  nlohmann::json answer = nlohmann::json::object();
  // The asking price is part of the offer record, while the floor price is a separate optional
  // column and may be null.
  answer["advertisedPrice"] = property->offer.asking_price;
  answer["floorPrice"] = optional_text(property->floor_price);
  return answer;
}

Result<nlohmann::json> handle_property_owner(Backend& backend, std::string_view id) {
  if (auto access = require_property_access(backend.session, "owner:", id, false); !access) return fail(access.error());
  auto property = load_property(backend.conn, id);
  if (!property) return fail(property.error());
  // The "document" role is listed only here, behind the owner grant.
  auto files = list_property_media(backend, id, "document");
  if (!files) return fail(files.error());
  nlohmann::json answer = nlohmann::json::object();
  answer["documents"] = nlohmann::json::array();
  answer["files"] = media_items_to_value(*files);
  answer["ownerName"] = property->owner_name;
  answer["ownerPhone"] = property->owner_phone;
  return answer;
}

}  // namespace quarn
