// The client request record: what a client is looking for, stored as one compact
// JSON text in clients.data. It has two readings of one text: Client, whose
// criteria are sorted by key (saving, reminders, answers), and StoredClient, whose
// criteria keep the order the pages' script engine gives the same object, so the
// core evaluates criteria in the order the pages do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "json.h"
#include "payload.h"
#include "property_records.h"

namespace quarn {

// Criteria in the pages' order: array-index keys ascending by number, then the
// other keys in the order they first appeared.
using CriteriaPairs = std::vector<std::pair<std::string, std::string>>;

template <class Criteria>
struct ClientRecord {
  std::string id;
  std::string name;
  std::string phone;
  TransactionType type = TransactionType::kSale;
  std::string property_type;  // the pages send a PropertyType text; not checked here
  PaymentPeriod period = PaymentPeriod::kMonthly;
  std::string min;
  std::string max;
  std::string max_area;
  std::optional<std::string> price_allowance;
  std::optional<std::string> area_allowance;
  Criteria criteria;
  bool active = true;
  std::optional<std::string> notes;

  bool operator==(const ClientRecord&) const = default;
};

using Client = ClientRecord<TextMap>;
using StoredClient = ClientRecord<CriteriaPairs>;

// The 14 keys in declared order (the written order and the array form's order).
extern const std::array<std::string_view, 14> kClientKeys;

// A whole clients.data text read as a Client: object form (undeclared keys skipped,
// a repeated key refused, every key but priceAllowance, areaAllowance and notes
// required; null and absent alike for those three) or an array of exactly 14 values.
// Nothing but white space may follow. Gives the record or the decode error.
Decoded<Client> parse_client(std::string_view text);
// The same text read as a StoredClient (criteria by deserialize_text_object).
Decoded<StoredClient> parse_stored_client(std::string_view text);

// The payload member `client` (already parsed: a repeated key kept its last value)
// read by the same key rules; object or array of 14 values; any other kind is a
// wrong type. Gives the record or one payload decode error.
Decoded<Client> client_from_value(const nlohmann::json& value);

// The compact text for clients.data: the 14 keys in declared order, priceAllowance,
// areaAllowance and notes left out when absent, criteria in the map's key order.
// Cannot fail.
std::string write_client_json(const Client& client);

// The answer value of a client: the same members (the three optional ones only when
// present), held in byte order of the keys. Cannot fail.
nlohmann::json client_to_value(const Client& client);

// Adds the member `period` with the period's text.
void value_map_put_period(nlohmann::json& object, PaymentPeriod period);

// Reads an object of texts into pairs in the pages' order: a repeated key keeps its
// first place and takes the later value; then the array-index keys move to the front,
// ascending by number. A non-object or a non-text value is a decode error.
Decoded<CriteriaPairs> deserialize_text_object(JsonReader& in);

// The number of a key that the pages' script engine treats as an array index: one or
// more ASCII digits without a leading "0" (except "0" itself), at most 4294967294.
// Nullopt for every other key.
std::optional<std::uint32_t> parse_index_key(std::string_view key);

// Reads an object of texts into a map sorted by key; a repeated key replaces the
// earlier value. A non-object or a non-text value is a decode error.
Decoded<TextMap> deserialize_criteria(JsonReader& in);

// False for "landmark" and "strategicPosition", which matching leaves out; true otherwise.
bool is_matched_criteria_key(std::string_view key);

// The criteria value under "mortgageYears", if any.
std::optional<std::string> find_mortgage_years(const TextMap& criteria);

// Each stored text read as one generic JSON value, in order. The first text that is
// not exactly one JSON value (white space around it allowed) stops the whole list
// with its decode error; nothing is skipped.
Decoded<std::vector<nlohmann::json>> parse_json_rows(std::span<const std::string> texts);

}  // namespace quarn
