/*
 * Turns deal rows into the digests the finance page works from and keeps the list of them current.
 * A refresh takes the ids changed since the last look, then either reads the whole table or swaps
 * out just the changed entries, and in both cases leaves the Backend's slot empty. The caller
 * hands the list back through keep_finance_cache, without which the next refresh starts from a
 * full read. Rows and ready Deal objects share one digest builder and differ only in whether the
 * ids are moved or copied in.
 */
#include "finance_entries.h"

#include <algorithm>
#include <unordered_set>

#include "backend.h"
#include "change_tracking.h"
#include "phone.h"
#include "rental.h"
#include "store_errors.h"
#include "text.h"

namespace quarn {
namespace {

// Above this many changed deals one ordered scan is cheaper than reading each.
constexpr std::size_t kMostChangedApplied = 256;

// The linear search keeps the years in the order they were met, which a set would lose. A deal of
// 2023 with receipts in 2024 and 2023 yields 2023, 2024.
void add_year(std::vector<std::string>& years, std::string_view date) {
  std::string year = year_part(date);
  if (std::find(years.begin(), years.end(), year) == years.end()) years.push_back(std::move(year));
}

// The digest of `deal` without its id and property id, which the callers fill.
Result<FinanceEntry> entry_without_ids(const Deal& deal, std::int64_t sort_key);

// The entry of one row's data text; the decoded deal's ids move into it.
Result<FinanceEntry> entry_of_row(std::string_view data, std::int64_t sort_key) {
  auto deal = parse_finance_deal(data);
  if (!deal) return fail(map_json_error(deal.error()));
  auto entry = entry_without_ids(*deal, sort_key);
  if (!entry) return entry;
  // The ids are moved only after the digest is built, because entry_without_ids still reads the
  // deal.
  entry->id = std::move(deal->id);
  entry->property_id = std::move(deal->property_id);
  return entry;
}

// Reads every row of `stmt` (data, sort_key) into entries appended to `out`.
Status read_rows(Statement& stmt, std::vector<FinanceEntry>& out, std::uint64_t& rows_read) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(map_storage_error(row.error()));
    if (!*row) return {};
    auto data = stmt.column_text_view(0);
    if (!data) return fail(map_storage_error(data.error()));
    auto sort_key = stmt.column_int64(1);
    if (!sort_key) return fail(map_storage_error(sort_key.error()));
    // The text view is decoded into an entry that owns its strings before the loop steps the
    // statement again.
    auto entry = entry_of_row(*data, *sort_key);
    if (!entry) return fail(entry.error());
    // Counted only once a row has been decoded. A failure later in the loop does not take back the
    // rows counted before it.
    ++rows_read;
    out.push_back(std::move(*entry));
  }
}

Result<std::vector<FinanceEntry>> reload_all(Backend& backend) {
  auto stmt = backend.conn.prepare_cached("SELECT data, sort_key FROM deals ORDER BY sort_key DESC");
  if (!stmt) return fail(map_storage_error(stmt.error()));
  std::vector<FinanceEntry> entries;
  if (auto read = read_rows(**stmt, entries, backend.caches.finance.rows_read); !read) return fail(read.error());
  return entries;
}

bool newer_first(const FinanceEntry& a, const FinanceEntry& b) { return a.sort_key > b.sort_key; }

// Replaces the entries of the changed ids by those of their rows as they are now.
Status apply_changes(Backend& backend, std::vector<FinanceEntry>& entries, const std::vector<std::string>& changed) {
  if (changed.empty()) return {};
  // The set holds views into `changed`, so that vector must stay unmodified while the set is in
  // use.
  const std::unordered_set<std::string_view> gone(changed.begin(), changed.end());
  // Entries of deleted deals go here as well; the select below finds no row for them, so nothing
  // puts them back. A new deal removes nothing here and is simply appended. The ids must be
  // distinct, since a repeated one would append its row twice.
  std::erase_if(entries, [&gone](const FinanceEntry& e) { return gone.contains(e.id); });
  // Kept as an offset and not an iterator, because the appends below may reallocate the vector.
  const auto kept = static_cast<std::ptrdiff_t>(entries.size());
  for (const std::string& id : changed) {
    auto stmt = backend.conn.prepare_cached("SELECT data, sort_key FROM deals WHERE id = ?1");
    if (!stmt) return fail(map_storage_error(stmt.error()));
    if (auto bound = (*stmt)->bind_text(1, id); !bound) return fail(map_storage_error(bound.error()));
    if (auto read = read_rows(**stmt, entries, backend.caches.finance.rows_read); !read) return fail(read.error());
  }
  // The kept entries are still in order: sorting the new ones and merging them in is
  // the stable sort of the whole list, without moving every entry.
  const auto middle = entries.begin() + kept;
  // With kept keys 9, 5, 2 and new keys 3, 7, this sorts the tail to 7, 3 and the merge gives 9,
  // 7, 5, 3, 2. On equal keys a kept entry stays ahead of a new one.
  std::stable_sort(middle, entries.end(), newer_first);
  std::inplace_merge(entries.begin(), middle, entries.end(), newer_first);
  return {};
}

}  // namespace

