/*
 * Turns one stored client text into an entry that matching can use without reading text again.
 * decode_client_entry parses the text first, and a refused text ends there with no entry made. It
 * then derives the search and phone keys, reads the limits and hands the criteria to
 * compile_criteria, which sends each pair through compile_one. Those later steps have no error
 * path, because an amount that cannot be read stays in the entry as a note.
 */
#include "client_entry.h"

#include "js_number.h"
#include "phone.h"
#include "phone_match.h"
#include "text.h"

namespace quarn {
namespace {

using Kind = ClientCriterion::Kind;

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a text shorter than the suffix the subtraction would wrap
  // and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty parts are kept and nothing is trimmed: "a,,b" gives "a", "" and "b", and an empty value
// gives one empty item.
std::vector<std::string> split_items(std::string_view value) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = value.find(',');
    items.emplace_back(value.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

ClientCriterion compile_one(const std::string& key, const std::string& value) {
  ClientCriterion c;
  if (value.empty() || key == "landmark" || key == "strategicPosition") return c;
  if (key == "transactionType" || key == "swapMode" || key == "marketStatus" || key == "rentPaymentPeriod") {
    c.kind = key == "transactionType" ? Kind::kTypeWish
             : key == "swapMode"      ? Kind::kSwapModeWish
             : key == "marketStatus"  ? Kind::kMarketStatusWish
                                      : Kind::kRentPeriodWish;
    c.text = value;
    return c;
  }
  if (key == "mortgageYears") {
    c.kind = Kind::kMortgageYearsWish;
    c.number = js_number_from_text(value);
    return c;
  }
  if (key == "priceMin" || key == "priceMax") {
    c.kind = Kind::kPriceBound;
    c.bound = parse_amount_or_note(value);
    c.upper = key == "priceMax";
    return c;
  }
  // Has to follow the priceMin and priceMax test, or those keys would become range bounds on
  // "price". For example, "areaSqmMax" gives the key "areaSqm" with upper true.
  if (ends_with(key, "Min") || ends_with(key, "Max")) {
    c.kind = Kind::kRangeBound;
    c.key = key.substr(0, key.size() - 3);
    c.bound = parse_amount_or_note(value);
    c.upper = ends_with(key, "Max");
    return c;
  }
  c.kind = Kind::kFacetWish;
  c.key = key;
  c.text = fold_arabic_text(value);
  c.items = split_items(value);
  return c;
}

// An amount text read with a default for the empty text (none: the empty text gives a note).
AmountOrNote read_limit(std::string_view text, std::string_view empty_as) {
  return parse_amount_or_note(text.empty() ? empty_as : text);
}

}  // namespace

std::vector<ClientCriterion> compile_criteria(const CriteriaPairs& pairs) {
  std::vector<ClientCriterion> criteria;
  criteria.reserve(pairs.size());
  for (const auto& [key, value] : pairs) criteria.push_back(compile_one(key, value));
  return criteria;
}

Result<ClientPageEntry> decode_client_entry(std::string json, std::int64_t sort_key) {
  Decoded<StoredClient> decoded = parse_stored_client(json);
  if (!decoded) return fail(map_json_error(decoded.error()));
  StoredClient& client = *decoded;
  ClientPageEntry entry;
  entry.id = std::move(client.id);
  entry.search_text = fold_arabic_text(client.name + " " + client.phone + " " + client.notes.value_or(""));
  entry.phone_digit_key = iraqi_phone_key(phone_digits(trim_js_space(client.phone)));
  entry.phone_key = phone_match_key(client.phone);
  entry.property_type = std::move(client.property_type);
  entry.type = client.type;
  entry.period_months = client.type == TransactionType::kRent ? payment_period_months(client.period) : 1;
  // An empty maximum becomes a note here, while an empty minimum or allowance counts as zero
  // through read_limit.
  entry.max_area = parse_amount_or_note(client.max_area);
  entry.area_allowance = read_limit(client.area_allowance.value_or(""), "0");
  entry.min = read_limit(client.min, "0");
  entry.max = parse_amount_or_note(client.max);
  entry.price_allowance = read_limit(client.price_allowance.value_or(""), "0");
  entry.criteria = compile_criteria(client.criteria);
  for (const auto& [key, value] : client.criteria) {
    // An empty value does not set the flag, just as compile_one ignores such a pair.
    if (key == "rentPaymentPeriod" && !value.empty()) entry.has_rent_period_criterion = true;
  }
  entry.has_max_area = !client.max_area.empty();
  entry.json = std::move(json);
  entry.sort_key = sort_key;
  entry.active = client.active;
  return entry;
}

}  // namespace quarn
