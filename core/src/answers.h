// The answer values that several commands share: the property value with its
// listing state and offer, the enumeration texts, the media item list, the
// reminder list, text-keyed maps and the compact property directory. Every
// builder gives a JSON tree (object keys in byte order) and cannot fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "property_records.h"

namespace quarn {

// One media item as the property answers show it.
struct MediaItem {
  std::string id;
  std::string name;
  std::string kind;  // "image" or "video"
  std::string mime;
  std::int64_t bytes = 0;
  std::string availability;  // "ready" or "missing", as the command found the file
};

// One client reminder joined with its client request, with the due flag the
// command computed.
struct ReminderItem {
  std::string client_id;
  bool due = false;
  std::string due_on;
  std::string name;
  std::string note;
  std::string phone;
  std::string set_at;
};

nlohmann::json transaction_type_to_value(TransactionType v);
nlohmann::json market_status_to_value(MarketStatus v);
nlohmann::json payment_period_to_value(PaymentPeriod v);

// {mode:"direct"} or {difference, mode:"difference", payer}.
nlohmann::json swap_terms_to_value(const SwapTerms& terms);
// The keys of the stored state; an archived state's marketStatus only when held.
nlohmann::json listing_state_to_value(const ListingState& state);
// askingPrice, rentPaymentPeriod (null when none) and transactionType always;
// mortgageYears, notes, swap and swapWanted only when the offer has them.
nlohmann::json offer_to_value(const Offer& offer);
// createdAt, id, images (always []), offer, specifications, state, updatedAt,
// version, video (always null).
nlohmann::json property_to_value(const StoredProperty& property);

// {availability, bytes, id, kind, mime, name}.
nlohmann::json media_item_to_value(const MediaItem& item);
// An array of media_item_to_value, in the order given.
nlohmann::json media_items_to_value(const std::vector<MediaItem>& items);
nlohmann::json reminder_to_value(const ReminderItem& reminder);
nlohmann::json reminders_to_value(const std::vector<ReminderItem>& reminders);
// An object with one entry per map entry.
nlohmann::json map_to_value(const std::map<std::string, nlohmann::json>& map);

// The compact directory pieces: the state as [kind, values...], the offer as
// [type, price, period] plus an object of its later keys when it has any, the 22
// specification values in declared order, a media item as [id, name, kind, mime,
// bytes, availability], and a row as [id, version, createdAt, updatedAt or null
// when unchanged, state, offer, specifications].
nlohmann::json compact_state_to_value(const ListingState& state);
nlohmann::json compact_offer_to_value(const Offer& offer);
nlohmann::json compact_specifications_to_value(const Specifications& s);
nlohmann::json compact_media_item_to_value(const MediaItem& item);
nlohmann::json compact_row_to_value(const StoredProperty& property);
// The whole `properties_list_compact` answer: archiveReasons, format 1, media
// (property id to compact items), rows in the order given, and specKeys.
nlohmann::json compact_property_list_to_value(const std::vector<StoredProperty>& rows,
                                              const std::map<std::string, std::vector<MediaItem>>& media,
                                              const std::map<std::string, std::string>& archive_reasons);

}  // namespace quarn
