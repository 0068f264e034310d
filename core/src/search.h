// The property search: the text rules shared by the typed search and the index
// (normalising, digits and the phone form, decimal text, type words, display
// numbers), the parsed query, the index entries with their matcher, and the index
// cache that lives in the Backend between commands, keyed by the listing-writes count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "property_records.h"

namespace quarn {

struct Backend;

// The search form of a text: trimmed of white space; alef forms become bare alef;
// with `fold`, teh marbuta becomes heh and alef maksura yeh; tatweel and the marks
// U+064B..U+065F dropped; Arabic-Indic digits become ASCII; the rest of the Arabic
// block kept; every other character lower-cased (full mapping). Inner white space
// stays. Never fails.
std::string normalize_search_text(std::string_view text, bool fold);

// Arabic-Indic digits become ASCII; blanks, brackets, "-", ".", "/", en dash,
// direction and format marks and all white space are dropped; the rest (a "+"
// included) is kept. Never fails.
std::string normalize_digits(std::string_view text);

// The phone form of a digit text: one leading "+" removed, then "00964", or "964"
// before at least nine more bytes, replaced by "0" (absorbing one "0" after the
// code); any other text is answered without its "+". Never fails.
std::string search_phone_form(std::string_view text);

// One or more ASCII digits, optionally a "." and one or more digits; nothing else.
bool is_decimal_text(std::string_view text);

// The property-type word that a normalised, folded word stands for (its article
// "ال" stripped when at least 3 characters follow), or none.
std::optional<std::string_view> match_type_word(std::string_view word);

// The display number of a property id: the final digits of a demonstration id
// ("demo..." ending in digits) padded with "0" to 4 characters, else the first 6
// characters upper-cased.
std::string property_display_number(std::string_view id);

// A parsed search text. `value` is the phone digits, the area number, the number
// text or the words text by kind; empty for kNone.
struct SearchQuery {
  enum class Kind { kNone, kPhone, kArea, kNumber, kWords };
  Kind kind = Kind::kNone;
  std::string value;

  bool operator==(const SearchQuery&) const = default;
};

// What the user meant by a typed search: nothing (every property), a phone number,
// an area with a unit, a plot or reference number, or words. Never fails.
SearchQuery parse_search_query(std::string_view search);

// One property as the search sees it; every text already in its compared form.
struct PropertySearchEntry {
  std::optional<double> area;
  std::string id;
  std::string display_number;  // lower case
  std::string plot_number;
  std::string section_number;
  std::string phone;
  std::string text;  // district, landmark, owner, type and offer words, folded
  PropertyType property_type = PropertyType::kHouse;
};

PropertySearchEntry build_search_entry(std::string_view id, const Specifications& specifications,
                                       const Offer& offer, std::string_view owner_name,
                                       std::string_view owner_phone);

bool match_search_entry(const PropertySearchEntry& entry, const SearchQuery& query);

// The index at one listing-writes count, newest property first, with the sort key of
// each entry (so that re-read properties merge back into their places).
struct SearchIndex {
  std::int64_t writes = 0;
  std::vector<PropertySearchEntry> entries;
  std::vector<std::int64_t> sort_keys;
};

// The Backend's slot: the index when one is held, and how many times an index was
// built whole (by a list or a search) since the Backend was made, for tests to see
// whether a call rebuilt it; an update in place of a few changed properties is no build.
struct SearchIndexCache {
  std::optional<SearchIndex> index;
  std::uint64_t builds = 0;
};

// The index of `rows` (newest first) with their sort keys, at writes 0. Cannot fail.
SearchIndex search_index_of(const std::vector<StoredProperty>& rows, std::span<const std::int64_t> sort_keys);

// Brings the index up to date for a list that has read every row (newest first, with
// their sort keys): kept at the current count; the changed properties (the change
// tracking's ids, at most 256) re-read and merged in place; otherwise built whole from
// `rows`. Nothing is kept inside an open transaction. A failure reading the count or a
// changed row answers its error (map_storage_error's or map_json_error's) and leaves
// the cache empty, except a failure of the first count read, which leaves it as it was.
Status prime_search_index(Backend& backend, const std::vector<StoredProperty>& rows,
                          std::span<const std::int64_t> sort_keys);

// properties_search: with an unlocked session (else SESSION_LOCKED), the ids of the
// properties that match `search`, newest first, as a JSON array. When the count moved
// the index is updated in place or rebuilt from the table as prime_search_index does;
// an undecodable stored text answers map_json_error's error and a database failure
// map_storage_error's, both leaving the cache empty.
Result<nlohmann::json> handle_properties_search(Backend& backend, std::string_view search);

}  // namespace quarn
