// The properties a client could take now (listed and available), grouped by
// transaction type and property type, with price, area and mortgage years already
// read and the specifications turned into facet values that criteria look up by
// key the way the request editor's script does: a plain object of texts, numbers,
// lists and nulls, whose prototype members answer too, compared through their
// String() text. The index lives in the Backend under the listing-writes count
// it was built at and is rebuilt only when a property row was written since.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_entry.h"
#include "error.h"
#include "money.h"
#include "property_records.h"

namespace quarn {

struct Backend;

struct FacetCaches {
  std::optional<std::string> text_form;  // for kinds whose text form is not held already
  std::optional<AmountOrNote> amount;
  std::optional<std::string> folded;
};

// One specification value as the script sees it. `text` holds a text or an object
// text, `number` a number, `items` a list; the caches fill on first use and last
// as long as the value.
struct FacetValue {
  enum class Kind { kNull, kText, kNumber, kList, kObjectText };
  Kind kind = Kind::kNull;
  double number = 0.0;
  std::string text;
  std::vector<std::string> items;
  std::unique_ptr<FacetCaches> caches;
};

// null; a string (copied) or a boolean ("true", "false") as text; a number as a
// double; an array as a list (strings copied, other elements as compact JSON); an
// object as the object text "[object Object]". Never fails.
FacetValue facet_value(const nlohmann::json& value);

// The value's String() text: "null"; the text; the items joined with ","; the
// number by js_number_text. Computed once per value.
const std::string& js_text_form(FacetValue& value);
// parse_amount_or_note of the text form, computed once per value.
const AmountOrNote& cached_amount(FacetValue& value);
// fold_arabic_text of the text form, computed once per value.
const std::string& cached_folded_text(FacetValue& value);

struct MatchIndexEntry {
  TransactionType transaction_type = TransactionType::kSale;
  PropertyType property_type = PropertyType::kHouse;
  std::optional<PaymentPeriod> rent_period;
  int period_months = 1;  // of the rent period; 1 without one
  std::optional<std::int64_t> mortgage_years;
  AmountOrNote price = std::int64_t{0};
  AmountOrNote area = std::int64_t{0};
  std::optional<SwapMode> swap_mode;
  // One per key of MatchIndex::facet_keys, in that order.
  std::vector<FacetValue> facets;
};

// What the budget-first test reads of one candidate, kept in a lane beside its bucket so
// that a pass over the bucket touches a few bytes per candidate instead of the entry.
struct CandidateBudget {
  static constexpr std::uint8_t kPriceNote = 1;
  static constexpr std::uint8_t kAreaNote = 2;
  std::int64_t price = 0;  // the price in thousandths; 0 when it is a note
  // Per facet position (the first 64): whether it has been asked if a range bound on
  // it can meet a note, and the answer (null, or an amount that is no note).
  std::uint64_t range_checked = 0;
  std::uint64_t range_safe = 0;
  std::uint8_t period_months = 1;  // as MatchIndexEntry::period_months
  std::uint8_t notes = 0;  // kPriceNote, kAreaNote: which of the two is a note
};

struct MatchIndex {
  // The keys of every entry's specifications value, in that value's order (every
  // specifications value has the same keys).
  std::vector<std::string> facet_keys;
  std::vector<MatchIndexEntry> entries;  // newest property first
  // Positions in entries by (transaction type, property type); an empty bucket has no property.
  std::array<std::vector<std::uint32_t>, 4 * 5> buckets;
  // Per bucket, the budget of each of its entries, in the bucket's order.
  std::array<std::vector<CandidateBudget>, 4 * 5> budgets;

  static std::size_t bucket_of(TransactionType t, PropertyType p) {
    return static_cast<std::size_t>(t) * 5 + static_cast<std::size_t>(p);
  }
  std::span<const std::uint32_t> bucket(TransactionType t, PropertyType p) const { return buckets[bucket_of(t, p)]; }
  std::span<CandidateBudget> bucket_budgets(TransactionType t, PropertyType p) { return budgets[bucket_of(t, p)]; }
};

// The Backend's slot: the index with the listing-writes count it belongs to (none:
// it is not reused).
struct MatchIndexSlot {
  MatchIndex index;
  std::optional<std::int64_t> writes;
};

// One decoded properties row.
struct MatchRow {
  std::string id;
  Specifications specifications;
  Offer offer;
  ListingState state;
};

// The index of the rows (newest first): only listed, available properties, each in
// the bucket of its offer's transaction type and its property type. Answers INTERNAL
// should a specifications value not be an object of the same keys as the others.
Result<MatchIndex> build_match_index(const std::vector<MatchRow>& rows);

// Where a criterion key is found on a property: at a position of facet_keys, as one
// of the 12 Object prototype members (the value made here, its text the member's
// source text), or nowhere.
struct FacetLookup {
  enum class Where { kNone, kOwn, kPrototype };
  Where where = Where::kNone;
  std::size_t position = 0;
  FacetValue prototype;
};
FacetLookup lookup_js_property(std::span<const std::string> facet_keys, std::string_view key);

// The index for one clients page call, taken out of the Backend: reused when it was
// built at the current listing-writes count, else built from every properties row
// (newest first) after resetting the match memo of every entry in `entries`. The
// caller hands it back with keep_match_index. Storage failures answer
// map_storage_error's error, a row that does not decode map_json_error's (logged
// with its id); no index remains then.
Result<MatchIndexSlot> obtain_match_index(Backend& backend, std::vector<ClientPageEntry>& entries);

// Puts the index back into the Backend unless a transaction is open on the connection.
void keep_match_index(Backend& backend, MatchIndexSlot slot);

}  // namespace quarn