std::string year_part(std::string_view text) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const Utf8Char c = next_utf8_char(text.substr(end));
    // A character above U+FFFF takes a surrogate pair in UTF-16 and so counts as two units. After
    // three ASCII characters it would make five, so the prefix stops at three; "2024-05-01" stops
    // after "2024".
    const std::size_t width = c.cp > 0xFFFF ? 2 : 1;
    if (units + width > 4) break;
    units += width;
    end += c.len;
  }
  return std::string(text.substr(0, end));
}

Result<FinanceEntry> finance_entry(const Deal& deal, std::int64_t sort_key) {
  auto entry = entry_without_ids(deal, sort_key);
  if (!entry) return entry;
  // The caller keeps its deal, so the ids are copied here, where entry_of_row can move them.
  entry->id = deal.id;
  entry->property_id = deal.property_id;
  return entry;
}

namespace {

Result<FinanceEntry> entry_without_ids(const Deal& deal, std::int64_t sort_key) {
  auto totals = deal_totals(deal);
  if (!totals) return fail(totals.error());
  auto fee = parse_money(deal.fee, kAmountDecimals);
  if (!fee) return fail(fee.error());

  FinanceEntry e;
  e.due = due_state(deal, *totals, *fee);
  e.deal_type = transaction_type_text(deal.type);
  e.cancelled = deal.cancelled.value_or(false);
  e.returned = deal.returned;
  // The due state, the cancelled flag and the returned flag must all be settled before this test,
  // which gives an end date only to rents that are past pending and neither cancelled nor
  // returned.
  if (deal.type == TransactionType::kRent && e.due != DueState::kPending && !e.cancelled && !e.returned) {
    // A rent whose period cannot be computed simply has no end to announce.
    if (auto end = rental_end_date(deal.start, deal.months, deal.fee_rule == 2)) e.lease_end = *end;
  }

  e.movements.reserve(deal.receipts.size() + (deal.refunds ? deal.refunds->size() : 0));
  for (const Receipt& r : deal.receipts) {
    // A corrected amount replaces the original one and is not added to it.
    auto amount = parse_money(r.corrected_amount ? *r.corrected_amount : r.amount, kAmountDecimals);
    if (!amount) return fail(amount.error());
    e.movements.push_back({static_cast<std::uint64_t>(*amount), r.date, MovementKind::kReceipt});
  }
  if (deal.refunds) {
    for (const Refund& r : *deal.refunds) {
      auto amount = parse_money(r.amount, kAmountDecimals);
      if (!amount) return fail(amount.error());
      e.movements.push_back({static_cast<std::uint64_t>(*amount), r.date, MovementKind::kRefund});
    }
  }

  // The deal's own date goes first, so its year leads the list even when every movement falls in
  // another year.
  add_year(e.years, deal.date);
  for (const FinanceMovement& m : e.movements) add_year(e.years, m.date);

  std::string searched;
  // The extra 2 is for the two separating spaces, which also stop a search from matching across
  // the end of one field and the start of the next as if they were one word.
  searched.reserve(deal.title.size() + deal.buyer.size() + deal.phone.size() + 2);
  searched.append(deal.title).append(" ").append(deal.buyer).append(" ").append(deal.phone);
  e.search_text = fold_arabic_text(searched);
  e.phone_key = iraqi_phone_key(phone_digits(trim_js_space(deal.phone)));

  e.remaining = totals->remaining;
  e.refund_due = totals->refund_due;
  e.usd = deal.currency == "USD";
  e.sort_key = sort_key;
  return e;
}

}  // namespace

Result<std::vector<FinanceEntry>> refresh_finance_cache(Backend& backend) {
  auto changed = take_changed_ids(backend.conn, TrackedTable::kDeals);
  if (!changed) return fail(changed.error());
  // The slot is emptied before anything else can fail. The changed ids are already taken at this
  // point, so a list left behind after a failure would miss those changes on the next refresh.
  std::optional<std::vector<FinanceEntry>> cached = std::exchange(backend.caches.finance.entries, std::nullopt);
  // Exactly 256 changed deals are still applied one by one; 257 cause a full read.
  if (!cached || !*changed || (*changed)->size() > kMostChangedApplied) return reload_all(backend);
  if (auto applied = apply_changes(backend, *cached, **changed); !applied) return fail(applied.error());
  return std::move(*cached);
}

void keep_finance_cache(Backend& backend, std::vector<FinanceEntry> entries) {
  // Entries read inside an open transaction may reflect rows that a rollback later undoes, so they
  // must not outlive it as the cache.
  if (backend.conn.in_transaction()) {
    backend.caches.finance.entries.reset();
    return;
  }
  backend.caches.finance.entries = std::move(entries);
}

}  // namespace quarn
