// One stored client request prepared for the clients page: the stored text kept
// whole for answers, the search and twin keys, the budget and area limits read as
// amounts, and the criteria compiled so that matching reads no text again. An entry
// is made once per stored row and rebuilt only when its row changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_record.h"
#include "error.h"
#include "money.h"
#include "property_records.h"

namespace quarn {

// One compiled criterion. What each kind holds:
//   kIgnored: nothing (an empty value, or a key matching leaves out);
//   kTypeWish, kSwapModeWish, kMarketStatusWish, kRentPeriodWish: `text`, the value as stored;
//   kMortgageYearsWish: `number`, js_number_from_text of the value;
//   kPriceBound: `bound` and `upper`;
//   kRangeBound: `key` (the facet key), `bound` and `upper`;
//   kFacetWish: `key`, `text` (the folded value) and `items` (the value split at ",").
struct ClientCriterion {
  enum class Kind {
    kIgnored,
    kTypeWish,
    kSwapModeWish,
    kMarketStatusWish,
    kMortgageYearsWish,
    kRentPeriodWish,
    kPriceBound,
    kRangeBound,
    kFacetWish,
  };
  Kind kind = Kind::kIgnored;
  std::string key;
  std::string text;
  std::vector<std::string> items;
  AmountOrNote bound = std::int64_t{0};
  bool upper = false;
  double number = 0.0;
};

// Whether a request has some fitting property, once computed against one index.
struct MatchMemo {
  enum class State { kNotComputed, kYes, kNo, kError };
  State state = State::kNotComputed;
  std::string error;  // kError only: the note's text
};

struct ClientPageEntry {
  std::string id;
  std::string json;  // the stored data text, unchanged
  std::int64_t sort_key = 0;
  bool active = true;
  TransactionType type = TransactionType::kSale;
  std::string property_type;  // as stored; may name no property type
  int period_months = 1;      // the rent period's months; 1 for any other type
  AmountOrNote min = std::int64_t{0};
  AmountOrNote max = std::int64_t{0};
  AmountOrNote price_allowance = std::int64_t{0};
  AmountOrNote max_area = std::int64_t{0};
  AmountOrNote area_allowance = std::int64_t{0};
  bool has_max_area = false;
  bool has_rent_period_criterion = false;
  std::vector<ClientCriterion> criteria;
  std::string search_text;      // folded name, phone and notes
  std::string phone_digit_key;  // the search filter's phone key
  std::string phone_key;        // the twin key
  MatchMemo match_memo;
};

// One criterion per stored pair, in order: an empty value is ignored whatever the
// key; then the fixed keys; then keys of 3 bytes or more ending in "Min" or "Max"
// (case-sensitive) are range bounds on the rest of the key; every other key is a
// facet wish. Never fails: unreadable values become notes or numbers that match nothing.
std::vector<ClientCriterion> compile_criteria(const CriteriaPairs& pairs);

// The entry of one clients row (its data text, taken over, and its sort key).
// A text that the stored-request reader refuses answers map_json_error's
// VALIDATION_ERROR; unreadable amounts are not refused but kept as notes.
Result<ClientPageEntry> decode_client_entry(std::string json, std::int64_t sort_key);

}  // namespace quarn
