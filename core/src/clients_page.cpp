#include "clients_page.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <variant>

#include "backend.h"
#include "client_cache.h"
#include "client_twin.h"
#include "name_phone_match.h"
#include "session.h"

namespace quarn {
namespace {

using Kind = ClientCriterion::Kind;

// How one candidate property fares against a request.
enum class Outcome { kFail, kError, kFits, kAlternative };

const std::string* note_of(const AmountOrNote& value) { return std::get_if<std::string>(&value); }
Int128 amount_of(const AmountOrNote& value) { return std::get<std::int64_t>(value); }

FacetValue* facet_at(FacetLookup& lookup, MatchIndexEntry& property) {
  switch (lookup.where) {
    case FacetLookup::Where::kOwn: return &property.facets[lookup.position];
    case FacetLookup::Where::kPrototype: return &lookup.prototype;
    case FacetLookup::Where::kNone: break;
  }
  return nullptr;
}

bool within(Int128 value, const ClientCriterion& c) {
  const Int128 bound = amount_of(c.bound);
  return c.upper ? value <= bound : value >= bound;
}

bool list_holds_all(const std::vector<std::string>& list, const std::vector<std::string>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  });
}

// One criterion against one property; on kError `error` names the note.
Outcome test_criterion(const ClientCriterion& c, FacetLookup& lookup, const ClientPageEntry& entry,
                       MatchIndexEntry& p, const std::string*& error) {
  auto pass = [](bool passes) { return passes ? Outcome::kFits : Outcome::kFail; };
  switch (c.kind) {
    case Kind::kIgnored:
      return Outcome::kFits;
    case Kind::kTypeWish:
      return pass(c.text == transaction_type_text(p.transaction_type));
    case Kind::kSwapModeWish:
      return pass(p.transaction_type == TransactionType::kSwap && p.swap_mode &&
                  c.text == (*p.swap_mode == SwapMode::kDirect ? "direct" : "difference"));
    case Kind::kMarketStatusWish:
      return pass(c.text == "available");  // every indexed property is available
    case Kind::kMortgageYearsWish:
      return pass(p.transaction_type == TransactionType::kMortgage && p.mortgage_years &&
                  c.number == static_cast<double>(*p.mortgage_years));
    case Kind::kRentPeriodWish:
      return pass(p.rent_period && c.text == payment_period_text(*p.rent_period));
    case Kind::kPriceBound:
      if (p.transaction_type == TransactionType::kRent && !entry.has_rent_period_criterion) return Outcome::kFits;
      if ((error = note_of(p.price)) || (error = note_of(c.bound))) return Outcome::kError;
      return pass(within(amount_of(p.price), c));
    case Kind::kRangeBound: {
      FacetValue* value = facet_at(lookup, p);
      if (value == nullptr || value->kind == FacetValue::Kind::kNull) return Outcome::kFail;
      const AmountOrNote& amount = cached_amount(*value);
      if ((error = note_of(amount)) || (error = note_of(c.bound))) return Outcome::kError;
      return pass(within(amount_of(amount), c));
    }
    case Kind::kFacetWish: {
      FacetValue* value = facet_at(lookup, p);
      if (value == nullptr || value->kind == FacetValue::Kind::kNull) return Outcome::kFail;
      if (value->kind == FacetValue::Kind::kList) return pass(list_holds_all(value->items, c.items));
      return pass(cached_folded_text(*value).find(c.text) != std::string::npos);
    }
  }
  return Outcome::kFail;
}

