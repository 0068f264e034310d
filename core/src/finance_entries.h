// The finance page's digest of each deal (totals, due state, type, currency, the
// lease end of a running rent and the dated money movements) and the cache of those
// digests that lives in the Backend between calls, brought up to date from the ids
// of the deals changed through the connection since it last looked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.h"
#include "deal_records.h"
#include "deal_totals.h"
#include "error.h"
#include "money.h"

namespace quarn {

struct Backend;

enum class MovementKind { kReceipt, kRefund };

// One receipt or refund of a deal, as dated money.
struct FinanceMovement {
  std::uint64_t amount = 0;  // thousandths, as parse_money reads it
  std::string date;          // the stored date text, unchanged
  MovementKind kind = MovementKind::kReceipt;

  bool operator==(const FinanceMovement&) const = default;
};

// Everything the finance page filters, counts and sums of one deal.
struct FinanceEntry {
  Int128 remaining = 0;
  Int128 refund_due = 0;
  std::string_view deal_type;  // "sale", "rent", "swap" or "mortgage" (static texts)
  std::int64_t sort_key = 0;
  std::string id;
  std::string property_id;
  std::string search_text;  // folded "title buyer phone"
  std::string phone_key;    // the search key of the trimmed phone
  std::vector<FinanceMovement> movements;  // receipts, then refunds
  std::vector<std::string> years;          // distinct years of the deal's and movements' dates, first met first
  std::optional<CalendarDate> lease_end;   // only for a running rent with its commission set
  DueState due = DueState::kPending;
  bool returned = false;
  bool cancelled = false;
  bool usd = false;

  bool operator==(const FinanceEntry&) const = default;
};

// The digest of `deal`, whose row carries `sort_key`. The first amount that
// parse_money refuses (receipts, refunds, then the fee, as deal_totals reads them)
// answers that refusal. A rent period that cannot be computed only leaves lease_end
// none. Reads nothing but its arguments.
Result<FinanceEntry> finance_entry(const Deal& deal, std::int64_t sort_key);

// The longest prefix of `text` that is at most 4 UTF-16 code units long, never
// cutting a character: the year of a "%Y-%m-%d" date. Never fails.
std::string year_part(std::string_view text);

// The finance cache slot of the Backend: one entry per deal row, highest sort key
// first, or none until the first refresh and after a failed one.
struct FinanceCache {
  std::optional<std::vector<FinanceEntry>> entries;
  // Deal rows read back into entries since the Backend was made; shows how much a
  // refresh had to read.
  std::uint64_t rows_read = 0;
};

// The up-to-date entries, taken out of the Backend (it holds none until
// keep_finance_cache). Without a cache, on a connection whose deal tracking was just
// installed, or when more than 256 deals changed, every row is read again; else only
// the changed deals are. A failure to read the changed ids answers map_storage_error's
// error with the cache left in place; a later database failure answers
// map_storage_error's, an undecodable deal map_json_error's and an unreadable amount
// parse_money's refusal, each leaving the Backend without a cache.
Result<std::vector<FinanceEntry>> refresh_finance_cache(Backend& backend);

// Makes `entries` the Backend's cache when no transaction is open on its connection;
// otherwise drops them and the Backend keeps none. Never fails.
void keep_finance_cache(Backend& backend, std::vector<FinanceEntry> entries);

}  // namespace quarn
