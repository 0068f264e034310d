// The finance page: the office's collected and refunded money of a period, what is
// still to be received or paid back, the deals in each due state, the rents ending
// soon, the chart of net money per month or year, and one filtered page of deals.
// Dinar and dollar money are never added together: the main figures cover the deals
// not in dollars and a separate "usd" object those in dollars.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "error.h"
#include "finance_entries.h"
#include "money.h"
#include "queries.h"

namespace quarn {

// The page computed from the entries alone: the answer without "rows" and "focus",
// the ids of the page's deals in order, and the focus deal's id.
struct FinancePage {
  nlohmann::json answer;
  std::vector<std::string> row_ids;
  std::optional<std::string> focus_id;
};

// The page of `query` over `entries` (in cache order, newest first). The filters
// (search, due state, type) decide found, page and the rows only; every total, count
// and chart value covers all entries. Size is held to 1..100, the page to 1..pages
// (a page below 1 is 1). Never fails.
FinancePage build_finance_page(std::span<const FinanceEntry> entries, const FinanceQuery& query);

// finance_page for a decoded query: an unlocked session with the sensitive window open
// (not moved; else SESSION_LOCKED or FORBIDDEN), the refreshed cache, the page, then
// "rows" and "focus" read back as the deals' answered JSON. Refusals of the cache
// refresh and of reading a deal back answer unchanged; the refreshed cache is kept
// (outside a transaction) even when reading a deal back fails.
Result<nlohmann::json> handle_finance_page(Backend& backend, const FinanceQuery& query);

// The store dispatcher's row: the payload's "query" decoded before any access check
// (a malformed one answers VALIDATION_ERROR "بيانات الطلب غير صالحة: غير محدد"), then
// handle_finance_page.
Result<nlohmann::json> run_finance_page(Backend& backend, const nlohmann::json& payload);

}  // namespace quarn