// The area, criteria, budget and period tests of one candidate, in the editor's order.
Outcome test_candidate(const ClientPageEntry& e, std::vector<FacetLookup>& lookups, MatchIndexEntry& p,
                       const std::string*& error) {
  if (e.has_max_area) {
    if ((error = note_of(p.area)) || (error = note_of(e.max_area)) || (error = note_of(e.area_allowance))) {
      return Outcome::kError;
    }
    if (amount_of(p.area) > amount_of(e.max_area) + amount_of(e.area_allowance)) return Outcome::kFail;
  }
  for (std::size_t i = 0; i < e.criteria.size(); ++i) {
    const Outcome outcome = test_criterion(e.criteria[i], lookups[i], e, p, error);
    if (outcome != Outcome::kFits) return outcome;
  }
  if ((error = note_of(p.price)) || (error = note_of(e.min))) return Outcome::kError;
  const Int128 price = amount_of(p.price);
  if (price * e.period_months < amount_of(e.min) * p.period_months) return Outcome::kFail;
  if ((error = note_of(e.max)) || (error = note_of(e.price_allowance))) return Outcome::kError;
  if ((amount_of(e.max) + amount_of(e.price_allowance)) * p.period_months < price * e.period_months) {
    return Outcome::kFail;
  }
  return p.period_months == e.period_months ? Outcome::kFits : Outcome::kAlternative;
}

// The facet positions of a request's range bounds, when no test but the ones on the
// candidate itself can meet a note: the request's own amounts (limits, allowances and
// bounds) are no notes and no range bound looks at a prototype member (whose text is
// never an amount). None otherwise, and every candidate is then tested in order.
std::optional<std::uint64_t> budget_first_facets(const ClientPageEntry& e, const std::vector<FacetLookup>& lookups) {
  for (const AmountOrNote* amount : {&e.min, &e.max, &e.price_allowance}) {
    if (note_of(*amount)) return std::nullopt;
  }
  if (e.has_max_area && (note_of(e.max_area) || note_of(e.area_allowance))) return std::nullopt;
  std::uint64_t facets = 0;
  for (std::size_t i = 0; i < e.criteria.size(); ++i) {
    const ClientCriterion& c = e.criteria[i];
    if (c.kind != Kind::kPriceBound && c.kind != Kind::kRangeBound) continue;
    if (note_of(c.bound)) return std::nullopt;
    if (c.kind != Kind::kRangeBound) continue;
    if (lookups[i].where == FacetLookup::Where::kPrototype) return std::nullopt;
    if (lookups[i].where == FacetLookup::Where::kOwn) {
      if (lookups[i].position >= 64) return std::nullopt;
      facets |= std::uint64_t{1} << lookups[i].position;
    }
  }
  return facets;
}

// Whether no facet of `facets` can make a range bound meet a note on `p`: each is null
// or an amount. Asked once per facet and property, and kept in its budget.
bool range_facets_safe(CandidateBudget& budget, MatchIndexEntry& p, std::uint64_t facets) {
  for (std::uint64_t unknown = facets & ~budget.range_checked; unknown != 0; unknown &= unknown - 1) {
    const int position = std::countr_zero(unknown);
    FacetValue& value = p.facets[static_cast<std::size_t>(position)];
    const bool safe = value.kind == FacetValue::Kind::kNull || !note_of(cached_amount(value));
    budget.range_checked |= std::uint64_t{1} << position;
    if (safe) budget.range_safe |= std::uint64_t{1} << position;
  }
  return (budget.range_safe & facets) == facets;
}

// The budget test of one request worked out once, for candidates on which no test can
// meet a note, so that a pass over a bucket's budgets settles most candidates with a
// few comparisons. Only a candidate of the request's own period can fit (one of another
// period is an alternative at best, no fit either), and for that one the budget test
// `price * e >= min * e && (max + allowance) * e >= price * e` is `min <= price <= max +
// allowance`: amounts are never negative and below 10^18, so the sum fits in 64 bits.
struct BudgetFirst {
  std::uint64_t facets = 0;  // the request's range bound facets (budget_first_facets)
  std::uint8_t notes = 0;    // the candidate notes that a test before the budget reads
  int period_months = 1;
  std::int64_t low = 0;
  std::int64_t high = 0;

