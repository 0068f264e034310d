// The clients page: one page of the client requests with a text search, an
// active/ended filter, the open twin of each ended request on the page, and, when
// asked, how many open requests have at least one fitting property on the market.
// The fitting rule is the request editor's own, test for test and in its order, so
// the count agrees with what the editor shows for each request.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client_entry.h"
#include "error.h"
#include "match_index.h"
#include "phone.h"
#include "queries.h"

namespace quarn {

struct Backend;

inline constexpr std::int64_t kClientsPageMaxSize = 100;

// Which requests the state text asks for: exactly "all", exactly "active", or
// (any other text) the ended ones.
enum class ClientStateFilter { kAll, kActive, kEnded };
ClientStateFilter client_state_filter(std::string_view state);

// True when the entry passes the search (a non-empty folded search must match its
// name text or phone key, by matches_name_or_phone) and the state filter.
bool client_passes_filter(const PhoneMatchForms& forms, ClientStateFilter state, const ClientPageEntry& entry);

// Whether the request has a fitting property in the index: yes at the first
// candidate of its own transaction and property type that passes the area,
// criteria and budget tests for the same rent period; no when none does (or its
// property type text names no type); an error with the note's text at the first
// unreadable amount met. Fills the caches of the facet values it reads.
//
// `order` changes the work, never the answer: by default a candidate on which no test
// can meet a note gets the budget and period tests first (the cheap decisive ones, read
// from the index's budget lane) and the other tests only when both fit; kInOrder runs
// every candidate's tests in the editor's order.
enum class CandidateOrder { kBudgetFirst, kInOrder };
MatchMemo compute_request_match(const ClientPageEntry& entry, MatchIndex& index,
                                CandidateOrder order = CandidateOrder::kBudgetFirst);

// clients_page after the query was read: with an unlocked session (else
// SESSION_LOCKED) the object {found, matchError, matched, page, rows, total, twins}.
// Page and size are clamped (size to 1..100, page to 1..the last page). The
// refresh, the index and a stored text that no longer parses answer their errors,
// dropping both caches; the caches go back to the Backend only when no transaction
// is open on the connection.
Result<nlohmann::json> handle_clients_page(Backend& backend, const ClientsQuery& query);

}  // namespace quarn
