/*
 * Turns stored properties, media items, reminders and their parts into JSON trees of two shapes.
 * The keyed shape names its values; the compact one drops the names and lets the position in an
 * array carry the meaning, so element order there must not change unnoticed. Compact offers and
 * specifications are cut from the keyed trees, while compact states and media items are built
 * separately, so a change to those has to be made in both shapes. The functions keep no state and
 * read just their arguments.
 */
#include "answers.h"

#include <utility>

#include "json.h"

namespace quarn {

nlohmann::json transaction_type_to_value(TransactionType v) { return text_to_value(transaction_type_text(v)); }
nlohmann::json market_status_to_value(MarketStatus v) { return text_to_value(market_status_text(v)); }
nlohmann::json payment_period_to_value(PaymentPeriod v) { return text_to_value(payment_period_text(v)); }

nlohmann::json swap_terms_to_value(const SwapTerms& terms) {
  nlohmann::json object = nlohmann::json::object();
  // A direct swap has no difference to pay, so the early return leaves out whatever the difference
  // and payer fields still hold.
  if (terms.mode == SwapMode::kDirect) {
    value_map_put_tag(object, "mode", "direct");
    return object;
  }
  value_map_put_text(object, "difference", terms.difference);
  value_map_put_tag(object, "mode", "difference");
  value_map_put_text(object, "payer", swap_payer_text(terms.payer));
  return object;
}

nlohmann::json listing_state_to_value(const ListingState& state) {
  nlohmann::json object = nlohmann::json::object();
  // The kind's number indexes the text table, so the enumeration and kListingKindTexts must keep
  // the same order. A new kind also needs a case here and in compact_state_to_value, or its answer
  // holds the kind alone.
  value_map_put_tag(object, "kind", kListingKindTexts[static_cast<std::size_t>(state.kind)]);
  switch (state.kind) {
    case ListingKind::kListed:
      // A listed property without a stored status is answered as available, so this kind has the
      // key in either case; an archived one without a status gets no key.
      object["marketStatus"] = market_status_to_value(state.market_status.value_or(MarketStatus::kAvailable));
      break;
    case ListingKind::kArchived:
      value_map_put_text(object, "archiveId", state.archive_id);
      if (state.market_status) object["marketStatus"] = market_status_to_value(*state.market_status);
      break;
    case ListingKind::kClosed:
      value_map_put_text(object, "currentDealId", state.current_deal_id);
      object["transactionType"] = transaction_type_to_value(state.transaction_type);
      break;
  }
  return object;
}

nlohmann::json offer_to_value(const Offer& offer) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "askingPrice", offer.asking_price);
  if (offer.mortgage_years) value_map_put_i64(object, "mortgageYears", *offer.mortgage_years);
  if (offer.notes) value_map_put_text(object, "notes", *offer.notes);
  object["rentPaymentPeriod"] =
      offer.rent_payment_period ? payment_period_to_value(*offer.rent_payment_period) : nlohmann::json(nullptr);
  if (offer.swap) object["swap"] = swap_terms_to_value(*offer.swap);
  if (offer.swap_wanted) value_map_put_text(object, "swapWanted", *offer.swap_wanted);
  object["transactionType"] = transaction_type_to_value(offer.transaction_type);
  return object;
}

nlohmann::json property_to_value(const StoredProperty& property) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "createdAt", property.created_at);
  value_map_put_text(object, "id", property.id);
  // No media reaches this function, so images and video hold these fixed values whatever files the
  // property has; both keys are still present in the answer.
  object["images"] = nlohmann::json::array();
  object["offer"] = offer_to_value(property.offer);
  object["specifications"] = specifications_to_value(property.specifications);
  object["state"] = listing_state_to_value(property.state);
  value_map_put_text(object, "updatedAt", property.updated_at);
  value_map_put_i64(object, "version", property.version);
  object["video"] = nullptr;
  return object;
}

nlohmann::json media_item_to_value(const MediaItem& item) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "availability", item.availability);
  value_map_put_i64(object, "bytes", item.bytes);
  value_map_put_text(object, "id", item.id);
  value_map_put_text(object, "kind", item.kind);
  value_map_put_text(object, "mime", item.mime);
  value_map_put_text(object, "name", item.name);
  return object;
}

nlohmann::json media_items_to_value(const std::vector<MediaItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(media_item_to_value(item));
  return list;
}

nlohmann::json reminder_to_value(const ReminderItem& reminder) {
  nlohmann::json object = nlohmann::json::object();
  value_map_put_text(object, "clientId", reminder.client_id);
  value_map_put_bool(object, "due", reminder.due);
  value_map_put_text(object, "dueOn", reminder.due_on);
  value_map_put_text(object, "name", reminder.name);
  value_map_put_text(object, "note", reminder.note);
  value_map_put_text(object, "phone", reminder.phone);
  value_map_put_text(object, "setAt", reminder.set_at);
  return object;
}