  // Whether the candidate's budget or period does not fit, read from its budget alone.
  bool no_fit(const CandidateBudget& budget) const {
    return budget.period_months != period_months || budget.price < low || budget.price > high;
  }

  // True when the candidate surely fails or is an alternative: no test before the
  // budget can meet a note on it, and its budget or its period does not fit. Every test
  // before the budget then gives the same answer as the whole order (no fit either way),
  // so the other tests run only for candidates that may fit.
  bool settles_no_fit(CandidateBudget& budget, MatchIndexEntry& p) const {
    return (budget.notes & notes) == 0 && no_fit(budget) && range_facets_safe(budget, p, facets);
  }

  // The first position from `from` on that the lane alone does not settle (a note some
  // test may read, a budget and period that may fit, or a range facet not yet known to
  // be safe); the lane's size when it settles every one. A loop of its own, so that it
  // keeps to registers.
  std::size_t skip_settled(std::span<const CandidateBudget> budgets, std::size_t from) const {
    while (from < budgets.size()) {
      const CandidateBudget& budget = budgets[from];
      if ((budget.notes & notes) != 0 || !no_fit(budget) || (facets & ~budget.range_safe) != 0) break;
      ++from;
    }
    return from;
  }
};

// The request's BudgetFirst; none when budget_first_facets is none.
std::optional<BudgetFirst> budget_first(const ClientPageEntry& e, const std::vector<FacetLookup>& lookups) {
  const std::optional<std::uint64_t> facets = budget_first_facets(e, lookups);
  if (!facets) return std::nullopt;
  const std::uint8_t notes = CandidateBudget::kPriceNote | (e.has_max_area ? CandidateBudget::kAreaNote : 0);
  return BudgetFirst{.facets = *facets,
                     .notes = notes,
                     .period_months = e.period_months,
                     .low = std::get<std::int64_t>(e.min),
                     .high = std::get<std::int64_t>(e.max) + std::get<std::int64_t>(e.price_allowance)};
}

// The ended rows of the page with their twins: (row position, twin position).
std::vector<std::pair<std::size_t, std::size_t>> page_twins(const std::vector<ClientPageEntry>& entries,
                                                           std::span<const std::size_t> rows) {
  std::vector<std::pair<std::size_t, std::size_t>> twins;
  for (std::size_t position : rows) {
    if (entries[position].active) continue;
    if (auto pair = find_twin_index(entries, position)) twins.push_back(*pair);
  }
  return twins;
}

}  // namespace

ClientStateFilter client_state_filter(std::string_view state) {
  if (state == "all") return ClientStateFilter::kAll;
  if (state == "active") return ClientStateFilter::kActive;
  return ClientStateFilter::kEnded;
}

bool client_passes_filter(const PhoneMatchForms& forms, ClientStateFilter state, const ClientPageEntry& entry) {
  if (!forms.folded.empty() && !matches_name_or_phone(forms, entry.search_text, entry.phone_digit_key)) return false;
  switch (state) {
    case ClientStateFilter::kAll: return true;
    case ClientStateFilter::kActive: return entry.active;
    case ClientStateFilter::kEnded: return !entry.active;
  }
  return false;
}

