/*
 * Builds an in-memory index of the listings that are both listed and available, grouped by
 * transaction and property type, and reuses it while the listing-writes count stays the same.
 * obtain_match_index takes the slot out of the backend's caches or rebuilds it from the properties
 * table, and keep_match_index puts it back. Each entry holds its specifications as facet values in
 * one key order shared by the whole index. The text, amount and folded forms of a facet are worked
 * out on first request, following JavaScript's rules for turning values into text.
 */
#include "match_index.h"

#include <utility>
#include <variant>

#include "backend.h"
#include "change_tracking.h"
#include "damaged_row.h"
#include "js_number.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {
namespace {

constexpr std::string_view kPropertiesTable = "properties";

// Made on first need, so a facet nobody asks about carries only a null pointer. The functions that
// call this therefore write to the value, and two threads must not use them on one facet at once.
FacetCaches& caches_of(FacetValue& value) {
  if (!value.caches) value.caches = std::make_unique<FacetCaches>();
  return *value.caches;
}

bool is_indexed(const ListingState& state) {
  return state.kind == ListingKind::kListed && state.market_status == MarketStatus::kAvailable;
}

Result<std::vector<MatchRow>> read_match_rows(Connection& conn) {
  // This order carries through: entries are appended as rows come, so the positions in each bucket
  // rise in the same order.
  auto stmt = conn.prepare_cached("SELECT id, specifications, offer, state FROM properties ORDER BY sort_key DESC");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<MatchRow> rows;
  for (;;) {
    auto more = (*stmt)->step();
    if (!more) return fail(map_storage_error(more.error()));
    if (!*more) return rows;
    Statement& s = **stmt;
    auto id = s.column_text(0);
    auto specs = s.column_text(1);
    auto offer = s.column_text(2);
    auto state = s.column_text(3);
    // Checked before any decoding because the refusals below name the row by its id. One
    // unreadable or damaged row fails the whole read; no partial list is answered.
    for (const auto* column : {&id, &specs, &offer, &state}) {
      if (!*column) return fail(map_storage_error(column->error()));
    }
    MatchRow row;
    auto decoded_specs = parse_specifications(*specs);
    if (!decoded_specs) return fail(refuse_damaged_row(kPropertiesTable, *id, decoded_specs.error()));
    auto decoded_offer = deserialize_offer(*offer);
    if (!decoded_offer) return fail(refuse_damaged_row(kPropertiesTable, *id, decoded_offer.error()));
    auto decoded_state = parse_listing_state(*state);
    if (!decoded_state) return fail(refuse_damaged_row(kPropertiesTable, *id, decoded_state.error()));
    // Moved only now that nothing can refuse the row, since the refusals above still needed the
    // id.
    row.id = std::move(*id);
    row.specifications = std::move(*decoded_specs);
    row.offer = std::move(*decoded_offer);
    row.state = std::move(*decoded_state);
    rows.push_back(std::move(row));
  }
}

// The lane entry of one index entry: its price, period and notes as the entry holds them.
CandidateBudget candidate_budget(const MatchIndexEntry& entry) {
  CandidateBudget budget;
  if (const auto* price = std::get_if<std::int64_t>(&entry.price)) {
    budget.price = *price;
  } else {
    // A price given as a note leaves `budget.price` at its default, so a reader must look at the
    // flag before using the number.
    budget.notes |= CandidateBudget::kPriceNote;
  }
  if (std::holds_alternative<std::string>(entry.area)) budget.notes |= CandidateBudget::kAreaNote;
  // The lane holds the period in one byte, so the months must stay within 0 to 255.
  budget.period_months = static_cast<std::uint8_t>(entry.period_months);
  return budget;
}

}  // namespace

FacetValue facet_value(const nlohmann::json& value) {
  FacetValue v;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      v.kind = FacetValue::Kind::kText;
      v.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = FacetValue::Kind::kText;
      // Booleans become the words JavaScript prints for them and are plain text from here on.
      v.text = value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      v.kind = FacetValue::Kind::kNumber;
      // Integers become doubles, as in JavaScript, and lose exactness beyond 2^53:
      // 9007199254740993 becomes 9007199254740992.
      v.number = value.get<double>();
      break;
    case nlohmann::json::value_t::array:
      v.kind = FacetValue::Kind::kList;
      // A string item is taken raw because dump() would put quotes around it; ["a", 2] gives the
      // items a and 2.
      for (const nlohmann::json& item : value) v.items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
      break;
    case nlohmann::json::value_t::object:
      v.kind = FacetValue::Kind::kObjectText;
      // JavaScript's text for a plain object; its members are not kept.
      v.text = "[object Object]";
      break;
    default:
      v.kind = FacetValue::Kind::kNull;
      break;
  }
  return v;
}

// The reference points into `value` or its caches, so it holds only while the value lives and is
// not reassigned. Text kinds answer at once and need no caches.
const std::string& js_text_form(FacetValue& value) {
  if (value.kind == FacetValue::Kind::kText || value.kind == FacetValue::Kind::kObjectText) return value.text;
  FacetCaches& caches = caches_of(value);
  if (!caches.text_form) {
    switch (value.kind) {
      case FacetValue::Kind::kNumber:
        caches.text_form = js_number_text(value.number);
        break;
      case FacetValue::Kind::kList: {
        std::string joined;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
          // Joined with a comma and no blank: the items a and b give "a,b", and an empty list
          // gives an empty text.
          if (i > 0) joined.push_back(',');
          joined.append(value.items[i]);
        }
        caches.text_form = std::move(joined);
        break;
      }
      default:
        caches.text_form = "null";
        break;
    }
  }
  return *caches.text_form;
}