nlohmann::json reminders_to_value(const std::vector<ReminderItem>& reminders) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& reminder : reminders) list.push_back(reminder_to_value(reminder));
  return list;
}

nlohmann::json map_to_value(const std::map<std::string, nlohmann::json>& map) {
  // Starting from object() makes an empty map answer an empty object; a default json value would
  // be null.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

nlohmann::json compact_state_to_value(const ListingState& state) {
  // The length depends on the kind: listed gives 2 elements, archived 2 or 3 depending on whether
  // a status is held, closed 3. A reader has to look at the first element before it can place the
  // others.
  nlohmann::json list = nlohmann::json::array();
  value_list_push_text(list, kListingKindTexts[static_cast<std::size_t>(state.kind)]);
  switch (state.kind) {
    case ListingKind::kListed:
      list.push_back(market_status_to_value(state.market_status.value_or(MarketStatus::kAvailable)));
      break;
    case ListingKind::kArchived:
      value_list_push_text(list, state.archive_id);
      if (state.market_status) list.push_back(market_status_to_value(*state.market_status));
      break;
    case ListingKind::kClosed:
      value_list_push_text(list, state.current_deal_id);
      list.push_back(transaction_type_to_value(state.transaction_type));
      break;
  }
  return list;
}

nlohmann::json compact_offer_to_value(const Offer& offer) {
  // Starts from the keyed offer, moves three fixed keys into positions and keeps what is left. An
  // offer with notes and no rent period gives [type, price, null, {notes}]; with no optional key
  // set, the list ends after 3 elements. A key added to offer_to_value lands in the trailing
  // object without a change here.
  nlohmann::json rest = offer_to_value(offer);
  nlohmann::json list = nlohmann::json::array();
  for (const char* key : {"transactionType", "askingPrice", "rentPaymentPeriod"}) {
    auto it = rest.find(key);
    // The value is copied into the list before the erase, which invalidates the iterator.
    list.push_back(it != rest.end() ? *it : nlohmann::json(nullptr));
    rest.erase(key);
  }
  if (!rest.empty()) list.push_back(std::move(rest));
  return list;
}

nlohmann::json compact_specifications_to_value(const Specifications& s) {
  nlohmann::json value = specifications_to_value(s);
  nlohmann::json list = nlohmann::json::array();
  // Indexing a non-const json object adds null for an absent key, so a value that is not there
  // cannot shift the positions after it.
  for (std::string_view key : kSpecificationKeys) list.push_back(value[std::string(key)]);
  return list;
}

nlohmann::json compact_media_item_to_value(const MediaItem& item) {
  nlohmann::json list = nlohmann::json::array();
  value_list_push_text(list, item.id);
  value_list_push_text(list, item.name);
  value_list_push_text(list, item.kind);
  value_list_push_text(list, item.mime);
  list.push_back(item.bytes);
  value_list_push_text(list, item.availability);
  return list;
}

nlohmann::json compact_row_to_value(const StoredProperty& property) {
  nlohmann::json row = nlohmann::json::array();
  value_list_push_text(row, property.id);
  row.push_back(property.version);
  value_list_push_text(row, property.created_at);
  // The two times are compared as texts, so the same moment written in two forms would count as a
  // change.
  value_list_push_opt_text(row, property.updated_at == property.created_at
                                    ? std::nullopt
                                    : std::optional<std::string>(property.updated_at));
  row.push_back(compact_state_to_value(property.state));
  row.push_back(compact_offer_to_value(property.offer));
  row.push_back(compact_specifications_to_value(property.specifications));
  return row;
}

nlohmann::json compact_property_list_to_value(const std::vector<StoredProperty>& rows,
                                              const std::map<std::string, std::vector<MediaItem>>& media,
                                              const std::map<std::string, std::string>& archive_reasons) {
  std::map<std::string, nlohmann::json> reasons;
  for (const auto& [id, reason] : archive_reasons) reasons.emplace(id, text_to_value(reason));
  std::map<std::string, nlohmann::json> media_values;
  // Media and reasons are carried over by id without a look at the rows: an id that has no row
  // still appears, and a property absent from the map gets no entry rather than an empty list.
  for (const auto& [id, items] : media) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) list.push_back(compact_media_item_to_value(item));
    media_values.emplace(id, std::move(list));
  }
  nlohmann::json row_values = nlohmann::json::array();
  for (const auto& row : rows) row_values.push_back(compact_row_to_value(row));
  // A reader pairs element i of specKeys with element i of a row's specifications. Both are taken
  // from kSpecificationKeys, and they must keep sharing that one source.
  std::vector<std::string> keys(kSpecificationKeys.begin(), kSpecificationKeys.end());

  nlohmann::json object = nlohmann::json::object();
  object["archiveReasons"] = map_to_value(reasons);
  value_map_put_i64(object, "format", 1);
  object["media"] = map_to_value(media_values);
  object["rows"] = std::move(row_values);
  value_map_put_text_list(object, "specKeys", keys);
  return object;
}

}  // namespace quarn