MatchMemo compute_request_match(const ClientPageEntry& entry, MatchIndex& index, CandidateOrder order) {
  const MatchMemo no{MatchMemo::State::kNo, {}};
  Decoded<PropertyType> property_type = property_type_from_text(entry.property_type);
  if (!property_type) return no;
  const std::span<const std::uint32_t> bucket = index.bucket(entry.type, *property_type);
  if (bucket.empty()) return no;
  // Every property has the same facet keys, so each criterion's key is looked up once.
  std::vector<FacetLookup> lookups(entry.criteria.size());
  for (std::size_t i = 0; i < entry.criteria.size(); ++i) {
    const ClientCriterion& c = entry.criteria[i];
    if (c.kind == Kind::kRangeBound || c.kind == Kind::kFacetWish) lookups[i] = lookup_js_property(index.facet_keys, c.key);
  }
  const std::optional<BudgetFirst> first =
      order == CandidateOrder::kBudgetFirst ? budget_first(entry, lookups) : std::nullopt;
  const std::span<CandidateBudget> budgets = index.bucket_budgets(entry.type, *property_type);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    if (first) {
      i = first->skip_settled(budgets, i);
      if (i == bucket.size()) break;
    }
    MatchIndexEntry& candidate = index.entries[bucket[i]];
    if (first && first->settles_no_fit(budgets[i], candidate)) continue;
    const std::string* error = nullptr;
    switch (test_candidate(entry, lookups, candidate, error)) {
      case Outcome::kFits: return MatchMemo{MatchMemo::State::kYes, {}};
      case Outcome::kError: return MatchMemo{MatchMemo::State::kError, *error};
      case Outcome::kFail:
      case Outcome::kAlternative: break;
    }
  }
  return no;
}

Result<nlohmann::json> handle_clients_page(Backend& backend, const ClientsQuery& query) {
  if (auto access = require_access(backend.session, std::nullopt, false); !access) return fail(access.error());
  auto refreshed = refresh_client_cache(backend);
  if (!refreshed) return fail(refreshed.error());
  std::vector<ClientPageEntry> entries = std::move(*refreshed);
  std::optional<MatchIndexSlot> index;
  if (query.matches) {
    auto obtained = obtain_match_index(backend, entries);
    if (!obtained) return fail(obtained.error());
    index = std::move(*obtained);
  }

  // Whatever the reader let through, paging stays within 1..pages and 1..100 rows.
  const auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(query.size, 1, kClientsPageMaxSize));
  const PhoneMatchForms forms = phone_match_forms(query.search);
  const ClientStateFilter state = client_state_filter(query.state);
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (client_passes_filter(forms, state, entries[i])) found.push_back(i);
  }
  const std::size_t pages = std::max<std::size_t>(1, (found.size() + size - 1) / size);
  const std::size_t page =
      query.page < 1 ? 1 : std::min<std::size_t>(static_cast<std::uint64_t>(query.page), pages);
  const std::size_t first = std::min(found.size(), (page - 1) * size);
  const std::span<const std::size_t> rows =
      std::span<const std::size_t>(found).subspan(first, std::min(size, found.size() - first));
  const auto twins = page_twins(entries, rows);

  nlohmann::json matched = nullptr;
  nlohmann::json match_error = nullptr;
  if (index) {
    std::size_t yes = 0;
    bool failed = false;
    for (ClientPageEntry& entry : entries) {
      if (!entry.active) continue;
      if (entry.match_memo.state == MatchMemo::State::kNotComputed) {
        entry.match_memo = compute_request_match(entry, index->index);
      }
      if (entry.match_memo.state == MatchMemo::State::kError) {
        match_error = entry.match_memo.error;
        failed = true;
        break;
      }
      if (entry.match_memo.state == MatchMemo::State::kYes) ++yes;
    }
    if (!failed) matched = yes;
  }

  auto row_values = cached_rows_json(entries, rows);
  if (!row_values) return fail(row_values.error());
  nlohmann::json twin_values = nlohmann::json::object();
  for (const auto& [row, twin] : twins) {
    auto value = cached_rows_json(entries, std::span<const std::size_t>(&twin, 1));
    if (!value) return fail(value.error());
    twin_values[entries[row].id] = std::move(value->front());
  }

  nlohmann::json answer = nlohmann::json::object();
  answer["found"] = found.size();
  answer["matchError"] = std::move(match_error);
  answer["matched"] = std::move(matched);
  answer["page"] = page;
  answer["rows"] = std::move(*row_values);
  answer["total"] = entries.size();
  answer["twins"] = std::move(twin_values);
  keep_client_cache(backend, std::move(entries));
  if (index) keep_match_index(backend, std::move(*index));
  return answer;
}

}  // namespace quarn