const AmountOrNote& cached_amount(FacetValue& value) {
  FacetCaches& caches = caches_of(value);
  // js_text_form may fill the same caches object but does not replace it, so the reference taken
  // above stays good.
  if (!caches.amount) caches.amount = parse_amount_or_note(js_text_form(value));
  return *caches.amount;
}

const std::string& cached_folded_text(FacetValue& value) {
  FacetCaches& caches = caches_of(value);
  if (!caches.folded) caches.folded = fold_arabic_text(js_text_form(value));
  return *caches.folded;
}

Result<MatchIndex> build_match_index(const std::vector<MatchRow>& rows) {
  MatchIndex index;
  for (const MatchRow& row : rows) {
    if (!is_indexed(row.state)) continue;
    const nlohmann::json specs = specifications_to_value(row.specifications);
    if (!specs.is_object()) return fail(code::kInternal, kInternalMessage);
    // The first indexed row sets the keys. Facets are stored by position without their keys, so
    // every later row must have the same keys in the same order; one that differs fails the whole
    // build.
    if (index.entries.empty()) {
      for (const auto& item : specs.items()) index.facet_keys.push_back(item.key());
    } else if (specs.size() != index.facet_keys.size()) {
      return fail(code::kInternal, kInternalMessage);
    }
    MatchIndexEntry entry;
    const Offer& offer = row.offer;
    if (offer.swap) entry.swap_mode = offer.swap->mode;
    // An offer without a rent payment period counts as one month.
    entry.period_months = offer.rent_payment_period ? payment_period_months(*offer.rent_payment_period) : 1;
    entry.transaction_type = offer.transaction_type;
    entry.property_type = row.specifications.property_type;
    entry.rent_period = offer.rent_payment_period;
    entry.mortgage_years = offer.mortgage_years;
    entry.price = parse_amount_or_note(offer.asking_price);
    entry.area = parse_amount_or_note(row.specifications.area_sqm);
    entry.facets.reserve(index.facet_keys.size());
    std::size_t k = 0;
    for (const auto& item : specs.items()) {
      // k cannot run past the end: the keys either came from this very row or were just found
      // equal in number.
      if (item.key() != index.facet_keys[k++]) return fail(code::kInternal, kInternalMessage);
      entry.facets.push_back(facet_value(item.value()));
    }
    // Taken before the push, so it is the position the new entry is about to get.
    const auto position = static_cast<std::uint32_t>(index.entries.size());
    index.entries.push_back(std::move(entry));
    const MatchIndexEntry& added = index.entries.back();
    const std::size_t bucket = MatchIndex::bucket_of(added.transaction_type, added.property_type);
    index.buckets[bucket].push_back(position);
    // The two lanes of a bucket grow together: element i of `budgets` describes the entry whose
    // position is element i of `buckets`. If the third indexed row is the first of its kind, both
    // get it at element 0, with position 2.
    index.budgets[bucket].push_back(candidate_budget(added));
  }
  return index;
}

FacetLookup lookup_js_property(std::span<const std::string> facet_keys, std::string_view key) {
  FacetLookup found;
  // Own keys are searched first, so a specification named like an inherited member hides it, as in
  // JavaScript.
  for (std::size_t i = 0; i < facet_keys.size(); ++i) {
    if (facet_keys[i] == key) {
      found.where = FacetLookup::Where::kOwn;
      found.position = i;
      return found;
    }
  }
  // Functions a plain JavaScript object inherits from Object.prototype. Reading one gives its
  // source text, so "toString" yields "function toString() { [native code] }".
  static constexpr std::string_view kFunctionMembers[] = {
      "valueOf",       "toString",         "toLocaleString",   "hasOwnProperty",   "isPrototypeOf",
      "propertyIsEnumerable", "__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__"};
  std::string text;
  if (key == "__proto__") {
    text = "[object Object]";
  } else if (key == "constructor") {
    text = "function Object() { [native code] }";
  } else {
    for (std::string_view member : kFunctionMembers) {
      if (member == key) text = "function " + std::string(key) + "() { [native code] }";
    }
    // Neither own nor inherited: the answer goes back with its defaults.
    if (text.empty()) return found;
  }
  found.where = FacetLookup::Where::kPrototype;
  found.prototype.kind = FacetValue::Kind::kObjectText;
  found.prototype.text = std::move(text);
  return found;
}

Result<MatchIndexSlot> obtain_match_index(Backend& backend, std::vector<ClientPageEntry>& entries) {
  auto writes = read_listing_writes(backend.conn);
  if (!writes) return fail(writes.error());
  // Moved out of the cache, so the caller owns it until keep_match_index; after any failure below
  // the cache stays empty and the next call rebuilds.
  std::optional<MatchIndexSlot> cached = std::exchange(backend.caches.match_index, std::nullopt);
  // Both counts must be present and equal; a missing count matches nothing and forces a rebuild.
  if (cached && cached->writes && *writes && *cached->writes == **writes) return std::move(*cached);
  // Freed before the rebuild so that two whole indexes are not held at once.
  cached.reset();
  // Memos belong to the index they were computed against.
  for (ClientPageEntry& entry : entries) entry.match_memo = MatchMemo{};
  auto rows = read_match_rows(backend.conn);
  if (!rows) return fail(rows.error());
  auto index = build_match_index(*rows);
  if (!index) return fail(index.error());
  // Read again because the first reading may have had no count to give. If this one has none
  // either, the slot is still usable now but will not match on the next call.
  auto after = read_listing_writes(backend.conn);
  if (!after) return fail(after.error());
  return MatchIndexSlot{std::move(*index), *after};
}

void keep_match_index(Backend& backend, MatchIndexSlot slot) {
  // Inside a transaction the slot is dropped, because a rollback could undo rows the index was
  // built from.
  if (!backend.conn.in_transaction()) backend.caches.match_index = std::move(slot);
}

}  // namespace quarn
